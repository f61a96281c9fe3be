/*
 * Runs tasks on a fixed set of workers and blocking jobs on detached threads started on demand.
 * Each side has a mutex-guarded queue with a stopping flag, held through shared ownership so its
 * threads can outlive the Runtime. Shutdown raises both flags and empties both queues; work that
 * arrives later is dropped (tasks) or cancelled (jobs).
 */
#include "common/runtime.hpp"

#include <chrono>
#include <cstdio>

namespace rec {

std::string quote_escaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string JobFailure::describe() const {
    const std::string n = std::to_string(task_id);
    if (kind == Kind::Cancelled) return "task " + n + " was cancelled";
    if (message) return "task " + n + " panicked with message " + quote_escaped(*message);
    return "task " + n + " panicked";
}

Runtime::Runtime(unsigned workers) {
    // With no worker, spawned tasks would stay queued forever.
    if (workers == 0) workers = 1;
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back(worker_loop, tasks_);
}

Runtime::~Runtime() {
    // Must precede the joins: workers leave their loop only once stopping is set.
    shutdown();
    for (auto& t : workers_) {
        if (!t.joinable()) continue;
        // A thread cannot join itself; the detached worker returns to its loop, sees stopping and
        // ends on its own share of the queue.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void Runtime::shutdown() {
    // Declared outside the lock's scope because destroying a closure may run code that calls back
    // into spawn, which takes the same mutex.
    std::deque<std::function<void()>> dropped_tasks;
    {
        std::lock_guard<std::mutex> l(tasks_->mutex);
        // Makes a repeated call, such as the destructor's after an explicit shutdown, do nothing.
        if (tasks_->stopping) return;
        tasks_->stopping = true;
        dropped_tasks.swap(tasks_->tasks);
    }
    tasks_->cv.notify_all();
    std::deque<BlockingJob> dropped;
    {
        std::lock_guard<std::mutex> l(pool_->mutex);
        pool_->stopping = true;
        dropped.swap(pool_->queue);
    }
    pool_->cv.notify_all();
    for (auto& job : dropped) job.cancel();
    // dropped_tasks are destroyed here, outside every lock.
}

std::uint64_t Runtime::spawn(std::function<void()> task) {
    const std::uint64_t id = next_id_++;
    // Once the task is queued it may drop the last owner of this runtime: only locals from here.
    const auto queue = tasks_;
    {
        std::lock_guard<std::mutex> l(queue->mutex);
        if (queue->stopping) return id;
        queue->tasks.push_back(std::move(task));
    }
    queue->cv.notify_one();
    return id;
}

void Runtime::worker_loop(std::shared_ptr<TaskQueue> queue) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> l(queue->mutex);
            queue->cv.wait(l, [&] { return queue->stopping || !queue->tasks.empty(); });
            // Checked before the queue, so stopping wins over waiting tasks.
            if (queue->stopping) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's own failures are answered by the task; nothing may end the worker.
        }
    }
}

void Runtime::push_blocking(BlockingJob job) {
    // As in spawn: the queued job may outlive this runtime, so only the local share is used.
    const auto pool = pool_;
    bool start_thread = false;
    {
        std::unique_lock<std::mutex> l(pool->mutex);
        if (pool->stopping) {
            // The cancel callback runs outside the lock, since it may submit another job.
            l.unlock();
            job.cancel();
            return;
        }
        pool->queue.push_back(std::move(job));
        // An idle thread stays counted until it holds the mutex again, so the whole queue is
        // compared: with one idle thread and two queued jobs, a new thread starts.
        if (pool->idle < pool->queue.size()) {
            ++pool->threads;
            start_thread = true;
        }
    }
    if (start_thread) {
        // Pool threads own a share of the pool, so a job still running at shutdown is harmless.
        std::thread([pool] {
            for (;;) {
                BlockingJob next;
                {
                    std::unique_lock<std::mutex> l(pool->mutex);
                    ++pool->idle;
                    const bool got = pool->cv.wait_for(l, std::chrono::seconds(10), [&] {
                        return pool->stopping || !pool->queue.empty();
                    });
                    --pool->idle;
                    // Ends the thread after ten seconds without work, or at shutdown, which has
                    // emptied the queue.
                    if (!got || pool->queue.empty()) {
                        --pool->threads;
                        return;
                    }
                    next = std::move(pool->queue.front());
                    pool->queue.pop_front();
                }
                // A job's own exception is already turned into an outcome inside run; one thrown
                // by the done callback would otherwise terminate the process.
                try {
                    next.run();
                } catch (...) {
                }
            }
        }).detach();
    } else {
        pool->cv.notify_one();
    }
}

}  // namespace rec
