#pragma once
// Puts an edit's temporary result in the place of a recording, through a backup that is
// restored when the move fails.
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "common/files.hpp"

namespace rec {

inline constexpr std::string_view kReplaceBackupSuffix = ".replace.bak";
// "{target}.replace.bak"
std::filesystem::path replace_backup_path(const std::filesystem::path& target);

// Whether a cut's result is whole: what its plan asked for, nothing less (CutSource::whole).
using WholeCheck = std::function<bool(const std::filesystem::path&)>;

// The result's data reaches the disk before the target moves aside, the new folder entry before
// the backup goes. Errors: "读取临时文件失败", "处理结果异常（文件过短），已取消覆盖" (also for a result
// that is not whole or whose sync fails), "备份原文件失败", "无法替换原文件（可能正被播放占用，请先停止试听）", "覆盖原文件失败: {}".
// A backup left over is removed only while its target exists: without the target it may be the
// recording's only copy.
Result<void> replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                               const WholeCheck& whole, FileOps& ops = real_file_ops());

}  // namespace rec
