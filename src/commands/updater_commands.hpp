#pragma once
// The page's operations of the updater, resource and process services, independent of the
// window: rows of the command table (its argument kinds and answers), each offered as an
// operation that takes its JSON arguments and answers once through the responder. Network and
// file work runs on the application's blocking pool.
//   updater.check {timeout}              -> null | {rid, version, currentVersion, date?, body?}
//   updater.download {rid, channel}      -> null; Started / Progress / Finished on event `channel`
//   updater.install {rid}                -> null
//   updater.download_and_install {rid, channel} -> null
//   resources.close {rid}                -> null
//   process.restart {}                   -> does not answer when it succeeds
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/invocation.hpp"
#include "updater/updater.hpp"

namespace rec::updater {

using ServiceOperation = std::function<void(const json& args, const AppHandle& app, std::shared_ptr<Responder>)>;

// Runs the exit handling, then starts the program again; returns only when that failed.
using RestartFn = std::function<Error()>;

std::map<std::string, ServiceOperation> update_service_operations(std::shared_ptr<Updater> updater,
                                                                  RestartFn restart);

}  // namespace rec::updater
