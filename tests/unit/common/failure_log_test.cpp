/*
 * A failure becomes one log line: the label, then the error's messages from the outermost to the
 * cause, with a line break inside a message turned into a space.
 */
#include "common/failure_log.hpp"

#include <gtest/gtest.h>

namespace rec {
namespace {

TEST(FailureLog, OneLineWithThePrefixAndTheWholeChainOutermostFirst) {
    Error error("No such file or directory");
    error.context("启动 ffmpeg 失败: /opt/ff\nmpeg").context("转 MP3 失败");
    EXPECT_EQ(failure_log_line("finishing mp3-convert-error", error),
              "finishing mp3-convert-error: 转 MP3 失败 <- 启动 ffmpeg 失败: /opt/ff mpeg <- No such file or directory");
    EXPECT_EQ(failure_log_line("updater.check", Error("offline")), "updater.check: offline");
}

}  // namespace
}  // namespace rec
