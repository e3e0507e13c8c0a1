// The direct backend on Windows (under wine here) with the fake engine .exe,
// in folders whose names hold Cyrillic letters and blanks.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plan.hpp"
#include "core/tun_options.hpp"
#include "engine_sandbox.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "src/backend/core_status.hpp"
#include "src/backend/direct_backend.hpp"

namespace tesmir::backend {
namespace {

using testing::EngineSandbox;
using testing::EventRecorder;

// Builds a profile with one outbound and no raw engine document, so connect starts a single
// engine; tests pass their own name where the status must carry it.
core::Profile single_profile(std::string name = "Alpha") {
    core::Profile profile;
    profile.name = std::move(name);
    profile.outbound = core::Hysteria2{"198.51.100.7", 8443, "secret-pw", std::nullopt, false, std::nullopt};
    return profile;
}

// Adding a raw_xray document makes the backend start a second engine next to the first one.
core::Profile two_engine_profile() {
    core::Profile profile = single_profile("Beta");
    profile.raw_xray = core::Json{{"outbounds", core::Json::array({core::Json{{"protocol", "freedom"}}})}};
    return profile;
}

// Members are built in declaration order: the sandbox must exist before the backend takes its data
// dir and engine paths, and the recorder before the app made from it.
class DirectBackendWin : public ::testing::Test {
protected:
    // Shorter waits: wine starts a process in a few hundred milliseconds.
    DirectBackendWin()
        : backend(sandbox.data_dir(), sandbox.engine_exe("sing-box"), sandbox.engine_exe("xray"),
                  ConnectWaits{std::chrono::milliseconds(100), std::chrono::milliseconds(1500)}),
          app(events.make_app()) {}
    // Disconnects whatever a test left running and checks no engine process outlived it, so a test
    // failing midway cannot leave processes behind.
    ~DirectBackendWin() override {
        (void)backend.disconnect();
        EXPECT_TRUE(sandbox.no_engine_left());
    }
    StatusResult connect(const core::Profile& profile) { return backend.connect(app, profile, core::default_tun_options()); }

    EngineSandbox sandbox;
    DirectBackend backend;
    EventRecorder events;
    std::shared_ptr<app::HeadlessAppHandle> app;
};

TEST_F(DirectBackendWin, ConnectsOneEngineAndDisconnects) {
    sandbox.script("sing-box", "out hello\nerr warming up\n");
    auto result = connect(single_profile("Дом"));
    ASSERT_TRUE(result) << result.error();
    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 1u);
    // The pid in the status is the one the sandbox recorded for the single start.
    EXPECT_EQ(core_status_to_json(*result), R"({"state":"connected","engine":"sing-box","profile_name":"Дом","pid":)" +
                                                std::to_string(starts[0].pid) + R"(,"message":null})");
    const auto config = sandbox.data_dir() / "sing-box.json";
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"run", "-c", platform::path_to_utf8(config)}));
    EXPECT_TRUE(std::filesystem::exists(config));
    EXPECT_TRUE(events.wait_for("core-log", R"({"line":"sing-box/stdout: hello","stream":"stdout"})"));
    EXPECT_TRUE(events.wait_for("core-log", R"({"line":"sing-box/stderr: warming up","stream":"stderr"})"));

    auto disconnected = backend.disconnect();
    ASSERT_TRUE(disconnected);
    // After disconnect the engine and profile name stay in the status, but the pid becomes null.
    EXPECT_EQ(core_status_to_json(*disconnected),
              R"({"state":"disconnected","engine":"sing-box","profile_name":"Дом","pid":null,"message":null})");
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST_F(DirectBackendWin, AMissingEngineNamesItAndTheSystemsText) {
    // Without the executable, process creation fails with OS error 2, and the error embeds the
    // system's own text for that code.
    sandbox.remove_engine("sing-box");
    auto result = connect(single_profile());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to start sing-box: " + platform::system_message(2) + " (os error 2)");
    EXPECT_EQ(backend.status().message, result.error());
}

TEST_F(DirectBackendWin, TheStartupCheckReportsTheTail) {
    // The stderr lines come back joined by " | ", each with the engine prefix, and the CR before
    // the LF is dropped; an engine that exits 0 without output gets kTunRightsText instead.
    sandbox.script("sing-box", "err one\nerr two\r\nexit 1\n");
    auto tail = connect(single_profile());
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error(), "ядро не запустилось: sing-box: one | sing-box: two");
    sandbox.script("sing-box", "exit 0\n");
    auto silent = connect(single_profile());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), kTunRightsText);
}

TEST_F(DirectBackendWin, TwoEnginesAndOneKilledFromOutside) {
    // The second engine's script leaves a child process running, which the backend must stop along
    // with it.
    sandbox.script("xray", "leavechild\n");
    auto result = connect(two_engine_profile());
    ASSERT_TRUE(result) << result.error();
    // The pid reported for two engines is that of the engine started from the profile's outbound,
    // not the raw document's.
    EXPECT_EQ(result->pid, static_cast<std::uint32_t>(sandbox.starts("sing-box").at(0).pid));
    ASSERT_EQ(sandbox.left_behind("child").size(), 1u);

    // Killing the second engine from outside must turn the status into an error with a null pid,
    // without any call to disconnect.
    HANDLE xray = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(sandbox.starts("xray").at(0).pid));
    ASSERT_NE(xray, nullptr);
    ASSERT_TRUE(::TerminateProcess(xray, 9));
    ::CloseHandle(xray);
    ASSERT_TRUE(EngineSandbox::wait_until_dead(sandbox.starts("xray").at(0).pid));
    EXPECT_EQ(core_status_to_json(backend.status()),
              R"({"state":"error","engine":"xray+sing-box","profile_name":"Beta","pid":null,)"
              R"("message":"core process exited unexpectedly"})");
    // sing-box, and what xray left behind in its job, were stopped too.
    EXPECT_TRUE(sandbox.no_engine_left());
}

}  // namespace
}  // namespace tesmir::backend
