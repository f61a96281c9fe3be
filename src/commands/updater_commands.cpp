/*
 * Builds the routing-table rows through which the page checks for, downloads and installs updates,
 * closes a held update and restarts the program. Two argument readers turn the page's JSON into a
 * resource id and a timeout. The rows share one updater: a check answers with an id that the later
 * calls pass back. Checks, downloads and installs are returned as jobs, while closing and
 * restarting run synchronously.
 */
#include "commands/updater_commands.hpp"

#include "commands/page_contract.hpp"

namespace rec::updater {
namespace {

namespace command = contract::command;

constexpr std::chrono::milliseconds default_check_timeout{15000};

// Argument kinds of the updater's calls, beside the command table's own.
struct rid_arg {
    static constexpr const char* kind = "integer";
    std::string key{"rid"};
    Rid take(const CallArgs& call) const {
        const json& v = call.require(key);
        // Takes whole numbers from 0 to 4294967295; a negative or fractional value is refused, and
        // so is a larger one, which the cast would silently cut down.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) call.refuse_type(key, v, "a resource id");
        return static_cast<Rid>(v.get<std::uint64_t>());
    }
};
struct timeout_arg {
    static constexpr const char* kind = "number?";
    std::string key{"timeout"};
    std::chrono::milliseconds take(const CallArgs& call) const {
        const json* v = call.find(key);
        // A missing key and an explicit null both mean the default. A fraction is cut off, so
        // 1500.9 becomes 1500, and anything below 1 is refused.
        if (!v || v->is_null()) return default_check_timeout;
        if (!v->is_number() || v->get<double>() < 1) call.refuse_type(key, *v, "milliseconds");
        return std::chrono::milliseconds(static_cast<std::int64_t>(v->get<double>()));
    }
};

// Download notifications go to the event the page named in `channel`.
DownloadCallback emit_on(const AppHandle& app, const std::string& channel) {
    // Holds its own copies of the handle and the channel name, because it is called from the job
    // after the command's arguments are gone.
    return [app, channel](const DownloadEvent& e) { app.emit(channel, download_event_json(e)); };
}

// An operation on a held update whose download events go to the page's channel.
Command with_download(std::string name, std::shared_ptr<Updater> updater,
                      Result<void> (Updater::*run)(Rid, const DownloadCallback&)) {
    // The member pointer selects the operation, so download and download_and_install share
    // argument handling and event wiring. The job's copy of the shared pointer keeps the updater
    // alive while it runs.
    return async_command(
        std::move(name),
        [updater, run](Rid rid, const std::string& channel, const AppHandle& app) {
            return Job<Result<void>>([updater, run, rid, events = emit_on(app, channel)] {
                return ((*updater).*run)(rid, events);
            });
        },
        rid_arg{}, arg::text{"channel"}, arg::app);
}

}  // namespace

std::vector<Command> update_commands(std::shared_ptr<Updater> updater, RestartFn restart) {
    std::vector<Command> rows;
    rows.push_back(async_command(
        command::shell_updater_check,
        [updater](std::chrono::milliseconds timeout) {
            return Job<Result<json>>([updater, timeout]() -> Result<json> {
                auto found = updater->check(timeout);
                if (!found) return std::move(found).error();
                // Three outcomes: a failed check is an error, a successful one without an update
                // is null, and a found update is its description.
                return *found ? update_info_json(**found) : json(nullptr);
            });
        },
        timeout_arg{}));
    rows.push_back(with_download(command::shell_updater_download, updater, &Updater::download));
    rows.push_back(
        with_download(command::shell_updater_download_and_install, updater, &Updater::download_and_install));
    rows.push_back(async_command(
        command::shell_updater_install,
        [updater](Rid rid) { return Job<Result<void>>([updater, rid] { return updater->install(rid); }); },
        rid_arg{}));
    rows.push_back(
        sync_command(command::shell_resources_close, [updater](Rid rid) { return updater->close(rid); }, rid_arg{}));
    rows.push_back(
        sync_command(command::shell_process_restart, [restart]() -> Answer<Unit> { return restart().message(); }));
    return rows;
}

}  // namespace rec::updater
