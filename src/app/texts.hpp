#pragma once
// Texts of the application core that reach the page or standard error, byte for byte.
namespace rec::texts {

inline constexpr const char* busy_finishing = "该文件正在后台处理中，请稍后再试";
inline constexpr const char* busy_recognizing = "该文件正在识曲中，请稍候";
inline constexpr const char* busy_editing = "该文件正在编辑中，请稍候";
inline constexpr const char* job_recording = "正在录音中，无法处理当前任务";
inline constexpr const char* job_unfinished = "任务未结束，无法处理";

// "读取 settings.json 失败 ({path}): {description}"
inline constexpr const char* settings_read_failed_prefix = "读取 settings.json 失败 (";
// Follows the description: where the next save keeps the unreadable file.
inline constexpr const char* settings_kept_as = "; the next save keeps the file as ";

// Start-up failures, each followed by ": " and the failure's description.
inline constexpr const char* no_app_data_folder = "无法获取应用数据目录";
inline constexpr const char* cannot_create_data_folder = "无法创建 data 目录";
inline constexpr const char* cannot_create_recordings_folder = "无法创建录音目录";

}  // namespace rec::texts
