/*
 * Turns the times of an edit into pieces of a recording, builds the ffmpeg arguments that write a
 * piece, and checks a written file against the plan. CutSource::open picks the kind of source,
 * which fixes the unit of the piece numbers that follow, so a Piece has meaning only with the
 * source that made it. keep, before and after go from seconds to units through unit_at; copy_args
 * goes from units to samples, byte offsets or seconds. For MP3, index_mp3 walks both the source
 * and the result, so that their frames are counted by the same rules.
 */
#include "ffmpeg/media_cuts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/text.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/mp3_frames.hpp"
#include "ffmpeg/texts.hpp"
#include "ffmpeg/wav_reader.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

// Frames an MP3 cut moves into the silence: a frame's transform overlaps the next one, and its
// data may lie in the frame before it (the bit reservoir).
constexpr std::uint64_t kMp3Margin = 2;

// Reads a file front to back in blocks, for walking its frames.
class BlockReader {
public:
    // A failed open leaves fd_ negative and a failed fstat leaves size_ at 0; at() then has
    // nothing to give and returns an empty span.
    explicit BlockReader(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~BlockReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    bool open() const { return fd_ >= 0; }
    std::uint64_t size() const { return size_; }

    // n bytes at offset (n ≤ 256), or an empty span past the end or on a read error.
    Bytes at(std::uint64_t offset, std::size_t n) {
        // The size is the one taken at opening: bytes appended to the file later are not seen.
        if (offset + n > size_) return {};
        // A request not wholly inside the block loads up to 1 MiB starting at offset itself, so a
        // header that straddles the old block's end still comes back in one piece. The load
        // overwrites block_, so a span from an earlier call must not be used after the next call.
        if (offset < base_ || offset + n > base_ + block_.size()) {
            block_.resize(1 << 20);
            const ssize_t got = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(offset));
            block_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            base_ = offset;
            if (block_.size() < n) return {};
        }
        return Bytes(block_.data() + (offset - base_), n);
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
    std::uint64_t base_ = 0;
    std::vector<std::uint8_t> block_;
};

// The caller must have checked that b holds four bytes from i on. The casts come before the shifts
// because a byte of 0x80 or more shifted by 24 does not fit an int.
std::uint32_t be32(Bytes b, std::size_t i) {
    return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
           static_cast<std::uint32_t>(b[i + 2]) << 8 | static_cast<std::uint32_t>(b[i + 3]);
}

// Reads the Xing/Info tag of the frame at offset into index; false when the frame has none.
bool read_info_frame(BlockReader& in, std::uint64_t offset, const Mp3FrameHeader& h, std::uint32_t length,
                     Mp3Index& index) {
    // 256 bytes reach far enough: with the tag at 36 and the optional fields all present, the
    // encoder's tag starts at 36 + 8 + 4 + 4 + 100 + 4 = 156 and is read up to 180.
    const Bytes frame = in.at(offset, std::min<std::uint32_t>(length, 256));
    const std::size_t tag = xing_tag_offset(h);
    if (frame.size() < tag + 8) return false;
    const std::string_view id(reinterpret_cast<const char*>(frame.data() + tag), 4);
    if (id != "Xing" && id != "Info") return false;
    const std::uint32_t flags = be32(frame, tag + 4);
    std::size_t at = tag + 8;
    if (flags & 1) {
        // A frame too short for the remaining fields is still an Info frame: true keeps it out of
        // the audio frames, and the fields not reached keep their defaults.
        if (frame.size() < at + 4) return true;
        index.tagged_frames = be32(frame, at);
        at += 4;
    }
    // An optional field takes up room only when its flag is set, so these steps must follow the
    // flags for the encoder's tag to be found.
    if (flags & 2) at += 4;
    if (flags & 4) at += 100;
    if (flags & 8) at += 4;
    // The encoder's tag: a 9-byte version, then the delays 21 bytes on (12 bits each).
    if (frame.size() < at + 24) return true;
    const std::string_view version(reinterpret_cast<const char*>(frame.data() + at), 4);
    if (version == "LAME" || version == "Lavf" || version == "Lavc" || version == "LAVC") {
        // Three bytes hold two 12-bit numbers: 24 05 40 (hex) gives start_pad 0x240 = 576 and
        // end_pad 0x540 = 1344.
        const std::uint32_t delays = static_cast<std::uint32_t>(frame[at + 21]) << 16 |
                                     static_cast<std::uint32_t>(frame[at + 22]) << 8 | frame[at + 23];
        index.has_tag = true;
        index.start_pad = delays >> 12;
        index.end_pad = delays & 0xFFF;
    }
    return true;
}

// An empty name means that the format has no exact copy here; CutSource::open then handles the WAV
// as a timed source.
std::string pcm_codec_of(const WavHeader& h) {
    switch (h.bytes_per_sample) {
        case 1: return h.float_samples ? "" : "pcm_u8";
        case 2: return h.float_samples ? "" : "pcm_s16le";
        case 3: return h.float_samples ? "" : "pcm_s24le";
        case 4: return h.float_samples ? "pcm_f32le" : "pcm_s32le";
        case 8: return h.float_samples ? "pcm_f64le" : "pcm_s64le";
        default: return "";
    }
}

std::string arg(const fs::path& p) { return p.string(); }

}  // namespace

// With 100 frames of 1152 samples, start_pad 576 and end_pad 1344, 115200 - 1920 = 113280 samples
// remain, about 2.57 s at 44100 Hz. Padding larger than the samples gives 0 instead of wrapping
// round.
double Mp3Index::duration_secs() const {
    if (sample_rate == 0) return 0;
    const std::uint64_t samples = frames() * samples_per_frame;
    const std::uint64_t padding = has_tag ? std::uint64_t{start_pad} + end_pad : 0;
    return static_cast<double>(samples > padding ? samples - padding : 0) / sample_rate;
}

// index_mp3 moves audio_end to the end of the file when just an ID3v1 tag follows, so such a file
// passes the last comparison. A partial last frame leaves audio_end smaller and gives false.
bool Mp3Index::whole() const {
    if (frames() == 0 || (tagged_frames != 0 && tagged_frames != frames())) return false;
    return audio_end == file_size;
}

std::optional<Mp3Index> index_mp3(const fs::path& path) {
    BlockReader in(path);
    if (!in.open()) return std::nullopt;
    Mp3Index index;
    index.file_size = in.size();
    std::uint64_t pos = 0;
    if (const Bytes id3 = in.at(0, 10); !id3.empty() && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
        // The tag's size has 7 bits in each byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the audio
        // is looked for from byte 267. A footer, flagged by 0x10, adds another 10 bytes.
        pos = 10 + ((id3[6] & 0x7Fu) << 21 | (id3[7] & 0x7Fu) << 14 | (id3[8] & 0x7Fu) << 7 | (id3[9] & 0x7Fu));
        if (id3[5] & 0x10) pos += 10;
    }
    // The first frame: found like the duration estimate finds it (followed by another header).
    {
        const Bytes head = in.at(pos, static_cast<std::size_t>(std::min<std::uint64_t>(in.size() - std::min(pos, in.size()), 256)));
        const auto first = find_first_mp3_frame(head);
        if (!first) return std::nullopt;
        pos += first->offset;
    }
    std::optional<Mp3FrameHeader> kind;
    std::uint32_t largest = 0;
    // The walk ends at the first bytes that are no header, or at a frame that runs past the file's
    // end. pos then stands just behind the last complete frame, which the check of the remainder
    // relies on.
    while (true) {
        const Bytes b = in.at(pos, 4);
        if (b.empty()) break;
        auto h = parse_mp3_frame_header(b, 0);
        if (!h) break;
        // Times are computed as frame number times samples per frame, which holds only while rate,
        // layer and version stay the same.
        if (kind && (h->sample_rate != kind->sample_rate || h->layer != kind->layer || h->mpeg1 != kind->mpeg1))
            return std::nullopt;
        const std::uint32_t length = mp3_frame_length(*h);
        if (length < 4 || pos + length > in.size()) break;
        largest = std::max(largest, length);
        // Only the first frame is tested for the tag, so this must run before kind is set. An Info
        // frame is left out of frame_offsets, but pos still steps over it.
        const bool info = !kind && read_info_frame(in, pos, *h, length, index);
        if (!kind) kind = h;
        if (!info) index.frame_offsets.push_back(pos);
        pos += length;
    }
    if (!kind || index.frame_offsets.empty()) return std::nullopt;
    index.audio_end = pos;
    index.sample_rate = kind->sample_rate;
    index.samples_per_frame = mp3_samples_per_frame(*kind);
    // Whatever follows must be a tag or a frame cut short; anything more is not this walk's.
    const std::uint64_t rest = in.size() - pos;
    const Bytes tail = in.at(pos, 3);
    const bool id3v1 = rest == 128 && !tail.empty() && std::memcmp(tail.data(), "TAG", 3) == 0;
    // With a largest frame of 418 bytes, a remainder of 300 passes as a frame cut short, while 500
    // gives none.
    if (rest != 0 && !id3v1 && rest >= largest) return std::nullopt;
    if (id3v1) index.audio_end = in.size();
    return index;
}

// A WAV or MP3 that cannot be read as such drops through to the timed kind, whose members already
// have fitting defaults. Only that last way runs ffmpeg.
Result<CutSource> CutSource::open(const fs::path& path, const fs::path& ffmpeg) {
    CutSource src;
    std::error_code ec;
    src.path_ = fs::absolute(path, ec);
    if (ec) src.path_ = path;
    const std::string ext = ascii_lower(path.extension().string());
    if (ext == ".wav") {
        if (auto h = read_wav_header(path); h && !pcm_codec_of(*h).empty()) {
            src.kind_ = Kind::wav;
            src.channels_ = h->channels;
            // At least 1, because seconds_at divides by this rate.
            src.sample_rate_ = std::max<std::uint32_t>(h->sample_rate, 1);
            src.pcm_codec_ = pcm_codec_of(*h);
            src.units_ = h->frames();
            src.units_per_sec_ = src.sample_rate_;
            src.duration_ = h->duration_secs();
            return src;
        }
    } else if (ext == ".mp3") {
        if (auto index = index_mp3(path)) {
            src.kind_ = Kind::mp3;
            src.sample_rate_ = index->sample_rate;
            src.samples_per_frame_ = index->samples_per_frame;
            // A start_pad of 576 gives 1105: time 0 is then sample 1105 of the frames. Without a
            // tag, time 0 is the first frame's first sample.
            src.skip_ = index->has_tag ? index->start_pad + 529 : 0;
            src.units_ = index->frames();
            src.units_per_sec_ = static_cast<double>(index->sample_rate) / index->samples_per_frame;
            src.duration_ = index->duration_secs();
            src.frame_offsets_ = std::move(index->frame_offsets);
            src.audio_end_ = index->audio_end;
            return src;
        }
    }
    auto secs = ffmpeg_duration(ffmpeg, path);
    if (!secs) return std::move(secs.error()).context(ffmpeg_texts::kDurationUnreadable);
    // Tested before the conversion to an unsigned count, which has no meaningful result for a
    // negative or non-finite value.
    if (!std::isfinite(*secs) || *secs < 0) return Error(ffmpeg_texts::kDurationUnreadable);
    src.duration_ = *secs;
    src.units_ = static_cast<std::uint64_t>(std::llround(*secs * 1e6));
    return src;
}

// With skip_ 1105 and 1152 samples per frame, unit 1 of a 44100 Hz MP3 lies at 47 / 44100, about
// 0.001 s. Unit 0 would come out negative and is raised to 0.
double CutSource::seconds_at(std::uint64_t unit) const {
    if (kind_ != Kind::mp3) return static_cast<double>(unit) / units_per_sec_;
    const double sample = static_cast<double>(unit * samples_per_frame_) - skip_;
    return std::max(sample, 0.0) / sample_rate_;
}

std::uint64_t CutSource::unit_at(double secs, bool round_up) const {
    secs = std::clamp(secs, 0.0, duration_);
    if (kind_ != Kind::mp3)
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(secs * units_per_sec_)), units_);
    // The frame that holds the sample at secs, then the margin outwards.
    const auto sample = static_cast<std::uint64_t>(std::llround(secs * sample_rate_)) + skip_;
    // At 10 s and 44100 Hz with skip_ 1105, sample 442105 lies in frame 383. Rounding down gives
    // 381 and rounding up gives 385, an exclusive end.
    const std::uint64_t frame = sample / samples_per_frame_;
    if (!round_up) return frame > kMp3Margin ? frame - kMp3Margin : 0;
    return std::min<std::uint64_t>(frame + kMp3Margin, units_);
}

// before and after round just as keep does, so for the same times they leave out exactly the units
// that keep would hold.
Piece CutSource::keep(double start, double end) const { return {unit_at(start, false), unit_at(end, true)}; }
Piece CutSource::before(double start) const { return {0, unit_at(start, false)}; }
Piece CutSource::after(double end) const { return {unit_at(end, true), units_}; }

std::vector<std::string> CutSource::copy_args(const Piece& piece, const fs::path& out) const {
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
    switch (kind_) {
        case Kind::wav:
            // Decoding PCM and writing it in the same format gives the same samples, cut exactly.
            args.insert(args.end(), {"-i", arg(path_), "-af",
                                     "atrim=start_sample=" + std::to_string(piece.begin) +
                                         ":end_sample=" + std::to_string(piece.end),
                                     "-c:a", pcm_codec_});
            break;
        case Kind::mp3: {
            // The frames' bytes exactly (ffmpeg's subfile protocol); tags from the whole file.
            const std::uint64_t from = piece.begin < frame_offsets_.size() ? frame_offsets_[piece.begin] : audio_end_;
            // The end is the first byte of the frame after the piece. A piece that runs to units_
            // has no such frame and ends at audio_end_.
            const std::uint64_t to = piece.end < frame_offsets_.size() ? frame_offsets_[piece.end] : audio_end_;
            args.insert(args.end(), {"-f", "mp3", "-i",
                                     "subfile,,start," + std::to_string(from) + ",end," + std::to_string(to) + ",,:" +
                                         arg(path_),
                                     "-i", arg(path_), "-map", "0:a", "-map_metadata", "1", "-c", "copy"});
            break;
        }
        case Kind::timed:
            args.insert(args.end(), {"-i", arg(path_), "-ss", format_cli_secs(seconds_at(piece.begin)), "-to",
                                     format_cli_secs(seconds_at(piece.end)), "-c", "copy"});
            break;
    }
    // The output path comes last because ffmpeg applies the options before it to that file; -vn
    // leaves out video streams such as a cover picture.
    args.insert(args.end(), {"-vn", arg(out)});
    return args;
}

// planned counts in the source's units, so a piece's length() fits directly.
bool CutSource::whole(const fs::path& out, std::uint64_t planned, const fs::path& ffmpeg) const {
    switch (kind_) {
        case Kind::wav: {
            const auto h = read_wav_header(out);
            return h && h->describes_its_bytes() && h->channels == channels_ &&
                   std::max<std::uint32_t>(h->sample_rate, 1) == sample_rate_ && h->frames() == planned;
        }
        case Kind::mp3: {
            const auto index = index_mp3(out);
            return index && index->whole() && index->frames() == planned && index->sample_rate == sample_rate_;
        }
        case Kind::timed: {
            // Only ffmpeg can read it: the reported length, to a frame or so.
            const auto secs = ffmpeg_duration(ffmpeg, out);
            // A plan of 2500000 microseconds wants 2.5 s, and a reported length from about 2.4 to
            // 2.6 s passes. Under 0.05 s is refused even when the plan is that short.
            const double wanted = static_cast<double>(planned) / units_per_sec_;
            return secs && std::isfinite(*secs) && *secs >= 0.05 && std::abs(*secs - wanted) <= 0.1;
        }
    }
    return false;
}

Result<void> cut_piece(const fs::path& ffmpeg, const CutSource& source, const Piece& piece, const fs::path& out) {
    return run_cut(ffmpeg, source.copy_args(piece, out), out);
}

}  // namespace rec
