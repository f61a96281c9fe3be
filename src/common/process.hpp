#pragma once
// Runs a program with an argument vector (never through a shell) and collects its output.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace rec {

struct ProcessOutput {
    int exit_code = -1;  // a child ended by a signal counts as -1
    std::string out;     // every byte written to standard output
    std::string err;     // every byte written to standard error
};

// Starts program with args (argv[0] is the program path; a name without a slash is looked for
// on the PATH), standard input from /dev/null, both output pipes drained together, no
// descriptor of ours inherited; waits for the end without a time limit. The child ends with the
// program: a kill or crash of ours kills it too. The error describes a failure to start (errno
// text).
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args);

}  // namespace rec
