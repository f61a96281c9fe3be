/*
 * Finds, downloads, verifies and installs program updates. A successful check stores the release
 * under a new resource id, and the later calls reach it through that id. The mutex guards the map
 * and the busy and closed flags but is not held during network or file work; instead take marks an
 * update busy, which gives one operation sole use of its files until give_back. Only a download
 * that passed signature verification sets the package path, and install refuses to run without it.
 */
#include "updater/updater.hpp"

#include <cstdlib>

#include "common/http_client.hpp"
#include "updater/minisign.hpp"
#include "updater/package_install.hpp"
#include "updater/texts.hpp"

namespace fs = std::filesystem;

namespace rec::updater {

// State of one found update. The map and a running operation share ownership, so it outlives a
// close that comes during a download. While busy is set, folder and package belong to the
// operation that took it.
struct Updater::Held {
    FeedRelease release;
    std::chrono::milliseconds timeout{};
    fs::path folder;   // private temporary folder of the downloaded package, empty when none
    fs::path package;  // set once downloaded and verified
    bool busy = false;
    bool closed = false;

    void drop_files() {
        // Makes repeated calls harmless and keeps an empty path away from remove_all.
        if (folder.empty()) return;
        std::error_code ec;
        fs::remove_all(folder, ec);
        folder.clear();
        package.clear();
    }
};

namespace {

Error fail(std::string_view text, std::string_view detail = {}) { return Error(std::string(text) + std::string(detail)); }

// Update requests go over https only; failures carry the updater's texts.
HttpOptions http_options(std::chrono::milliseconds timeout, const std::string& ca_file, std::string_view failure_text) {
    HttpOptions options;
    options.timeout = timeout;
    options.ca_file = ca_file;
    options.https_only = true;
    options.failure_text = std::string(failure_text);
    options.status_text = std::string(texts::http_status);
    return options;
}

Result<fs::path> make_private_folder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-update-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder with access for its owner
    // only, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) return fail(texts::download_failed);
    return fs::path(pattern);
}

// The package's file name: the last segment of the address's path.
std::string package_file_name(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An address ending in a slash leaves no name, and "." or ".." would point at a folder instead
    // of a file inside the private one.
    if (name.empty() || name == "." || name == "..") name = "package";
    return name;
}

}  // namespace

json update_info_json(const UpdateInfo& info) {
    json j;
    j["rid"] = info.rid;
    j["version"] = info.version;
    j["currentVersion"] = info.current_version;
    if (info.date) j["date"] = *info.date;
    if (info.body) j["body"] = *info.body;
    return j;
}

json download_event_json(const DownloadEvent& event) {
    json j;
    switch (event.kind) {
    case DownloadEvent::Kind::Started:
        j["event"] = "Started";
        // An unknown length is sent as an explicit null, so the key is present in every Started
        // event.
        j["data"]["contentLength"] = event.content_length ? json(*event.content_length) : json(nullptr);
        break;
    case DownloadEvent::Kind::Progress:
        j["event"] = "Progress";
        j["data"]["chunkLength"] = event.chunk_length;
        break;
    case DownloadEvent::Kind::Finished:
        j["event"] = "Finished";
        break;
    }
    return j;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Updater::~Updater() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [rid, held] : held_)
        if (!held->busy) held->drop_files();
}

Result<std::optional<UpdateInfo>> Updater::check(std::chrono::milliseconds timeout) {
    if (config_.endpoint.empty()) return fail(texts::no_endpoint);
    auto running = parse_semver(config_.current_version);
    if (!running) return fail(texts::running_version_invalid, config_.current_version);

    auto response = http_get(config_.endpoint, http_options(timeout, config_.ca_file, texts::check_failed));
    if (!response) return std::move(response).error();
    if (response->status < 200 || response->status >= 300)
        return fail(std::string(texts::check_failed) + ": " + std::string(texts::http_status),
                    std::to_string(response->status));
    auto release = parse_feed(response->body, config_.platform);
    if (!release) return std::move(release).error();
    // Not newer is a success with no value, which callers must tell apart from an error; an equal
    // version or a downgrade ends here too.
    if (!(release->semver > *running)) return std::optional<UpdateInfo>{};

    auto held = std::make_shared<Held>();
    held->release = std::move(release).value();
    held->timeout = timeout;
    // Reads from held, since release has just been moved from. The id stays 0 until the lock is
    // taken, so that the network request above runs without it.
    UpdateInfo info{0, held->release.version, config_.current_version, held->release.pub_date, held->release.notes};
    std::lock_guard<std::mutex> lock(mutex_);
    info.rid = next_rid_++;
    held_.emplace(info.rid, std::move(held));
    return std::optional<UpdateInfo>(std::move(info));
}

// Starts an exclusive operation. Each successful take must be matched by one give_back, otherwise
// the update stays busy and later calls are refused.
Result<std::shared_ptr<Updater::Held>> Updater::take(Rid rid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end()) return fail(texts::invalid_rid, std::to_string(rid));
    if (it->second->busy) return fail(texts::update_busy);
    it->second->busy = true;
    return it->second;
}

void Updater::give_back(const std::shared_ptr<Held>& held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held->busy = false;
    // A close that arrived during the operation could not delete the files in use, so the deletion
    // happens here.
    if (held->closed) held->drop_files();
}

Result<void> Updater::download(Rid rid, const DownloadCallback& on_event) {
    auto taken = take(rid);
    if (!taken) return std::move(taken).error();
    auto held = std::move(taken).value();
    // The steps run in a lambda so that each early return still reaches the cleanup and give_back
    // below.
    auto result = [&]() -> Result<void> {
        // The earlier package is dropped before anything can fail, so after a failed download
        // there is nothing to install, even if a previous one had succeeded.
        held->drop_files();  // a new download starts from the beginning
        auto key = parse_public_key(config_.pubkey);
        if (!key) return std::move(key).error();
        auto sig = parse_signature(held->release.signature);
        if (!sig) return std::move(sig).error();
        auto folder = make_private_folder();
        if (!folder) return std::move(folder).error();
        held->folder = *folder;
        fs::path file = *folder / package_file_name(held->release.url);

        DownloadListener listener{
            [&](std::optional<std::uint64_t> length) {
                if (on_event) on_event({DownloadEvent::Kind::Started, length, 0});
            },
            [&](std::size_t n) {
                if (on_event) on_event({DownloadEvent::Kind::Progress, std::nullopt, n});
            }};
        const HttpOptions options = http_options(held->timeout, config_.ca_file, texts::download_failed);
        if (auto r = http_download(held->release.url, options, file, listener); !r) return r;
        // Finished marks the end of the transfer only. The signature is checked next, so the
        // caller must wait for the result before treating the package as usable.
        if (on_event) on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});
        if (auto r = verify_file(*key, *sig, file); !r) return r;
        // Set last, because install takes a non-empty path as proof that verification passed.
        held->package = file;
        return {};
    }();
    if (!result) held->drop_files();
    give_back(held);
    return result;
}

Result<void> Updater::install(Rid rid) {
    auto taken = take(rid);
    if (!taken) return std::move(taken).error();
    auto held = std::move(taken).value();
    Result<void> result;
    if (held->package.empty())
        result = fail(texts::not_downloaded);
    else
        result = install_package(held->package, config_.program.parent_path(), config_.program.filename().string());
    // After a failed install the package stays, so install can be tried again without another
    // download.
    if (result) held->drop_files();  // installed: the package is not needed again
    give_back(held);
    return result;
}

Result<void> Updater::download_and_install(Rid rid, const DownloadCallback& on_event) {
    if (auto r = download(rid, on_event); !r) return r;
    // install takes the update anew; if it was closed during the download, this gives the invalid
    // id error.
    return install(rid);
}

Result<void> Updater::close(Rid rid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end()) return fail(texts::invalid_rid, std::to_string(rid));
    // The pointer is moved out before the erase, which would otherwise destroy the map's reference
    // while the update is still needed.
    auto held = std::move(it->second);
    held_.erase(it);
    held->closed = true;
    if (!held->busy) held->drop_files();
    return {};
}

}  // namespace rec::updater
