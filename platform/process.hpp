// Child processes: the engines, started from an argument list (no shell)
// with their standard output and standard error piped to us and without a
// console or terminal of their own, and the detached start of the update
// installer. Stopping an engine stops everything it started too, whether or
// not it is still there itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/pipe.hpp"

namespace tesmir::platform {

// One started child and, with it, every process it leaves behind. POSIX:
// members of its process group or session and every descendant that carries
// its mark in the environment (only our own descendants are looked at).
// Windows: the job object the child was started in. Dropping it neither stops
// nor waits for anything: only terminate_and_wait does (an engine outlives
// whoever forgot it).
class ChildProcess {
public:
    struct State;  // the implementation's

    ChildProcess() noexcept;
    explicit ChildProcess(std::unique_ptr<State> state) noexcept;
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The process id the status reports.
    [[nodiscard]] std::uint32_t id() const noexcept;

    // Without waiting: whether the child has ended (on POSIX it is reaped
    // here, so it leaves no zombie and its id is never signalled again).
    [[nodiscard]] std::expected<bool, OsError> has_exited();

    // Stops the child and all it left behind and waits for them. POSIX: asks
    // first (SIGTERM, so an engine can take its routes down), kills (SIGKILL)
    // what is still there after `grace`, reaps those handed to us. Windows:
    // terminates the child with exit code 1, then its job, and waits. Works
    // the same when the child itself has already ended. Errors are of no use
    // to any caller and are dropped.
    void terminate_and_wait(std::chrono::milliseconds grace) noexcept;

private:
    std::unique_ptr<State> state_;
};

// POSIX: makes this process the one that orphans among its descendants are
// handed to (a child subreaper), so that what a stopped child leaves behind is
// still ours to find, stop and reap. Windows: nothing (the job holds the
// tree). Once, early; it holds for the whole process.
void adopt_orphaned_descendants() noexcept;

// Variables a child gets on top of (in place of same-named) inherited ones.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

struct SpawnedChild {
    ChildProcess process;
    PipeEnd stdout_pipe;  // our read end of the child's standard output
    PipeEnd stderr_pipe;  // our read end of the child's standard error
};

// Starts `executable` (a path, never searched for) with `args` after it. The
// child inherits the working directory, the environment (with `environment`
// over it) and standard input, gets no console window or controlling
// terminal, and holds nothing of ours but its two pipes. Windows: the
// arguments are quoted by the usual command-line rules. Fails with the
// system's error of creating the pipes or the process (a missing file is
// "not found", code 2 on both systems).
[[nodiscard]] std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                                 const std::vector<std::string>& args,
                                                                 const EnvironmentOverrides& environment = {});

// Starts a program that must outlive us (the update installer): its own
// session or process group, nobody waiting for it, standard streams on the
// null device and nothing of ours inherited. Returns once it has started.
[[nodiscard]] std::expected<void, OsError> start_detached(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& args);

// The id of this process (for names that must be unique per process).
[[nodiscard]] std::uint32_t current_process_id() noexcept;

#ifdef _WIN32
// One argument as the usual Windows command-line rules read it back
// (CommandLineToArgvW, the C run time): in quotation marks when it is empty
// or holds a blank, a tab or a quotation mark; backslashes doubled before a
// quotation mark and before the closing one.
[[nodiscard]] std::wstring quote_windows_argument(std::wstring_view argument);
#endif

}  // namespace tesmir::platform
