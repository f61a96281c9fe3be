#pragma once
// The command table's building blocks: argument kinds taken out of an invocation in order,
// the answer forms, and the three kinds of row (sync, async with a blocking job, async task).
// How to add a command: see the comment at the top of dispatcher.cpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "common/error.hpp"
#include "common/failure_log.hpp"
#include "common/invocation.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"

namespace rec {

// Ends the taking of arguments: the call is rejected with the text, no handler runs.
struct ArgumentRefused {
    std::string text;
};

// The invocation as the argument kinds read it.
class CallArgs {
public:
    explicit CallArgs(const Invocation& invocation) : inv_(invocation) {}
    const std::string& command() const { return inv_.name; }
    const AppHandle& app() const { return inv_.app; }
    // A page argument's value, or null when its key is missing (a payload that is JSON but not
    // an object has no keys). A bytes payload refuses.
    const json* find(const std::string& key) const;
    // The same, refusing a missing key.
    const json& require(const std::string& key) const;
    // "invalid args `{key}` for command `{command}`: {detail}"
    [[noreturn]] void refuse(const std::string& key, const std::string& detail) const;
    // The same with the detail "invalid type: {what was sent}, expected {expected}".
    [[noreturn]] void refuse_type(const std::string& key, const json& sent, const std::string& expected) const;
    // The managed AppState; refuses when none is registered.
    std::shared_ptr<AppState> state() const;

private:
    const Invocation& inv_;
};

// How a JSON value is named in a type refusal: null, boolean `true`, integer `5`, string "x", ...
std::string describe_json_value(const json& value);

// The handler's view of the managed state: converts to `const AppState&`.
struct StateRef {
    std::shared_ptr<AppState> state;
    operator const AppState&() const { return *state; }
};

// Argument kinds. Each `take` returns the handler's argument or throws ArgumentRefused; a kind
// the page sends has a `key` and the `kind` the contract names (contract/page_core.json).
namespace arg {

struct text {
    static constexpr const char* kind = "string";
    std::string key;
    std::string take(const CallArgs& call) const;
};
struct boolean {
    static constexpr const char* kind = "boolean";
    std::string key;
    bool take(const CallArgs& call) const;
};
struct number {
    static constexpr const char* kind = "number";
    std::string key;
    double take(const CallArgs& call) const;
};
struct optional_text {
    static constexpr const char* kind = "string?";
    std::string key;
    std::optional<std::string> take(const CallArgs& call) const;
};
// A list of a kind of its own (the segment lists): parse answers the value or the refusal's detail.
template <class T>
struct custom {
    static constexpr const char* kind = "array";
    std::string key;
    std::function<Result<T, std::string>(const json&)> parse;
    T take(const CallArgs& call) const {
        auto parsed = parse(call.require(key));
        if (!parsed) call.refuse(key, parsed.error());
        return std::move(parsed).value();
    }
};
struct app_t {
    AppHandle take(const CallArgs& call) const { return call.app(); }
};
inline const app_t app{};
struct state_t {
    StateRef take(const CallArgs& call) const { return StateRef{call.state()}; }
};
inline const state_t state{};

}  // namespace arg

// ---- answers ----

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};
template <class T>
struct result_error {
    using type = void;
};
template <class T, class E>
struct result_error<Result<T, E>> {
    using type = E;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

inline std::string error_text(const std::string& text) { return text; }
inline std::string error_text(const Error& error) { return error.message(); }

// A value as the JSON text of its answer: a record keeps its key order, none is null.
template <class T>
std::string answer_json(const T& value) {
    if constexpr (std::is_same_v<T, Unit> || std::is_same_v<T, std::nullptr_t>) {
        return "null";
    } else if constexpr (detail::is_optional<T>::value) {
        return value ? answer_json(*value) : std::string("null");
    } else if constexpr (std::is_same_v<T, json> || std::is_same_v<T, ojson>) {
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
        return ojson(value).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// Answers the call with a handler's or job's result: a value resolves, an error text rejects.
template <class R>
void send_answer(Responder& responder, R&& result) {
    using V = std::decay_t<R>;
    if constexpr (detail::is_result<V>::value) {
        if (!result.ok()) {
            responder.reject_text(error_text(result.error()));
        } else if constexpr (requires { result.value(); }) {
            responder.resolve(answer_json(result.value()));
        } else {
            responder.resolve("null");
        }
    } else {
        responder.resolve(answer_json(result));
    }
}

// ---- rows ----

// A blocking job: runs on the runtime's blocking pool and returns a value, Answer or Result.
template <class R>
using Job = std::function<R()>;

// One argument the page sends: its key and its kind as the contract names it.
struct ArgSpec {
    std::string key;
    std::string kind;
};

struct Command {
    std::string name;
    // Answers the call before it returns (sync), or moves the invocation into a task (async).
    std::function<void(Invocation&)> run;
    // The page's arguments in the order they are taken (the application and the state are not).
    std::vector<ArgSpec> args;
};

namespace detail {

template <class... Args>
std::vector<ArgSpec> arg_specs(const Args&... args) {
    std::vector<ArgSpec> specs;
    [[maybe_unused]] auto add = [&specs](const auto& a) {
        if constexpr (requires { a.key; }) specs.push_back({a.key, std::decay_t<decltype(a)>::kind});
    };
    (add(args), ...);
    return specs;
}

// A handler that throws (a fault of the program) still answers, with the exception's text,
// so the page is never left waiting. Call inside a catch block.
void reject_escaped_exception(Responder& responder);

// Takes every argument in order (a braced list is evaluated left to right).
template <class... Args>
auto take_all(const CallArgs& call, const Args&... args) {
    return std::tuple<decltype(args.take(call))...>{args.take(call)...};
}

template <class T>
struct job_result {
    using type = void;
};
template <class R>
struct job_result<Job<R>> {
    using type = R;
};
template <class R>
struct job_result<Result<Job<R>, std::string>> {
    using type = R;
};

// A job's failure that carries a context chain goes whole to standard error; a refusal (a plain
// text) is no failure of the program.
template <class R>
void log_job_failure(const std::string& command, const R& result) {
    if constexpr (std::is_same_v<typename result_error<R>::type, Error>) {
        if (!result.ok()) log_background_failure(command, result.error());
    }
}

template <class R>
void run_job(Runtime& runtime, Job<R> job, std::shared_ptr<Responder> responder, const std::string& command) {
    runtime.spawn_blocking<R>(std::move(job), [responder, command](JobOutcome<R> outcome) {
        if (outcome.index() == 0) {
            log_job_failure(command, std::get<0>(outcome));
            send_answer(*responder, std::move(std::get<0>(outcome)));
        } else {
            const std::string text = std::get<1>(outcome).describe();
            log_background_failure(command, Error(text));
            responder->reject_text(text);
        }
    });
}

// What an async body returned: a job to run, a refusal before any job, or the answer itself.
template <class P>
void finish_async(Runtime& runtime, P&& prepared, const std::shared_ptr<Responder>& responder,
                  const std::string& command) {
    using V = std::decay_t<P>;
    using R = typename job_result<V>::type;
    if constexpr (std::is_void_v<R>) {
        send_answer(*responder, std::forward<P>(prepared));
    } else if constexpr (detail::is_result<V>::value) {
        if (!prepared.ok()) {
            responder->reject_text(prepared.error());
            return;
        }
        run_job<R>(runtime, std::move(prepared).value(), responder, command);
    } else {
        run_job<R>(runtime, std::forward<P>(prepared), responder, command);
    }
}

}  // namespace detail

// A synchronous command: handler(args...) runs at once and its result answers the call.
template <class Handler, class... Args>
Command sync_command(std::string name, Handler handler, Args... args) {
    return {std::move(name), [handler, args...](Invocation& invocation) {
                CallArgs call(invocation);
                try {
                    auto values = detail::take_all(call, args...);
                    if constexpr (std::is_void_v<decltype(std::apply(handler, values))>) {
                        std::apply(handler, values);
                        invocation.responder->resolve("null");
                    } else {
                        send_answer(*invocation.responder, std::apply(handler, values));
                    }
                } catch (const ArgumentRefused& refused) {
                    invocation.responder->reject_text(refused.text);
                } catch (...) {
                    detail::reject_escaped_exception(*invocation.responder);
                }
            },
            detail::arg_specs(args...)};
}

// An asynchronous command: the invocation moves into a task on the runtime, which takes the
// arguments and calls body(args...). The body answers one of:
//   Job<R>                          the job runs on the blocking pool; its result answers;
//   Result<Job<R>, std::string>     a refusal before the job, or the job;
//   anything else                   the answer itself (a task that answers at once).
// A job that throws is answered "task {} panicked with message {}", one dropped at shutdown
// "task {} was cancelled".
template <class Body, class... Args>
Command async_command(std::string name, Body body, Args... args) {
    return {std::move(name), [body, args...](Invocation& invocation) {
                const auto runtime = invocation.app.runtime;
                if (!runtime) {
                    invocation.responder->reject_text("async runtime not running");
                    return;
                }
                // The worker runs the task, so the runtime outlives it: a plain pointer is enough.
                Runtime* rt = runtime.get();
                rt->spawn([body, args..., rt, inv = std::move(invocation)]() mutable {
                    CallArgs call(inv);
                    try {
                        auto values = detail::take_all(call, args...);
                        detail::finish_async(*rt, std::apply(body, values), inv.responder, inv.name);
                    } catch (const ArgumentRefused& refused) {
                        inv.responder->reject_text(refused.text);
                    } catch (...) {
                        detail::reject_escaped_exception(*inv.responder);
                    }
                });
            },
            detail::arg_specs(args...)};
}

// The commands by exact name.
class CommandTable {
public:
    explicit CommandTable(std::vector<Command> commands);
    const Command* find(const std::string& name) const;
    const std::vector<Command>& rows() const { return commands_; }
    // Runs the command the invocation names; false (the invocation untouched and unanswered)
    // when no command has that name.
    bool dispatch(Invocation& invocation) const;

private:
    std::vector<Command> commands_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace rec
