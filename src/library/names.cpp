/*
 * Turns typed text into a file name in steps: check_new_name trims and vets it, renamed_file_name
 * joins its stem to an extension such as kept_extension gives, and numbered_file_name makes
 * alternatives. All work on text alone, so whether a name is taken is for the caller to find out.
 */
#include "library/names.hpp"

#include "common/text.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

Result<std::string> check_new_name(std::string_view new_name) {
    std::string name = trim_unicode_ws(new_name);
    if (name.empty()) return Error(library_texts::kNameEmpty);
    // The length 10 is given because the set ends in a NUL, which would otherwise be left out.
    if (name.find_first_of(std::string_view("|<>\"?/\\*:\0", 10)) != std::string::npos)
        return Error(library_texts::kNameIllegal);
    // Working names of the library hold ".tmp."; a recording never takes one (it would vanish
    // from the list).
    if (ascii_lower(name).find(".tmp.") != std::string::npos) return Error(library_texts::kNameIllegal);
    return name;
}

std::string kept_extension(const fs::path& current_file) {
    const std::string ext = ascii_lower(current_file.extension().string());
    return ext == ".wav" || ext == ".mp3" ? ext.substr(1) : "mp3";
}

std::string renamed_file_name(std::string_view trimmed_name, std::string_view extension) {
    // Whatever follows the last dot counts as an extension: with "mp3", "talk.wav" gives
    // "talk.mp3" and "v1.2" gives "v1.mp3".
    std::string stem = fs::path(std::string(trimmed_name)).stem().string();
    if (stem.empty()) stem = trimmed_name;
    return stem + "." + std::string(extension);
}

std::string numbered_file_name(std::string_view file_name, int n) {
    const fs::path name{std::string(file_name)};
    std::string base = name.stem().string();
    if (base.empty()) base = "audio";
    // "talk.mp3" with 2 gives "talk (2).mp3".
    return base + " (" + std::to_string(n) + ")" + name.extension().string();
}

}  // namespace rec
