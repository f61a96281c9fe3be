#pragma once
// The async runtime of the commands: a few worker threads for tasks, and a blocking pool that
// grows on demand for jobs that wait on files, devices or child processes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/thread.hpp"

namespace rec {

// A job that did not return normally, described as the page is told.
struct JobFailure {
    enum class Kind { Panicked, Cancelled };
    std::uint64_t task_id = 0;
    Kind kind = Kind::Panicked;
    std::optional<std::string> message;

    // "task {} panicked with message {}", "task {} panicked", "task {} was cancelled"
    std::string describe() const;
};

template <class T>
using JobOutcome = std::variant<T, JobFailure>;

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_escaped(const std::string& text);

class Runtime {
public:
    explicit Runtime(unsigned workers = 2);
    ~Runtime();  // queued blocking jobs are answered as cancelled; workers are joined
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a task on a worker. Nothing waits for it; the returned number names it.
    std::uint64_t spawn(std::function<void()> task);

    // Runs job on the blocking pool, then hands its outcome to done (on the pool thread).
    // An exception escaping job is its panic; a job dropped at shutdown is cancelled.
    template <class T, class Job, class Done>
    void spawn_blocking(Job job, Done done) {
        const std::uint64_t id = next_id_++;
        auto shared_done = std::make_shared<Done>(std::move(done));
        BlockingJob entry;
        entry.run = [id, job = std::move(job), shared_done]() mutable {
            std::optional<JobOutcome<T>> out;
            try {
                out.emplace(std::in_place_index<0>, job());
            } catch (...) {
                out.emplace(std::in_place_index<1>,
                            JobFailure{id, JobFailure::Kind::Panicked, current_exception_text()});
            }
            (*shared_done)(std::move(*out));
        };
        entry.cancel = [id, shared_done]() {
            (*shared_done)(JobOutcome<T>(std::in_place_index<1>,
                                         JobFailure{id, JobFailure::Kind::Cancelled, std::nullopt}));
        };
        push_blocking(std::move(entry));
    }

    // Stops taking work: queued blocking jobs are cancelled, queued tasks are dropped.
    void shutdown();

private:
    struct BlockingJob {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    void push_blocking(BlockingJob job);

    std::atomic<std::uint64_t> next_id_{1};

    // Workers own a share of their queue, so a task that drops the last owner of the runtime
    // (the destructor then runs on that worker) does not pull the queue from under it.
    struct TaskQueue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void worker_loop(std::shared_ptr<TaskQueue> queue);
    std::shared_ptr<TaskQueue> tasks_ = std::make_shared<TaskQueue>();
    std::vector<std::thread> workers_;

    struct BlockingPool {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<BlockingJob> queue;
        unsigned idle = 0;
        unsigned threads = 0;
        bool stopping = false;
    };
    std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>();
};

}  // namespace rec
