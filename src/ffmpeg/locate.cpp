/*
 * Finds the ffmpeg executable by trying a fixed list of folders first and the entries of PATH
 * after them; the first hit wins. The folders lie around the running program and then around the
 * current directory, so a copy shipped with the program goes before an installed one. The search
 * keeps no result: each call of the default locator looks again.
 */
#include "ffmpeg/locate.hpp"

#include <cstdlib>
#include <system_error>

#include "common/files.hpp"
#include "ffmpeg/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

std::optional<fs::path> ffmpeg_in_dir(const fs::path& dir) {
    for (const char* name : {"ffmpeg.exe", "ffmpeg"}) {
        fs::path candidate = dir / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Order is priority. For a program in /opt/app: /opt/app, its ffmpeg/bin and ffmpeg, then
// /opt/ffmpeg/bin and /opt/ffmpeg, and last the same three places under cwd. Whether a folder
// exists is not checked here.
std::vector<fs::path> ffmpeg_search_folders(const std::optional<fs::path>& exe_dir,
                                            const std::optional<fs::path>& cwd) {
    std::vector<fs::path> folders;
    if (exe_dir && !exe_dir->empty()) {
        folders.push_back(*exe_dir);
        folders.push_back(*exe_dir / "ffmpeg" / "bin");
        folders.push_back(*exe_dir / "ffmpeg");
        const fs::path parent = exe_dir->parent_path();
        // The parent of "/" is "/" itself and would repeat the folders above; a one-part relative
        // path has an empty parent, which would mean the current directory.
        if (!parent.empty() && parent != *exe_dir) {
            folders.push_back(parent / "ffmpeg" / "bin");
            folders.push_back(parent / "ffmpeg");
        }
    }
    if (cwd) {
        folders.push_back(*cwd);
        folders.push_back(*cwd / "ffmpeg" / "bin");
        folders.push_back(*cwd / "ffmpeg");
    }
    return folders;
}

std::vector<fs::path> default_ffmpeg_search_folders() {
    std::optional<fs::path> exe_dir;
    std::error_code ec;
    // On Linux this link names the running binary. If it cannot be read, only the folders around
    // the program are left out.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) exe_dir = exe.parent_path();
    std::optional<fs::path> cwd;
    fs::path here = fs::current_path(ec);
    // ec can be used again because current_path clears it on success, so a failure above does not
    // hide the current directory.
    if (!ec) cwd = std::move(here);
    return ffmpeg_search_folders(exe_dir, cwd);
}

Result<fs::path> locate_ffmpeg(const std::vector<fs::path>& folders, std::string_view path_list) {
    for (const auto& dir : folders)
        if (auto hit = ffmpeg_in_dir(dir)) return *hit;
    while (!path_list.empty()) {
        const auto colon = path_list.find(':');
        const std::string_view entry = path_list.substr(0, colon);
        path_list = colon == std::string_view::npos ? std::string_view{} : path_list.substr(colon + 1);
        // Shells read an empty PATH entry as the current directory; here it is skipped.
        if (entry.empty()) continue;
        fs::path candidate = fs::path(std::string(entry)) / "ffmpeg";
        if (is_executable_file(candidate)) return candidate;
    }
    return Error(ffmpeg_texts::kNotFound);
}

Result<fs::path> locate_ffmpeg() {
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a string_view must not be built from null.
    return locate_ffmpeg(default_ffmpeg_search_folders(), path ? path : "");
}

FfmpegLocator default_ffmpeg_locator() {
    return [] { return locate_ffmpeg(); };
}

}  // namespace rec
