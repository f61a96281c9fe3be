#pragma once
// Puts an edit's temporary result in the place of a recording, through a backup that is
// restored when the move fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/error.hpp"

namespace rec {

// The file operations of a replacement, so tests can make any of them fail.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual std::optional<std::uintmax_t> size_of(const std::filesystem::path& p);  // none: unreadable
    virtual bool exists(const std::filesystem::path& p);                           // metadata readable
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code remove(const std::filesystem::path& p);
};
FileOps& real_file_ops();

// "{target}.replace.bak"
std::filesystem::path replace_backup_path(const std::filesystem::path& target);

// Errors: "读取临时文件失败", "处理结果异常（文件过短），已取消覆盖", "备份原文件失败",
// "无法替换原文件（可能正被播放占用，请先停止试听）", "覆盖原文件失败: {}".
Result<void> replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                               FileOps& ops = real_file_ops());

}  // namespace rec
