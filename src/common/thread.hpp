#pragma once
// Threads that never take the program down: the body's exceptions become a "panic" outcome,
// and dropping a handle detaches the thread instead of terminating the program.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace rec {

// Why a thread or job did not return normally.
struct Panic {
    std::optional<std::string> message;  // the exception's text, none for a non-standard throw
};

// The text of the exception currently being handled (call inside a catch block).
std::optional<std::string> current_exception_text();

template <class T>
class JoinHandle {
public:
    using Outcome = std::variant<T, Panic>;

    JoinHandle() = default;
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            detach();
            thread_ = std::move(other.thread_);
            block_ = std::move(other.block_);
        }
        return *this;
    }
    ~JoinHandle() { detach(); }

    template <class F>
    static JoinHandle spawn(F&& body) {
        JoinHandle h;
        h.block_ = std::make_shared<Block>();
        h.thread_ = std::thread([block = h.block_, body = std::forward<F>(body)]() mutable {
            Outcome out = run(body);
            std::lock_guard<std::mutex> l(block->mutex);
            block->outcome.emplace(std::move(out));
            block->finished = true;
            block->cv.notify_all();
        });
        return h;
    }

    bool valid() const { return block_ != nullptr; }
    // Never blocks.
    bool is_finished() const {
        if (!block_) return true;
        std::lock_guard<std::mutex> l(block_->mutex);
        return block_->finished;
    }
    // Waits for the thread and hands out its outcome. The handle is empty afterwards; an empty
    // handle gives a panic without text.
    Outcome join() {
        if (!block_) return Outcome(std::in_place_index<1>, Panic{});
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        auto block = std::move(block_);
        std::unique_lock<std::mutex> l(block->mutex);
        block->cv.wait(l, [&] { return block->finished; });
        return std::move(*block->outcome);
    }
    void detach() {
        if (thread_.joinable()) thread_.detach();
        block_.reset();
    }

private:
    struct Block {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        std::optional<Outcome> outcome;
    };

    template <class F>
    static Outcome run(F& body) {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                body();
                return Outcome(std::in_place_index<0>, T{});
            } else {
                return Outcome(std::in_place_index<0>, body());
            }
        } catch (...) {
            return Outcome(std::in_place_index<1>, Panic{current_exception_text()});
        }
    }

    std::thread thread_;
    std::shared_ptr<Block> block_;
};

}  // namespace rec
