/*
 * Runs ffmpeg for cuts, joins, silence scans and duration probes, and judges the results. The
 * *_args functions only build argument lists; run_ffmpeg starts the process, and its callers read
 * exit code and standard error, each by its own rule. Cuts go through run_cut, which also checks
 * that the output file exists. Numbers cross the command line in both directions without the
 * locale, through format_cli_secs and parse_report_number. probe_duration reads a WAV header where
 * it can and starts ffmpeg only otherwise.
 */
#include "ffmpeg/ffmpeg_ops.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/thresholds.hpp"
#include "ffmpeg/texts.hpp"
#include "ffmpeg/wav_reader.hpp"

namespace rec {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorTextLimit = 400;
// Counts as silence whatever stays below -40 dB for at least 0.2 seconds.
constexpr const char* kSilenceFilter = "silencedetect=noise=-40dB:d=0.2";

std::string arg(const fs::path& p) { return p.string(); }

// Reads one report line. "  Duration: 00:03:25.50, start: 0.0" is cut at the comma and split at
// the colons into 0, 3 and 25.5, which makes 205.5 seconds. "N/A" has a single part and gives
// none.
std::optional<double> parse_duration_line(std::string_view line) {
    static constexpr std::string_view kKey = "Duration:";
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.substr(first, kKey.size()) != kKey) return std::nullopt;
    std::string_view rest = line.substr(first + kKey.size());
    rest = rest.substr(0, rest.find(kKey));
    std::string value = trim_unicode_ws(rest);
    value = trim_unicode_ws(std::string_view(value).substr(0, value.find(',')));

    double parts[3];
    std::size_t count = 0;
    std::string_view remaining = value;
    while (true) {
        const auto colon = remaining.find(':');
        // Tested before the write below, so a fourth part ends the parse instead of running past
        // the array.
        if (count == 3) return std::nullopt;
        // A part that is no number counts as 0; only a wrong number of parts rejects the line.
        parts[count++] = parse_report_number(remaining.substr(0, colon)).value_or(0.0);
        if (colon == std::string_view::npos) break;
        remaining.remove_prefix(colon + 1);
    }
    if (count != 3) return std::nullopt;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace

Result<void> run_cut(const fs::path& ffmpeg, const std::vector<std::string>& args, const fs::path& out) {
    // Without this, a file left from an earlier run would pass the is_regular test below as the
    // result of this one. The old file is therefore gone even when ffmpeg does not start.
    remove_quietly(out);
    auto run = run_ffmpeg(ffmpeg, args);
    if (!run) return std::move(run.error());
    // ffmpeg may exit with 0 after a failed write of its trailer (a full disk).
    if (run->exit_code == 0 && is_regular(out) && !reports_write_error(run->err)) return {};
    remove_quietly(out);
    return Error(ffmpeg_texts::kCutFailedPrefix + ffmpeg_error_text(run->err, ffmpeg_texts::kCutFallback));
}

std::string format_cli_secs(double secs) {
    // to_chars ignores the locale: under a German one printf would write "1,500".
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "0.000";
    return std::string(buf, end);
}

std::optional<double> parse_report_number(std::string_view s) {
    // from_chars takes a leading minus but no plus, so one plus is removed. The look at the next
    // character keeps "+-5" from being read as -5.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be used up: "12abc" is refused, and so is "1e999", which is out of
    // range for a double.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

Result<ProcessOutput> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args) {
    auto run = run_process(ffmpeg, args);
    if (!run) return std::move(run.error()).context(ffmpeg_texts::kStartFailedPrefix + display_path(ffmpeg));
    return run;
}

std::string ffmpeg_error_text(std::string_view stderr_bytes, std::string_view fallback) {
    // Decoding comes first, so that the cut counts whole characters even when the bytes were not
    // valid UTF-8.
    std::string text = cut_code_points(trim_unicode_ws(utf8_lossy(stderr_bytes)), kErrorTextLimit);
    return text.empty() ? std::string(fallback) : text;
}

std::vector<std::string> cut_range_args(const fs::path& in, double start, double end, const fs::path& out) {
    // Both times follow -i and so are positions on the input's timeline. With -ss before -i, -to
    // would count from the cut's start, and a cut from 10 to 15 would last 15 seconds instead of
    // 5. -vn drops video streams, which is how cover pictures appear.
    return {"-y", "-hide_banner", "-loglevel", "error", "-i", arg(in), "-ss", format_cli_secs(start),
            "-to", format_cli_secs(end), "-c", "copy", "-vn", arg(out)};
}

std::vector<std::string> cut_from_args(const fs::path& in, double start, const fs::path& out) {
    // Here -ss precedes -i, so ffmpeg seeks in the input instead of reading and dropping
    // everything before start. There is no -to that the shift could upset.
    return {"-y", "-hide_banner", "-loglevel", "error", "-ss", format_cli_secs(start), "-i", arg(in),
            "-c", "copy", "-vn", arg(out)};
}

std::vector<std::string> silencedetect_args(const fs::path& in) {
    // No "-loglevel error" here: silencedetect reports at info level and would fall silent. The
    // null output discards the decoded audio.
    return {"-hide_banner", "-i", arg(in), "-af", kSilenceFilter, "-f", "null", "-"};
}

std::vector<std::string> duration_args(const fs::path& in) {
    // With no output file ffmpeg prints its report on the input and then exits with an error code.
    return {"-hide_banner", "-nostdin", "-i", arg(in)};
}

Result<void> cut_range(const fs::path& ffmpeg, const fs::path& in, double start, double end,
                       const fs::path& out) {
    return run_cut(ffmpeg, cut_range_args(in, start, end, out), out);
}

Result<void> cut_from(const fs::path& ffmpeg, const fs::path& in, double start, const fs::path& out) {
    return run_cut(ffmpeg, cut_from_args(in, start, out), out);
}

std::optional<std::string> concat_list_line(const fs::path& path) {
    const std::string text = display_path(path);
    if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    std::string line = "file '";
    for (char c : text) {
#ifdef _WIN32
        if (c == '\\') c = '/';
#endif
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    line += '\'';
    return line;
}

Result<void> write_concat_list(const fs::path& list, const fs::path& first, const fs::path& second) {
    // Both lines are made before the file is opened, so a path that cannot be listed leaves an old
    // list untouched.
    const auto line1 = concat_list_line(first), line2 = concat_list_line(second);
    if (!line1 || !line2) return Error(ffmpeg_texts::kConcatListFailed);
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << *line1 << '\n' << *line2 << '\n';
    // Closing flushes the buffer, so a full disk may show only now. The test below also covers a
    // file that never opened, as every write to it fails.
    out.close();
    if (!out) return Error("write failed").context(ffmpeg_texts::kConcatListFailed);
    return {};
}

std::vector<std::string> concat_args(const fs::path& list, const fs::path& out) {
    // "-safe 0" admits absolute paths, which the concat reader refuses by default.
    return {"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0",
            "-i", arg(list), "-c", "copy", "-vn", arg(out)};
}

// Succeeds on exit code 0 without a reported write error. Unlike run_cut it does not remove out,
// before or after, so a failed join can leave a partial file to the caller.
Result<void> concat_join(const fs::path& ffmpeg, const fs::path& list, const fs::path& out) {
    auto run = run_ffmpeg(ffmpeg, concat_args(list, out));
    if (!run) return std::move(run.error());
    if (run->exit_code == 0 && !reports_write_error(run->err)) return {};
    return Error(ffmpeg_texts::kConcatFailedPrefix + ffmpeg_error_text(run->err, ffmpeg_texts::kConcatFallback));
}

Result<std::string> run_silencedetect(const fs::path& ffmpeg, const fs::path& in) {
    auto run = run_ffmpeg(ffmpeg, silencedetect_args(in));
    if (!run) return std::move(run.error());
    return utf8_lossy(run->err);
}

std::optional<double> parse_ffmpeg_duration(std::string_view report) {
    while (!report.empty()) {
        const auto nl = report.find('\n');
        std::string_view line = report.substr(0, nl);
        report = nl == std::string_view::npos ? std::string_view{} : report.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A Duration line that does not parse does not end the search; later lines still get their
        // turn.
        if (auto secs = parse_duration_line(line)) return secs;
    }
    return std::nullopt;
}

Result<double> ffmpeg_duration(const fs::path& ffmpeg, const fs::path& in) {
    auto run = run_ffmpeg(ffmpeg, duration_args(in));
    if (!run) return std::move(run.error());
    // The exit code is left out of account, because a run without an output file fails even after
    // a complete report.
    if (auto secs = parse_ffmpeg_duration(utf8_lossy(run->err))) return *secs;
    return Error(ffmpeg_texts::kDurationUnparsable);
}

Result<double> ffmpeg_duration(const fs::path& in, const FfmpegLocator& locate) {
    auto ffmpeg = locate();
    if (!ffmpeg) return std::move(ffmpeg.error());
    return ffmpeg_duration(*ffmpeg, in);
}

// Looks for the English phrases anywhere in the text, case included. "Input/output error" is also
// what a failed read reports, so that fails a cut or join too.
bool reports_write_error(std::string_view stderr_bytes) {
    for (const std::string_view sign : {"No space left on device", "Error writing", "Error closing",
                                        "Disk quota exceeded", "Input/output error", "File too large"})
        if (stderr_bytes.find(sign) != std::string_view::npos) return true;
    return false;
}

Result<double> probe_duration(const fs::path& in, const FfmpegLocator& locate) {
    if (ascii_lower(in.extension().string()) == ".wav") {
        // A header that cannot be read is not an error yet: control falls through to ffmpeg, which
        // judges the content for itself.
        if (auto header = read_wav_header(in)) return header->duration_secs();
    }
    auto secs = ffmpeg_duration(in, locate);
    if (!secs) return std::move(secs.error()).context(ffmpeg_texts::kDurationUnreadable);
    return secs;
}

}  // namespace rec
