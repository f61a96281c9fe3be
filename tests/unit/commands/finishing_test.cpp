#include "commands/finishing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "fakes/fake_app.hpp"
#include "fakes/scripted_capture.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;

// Collects events together with whether the recording's finishing mark was still set.
struct MarkWatchingEmitter : EventEmitter {
    std::shared_ptr<BackgroundJobs> jobs;
    std::string id;
    struct Event {
        std::string name, payload;
        bool marked;
    };
    std::vector<Event> events;
    void emit(const std::string& name, const std::string& payload) override {
        events.push_back({name, payload, jobs->is_marked(JobKind::finishing, id)});
    }
};

// A fake ffmpeg: logs its arguments, then behaves as the file "<encoder>.mode" beside it says:
// "ok:N" writes N zero bytes to the output, "mp3" copies good.mp3 beside it (a whole MP3 of the
// WAV's length), "cut:N" its first N bytes, "fail:TEXT" prints TEXT to standard error and
// exits 1, "full:TEXT" writes good.mp3, prints TEXT and exits 0 (a write error ffmpeg survives).
const char* fake_ffmpeg_script = R"(#!/bin/sh
dir=$(dirname "$0")
for a; do out=$a; done
enc=; prev=
for a; do [ "$prev" = "-codec:a" ] && enc=$a; prev=$a; done
[ -e "$out" ] && echo "output existed" >> "$dir/argv.log"
printf '%s\n' "$*" >> "$dir/argv.log"
mode=$(cat "$dir/$enc.mode" 2>/dev/null || echo mp3)
case $mode in
  ok:*) head -c "${mode#ok:}" /dev/zero > "$out"; exit 0;;
  mp3) cp "$dir/good.mp3" "$out"; exit 0;;
  cut:*) head -c "${mode#cut:}" "$dir/good.mp3" > "$out"; exit 0;;
  fail:*) printf '%s' "${mode#fail:}" >&2; exit 1;;
  full:*) cp "$dir/good.mp3" "$out"; printf '%s' "${mode#full:}" >&2; exit 0;;
esac
)";

class FinishingTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("finishing-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        dir = root / "recordings";
        tools = root / "tools";
        fs::create_directories(dir);
        fs::create_directories(tools);
        std::ofstream(tools / "ffmpeg") << fake_ffmpeg_script;
        ::chmod((tools / "ffmpeg").c_str(), 0755);
        recorder = Recorder::create(fake.bodies());
        emitter->jobs = jobs;
        emitter->id = id;
    }
    void TearDown() override { fs::remove_all(root); }

    void mode(const std::string& encoder, const std::string& m) { std::ofstream(tools / (encoder + ".mode")) << m; }
    // The WAV of the recording, and the whole MP3 the fake writes for it.
    void write_take(std::uint32_t frames) {
        testing::write_wav(wav(), 48000, 2, frames);
        fakes::write_text_file(tools / "good.mp3", testing::mp3_bytes(frames));
    }
    std::string argv_log() { return fakes::read_text_file(tools / "argv.log"); }

    // A recording stopped just now, whose thread completes its file after the stop.
    FinishingJob stopped_job(bool convert, std::uint32_t bitrate = 256) {
        EXPECT_TRUE(recorder->start("sink", "Speakers", "output", id, wav()));
        write_take(48000);
        return job_for(std::move(recorder->stop().value()), convert, bitrate);
    }
    FinishingJob job_for(FinishedRecording finished, bool convert, std::uint32_t bitrate = 256) {
        FinishingJob job;
        job.app.emitter = emitter;
        job.recordings_dir = dir;
        job.finished = std::move(finished);
        job.id = id;
        job.convert = convert;
        job.bitrate = bitrate;
        job.recorder = recorder;
        job.locate_ffmpeg = [this]() -> Result<fs::path> { return tools / "ffmpeg"; };
        return job;
    }
    // Finishes through the job owner, as a stop does, and waits for the final report.
    void finalise(FinishingJob finishing) {
        auto job = std::make_shared<FinishingJob>(std::move(finishing));
        JobLaunch launch;
        launch.kind = JobKind::finishing;
        launch.id = id;
        launch.body = [job] { return finish_recording(*job); };
        launch.on_crash = [app = job->app, id = id](const std::optional<std::string>& text) {
            report_finishing_crash(app, id, text);
        };
        ASSERT_TRUE(jobs->start(std::move(launch)));
        jobs->wait_for_jobs();
    }
    std::string error_payload(const std::string& error) const {
        return json({{"error", error}, {"id", id}}).dump();
    }
    fs::path wav() const { return dir / (id + ".wav"); }
    fs::path mp3() const { return dir / (id + ".mp3"); }
    fs::path working_mp3() const { return dir / (id + ".convert.tmp.mp3"); }

    // The one event the thread sent, with the mark already gone.
    MarkWatchingEmitter::Event only_event() {
        EXPECT_EQ(emitter->events.size(), 1u);
        if (emitter->events.empty()) return {};
        EXPECT_FALSE(emitter->events[0].marked) << "the mark must be released before the event";
        return emitter->events[0];
    }

    fs::path root, dir, tools;
    const std::string id = "20260101120000-0000abcd";
    testing::ScriptedCapture fake;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<BackgroundJobs> jobs = BackgroundJobs::create();
    std::shared_ptr<MarkWatchingEmitter> emitter = std::make_shared<MarkWatchingEmitter>();
};

TEST_F(FinishingTest, WavIsSavedWithoutFfmpeg) {
    finalise(stopped_job(false));
    auto e = only_event();
    EXPECT_EQ(e.name, "recording-saved");
    auto record = ojson::parse(e.payload);
    EXPECT_EQ(e.payload.substr(0, 7), R"({"id":")");  // the record keeps its key order
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["status"], "done");
    EXPECT_EQ(record["deviceName"], "");
    EXPECT_DOUBLE_EQ(record["durationSecs"].get<double>(), 1.0);
    EXPECT_FALSE(fs::exists(tools / "argv.log"));
    EXPECT_EQ(recorder->status().message, "");
}

TEST_F(FinishingTest, Mp3ConversionReplacesTheWav) {
    finalise(stopped_job(true, 256));
    auto e = only_event();
    EXPECT_EQ(e.name, "mp3-convert-done");
    EXPECT_EQ(ojson::parse(e.payload)["fileName"], id + ".mp3");
    EXPECT_FALSE(fs::exists(wav()));
    EXPECT_EQ(fakes::read_text_file(mp3()), testing::mp3_bytes(48000));
    EXPECT_EQ(argv_log(), "-y -hide_banner -loglevel error -i " + wav().string() +
                              " -threads 0 -codec:a libmp3lame -b:a 256k -compression_level 0 -vn " +
                              working_mp3().string() + "\n");
}

TEST_F(FinishingTest, SecondEncoderIsTriedWhenTheFirstFails) {
    mode("libmp3lame", "fail:");
    mode("mp3", "mp3");
    finalise(stopped_job(true, 192));
    EXPECT_EQ(only_event().name, "mp3-convert-done");
    EXPECT_FALSE(fs::exists(wav()));
    EXPECT_NE(argv_log().find(" -threads 0 -codec:a mp3 -b:a 192k -vn " + working_mp3().string() + "\n"),
              std::string::npos);
}

TEST_F(FinishingTest, FailedConversionKeepsTheWav) {
    mode("libmp3lame", "fail:lame broke");
    mode("mp3", "fail: \n\t ");
    finalise(stopped_job(true));
    auto e = only_event();
    EXPECT_EQ(e.name, "mp3-convert-error");
    EXPECT_EQ(e.payload, json({{"error", "转 MP3 失败: 编码器 mp3 失败（请确认 ffmpeg 支持 libmp3lame）"}, {"id", id}}).dump());
    EXPECT_TRUE(fs::exists(wav()));
    EXPECT_FALSE(fs::exists(mp3()));
}

TEST_F(FinishingTest, ConversionAttempts) {
    struct Case {
        const char* name;
        std::string lame, mp3;
        std::uint32_t bitrate;
        bool precreate_mp3;
        std::string expected_error;  // empty: success
        std::vector<std::string> expected_rates;  // one per attempt that ran
    };
    const std::string too_short = "转 MP3 失败: 转 MP3 结果异常（文件过短）（请确认 ffmpeg 支持 libmp3lame）";
    const std::string full = "Error writing trailer of x.mp3: No space left on device";
    const std::vector<Case> cases = {
        {"63 bytes are too short, a whole MP3 is enough", "ok:63", "mp3", 320, false, "", {"320k", "320k"}},
        {"both results too short", "ok:10", "ok:63", 320, false, too_short, {"320k", "320k"}},
        // A result is whole or nothing: 1000 bytes that are no MP3, an MP3 cut short (its last
        // frames missing, its Info count too high).
        {"results that are not whole", "ok:1000", "cut:2000", 320, false, too_short, {"320k", "320k"}},
        {"a write error with exit code 0", "full:" + full, "full:" + full, 320, false,
         "转 MP3 失败: " + full + "（请确认 ffmpeg 支持 libmp3lame）", {"320k", "320k"}},
        {"stderr text is the last error", "fail:x", "fail:  bad encoder  ", 128, false,
         "转 MP3 失败: bad encoder（请确认 ffmpeg 支持 libmp3lame）", {"128k", "128k"}},
        {"an unknown bitrate becomes 320", "mp3", "", 160, false, "", {"320k"}},
        {"a stale mp3 is removed first", "mp3", "", 192, true, "", {"192k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tools / "argv.log");
        mode("libmp3lame", c.lame);
        mode("mp3", c.mp3);
        write_take(4800);
        if (c.precreate_mp3) std::ofstream(mp3()) << "old";
        auto result = convert_wav_to_mp3(wav(), mp3(), c.bitrate, [this]() -> Result<fs::path> { return tools / "ffmpeg"; });
        if (c.expected_error.empty()) {
            EXPECT_TRUE(result);
            EXPECT_GE(fs::file_size(mp3()), 64u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected_error);
            EXPECT_FALSE(fs::exists(mp3()));
        }
        // ffmpeg writes under a working name, which is gone afterwards whatever the outcome.
        const std::string log = argv_log();
        EXPECT_NE(log.find(working_mp3().string() + "\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(working_mp3()));
        EXPECT_EQ(log.find("output existed"), std::string::npos);
        std::size_t runs = 0;
        for (std::size_t at = 0; (at = log.find("-b:a ", at)) != std::string::npos; ++at, ++runs)
            EXPECT_EQ(log.substr(at + 5, c.expected_rates[0].size()), c.expected_rates[std::min(runs, c.expected_rates.size() - 1)]);
        EXPECT_EQ(runs, c.expected_rates.size());
        fs::remove(mp3());
    }
}

// An MP3 of another length than its WAV is no whole conversion of it.
TEST_F(FinishingTest, ConversionOfAnotherLengthIsRefused) {
    const auto locate = [this]() -> Result<fs::path> { return tools / "ffmpeg"; };
    write_take(4800);
    ASSERT_TRUE(convert_wav_to_mp3(wav(), mp3(), 320, locate));
    fakes::write_text_file(tools / "good.mp3", testing::mp3_bytes(4800 - 1152));
    const auto shorter = convert_wav_to_mp3(wav(), mp3(), 320, locate);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), "转 MP3 失败: 转 MP3 结果异常（文件过短）（请确认 ffmpeg 支持 libmp3lame）");
    EXPECT_FALSE(fs::exists(mp3()));
}

TEST_F(FinishingTest, ConversionPreconditions) {
    auto locate = [this]() -> Result<fs::path> { return tools / "ffmpeg"; };
    auto missing = convert_wav_to_mp3(dir / "none.wav", dir / "none.mp3", 320, locate);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "音频文件不存在");

    testing::write_wav(wav(), 48000, 2, 10);
    auto not_found = convert_wav_to_mp3(wav(), mp3(), 320, [] { return Result<fs::path>(Error("未找到 ffmpeg")); });
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(), "未找到 ffmpeg");

    // A file that cannot be started ends the conversion at the first attempt.
    std::ofstream(tools / "not-executable") << "x";
    auto unstartable = convert_wav_to_mp3(wav(), mp3(), 320, [this]() -> Result<fs::path> { return tools / "not-executable"; });
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error(), "启动 ffmpeg 失败: " + (tools / "not-executable").string());
    EXPECT_TRUE(fs::exists(wav()));
}

TEST_F(FinishingTest, FailuresBeforeConversionAreStopErrors) {
    // The recording thread ended with an error: its text, and the file is left alone.
    ASSERT_TRUE(recorder->start("sink", "Speakers", "output", id, wav()));
    fake.fail_running("写入 WAV 结束失败");
    ASSERT_TRUE(testing::eventually([&] { return fake.recordings_alive == 0; }));
    finalise(job_for(std::move(recorder->stop().value()), true));
    auto e = only_event();
    EXPECT_EQ(e.name, "recording-stop-error");
    EXPECT_EQ(e.payload, error_payload("写入 WAV 结束失败"));
    EXPECT_TRUE(fs::exists(wav()));
    EXPECT_FALSE(fs::exists(tools / "argv.log"));
    emitter->events.clear();

    // The WAV file is gone once the thread has ended.
    auto gone = stopped_job(true);
    fs::remove(wav());
    finalise(std::move(gone));
    EXPECT_EQ(only_event().payload, error_payload("录音文件不存在"));
    emitter->events.clear();

    // Saved, but the lookup in the recordings folder finds nothing.
    auto elsewhere = stopped_job(false);
    elsewhere.recordings_dir = root / "elsewhere";
    finalise(std::move(elsewhere));
    EXPECT_EQ(only_event().payload, error_payload("保存完成但文件未找到"));
}

TEST_F(FinishingTest, AnExceptionStillReleasesTheMarkAndReports) {
    auto job = stopped_job(true);
    job.locate_ffmpeg = []() -> Result<fs::path> { throw std::runtime_error("boom"); };
    finalise(std::move(job));
    auto e = only_event();
    EXPECT_EQ(e.name, "recording-stop-error");
    EXPECT_EQ(e.payload, error_payload("boom"));
    EXPECT_TRUE(fs::exists(wav()));
}

}  // namespace
}  // namespace rec
