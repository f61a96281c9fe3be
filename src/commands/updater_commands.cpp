#include "commands/updater_commands.hpp"

#include "commands/command_table.hpp"

namespace rec::updater {
namespace {

constexpr std::chrono::milliseconds default_check_timeout{15000};

// The service's own refusal texts: "invalid argument `{key}`: expected {what}".
[[noreturn]] void refuse(const std::string& key, const char* want) {
    throw ArgumentRefused{"invalid argument `" + key + "`: expected " + want};
}

// Argument kinds of the service's calls, beside the command table's own.
struct rid_arg {
    Rid take(const CallArgs& call) const {
        const json* v = call.find("rid");
        if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX) refuse("rid", "a resource id");
        return static_cast<Rid>(v->get<std::uint64_t>());
    }
};
// The page's event name for download notifications.
struct channel_arg {
    std::string take(const CallArgs& call) const {
        const json* v = call.find("channel");
        if (!v || !v->is_string()) refuse("channel", "an event name");
        return v->get<std::string>();
    }
};
struct timeout_arg {
    std::chrono::milliseconds take(const CallArgs& call) const {
        const json* v = call.find("timeout");
        if (!v || v->is_null()) return default_check_timeout;
        if (!v->is_number() || v->get<double>() < 1) refuse("timeout", "milliseconds");
        return std::chrono::milliseconds(static_cast<std::int64_t>(v->get<double>()));
    }
};

DownloadCallback emit_on(const AppHandle& app, const std::string& channel) {
    return [app, channel](const DownloadEvent& e) { app.emit(channel, download_event_json(e)); };
}

// An operation on a held update whose download events go to the page's channel.
Command with_download(std::string name, std::shared_ptr<Updater> updater,
                      Result<void> (Updater::*run)(Rid, const DownloadCallback&)) {
    return async_command(
        std::move(name),
        [updater, run](Rid rid, const std::string& channel, const AppHandle& app) {
            return Job<Result<void>>([updater, run, rid, events = emit_on(app, channel)] {
                return ((*updater).*run)(rid, events);
            });
        },
        rid_arg{}, channel_arg{}, arg::app);
}

// A row of the command table as a service operation: the call's arguments become its payload.
ServiceOperation as_operation(Command command) {
    return [command = std::move(command)](const json& args, const AppHandle& app, std::shared_ptr<Responder> responder) {
        Invocation invocation{command.name, args, app, std::move(responder)};
        command.run(invocation);
    };
}

}  // namespace

std::map<std::string, ServiceOperation> update_service_operations(std::shared_ptr<Updater> updater,
                                                                  RestartFn restart) {
    std::vector<Command> rows;
    rows.push_back(async_command(
        "updater.check",
        [updater](std::chrono::milliseconds timeout) {
            return Job<Result<json>>([updater, timeout]() -> Result<json> {
                auto found = updater->check(timeout);
                if (!found) return std::move(found).error();
                return *found ? update_info_json(**found) : json(nullptr);
            });
        },
        timeout_arg{}));
    rows.push_back(with_download("updater.download", updater, &Updater::download));
    rows.push_back(with_download("updater.download_and_install", updater, &Updater::download_and_install));
    rows.push_back(async_command(
        "updater.install",
        [updater](Rid rid) { return Job<Result<void>>([updater, rid] { return updater->install(rid); }); },
        rid_arg{}));
    rows.push_back(sync_command("resources.close", [updater](Rid rid) { return updater->close(rid); }, rid_arg{}));
    rows.push_back(sync_command("process.restart", [restart]() -> Answer<Unit> { return restart().message(); }));

    std::map<std::string, ServiceOperation> ops;
    for (auto& row : rows) {
        std::string name = row.name;
        ops[name] = as_operation(std::move(row));
    }
    return ops;
}

}  // namespace rec::updater
