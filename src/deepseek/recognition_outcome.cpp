/*
 * Builds the two result forms: a recognised one with title, file name and flag, an unrecognised
 * one with the message alone; artist stays unset in both.
 */
#include "deepseek/recognition_outcome.hpp"

#include "deepseek/title_file_name.hpp"

namespace rec {

RecognitionOutcome recognized_outcome(const std::string& title) {
    RecognitionOutcome outcome;
    outcome.title = title;
    outcome.file_name = build_title_file_name(title, "");
    outcome.recognized = true;
    return outcome;
}

RecognitionOutcome unrecognized_outcome(const std::string& message) {
    RecognitionOutcome outcome;
    outcome.message = message;
    return outcome;
}

}  // namespace rec
