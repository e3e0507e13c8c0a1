#include "src/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tesmir::platform {
namespace {

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

// waitpid that survives signals; returns the pid, 0 (still running) or -1.
pid_t wait_for(pid_t pid, int options) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, options);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

std::expected<bool, OsError> ChildProcess::has_exited() {
    if (pid_ <= 0 || reaped_) return true;
    pid_t r = wait_for(pid_, WNOHANG);
    if (r == 0) return false;
    if (r < 0) {
        OsError error = last_os_error();
        // Not our child any more (someone else reaped it): never signal that id again.
        if (error.code == ECHILD) reaped_ = true;
        return std::unexpected(error);
    }
    reaped_ = true;
    return true;
}

void ChildProcess::terminate_and_wait(std::chrono::milliseconds grace) noexcept {
    if (pid_ <= 0 || reaped_) return;
    // The child leads its own process group (setsid), so the group id is its pid.
    if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        pid_t r = wait_for(pid_, WNOHANG);
        if (r != 0) {
            reaped_ = true;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    (void)wait_for(pid_, 0);
    reaped_ = true;
}

std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& args) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnSetup setup;
    if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return std::unexpected(OsError{e});
    setup.actions_ready = true;
    if (int e = posix_spawnattr_init(&setup.attributes); e != 0) return std::unexpected(OsError{e});
    setup.attributes_ready = true;

    // dup2 onto 1 and 2 clears close-on-exec there; the originals close at exec.
    int e = posix_spawn_file_actions_adddup2(&setup.actions, out->write_end.get(), STDOUT_FILENO);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, err->write_end.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that some library opened without close-on-exec stay ours too.
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    if (e != 0) return std::unexpected(OsError{e});

    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    e = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    if (e == 0) e = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    if (e == 0) {
        e = posix_spawnattr_setflags(&setup.attributes,
                                     static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    if (e != 0) return std::unexpected(OsError{e});

    std::string path = executable.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(path.data());
    std::vector<std::string> arg_copies(args);
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission) as the result here.
    e = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (e != 0) return std::unexpected(OsError{e});

    // Our copies of the write ends go now, so the readers see end of stream when the child ends.
    out->write_end.reset();
    err->write_end.reset();
    return SpawnedChild{ChildProcess(pid), std::move(out->read_end), std::move(err->read_end)};
}

}  // namespace tesmir::platform
