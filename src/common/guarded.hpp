#pragma once
// A value behind a mutex that remembers whether a thread left it abnormally (an exception
// escaped while it was held). A poisoned cell can still be locked; callers decide what a
// poisoned value means, as the state's rules say.
#include <exception>
#include <memory>
#include <mutex>

namespace rec {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Lock {
    public:
        explicit Lock(Guarded& g) : g_(g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) g_.poisoned_ = true;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool poisoned() const { return g_.poisoned_; }
        T& operator*() { return g_.value_; }
        T* operator->() { return &g_.value_; }

    private:
        Guarded& g_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Lock lock() { return Lock(*this); }

    // Runs f(value, poisoned) under the lock.
    template <class F>
    auto with(F&& f) {
        Lock l(*this);
        return f(*l, l.poisoned());
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

// A shared, reference-counted guarded cell: copies of the owner see the same value.
template <class T>
using SharedCell = std::shared_ptr<Guarded<T>>;

template <class T>
SharedCell<T> make_cell(T value = T{}) {
    return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace rec
