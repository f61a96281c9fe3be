#pragma once
// Process information: the parent of a process and the stem of its executable.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rec::audio {

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    virtual std::optional<std::uint32_t> parent_process_id(std::uint32_t pid) = 0;
    // The executable's file name without its last extension.
    virtual std::optional<std::string> process_exe_stem(std::uint32_t pid) = 0;
};

// Reads /proc (or another folder laid out like it, for tests).
std::shared_ptr<ProcessInfo> proc_process_info(std::string proc_root = "/proc");

// Whether `pid` is `root` or one of its descendants (following parents at most 64 steps).
bool in_process_tree(ProcessInfo& processes, std::uint32_t pid, std::uint32_t root);

}  // namespace rec::audio
