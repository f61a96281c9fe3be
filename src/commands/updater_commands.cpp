#include "updater/service.hpp"

#include "common/runtime.hpp"

namespace rec::updater {
namespace {

constexpr std::chrono::milliseconds default_check_timeout{15000};

// What a job answers: the value as JSON text, or an error text.
struct Reply {
    bool ok = true;
    std::string text;
    static Reply value(std::string json_text) { return {true, std::move(json_text)}; }
    static Reply error(std::string message) { return {false, std::move(message)}; }
};

using Job = std::function<Reply()>;

// Runs `job` on the blocking pool (inline when the handle has no runtime) and answers with it.
void answer_from_pool(const AppHandle& app, std::shared_ptr<Responder> responder, Job job) {
    auto answer = [responder](const Reply& r) {
        if (r.ok)
            responder->resolve(r.text);
        else
            responder->reject_text(r.text);
    };
    if (!app.runtime) return answer(job());
    app.runtime->spawn_blocking<Reply>(std::move(job), [answer, responder](JobOutcome<Reply> out) {
        if (auto* a = std::get_if<0>(&out))
            answer(*a);
        else
            responder->reject_text(std::get<1>(out).describe());
    });
}

Reply done(const Result<void>& r) { return r ? Reply::value("null") : Reply::error(r.error().message()); }

std::string bad_argument(const std::string& key, const char* want) {
    return "invalid argument `" + key + "`: expected " + want;
}

Answer<Rid> rid_of(const json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
        return bad_argument("rid", "a resource id");
    return static_cast<Rid>(it->get<std::uint64_t>());
}

// The page's event name for download notifications, or none when the argument is bad.
std::optional<std::string> channel_of(const json& args) {
    auto it = args.find("channel");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Answer<std::chrono::milliseconds> timeout_of(const json& args) {
    auto it = args.find("timeout");
    if (it == args.end() || it->is_null()) return default_check_timeout;
    if (!it->is_number() || it->get<double>() < 1) return bad_argument("timeout", "milliseconds");
    return std::chrono::milliseconds(static_cast<std::int64_t>(it->get<double>()));
}

DownloadCallback emit_on(const AppHandle& app, const std::string& channel) {
    return [app, channel](const DownloadEvent& e) { app.emit(channel, download_event_json(e)); };
}

// An operation on a held update whose download events go to the page's channel.
ServiceOperation with_download(std::shared_ptr<Updater> updater,
                               Result<void> (Updater::*run)(Rid, const DownloadCallback&)) {
    return [updater, run](const json& args, const AppHandle& app, std::shared_ptr<Responder> responder) {
        auto rid = rid_of(args);
        auto channel = channel_of(args);
        if (!rid) return responder->reject_text(rid.error());
        if (!channel) return responder->reject_text(bad_argument("channel", "an event name"));
        answer_from_pool(app, responder, [updater, run, rid = *rid, events = emit_on(app, *channel)] {
            return done(((*updater).*run)(rid, events));
        });
    };
}

}  // namespace

std::map<std::string, ServiceOperation> update_service_operations(std::shared_ptr<Updater> updater,
                                                                  RestartFn restart) {
    std::map<std::string, ServiceOperation> ops;
    ops["updater.check"] = [updater](const json& args, const AppHandle& app, std::shared_ptr<Responder> responder) {
        auto timeout = timeout_of(args);
        if (!timeout) return responder->reject_text(timeout.error());
        answer_from_pool(app, responder, [updater, timeout = *timeout] {
            auto found = updater->check(timeout);
            if (!found) return Reply::error(found.error().message());
            return Reply::value(*found ? update_info_json(**found).dump() : "null");
        });
    };
    ops["updater.download"] = with_download(updater, &Updater::download);
    ops["updater.download_and_install"] = with_download(updater, &Updater::download_and_install);
    ops["updater.install"] = [updater](const json& args, const AppHandle& app, std::shared_ptr<Responder> responder) {
        auto rid = rid_of(args);
        if (!rid) return responder->reject_text(rid.error());
        answer_from_pool(app, responder, [updater, rid = *rid] { return done(updater->install(rid)); });
    };
    ops["resources.close"] = [updater](const json& args, const AppHandle&, std::shared_ptr<Responder> responder) {
        auto rid = rid_of(args);
        if (!rid) return responder->reject_text(rid.error());
        if (auto r = updater->close(*rid); !r) return responder->reject_text(r.error().message());
        responder->resolve("null");
    };
    ops["process.restart"] = [restart](const json&, const AppHandle&, std::shared_ptr<Responder> responder) {
        responder->reject_text(restart().message());
    };
    return ops;
}

}  // namespace rec::updater
