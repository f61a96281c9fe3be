#pragma once
// A fake application for tests: a recording emitter, a save dialog with a scripted answer, a
// real runtime, a state registry, and a helper that runs an invocation and waits for its answer.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/app_handle.hpp"
#include "common/invocation.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/state_registry.hpp"

namespace rec::fakes {

struct Event {
    std::string name;
    std::string payload;  // JSON text as emitted
    json parsed() const { return json::parse(payload); }
};

// Stores every emitted event in order; safe from any thread.
class RecordingEmitter : public EventEmitter {
public:
    void emit(const std::string& name, const std::string& payload_json) override;
    std::vector<Event> events() const;
    std::vector<Event> events_named(const std::string& name) const;
    // Waits until an event of that name has been emitted (counting from the first), returns it.
    std::optional<Event> wait_for(const std::string& name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `count` events of that name exist.
    bool wait_for_count(const std::string& name, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// Answers every question with `answer` (none: the user cancelled) and records the questions.
class ScriptedSaveDialog : public SaveDialog {
public:
    struct Question {
        std::string title;
        std::string proposed_name;
        FileFilter filter;
    };
    std::optional<std::filesystem::path> answer;

    std::optional<std::filesystem::path> ask_save_path(const std::string& title, const std::string& proposed_name,
                                                       const FileFilter& filter) override;
    std::vector<Question> questions() const;

private:
    mutable std::mutex mutex_;
    std::vector<Question> questions_;
};

// The answer of a call: ok (resolved) with the value's JSON text, or rejected with the
// rejection value's JSON text (a JSON string). `handled` is dispatch's return value.
struct CallAnswer {
    bool handled = true;
    bool ok = false;
    std::string json_text;
    bool answered = true;  // false when no answer came in time

    json value() const { return json::parse(json_text); }
    // The rejection's text (or a resolved string's).
    std::string text() const { return value().get<std::string>(); }
};

class FakeApp {
public:
    explicit FakeApp(unsigned workers = 2);

    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    std::shared_ptr<ScriptedSaveDialog> save_dialog = std::make_shared<ScriptedSaveDialog>();
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();

    AppHandle handle() const { return AppHandle{emitter, save_dialog, runtime, states}; }

    template <class T>
    void manage(std::shared_ptr<T> value) {
        states->manage<T>(std::move(value));
    }

    // An invocation of this app whose answer lands in `answer`.
    Invocation invocation(const std::string& name, json payload) const;
    Invocation bytes_invocation(const std::string& name, std::vector<std::uint8_t> bytes) const;

    // Runs the invocation through `dispatch`, waits for the answer and returns it. When dispatch
    // returns false the answer is the shell's "Command {} not found" rejection.
    CallAnswer call(const std::function<bool(Invocation&)>& dispatch, Invocation invocation,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
};

// A fresh temporary folder (under TEST_ENV_DIR when set), removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_text_file(const std::filesystem::path& path);
// Creates missing parent folders.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace rec::fakes
