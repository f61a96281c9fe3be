/*
 * Fixed messages for failures, refusals and the confirmation box, kept as compile-time C strings;
 * those with {} have a place for a value to be filled in.
 */
#pragma once
// Texts of the shell and the program start.
namespace rec::shell::texts {

inline constexpr const char* kThreadStackFailed = "unable to create thread with 8MiB stack";
inline constexpr const char* kConfigThreadFailed = "creating the built-in configuration failed";
// A prefix: the cause is appended, as in "error while building the application: cannot open the
// display". The trailing space matters.
inline constexpr const char* kBuildFailed = "error while building the application: ";
inline constexpr const char* kNoFileServer = "the local file server is not running";
inline constexpr const char* kNotAllowed = "{} not allowed by the capability of window main";
inline constexpr const char* kServiceMissing = "{} is not available in this build";
inline constexpr const char* kBadTheme = "invalid theme: expected \"light\", \"dark\" or null";
inline constexpr const char* kUnknownResource = "resource id {} is not held";
inline constexpr const char* kNoAnswer = "the call ended without an answer";
// Also a prefix, completed with the parser's own message.
inline constexpr const char* kCallTextNotJson = "call text is not valid JSON: ";
// The two button labels of the confirmation box, "Cancel" and "OK".
inline constexpr const char* kConfirmCancel = "取消";
inline constexpr const char* kConfirmOk = "确定";
inline constexpr const char* kForeignCaller = "calls are accepted only from the built-in page of window main";

}  // namespace rec::shell::texts
