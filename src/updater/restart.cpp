#include "updater/restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rec::updater {

Error exec_program(const ProgramLaunch& launch) {
    std::vector<char*> argv;
    std::vector<std::string> args = launch.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Descriptors would outlive the exec: sockets of local servers, the display connection.
    // They are marked close-on-exec rather than closed, so a failed exec leaves them working.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            int fd = std::atoi(it->path().filename().c_str());
            if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    execv(launch.program.c_str(), argv.data());
    return Error("restart failed: " + std::string(std::strerror(errno)));
}

}  // namespace rec::updater
