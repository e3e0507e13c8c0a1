// Child processes for the engines: started from an argument list (no shell),
// standard output and standard error piped to us, standard input shared,
// detached from any controlling terminal. Stopping one stops everything it
// started too, whether or not it is still there itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/os_error.hpp"
#include "src/platform/unique_fd.hpp"

namespace tesmir::platform {

// One started child and, with it, every process it leaves behind: members of
// its process group or session, and every descendant that carries its mark
// in the environment (a grandchild that started a session of its own). Only
// our own descendants are ever looked at, so nothing else can be signalled.
// Dropping it neither stops nor waits for anything: only terminate_and_wait
// does (an engine outlives whoever forgot it).
class ChildProcess {
public:
    ChildProcess() noexcept = default;
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        pid_ = std::exchange(other.pid_, 0);
        reaped_ = std::exchange(other.reaped_, false);
        stopped_ = std::exchange(other.stopped_, false);
        mark_ = std::move(other.mark_);
        start_time_ = std::exchange(other.start_time_, 0);
        seen_ = std::move(other.seen_);
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    [[nodiscard]] std::uint32_t id() const noexcept { return static_cast<std::uint32_t>(pid_); }

    // Without waiting: whether the child has ended. An ended child is reaped
    // here, so it leaves no zombie and its id is never signalled again.
    [[nodiscard]] std::expected<bool, OsError> has_exited();

    // Asks the child and all it left behind to stop (SIGTERM, so an engine
    // can take its routes down), kills (SIGKILL) whatever is still there
    // after `grace`, and waits for them, reaping those handed to us. Works
    // the same when the child itself has already ended and been reaped.
    // Errors are of no use to any caller and are dropped.
    void terminate_and_wait(std::chrono::milliseconds grace) noexcept;

    // Made by spawn_process: the child, the mark its tree carries and its
    // start time (which tells it from a later process that got its id).
    ChildProcess(int pid, std::string mark, unsigned long long start_time) noexcept
        : pid_(pid), mark_(std::move(mark)), start_time_(start_time) {}

private:
    // What of the child's tree is still there (the child itself excluded).
    [[nodiscard]] std::vector<int> left_behind() const;
    void signal_all(int signal) const;
    // Reaps the child and any ended member that is our own child; true when
    // nothing of the tree is left.
    bool reap_ended();

    int pid_ = 0;
    bool reaped_ = false;
    bool stopped_ = false;
    std::string mark_;
    unsigned long long start_time_ = 0;
    // Members found while they were alive, until reaped here.
    mutable std::set<int> seen_;
};

// Makes this process the one that orphans among its descendants are handed
// to (a child subreaper), so that what a stopped child leaves behind is still
// ours to find, stop and reap. Once, early; it holds for the whole process.
void adopt_orphaned_descendants() noexcept;

// Variables a child gets on top of (in place of same-named) inherited ones.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

struct SpawnedChild {
    ChildProcess process;
    UniqueFd stdout_pipe;  // our read end of the child's standard output
    UniqueFd stderr_pipe;  // our read end of the child's standard error
};

// Starts `executable` (a path, never searched in PATH) with argv[0] the path
// and then `args`. The child inherits the working directory, the environment
// (with `environment` over it, and its mark) and standard input, starts a new
// session (no controlling terminal), has default signal dispositions and an
// empty signal mask, and holds no descriptor of ours other than its two
// pipes. Fails with the error of creating the pipes or of the exec itself
// (ENOENT for a missing file).
[[nodiscard]] std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                                 const std::vector<std::string>& args,
                                                                 const EnvironmentOverrides& environment = {});

}  // namespace tesmir::platform
