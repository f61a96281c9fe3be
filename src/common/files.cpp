#include "ffmpeg/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace rec {

namespace fs = std::filesystem;

std::optional<std::uintmax_t> FileOps::size_of(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return size;
}

bool FileOps::exists(const fs::path& p) { return metadata_readable(p); }

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

std::error_code FileOps::copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec;
}

std::error_code FileOps::remove(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    return ec;
}

FileOps& real_file_ops() {
    static FileOps* ops = new FileOps;  // never destroyed: detached jobs may still use it at exit
    return *ops;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return {err, std::generic_category()};
    }
    return {};
}

}  // namespace rec
