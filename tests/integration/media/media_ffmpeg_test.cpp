// The media tools against Debian's ffmpeg, on files generated here.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_ffmpeg.hpp"
#include "ffmpeg/ffmpeg_ops.hpp"
#include "ffmpeg/wav_reader.hpp"
#include "library/duration.hpp"
#include "ffmpeg/mp3_frames.hpp"
#include "library/records.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
// The tests hand this path to the tools explicitly, except where finding ffmpeg is itself under
// test.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// 6.5 s of stereo 44.1 kHz, silent at 1–2, 4–4.5 and 5.5–6.5.
const char* kTone = "aevalsrc='if(between(t,1,2)+between(t,4,4.5)+gte(t,5.5),0,0.5*sin(2*PI*440*t))|"
                    "if(between(t,1,2)+between(t,4,4.5)+gte(t,5.5),0,0.5*sin(2*PI*440*t))':s=44100:d=6.5";

// Generates a fixture file and fails the running test if ffmpeg cannot be run or exits non-zero.
// The ASSERT macros return from this helper alone, so a caller carries on with its next line after
// a failure.
void ffmpeg(std::vector<std::string> args) {
    // The options go in front because ffmpeg applies options to the file named after them. -y
    // overwrites an existing output instead of asking, and the error log level keeps run->err down
    // to what is worth showing in the failure message.
    args.insert(args.begin(), {"-y", "-hide_banner", "-loglevel", "error"});
    const auto run = run_process(kFfmpeg, args);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

// The inputs are encoded once for the whole suite and shared through the static dir, so a test
// must leave them unchanged. Tests may add outputs under other names, as LosslessCuts does.
class MediaWithFfmpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(kFfmpeg)) << "Debian's ffmpeg is not installed";
        dir = new fakes::TempDir;
        const auto p = [](const char* name) { return (*dir / name).string(); };
        ffmpeg({"-f", "lavfi", "-i", kTone, "-c:a", "pcm_s16le", p("t1.wav")});
        ffmpeg({"-f", "lavfi", "-i", kTone, "-ac", "6", "-c:a", "pcm_s16le", p("six.wav")});
        // MP3 data inside a WAV container: the extension and RIFF wrapper look right, but the
        // samples are not PCM.
        ffmpeg({"-i", p("t1.wav"), "-c:a", "libmp3lame", "-f", "wav", p("mp3in.wav")});
        ffmpeg({"-i", p("t1.wav"), "-c:a", "libmp3lame", "-b:a", "192k", p("t1.mp3")});
        // With no Xing/Info frame and no ID3v2 tag, nothing at the start of this file states its
        // length, so an estimate has to come from the audio frames themselves.
        ffmpeg({"-i", p("t1.wav"), "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0",
                p("cbr.mp3")});
        ffmpeg({"-i", p("t1.wav"), "-c:a", "libmp3lame", "-q:a", "4", p("vbr.mp3")});
        ffmpeg({"-i", p("t1.wav"), "-c:a", "libmp3lame", "-metadata", "title=Duration: 00:00:01.00", p("spoof.mp3")});
    }
    static void TearDownTestSuite() {
        // If setup stopped before creating the folder, dir is still null and delete does nothing.
        delete dir;
        dir = nullptr;
    }
    static fs::path file(const char* name) { return *dir / name; }
    static inline fakes::TempDir* dir = nullptr;
};

TEST_F(MediaWithFfmpeg, DebiansFfmpegIsTheOneLocated) {
    // Nothing beside the test program or in its working folder: the PATH gives /usr/bin/ffmpeg.
    const auto located = locate_ffmpeg();
    ASSERT_TRUE(located) << located.error().message();
    EXPECT_EQ(fs::canonical(*located), fs::canonical(kFfmpeg));
}

TEST_F(MediaWithFfmpeg, WavReaderReadsWhatFfmpegWrites) {
    const auto t1 = read_wav_header(file("t1.wav"));  // a LIST chunk precedes the data
    ASSERT_TRUE(t1) << t1.error().message();
    // 6.5 s × 44100 Hz = 286650. A frame holds one sample per channel, so the six-channel file
    // below has the same count.
    EXPECT_EQ(t1->frames(), 286650u);
    const auto six = read_wav_header(file("six.wav"));  // extensible format
    ASSERT_TRUE(six) << six.error().message();
    EXPECT_EQ(six->channels, 6);
    EXPECT_EQ(six->frames(), 286650u);
    EXPECT_FALSE(read_wav_header(file("mp3in.wav")));
}

TEST_F(MediaWithFfmpeg, DurationsAgree) {
    // ffmpeg prints durations in hundredths of a second, so the tolerance is one such step. The
    // header gives 286650 / 44100 exactly, hence the stricter check on the next line.
    EXPECT_NEAR(ffmpeg_duration(kFfmpeg, file("t1.wav")).value(), 6.5, 0.011);
    EXPECT_DOUBLE_EQ(probe_duration(file("t1.wav")).value(), 6.5);
    EXPECT_NEAR(probe_duration(file("mp3in.wav")).value(), 6.5, 0.06);  // refused by the reader: ffmpeg
    // A title tag that reads like a duration is not taken for one.
    EXPECT_NEAR(ffmpeg_duration(kFfmpeg, file("spoof.mp3")).value(), 6.5, 0.06);

    for (const char* name : {"t1.mp3", "cbr.mp3", "vbr.mp3"}) {
        SCOPED_TRACE(name);
        const double reported = ffmpeg_duration(kFfmpeg, file(name)).value();
        EXPECT_NEAR(reported, 6.5, 0.06);
        const auto estimate = estimate_mp3_duration(file(name));
        ASSERT_TRUE(estimate);
        // The estimate is compared with ffmpeg's figure rather than with 6.5, since encoder
        // padding can make an MP3 slightly longer than its source.
        EXPECT_NEAR(*estimate, reported, 0.05);
    }
    EXPECT_FALSE(ffmpeg_duration(kFfmpeg, file("missing.wav")));
}

TEST_F(MediaWithFfmpeg, LosslessCuts) {
    const fs::path out = file("cut.tmp.wav");
    ASSERT_TRUE(cut_range(kFfmpeg, file("t1.wav"), 2, 4, out));
    EXPECT_NEAR(probe_duration(out).value(), 2.0, 0.03);
    // Writes to the same path again, so the cut must replace the earlier result: from 2 s to the
    // end of 6.5 s leaves 4.5 s.
    ASSERT_TRUE(cut_from(kFfmpeg, file("t1.wav"), 2, out));
    EXPECT_NEAR(probe_duration(out).value(), 4.5, 0.03);
    const fs::path mp3_out = file("cut.tmp.mp3");
    ASSERT_TRUE(cut_range(kFfmpeg, file("t1.mp3"), 1, 3.5, mp3_out));
    // An MP3 frame is 1152 samples, about 0.026 s at 44.1 kHz, and a cut without re-encoding falls
    // on frame boundaries. The tolerance covers about two frames.
    EXPECT_NEAR(ffmpeg_duration(kFfmpeg, mp3_out).value(), 2.5, 0.06);

    const auto failed = cut_range(kFfmpeg, file("missing.wav"), 0, 1, out);
    ASSERT_FALSE(failed);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failed.error().message().rfind("截取失败: ", 0), 0u);
    // The preceding cut_from left a file here, so a failed cut must also leave no stale output
    // behind.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(MediaWithFfmpeg, SilenceReport) {
    const auto report = run_silencedetect(kFfmpeg, file("t1.wav"));
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("silence_start: 1"), std::string::npos) << *report;
    EXPECT_NE(report->find("silence_end: 2"), std::string::npos) << *report;
}

TEST_F(MediaWithFfmpeg, SecondListingRunsNoFfmpeg) {
    fakes::TempDir lib;
    fs::copy_file(file("t1.mp3"), lib / "a.mp3");
    fs::copy_file(file("t1.wav"), lib / "b.WAV");
    fakes::write_text_file(lib / "c.mp3", std::string(300, 'x'));  // no frames: only ffmpeg can tell

    // A working folder whose ffmpeg logs each call and runs the real one.
    fakes::TempDir cwd;
    // The quoted "$@" passes arguments on unsplit, even when a path contains spaces.
    testing::FakeFfmpeg counting(cwd.path(), "exec " + kFfmpeg.string() + " \"$@\"");
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    const auto first = list_recording_items(lib.path());
    const auto calls_after_first = counting.calls().size();
    const auto second = list_recording_items(lib.path());
    // The working folder belongs to the whole process, so it is restored before any ASSERT can
    // return early.
    fs::current_path(before);

    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(calls_after_first, 1u);  // c.mp3 only: a.mp3 has its Info tag, b.WAV its header
    // Still one call, so the failed attempt on c.mp3 is remembered too; its duration stays 0
    // below.
    EXPECT_EQ(counting.calls().size(), 1u);
    EXPECT_EQ(first->size(), 3u);
    for (const auto& item : *second) {
        SCOPED_TRACE(item.file_name);
        EXPECT_NEAR(item.duration_secs, item.id == "c" ? 0.0 : 6.5, 0.06);
    }
}

// The processes whose parent is `parent`, with their command names.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        // Entries of /proc that are not processes have no readable stat file, and a process may
        // vanish during the walk; both are skipped.
        if (!std::getline(in, stat)) continue;
        // The line reads "pid (name) state ppid ...", and the name may itself contain spaces or
        // parentheses. Taking the first '(' and the last ')' turns "812 (a) b) S 800" into name
        // "a) b", state S and parent 800.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid && ppid == parent)
            found.emplace_back(std::stoi(stat.substr(0, open)), stat.substr(open + 1, close - open - 1));
    }
    return found;
}

// Running, not a zombie waiting to be collected.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const char state = stat[stat.rfind(')') + 2];
    // A killed process keeps its /proc entry until its parent collects it, so the file's existence
    // alone does not mean it is running.
    return state != 'Z' && state != 'X';
}

// An ffmpeg child must not go on writing into the folder after the program is killed: the next
// start may be cleaning it.
TEST(FfmpegChild, DiesWithinATenthOfASecondOfTheProgramsKill) {
    using namespace std::chrono;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // -re reads the input at its natural speed, so this ffmpeg lasts about 60 s and cannot
        // finish by itself while the test watches. The null output writes no file.
        std::vector<std::string> args = {RUN_FFMPEG_CHILD, kFfmpeg.string(), "-hide_banner", "-loglevel", "error",
                                         "-re", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "60",
                                         "-f", "null", "-"};
        std::vector<char*> argv;
        // The pointers refer into the strings of args, which must stay unchanged until the spawn.
        // The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t program = -1;
        ASSERT_EQ(::posix_spawn(&program, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        pid_t child = -1;
        for (auto until = steady_clock::now() + seconds(20); child < 0 && steady_clock::now() < until;) {
            // Between fork and exec a child still carries the program's own name, so matching
            // "ffmpeg" waits until the exec has happened.
            for (const auto& [pid, name] : children_of(program))
                if (name == "ffmpeg") child = pid;
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_GT(child, 0) << "ffmpeg never started";
        std::this_thread::sleep_for(milliseconds(100 * round));  // now and then a little later in the run

        // SIGKILL cannot be caught, so the program gets no chance to stop its child on the way
        // out.
        ASSERT_EQ(::kill(program, SIGKILL), 0);
        const auto killed = steady_clock::now();
        int status = 0;
        // Collects the program itself. ffmpeg is not a child of this test, so waitpid cannot wait
        // for it and its end is polled through /proc instead.
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        while (alive(child) && steady_clock::now() - killed < seconds(5)) std::this_thread::sleep_for(milliseconds(1));
        const auto took = duration_cast<milliseconds>(steady_clock::now() - killed);
        EXPECT_FALSE(alive(child));
        EXPECT_LT(took.count(), 100) << "ffmpeg outlived the program by " << took.count() << " ms";
        // After a failed round the leftover ffmpeg is ended here rather than running out its 60 s.
        if (alive(child)) ::kill(child, SIGKILL);
    }
}

}  // namespace
}  // namespace rec
