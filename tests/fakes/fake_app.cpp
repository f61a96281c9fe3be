/*
 * Implements the test doubles and file helpers behind the fake application. Emitted events and
 * dialog questions are stored under a mutex and handed out as copies, so a test can inspect them
 * while other threads go on. FakeApp::call turns the asynchronous responder into a blocking call:
 * it installs callbacks that fulfil a promise, dispatches the invocation and waits on the matching
 * future.
 */
#include "fakes/fake_app.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace rec::fakes {

void RecordingEmitter::emit(const std::string& name, const std::string& payload_json) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        events_.push_back({name, payload_json});
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    cv_.notify_all();
}

std::vector<Event> RecordingEmitter::events() const {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
}

std::vector<Event> RecordingEmitter::events_named(const std::string& name) const {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

bool RecordingEmitter::wait_for_count(const std::string& name, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(mutex_);
    // The predicate recounts from the first stored event, so events emitted before the wait count
    // too; on timeout the result is false.
    return cv_.wait_for(l, timeout, [&] {
        std::size_t n = 0;
        for (const auto& e : events_)
            if (e.name == name) ++n;
        return n >= count;
    });
}

// Returns the oldest match, so a second wait for the same name gives the same event at once unless
// clear() came between. To wait for a later one, use wait_for_count with a higher count.
std::optional<Event> RecordingEmitter::wait_for(const std::string& name, std::chrono::milliseconds timeout) const {
    if (!wait_for_count(name, 1, timeout)) return std::nullopt;
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& e : events_)
        if (e.name == name) return e;
    // Reached when clear() empties the list between the wait and this second lock.
    return std::nullopt;
}

void RecordingEmitter::clear() {
    std::lock_guard<std::mutex> l(mutex_);
    events_.clear();
}

std::optional<std::filesystem::path> ScriptedSaveDialog::ask_save_path(const std::string& title,
                                                                       const std::string& proposed_name,
                                                                       const FileFilter& filter) {
    std::lock_guard<std::mutex> l(mutex_);
    questions_.push_back({title, proposed_name, filter});
    return answer;
}

std::vector<ScriptedSaveDialog::Question> ScriptedSaveDialog::questions() const {
    std::lock_guard<std::mutex> l(mutex_);
    return questions_;
}

FakeApp::FakeApp(unsigned workers) : runtime(std::make_shared<Runtime>(workers)) {}

Invocation FakeApp::invocation(const std::string& name, json payload) const {
    Invocation inv;
    inv.name = name;
    inv.payload = std::move(payload);
    inv.app = handle();
    return inv;
}

Invocation FakeApp::bytes_invocation(const std::string& name, std::vector<std::uint8_t> bytes) const {
    Invocation inv;
    inv.name = name;
    inv.payload = std::move(bytes);
    inv.app = handle();
    return inv;
}

CallAnswer FakeApp::call(const std::function<bool(Invocation&)>& dispatch, Invocation invocation,
                         std::chrono::milliseconds timeout) const {
    // The callbacks share ownership of the promise, so an answer that comes after the timeout
    // still has a valid place to go.
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto future = promise->get_future();
    invocation.responder = std::make_shared<Responder>(
        [promise](std::string text) { promise->set_value(CallAnswer{true, true, std::move(text)}); },
        [promise](json value) { promise->set_value(CallAnswer{true, false, value.dump()}); });
    // Name and responder are copied first, because dispatch gets the invocation by mutable
    // reference and may move parts out of it.
    const std::string name = invocation.name;
    const auto responder = invocation.responder;
    if (!dispatch(invocation)) {
        // A dispatcher that returns false must leave the responder untouched; a breach throws, so
        // the test fails instead of hiding it.
        if (responder->answered()) throw std::logic_error("an unhandled call was answered");
        return CallAnswer{false, false, json("Command " + name + " not found").dump()};
    }
    // A timeout is told by the last field, answered, being false; the "null" text merely keeps
    // value() parseable.
    if (future.wait_for(timeout) != std::future_status::ready) return CallAnswer{true, false, "null", false};
    return future.get();
}

TempDir::TempDir() {
    const char* base = std::getenv("TEST_ENV_DIR");
    std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/rec-test.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_text_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a test that cares must check
    // existence separately.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace rec::fakes
