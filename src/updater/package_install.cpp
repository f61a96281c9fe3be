/*
 * Unpacks a package into a staging folder, checks it, then swaps its top-level entries into the
 * program folder one by one. Until the swap begins, the program's own entries are untouched and a
 * failure only has to discard staging. From then on Swap records each completed move, and
 * roll_back undoes them from those records. Staging and backup both sit inside the program folder,
 * which normally keeps each rename on one filesystem.
 */
#include "updater/package_install.hpp"

#include <algorithm>
#include <vector>

#include "common/process.hpp"
#include "common/random_tag.hpp"
#include "updater/texts.hpp"

namespace fs = std::filesystem;

namespace rec::updater {
namespace {

constexpr const char* data_folder = "data";

Error fail(std::string_view what, std::string_view detail = {}) {
    std::string text(what);
    if (!detail.empty()) text += ": " + std::string(detail);
    return Error(std::move(text));
}

// Unpacks the package with tar; true when it succeeded. Its output only says why it failed.
bool unpack(const fs::path& package, const fs::path& into) {
    // --no-same-owner gives the files to the user running tar, even when that is root, rather than
    // to the owner recorded in the archive.
    auto run = run_process("tar", {"-xzf", package.string(), "-C", into.string(), "--no-same-owner"});
    return run && run->exit_code == 0;
}

// Removes a folder of ours, ignoring errors: it only ever holds leftovers.
void discard(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// Looks at the entry itself without following links, so a dangling symlink counts as present and
// is backed up too.
bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Holds references to the caller's paths and rename function, so it must not outlive them.
struct Swap {
    const fs::path& staging;
    const fs::path& backup;
    const fs::path& program_dir;
    const RenameFn& rename;
    std::vector<std::string> backed_up;  // entries moved from the program folder into the backup
    std::vector<std::string> placed;     // entries moved from staging into the program folder

    Result<void> replace(const std::string& name) {
        std::error_code ec;
        if (exists_entry(program_dir / name)) {
            rename(program_dir / name, backup / name, ec);
            if (ec) return fail(texts::install_failed, ec.message());
            // Recorded only after the rename succeeded. If the next rename fails, `name` is in
            // `backed_up` but not in `placed`, and roll_back just moves the old entry back.
            backed_up.push_back(name);
        }
        rename(staging / name, program_dir / name, ec);
        if (ec) return fail(texts::install_failed, ec.message());
        placed.push_back(name);
        return {};
    }

    // Puts the program folder back as it was, newest move first. False when some old entry
    // could not be put back: it then stays in the backup folder.
    bool roll_back() {
        std::error_code ec;
        // New entries leave first, since they occupy the names the old ones need.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            rename(program_dir / *it, staging / *it, ec);
            // An entry that cannot return to staging is deleted instead, to free its name.
            if (ec) fs::remove_all(program_dir / *it, ec);
        }
        bool restored = true;
        for (auto it = backed_up.rbegin(); it != backed_up.rend(); ++it) {
            rename(backup / *it, program_dir / *it, ec);
            // One failure does not stop the loop; the remaining old entries are still put back.
            restored = restored && !ec;
        }
        return restored;
    }
};

}  // namespace

void plain_rename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

Result<void> install_package(const fs::path& package, const fs::path& program_dir, const std::string& program_name,
                             const RenameFn& rename) {
    const std::string tag = random_tag();
    const fs::path staging = program_dir / (".update-staging-" + tag);
    const fs::path backup = program_dir / (".update-backup-" + tag);
    std::error_code ec;
    if (!fs::create_directory(staging, ec) || ec) return fail(texts::install_failed, ec.message());
    if (!unpack(package, staging)) {
        discard(staging);
        return fail(texts::unpack_failed);
    }

    std::vector<std::string> entries;
    for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Leaving `data` out of the list is what protects the user's folder; a packaged one is
        // deleted along with staging.
        if (name != data_folder) entries.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting makes the order of the swap repeatable.
    std::sort(entries.begin(), entries.end());
    if (ec) {
        discard(staging);
        return fail(texts::unpack_failed, ec.message());
    }
    // Tested before anything is moved, so a package without the program leaves the installation as
    // it was.
    if (!fs::is_regular_file(staging / program_name, ec)) {
        discard(staging);
        return fail(std::string(texts::package_lacks_program) + program_name);
    }
    if (!fs::create_directory(backup, ec) || ec) {
        discard(staging);
        return fail(texts::install_failed, ec.message());
    }

    Swap swap{staging, backup, program_dir, rename, {}, {}};
    for (const auto& name : entries) {
        if (auto r = swap.replace(name); !r) {
            bool restored = swap.roll_back();
            discard(staging);
            // After an incomplete restore the backup holds the only copy of some old entries, so
            // it must stay.
            if (restored) discard(backup);
            return r;
        }
    }
    // By now staging holds at most the skipped `data`, and the backup only replaced entries.
    // Failing to delete them does not fail the install.
    discard(staging);
    discard(backup);
    return {};
}

}  // namespace rec::updater
