/*
 * Runs a connect as one sequence: build the engine configurations from the profile, write each
 * into a private file in the data folder, start each engine with a pause between starts, attach
 * reader threads to its output, then wait once and check that every engine is still alive. Success
 * hands the engines to children_; every failure path stops what was started and records the error
 * in state_ and message_ through fail. status() polls the held engines and turns an early exit
 * into an Error state, and disconnect() stops them. Callers hold the backend lock, so the members
 * need no locking of their own.
 */
#include "src/backend/direct_backend.hpp"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "src/backend/engine_output_reader.hpp"
#include "src/backend/stderr_tail.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"

namespace tesmir::backend {
namespace {

// At most this many of the latest standard-error lines go into the failure message, joined with "
// | ".
constexpr std::size_t kFailureTailEntries = 5;

// Engines of an unfinished connect are stopped however it is left, an
// internal failure included: nobody would hold them afterwards.
struct StartedEngines {
    std::vector<EngineProcess> list;
    StartedEngines() = default;
    StartedEngines(const StartedEngines&) = delete;
    StartedEngines& operator=(const StartedEngines&) = delete;
    // On success the list has been moved out and cleared, so this stops nothing; on any other exit
    // it stops every engine still listed.
    ~StartedEngines() { stop_all(list); }
};

}  // namespace

std::vector<std::string> engine_args(core::EngineKind, const std::filesystem::path& config) {
    return {"run", "-c", platform::path_to_utf8(config)};
}

platform::EnvironmentOverrides engine_environment(core::EngineKind kind) {
    // Only sing-box gets overrides; xray runs with the environment unchanged.
    if (kind != core::EngineKind::SingBox) return {};
    return {{"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS", "true"}, {"ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER", "true"}};
}

std::expected<EngineProcess, platform::OsError> spawn_engine(core::EngineKind kind,
                                                            const std::filesystem::path& executable,
                                                            const std::vector<std::string>& args) {
    auto child = platform::spawn_process(executable, args, engine_environment(kind));
    TESMIR_RETURN_IF_ERROR(child);
    return EngineProcess{std::move(child->process), kind, std::move(child->stdout_pipe),
                         std::move(child->stderr_pipe)};
}

bool all_running(std::vector<EngineProcess>& engines) {
    if (engines.empty()) return false;
    for (auto& engine : engines) {
        auto exited = engine.process.has_exited();
        // A failed query counts like an ended engine, so status() then treats the whole set as
        // gone.
        if (!exited || *exited) return false;
    }
    return true;
}

std::optional<std::uint32_t> last_pid(const std::vector<EngineProcess>& engines) {
    if (engines.empty()) return std::nullopt;
    return engines.back().process.id();
}

void kill_and_wait(EngineProcess& engine) { engine.process.terminate_and_wait(kEngineStopGrace); }

void stop_all(std::vector<EngineProcess>& engines) {
    for (auto& engine : engines) kill_and_wait(engine);
    // Clearing after stopping keeps stopped engines out of the list, so a later stop_all or the
    // StartedEngines destructor finds nothing to stop twice.
    engines.clear();
}

DirectBackend::DirectBackend(std::filesystem::path data_dir, std::filesystem::path singbox_exe,
                             std::filesystem::path xray_exe, ConnectWaits waits)
    : data_dir_(std::move(data_dir)),
      singbox_exe_(std::move(singbox_exe)),
      xray_exe_(std::move(xray_exe)),
      waits_(waits) {}

CoreStatus DirectBackend::direct_snapshot() const {
    // The pid exists only while children_ is held: after a disconnect, or after status() finds an
    // exit, it is null.
    return CoreStatus{state_, engine_, profile_name_, children_ ? last_pid(*children_) : std::nullopt, message_};
}

// Records and returns at once, so each failure path is a single `return fail(...)`.
std::unexpected<std::string> DirectBackend::fail(std::string text) {
    state_ = CoreState::Error;
    message_ = text;
    return std::unexpected(std::move(text));
}

const std::filesystem::path& DirectBackend::executable(core::EngineKind kind) const {
    // Any kind other than Xray uses the sing-box executable.
    return kind == core::EngineKind::Xray ? xray_exe_ : singbox_exe_;
}

StatusResult DirectBackend::connect(const std::shared_ptr<EventSink>& events, const core::Profile& profile,
                                    const core::TunOptions& options) {
    // A connect over running engines first stops them; the Disconnected state this sets is
    // overwritten on the next line.
    if (children_) (void)disconnect();
    state_ = CoreState::Connecting;
    // Recorded before any step can fail, so a failed connect still reports which profile it tried.
    profile_name_ = profile.name;
    message_.reset();

    auto plan = core::build_core_configs(profile, options);
    if (!plan) return fail(fmt::format("config error: {}", core::core_error_text(plan.error())));
    engine_ = std::string(core::engine_label(*plan));

    // One tail is shared by every standard-error reader of this connect; shared ownership keeps it
    // alive for the detached reader threads after connect returns.
    auto tail = std::make_shared<StderrTail>();
    StartedEngines started;
    auto files = core::core_config_files(std::move(*plan));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        // Each connect rewrites the same file name in the data folder.
        std::filesystem::path path = data_dir_ / file.file_name;

        std::string text;
        try {
            text = core::to_indented_json(file.config);
        } catch (const std::exception& e) {
            stop_all(started.list);
            return fail(fmt::format("serialize error: {}", e.what()));
        }
        if (auto written = platform::write_private_file(path, text); !written) {
            stop_all(started.list);
            return fail(fmt::format("write error: {}", written.error().text()));
        }
        // The pause comes only between starts: with two files and the default spacing, one 700 ms
        // wait before the second engine.
        if (i != 0) std::this_thread::sleep_for(waits_.engine_spacing);

        auto engine = spawn_engine(file.engine, executable(file.engine), engine_args(file.engine, path));
        if (!engine) {
            stop_all(started.list);
            return fail(fmt::format("failed to start {}: {}", core::engine_kind_text(file.engine),
                                    engine.error().text()));
        }
        std::string name(core::engine_kind_text(file.engine));
        // The stdout reader gets no tail, so only standard-error lines can appear in the failure
        // message.
        start_engine_output_reader(events, name, "stdout", std::move(engine->stdout_pipe), nullptr);
        start_engine_output_reader(events, name, "stderr", std::move(engine->stderr_pipe), tail);
        started.list.push_back(std::move(*engine));
    }

    // One check after the whole wait, 1800 ms by default; an engine that dies later is caught by
    // status().
    std::this_thread::sleep_for(waits_.startup_check);
    if (all_running(started.list)) {
        children_ = std::move(started.list);
        // The moved-from vector is only valid, not guaranteed empty; clearing it keeps the
        // StartedEngines destructor from stopping the engines now held in children_.
        started.list.clear();
        state_ = CoreState::Connected;
        return direct_snapshot();
    }

    stop_all(started.list);
    // The engines are gone, so their readers are at the end of their pipes:
    // let them hand over the last lines before the tail is read.
    (void)tail->wait_for_writers(kTailDrainLimit);
    std::string joined;
    if (auto entries = tail->last(kFailureTailEntries)) {
        for (const auto& entry : *entries) {
            if (!joined.empty()) joined += " | ";
            joined += entry;
        }
    }
    // An engine that ended without writing any standard-error line gets the fixed text about
    // administrator rights for TUN instead of an empty list.
    if (joined.empty()) return fail(std::string(kTunRightsText));
    return fail(fmt::format("ядро не запустилось: {}", joined));
}

StatusResult DirectBackend::disconnect() {
    if (children_) {
        // children_ is emptied before the engines are stopped, which can take up to the stop grace
        // for each engine.
        auto engines = std::move(*children_);
        children_.reset();
        stop_all(engines);
    }
    state_ = CoreState::Disconnected;
    message_.reset();
    return direct_snapshot();
}

CoreStatus DirectBackend::status() {
    // If any held engine has ended, all of them are stopped: e.g. of two engines one exits, both
    // are stopped, and every later status reports the Error with kCoreExitedText until the next
    // connect or disconnect.
    if (children_ && !all_running(*children_)) {
        auto engines = std::move(*children_);
        children_.reset();
        stop_all(engines);
        state_ = CoreState::Error;
        message_ = std::string(kCoreExitedText);
    }
    return direct_snapshot();
}

}  // namespace tesmir::backend
