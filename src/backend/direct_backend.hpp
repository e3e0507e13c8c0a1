// The default backend: it writes the engines' configuration files into the
// data folder, runs the engines as child processes, reads their output and
// checks after a fixed wait that they stayed up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plan.hpp"
#include "src/backend/backend.hpp"
#include "platform/os_error.hpp"
#include "platform/pipe.hpp"
#include "platform/process.hpp"

namespace tesmir::backend {

// The fixed waits of a connect: before each start after the first, and
// between the last start and the check that every engine is alive.
inline constexpr std::chrono::milliseconds kEngineStartSpacing{700};
inline constexpr std::chrono::milliseconds kStartupCheckDelay{1800};
// How long a stopped engine may take to leave after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kEngineStopGrace{2000};
// After a failed check, how long the stopped engines' standard-error readers
// may take to deliver their last lines into the tail.
inline constexpr std::chrono::milliseconds kTailDrainLimit{500};

inline constexpr std::string_view kCoreExitedText = "core process exited unexpectedly";
inline constexpr std::string_view kTunRightsText =
    "ядро завершилось сразу после запуска — нужны права администратора для TUN";

// One started engine. The two pipe ends go to the reader threads right after
// the start.
struct EngineProcess {
    platform::ChildProcess process;
    core::EngineKind kind = core::EngineKind::SingBox;
    platform::PipeEnd stdout_pipe;
    platform::PipeEnd stderr_pipe;
};

// "run", "-c", the configuration path: the same for both engines.
[[nodiscard]] std::vector<std::string> engine_args(core::EngineKind kind, const std::filesystem::path& config);

// What an engine finds in its environment beyond ours. sing-box 1.13 refuses
// the legacy DNS servers and the missing default domain resolver of our
// documents unless told to accept them; 1.11 and 1.12 ignore both variables.
[[nodiscard]] platform::EnvironmentOverrides engine_environment(core::EngineKind kind);

[[nodiscard]] std::expected<EngineProcess, platform::OsError> spawn_engine(core::EngineKind kind,
                                                                          const std::filesystem::path& executable,
                                                                          const std::vector<std::string>& args);

// Asks each engine in order without waiting; false for an empty list, for the
// first that has ended and for one that cannot be asked.
[[nodiscard]] bool all_running(std::vector<EngineProcess>& engines);

// The process id of the engine started last.
[[nodiscard]] std::optional<std::uint32_t> last_pid(const std::vector<EngineProcess>& engines);

// Stops and waits for one engine; one that has already ended counts as stopped.
void kill_and_wait(EngineProcess& engine);

// kill_and_wait on each in order, then empties the list.
void stop_all(std::vector<EngineProcess>& engines);

// The fixed waits of a connect; tests that cycle many connects shorten them.
struct ConnectWaits {
    std::chrono::milliseconds engine_spacing = kEngineStartSpacing;
    std::chrono::milliseconds startup_check = kStartupCheckDelay;
};

class DirectBackend final : public Backend {
public:
    DirectBackend(std::filesystem::path data_dir, std::filesystem::path singbox_exe, std::filesystem::path xray_exe,
                  ConnectWaits waits = {});
    DirectBackend(const DirectBackend&) = delete;
    DirectBackend& operator=(const DirectBackend&) = delete;
    ~DirectBackend() override = default;

    StatusResult connect(const std::shared_ptr<EventSink>& events, const core::Profile& profile,
                         const core::TunOptions& options) override;
    StatusResult disconnect() override;
    CoreStatus status() override;

    [[nodiscard]] CoreStatus direct_snapshot() const;

private:
    // state Error with `text` as the message; the error to return.
    std::unexpected<std::string> fail(std::string text);
    [[nodiscard]] const std::filesystem::path& executable(core::EngineKind kind) const;

    std::filesystem::path data_dir_;
    std::filesystem::path singbox_exe_;
    std::filesystem::path xray_exe_;
    ConnectWaits waits_;
    std::optional<std::vector<EngineProcess>> children_;
    std::optional<std::string> engine_;
    std::optional<std::string> profile_name_;
    std::optional<std::string> message_;
    CoreState state_ = CoreState::Disconnected;
};

}  // namespace tesmir::backend
