// The audio layer on PipeWire: the enumerator is a connection to the daemon with its registry,
// endpoints are the Audio/Sink (render) and Audio/Source (capture) nodes, a sink's audio
// sessions are the application streams linked to it, and a capture client is a capture
// stream aimed at the node (a sink's: what it plays). Ids and names are the nodes' node.name
// and node.description, as the PulseAudio layer shows them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "audio/audio_layer.hpp"
#include "audio/pipewire_app_loopback.hpp"
#include "audio/pipewire_capture.hpp"
#include "audio/pipewire_connection.hpp"
#include "audio/sound_server.hpp"

namespace rec::audio {
namespace {

// One text for both cases: no default is known, or no device has the name asked for.
constexpr const char* no_such_device = "No such entity";

// A copy of what the registry said about a node, so it can be used without the lock and after the
// node is gone. Rate and channels start with the values used when nothing better is found.
struct PwDevice {
    std::uint32_t node = 0;
    std::string name, description;
    bool is_sink = false;
    std::uint32_t rate = 48000, channels = 2;
};

// A source may be of the plain or the virtual class; for a sink only the one class counts.
// Application streams have other classes and so never show up as devices.
bool is_device_class(const std::string& media_class, bool sink) {
    return sink ? media_class == "Audio/Sink" : media_class == "Audio/Source" || media_class == "Audio/Source/Virtual";
}

// Lock held. The graph's rate stands in for a node that names none.
PwDevice device_from(const PwConnection& c, const PwObject& o, bool sink) {
    PwDevice d;
    d.node = o.id;
    d.name = o.prop("node.name");
    d.description = o.prop("node.description");
    d.is_sink = sink;
    // The rate is taken from the node, else from the graph, else it stays at 48000. atoi gives 0
    // for text that is not a number, and the test for > 0 then keeps the default.
    if (auto rate = o.number("audio.rate"); rate && *rate > 0) {
        d.rate = *rate;
    } else if (const auto graph_rate = c.metadata("settings", "clock.rate")) {
        if (const int graph = std::atoi(graph_rate->c_str()); graph > 0) d.rate = static_cast<std::uint32_t>(graph);
    }
    // Zero, more than 64 or no channel count at all leaves the default of 2.
    if (auto channels = o.number("audio.channels"); channels && *channels > 0 && *channels <= 64) d.channels = *channels;
    return d;
}

// Lock held; in the order the nodes were made.
std::vector<PwDevice> devices_of(const PwConnection& c, bool sink) {
    // Each device is paired with its serial for sorting. PipeWire hands ids out again after an
    // object goes, but not serials, so the map's order by id is not the order of creation: id 70
    // with serial 120 comes before id 45 with serial 300. Nodes without a name are left out,
    // because the name is the endpoint's id.
    std::vector<std::pair<std::uint32_t, PwDevice>> found;
    for (const auto& [id, o] : c.objects())
        if (o.is_node() && is_device_class(o.prop("media.class"), sink) && !o.prop("node.name").empty())
            found.emplace_back(o.number("object.serial").value_or(id), device_from(c, o, sink));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PwDevice> devices;
    for (auto& [serial, d] : found) devices.push_back(std::move(d));
    return devices;
}

// Lock held. The node.name the session manager keeps as the default ({"name": "..."}).
std::optional<std::string> default_device_name(const PwConnection& c, bool sink) {
    const auto value = c.metadata("default", sink ? "default.audio.sink" : "default.audio.source");
    if (!value) return std::nullopt;
    // Parsed with exceptions off: broken text gives a discarded value, which is no object and so
    // ends as "no default", like a missing or non-string name.
    const auto j = nlohmann::json::parse(*value, nullptr, false);
    if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return std::nullopt;
    return j["name"].get<std::string>();
}

// What a session reports about an application stream, copied while the lock is held. The optional
// fields keep "not given" apart from a value.
struct PwStreamInfo {
    std::optional<std::uint32_t> pid;
    std::optional<std::string> app_name;
    std::string media_role;
    bool running = false;
};

// Answers from the copied info alone, so it needs neither lock nor connection, and its state does
// not follow the stream afterwards.
class PwSession final : public AudioSession {
public:
    explicit PwSession(PwStreamInfo info) : info_(std::move(info)) {}
    // Event sounds stand for the system sounds.
    Result<bool> is_system_sounds() override { return info_.media_role == "Event" || info_.media_role == "event"; }
    // 0 stands for a stream that names no process; no error is raised for it.
    Result<std::uint32_t> process_id() override { return info_.pid.value_or(0); }
    Result<bool> is_active() override { return info_.running; }
    // A missing name is an error, while a name that is present but empty is returned as it is.
    Result<std::string> display_name() override {
        if (!info_.app_name) return Error("the stream has no application name");
        return *info_.app_name;
    }

private:
    PwStreamInfo info_;
};

// A fixed list made by streams_on. Sessions get copies of its entries, so they may outlive it, and
// a new look at the sink takes a new enumerator.
class PwSessions final : public SessionEnumerator {
public:
    explicit PwSessions(std::vector<PwStreamInfo> streams) : streams_(std::move(streams)) {}
    Result<std::uint32_t> count() override { return static_cast<std::uint32_t>(streams_.size()); }
    Result<std::unique_ptr<AudioSession>> session(std::uint32_t i) override {
        if (i >= streams_.size()) return Error("Invalid argument");
        return std::unique_ptr<AudioSession>(std::make_unique<PwSession>(streams_[i]));
    }

private:
    std::vector<PwStreamInfo> streams_;
};

// Lock held. The application streams on a sink: those linked to it, and those linked to no
// sink at all when it is the default.
std::vector<PwStreamInfo> streams_on(const PwConnection& c, const PwDevice& sink) {
    // A set, because a stream has a link for each pair of ports: a stereo stream on one sink has
    // two links but counts once. A stream that feeds two sinks is listed on both.
    std::map<std::uint32_t, std::set<std::uint32_t>> sinks_of;  // stream node → sink nodes it feeds
    std::set<std::uint32_t> sinks;
    // All sinks are gathered before any link is looked at, since a link may come earlier in the
    // map than the sink it leads to.
    for (const auto& [id, o] : c.objects())
        if (o.is_node() && is_device_class(o.prop("media.class"), true)) sinks.insert(id);
    for (const auto& [id, o] : c.objects()) {
        if (o.type != PW_TYPE_INTERFACE_Link) continue;
        const auto out = o.number("link.output.node"), in = o.number("link.input.node");
        if (out && in && sinks.contains(*in)) sinks_of[*out].insert(*in);
    }
    // Without a known default this is false for every sink, and unlinked streams are then listed
    // nowhere.
    const bool is_default = default_device_name(c, true) == sink.name;
    std::vector<PwStreamInfo> list;
    for (const auto& [id, o] : c.objects()) {
        if (!o.is_node() || o.prop("media.class") != "Stream/Output/Audio") continue;
        auto feeds = sinks_of.find(id);
        // Say sink 50 is the default and stream 80 feeds sink 60: 80 is listed on 60 only. A
        // stream 81 with no link to a sink is listed on 50.
        const bool mine = feeds == sinks_of.end() ? is_default : feeds->second.contains(sink.node);
        if (!mine) continue;
        PwStreamInfo s;
        s.pid = o.number("application.process.id");
        // prop() returns an empty string for a missing key too, so the key is looked up first to
        // keep the two apart.
        if (o.props.contains("application.name")) s.app_name = o.prop("application.name");
        s.media_role = o.prop("media.role");
        s.running = o.state == "running";
        list.push_back(std::move(s));
    }
    return list;
}

// What a capture of a device holds: its stream, and a watch on the device that ends the
// stream when the device goes.
class PwDeviceCapture final : public PwCapture {
public:
    // The watch and the check for the node happen under one lock. A device that went while the
    // stream was being connected is caught by the check, a later removal by the watch, and nothing
    // can fall between them.
    PwDeviceCapture(std::unique_ptr<PwCaptureStream> stream, std::uint32_t node) : stream_(std::move(stream)) {
        PwConnection& c = stream_->connection();
        PwConnection::Lock lock(c);
        // Called in the loop's thread with the lock held, which set_broken relies on. The capture
        // thread learns of it through the stream's wake-up and broken().
        watcher_ = c.watch([this, node](const PwObject& o, bool removed) {
            if (removed && o.id == node) stream_->set_broken("the device was removed");
        });
        if (!c.object(node)) stream_->set_broken("the device was removed");
    }
    ~PwDeviceCapture() override {
        {
            // The watcher uses this object and its stream, so it has to go first, under the lock
            // that keeps it from running meanwhile.
            PwConnection::Lock lock(stream_->connection());
            stream_->connection().unwatch(watcher_);
        }
        // Outside the block above, because the stream's destructor locks for itself and may drop
        // the last reference to the connection, whose loop the lock would still have to release.
        stream_.reset();
    }
    PwCaptureStream& stream() override { return *stream_; }

private:
    std::unique_ptr<PwCaptureStream> stream_;
    int watcher_ = 0;
};

// Holds a copy of the device's data and a share of the connection, so it stays usable after its
// enumerator is gone. Name, id and format are those of the moment it was looked up.
class PwEndpoint final : public Endpoint {
public:
    PwEndpoint(std::shared_ptr<PwConnection> c, PwDevice d) : connection_(std::move(c)), device_(std::move(d)) {}
    Result<std::string> id() override { return device_.name; }
    Result<std::string> friendly_name() override { return device_.description; }

    // Opens no stream: it hands the client a mix format, a setup and a function that connects on
    // demand. A missing device or a refused stream therefore shows up when that function is
    // called, not here.
    Result<std::unique_ptr<AudioClient>> activate_client() override {
        if (auto e = connection_->broken()) return *e;
        // The mix is described as 32-bit float at the device's own rate and channel count,
        // whatever sample type the node uses itself.
        StreamFormat mix{format_tag_ieee_float, static_cast<std::uint16_t>(device_.channels), device_.rate, 32, false};
        PwStreamSetup setup;
        setup.name = "Recording";
        setup.target = device_.name;
        // A sink is recorded through what it plays; for a source the flag stays off and the stream
        // takes its input directly.
        setup.capture_sink = device_.is_sink;
        auto connection = connection_;
        const std::uint32_t node = device_.node;
        // Captures copies of the connection and the node id, not the endpoint, so it still works
        // after the endpoint has been destroyed. The stream finds the device by name, while the
        // watch goes by node id.
        auto open = [connection, node](const PwStreamSetup& s) -> Result<std::unique_ptr<PwCapture>> {
            auto stream = PwCaptureStream::connect(connection, s);
            if (!stream) return std::move(stream).error();
            return std::unique_ptr<PwCapture>(std::make_unique<PwDeviceCapture>(std::move(stream).value(), node));
        };
        // The prefix keeps a sink and a source with the same node name apart: "output:x" and
        // "input:x".
        const std::string key = (device_.is_sink ? "output:" : "input:") + device_.name;
        return std::unique_ptr<AudioClient>(std::make_unique<PwCaptureClient>(key, mix, setup, open));
    }

    // Only a sink has application streams playing into it, so a source refuses. The list is read
    // here under the lock and not updated later.
    Result<std::unique_ptr<SessionEnumerator>> sessions() override {
        if (!device_.is_sink) return Error("Not supported");
        PwConnection::Lock lock(*connection_);
        return std::unique_ptr<SessionEnumerator>(std::make_unique<PwSessions>(streams_on(*connection_, device_)));
    }

private:
    std::shared_ptr<PwConnection> connection_;
    PwDevice device_;
};

// The devices as they were when the list was made. Indexes stay valid while devices come and go,
// and an endpoint taken from it may be for a device that has left since.
class PwEndpoints final : public EndpointCollection {
public:
    PwEndpoints(std::shared_ptr<PwConnection> c, std::vector<PwDevice> d)
        : connection_(std::move(c)), devices_(std::move(d)) {}
    Result<std::uint32_t> count() override { return static_cast<std::uint32_t>(devices_.size()); }
    Result<std::unique_ptr<Endpoint>> item(std::uint32_t i) override {
        if (i >= devices_.size()) return Error("Invalid argument");
        return std::unique_ptr<Endpoint>(std::make_unique<PwEndpoint>(connection_, devices_[i]));
    }

private:
    std::shared_ptr<PwConnection> connection_;
    std::vector<PwDevice> devices_;
};

// Every lookup reads the live registry of its connection under the lock; endpoints and collections
// get a share of that connection, so it lasts as long as the last of them.
class PwEnumerator final : public DeviceEnumerator {
public:
    explicit PwEnumerator(std::shared_ptr<PwConnection> c) : connection_(std::move(c)) {}

    Result<std::unique_ptr<Endpoint>> default_endpoint(Flow flow) override {
        std::optional<std::string> name;
        {
            // The lock covers only the reading of the name, as open_endpoint takes it again. If
            // the default changes in between, the name already read is still the one opened.
            PwConnection::Lock lock(*connection_);
            name = default_device_name(*connection_, flow == Flow::render);
        }
        if (!name) return Error(no_such_device);
        // A default whose node is not in the registry ends in the same error as no default at all.
        return open_endpoint(*name, flow);
    }

    Result<std::unique_ptr<EndpointCollection>> active_endpoints(Flow flow) override {
        PwConnection::Lock lock(*connection_);
        if (auto e = connection_->broken()) return *e;
        return std::unique_ptr<EndpointCollection>(
            std::make_unique<PwEndpoints>(connection_, devices_of(*connection_, flow == Flow::render)));
    }

    // A sink when the flow is render, otherwise a source; looked up before any stream exists.
    Result<std::unique_ptr<Endpoint>> open_endpoint(const std::string& id, Flow flow) override {
        PwConnection::Lock lock(*connection_);
        if (auto e = connection_->broken()) return *e;
        // The list is ordered by age, so if two nodes share a name, the one made first is taken.
        for (auto& d : devices_of(*connection_, flow == Flow::render))
            if (d.name == id) return std::unique_ptr<Endpoint>(std::make_unique<PwEndpoint>(connection_, std::move(d)));
        return Error(no_such_device);
    }

private:
    std::shared_ptr<PwConnection> connection_;
};

// Holds no connection of its own; the process information is kept only for the loopback of single
// applications.
class PipeWireAudioSystem final : public AudioSystem {
public:
    explicit PipeWireAudioSystem(std::shared_ptr<ProcessInfo> processes) : processes_(std::move(processes)) {}

    // Each enumerator gets a fresh connection, so calling this again after a break starts anew.
    // Without a daemon the error comes from here.
    Result<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
        auto c = PwConnection::open();
        if (!c) return std::move(c).error();
        return std::unique_ptr<DeviceEnumerator>(std::make_unique<PwEnumerator>(std::move(c).value()));
    }

    Result<std::unique_ptr<LoopbackActivation>> activate_process_loopback(std::uint32_t pid) override {
        return start_pipewire_app_loopback(pid, processes_);
    }

private:
    std::shared_ptr<ProcessInfo> processes_;
};

}  // namespace

std::shared_ptr<AudioSystem> pipewire_audio_system(std::shared_ptr<ProcessInfo> processes) {
    return std::make_shared<PipeWireAudioSystem>(std::move(processes));
}

// Makes a whole connection, registry included, and drops it at once. The answer holds for this
// moment only, and a slow daemon can make the call take as long as open() is ready to wait.
bool pipewire_answers() { return PwConnection::open().ok(); }

}  // namespace rec::audio
