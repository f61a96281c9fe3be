#include "library/replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/text.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

// Best effort: the folder's entries reach the disk after the final move.
void sync_folder_quietly(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path replace_backup_path(const fs::path& target) {
    return fs::path(target.native() + std::string(kReplaceBackupSuffix));
}

AudioCheck default_audio_check() {
    return [](const fs::path& p) { return cut_result_holds_audio(p); };
}

Result<void> replace_with_temp(const fs::path& temp, const fs::path& target, FileOps& ops,
                               const AudioCheck& holds_audio) {
    namespace t = library_texts;
    const auto size = ops.size_of(temp);
    if (!size) return Error(t::kTempUnreadable);
    const std::uintmax_t minimum = ascii_lower(target.extension().string()) == ".mp3" ? 64 : 44;
    if (*size < minimum || !holds_audio(temp)) {
        ops.remove(temp);
        return Error(t::kTempTooShort);
    }

    const fs::path backup = replace_backup_path(target);
    const bool target_exists = ops.exists(target);
    if (target_exists) {
        ops.remove(backup);
        if (ops.rename(target, backup)) {
            // The target is still in place on both failures: a copy beside it is only clutter.
            if (ops.copy(target, backup)) {
                ops.remove(backup);
                return Error(t::kBackupFailed);
            }
            if (ops.remove(target)) {
                ops.remove(backup);
                return Error(t::kTargetBusy);
            }
        }
    }

    std::error_code failure;
    if (ops.rename(temp, target)) {
        failure = ops.copy(temp, target);
        if (!failure) failure = ops.remove(temp);
    }
    if (failure) {
        if (target_exists) ops.rename(backup, target);
        ops.remove(temp);
        return Error(failure.message()).context(t::kOverwriteFailedPrefix + failure.message());
    }
    sync_folder_quietly(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    if (target_exists) ops.remove(backup);
    return {};
}

}  // namespace rec
