#include "library/subtitles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/text.hpp"
#include "ffmpeg/files.hpp"
#include "library/recording_id.hpp"
#include "library/texts.hpp"

namespace rec {

namespace {

// The whole file, or the system's description of the failure.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return std::error_code(err, std::generic_category());
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

Answer<std::optional<std::string>> read_recording_srt(const std::filesystem::path& dir, std::string_view id) {
    if (!is_valid_recording_id(id)) return std::string(library_texts::kInvalidId);
    const auto path = subtitle_path(dir, id);
    if (!is_regular(path)) return std::optional<std::string>{};
    auto bytes = read_whole_file(path);
    if (!bytes) return library_texts::kSubtitleReadFailedPrefix + bytes.error().message();
    std::string text = utf8_lossy(*bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return std::optional<std::string>(std::move(text));
}

}  // namespace rec
