#pragma once
// The recogniser: names the song of a recording from the lyrics of its same-name subtitle.
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "deepseek/recognition_outcome.hpp"
#include "deepseek/title_request.hpp"

namespace rec {

// What the recogniser reads of the settings.
struct RecognitionSettings {
    bool enabled = false;
    std::string api_key;
};

// The outcome of the service's answer, or the text of the first check or step that failed.
// id has been accepted by the caller's lookup; nothing is written.
Answer<RecognitionOutcome> recognize_by_lyrics(const std::filesystem::path& recordings_dir, const std::string& id,
                                               const RecognitionSettings& settings, const ChatService& service = {});

}  // namespace rec
