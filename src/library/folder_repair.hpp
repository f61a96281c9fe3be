#pragma once
// What a kill or crash during a job can leave in the recordings folder, and how a start puts it
// back in order. A split keeps a journal beside its recording: its first entry names the
// recording, each later one a part, written before that part is made; the recording is removed
// only after the last part is whole, and the journal after that. So a start that finds a journal
// beside its recording knows the split did not reach its end, and one that finds it alone knows
// every part is whole.
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace rec {

class SplitJournal {
public:
    // Starts the journal of a split of recording (replacing a stale one). Error: the system's text.
    static Result<SplitJournal> begin(const std::filesystem::path& recording);
    SplitJournal(SplitJournal&& other) noexcept;
    SplitJournal& operator=(SplitJournal&&) = delete;
    ~SplitJournal();

    // Records a part before it is made, on disk before this returns.
    Result<void> add_part(const std::filesystem::path& part);
    // The split is over (its recording removed, or its parts rolled back): the journal goes.
    void remove();

    static std::filesystem::path path_for(const std::filesystem::path& recording);

private:
    SplitJournal(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    Result<void> append(const std::string& entry);
    std::filesystem::path path_;
    int fd_ = -1;
};

// The start's repair of the recordings folder; only names the program gives are touched:
// - a split's journal beside its recording: the parts it names go (the recording stays alone);
//   a journal without its recording: the parts stay; either way the journal goes;
// - working files ("{stem}.{trim|seg|cut|cut.p1|cut.p2}.tmp.{wav|mp3}", "{stem}.cut.concat.txt") go;
// - "{recording}.replace.bak" beside its recording goes (the swap's renames completed);
//   one without its recording is renamed back to it.
// Failures are ignored: what cannot be mended stays as it is.
void repair_recordings_folder(const std::filesystem::path& dir);

}  // namespace rec
