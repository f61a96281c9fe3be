/*
 * Turns libpulse's callback-style queries into blocking calls that return plain structs. Each
 * query passes the address of a local collector to libpulse, and finish then runs the connection's
 * loop until the answer is in or time runs out. Names are copied into strings, as libpulse's info
 * structs last only for the callback. sink_input_from also serves code that looks up a single
 * sink-input.
 */
#include "audio/pulse_devices.hpp"

#include <charconv>
#include <cstring>

namespace rec::audio {
namespace {

// Filled by collect through a raw pointer, so it must outlive the operation; finish sees to that
// by cancelling an operation that timed out.
template <class T>
struct Listing {
    std::vector<T> items;
    bool done = false;
    bool failed = false;
};

// The fields sinks and sources share.
template <class Info>
PulseDevice device_base(const Info& i) {
    PulseDevice d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.spec = i.sample_spec;
    d.map = i.channel_map;
    return d;
}

PulseDevice device_from(const pa_sink_info& i) {
    PulseDevice d = device_base(i);
    d.is_sink = true;
    d.monitor_source = i.monitor_source_name ? i.monitor_source_name : "";
    return d;
}

PulseDevice device_from(const pa_source_info& i) {
    PulseDevice d = device_base(i);
    d.is_monitor = i.monitor_of_sink != PA_INVALID_INDEX;
    return d;
}

template <class Info, class T>
void collect(pa_context*, const Info* info, int eol, void* data) {
    auto* l = static_cast<Listing<T>*>(data);
    // A negative eol is an error, a positive one the end of the list, and 0 a call with one item.
    if (eol < 0) {
        l->failed = true;
        l->done = true;
    } else if (eol > 0) {
        l->done = true;
    } else if (info) {
        if constexpr (std::is_same_v<T, PulseSinkInput>)
            l->items.push_back(sink_input_from(*info));
        else
            l->items.push_back(device_from(*info));
    }
}

template <class T>
Result<std::vector<T>> run_listing(PulseConnection& c, pa_operation* op, Listing<T>& l) {
    // finish also returns true for a cancelled operation, such as one ended by a lost connection,
    // so done must confirm that the list is complete.
    if (!c.finish(op) || l.failed || !l.done) return c.error_or("the sound server did not answer");
    return std::move(l.items);
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

PulseSinkInput sink_input_from(const pa_sink_input_info& info) {
    PulseSinkInput s;
    s.index = info.index;
    s.sink = info.sink;
    s.corked = info.corked != 0;
    // The id is text set by the client, so the whole string must be a number that fits 32 bits:
    // "1234" gives 1234, while "1234x", an empty text or "4294967296" leaves pid unset.
    if (const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
        std::uint32_t v = 0;
        const char* end = pid + std::strlen(pid);
        auto [p, ec] = std::from_chars(pid, end, v);
        if (ec == std::errc() && p == end) s.pid = v;
    }
    if (const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME)) s.app_name = name;
    if (const char* role = pa_proplist_gets(info.proplist, PA_PROP_MEDIA_ROLE)) s.media_role = role;
    return s;
}

Result<std::vector<PulseDevice>> list_sinks(PulseConnection& c) {
    Listing<PulseDevice> l;
    return run_listing(c, pa_context_get_sink_info_list(c.context(), collect<pa_sink_info, PulseDevice>, &l), l);
}

Result<std::vector<PulseDevice>> list_sources(PulseConnection& c) {
    Listing<PulseDevice> l;
    return run_listing(c, pa_context_get_source_info_list(c.context(), collect<pa_source_info, PulseDevice>, &l), l);
}

Result<std::vector<PulseSinkInput>> list_sink_inputs(PulseConnection& c) {
    Listing<PulseSinkInput> l;
    return run_listing(
        c, pa_context_get_sink_input_info_list(c.context(), collect<pa_sink_input_info, PulseSinkInput>, &l), l);
}

Result<PulseDevice> find_device(PulseConnection& c, const std::string& name, bool sink) {
    // c_str would end the name at an embedded NUL and look up the shorter one: "a", NUL, "b" would
    // be searched as "a".
    if (has_nul(name) || name.empty()) return Error(pa_strerror(PA_ERR_NOENTITY));
    Listing<PulseDevice> l;
    pa_operation* op =
        sink ? pa_context_get_sink_info_by_name(c.context(), name.c_str(), collect<pa_sink_info, PulseDevice>, &l)
             : pa_context_get_source_info_by_name(c.context(), name.c_str(), collect<pa_source_info, PulseDevice>, &l);
    auto found = run_listing(c, op, l);
    if (!found) return std::move(found).error();
    if (found.value().empty()) return Error(pa_strerror(PA_ERR_NOENTITY));
    return found.value().front();
}

Result<std::string> default_device_name(PulseConnection& c, bool sink) {
    struct Answer {
        std::optional<std::string> name;
        bool done = false;
        bool sink;
    } answer{std::nullopt, false, sink};
    // A missing name still sets done, so a server without a default gives PA_ERR_NOENTITY and not
    // the no-answer text.
    auto cb = [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        const char* n = info ? (a->sink ? info->default_sink_name : info->default_source_name) : nullptr;
        if (n) a->name = n;
        a->done = true;
    };
    if (!c.finish(pa_context_get_server_info(c.context(), cb, &answer)) || !answer.done)
        return c.error_or("the sound server did not answer");
    if (!answer.name) return Error(pa_strerror(PA_ERR_NOENTITY));
    return *answer.name;
}

}  // namespace rec::audio
