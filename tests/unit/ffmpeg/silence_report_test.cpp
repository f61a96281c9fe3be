/*
 * Checks how parse_silences turns the text ffmpeg prints while detecting silence into start and
 * end pairs sorted by start. Everything sits in one table: a row gives a report, a total length
 * and the list expected back, and one loop compares them. The rows fix how a pending start is
 * carried between lines: an end closes or discards it, a later readable start replaces it, and the
 * total closes one left open. No file or process is involved, so a new case needs only a new row.
 */
#include "ffmpeg/silence_report.hpp"

#include <gtest/gtest.h>

namespace rec {
namespace {

using S = std::vector<Silence>;

TEST(SilenceReport, ParserTable) {
    struct Case {
        const char* name;
        const char* report;
        // Seconds that close a silence still open when the report ends: with a total of 8, a start
        // at 6 gives 6 to 8 and a start at 8 gives nothing.
        double total;
        S silences;
    } cases[] = {
        {"ffmpeg's own lines",
         "[silencedetect @ 0x5] silence_start: 2\n"
         "[silencedetect @ 0x5] silence_end: 5.00002 | silence_duration: 3.00002\n",
         8, {{2, 5.00002}}},
        {"progress before a report on one line, CR LF endings",
         "size=N/A time=00:00:01.00 speed=1x\r[silencedetect @ 0x5] silence_start: 1.5\r\n"
         "[silencedetect @ 0x5] silence_end: 2.25 | silence_duration: 0.75\r\n",
         8, {{1.5, 2.25}}},
        {"open silence runs to the total", "silence_start: 6\n", 8, {{6, 8}}},
        {"open silence beyond the total is dropped", "silence_start: 8\n", 8, {}},
        {"end without a start", "silence_end: 3 | d\n", 8, {}},
        {"end not after the start clears the start", "silence_start: 3\nsilence_end: 3 | d\nsilence_end: 4 | d\n", 8, {}},
        {"a second start replaces the first", "silence_start: 1\nsilence_start: 2\nsilence_end: 3 | d\n", 8, {{2, 3}}},
        {"an unreadable start keeps the pending one", "silence_start: 1\nsilence_start: abc\nsilence_end: 3\n", 8,
         {{1, 3}}},
        {"an unreadable end clears the start", "silence_start: 1\nsilence_end: x | d\nsilence_end: 3\n", 8, {}},
        {"only the first word of a start counts", "silence_start: 1.25 extra\nsilence_end:  2 \n", 8, {{1.25, 2}}},
        {"a start line is not read for an end", "silence_start: 1 silence_end: 2\n", 8, {{1, 8}}},
        {"a second key on the line ends the value", "silence_end: 4 silence_end: 9\n", 8, {}},
        {"sorted by start, stable", "silence_start: 5\nsilence_end: 6\nsilence_start: 1\nsilence_end: 2\n"
                                    "silence_start: 1\nsilence_end: 1.5\n",
         8, {{1, 2}, {1, 1.5}, {5, 6}}},
        {"numbers without the locale", "silence_start: 1,5\nsilence_end: 2\nsilence_start: -0.5\nsilence_end: 1e0\n", 8,
         {{-0.5, 1}}},
        {"nothing", "", 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_silences(c.report, c.total), c.silences);
    }
}

}  // namespace
}  // namespace rec
