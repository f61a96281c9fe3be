#pragma once
// Installing an update package (a gzip'd tar of the program's files at its top level) into
// the program's folder: the package is unpacked into a staging folder beside the program,
// then each of its top-level entries replaces the program's own by renames, with the old ones
// kept in a backup folder and put back when any step fails. `data` is never touched: a `data`
// entry in a package is ignored.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/error.hpp"

namespace rec::updater {

// The renames of the swap, replaceable so tests can make one of them fail.
using RenameFn = std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>;

void plain_rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// `program_name` is the file name of the program's executable; the package must hold it.
Result<void> install_package(const std::filesystem::path& package, const std::filesystem::path& program_dir,
                             const std::string& program_name, const RenameFn& rename = plain_rename);

}  // namespace rec::updater
