#pragma once
// Real file operations, except the ones a test makes fail: "rename:<from name>",
// "copy:<from name>", "remove:<name>"; "misplace" moves a working file (".tmp." in its name)
// beside its target instead of onto it.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "common/files.hpp"

namespace rec::testing {

class FailingOps : public FileOps {
public:
    std::set<std::string> failing;

    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (fails("rename:" + from.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
        if (fails("misplace") && from.string().find(".tmp.") != std::string::npos)
            return FileOps::rename(from, to.string() + ".elsewhere");
        return FileOps::rename(from, to);
    }
    std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (fails("copy:" + from.filename().string())) return std::make_error_code(std::errc::no_space_on_device);
        return FileOps::copy(from, to);
    }
    std::error_code remove(const std::filesystem::path& p) override {
        if (fails("remove:" + p.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
        return FileOps::remove(p);
    }

private:
    bool fails(const std::string& op) const { return failing.count(op) != 0; }
};

}  // namespace rec::testing
