#pragma once
// Texts of the recordings library that reach the page. A constant ending in ": " is followed
// by the system's description of the failure.
namespace rec::library_texts {

inline constexpr const char* kInvalidId = "无效的音频 ID";
inline constexpr const char* kFileMissing = "文件不存在";
inline constexpr const char* kRecordingFileMissing = "录音文件不存在";
inline constexpr const char* kSubtitleReadFailedPrefix = "读取字幕失败: ";

inline constexpr const char* kNameEmpty = "文件名不能为空";
inline constexpr const char* kNameIllegal = "文件名包含非法字符";

}  // namespace rec::library_texts
