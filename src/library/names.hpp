#pragma once
// The rules for a new name of a recording: accepted texts, the file name it gives, and the
// numbered names tried when that name is taken.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace rec {

// The name trimmed of Unicode white space. Errors: "文件名不能为空", "文件名包含非法字符"
// (one of | < > " ? / \ * : or NUL, or ".tmp." in any ASCII case).
Result<std::string> check_new_name(std::string_view new_name);

// The extension a renamed file keeps: the current one lower-cased when wav or mp3, else mp3.
std::string kept_extension(const std::filesystem::path& current_file);

// stem of the (trimmed) name + "." + extension; a typed extension is dropped.
std::string renamed_file_name(std::string_view trimmed_name, std::string_view extension);

// The collision candidate n (2..99) for a file name: "base (n).ext".
std::string numbered_file_name(std::string_view file_name, int n);

}  // namespace rec
