#pragma once
// The page's operations of the updater, resource and process services, independent of the
// window: ordinary rows of the routing table (their argument kinds and answers as every
// command's). Network and file work runs on the application's blocking pool.
//   shell:updater.check {timeout}              -> null | {rid, version, currentVersion, date?, body?}
//   shell:updater.download {rid, channel}      -> null; Started / Progress / Finished on event `channel`
//   shell:updater.install {rid}                -> null
//   shell:updater.download_and_install {rid, channel} -> null
//   shell:resources.close {rid}                -> null
//   shell:process.restart {}                   -> does not answer when it succeeds
#include <functional>
#include <memory>
#include <vector>

#include "commands/command_table.hpp"
#include "common/error.hpp"
#include "updater/updater.hpp"

namespace rec::updater {

// Runs the exit handling, then starts the program again; returns only when that failed.
using RestartFn = std::function<Error()>;

std::vector<Command> update_commands(std::shared_ptr<Updater> updater, RestartFn restart);

}  // namespace rec::updater
