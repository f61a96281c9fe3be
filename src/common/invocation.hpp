#pragma once
// One page command call as the dispatcher sees it, independent of any window: the name, the
// payload (a JSON value, or raw bytes), the application handle, and an answer channel that is
// used exactly once, from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace rec {

class Responder {
public:
    using ResolveFn = std::function<void(std::string json_text)>;
    using RejectFn = std::function<void(json error_value)>;

    Responder(ResolveFn resolve, RejectFn reject)
        : resolve_(std::move(resolve)), reject_(std::move(reject)) {}

    // The answer value as JSON text. Later calls after the first answer are ignored.
    void resolve(std::string json_text) {
        if (!answered_.exchange(true)) resolve_(std::move(json_text));
    }
    // A rejection: the error text as a JSON string (invalid UTF-8, as in a path, replaced).
    void reject_text(const std::string& text) { reject(json(utf8_lossy(text))); }
    void reject(json value) {
        if (!answered_.exchange(true)) reject_(std::move(value));
    }
    bool answered() const { return answered_; }

private:
    ResolveFn resolve_;
    RejectFn reject_;
    std::atomic<bool> answered_{false};
};

struct Invocation {
    std::string name;
    std::variant<json, std::vector<std::uint8_t>> payload;  // raw bytes: an ArrayBuffer body
    AppHandle app;
    std::shared_ptr<Responder> responder;

    bool has_bytes_payload() const { return payload.index() == 1; }
};

}  // namespace rec
