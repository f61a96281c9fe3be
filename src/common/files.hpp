#pragma once
// File operations every subsystem uses: tests and clean-ups whose failures mean "no" or are
// ignored, renames that never replace, whole-file reads, the one atomic writer, and the
// operations tests can fail.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

namespace rec {

// True when p (links followed) is a regular file; false when it is not or cannot be read.
inline bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// True when p's metadata (links followed) can be read: the path exists.
inline bool metadata_readable(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

// Which file a path names: a rename keeps it, a new file at the path (even under the same name)
// has another.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at p (links followed); none when p cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& p);

// A file held open, so that its identity stays its own while it is held: the system gives no
// other file the inode number of a file that is still open, even once it is deleted.
class PinnedFile {
public:
    // None when p cannot be opened for reading.
    static std::optional<PinnedFile> open(const std::filesystem::path& p);
    PinnedFile(PinnedFile&& other) noexcept : fd_(other.fd_), identity_(other.identity_) { other.fd_ = -1; }
    PinnedFile& operator=(PinnedFile&&) = delete;
    ~PinnedFile();
    const FileIdentity& identity() const { return identity_; }

private:
    PinnedFile(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
    int fd_;
    FileIdentity identity_;
};

// True when p is a regular file that this process may run (any execute bit, for root too).
bool is_executable_file(const std::filesystem::path& p);

// Flushes p's data and size to the disk (fsync); the system's error when that fails, as
// after a late write error of a full disk.
std::error_code sync_file(const std::filesystem::path& p);
// Flushes the entries of folder (created, renamed, removed names) to the disk.
std::error_code sync_folder(const std::filesystem::path& folder);

// Removes p if it exists; a failure is ignored.
inline void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Renames from to to unless to exists (atomically: a file that appears meanwhile is never
// replaced; the answer is then file_exists).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file, or the system's description of the failure.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Writes bytes under a temporary name beside path (path + ".tmp." + a random tag, created
// with mode), syncs it and renames it over path: a failed write (a full disk) leaves the old
// file intact instead of a truncated one, and the temporary is removed.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                      mode_t mode = 0666);
// Removes the temporaries of write_file_atomically that a kill during a write left beside path
// (regular files named path + ".tmp." + a random tag; nothing else); failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& path);

// File operations whose failures a test must be able to force (the tests run as root, so
// permissions cannot). The base class does the real thing.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual std::optional<std::uintmax_t> size_of(const std::filesystem::path& p);  // none: unreadable
    virtual bool exists(const std::filesystem::path& p);                           // metadata readable
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual std::error_code remove(const std::filesystem::path& p);
    virtual std::error_code sync(const std::filesystem::path& p);  // sync_file
    virtual std::error_code sync_folder(const std::filesystem::path& folder);
};
FileOps& real_file_ops();

}  // namespace rec
