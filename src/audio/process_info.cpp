/*
 * Reads a process's parent and the name of its executable from a proc-style directory tree, and
 * tells whether one process descends from another. The tree's root is a parameter, so the reader
 * works on any directory laid out the same way. Nothing is cached: every question reads the files
 * again, and a process that is gone or unreadable gives no value instead of an error.
 */
#include "audio/process_info.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits.h>

namespace rec::audio {
namespace {

class ProcProcessInfo final : public ProcessInfo {
public:
    explicit ProcProcessInfo(std::string root) : root_(std::move(root)) {}

    // The parent is the 4th field of stat, counted after the last ')' because the command
    // name in field 2 may hold spaces and parentheses.
    std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) override {
        std::ifstream in(root_ + "/" + std::to_string(pid) + "/stat");
        if (!in) return std::nullopt;
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // For "12 (a) b) S 7 12" the last ')' is the one after b, so the state is S and the parent
        // 7; the first one would put the fields out of step.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return std::nullopt;
        // ") S PPID ..."
        std::size_t pos = close + 1;
        auto skip_spaces = [&] { while (pos < stat.size() && stat[pos] == ' ') ++pos; };
        skip_spaces();
        while (pos < stat.size() && stat[pos] != ' ') ++pos;  // state
        skip_spaces();
        std::uint32_t parent = 0;
        auto [end, ec] = std::from_chars(stat.data() + pos, stat.data() + stat.size(), parent);
        if (ec != std::errc() || end == stat.data() + pos) return std::nullopt;
        return parent;
    }

    std::optional<std::string> process_exe_stem(std::uint32_t pid) override {
        const std::string link = root_ + "/" + std::to_string(pid) + "/exe";
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        // readlink adds no terminator and cuts silently, so a completely filled buffer may hold
        // only part of the path and is refused.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
        std::string path(buf, static_cast<std::size_t>(n));
        // An executable replaced while running reads as "path (deleted)".
        static const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
        const auto slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        const auto dot = name.rfind('.');
        // Only the last extension goes: "python3.11" becomes "python3". A leading dot belongs to
        // the name, so ".tool" stays whole.
        if (dot != std::string::npos && dot != 0) name.resize(dot);
        return name;
    }

private:
    std::string root_;
};

}  // namespace

std::shared_ptr<ProcessInfo> proc_process_info(std::string proc_root) {
    return std::make_shared<ProcProcessInfo>(std::move(proc_root));
}

// Climbs from `pid` towards `root`; a process counts as part of its own tree. The walk gives up
// after 64 parents, which also ends it should processes change underneath and form a loop.
bool in_process_tree(ProcessInfo& processes, std::uint32_t pid, std::uint32_t root) {
    std::uint32_t cur = pid;
    for (int step = 0; step <= 64; ++step) {
        if (cur == root) return true;
        const auto parent = processes.parent_process_id(cur);
        // Parent 0 marks the top of the tree, and an unknown parent means the process has gone;
        // both count as not in the tree.
        if (!parent || *parent == 0 || *parent == cur) return false;
        cur = *parent;
    }
    return false;
}

}  // namespace rec::audio
