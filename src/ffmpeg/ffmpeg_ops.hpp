#pragma once
// The ffmpeg runs of the library and the editing jobs: lossless cuts, the silence scan and
// the duration probes, with the texts their failures show.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"
#include "ffmpeg/locate.hpp"

namespace rec {

// run_process for ffmpeg: a failure to start becomes "启动 ffmpeg 失败: {path}".
Result<ProcessOutput> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args);

// Seconds for a command line: fixed point, exactly three decimals (83.5 -> "83.500"), whatever
// the locale.
std::string format_cli_secs(double secs);

// A decimal number of an ffmpeg report, read without the locale: optional sign, digits with an
// optional point and exponent, or inf/infinity/nan; nothing else, no blanks.
std::optional<double> parse_report_number(std::string_view s);

// A failed run's standard error for the page: decoded with replacement, trimmed, cut to its
// first 400 code points; the fallback when nothing is left.
std::string ffmpeg_error_text(std::string_view stderr_bytes, std::string_view fallback);

// The argument vectors after the ffmpeg path.
std::vector<std::string> cut_range_args(const std::filesystem::path& in, double start, double end,
                                        const std::filesystem::path& out);
std::vector<std::string> cut_from_args(const std::filesystem::path& in, double start,
                                       const std::filesystem::path& out);
std::vector<std::string> silencedetect_args(const std::filesystem::path& in);
std::vector<std::string> duration_args(const std::filesystem::path& in);

// Copies [start, end] of in to out without re-encoding. Errors: "启动 ffmpeg 失败: {}",
// "截取失败: {}". A stale out is removed first; a failed cut leaves no out behind.
Result<void> cut_range(const std::filesystem::path& ffmpeg, const std::filesystem::path& in,
                       double start, double end, const std::filesystem::path& out);
// Copies in from start to its end to out, like cut_range.
Result<void> cut_from(const std::filesystem::path& ffmpeg, const std::filesystem::path& in,
                      double start, const std::filesystem::path& out);

// One line of a concat list for path: file '...' with each ' written as '\''. None when the
// path holds a line break, which a concat list cannot carry.
std::optional<std::string> concat_list_line(const std::filesystem::path& path);

// Writes the concat list that joins first and second: their two lines, each ended by "\n", in
// UTF-8 without byte-order mark, replacing an old list. Error: "写入拼接列表失败", also for a path
// that a list cannot carry.
Result<void> write_concat_list(const std::filesystem::path& list, const std::filesystem::path& first,
                               const std::filesystem::path& second);
std::vector<std::string> concat_args(const std::filesystem::path& list, const std::filesystem::path& out);
// Joins the files of list into out without re-encoding. Errors: "启动 ffmpeg 失败: {}",
// "拼接失败: {}". Only the exit code is judged.
Result<void> concat_join(const std::filesystem::path& ffmpeg, const std::filesystem::path& list,
                         const std::filesystem::path& out);

// The decoded standard error of a silencedetect run, whatever its exit code.
Result<std::string> run_silencedetect(const std::filesystem::path& ffmpeg,
                                      const std::filesystem::path& in);

// The duration of ffmpeg's input report: the first line that, after leading blanks, starts
// with "Duration:" and holds h:m:s. None when no line does.
std::optional<double> parse_ffmpeg_duration(std::string_view report);

// The duration ffmpeg reports for in. Errors: "启动 ffmpeg 失败: {}", "无法解析音频时长".
Result<double> ffmpeg_duration(const std::filesystem::path& ffmpeg, const std::filesystem::path& in);
// The same with ffmpeg located first (its error is returned unchanged).
Result<double> ffmpeg_duration(const std::filesystem::path& in,
                               const FfmpegLocator& locate = default_ffmpeg_locator());

// ffmpeg's report of a failed write ("No space left on device", "Error writing trailer", ...),
// which a run may print and still exit with 0.
bool reports_write_error(std::string_view stderr_bytes);

// Runs a cut's arguments into out: a stale out is removed first; the cut succeeded when ffmpeg
// exits with 0, reports no write error and out exists. Errors: "启动 ffmpeg 失败: {}",
// "截取失败: {}" (out removed).
Result<void> run_cut(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                     const std::filesystem::path& out);

// A file's duration: a .wav (any case) from its header, anything else (or a header the
// reader refuses) through ffmpeg. Every failure reads "无法读取音频时长".
Result<double> probe_duration(const std::filesystem::path& in,
                              const FfmpegLocator& locate = default_ffmpeg_locator());

}  // namespace rec
