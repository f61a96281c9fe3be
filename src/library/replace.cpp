#include "library/replace.hpp"

#include "common/text.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

fs::path replace_backup_path(const fs::path& target) {
    return fs::path(target.native() + std::string(kReplaceBackupSuffix));
}

Result<void> replace_with_temp(const fs::path& temp, const fs::path& target, const WholeCheck& whole,
                               FileOps& ops) {
    namespace t = library_texts;
    const auto size = ops.size_of(temp);
    if (!size) return Error(t::kTempUnreadable);
    const std::uintmax_t minimum = ascii_lower(target.extension().string()) == ".mp3" ? 64 : 44;
    // The result's data reaches the disk before the recording is touched: a write error that
    // only the sync reports (a full disk) refuses it like a short result.
    if (*size < minimum || !whole(temp) || ops.sync(temp)) {
        ops.remove(temp);
        return Error(t::kTempTooShort);
    }

    const fs::path folder = target.parent_path();
    const fs::path backup = replace_backup_path(target);
    const bool target_exists = ops.exists(target);
    if (target_exists) {
        ops.remove(backup);
        if (ops.rename(target, backup)) {
            // The target is still in place on both failures: a copy beside it is only clutter.
            // A copied backup is on the disk before the target goes.
            if (ops.copy(target, backup) || ops.sync(backup)) {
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
        if (!failure) failure = ops.sync(target);
        if (!failure) failure = ops.remove(temp);
    }
    if (failure) {
        if (target_exists) ops.rename(backup, target);
        ops.remove(temp);
        return Error(failure.message()).context(t::kOverwriteFailedPrefix + failure.message());
    }
    // The backup goes only once the new entry is on the disk; when the folder cannot be synced
    // it stays beside the recording.
    if (!ops.sync_folder(folder) && target_exists) ops.remove(backup);
    return {};
}

}  // namespace rec
