/*
 * Runs small system programs through run_process and checks the exit code, the two captured
 * outputs and what the child receives from its parent. A false result means that the program could
 * not be started; one that started and then failed gives a result with its exit code.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace rec {
namespace {

TEST(RunProcess, DrainsBothPipesTogether) {
    // 300 KB on standard error before anything on standard output: a reader that waits on
    // standard output first would never see the child end.
    const auto run = run_process("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; "
                                                   "head -c 300000 /dev/zero | tr '\\0' o; exit 7"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_EQ(run->out, std::string(300000, 'o'));
    EXPECT_EQ(run->err, std::string(300000, 'e'));
}

TEST(RunProcess, StandardInputIsEmptyAndSignalIsFailure) {
    // cat returns at once only if its input is at an end. The shell then kills itself, which
    // leaves no exit code, and -1 is reported in its place.
    const auto run = run_process("/bin/sh", {"-c", "cat; kill -9 $$"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->exit_code, -1);
}

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
    // printf repeats its format for each argument, so every | marks the end of one; the empty last
    // argument still adds its own.
    const auto run = run_process("/bin/printf", {"%s|", "a b", "$(touch /tmp/x)", "it's", "; rm -rf /", ""});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "a b|$(touch /tmp/x)|it's|; rm -rf /||");
}

TEST(RunProcess, ChildInheritsNoDescriptorOfOurs) {
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);  // no close-on-exec on purpose
    const auto run = run_process("/bin/sh", {"-c", "ls /proc/$$/fd"});
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(run);
    // The line breaks around the number make it match a whole line, so descriptor 3 is not found
    // inside 13.
    for (const int fd : {leaky[0], leaky[1]})
        EXPECT_EQ(("\n" + run->out).find("\n" + std::to_string(fd) + "\n"), std::string::npos) << run->out;
}

TEST(RunProcess, NameWithoutSlashIsFoundOnThePathAndMissingOneFailsToStart) {
    const auto found = run_process("sh", {"-c", "printf ok"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->out, "ok");
    EXPECT_EQ(found->exit_code, 0);
    EXPECT_FALSE(run_process("no-such-program-of-ours", {}));
    EXPECT_FALSE(run_process("/nonexistent/program", {}));
}

}  // namespace
}  // namespace rec
