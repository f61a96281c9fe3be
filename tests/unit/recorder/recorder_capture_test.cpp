// The Recorder over the real capture threads and the scripted audio layer. The start-up wait
// ends on the layer's latches (the thread reached its loop, or ended) instead of the clock.
#include <gtest/gtest.h>

#include "fakes/fake_audio.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/wav_file.hpp"
#include "recorder/recorder.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

// Runs the recorder against one scripted endpoint, "speakers". The fixture and the endpoint share
// a single ClientScript, so the start-up wait watches the same latch that the capture thread
// opens.
class RecorderOverLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keep test processes running at the same time out of each
        // other's folder.
        dir = fs::temp_directory_path() / ("recorder-layer-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        script->format = audio::StreamFormat{audio::format_tag_ieee_float, 2, 44100, 32, false};
        // Ten packets of 441 stereo frames make 4410 frames, which is 0.1 s at 44100 Hz.
        for (int i = 0; i < 10; ++i)
            script->passes.push_back({fakes::FakePacket::float32(std::vector<float>(2 * 441, 0.5f), 2)});
        fakes::EndpointScript speakers;
        speakers.id = "speakers";
        speakers.name = "Speakers";
        speakers.client = script;
        fake.audio->render.endpoints.push_back(speakers);

        CaptureBodies bodies = system_capture_bodies(fake.platform());
        // The timeout argument is ignored. Checking ended() as well as the latch covers a thread
        // that fails before it gets to its loop, as with the unknown device.
        bodies.start_wait = [this](std::chrono::milliseconds, const std::function<bool()>& ended) {
            testing::eventually([&] { return ended() || script->reached_loop->is_open(); });
        };
        recorder = Recorder::create(std::move(bodies));
    }
    void TearDown() override { fs::remove_all(dir); }

    fakes::FakePlatform fake;
    std::shared_ptr<fakes::ClientScript> script = std::make_shared<fakes::ClientScript>();
    std::shared_ptr<Recorder> recorder;
    fs::path dir;
};

TEST_F(RecorderOverLayerTest, UnknownDeviceFailsTheStartAndLeavesNoFile) {
    auto started = recorder->start("nowhere", "Nowhere", "output", "r1", dir / "r1.wav");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "打开音频设备失败");
    EXPECT_FALSE(fs::exists(dir / "r1.wav"));
    EXPECT_EQ(recorder->status().message, "打开音频设备失败");
}

TEST_F(RecorderOverLayerTest, RecordsUntilStoppedAndCompletesTheFile) {
    ASSERT_TRUE(recorder->start("speakers", "Speakers", "output", "r1", dir / "r1.wav"));
    // Packets are counted after start has returned, so this polls. The script holds no frames
    // beyond 4410, so the exact comparison below cannot overshoot.
    ASSERT_TRUE(testing::eventually([&] { return recorder->status().elapsed_secs >= 0.1; }));
    auto status = recorder->status();
    EXPECT_EQ(status.state, "recording");
    EXPECT_DOUBLE_EQ(status.elapsed_secs, 0.1);  // 4410 frames at the rate the thread set

    // finish takes over the stopped record, and the file is read only after it has returned.
    auto finished = recorder->finish(std::move(recorder->stop().value()));
    ASSERT_TRUE(finished);
    EXPECT_DOUBLE_EQ(finished->duration_secs, 0.1);
    const auto wav = testing::read_wav(dir / "r1.wav");
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.sample_rate, 44100u);
    EXPECT_EQ(wav.frames(), 4410u);
    EXPECT_EQ(finished->file_size, wav.bytes.size());
}

}  // namespace
}  // namespace rec
