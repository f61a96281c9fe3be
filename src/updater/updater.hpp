#pragma once
// The updater service: checks the feed, holds each found update under a resource id, downloads
// it with progress notifications, verifies its minisign signature, installs it into the
// program's folder and releases it on close.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"
#include "updater/feed.hpp"

namespace rec::updater {

struct UpdaterConfig {
    std::string endpoint;          // https address of the feed document
    std::string pubkey;            // base64 of a minisign public-key file (152 characters)
    std::string current_version;   // the running version
    std::filesystem::path program; // absolute path of the program's executable, saved at start
    std::string ca_file;           // test builds only: trust this CA instead of the system's
    std::string platform{current_platform};
};

using Rid = std::uint32_t;

struct UpdateInfo {
    Rid rid = 0;
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

// {"rid","version","currentVersion","date","body"}; absent optional texts are left out.
json update_info_json(const UpdateInfo& info);

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started
    std::size_t chunk_length = 0;                 // Progress
};

// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}},
// {"event":"Finished"}
json download_event_json(const DownloadEvent& event);

using DownloadCallback = std::function<void(const DownloadEvent&)>;

class Updater {
public:
    explicit Updater(UpdaterConfig config);
    ~Updater();  // removes every downloaded package still held
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // None when the feed's version is not newer than the running one.
    Result<std::optional<UpdateInfo>> check(std::chrono::milliseconds timeout);
    // Fetches the package afresh and verifies it; fails, installing nothing, when it does not verify.
    Result<void> download(Rid rid, const DownloadCallback& on_event);
    // Installs the package of the last successful download.
    Result<void> install(Rid rid);
    Result<void> download_and_install(Rid rid, const DownloadCallback& on_event);
    // Releases the held update and its downloaded package.
    Result<void> close(Rid rid);

    const UpdaterConfig& config() const { return config_; }

private:
    struct Held;
    Result<std::shared_ptr<Held>> take(Rid rid);  // marks it busy
    void give_back(const std::shared_ptr<Held>& held);

    UpdaterConfig config_;
    std::mutex mutex_;
    std::map<Rid, std::shared_ptr<Held>> held_;
    Rid next_rid_ = 1;
};

}  // namespace rec::updater
