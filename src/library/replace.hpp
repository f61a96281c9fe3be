#pragma once
// Puts an edit's temporary result in the place of a recording, through a backup that is
// restored when the move fails.
#include <filesystem>

#include "common/error.hpp"
#include "common/files.hpp"

namespace rec {

// "{target}.replace.bak"
std::filesystem::path replace_backup_path(const std::filesystem::path& target);

// Errors: "读取临时文件失败", "处理结果异常（文件过短），已取消覆盖", "备份原文件失败",
// "无法替换原文件（可能正被播放占用，请先停止试听）", "覆盖原文件失败: {}".
Result<void> replace_with_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                               FileOps& ops = real_file_ops());

}  // namespace rec
