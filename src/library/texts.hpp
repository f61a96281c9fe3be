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

// Library commands and the rename routine.
inline constexpr const char* kDeleteWhileRecording = "正在录音中，无法删除当前任务";
inline constexpr const char* kDeleteWhileFinishing = "正在转换为 MP3，请稍后再删除";
inline constexpr const char* kDeleteWhileEditing = "该文件正在编辑中，请稍候";
inline constexpr const char* kDeleteFailedPrefix = "删除文件失败: ";
inline constexpr const char* kExportTitle = "下载录音";
inline constexpr const char* kExportFilterName = "音频";
inline constexpr const char* kSaveFailedPrefix = "保存失败: ";
inline constexpr const char* kRenameWhileRecording = "正在录音中，无法重命名当前任务";
inline constexpr const char* kRenameWhileFinishing = "正在转换为 MP3，请稍后再重命名";
inline constexpr const char* kRenameWhileEditing = "正在编辑音频，请稍后再重命名";
inline constexpr const char* kNameTaken = "同名文件已存在";
inline constexpr const char* kRenameFailedPrefix = "重命名文件失败: ";
inline constexpr const char* kRenamedButNotFound = "重命名后读取失败";

// Safe replacement of a recording by an edit's result.
inline constexpr const char* kTempUnreadable = "读取临时文件失败";
inline constexpr const char* kTempTooShort = "处理结果异常（文件过短），已取消覆盖";
inline constexpr const char* kBackupFailed = "备份原文件失败";
inline constexpr const char* kTargetBusy = "无法替换原文件（可能正被播放占用，请先停止试听）";
inline constexpr const char* kOverwriteFailedPrefix = "覆盖原文件失败: ";  // + system description

}  // namespace rec::library_texts

// Finishing of a stopped recording.
namespace rec::finishing_texts {

inline constexpr const char* kAudioFileMissing = "音频文件不存在";
inline constexpr const char* kReadMp3Failed = "读取 MP3 失败";
inline constexpr const char* kMp3TooShort = "转 MP3 结果异常（文件过短）";
inline constexpr const char* kEncoderFailed = "编码器 {} 失败";                          // encoder name
inline constexpr const char* kConvertFailed = "转 MP3 失败: {}（请确认 ffmpeg 支持 libmp3lame）";  // last error
inline constexpr const char* kSavedButNotFound = "保存完成但文件未找到";

}  // namespace rec::finishing_texts
