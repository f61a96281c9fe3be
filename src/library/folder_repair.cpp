#include "library/folder_repair.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "library/edit_files.hpp"
#include "library/replace.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalSuffix = ".split-journal.tmp";
// The journal's first entry; entries end with a NUL, which no file name holds.
constexpr std::string_view kJournalHeader = "tamberlo split journal 1";

Error errno_error() { return Error(std::strerror(errno)); }

fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char a = s[s.size() - suffix.size() + i];
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != suffix[i]) return false;
    }
    return true;
}

bool is_recording_name(std::string_view name) {
    return name.size() > 4 && (ends_with_ci(name, ".wav") || ends_with_ci(name, ".mp3"));
}

// A plain name inside the folder, never a path out of it.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The complete entries of a journal (one cut short by a kill is not yet acted on), or none when
// the file is not a journal of ours.
std::optional<std::vector<std::string>> journal_entries(const fs::path& journal) {
    auto bytes = read_whole_file(journal);
    if (!bytes) return std::nullopt;
    std::vector<std::string> entries;
    std::string_view rest = *bytes;
    for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
        entries.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (entries.empty() || entries.front() != kJournalHeader) {
        // A journal whose header a kill cut short: the split had made nothing yet.
        if (kJournalHeader.starts_with(*bytes)) return std::vector<std::string>{};
        return std::nullopt;
    }
    entries.erase(entries.begin());
    return entries;
}

void settle_split(const fs::path& dir, const fs::path& journal) {
    const auto entries = journal_entries(journal);
    if (!entries) return;  // not ours
    if (!entries->empty() && is_plain_name(entries->front()) && metadata_readable(dir / entries->front())) {
        // The recording is still there: the split did not reach its end, so its parts go.
        for (std::size_t i = 1; i < entries->size(); ++i) {
            const std::string& part = (*entries)[i];
            if (is_plain_name(part) && part != entries->front() && is_regular(dir / part)) remove_quietly(dir / part);
        }
    }
    remove_quietly(journal);
}

void settle_backup(const fs::path& dir, const std::string& name) {
    const fs::path target = dir / name.substr(0, name.size() - kReplaceBackupSuffix.size());
    if (metadata_readable(target))
        remove_quietly(dir / name);
    else
        rename_no_replace(dir / name, target);
}

}  // namespace

fs::path SplitJournal::path_for(const fs::path& recording) {
    return fs::path(recording.native() + std::string(kJournalSuffix));
}

Result<SplitJournal> SplitJournal::begin(const fs::path& recording) {
    const fs::path path = path_for(recording);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno_error();
    SplitJournal journal(path, fd);
    if (auto written = journal.append(std::string(kJournalHeader)); !written) return written.error();
    if (auto written = journal.append(recording.filename().string()); !written) return written.error();
    sync_folder(folder_of(path));
    return journal;
}

SplitJournal::SplitJournal(SplitJournal&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

SplitJournal::~SplitJournal() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> SplitJournal::append(const std::string& entry) {
    std::string bytes = entry;
    bytes.push_back('\0');
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errno_error();
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fdatasync(fd_) != 0) return errno_error();
    return {};
}

Result<void> SplitJournal::add_part(const fs::path& part) { return append(part.filename().string()); }

void SplitJournal::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    remove_quietly(path_);
    sync_folder(folder_of(path_));
}

void repair_recordings_folder(const fs::path& dir) {
    std::vector<std::string> journals, working, backups;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::vector<std::string>* kind = nullptr;
        if (name.ends_with(kJournalSuffix) && is_recording_name(name.substr(0, name.size() - kJournalSuffix.size())))
            kind = &journals;
        else if (is_edit_working_name(name))
            kind = &working;
        else if (name.ends_with(kReplaceBackupSuffix) && is_recording_name(name.substr(0, name.size() - kReplaceBackupSuffix.size())))
            kind = &backups;
        // Only names of ours cost a look at the file: a start reads the folder of every recording.
        std::error_code type_ec;
        if (kind && it->is_regular_file(type_ec)) kind->push_back(name);
    }
    if (journals.empty() && working.empty() && backups.empty()) return;  // nothing to put in order
    for (const auto& name : journals) settle_split(dir, dir / name);
    for (const auto& name : working) remove_quietly(dir / name);
    for (const auto& name : backups) settle_backup(dir, name);
    sync_folder(dir);
}

}  // namespace rec
