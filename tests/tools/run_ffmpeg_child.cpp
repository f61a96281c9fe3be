// Runs ffmpeg the way the program's jobs do, so that a test can kill this process in the middle.
// usage: run_ffmpeg_child <ffmpeg> <arguments...>
#include <cstdio>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_ops.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::vector<std::string> args(argv + 2, argv + argc);
    const auto run = rec::run_ffmpeg(argv[1], args);
    if (!run) std::fprintf(stderr, "%s\n", run.error().message().c_str());
    return run ? run->exit_code : 1;
}
