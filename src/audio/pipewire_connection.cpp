/*
 * Keeps a live picture of the PipeWire daemon's objects and tells watchers when it changes. A
 * thread loop runs the callbacks: the registry announces an object, nodes and two metadata stores
 * are also bound for their details, and each object event is stored first and then passed to the
 * watchers. Calling threads read the same maps, so they hold the loop's lock, and they sleep in
 * wait_until until a callback signals. A core error marks the connection as failed for good, which
 * ends such waits.
 */
#include "audio/pipewire_connection.hpp"

#include <pipewire/extensions/metadata.h>

#include <charconv>
#include <cstring>
#include <mutex>

namespace rec::audio {
namespace {

void init_pipewire() {
    // Several connections may be opened, even at the same time; the library is initialised once
    // for them.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Copies the strings, because the dictionary belongs to PipeWire and need not outlive the
// callback. A null dictionary gives an empty map.
std::map<std::string, std::string> props_of(const spa_dict* dict) {
    std::map<std::string, std::string> m;
    if (!dict) return m;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key && item->value) m[item->key] = item->value;
    }
    return m;
}

}  // namespace

// The whole text must be a decimal number that fits 32 bits: "1234" gives 1234, while "", "12a",
// "-1" and "4294967296" give nothing.
std::optional<std::uint32_t> PwObject::number(const std::string& key) const {
    const std::string v = prop(key);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

// A bound node (for its info: full properties and state) or metadata (for its values).
struct PwConnection::Bound {
    PwConnection* owner = nullptr;
    std::uint32_t id = 0;
    std::string metadata_name;  // empty for a node
    pw_proxy* proxy = nullptr;
    // PipeWire keeps this hook's address, so a Bound must stay where it was created; the
    // connection holds it by unique_ptr.
    spa_hook listener{};

    ~Bound() {
        // The hook is taken out of the proxy's listener list while that list still exists.
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }

    static void on_node_info(void* data, const pw_node_info* info) {
        auto* b = static_cast<Bound*>(data);
        auto it = b->owner->objects_.find(b->id);
        if (it == b->owner->objects_.end() || !info) return;
        PwObject& o = it->second;
        // Merged over what the registry announced: a key missing here keeps its earlier value.
        // Details such as the process id can arrive this way, after the node itself.
        if (info->props)
            for (auto& [k, v] : props_of(info->props)) o.props[k] = v;
        o.state = pw_node_state_as_string(info->state);
        b->owner->notify(o, false);
    }

    static int on_property(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* b = static_cast<Bound*>(data);
        if (subject != PW_ID_CORE) return 0;
        // Follows the metadata protocol: a null key clears the subject's values, a null value
        // removes one key.
        auto& values = b->owner->metadata_[b->metadata_name];
        if (!key)
            values.clear();
        else if (!value)
            values.erase(key);
        else
            values[key] = value;
        return 0;
    }
};

namespace {
// The listeners keep pointers to these tables, which therefore have static lifetime.
const pw_node_events node_events = {PW_VERSION_NODE_EVENTS, &PwConnection::Bound::on_node_info, nullptr};
const pw_metadata_events metadata_events = {PW_VERSION_METADATA_EVENTS, &PwConnection::Bound::on_property};
}  // namespace

Result<std::shared_ptr<PwConnection>> PwConnection::open() {
    init_pipewire();
    std::shared_ptr<PwConnection> c(new PwConnection());
    c->loop_ = pw_thread_loop_new("recorder-pipewire", nullptr);
    if (!c->loop_) return Error("cannot create the PipeWire loop");
    // The real-time client configuration: the stream's data thread runs at real-time priority
    // where the system grants it, so a busy machine does not starve it.
    c->context_ = pw_context_new(pw_thread_loop_get_loop(c->loop_),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!c->context_) return Error("cannot create the PipeWire context");
    if (pw_thread_loop_start(c->loop_) < 0) return Error("cannot start the PipeWire loop");
    // Declared after c, so an early return releases the lock before the destructor stops the loop;
    // stopping it with the lock held could block for ever.
    Lock lock(*c);
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Recorder", PW_KEY_APP_ID, "com.quorvel.recorder", nullptr);
    // Unlike pw_core_create_object, this call takes ownership of the properties.
    c->core_ = pw_context_connect(c->context_, props, 0);
    if (!c->core_) return Error(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
    static const pw_core_events core_events = {
        PW_VERSION_CORE_EVENTS, nullptr, &PwConnection::on_done, nullptr, &PwConnection::on_error,
        nullptr, nullptr, nullptr, nullptr};
    pw_core_add_listener(c->core_, &c->core_listener_, &core_events, c.get());
    c->registry_ = pw_core_get_registry(c->core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registry_events = {PW_VERSION_REGISTRY_EVENTS, &PwConnection::on_global,
                                                       &PwConnection::on_global_remove};
    pw_registry_add_listener(c->registry_, &c->registry_listener_, &registry_events, c.get());
    // The first round trip brings the globals (and binds nodes and metadata), the second what
    // the bound objects tell.
    if (auto r = c->sync(); !r) return std::move(r).error();
    if (auto r = c->sync(); !r) return std::move(r).error();
    return c;
}

PwConnection::~PwConnection() {
    // Stopping joins the loop thread, so no callback runs during the rest; hence the last
    // reference must not be dropped on that thread. Proxies go before the core, the core before
    // its context, and the loop last because the context uses it. The null checks serve an open()
    // that failed halfway.
    if (loop_) pw_thread_loop_stop(loop_);
    watchers_.clear();
    bound_.clear();
    if (registry_) {
        spa_hook_remove(&registry_listener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
        spa_hook_remove(&core_listener_);
        pw_core_disconnect(core_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// Call with the lock held and not from the loop thread, which has to run for anything to change.
bool PwConnection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    timespec until{};
    // An absolute deadline: with two seconds allowed, a wake-up after half a second that settles
    // nothing leaves one and a half, not two.
    pw_thread_loop_get_time(loop_, &until, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    while (!done()) {
        if (failed_.load()) return false;
        // Non-zero means time is up; the condition gets one last look.
        if (pw_thread_loop_timed_wait_full(loop_, &until) != 0) return done();
    }
    return true;
}

Result<void> PwConnection::sync() {
    if (auto e = broken()) return *e;
    // The daemon answers requests in order, so the matching done event shows that the earlier ones
    // were handled.
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    if (seq < 0) return Error(std::string("PipeWire: ") + std::strerror(-seq));
    const bool done = wait_until([&] { return last_done_ == seq; });
    // A lost connection also ends the wait, and its own message says more than a timeout.
    if (auto e = broken()) return *e;
    if (!done) return Error("timed out waiting for PipeWire");
    return {};
}

std::optional<Error> PwConnection::broken() const {
    if (failed_.load()) return Error(*failure_);
    return std::nullopt;
}

// The pointer leads into objects_, so use it only under the lock: the loop thread may change or
// erase the entry.
const PwObject* PwConnection::object(std::uint32_t id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

std::optional<std::string> PwConnection::metadata(const std::string& name, const std::string& key) const {
    auto m = metadata_.find(name);
    if (m == metadata_.end()) return std::nullopt;
    auto v = m->second.find(key);
    if (v == m->second.end()) return std::nullopt;
    return v->second;
}

int PwConnection::watch(Watcher w) {
    const int id = next_watcher_++;
    watchers_.emplace(id, std::move(w));
    return id;
}

void PwConnection::unwatch(int id) { watchers_.erase(id); }

void PwConnection::notify(const PwObject& o, bool removed) {
    // A watcher may add or remove watchers: call a copy of the list.
    std::vector<int> ids;
    for (auto& [id, w] : watchers_) ids.push_back(id);
    for (int id : ids) {
        // Looked up anew, as an earlier watcher may have removed this one. Watchers added during
        // the round miss this event.
        auto it = watchers_.find(id);
        if (it != watchers_.end()) it->second(o, removed);
    }
    signal();  // a wait_until may look for what changed
}

void PwConnection::on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                             const spa_dict* props) {
    auto* c = static_cast<PwConnection*>(data);
    PwObject o;
    o.id = id;
    o.type = type ? type : "";
    o.props = props_of(props);
    const PwObject& stored = c->objects_[id] = std::move(o);
    const bool node = stored.is_node();
    const std::string metadata_name = stored.type == PW_TYPE_INTERFACE_Metadata ? stored.prop("metadata.name") : "";
    if (node || metadata_name == "default" || metadata_name == "settings") {
        auto b = std::make_unique<Bound>();
        b->owner = c;
        b->id = id;
        b->metadata_name = metadata_name;
        // Binding only sends a request. The node's info comes in a later callback, so the
        // notification below shows just the registry's properties.
        b->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(c->registry_, id, node ? PW_TYPE_INTERFACE_Node : PW_TYPE_INTERFACE_Metadata,
                             node ? PW_VERSION_NODE : PW_VERSION_METADATA, 0));
        if (b->proxy) {
            if (node)
                pw_proxy_add_object_listener(b->proxy, &b->listener, &node_events, b.get());
            else
                pw_proxy_add_object_listener(b->proxy, &b->listener, &metadata_events, b.get());
            c->bound_[id] = std::move(b);
        }
    }
    c->notify(stored, false);
}

void PwConnection::on_global_remove(void* data, std::uint32_t id) {
    auto* c = static_cast<PwConnection*>(data);
    auto it = c->objects_.find(id);
    if (it == c->objects_.end()) return;
    // Moved out before erasing, so watchers still get the last known properties while objects_ no
    // longer lists the object.
    const PwObject gone = std::move(it->second);
    c->objects_.erase(it);
    c->bound_.erase(id);
    c->notify(gone, true);
}

void PwConnection::on_done(void* data, std::uint32_t id, int seq) {
    auto* c = static_cast<PwConnection*>(data);
    if (id != PW_ID_CORE) return;
    c->last_done_ = seq;
    c->signal();
}

void PwConnection::on_error(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* c = static_cast<PwConnection*>(data);
    // Only an error of the core itself ends the connection (a lost daemon: -EPIPE).
    if (id != PW_ID_CORE || c->failed_.load()) return;
    // Written before the flag and only once, so a thread that sees failed_ set can read the text.
    // Without a message, a res of -EPIPE gives strerror's "Broken pipe".
    c->failure_ = std::string("PipeWire: ") + (message && *message ? message : std::strerror(-res));
    c->failed_.store(true);
    c->signal();
}

}  // namespace rec::audio
