#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace rec {

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Error sys_error(const char* what, int err) {
    return Error(std::string(what) + ": " + std::strerror(err));
}

// Reads both pipes until both are closed, so a child that fills one while we wait on the
// other can never block.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    std::array<char, 65536> buf;
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // negative fds are ignored by poll
                --open;
            }
        }
    }
}

// The program's path: a name without a slash is looked for on the PATH, as the shell does.
// Resolved before the fork, where the child may no longer allocate.
std::optional<std::string> resolve_program(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// In the child after a failed step: hands errno to the parent and ends.
[[noreturn]] void child_fails(int exec_fd) {
    const int err = errno;
    [[maybe_unused]] const ssize_t n = ::write(exec_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) {
    const auto resolved = resolve_program(program);
    if (!resolved) return sys_error("exec", ENOENT);
    int out_pipe[2], err_pipe[2], exec_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return sys_error("pipe", errno);
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return sys_error("pipe", errno);
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    // Carries the child's errno when exec fails; closed by a successful exec.
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return sys_error("pipe", errno);
    Fd exec_r(exec_pipe[0]), exec_w(exec_pipe[1]);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return sys_error("open /dev/null", errno);
    Fd null_in(null_fd);

    std::vector<char*> argv;
    const std::string prog = program.string();
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return sys_error("fork", errno);
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The child dies with the program: the
        // kernel kills it when the thread that started it ends, and that thread waits for it.
        // A program that died before the request took effect has left us to another parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (::dup2(null_in.fd, 0) < 0 || ::dup2(out_w.fd, 1) < 0 || ::dup2(err_w.fd, 2) < 0) child_fails(exec_w.fd);
        // Descriptors opened elsewhere in the process without close-on-exec stay ours.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(resolved->c_str(), argv.data());
        child_fails(exec_w.fd);
    }

    out_w.reset();
    err_w.reset();
    exec_w.reset();
    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_r.fd, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    ProcessOutput result;
    if (got <= 0) drain(out_r.fd, err_r.fd, result.out, result.err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return sys_error("waitpid", errno);
    }
    if (got > 0) return sys_error("exec", exec_errno);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace rec
