#pragma once
// What the recogniser returns when the service answered.
#include <optional>
#include <string>

namespace rec {

struct RecognitionOutcome {
    std::optional<std::string> title;
    std::optional<std::string> artist;  // never set by the lyrics recogniser
    std::optional<std::string> message;
    std::optional<std::string> file_name;
    bool recognized = false;
};

// Recognised: the title, its file name (build_title_file_name with no artist) and an empty artist.
RecognitionOutcome recognized_outcome(const std::string& title);
// Not recognised, with the reason.
RecognitionOutcome unrecognized_outcome(const std::string& message);

}  // namespace rec
