#pragma once
// The one owner of background work on recordings: finishing, the editing jobs (segment analysis
// included) and recognition start here, and only here is a recording's busy mark set or removed.
// One lock guards the three kinds of mark and the count of live jobs, so a start refuses, marks,
// checks and spawns as one step, and no mark outlives its job.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/error.hpp"

namespace rec {

enum class JobKind { finishing, editing, recognition };

// What a job ends with: its final event, sent once its mark is gone.
using JobReport = std::function<void()>;

struct JobLaunch {
    JobKind kind = JobKind::editing;
    std::string id;
    // What must hold once the mark is set (the recording's lookup); a refusal removes the mark
    // again and is the start's answer. Runs under the owner's lock: it must not come back here.
    std::function<Result<void, std::string>()> check;
    // The work, on a thread of its own; gives the final report.
    std::function<JobReport()> body;
    // The final report when the body threw: the exception's text, if it had one.
    std::function<void(const std::optional<std::string>&)> on_crash;
    // The answer when no thread can be had; without one the job runs on the caller's thread
    // instead (finishing, whose recording has stopped already).
    const char* not_started = nullptr;
    // Whether the exit handling waits for the job (jobs that write the user's files).
    bool awaited_at_exit = true;
};

class BackgroundJobs : public std::enable_shared_from_this<BackgroundJobs> {
public:
    // Starts a thread for a job; tests hand in one that fails.
    using Spawner = std::function<void(std::function<void()>)>;

    static std::shared_ptr<BackgroundJobs> create(Spawner spawn = detached_thread);

    // Refuses with the text of a job already running on the id (an edit: finishing, recognising,
    // editing, in that order; a recognition: finishing, recognising; finishing refuses nothing),
    // else marks the id, runs the launch's check and starts the body. Whatever throws on the way
    // leaves no mark.
    Result<void, std::string> start(JobLaunch launch);

    bool is_marked(JobKind kind, const std::string& id) const;

    // Runs f(marked) under the lock, marked(kind, id) answering as is_marked: no job starts or
    // ends meanwhile (a rename tests the editing mark and moves the files as one step).
    template <class F>
    auto with_marks(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f([this](JobKind kind, const std::string& id) { return marks_[index(kind)].count(id) > 0; });
    }

    // Waits until every job awaited at exit has sent its final report.
    void wait_for_jobs();

    static void detached_thread(std::function<void()> work);

private:
    explicit BackgroundJobs(Spawner spawn) : spawn_(std::move(spawn)) {}
    static std::size_t index(JobKind kind) { return static_cast<std::size_t>(kind); }
    std::optional<const char*> refusal(JobKind kind, const std::string& id) const;
    void run(const JobLaunch& launch);
    void unmark(JobKind kind, const std::string& id);

    Spawner spawn_;
    mutable std::mutex mutex_;
    std::condition_variable awaited_ended_;
    std::array<std::unordered_set<std::string>, 3> marks_;
    std::size_t awaited_ = 0;
};

}  // namespace rec
