#include "library/duration.hpp"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "common/text.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/wav_reader.hpp"
#include "ffmpeg/mp3_frames.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

// Durations by path, valid while the file keeps its size and last-write second.
class DurationCache {
public:
    struct Entry {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        double secs = 0;
    };

    std::optional<double> lookup(const std::string& path, std::int64_t size, std::int64_t modified) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(path);
        if (it == entries_.end() || it->second.size != size || it->second.modified != modified)
            return std::nullopt;
        return it->second.secs;
    }

    void store(const std::string& path, Entry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[path] = entry;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

DurationCache& duration_cache() {
    static DurationCache* cache = new DurationCache;  // never destroyed: detached jobs may outlive main
    return *cache;
}

// Last-write time in whole Unix seconds, 0 before 1970 or when unreadable.
std::int64_t modified_secs(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return st.st_mtim.tv_sec;
}

bool is_wav(const fs::path& path) { return ascii_lower(path.extension().string()) == ".wav"; }

// A header whose sizes describe the whole file, data chunk last. One still being written (sizes
// behind the file, or between the writer's two size updates) is read again every time.
bool describes_whole_file(const WavHeader& header, std::int64_t size) {
    const auto end = static_cast<std::uint64_t>(size);
    return header.riff_end == end && header.data_end == end;
}

}  // namespace

double measure_recording_duration(const fs::path& path, std::int64_t size, const FfmpegLocator& locate) {
    return measure_recording_duration(path, size, modified_secs(path), false, locate);
}

double measure_recording_duration(const fs::path& path, std::int64_t size, std::int64_t modified,
                                  bool being_recorded, const FfmpegLocator& locate) {
    const bool wav = is_wav(path);
    if (wav && size < 45) return 0;

    const std::string key = path.native();
    if (modified < 0) modified = 0;
    if (!being_recorded)
        if (auto cached = duration_cache().lookup(key, size, modified)) return *cached;

    if (wav) {
        const auto header = read_wav_header(path);
        if (!header) return 0;
        const double secs = header->duration_secs();
        if (!being_recorded && describes_whole_file(*header, size)) duration_cache().store(key, {size, modified, secs});
        return secs;
    }

    double secs = 0;
    if (auto estimate = estimate_mp3_duration(path)) {
        secs = *estimate;
    } else if (auto probed = ffmpeg_duration(path, locate)) {
        secs = *probed;
    }
    if (!being_recorded) duration_cache().store(key, {size, modified, secs});
    return secs;
}

}  // namespace rec
