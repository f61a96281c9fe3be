/*
 * Builds the list of recordable sources in a fixed order: capture endpoints, render endpoints,
 * then applications. One list is passed by reference through the append steps, and the first error
 * any of them returns discards it whole. Applications come from the sessions on the render
 * endpoints. They are gathered in a map keyed by root process id, so a program with several
 * sessions, processes or endpoints gives one entry, and only then named, sorted and appended.
 */
#include "recorder/audio_sources.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "recorder/texts.hpp"

namespace rec {

using audio::Flow;

namespace {

bool is_blank(const std::string& s) { return trim_unicode_ws(s).empty(); }

// A name the system gave that can be shown: readable, valid text, not blank.
std::optional<std::string> usable_name(Result<std::string> name) {
    if (!name || !is_valid_utf8(name.value()) || is_blank(name.value())) return std::nullopt;
    return std::move(name).value();
}

bool same_ignoring_ascii_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Name and flag are replaced together, never mixed from two sessions. An inactive session does not
// displace an active one, nor a nameless one a named one; otherwise the later session wins. For
// one root, ("Music", inactive) then ("Radio", active) leaves Radio, and a following ("Player",
// inactive) changes nothing.
void merge_app(AppMap& apps, std::uint32_t root, std::string name, bool active) {
    auto it = apps.find(root);
    if (it == apps.end()) {
        apps.emplace(root, AppSessionEntry{std::move(name), active});
        return;
    }
    AppSessionEntry& present = it->second;
    if (present.active && !active) return;
    if (!present.name.empty() && name.empty()) return;
    present = AppSessionEntry{std::move(name), active};
}

// Best effort: an endpoint or session that cannot be read adds nothing and raises no error, so one
// bad session does not cost the user the list.
void read_sessions(audio::Endpoint& endpoint, audio::ProcessInfo& processes, AppMap& apps) {
    auto sessions = endpoint.sessions();
    if (!sessions || !sessions.value()) return;
    auto count = sessions.value()->count();
    const std::uint32_t n = count ? count.value() : 0;
    for (std::uint32_t j = 0; j < n; ++j) {
        auto session = sessions.value()->session(j);
        if (!session || !session.value()) continue;
        audio::AudioSession& s = *session.value();
        // A failed query does not exclude the session; only a definite yes does.
        if (auto system = s.is_system_sounds(); system && system.value()) continue;
        auto pid = s.process_id();
        if (!pid || pid.value() == 0) continue;
        // Helper processes are folded into their top-most ancestor here, so the map key, the
        // fallback name and the final id all refer to that root.
        const std::uint32_t root = find_root_process(processes, pid.value());
        auto state = s.is_active();
        const bool active = state && state.value();
        std::string name;
        auto display = s.display_name();
        if (display && is_valid_utf8(display.value()) && !is_blank(display.value()) &&
            !display.value().starts_with('@')) {
            name = std::move(display).value();
        } else {
            // An empty name is allowed at this point; collect_app_devices replaces it with a text
            // built from the process id.
            name = processes.process_exe_stem(root).value_or("");
        }
        merge_app(apps, root, std::move(name), active);
    }
}

Result<void> append_app_devices(audio::DeviceEnumerator& enumerator, audio::ProcessInfo& processes,
                                std::vector<AudioDevice>& list) {
    auto endpoints = enumerator.active_endpoints(Flow::render);
    if (!endpoints) return std::move(endpoints).error().context(texts::enumerate_devices_failed);
    auto count = endpoints.value()->count();
    const std::uint32_t n = count ? count.value() : 0;
    AppMap apps;
    for (std::uint32_t i = 0; i < n; ++i) {
        auto endpoint = endpoints.value()->item(i);
        if (!endpoint || !endpoint.value()) continue;
        read_sessions(*endpoint.value(), processes, apps);
    }
    std::vector<AppSourceEntry> entries = collect_app_devices(apps);
    // Active applications come first. Byte order puts "Zoom" before "apple", since capitals have
    // lower codes.
    std::stable_sort(entries.begin(), entries.end(), [](const AppSourceEntry& a, const AppSourceEntry& b) {
        if (a.active != b.active) return a.active;
        return a.name < b.name;  // byte order
    });
    for (auto& e : entries) {
        // The suffix marks inactive applications and is added after sorting, so it has no effect
        // on the order.
        std::string name = e.active ? e.name : e.name + texts::session_suffix;
        // parse_app_process_id reads this id back when a capture opens, so prefix and decimal form
        // must match it: process 4242 becomes "app:4242".
        list.push_back(AudioDevice{"app:" + std::to_string(e.pid), std::move(name), "app", false});
    }
    return {};
}

}  // namespace

ojson AudioDevice::serialize() const {
    ojson o = ojson::object();
    o["id"] = id;
    o["name"] = name;
    o["kind"] = kind;
    o["isDefault"] = is_default;
    return o;
}

// Stricter than the application step: an endpoint that is missing or has no usable id ends the
// enumeration with an error, while a bad name only gets a numbered placeholder.
Result<void> append_endpoint_devices(audio::DeviceEnumerator& enumerator, Flow flow,
                                     const std::string& kind, std::vector<AudioDevice>& list) {
    // Stays empty when the default endpoint cannot be determined; the devices are then still
    // listed, none marked as default.
    std::optional<std::string> default_id;
    if (auto d = enumerator.default_endpoint(flow); d && d.value()) {
        if (auto id = d.value()->id(); id && is_valid_utf8(id.value())) default_id = std::move(id).value();
    }
    auto endpoints = enumerator.active_endpoints(flow);
    if (!endpoints) return std::move(endpoints).error().context(texts::enumerate_devices_failed);
    auto count = endpoints.value()->count();
    const std::uint32_t n = count ? count.value() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        auto endpoint = endpoints.value()->item(i);
        if (!endpoint) return std::move(endpoint).error();
        if (!endpoint.value()) return Error("no endpoint object");
        auto id = endpoint.value()->id();
        if (!id) return std::move(id).error();
        if (!is_valid_utf8(id.value())) return Error("the endpoint id is not valid UTF-8");
        std::string name = usable_name(endpoint.value()->friendly_name())
                               .value_or(fill(texts::unnamed_device, {std::to_string(i)}));
        // Must be computed before the next line moves the id away.
        const bool is_default = default_id && *default_id == id.value();
        list.push_back(AudioDevice{std::move(id).value(), std::move(name), kind, is_default});
    }
    return {};
}

Result<std::vector<AudioDevice>> enumerate_audio_devices(const audio::AudioPlatform& platform) {
    auto enumerator = platform.audio->create_enumerator();
    // A successful result may still hold a null pointer, so both cases are turned into an error
    // with the same context.
    if (!enumerator || !enumerator.value())
        return (enumerator ? Error("no enumerator") : std::move(enumerator).error())
            .context(texts::create_enumerator_failed);
    std::vector<AudioDevice> list;
    if (auto r = append_endpoint_devices(*enumerator.value(), Flow::capture, "input", list); !r)
        return std::move(r).error();
    if (auto r = append_endpoint_devices(*enumerator.value(), Flow::render, "output", list); !r)
        return std::move(r).error();
    if (auto r = append_app_devices(*enumerator.value(), *platform.processes, list); !r)
        return std::move(r).error();
    return list;
}

Result<std::vector<AudioDevice>> list_audio_devices_job(const audio::AudioPlatform& platform) {
    return enumerate_audio_devices(platform);
}

Result<std::vector<AudioDevice>> list_audio_devices_job() {
    return list_audio_devices_job(audio::system_audio_platform());
}

// Each ancestor is compared with the starting process's executable, not with its child's. If 310
// and its parent 300 both run "browser" and the parent of 300 runs "init", the result is 300. A
// process whose executable cannot be read is its own root.
std::uint32_t find_root_process(audio::ProcessInfo& processes, std::uint32_t pid) {
    const auto own = processes.process_exe_stem(pid);
    if (!own) return pid;
    std::uint32_t cur = pid;
    // The bound ends the walk even if the reported parents form a loop; the process reached by
    // then is returned.
    for (int step = 0; step < 24; ++step) {
        const auto parent = processes.parent_process_id(cur);
        if (!parent || *parent == 0 || *parent == cur) return cur;
        const auto stem = processes.process_exe_stem(*parent);
        if (!stem || !same_ignoring_ascii_case(*stem, *own)) return cur;
        cur = *parent;
    }
    return cur;
}

// The result follows the map's unspecified order, so the caller has to sort it.
std::vector<AppSourceEntry> collect_app_devices(const AppMap& apps) {
    std::vector<AppSourceEntry> entries;
    entries.reserve(apps.size());
    for (const auto& [pid, entry] : apps) {
        std::string name = is_blank(entry.name) ? fill(texts::unnamed_process, {std::to_string(pid)})
                                                : entry.name;
        entries.push_back(AppSourceEntry{std::move(name), pid, entry.active});
    }
    return entries;
}

}  // namespace rec
