/*
 * Wraps POSIX calls and std::filesystem so that failures come back as error codes or empty values.
 * The atomic writer and the clean-up of its leftovers share one naming scheme, the target's name
 * plus kTemporaryInfix and a tag, and must change together. FileOps forwards to the same functions
 * through virtual methods, so a caller that takes a FileOps can be given another implementation.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/random_tag.hpp"

namespace rec {

namespace fs = std::filesystem;

std::optional<FileIdentity> file_identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<PinnedFile> PinnedFile::open(const fs::path& p) {
    // Non-blocking: a FIFO in the folder must not hold the caller up.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asks the open descriptor, not the path, so the identity belongs to the file being held even
    // if the path is renamed or replaced in between.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return PinnedFile(fd, FileIdentity{st.st_dev, st.st_ino});
}

PinnedFile::~PinnedFile() {
    // A moved-from object holds -1, so the descriptor is closed once, by its last owner.
    if (fd_ >= 0) ::close(fd_);
}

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

std::error_code FileOps::sync(const fs::path& p) { return sync_file(p); }

std::error_code FileOps::sync_folder(const fs::path& folder) { return rec::sync_folder(folder); }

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
    // Other errors, such as EEXIST for a taken target, are final; just a missing flag or system
    // call leads to the fallback.
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, and errno is saved first because that second unlink may overwrite it.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return {err, std::generic_category()};
    }
    return {};
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<std::string, std::error_code> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::string bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Taken before close, which may change errno.
            const std::error_code ec = last_error();
            ::close(fd);
            return ec;
        }
    }
    ::close(fd);
    return bytes;
}

namespace {
constexpr std::string_view kTemporaryInfix = ".tmp.";

std::error_code sync_opened(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return last_error();
    int err = ::fsync(fd) == 0 ? 0 : errno;
    // A close error counts only when fsync succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && !err) err = errno;
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
}
}  // namespace

bool is_executable_file(const fs::path& p) { return is_regular(p) && ::access(p.c_str(), X_OK) == 0; }

std::error_code sync_file(const fs::path& p) { return sync_opened(p, O_RDONLY); }

std::error_code sync_folder(const fs::path& folder) {
    // The parent path of a bare name such as "a.txt" is empty, which open would reject; it stands
    // for the current folder.
    return sync_opened(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

std::error_code write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path tmp = path;
    // Staying in the target's folder keeps both names on one file system, which rename needs.
    tmp += std::string(kTemporaryInfix) + random_tag();
    // O_EXCL makes the open fail if the name is already taken, so another writer's temporary is
    // not written into.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    std::size_t put = 0;
    int err = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno; EIO stands in, so the loop ends with a real
            // error.
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // The order matters: the data is flushed before the rename, so the target's name does not come
    // to point at contents that are not yet on the disk. Each step runs only if no earlier one
    // failed, apart from close, which must happen either way.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return {err, std::generic_category()};
    }
    return {};
}

void remove_leftover_temporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // substr throws when its start lies past the end, so the start is capped for names shorter
        // than the prefix; their tag is then empty and fails the length test.
        const std::string_view tag = std::string_view(name).substr(std::min(name.size(), prefix.size()));
        // Only the names the writer makes: the prefix and a tag of eight lower-case hex digits.
        if (!name.starts_with(prefix) || tag.size() != 8 ||
            tag.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            continue;
        // Kept apart from ec, which controls the loop: a file that cannot be examined or removed
        // does not stop the walk.
        std::error_code kind;
        // is_regular_file follows links, so a link to a regular file has to be ruled out first.
        if (it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
        fs::remove(it->path(), kind);
    }
}

}  // namespace rec
