/*
 * Runs background jobs and marks a recording's id as busy, by kind of job, while one works on it.
 * A start refuses conflicting work, sets the mark and hands the job to the spawner; the run then
 * executes the body, clears the mark and reports. One mutex guards the marks and the count of jobs
 * awaited at exit.
 */
#include "app/background_jobs.hpp"

#include <thread>

#include "app/texts.hpp"
#include "common/thread.hpp"

namespace rec {

std::shared_ptr<BackgroundJobs> BackgroundJobs::create(Spawner spawn) {
    return std::shared_ptr<BackgroundJobs>(new BackgroundJobs(std::move(spawn)));
}

void BackgroundJobs::detached_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// Reads the marks without locking, so the caller must hold the mutex. Finishing is never refused,
// recognition yields to finishing or another recognition, and editing yields to all three kinds.
std::optional<const char*> BackgroundJobs::refusal(JobKind kind, const std::string& id) const {
    const auto marked = [&](JobKind k) { return marks_[index(k)].count(id) > 0; };
    if (kind == JobKind::finishing) return std::nullopt;
    if (marked(JobKind::finishing)) return texts::busy_finishing;
    if (marked(JobKind::recognition)) return texts::busy_recognizing;
    if (kind == JobKind::editing && marked(JobKind::editing)) return texts::busy_editing;
    return std::nullopt;
}

Result<void, std::string> BackgroundJobs::start(JobLaunch launch) {
    const auto job = std::make_shared<JobLaunch>(std::move(launch));
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto refused = refusal(job->kind, job->id)) return std::string(*refused);
    auto& marks = marks_[index(job->kind)];
    marks.insert(job->id);
    try {
        // The check runs with the mutex held and the mark set, so it must not call back into
        // start.
        if (job->check) {
            if (auto checked = job->check(); !checked) {
                marks.erase(job->id);
                return checked;
            }
        }
        if (job->awaited_at_exit) ++awaited_;
        try {
            // The spawner must not run the work inline: the mutex is still held here, and run
            // locks it to clear the mark.
            spawn_([self = shared_from_this(), job] { self->run(*job); });
            return {};
        } catch (...) {
            // A job with a text for this case is undone and refused; one without it goes on to run
            // below.
            if (job->not_started) {
                if (job->awaited_at_exit) --awaited_;
                marks.erase(job->id);
                return std::string(job->not_started);
            }
        }
    } catch (...) {
        marks.erase(job->id);
        throw;
    }
    // No thread to be had: the job runs here, still marked and still awaited.
    lock.unlock();
    run(*job);
    return {};
}

void BackgroundJobs::unmark(JobKind kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_[index(kind)].erase(id);
}

void BackgroundJobs::run(const JobLaunch& launch) {
    JobReport report;
    std::optional<std::string> crash;
    bool crashed = false;
    try {
        report = launch.body();
    } catch (...) {
        crashed = true;
        crash = current_exception_text();
    }
    // Cleared before the report, so whoever receives it can start the next job on this id.
    unmark(launch.kind, launch.id);
    try {
        if (crashed && launch.on_crash) launch.on_crash(crash);
        if (!crashed && report) report();
    } catch (...) {
        // A report that cannot be sent is lost; the job still ends.
    }
    // The count drops only after the report, so wait_for_jobs also waits for reports.
    if (!launch.awaited_at_exit) return;
    std::lock_guard<std::mutex> lock(mutex_);
    --awaited_;
    awaited_ended_.notify_all();
}

bool BackgroundJobs::is_marked(JobKind kind, const std::string& id) const {
    return with_marks([&](const auto& marked) { return marked(kind, id); });
}

void BackgroundJobs::wait_for_jobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ended_.wait(lock, [this] { return awaited_ == 0; });
}

}  // namespace rec
