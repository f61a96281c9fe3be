#include "audio/sound_server.hpp"

#include <gtest/gtest.h>

namespace rec::audio {
namespace {

class FakeProbe final : public ServerProbe {
public:
    FakeProbe(std::optional<std::string> pulse, bool pipewire) : pulse_(std::move(pulse)), pipewire_(pipewire) {}
    std::optional<std::string> pulse_server_name() override { return pulse_; }
    bool pipewire_answers() override { return pipewire_; }

private:
    std::optional<std::string> pulse_;
    bool pipewire_;
};

TEST(SoundServerChoice, FollowsWhatTheServersSayOfThemselves) {
    struct Case {
        const char* what;
        std::optional<std::string> pulse_name;
        bool pipewire;
        SoundServer chosen;
    };
    const Case cases[] = {
        {"PulseAudio", "pulseaudio", false, SoundServer::pulseaudio},
        // A PipeWire daemon beside a real PulseAudio server does not serve the desktop's sound.
        {"PulseAudio beside a PipeWire daemon", "pulseaudio", true, SoundServer::pulseaudio},
        {"PulseAudio on PipeWire", "PulseAudio (on PipeWire 0.3.65)", true, SoundServer::pipewire},
        // It names itself so even when the native socket is out of reach: the native layer's
        // steps then fail with their own texts.
        {"PulseAudio on PipeWire, native socket not found", "PulseAudio (on PipeWire 0.3.65)", false,
         SoundServer::pipewire},
        {"PipeWire without a PulseAudio server", std::nullopt, true, SoundServer::pipewire},
        {"neither", std::nullopt, false, SoundServer::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProbe probe(c.pulse_name, c.pipewire);
        EXPECT_EQ(choose_sound_server(probe), c.chosen);
    }
}

}  // namespace
}  // namespace rec::audio
