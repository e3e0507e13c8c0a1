#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesmir::platform {
namespace {

// Only async-signal-safe calls from here on: the parent has other threads.
[[noreturn]] void run_grandchild(const char* path, char* const* argv, int report) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    // Everything else of ours closes at the exec, the report pipe included.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    int err = 0;
    // A writer that another thread forked while the package file was still
    // open can keep it busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        execv(path, argv);
        err = errno;
        if (err != ETXTBSY) break;
        struct timespec pause = {0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::expected<void, OsError> start_detached(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args) {
    // Built before forking: the children may not allocate.
    std::string path = executable.string();
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_os_error());

    pid_t middle = fork();
    if (middle < 0) {
        auto error = last_os_error();
        close(report[0]);
        close(report[1]);
        return std::unexpected(error);
    }
    if (middle == 0) {
        close(report[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int err = errno;
            ssize_t ignored = write(report[1], &err, sizeof err);
            (void)ignored;
            _exit(127);
        }
        if (grandchild == 0) run_grandchild(path.c_str(), argv.data(), report[1]);
        _exit(0);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(OsError{err});
    return {};
}

}  // namespace tesmir::platform
