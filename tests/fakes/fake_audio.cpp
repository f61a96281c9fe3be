/*
 * Plays test-written scripts back through the audio interfaces, so that capture and device code
 * runs without hardware. FakeAudioSystem hands out an enumerator, which leads to endpoints, and
 * these lead to sessions and capture clients; a process loopback activation leads to a client too.
 * Enumerators read the system's live scripts, while endpoints, collections, sessions and
 * activations work on copies taken when they are made. A ClientScript is held by shared pointer,
 * so those copies still lead to the one object whose log the test reads. Scripted failures come
 * back as Error results.
 */
#include "fakes/fake_audio.hpp"

#include <cstring>

namespace rec::fakes {

using audio::Flow;
using audio::StreamFlags;
using audio::StreamFormat;

// The latch has no way to close again, so a thread that waits after this call passes straight
// through.
void Latch::open() {
    std::lock_guard<std::mutex> l(mutex_);
    open_ = true;
    cv_.notify_all();
}
bool Latch::is_open() const {
    std::lock_guard<std::mutex> l(mutex_);
    return open_;
}
void Latch::wait() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return open_; });
}
bool Latch::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mutex_);
    // Gives the predicate's value at the end: false means the latch was still closed when the
    // timeout ran out.
    return cv_.wait_for(l, timeout, [&] { return open_; });
}

// Samples are interleaved and channels must not be zero. Six samples in two channels give 3 frames
// and 24 bytes; with five samples the frame count rounds down to 2 while all 20 bytes are kept.
FakePacket FakePacket::float32(const std::vector<float>& samples, std::uint16_t channels) {
    FakePacket p;
    p.frames = static_cast<std::uint32_t>(samples.size() / channels);
    p.bytes.resize(samples.size() * 4);
    std::memcpy(p.bytes.data(), samples.data(), p.bytes.size());
    return p;
}
FakePacket FakePacket::int16(const std::vector<std::int16_t>& samples, std::uint16_t channels) {
    FakePacket p;
    p.frames = static_cast<std::uint32_t>(samples.size() / channels);
    p.bytes.resize(samples.size() * 2);
    std::memcpy(p.bytes.data(), samples.data(), p.bytes.size());
    return p;
}
// The frame count is taken as given and not checked against the byte count, so the caller has to
// keep the two in step with the script's format.
FakePacket FakePacket::raw(std::vector<std::uint8_t> bytes, std::uint32_t frames) {
    FakePacket p;
    p.frames = frames;
    p.bytes = std::move(bytes);
    return p;
}
FakePacket FakePacket::silence(std::uint32_t frames) {
    FakePacket p;
    p.frames = frames;
    p.silent = true;
    // 64 bytes per frame leaves room for wide formats, such as 8 channels of 8 bytes. The cast
    // widens before multiplying, and the non-zero fill makes a reader that ignores the silent flag
    // show up in its output.
    p.bytes.assign(static_cast<std::size_t>(frames) * 64, 0xAB);  // garbage: must not be read
    return p;
}
// The silent flag stays false, so the reader gets a frame count with a null pointer and no other
// hint.
FakePacket FakePacket::hole(std::uint32_t frames) {
    FakePacket p;
    p.frames = frames;
    p.null_data = true;
    return p;
}

ClientScript::Log ClientScript::log() const {
    // The mutex member is not mutable, hence the cast; it is valid as long as the script object
    // was not itself created const. The caller gets a snapshot copied under the lock.
    std::lock_guard<std::mutex> l(const_cast<std::mutex&>(mutex));
    return log_;
}

namespace {

Error fake_error(const std::string& text) { return Error(text); }

// One object serves as both client and capture client. The log and call counts are guarded by the
// script's mutex, but the packet position is not, so one thread at a time may drive a client.
class FakeClient final : public audio::AudioClient, public audio::CaptureClient {
public:
    explicit FakeClient(std::shared_ptr<ClientScript> s) : s_(std::move(s)) {}
    ~FakeClient() override {
        // The guard unlocks at the end of the body, before the member s_ gives up its reference,
        // so the mutex still exists at that point.
        std::lock_guard<std::mutex> l(s_->mutex);
        s_->log_.destroyed = true;
    }

    Result<StreamFormat> mix_format() override {
        if (auto e = fails(ClientStep::mix_format)) return *e;
        return s_->format;
    }
    Result<void> initialize(const StreamFormat& format, StreamFlags flags,
                            std::int64_t duration) override {
        // Blocks before taking the mutex, so a test can read the log while the thread is held
        // here.
        if (s_->hold_in_setup) s_->hold_in_setup->wait();
        if (auto e = fails(ClientStep::initialize)) return *e;
        // Locked after fails() has returned, because fails() takes the same non-recursive mutex
        // and would deadlock otherwise.
        std::lock_guard<std::mutex> l(s_->mutex);
        s_->log_.initialized_formats.push_back(format);
        s_->log_.initialized_flags.push_back(flags);
        s_->log_.buffer_durations.push_back(duration);
        return {};
    }
    Result<audio::CaptureClient*> capture_client() override {
        if (auto e = fails(ClientStep::capture_client)) return *e;
        // The pointer refers to this same object and passes no ownership, so it is good only while
        // the client lives.
        return static_cast<audio::CaptureClient*>(this);
    }
    Result<void> start() override {
        if (auto e = fails(ClientStep::start)) return *e;
        std::lock_guard<std::mutex> l(s_->mutex);
        ++s_->log_.starts;
        return {};
    }
    Result<void> stop() override {
        {
            // Counted before the failure check, so a failing stop still shows in the log, whereas
            // a failing start does not. The inner block frees the mutex for fails().
            std::lock_guard<std::mutex> l(s_->mutex);
            ++s_->log_.stops;
        }
        if (auto e = fails(ClientStep::stop)) return *e;
        return {};
    }

    Result<std::uint32_t> next_packet_size() override {
        // Opened ahead of the failure check, so a test waiting for the loop is released even if
        // the first call is scripted to fail.
        s_->reached_loop->open();
        if (auto e = fails(ClientStep::next_packet_size)) return *e;
        const FakePacket* p = current();
        // Zero means the pass has no more packets; a packet scripted with 0 frames looks the same
        // to the caller.
        return p ? p->frames : 0u;
    }
    // Does not advance: repeated calls give the same packet until release_buffer moves on. The
    // data pointer leads into the script's own bytes, so passes must not change while it is in
    // use.
    Result<audio::Packet> get_buffer() override {
        if (auto e = fails(ClientStep::get_buffer)) return *e;
        const FakePacket* p = current();
        if (!p) return fake_error("fake: get_buffer without a packet");
        audio::Packet out;
        out.frames = p->frames;
        out.silent = p->silent;
        out.data = p->null_data ? nullptr : p->bytes.data();
        return out;
    }
    Result<void> release_buffer(std::uint32_t frames) override {
        if (auto e = fails(ClientStep::release_buffer)) return *e;
        if (!current()) return fake_error("fake: release without a packet");
        // This step makes the next packet current. The frame count is logged as the caller passed
        // it, without comparing it to the packet, so a test can check the total.
        ++index_in_pass_;
        std::lock_guard<std::mutex> l(s_->mutex);
        ++s_->log_.packets_released;
        s_->log_.frames_released += frames;
        return {};
    }
    void wait_delivered(std::chrono::steady_clock::time_point moment) override {
        std::lock_guard<std::mutex> l(s_->mutex);
        s_->log_.delivered_waits.push_back(moment);
    }
    // Ignores the duration and ends the current pass. The callback and the latch come first, with
    // no lock held, so either may be paired with a log() call; the logged pass count does not yet
    // include the pass that is ending.
    void wait(std::chrono::milliseconds) override {
        const std::size_t finished = pass_;
        if (s_->on_wait) s_->on_wait(finished);
        if (s_->hold_in_wait) s_->hold_in_wait->wait();
        // Packets left unreleased in the old pass are skipped, since the position restarts at the
        // next one.
        ++pass_;
        index_in_pass_ = 0;
        {
            std::lock_guard<std::mutex> l(s_->mutex);
            s_->log_.passes = pass_;
        }
        for (auto& f : s_->flags_at)
            if (f.pass == finished && f.flag) f.flag->store(f.value);
        // With two scripted passes, the first wait makes pass_ 1 and leaves the flag alone, and
        // the second makes it 2 and sets it. With no passes, the first wait sets it.
        if (s_->stop_when_done && pass_ >= s_->passes.size()) s_->stop_when_done->store(true);
    }

private:
    // Null both past the last scripted pass and past the last packet of a pass.
    const FakePacket* current() const {
        if (pass_ >= s_->passes.size()) return nullptr;
        const auto& pass = s_->passes[pass_];
        return index_in_pass_ < pass.size() ? &pass[index_in_pass_] : nullptr;
    }
    std::optional<Error> fails(ClientStep step) {
        std::lock_guard<std::mutex> l(s_->mutex);
        // n is the number of earlier calls to this step, failed ones included. Because the match
        // is exact, after_calls = 2 fails the third call alone and the fourth succeeds again.
        const std::size_t n = s_->calls[step]++;
        for (const auto& f : s_->failures)
            if (f.step == step && f.after_calls == n) return fake_error(f.text);
        return std::nullopt;
    }

    std::shared_ptr<ClientScript> s_;
    std::size_t pass_ = 0;
    std::size_t index_in_pass_ = 0;
};

class FakeSession final : public audio::AudioSession {
public:
    explicit FakeSession(SessionScript s) : s_(std::move(s)) {}
    Result<bool> is_system_sounds() override {
        if (s_.fail_system_sounds) return fake_error(*s_.fail_system_sounds);
        return s_.system_sounds;
    }
    Result<std::uint32_t> process_id() override {
        if (s_.fail_pid) return fake_error(*s_.fail_pid);
        return s_.pid;
    }
    Result<bool> is_active() override {
        if (s_.fail_state) return fake_error(*s_.fail_state);
        return s_.active;
    }
    Result<std::string> display_name() override {
        if (s_.fail_display_name) return fake_error(*s_.fail_display_name);
        return s_.display_name;
    }

private:
    SessionScript s_;
};

class FakeSessions final : public audio::SessionEnumerator {
public:
    // Copies the endpoint script, so the enumerator stays usable after its endpoint is gone.
    explicit FakeSessions(const EndpointScript& e) : e_(e) {}
    Result<std::uint32_t> count() override {
        if (e_.fail_session_count) return fake_error(*e_.fail_session_count);
        return static_cast<std::uint32_t>(e_.sessions.size());
    }
    Result<std::unique_ptr<audio::AudioSession>> session(std::uint32_t i) override {
        if (i >= e_.sessions.size()) return fake_error("fake: no such session");
        if (e_.sessions[i].fail_get) return fake_error(*e_.sessions[i].fail_get);
        return std::unique_ptr<audio::AudioSession>(std::make_unique<FakeSession>(e_.sessions[i]));
    }

private:
    EndpointScript e_;
};

class FakeEndpoint final : public audio::Endpoint {
public:
    explicit FakeEndpoint(EndpointScript e) : e_(std::move(e)) {}
    Result<std::string> id() override {
        if (e_.fail_id) return fake_error(*e_.fail_id);
        return e_.id;
    }
    Result<std::string> friendly_name() override {
        if (e_.fail_name) return fake_error(*e_.fail_name);
        return e_.name;
    }
    Result<std::unique_ptr<audio::AudioClient>> activate_client() override {
        if (e_.fail_activate) return fake_error(*e_.fail_activate);
        // Activating twice gives two clients over one script: each starts at pass 0, but their log
        // and call counts add up.
        return make_fake_client(e_.client);
    }
    Result<std::unique_ptr<audio::SessionEnumerator>> sessions() override {
        if (e_.fail_sessions) return fake_error(*e_.fail_sessions);
        return std::unique_ptr<audio::SessionEnumerator>(std::make_unique<FakeSessions>(e_));
    }

private:
    EndpointScript e_;
};

class FakeCollection final : public audio::EndpointCollection {
public:
    explicit FakeCollection(const FlowScript& f) : f_(f) {}
    Result<std::uint32_t> count() override {
        if (f_.fail_count) return fake_error(*f_.fail_count);
        return static_cast<std::uint32_t>(f_.endpoints.size());
    }
    Result<std::unique_ptr<audio::Endpoint>> item(std::uint32_t i) override {
        if (i >= f_.endpoints.size()) return fake_error("fake: index out of range");
        // Fails this one item; its neighbours can still be fetched.
        if (f_.endpoints[i].fail_item) return fake_error(*f_.endpoints[i].fail_item);
        return std::unique_ptr<audio::Endpoint>(std::make_unique<FakeEndpoint>(f_.endpoints[i]));
    }

private:
    FlowScript f_;
};

class FakeEnumerator final : public audio::DeviceEnumerator {
public:
    // Keeps a reference, so the system must outlive the enumerator.
    explicit FakeEnumerator(FakeAudioSystem& sys) : sys_(sys) {}
    Result<std::unique_ptr<audio::Endpoint>> default_endpoint(Flow flow) override {
        const FlowScript& f = sys_.flow(flow);
        if (!f.default_id) return fake_error("fake: no default endpoint");
        for (const auto& e : f.endpoints)
            if (e.id == *f.default_id)
                return std::unique_ptr<audio::Endpoint>(std::make_unique<FakeEndpoint>(e));
        // A default id that matches no listed endpoint still yields an endpoint, with that id, an
        // empty name and no sessions.
        EndpointScript only_id;
        only_id.id = *f.default_id;
        return std::unique_ptr<audio::Endpoint>(std::make_unique<FakeEndpoint>(only_id));
    }
    Result<std::unique_ptr<audio::EndpointCollection>> active_endpoints(Flow flow) override {
        const FlowScript& f = sys_.flow(flow);
        if (f.fail_enumerate) return fake_error(*f.fail_enumerate);
        return std::unique_ptr<audio::EndpointCollection>(std::make_unique<FakeCollection>(f));
    }
    Result<std::unique_ptr<audio::Endpoint>> open_endpoint(const std::string& id, Flow flow) override {
        // Noted before any failure check, so refused opens appear in opened() as well.
        sys_.note_open(id, flow);
        if (sys_.fail_open) return fake_error(*sys_.fail_open);
        for (const auto& e : sys_.flow(flow).endpoints)
            if (e.id == id)
                return std::unique_ptr<audio::Endpoint>(std::make_unique<FakeEndpoint>(e));
        return fake_error(FakeAudioSystem::not_found_text);
    }

private:
    FakeAudioSystem& sys_;
};

class FakeActivation final : public audio::LoopbackActivation {
public:
    explicit FakeActivation(LoopbackScript s) : s_(std::move(s)) {}
    // Answers at once instead of using up the timeout.
    bool wait_completed(std::chrono::milliseconds) override { return s_.completes; }
    Result<audio::ActivationResult> result() override {
        if (!s_.completes) return fake_error("fake: activation has not completed");
        if (s_.fail_result) return fake_error(*s_.fail_result);
        audio::ActivationResult r;
        r.code = s_.code;
        r.code_description = s_.code_description;
        // The client is supplied whatever the code is, so a test of a failed activation without a
        // client has to set no_client too.
        if (!s_.no_client) r.client = make_fake_client(s_.client);
        return r;
    }

private:
    LoopbackScript s_;
};

}  // namespace

std::unique_ptr<audio::AudioClient> make_fake_client(std::shared_ptr<ClientScript> script) {
    return std::make_unique<FakeClient>(std::move(script));
}

Result<std::unique_ptr<audio::DeviceEnumerator>> FakeAudioSystem::create_enumerator() {
    if (fail_connect) return fake_error(*fail_connect);
    return std::unique_ptr<audio::DeviceEnumerator>(std::make_unique<FakeEnumerator>(*this));
}

Result<std::unique_ptr<audio::LoopbackActivation>> FakeAudioSystem::activate_process_loopback(
    std::uint32_t pid) {
    {
        // Recorded before the script lookup, so attempts that fail to start are logged too.
        std::lock_guard<std::mutex> l(mutex_);
        activations_.push_back(pid);
    }
    auto it = loopback.find(pid);
    if (it == loopback.end()) return fake_error("fake: no loopback script for this process");
    if (it->second.fail_start) return fake_error(*it->second.fail_start);
    return std::unique_ptr<audio::LoopbackActivation>(std::make_unique<FakeActivation>(it->second));
}

std::vector<std::uint32_t> FakeAudioSystem::activations() const {
    std::lock_guard<std::mutex> l(mutex_);
    return activations_;
}
std::vector<std::pair<std::string, Flow>> FakeAudioSystem::opened() const {
    std::lock_guard<std::mutex> l(mutex_);
    return opened_;
}
void FakeAudioSystem::note_open(const std::string& id, Flow f) {
    std::lock_guard<std::mutex> l(mutex_);
    opened_.emplace_back(id, f);
}

// An unknown process and a known one without a parent both give an empty result.
std::optional<std::uint32_t> FakeProcessInfo::parent_process_id(std::uint32_t pid) {
    auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second.parent;
}
std::optional<std::string> FakeProcessInfo::process_exe_stem(std::uint32_t pid) {
    auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second.stem;
}

}  // namespace rec::fakes
