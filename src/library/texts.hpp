/*
 * Holds the user-visible messages as constants in three namespaces, for the library, the finishing
 * of recordings and the editing jobs. Code returns them as error text in one of three ways: as
 * they stand, as a prefix joined to a system message, or as a pattern whose {} places are filled
 * in order. They are plain character pointers, so joining with + needs a std::string on the other
 * side.
 */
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
// The rename routine answers this only after the wanted name and its numbered forms from 2 to 99
// have all been found taken.
inline constexpr const char* kNameTaken = "同名文件已存在";
inline constexpr const char* kRenameFailedPrefix = "重命名文件失败: ";
inline constexpr const char* kRenamedButNotFound = "重命名后读取失败";
// Tested before the new name is even checked: the subtitle's present identity must equal the one
// held since the title was read, and none must still be none.
inline constexpr const char* kChangedDuringRecognition = "识曲期间录音已被重命名、删除或更换字幕，未重命名";

// Safe replacement of a recording by an edit's result.
inline constexpr const char* kTempUnreadable = "读取临时文件失败";
inline constexpr const char* kTempTooShort = "处理结果异常（文件过短），已取消覆盖";
inline constexpr const char* kBackupFailed = "备份原文件失败";
// Reached when the recording could be copied to the backup but not removed; the backup is deleted
// again.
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

// The editing jobs and their launch.
namespace rec::editing_texts {

// The same name exists in finishing_texts, so a scope using both namespaces has to qualify it.
inline constexpr const char* kAudioFileMissing = "音频文件不存在";
inline constexpr const char* kInvalidFilePath = "无效的文件路径";
inline constexpr const char* kTooShortToAnalyse = "音频过短，无法分割";
inline constexpr const char* kNoSoundSegment = "未检测到有效声音段（可能整段过静或过短）";
inline constexpr const char* kTooShortToTrim = "音频过短，无法去首尾";
// Less than 0.4 s would remain between the trimmed ends, kept silence included.
inline constexpr const char* kSoundTooShortToTrim = "有效声音过短，无法去首尾";
inline constexpr const char* kRangeTooShort = "选中片段过短";
inline constexpr const char* kInvalidRemoval = "无效的删除区间";
inline constexpr const char* kTooLittleLeft = "删除后剩余过短，请直接删除整条录音";
inline constexpr const char* kNothingLeft = "删除后没有剩余段落";
inline constexpr const char* kPartTooShort = "截取结果异常（文件过短）";
// For a second range that starts too early, plan_split fills in 2 and the overlap reason: "拆分第 2
// 段失败: 片段与上一段重叠".
inline constexpr const char* kSplitPartFailed = "拆分第 {} 段失败: {}";  // part number, failure
// This text and the next two, like kRangeTooShort, serve as the reason inside kSplitPartFailed.
inline constexpr const char* kRangeOutsideRecording = "片段超出录音范围";
inline constexpr const char* kRangesOutOfOrder = "片段须按时间先后排列";
inline constexpr const char* kRangesOverlap = "片段与上一段重叠";
inline constexpr const char* kTrimmed = "已去除多余首尾空白（原格式无损裁切）";
inline constexpr const char* kKept = "已保留所选片段（原格式无损裁切）";
inline constexpr const char* kOneSegmentCannotRemove = "只剩一段，无法删除。若要丢弃请关闭后删除整条录音。";
inline constexpr const char* kOneSegmentCannotSplit = "只检测到 1 段，无法拆分。请确认各首歌之间有明显静音停顿。";
inline constexpr const char* kJobNotStarted = "无法启动后台任务";

}  // namespace rec::editing_texts
