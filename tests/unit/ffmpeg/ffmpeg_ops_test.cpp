/*
 * Runs the ffmpeg wrappers against small shell scripts that record their arguments and play out a
 * chosen result, so command lines and failures can be checked without real audio. Cutting, joining
 * and silence detection each start one process and turn its exit code, diagnostics and output file
 * into a result. Duration probing reads a WAV header first and falls back to ffmpeg's report.
 * Scripts, inputs and outputs live in a temporary directory made anew for each test that needs
 * one.
 */
#include "ffmpeg/ffmpeg_ops.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "fakes/fake_ffmpeg.hpp"
#include "fakes/wav_fixture.hpp"

namespace rec {
namespace {

namespace fs = std::filesystem;
using testing::FakeFfmpeg;
using fakes::TempDir;

using Args = std::vector<std::string>;

TEST(FfmpegArgs, CliSecondsHaveThreeDecimals) {
    EXPECT_EQ(format_cli_secs(83.5), "83.500");
    // Rounded, not cut off, to milliseconds. The tiny and the very large value below make sure
    // that no exponent form ever reaches the command line.
    EXPECT_EQ(format_cli_secs(12.3456), "12.346");
    EXPECT_EQ(format_cli_secs(0), "0.000");
    EXPECT_EQ(format_cli_secs(1e-7), "0.000");
    EXPECT_EQ(format_cli_secs(123456789.0), "123456789.000");
    EXPECT_EQ(format_cli_secs(-0.25), "-0.250");
}

TEST(FfmpegArgs, ExactCommandLinesThroughTheProgram) {
    fakes::TempDir t;
    // The loop leaves the last argument in out, which is where a cut names its output. The script
    // must create that file, because a cut without output counts as failed. The silence scan ends
    // in "-", so nothing is written for it.
    FakeFfmpeg fake(t.path(), "out=''; for a in \"$@\"; do out=$a; done; [ \"$out\" = - ] || echo data > \"$out\"");
    // The blank and the quote must arrive inside one argument, which shows that no shell splits or
    // interprets the path.
    const fs::path in = t / "in dir/a'b.wav";
    const fs::path out = t / "out.tmp.wav";
    fakes::write_text_file(in, "x");

    // The end lies before the start on purpose: the wrapper passes both times on as given, and
    // just their formatting matters here.
    ASSERT_TRUE(cut_range(fake.path(), in, 83.5, 12.3456, out));
    ASSERT_TRUE(cut_from(fake.path(), in, 2.5, out));
    ASSERT_TRUE(run_silencedetect(fake.path(), in));
    (void)ffmpeg_duration(fake.path(), in);

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", in.string(), "-ss", "83.500", "-to",
                              "12.346", "-c", "copy", "-vn", out.string()}));
    // -ss before -i: the start applies to the input; no end time.
    EXPECT_EQ(calls[1], (Args{"-y", "-hide_banner", "-loglevel", "error", "-ss", "2.500", "-i", in.string(), "-c",
                              "copy", "-vn", out.string()}));
    EXPECT_EQ(calls[2], (Args{"-hide_banner", "-i", in.string(), "-af", "silencedetect=noise=-40dB:d=0.2", "-f",
                              "null", "-"}));
    EXPECT_EQ(calls[3], (Args{"-hide_banner", "-nostdin", "-i", in.string()}));
}

TEST(FfmpegCut, FailuresAndStaleOutput) {
    fakes::TempDir t;
    const fs::path in = t / "in.wav";
    const fs::path out = t / "out.tmp.wav";
    fakes::write_text_file(in, "x");
    std::string cjk;
    // Each 错 takes three bytes, so the expected message below keeps 400 * 3 bytes, which is 400
    // characters of the 1000.
    for (int i = 0; i < 1000; ++i) cjk += "错";

    struct Case {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"exit 0 without output", "exit 0", "截取失败: copy 截取失败"},
        {"blank diagnostics", "printf '  \\n\\t ' >&2; exit 1", "截取失败: copy 截取失败"},
        {"long diagnostics", "printf ' \\n" + cjk + "\\n' >&2; exit 1", "截取失败: " + cjk.substr(0, 400 * 3)},
        {"writes output but fails", "for a in \"$@\"; do o=$a; done; echo x > \"$o\"; echo bad >&2; exit 3",
         "截取失败: bad"},
        // ffmpeg 5.1 on a full disk: the trailer is not written, yet the exit code is 0.
        {"exit 0 after a failed write",
         "for a in \"$@\"; do o=$a; done; echo x > \"$o\"; echo 'Error writing trailer of o.wav: No space left on device' >&2; exit 0",
         "截取失败: Error writing trailer of o.wav: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg fake(t.path(), c.body);
        // Placed before each run so that the final check proves removal even for scripts that
        // never touch the output.
        fakes::write_text_file(out, "stale result of an earlier job");
        const auto cut = cut_range(fake.path(), in, 0, 1, out);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), c.message);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(FfmpegCut, StaleOutputNeverCountsAsResult) {
    fakes::TempDir t;
    FakeFfmpeg fake(t.path(), "exit 0");
    fakes::write_text_file(t / "out.mp3", "stale");
    // The script succeeds but writes nothing. If the old file were not removed before the run, its
    // presence would pass for a finished cut.
    EXPECT_FALSE(cut_from(fake.path(), t / "in.mp3", 1, t / "out.mp3"));
    EXPECT_FALSE(fs::exists(t / "out.mp3"));
}

TEST(FfmpegRun, StartFailureNamesThePath) {
    fakes::TempDir t;
    const fs::path not_executable = t / "ffmpeg";
    fakes::write_text_file(not_executable, "#!/bin/sh\nexit 0\n");
    // Without the execute bit the file exists but cannot be started, which must read the same as a
    // missing program.
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

    const auto cut = cut_range(not_executable, t / "a.wav", 0, 1, t / "b.wav");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "启动 ffmpeg 失败: " + not_executable.string());
    const auto scan = run_silencedetect(t / "missing", t / "a.wav");
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message(), "启动 ffmpeg 失败: " + (t / "missing").string());
}

TEST(FfmpegErrorText, TrimsAndCutsByCodePoints) {
    EXPECT_EQ(ffmpeg_error_text("", "fallback"), "fallback");
    // Text made of nothing but white space, the ideographic blank included, counts as no text and
    // gives way to the fallback.
    EXPECT_EQ(ffmpeg_error_text(" \u3000\n", "fallback"), "fallback");
    EXPECT_EQ(ffmpeg_error_text("\n  bad input \n", "f"), "bad input");
    EXPECT_EQ(ffmpeg_error_text("a\xFF" "b", "f"), "a\uFFFDb");
    // The cut text is not trimmed again: a blank at position 400 stays.
    const std::string text = std::string(399, 'x') + "  tail";
    EXPECT_EQ(ffmpeg_error_text(text, "f"), std::string(399, 'x') + " ");
}

TEST(FfmpegSilence, AnswersReportWhateverTheExitCode) {
    fakes::TempDir t;
    // Octal 377 is the byte FF, which is never valid in UTF-8 and comes back as U+FFFD. The exit
    // code of 1 is ignored here, while a program that cannot be started is still an error.
    FakeFfmpeg fake(t.path(), "printf 'silence_start: 1\\n\\377' >&2; exit 1");
    const auto report = run_silencedetect(fake.path(), t / "a.wav");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "silence_start: 1\n\uFFFD");
}

TEST(ConcatListLine, QuotesAndLineBreaks) {
    // Inside single quotes the list format has no escape, so the quote is closed, an escaped quote
    // is added and a new quoted part opens: it's becomes it'\''s.
    EXPECT_EQ(concat_list_line("/rec/it's.wav"), "file '/rec/it'\\''s.wav'");
    EXPECT_EQ(concat_list_line("/a b/c.wav"), "file '/a b/c.wav'");
    // A backslash is an ordinary character of a file name here and is kept.
    EXPECT_EQ(concat_list_line("/rec/bs\\dir/x.wav"), "file '/rec/bs\\dir/x.wav'");
    // The list is read line by line, so this name would end its own entry and start a second one
    // for b.wav. No quoted form is offered for such names; the caller gets nothing.
    EXPECT_EQ(concat_list_line("/rec/a\nfile 'b.wav"), std::nullopt);
    EXPECT_EQ(concat_list_line("/rec/a\rb.wav"), std::nullopt);
}

TEST(ConcatJoin, ListAndCommandLine) {
    fakes::TempDir t;
    FakeFfmpeg fake(t.path(), "");
    const fs::path list = t / "a.cut.concat.txt";
    // Longer than the new text, so leftovers would show if the file were overwritten in place
    // without being emptied first.
    fakes::write_text_file(list, "an old, longer list that must not survive\n\n\n");
    ASSERT_TRUE(write_concat_list(list, "/r/q'd/a.cut.p1.tmp.wav", "/r/q'd/a.cut.p2.tmp.wav"));
    EXPECT_EQ(fakes::read_text_file(list),
              "file '/r/q'\\''d/a.cut.p1.tmp.wav'\nfile '/r/q'\\''d/a.cut.p2.tmp.wav'\n");
    // A name that cannot be written as a list line gives the same message as a list file that
    // cannot be opened, as the missing folder below shows.
    const auto refused = write_concat_list(list, "/r/a\nb.wav", "/r/c.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "写入拼接列表失败");
    EXPECT_EQ(write_concat_list(t / "no-folder" / "x.txt", "/a", "/b").error().message(), "写入拼接列表失败");

    // The script writes no output, yet the join succeeds: unlike a cut, a successful join does not
    // vouch for the file.
    ASSERT_TRUE(concat_join(fake.path(), list, t / "a.cut.tmp.wav"));
    // "-safe 0" is needed because the concat reader otherwise rejects absolute paths such as those
    // in the list.
    EXPECT_EQ(fake.calls().at(0), (Args{"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i",
                                        list.string(), "-c", "copy", "-vn", (t / "a.cut.tmp.wav").string()}));
}

TEST(ConcatJoin, Failures) {
    fakes::TempDir t;
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"echo '  Impossible to open x ' >&2; exit 1", "拼接失败: Impossible to open x"},
        {"echo '   ' >&2; exit 3", "拼接失败: concat 失败"},
        {"echo 'av_interleaved_write_frame(): No space left on device' >&2; exit 0",
         "拼接失败: av_interleaved_write_frame(): No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeFfmpeg fake(t.path(), c.body);
        EXPECT_EQ(concat_join(fake.path(), t / "l.txt", t / "o.wav").error().message(), c.message);
    }
    EXPECT_EQ(concat_join(t / "missing", t / "l.txt", t / "o.wav").error().message(),
              "启动 ffmpeg 失败: " + (t / "missing").string());
}

TEST(DurationReport, ParserTable) {
    struct Case {
        const char* report;
        std::optional<double> secs;
    } cases[] = {
        {"  Duration: 00:03:25.47, start: 0.000000, bitrate: 320 kb/s\n", 205.47},
        {"  Duration: 01:02:03.5\n", 3723.5},
        {"  Duration: xx:02:03, start: 0\n", 123.0},
        {"Duration: 00:00:10.00\r\n", 10.0},
        {"  Duration: N/A, bitrate: N/A\n  Duration: 00:00:02.00, start\n", 2.0},
        {"  Duration: 00:00:02.00 Duration: 9\n", 2.0},
        {"\tDuration:  +00:01:00 ,x\n", 60.0},
        {"  Duration: 00:01\n", std::nullopt},
        {"  Duration: 0:0:0:1\n", std::nullopt},
        {"Input #0, wav, from 'a.wav':\n  Stream #0:0: Audio: pcm_s16le\n", std::nullopt},
        {"", std::nullopt},
        // A tag's text cannot pose as the duration: only a line that starts with it counts.
        {"    title           : Duration: 00:00:01.00\n  Duration: 00:00:06.53, start: 0.025\n", 6.53},
        {"size=N/A time=00:00:01.00\r  Duration: 00:00:09.00\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const auto secs = parse_ffmpeg_duration(c.report);
        // Stops the case when just one side has a value, so that both can be dereferenced below.
        ASSERT_EQ(secs.has_value(), c.secs.has_value());
        if (secs) {
            EXPECT_DOUBLE_EQ(*secs, *c.secs);
        }
    }
}

TEST(ProbeDuration, WavHeaderFirstThenFfmpeg) {
    fakes::TempDir t;
    // The report comes with exit code 1, as when ffmpeg is given no output file, and must still be
    // read.
    FakeFfmpeg fake(t.path(), "echo '  Duration: 00:00:07.25, start: 0' >&2; exit 1");
    const FfmpegLocator locate = [&]() -> Result<fs::path> { return fake.path(); };
    // 16000 frames at 8000 per second make 2.0 seconds; the second channel does not double it. The
    // mixed-case suffixes check that a WAV name is recognised in any case.
    testing::write_wav(t / "a.WAV", 8000, 2, 16000);
    testing::write_wav(t / "b.Wav", 0, 1, 300);
    fakes::write_text_file(t / "c.wav", testing::wav_bytes(8000, 1, 10, 16, 0x55));
    fakes::write_text_file(t / "d.mp3", "not audio");

    EXPECT_DOUBLE_EQ(probe_duration(t / "a.WAV", locate).value(), 2.0);
    EXPECT_DOUBLE_EQ(probe_duration(t / "b.Wav", locate).value(), 300.0);  // rate 0: the frame count
    // The two headers were enough, so ffmpeg has not been started. The next two files add one call
    // each.
    EXPECT_EQ(fake.calls().size(), 0u);
    EXPECT_DOUBLE_EQ(probe_duration(t / "c.wav", locate).value(), 7.25);  // compressed: ffmpeg decides
    EXPECT_DOUBLE_EQ(probe_duration(t / "d.mp3", locate).value(), 7.25);
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST(ProbeDuration, EveryFailureReadsUnreadable) {
    fakes::TempDir t;
    FakeFfmpeg silent(t.path(), "echo 'no report' >&2; exit 1");
    const auto unparsable = ffmpeg_duration(silent.path(), t / "x.mp3");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message(), "无法解析音频时长");

    // Three different causes: a program without a usable report, a locator that finds nothing, and
    // a path that cannot be started. probe_duration folds them into one message for the user.
    const FfmpegLocator fake = [&]() -> Result<fs::path> { return silent.path(); };
    const FfmpegLocator none = []() -> Result<fs::path> { return Error("未找到 ffmpeg"); };
    const FfmpegLocator broken = [&]() -> Result<fs::path> { return t / "missing-ffmpeg"; };
    for (const auto* locate : {&fake, &none, &broken}) {
        const auto probed = probe_duration(t / "x.mp3", *locate);
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().message(), "无法读取音频时长");
    }
    // Called directly, ffmpeg_duration passes the locator's own message on, so the detail is lost
    // in probe_duration and not here.
    EXPECT_EQ(ffmpeg_duration(t / "x.mp3", none).error().message(), "未找到 ffmpeg");
}

TEST(RunFfmpeg, MissingProgramIsAStartFailure) {
    const auto run = run_ffmpeg("/nonexistent/ffmpeg", {"-version"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "启动 ffmpeg 失败: /nonexistent/ffmpeg");
    EXPECT_GE(run.error().chain().size(), 2u);  // the system's reason stays as the cause
}

}  // namespace
}  // namespace rec
