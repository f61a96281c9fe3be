#pragma once
// Where the lossless cuts of an edit fall, and whether a result is whole.
//
// A WAV is cut at the planned sample: ffmpeg decodes its PCM and writes it again in the same
// sample format, which gives back the same samples. An MP3 can only keep or lose whole frames,
// and a frame's sound spreads into its neighbours (overlapping transforms, the bit reservoir):
// every cut moves by whole frames into the silence on its outer side, so that kept sound is
// never cut into and removed sound never stays. Any other file is cut by time with a stream copy.
//
// A result is whole when it holds exactly what was planned: a WAV whose header describes the
// bytes present with the planned number of frames; an MP3 whose frames all stand complete up to
// its end, as many as planned, with a Xing/Info frame count that matches them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "ffmpeg/locate.hpp"

namespace rec {

// A stretch of a source in the source's own units: sample frames of a WAV, MPEG frames of an
// MP3, microseconds of any other file. [begin, end).
struct Piece {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t length() const { return end > begin ? end - begin : 0; }
};

// The MPEG frames of an MP3 file.
struct Mp3Index {
    std::vector<std::uint64_t> frame_offsets;  // audio frames, the Xing/Info frame left out
    std::uint64_t audio_end = 0;               // past the last complete frame
    std::uint64_t file_size = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t samples_per_frame = 0;
    // From the Xing/Info frame: its frame count (0 without one) and the encoder's delay and
    // padding (a LAME/Lavc tag; what ffmpeg leaves out of the decoded timeline).
    std::uint32_t tagged_frames = 0;
    bool has_tag = false;
    std::uint32_t start_pad = 0;
    std::uint32_t end_pad = 0;

    std::uint64_t frames() const { return frame_offsets.size(); }
    // Samples of the decoded timeline (ffmpeg's): padding of a tagged file left out.
    double duration_secs() const;
    // True when every byte after the audio is a tag (ID3v1) or a last frame cut short, and the
    // Xing/Info count, if any, matches the frames.
    bool whole() const;
};

// Indexes path's frames (ID3v2 skipped). None for a file that is not a plain MPEG audio
// stream of one sample rate and one layer.
std::optional<Mp3Index> index_mp3(const std::filesystem::path& path);

class CutSource {
public:
    enum class Kind { wav, mp3, timed };

    // Reads the recording once: the WAV header, the MP3's frames, or (for anything else) ffmpeg's
    // duration through ffmpeg. Error: "无法读取音频时长".
    static Result<CutSource> open(const std::filesystem::path& path, const std::filesystem::path& ffmpeg);

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    double duration() const { return duration_; }
    std::uint64_t units() const { return units_; }  // the whole source as a piece's end

    // The piece that keeps [start, end] seconds: rounded outwards.
    Piece keep(double start, double end) const;
    // The pieces left when [start, end] seconds are removed: the removed range rounded outwards.
    Piece before(double start) const;
    Piece after(double end) const;
    // The piece's times in seconds (for reports and the time-based cut).
    double seconds_at(std::uint64_t unit) const;

    // The arguments after the ffmpeg path that write piece to out.
    std::vector<std::string> copy_args(const Piece& piece, const std::filesystem::path& out) const;
    // Whether out holds exactly `planned` units of this source (see the top of this file).
    bool whole(const std::filesystem::path& out, std::uint64_t planned, const std::filesystem::path& ffmpeg) const;

private:
    CutSource() = default;
    std::uint64_t unit_at(double secs, bool round_up) const;

    Kind kind_ = Kind::timed;
    std::filesystem::path path_;
    double duration_ = 0;
    std::uint64_t units_ = 0;
    double units_per_sec_ = 1e6;
    // WAV
    std::uint16_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::string pcm_codec_;
    // MP3: decoded sample n lies in the frame of sample n + skip
    std::uint32_t skip_ = 0;
    std::uint32_t samples_per_frame_ = 0;
    std::vector<std::uint64_t> frame_offsets_;
    std::uint64_t audio_end_ = 0;
};

// Writes piece of source to out (run_cut: "启动 ffmpeg 失败: {}", "截取失败: {}").
Result<void> cut_piece(const std::filesystem::path& ffmpeg, const CutSource& source, const Piece& piece,
                       const std::filesystem::path& out);

}  // namespace rec
