// Child processes for the engines: started from an argument list (no shell),
// standard output and standard error piped to us, standard input shared,
// detached from any controlling terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/os_error.hpp"
#include "src/platform/unique_fd.hpp"

namespace tesmir::platform {

// One started child. Dropping it neither stops nor waits for the process:
// only terminate_and_wait does (an engine outlives whoever forgot it).
class ChildProcess {
public:
    ChildProcess() noexcept = default;
    explicit ChildProcess(int pid) noexcept : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, 0)), reaped_(std::exchange(other.reaped_, false)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        pid_ = std::exchange(other.pid_, 0);
        reaped_ = std::exchange(other.reaped_, false);
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    [[nodiscard]] std::uint32_t id() const noexcept { return static_cast<std::uint32_t>(pid_); }

    // Without waiting: whether the child has ended. An ended child is reaped
    // here, so it leaves no zombie and its id is never signalled again.
    [[nodiscard]] std::expected<bool, OsError> has_exited();

    // Asks the child's process group to stop (SIGTERM, so an engine can take
    // its routes down), and kills it (SIGKILL) when it is still there after
    // `grace`; then waits for it. A child that has already ended counts as
    // stopped. Errors are of no use to any caller and are dropped.
    void terminate_and_wait(std::chrono::milliseconds grace) noexcept;

private:
    int pid_ = 0;
    bool reaped_ = false;
};

struct SpawnedChild {
    ChildProcess process;
    UniqueFd stdout_pipe;  // our read end of the child's standard output
    UniqueFd stderr_pipe;  // our read end of the child's standard error
};

// Starts `executable` (a path, never searched in PATH) with argv[0] the path
// and then `args`. The child inherits the working directory, the environment
// and standard input, starts a new session (no controlling terminal), has
// default signal dispositions and an empty signal mask, and holds no
// descriptor of ours other than its two pipes. Fails with the error of
// creating the pipes or of the exec itself (ENOENT for a missing file).
[[nodiscard]] std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                                 const std::vector<std::string>& args);

}  // namespace tesmir::platform
