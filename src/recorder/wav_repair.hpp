#pragma once
// The start-up repair of recordings cut short by a crash: the writer rewrites the sizes of its
// header only every two seconds, so a killed program leaves a header that counts fewer frames
// than the file holds.
#include <filesystem>

namespace rec {

// For every WAV file directly in `folder` that has this program's own layout (a 44-byte header
// of 16-bit PCM with 1 or 2 channels, the data chunk last) and whose sizes count fewer whole
// frames than the file holds, rewrites the sizes to cover those frames. Files in another layout,
// links, and a recording still being written (its writer holds a lock on it) are left alone;
// failures are ignored. Answers how many files were repaired.
int repair_cut_wav_headers(const std::filesystem::path& folder);

}  // namespace rec
