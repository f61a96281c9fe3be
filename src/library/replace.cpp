#include "library/replace.hpp"

#include "common/text.hpp"
#include "library/texts.hpp"

namespace rec {

namespace fs = std::filesystem;

fs::path replace_backup_path(const fs::path& target) {
    return fs::path(target.native() + ".replace.bak");
}

Result<void> replace_with_temp(const fs::path& temp, const fs::path& target, FileOps& ops) {
    namespace t = library_texts;
    const auto size = ops.size_of(temp);
    if (!size) return Error(t::kTempUnreadable);
    const std::uintmax_t minimum = ascii_lower(target.extension().string()) == ".mp3" ? 64 : 44;
    if (*size < minimum) {
        ops.remove(temp);
        return Error(t::kTempTooShort);
    }

    const fs::path backup = replace_backup_path(target);
    ops.remove(backup);
    if (ops.exists(target)) {
        if (ops.rename(target, backup)) {
            if (ops.copy(target, backup)) return Error(t::kBackupFailed);
            if (ops.remove(target)) return Error(t::kTargetBusy);
        }
    }

    std::error_code failure;
    if (ops.rename(temp, target)) {
        failure = ops.copy(temp, target);
        if (!failure) failure = ops.remove(temp);
    }
    if (failure) {
        ops.rename(backup, target);
        ops.remove(temp);
        return Error(failure.message()).context(t::kOverwriteFailedPrefix + failure.message());
    }
    ops.remove(backup);
    return {};
}

}  // namespace rec
