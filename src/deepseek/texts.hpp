#pragma once
// Texts of song recognition that reach the page or the chat service, byte for byte. A constant
// ending in ": " is followed by a description of the failure.
namespace rec::deepseek_texts {

// The recogniser's entry checks.
inline constexpr const char* kNotEnabled = "未启用歌词识曲，请在设置中开启";
inline constexpr const char* kNoKeyConfigured = "未配置 DeepSeek API Key，请在设置中填写";
inline constexpr const char* kNoSubtitle = "未找到同名字幕文件（{}.srt），请先添加歌词字幕";
inline constexpr const char* kNoLyrics = "字幕文件中没有可用歌词内容";

// The request and its reply.
inline constexpr const char* kNoKey = "未配置 DeepSeek API Key";
inline constexpr const char* kLyricsTooShort = "歌词内容太短，无法识别";
inline constexpr const char* kClientFailedPrefix = "创建 HTTP 客户端失败: ";
inline constexpr const char* kRequestFailedPrefix = "DeepSeek 请求失败: ";
inline constexpr const char* kReadFailedPrefix = "读取 DeepSeek 响应失败: ";
inline constexpr const char* kApiError = "DeepSeek API 错误 ({}): {}";
inline constexpr const char* kParseFailedPrefix = "解析 DeepSeek 响应失败: ";
inline constexpr const char* kMalformedPrefix = "DeepSeek 返回格式异常: ";
inline constexpr const char* kNoTitle = "DeepSeek 未能根据歌词识别到歌名";

inline constexpr const char* kSystemPrompt =
    "你是音乐识别助手。根据用户提供的歌词前几行（纯文本，无时间轴），推断最可能的歌曲名称。只返回 JSON，格式为 "
    "{\"title\":\"歌名\"}。若无法判断歌名，title 返回空字符串。不要输出其它文字。";
inline constexpr const char* kUserMessage = "请根据以下歌词识别歌名：\n\n{}";

// The file name of a recognised title.
inline constexpr const char* kUntitled = "未命名歌曲";

// The HTTP client's descriptions of a failed exchange.
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kRedirectError = "error following redirect";
inline constexpr const char* kDecodeError = "error decoding response body";
inline constexpr const char* kReplyTooLarge = "response body larger than {} bytes, the request was ended";

// What a malformed answer lacked, when it holds no content to quote.
inline constexpr const char* kNoChoices = "回复中没有 choices";
inline constexpr const char* kEmptyContent = "回复内容为空";

}  // namespace rec::deepseek_texts
