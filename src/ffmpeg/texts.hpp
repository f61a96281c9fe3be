#pragma once
// Texts of the media tools that reach the page. A constant ending in ": " is followed by its detail.
namespace rec::ffmpeg_texts {

inline constexpr const char* kNotFound =
    "未找到 ffmpeg：请放到软件同级目录，或同级 ffmpeg/bin 下（ffmpeg.exe）";
inline constexpr const char* kStartFailedPrefix = "启动 ffmpeg 失败: ";  // + ffmpeg path
inline constexpr const char* kCutFailedPrefix = "截取失败: ";            // + error text of the run
inline constexpr const char* kCutFallback = "copy 截取失败";
inline constexpr const char* kConcatListFailed = "写入拼接列表失败";
inline constexpr const char* kConcatFailedPrefix = "拼接失败: ";  // + error text of the run
inline constexpr const char* kConcatFallback = "concat 失败";
inline constexpr const char* kDurationUnparsable = "无法解析音频时长";
inline constexpr const char* kDurationUnreadable = "无法读取音频时长";

}  // namespace rec::ffmpeg_texts
