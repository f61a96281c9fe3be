#pragma once
// An error carrying a chain of context texts. The outermost text is the one the page sees;
// the inner ones describe the failing call and stay in the chain for logs and tests.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace rec {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps the error in an outer phrase ("打开音频设备失败" around the system's text).
    Error& context(std::string phrase) & {
        chain_.push_back(std::move(phrase));
        return *this;
    }
    Error&& context(std::string phrase) && {
        chain_.push_back(std::move(phrase));
        return std::move(*this);
    }

    // The outermost text: what reaches the user.
    const std::string& message() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.back();
    }
    // Innermost first.
    const std::vector<std::string>& chain() const { return chain_; }

private:
    std::vector<std::string> chain_;
};

// An error for a Result whose value and error have the same type (Answer<std::string>):
// `return failure(text);`. Any Result also accepts it.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
    return {std::forward<E>(error)};
}

// A value or an error. E is Error for capture and ffmpeg code, std::string for handlers
// that answer a plain error text.
template <class T, class E = Error>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<1>, std::move(error)) {}
    template <class G>
    Result(Failure<G> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> v_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class E>
class Result<void, E> {
public:
    Result() = default;
    Result(E error) : err_(std::move(error)), failed_(true) {}
    template <class G>
    Result(Failure<G> f) : err_(std::move(f.error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    E& error() & { return err_; }
    const E& error() const& { return err_; }
    E&& error() && { return std::move(err_); }

private:
    E err_{};
    bool failed_ = false;
};

// Error texts of handlers are plain strings.
template <class T>
using Answer = Result<T, std::string>;

}  // namespace rec
