/*
 * Tests the backend commands status, connect, disconnect and quit_app through invoke_handler
 * against RecordingBackend, which counts calls, keeps the arguments it was handed and gives canned
 * statuses or errors chosen per test. BackendCommandsTest gives ownership of the recorder to an
 * AppState but keeps a raw pointer to it. Each test can therefore set failure flags before a
 * command and read back what reached the backend afterwards. The checks cover status
 * serialisation, unchanged error pass-through, argument rejection before the backend is touched,
 * quit_app always exiting with code 0, and the poisoned-lock state after a throw. The last test
 * runs quit_app on a real backend inside an EngineSandbox.
 */
#include "src/commands/backend_commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/tun_options.hpp"
#include "engine_sandbox.hpp"
#include "src/backend/app_state.hpp"
#include "src/commands/commands.hpp"

namespace tesmir::app {
namespace {

using backend::CoreState;
using backend::CoreStatus;
using backend::StatusResult;
using core::Json;

// A connect payload with one hysteria2 profile named Home; that name is what the recorder echoes
// back as profile_name and what got_profile is checked against.
constexpr std::string_view kProfileArgs =
    R"({"profile":{"name":"Home","outbound":{"kind":"hysteria2","server":"198.51.100.7","port":443,)"
    R"("password":"pw","sni":null,"insecure":false,"obfs_password":null}}})";

// Records what the commands hand it.
class RecordingBackend final : public backend::Backend {
public:
    // Throws before anything is counted when fail_inside is set, so a throwing call leaves
    // connects at zero. Otherwise it records the sink pointer, profile and options, then answers
    // connect_error if set, or a Connected status with pid 7 whose profile name is taken from the
    // profile.
    StatusResult connect(const std::shared_ptr<backend::EventSink>& app, const core::Profile& profile,
                         const core::TunOptions& options) override {
        if (fail_inside) throw std::runtime_error("boom");
        ++connects;
        got_app = app.get();
        got_profile = profile;
        got_options = options;
        if (connect_error) return std::unexpected(*connect_error);
        return CoreStatus{CoreState::Connected, "sing-box", profile.name, 7u, std::nullopt};
    }
    // Counts every call, including one that then fails, which the quit tests rely on; answers
    // disconnect_error if set, else a fixed Disconnected status.
    StatusResult disconnect() override {
        ++disconnects;
        if (disconnect_error) return std::unexpected(*disconnect_error);
        return CoreStatus{CoreState::Disconnected, "sing-box", "Home", std::nullopt, std::nullopt};
    }
    // A fixed Error status with pid 9 and message m, so one check sees every field serialised,
    // nulls included.
    CoreStatus status() override { return CoreStatus{CoreState::Error, std::nullopt, std::nullopt, 9u, "m"}; }

    // Set by a test before it invokes a command: fail_inside makes connect throw, and the two
    // error strings make connect or disconnect answer std::unexpected with that text.
    bool fail_inside = false;
    std::optional<std::string> connect_error;
    std::optional<std::string> disconnect_error;
    // Call counts and the last connect's arguments, read back after the command returns.
    int connects = 0;
    int disconnects = 0;
    backend::EventSink* got_app = nullptr;
    std::optional<core::Profile> got_profile;
    std::optional<core::TunOptions> got_options;
};

class BackendCommandsTest : public ::testing::Test {
protected:
    // The raw recorder pointer stays valid as long as state lives; the context shares the headless
    // app handle so tests can read its exit code.
    BackendCommandsTest() {
        auto owned = std::make_unique<RecordingBackend>();
        recorder = owned.get();
        state = std::make_unique<backend::AppState>("/data", "/res/bin/sing-box", "/res/bin/xray", std::move(owned));
        context.app = app;
        context.state = state.get();
    }

    // Callers pass valid JSON text; the default {} suits commands without arguments.
    InvokeResult run(std::string_view name, std::string_view args = "{}") {
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed) << args;
        return invoke_handler(context, name, *parsed);
    }

    std::shared_ptr<HeadlessAppHandle> app = std::make_shared<HeadlessAppHandle>();
    RecordingBackend* recorder = nullptr;
    std::unique_ptr<backend::AppState> state;
    CommandContext context;
};

// Answers are the backend status serialised with a fixed field order and nulls kept. The connect
// call also shows the recorder received this fixture's app handle as its event sink, the parsed
// profile and the default TUN options.
TEST_F(BackendCommandsTest, AnswersTheBackendsStatusOrItsErrorUnchanged) {
    EXPECT_EQ(run("status"), R"({"state":"error","engine":null,"profile_name":null,"pid":9,"message":"m"})");
    EXPECT_EQ(run("connect", kProfileArgs),
              R"({"state":"connected","engine":"sing-box","profile_name":"Home","pid":7,"message":null})");
    EXPECT_EQ(recorder->got_app, static_cast<backend::EventSink*>(app.get()));
    EXPECT_EQ(recorder->got_profile->name, "Home");
    EXPECT_EQ(recorder->got_options, core::default_tun_options());
    EXPECT_EQ(run("disconnect"),
              R"({"state":"disconnected","engine":"sing-box","profile_name":"Home","pid":null,"message":null})");

    // Backend error text, non-ASCII included, comes back as the command's error byte for byte,
    // with no prefix added.
    recorder->connect_error = "ядро не запустилось: sing-box: x";
    EXPECT_EQ(run("connect", kProfileArgs), std::unexpected(std::string("ядро не запустилось: sing-box: x")));
    recorder->disconnect_error = "pipe gone";
    EXPECT_EQ(run("disconnect"), std::unexpected(std::string("pipe gone")));
}

// A missing profile and a profile of the wrong type are both rejected with the same prefix before
// connect is reached, so the call count stays at zero.
TEST_F(BackendCommandsTest, ConnectArgumentErrorsLeaveTheBackendAlone) {
    EXPECT_EQ(run("connect"), std::unexpected(std::string("invalid args `profile` for command `connect`: "
                                                          "command connect missing required key profile")));
    auto wrong = run("connect", R"({"profile":5})");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("invalid args `profile` for command `connect`: ")) << wrong.error();
    EXPECT_EQ(recorder->connects, 0);
}

// Even when disconnect fails, quit_app calls it once, answers JSON null and sets exit code 0.
TEST_F(BackendCommandsTest, QuitDisconnectsWhateverTheOutcomeAndExitsZero) {
    recorder->disconnect_error = "pipe gone";
    EXPECT_EQ(run("quit_app"), "null");
    EXPECT_EQ(recorder->disconnects, 1);
    EXPECT_EQ(app->exit_code(), 0);
}

// After connect throws, the command answers internal error with the exception text. Every later
// backend command then answers the poisoned-lock error instead of reaching the recorder.
TEST_F(BackendCommandsTest, AFailureInsideTheBackendPoisonsTheLock) {
    recorder->fail_inside = true;
    EXPECT_EQ(run("connect", kProfileArgs), std::unexpected(std::string("internal error: boom")));
    const auto poisoned = std::unexpected(std::string("poisoned lock: another task failed inside"));
    EXPECT_EQ(run("status"), poisoned);
    EXPECT_EQ(run("connect", kProfileArgs), poisoned);
    EXPECT_EQ(run("disconnect"), poisoned);
    // The exit still happens, without touching the backend.
    EXPECT_EQ(run("quit_app"), "null");
    // Zero disconnects shows that quit_app skipped the backend once the lock was poisoned.
    EXPECT_EQ(recorder->disconnects, 0);
    EXPECT_EQ(app->exit_code(), 0);
}

// make_backend over the sandbox directories replaces the recorder, so connect really starts one
// engine, which the sandbox counts; quit_app must then stop it.
TEST(QuitApp, StopsTheRunningEngines) {
    testing::EngineSandbox sandbox;
    auto state = backend::make_backend({sandbox.data_dir(), sandbox.resource_dir()});
    ASSERT_TRUE(state) << state.error();
    auto app = std::make_shared<HeadlessAppHandle>();
    CommandContext context{app, state->get()};
    auto connected = invoke_handler(context, "connect", *core::parse_json(kProfileArgs));
    ASSERT_TRUE(connected) << connected.error();
    ASSERT_EQ(sandbox.starts("sing-box").size(), 1u);
    EXPECT_EQ(invoke_handler(context, "quit_app", Json::object()), "null");
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_TRUE(sandbox.no_engine_left());
}

}  // namespace
}  // namespace tesmir::app
