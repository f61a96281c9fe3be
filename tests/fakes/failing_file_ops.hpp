#pragma once
// Real file operations, except the ones a test makes fail: "rename:<from name>",
// "copy:<from name>", "remove:<name>", "sync:<name>"; "misplace" moves a working file (".tmp."
// in its name) beside its target instead of onto it. Every operation is logged as
// "op:<name>" (the first path's name; a folder's sync as "sync-folder").
#include <vector>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "common/files.hpp"

namespace rec::testing {

class FailingOps : public FileOps {
public:
    std::set<std::string> failing;
    std::vector<std::string> log;

    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        note("rename:" + from.filename().string());
        if (fails("rename:" + from.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
        if (fails("misplace") && from.string().find(".tmp.") != std::string::npos)
            return FileOps::rename(from, to.string() + ".elsewhere");
        return FileOps::rename(from, to);
    }
    std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) override {
        note("copy:" + from.filename().string());
        if (fails("copy:" + from.filename().string())) return std::make_error_code(std::errc::no_space_on_device);
        return FileOps::copy(from, to);
    }
    std::error_code remove(const std::filesystem::path& p) override {
        note("remove:" + p.filename().string());
        if (fails("remove:" + p.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
        return FileOps::remove(p);
    }
    std::error_code sync(const std::filesystem::path& p) override {
        note("sync:" + p.filename().string());
        if (fails("sync:" + p.filename().string())) return std::make_error_code(std::errc::no_space_on_device);
        return FileOps::sync(p);
    }
    std::error_code sync_folder(const std::filesystem::path& folder) override {
        note("sync-folder");
        return FileOps::sync_folder(folder);
    }

private:
    void note(std::string op) { log.push_back(std::move(op)); }
    bool fails(const std::string& op) const { return failing.count(op) != 0; }
};

}  // namespace rec::testing
