/*
 * Records what one process tree plays by asking PipeWire for links from its output ports into a
 * capture stream of our own. The start function opens the connection and wraps it in an
 * activation, whose result is a client; that client opens the stream when it is initialised and
 * finds no kept capture to take over. From then on registry events drive the work: nodes are
 * sorted by process id, our input ports are collected and missing links are requested. Loop thread
 * and calling thread share this state under the connection's lock.
 */
#include "audio/pipewire_app_loopback.hpp"

#include <map>
#include <set>
#include <utility>

#include "audio/pipewire_capture.hpp"
#include "audio/pipewire_connection.hpp"

namespace rec::audio {
namespace {

// The value is above the int32 maximum, so the cast wraps it to -2147467259.
constexpr std::int32_t activation_failed_code = static_cast<std::int32_t>(0x80004005);  // E_FAIL

StreamFormat app_format() { return StreamFormat{format_tag_pcm, 2, 44100, 16, false}; }

// Our stream and the links that feed it. Everything but the constructor and the destructor
// runs in the connection's loop thread (watcher callbacks) or with its lock held.
class PwAppCapture final : public PwCapture {
public:
    PwAppCapture(std::unique_ptr<PwCaptureStream> stream, std::uint32_t root, std::shared_ptr<ProcessInfo> processes)
        : stream_(std::move(stream)), root_(root), processes_(std::move(processes)) {
        PwConnection& c = stream_->connection();
        PwConnection::Lock lock(c);
        // Watching and replaying the known objects happen under one lock, so no object slips in
        // between. Seeing one twice does no harm: sorted nodes and existing links are skipped.
        watcher_ = c.watch([this](const PwObject& o, bool removed) { changed(o, removed); });
        for (const auto& [id, o] : c.objects()) changed(o, false);
    }

    ~PwAppCapture() override {
        PwConnection& c = stream_->connection();
        {
            PwConnection::Lock lock(c);
            c.unwatch(watcher_);
            for (auto& [ports, link] : links_) pw_proxy_destroy(link);
            links_.clear();
        }
        // The lock is released before this, because its guard refers to a connection that we reach
        // through the stream.
        stream_.reset();
    }

    PwCaptureStream& stream() override { return *stream_; }

    // Waits (bounded) until our input ports are known, so that the tree's streams playing now
    // are linked before the take begins.
    bool wait_ports() {
        PwConnection& c = stream_->connection();
        PwConnection::Lock lock(c);
        // The wait gives up the lock while it sleeps, so changed() can fill the map. That same
        // call also requests the links, so they are under way when this returns true.
        return c.wait_until([this] { return our_ports_.size() >= 2; });
    }

private:
    void changed(const PwObject& o, bool removed) {
        // The id may be a node's or a port's, so it is looked for everywhere. PipeWire reuses ids:
        // one left in strangers_ would hide a later node.
        if (removed) {
            family_.erase(o.id);
            strangers_.erase(o.id);
            std::erase_if(our_ports_, [&](const auto& p) { return p.second == o.id; });
            // PipeWire destroyed the links of a node or port that went; our proxies of them go too.
            std::erase_if(links_, [&](auto& l) {
                if (l.first.first != o.id && l.first.second != o.id) return false;
                pw_proxy_destroy(l.second);
                return true;
            });
            return;
        }
        if (o.is_node()) {
            // Node updates arrive repeatedly; a node already sorted keeps its place until it is
            // removed.
            if (!family_.contains(o.id) && !strangers_.contains(o.id)) consider_node(o);
        } else if (o.is_port() && o.number("node.id") == stream_->node_id() && o.prop("port.direction") == "in") {
            our_ports_[o.prop("audio.channel")] = o.id;
        } else if (!o.is_port()) {
            return;
        }
        // A node, its process id and its ports may arrive in any order, so each relevant event
        // scans all ports again.
        link_all();
    }

    // A node of the tree: an application's output stream whose process is `root` or below it.
    // Until its info brings the process id it is neither.
    void consider_node(const PwObject& o) {
        if (o.prop("media.class") != "Stream/Output/Audio") {
            strangers_.insert(o.id);
            return;
        }
        const auto pid = o.number("application.process.id");
        // In neither set, the node is considered again at its next update.
        if (!pid) return;
        if (in_process_tree(*processes_, *pid, root_))
            family_.insert(o.id);
        else
            strangers_.insert(o.id);
    }

    void link_all() {
        PwConnection& c = stream_->connection();
        for (const auto& [id, port] : c.objects()) {
            if (!port.is_port() || port.prop("port.direction") != "out" || port.prop("port.monitor") == "true") continue;
            const auto node = port.number("node.id");
            if (!node || !family_.contains(*node)) continue;
            const std::string channel = port.prop("audio.channel");
            // With our ports FL and FR, an FL output gets one link, a MONO output gets two, and a
            // channel without a counterpart gets none.
            for (const auto& [our_channel, our_port] : our_ports_)
                if (channel == our_channel || channel == "MONO") link(*node, id, our_port);
        }
    }

    void link(std::uint32_t node, std::uint32_t out_port, std::uint32_t in_port) {
        const auto key = std::make_pair(out_port, in_port);
        // link_all comes by again and again; without this check a pair would be linked twice and
        // sound louder.
        if (links_.contains(key)) return;
        const std::string out_node = std::to_string(node), out_id = std::to_string(out_port),
                          in_node = std::to_string(stream_->node_id()), in_id = std::to_string(in_port);
        pw_properties* props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, out_node.c_str(), PW_KEY_LINK_OUTPUT_PORT,
                                                 out_id.c_str(), PW_KEY_LINK_INPUT_NODE, in_node.c_str(),
                                                 PW_KEY_LINK_INPUT_PORT, in_id.c_str(), PW_KEY_OBJECT_LINGER, "false",
                                                 nullptr);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(stream_->connection().core(), "link-factory",
                                                                   PW_TYPE_INTERFACE_Link, PW_VERSION_LINK,
                                                                   &props->dict, 0));
        // The call above borrows the properties, so they are still ours to free.
        pw_properties_free(props);
        // A failed request is not recorded, so the next scan tries that pair again.
        if (proxy) links_.emplace(key, proxy);
    }

    std::unique_ptr<PwCaptureStream> stream_;
    std::uint32_t root_;
    std::shared_ptr<ProcessInfo> processes_;
    int watcher_ = 0;
    // An id is in one of the two at most; a node still without a process id is in neither.
    std::set<std::uint32_t> family_, strangers_;               // node ids
    std::map<std::string, std::uint32_t> our_ports_;           // by channel position
    std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links_;  // (output port, our port)
};

class PwLoopbackActivation final : public LoopbackActivation {
public:
    PwLoopbackActivation(Result<std::shared_ptr<PwConnection>> connection, std::uint32_t root,
                         std::shared_ptr<ProcessInfo> processes)
        : connection_(std::move(connection)), root_(root), processes_(std::move(processes)) {}

    // The connection was opened before this object was made, so there is nothing left to wait for.
    bool wait_completed(std::chrono::milliseconds) override { return true; }

    Result<ActivationResult> result() override {
        ActivationResult r;
        // The failure travels as a code and text inside a successful Result.
        if (!connection_) {
            r.code = activation_failed_code;
            r.code_description = connection_.error().message();
            return r;
        }
        auto connection = connection_.value();
        const std::uint32_t root = root_;
        auto processes = processes_;
        PwStreamSetup setup;
        setup.name = "Application capture";
        setup.autoconnect = false;
        // Captures by value, since the client keeps this function and may call it after the
        // activation is gone.
        auto open = [connection, root, processes](const PwStreamSetup& s) -> Result<std::unique_ptr<PwCapture>> {
            auto stream = PwCaptureStream::connect(connection, s);
            if (!stream) return std::move(stream).error();
            auto capture = std::make_unique<PwAppCapture>(std::move(stream).value(), root, processes);
            if (!capture->wait_ports()) return Error("the capture stream has no input ports");
            return std::unique_ptr<PwCapture>(std::move(capture));
        };
        // For root 1234 the key is "app:1234", under which a kept capture of the same process is
        // found.
        r.client = std::make_unique<PwCaptureClient>("app:" + std::to_string(root), app_format(), setup, open);
        return r;
    }

private:
    Result<std::shared_ptr<PwConnection>> connection_;
    std::uint32_t root_;
    std::shared_ptr<ProcessInfo> processes_;
};

}  // namespace

Result<std::unique_ptr<LoopbackActivation>> start_pipewire_app_loopback(std::uint32_t root,
                                                                        std::shared_ptr<ProcessInfo> processes) {
    auto connection = PwConnection::open();
    // No daemon: the activation itself fails.
    if (!connection) return std::move(connection).error();
    return std::unique_ptr<LoopbackActivation>(
        std::make_unique<PwLoopbackActivation>(std::move(connection), root, std::move(processes)));
}

}  // namespace rec::audio
