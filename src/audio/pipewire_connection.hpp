#pragma once
// One connection to the PipeWire daemon on a thread loop of its own, with the registry read
// and kept up to date: every global object with its properties (a node's are its info's, which
// carry the application's process id, and its state), and the "default" and "settings"
// metadata. Everything built on a connection is used with its loop locked; the loop's thread
// runs every callback with the lock held.
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec::audio {

inline constexpr std::chrono::milliseconds pipewire_timeout{5000};

struct PwObject {
    std::uint32_t id = 0;
    std::string type;  // e.g. PW_TYPE_INTERFACE_Node
    std::map<std::string, std::string> props;
    std::string state;  // a node's: "running", "idle", "suspended", ...

    std::string prop(const std::string& key) const {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    }
    std::optional<std::uint32_t> number(const std::string& key) const;
    bool is_node() const { return type == PW_TYPE_INTERFACE_Node; }
    bool is_port() const { return type == PW_TYPE_INTERFACE_Port; }
};

class PwConnection {
public:
    // Connects and reads the registry (bounded); fails at once when no daemon answers.
    static Result<std::shared_ptr<PwConnection>> open();
    ~PwConnection();
    PwConnection(const PwConnection&) = delete;
    PwConnection& operator=(const PwConnection&) = delete;

    // Holds the loop's lock: needed for every call below and on every object of the connection.
    class Lock {
    public:
        explicit Lock(PwConnection& c) : loop_(c.loop_) { pw_thread_loop_lock(loop_); }
        ~Lock() { pw_thread_loop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    pw_core* core() const { return core_; }
    // Waits (lock held) until `done` holds, the connection breaks or the time is up.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = pipewire_timeout);
    // Wakes a wait_until.
    void signal() { pw_thread_loop_signal(loop_, false); }
    // A round trip to the daemon (lock held): what it sent before is in the registry.
    Result<void> sync();
    // The connection failed or ended; the daemon's text.
    std::optional<Error> broken() const;

    const std::map<std::uint32_t, PwObject>& objects() const { return objects_; }
    const PwObject* object(std::uint32_t id) const;
    // A value of the "default" or "settings" metadata of subject 0.
    std::optional<std::string> metadata(const std::string& name, const std::string& key) const;

    // Called (in the loop's thread) when an object appears or its properties change, and
    // when it goes (`removed`). Watchers are removed before what they reference goes.
    using Watcher = std::function<void(const PwObject&, bool removed)>;
    int watch(Watcher w);
    void unwatch(int id);

    struct Bound;  // a bound node or metadata (pipewire_connection.cpp)

private:
    PwConnection() = default;
    static void on_global(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                          std::uint32_t version, const spa_dict* props);
    static void on_global_remove(void* data, std::uint32_t id);
    static void on_done(void* data, std::uint32_t id, int seq);
    static void on_error(void* data, std::uint32_t id, int seq, int res, const char* message);
    void notify(const PwObject& o, bool removed);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook core_listener_{};
    spa_hook registry_listener_{};
    int last_done_ = -1;
    std::optional<std::string> failure_;  // written once, before failed_
    std::atomic<bool> failed_{false};
    std::map<std::uint32_t, PwObject> objects_;
    std::map<std::uint32_t, std::unique_ptr<Bound>> bound_;  // nodes and metadata, for their info
    std::map<std::string, std::map<std::string, std::string>> metadata_;
    std::map<int, Watcher> watchers_;
    int next_watcher_ = 1;
};

}  // namespace rec::audio
