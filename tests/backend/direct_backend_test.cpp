/*
 * Tests DirectBackend with engine executables that EngineSandbox provides; script() sets what each
 * one does when started. The tests show connect building the plan, writing each engine's config
 * file into the data folder, starting xray before sing-box, and checking the start-up, while
 * disconnect stops every engine it holds. The fixture builds one backend over the sandbox paths
 * and an app whose events are recorded. Its destructor disconnects and expects no engine left, so
 * every fixture test also ends with a stop check.
 */
#include "src/backend/direct_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/plan.hpp"
#include "core/tun_options.hpp"
#include "engine_sandbox.hpp"

namespace tesmir::backend {
namespace {

using core::Json;
using testing::EngineSandbox;
using testing::EventRecorder;
using testing::file_mode;
using testing::read_file;

// Status of a backend that has never connected: every field is null and the state is disconnected.
constexpr std::string_view kFreshStatus =
    R"({"state":"disconnected","engine":null,"profile_name":null,"pid":null,"message":null})";

// Has no raw Xray configuration, so the tests expect one sing-box start and no xray start for it.
core::Profile single_profile(std::string name = "Alpha", std::string server = "198.51.100.7") {
    core::Profile profile;
    profile.name = std::move(name);
    profile.outbound = core::Hysteria2{std::move(server), 8443, "secret-pw", std::nullopt, false, std::nullopt};
    return profile;
}

// A raw Xray configuration puts Xray in front of a sing-box TUN.
core::Profile two_engine_profile(std::string name = "Beta") {
    core::Profile profile = single_profile(std::move(name));
    profile.raw_xray = Json{{"outbounds", Json::array({Json{{"protocol", "freedom"}, {"tag", "direct"}}})}};
    return profile;
}

// A raw configuration that is not an object: the plan fails.
core::Profile failing_plan_profile() {
    core::Profile profile = single_profile("Broken");
    profile.raw_xray = Json::array({1});
    return profile;
}

// The file documents the plan gives for the profile, by file name.
std::map<std::string, std::string> expected_files(const core::Profile& profile) {
    // Builds the plan with the same default TUN options the fixture passes to connect, so the file
    // texts can be compared byte for byte with what the backend wrote.
    auto plan = core::build_core_configs(profile, core::default_tun_options());
    EXPECT_TRUE(plan);
    std::map<std::string, std::string> files;
    for (auto& file : core::core_config_files(std::move(*plan))) {
        files[std::string(file.file_name)] = core::to_indented_json(file.config);
    }
    return files;
}

std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// CLOCK_MONOTONIC in nanoseconds, the same scale as the start times the sandbox records, so the
// two can be subtracted.
long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class DirectBackendTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the sandbox exists before the backend reads
    // its paths, and events exists before make_app uses it.
    DirectBackendTest()
        : backend(sandbox.data_dir(), sandbox.engine_exe("sing-box"), sandbox.engine_exe("xray")),
          app(events.make_app()) {}

    ~DirectBackendTest() override {
        (void)backend.disconnect();
        EXPECT_TRUE(sandbox.no_engine_left());
    }

    StatusResult connect(const core::Profile& profile) {
        return backend.connect(app, profile, core::default_tun_options());
    }

    // The failed connect reported twice, identically, with no engine held.
    void expect_failure(const StatusResult& result, std::string_view text) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
        auto status = backend.status();
        EXPECT_EQ(status.state, CoreState::Error);
        EXPECT_EQ(status.message, std::string(text));
        EXPECT_EQ(status.pid, std::nullopt);
        // A second read must equal the first, so reading the status after a failure changes
        // nothing.
        EXPECT_EQ(backend.status(), status);
    }

    EngineSandbox sandbox;
    DirectBackend backend;
    EventRecorder events;
    std::shared_ptr<app::HeadlessAppHandle> app;
};

TEST_F(DirectBackendTest, FreshAndDisconnectedWithNothingRunning) {
    EXPECT_EQ(core_status_to_json(backend.status()), kFreshStatus);
    auto result = backend.disconnect();
    ASSERT_TRUE(result);
    EXPECT_EQ(core_status_to_json(*result), kFreshStatus);
}

TEST_F(DirectBackendTest, PlanFailureWritesNothingAndStartsNothing) {
    // Builds the plan first to get the exact error text that the backend is expected to wrap as
    // "config error: …".
    auto plan = core::build_core_configs(failing_plan_profile(), core::default_tun_options());
    ASSERT_FALSE(plan);
    auto result = connect(failing_plan_profile());
    expect_failure(result, "config error: " + core::core_error_text(plan.error()));
    EXPECT_EQ(backend.status().engine, std::nullopt);
    // The profile name is recorded even though nothing started, while the engine stays unset.
    EXPECT_EQ(backend.status().profile_name, "Broken");
    EXPECT_TRUE(files_in(sandbox.data_dir()).empty());
    EXPECT_TRUE(sandbox.starts("sing-box").empty());
    EXPECT_TRUE(sandbox.starts("xray").empty());
}

TEST_F(DirectBackendTest, PlanFailureKeepsTheEarlierEngineLabel) {
    ASSERT_TRUE(connect(single_profile("First")));
    auto result = connect(failing_plan_profile());
    ASSERT_FALSE(result);
    // The engine label is kept from the earlier connect while the profile name changes to the
    // failing profile.
    auto status = backend.status();
    EXPECT_EQ(status.engine, "sing-box");
    EXPECT_EQ(status.profile_name, "Broken");
    // The connected engine was stopped before the plan was built.
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST_F(DirectBackendTest, UnwritableDataFolderFailsAtTheFirstFile) {
    // Removing the data folder makes the first file write fail with the system's error text; the
    // engine label is already set although nothing started.
    std::filesystem::remove_all(sandbox.data_dir());
    expect_failure(connect(single_profile()), "write error: No such file or directory (os error 2)");
    EXPECT_EQ(backend.status().engine, "sing-box");
    EXPECT_TRUE(sandbox.starts("sing-box").empty());
}

// A FIFO or a link planted where the files go: the connect neither blocks on
// the one (the backend lock would stay held) nor writes through the other.
TEST_F(DirectBackendTest, PlantedFifoAndLinkAreReplacedNotUsed) {
    auto outside = sandbox.root() / "someone-elses";
    std::ofstream(outside) << "theirs";
    std::filesystem::create_symlink(outside, sandbox.data_dir() / "xray.json");
    // A link points outside the data folder, and a FIFO whose opening for writing would wait for a
    // reader sits where the sing-box file goes.
    ASSERT_EQ(::mkfifo((sandbox.data_dir() / "sing-box.json").c_str(), 0666), 0);

    auto profile = two_engine_profile();
    // Connect runs on another thread so that a blocked write can be noticed by timeout instead of
    // hanging the test.
    auto connecting = std::async(std::launch::async, [&] { return connect(profile); });
    if (connecting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Opening the FIFO for reading gives the blocked writer its reader, so the thread can
        // finish before the test fails.
        int reader = ::open((sandbox.data_dir() / "sing-box.json").c_str(), O_RDONLY | O_NONBLOCK);
        (void)connecting.wait_for(std::chrono::seconds(20));
        ::close(reader);
        FAIL() << "connect blocked on the FIFO";
    }
    auto result = connecting.get();
    ASSERT_TRUE(result) << result.error();
    // The file behind the link keeps its text, so nothing was written through the link.
    EXPECT_EQ(read_file(outside), "theirs");
    for (const auto& [name, text] : expected_files(profile)) {
        auto file = sandbox.data_dir() / name;
        // symlink_status looks at the entry itself, so a link that was left in place would not
        // count as a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << name;
        EXPECT_EQ(read_file(file), text) << name;
        EXPECT_EQ(file_mode(file), 0600u) << name;
    }
}

struct StartFailureCase {
    bool two_engines;
    std::string_view missing;  // the engine whose executable is removed
    std::string_view error;
    // The config files expected to remain after the failed start.
    std::set<std::string> files;
};

class StartFailure : public DirectBackendTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailure, NamesTheEngineAndStopsTheStartedOnes) {
    const auto& c = GetParam();
    sandbox.remove_engine(c.missing);
    auto profile = c.two_engines ? two_engine_profile() : single_profile();
    expect_failure(connect(profile), c.error);
    EXPECT_EQ(backend.status().engine, c.two_engines ? "xray+sing-box" : "sing-box");
    EXPECT_EQ(files_in(sandbox.data_dir()), c.files);
    // With sing-box missing in the two-engine case, xray has already started once, and
    // no_engine_left below shows that it was stopped.
    if (c.two_engines && c.missing == "sing-box") {
        EXPECT_EQ(sandbox.starts("xray").size(), 1u);
    }
    EXPECT_TRUE(sandbox.no_engine_left());
}

// With xray missing only xray.json exists, so each engine's file is written just before that
// engine starts, not all of them up front.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Values(
        StartFailureCase{false, "sing-box", "failed to start sing-box: No such file or directory (os error 2)",
                         {"sing-box.json"}},
        StartFailureCase{true, "xray", "failed to start xray: No such file or directory (os error 2)", {"xray.json"}},
        StartFailureCase{true, "sing-box", "failed to start sing-box: No such file or directory (os error 2)",
                         {"xray.json", "sing-box.json"}}));

TEST_F(DirectBackendTest, ConnectsOneEngineAndDisconnects) {
    // Each script line makes the engine write one line to stdout or stderr, which comes back as a
    // "core-log" event prefixed with the engine name and stream.
    sandbox.script("sing-box", "out hello\nerr warming up\n");
    auto profile = single_profile("Дом");
    auto result = connect(profile);
    ASSERT_TRUE(result) << result.error();
    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(core_status_to_json(*result), R"({"state":"connected","engine":"sing-box","profile_name":"Дом","pid":)" +
                                                std::to_string(starts[0].pid) + R"(,"message":null})");
    EXPECT_EQ(backend.status(), *result);

    auto config = sandbox.data_dir() / "sing-box.json";
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"run", "-c", config.string()}));
    EXPECT_EQ(files_in(sandbox.data_dir()), std::set<std::string>{"sing-box.json"});
    EXPECT_EQ(read_file(config), expected_files(profile).at("sing-box.json"));
    EXPECT_EQ(file_mode(config), 0600u);
    EXPECT_TRUE(sandbox.starts("xray").empty());

    EXPECT_TRUE(events.wait_for("core-log", R"({"line":"sing-box/stdout: hello","stream":"stdout"})"));
    EXPECT_TRUE(events.wait_for("core-log", R"({"line":"sing-box/stderr: warming up","stream":"stderr"})"));

    const std::string disconnected =
        R"({"state":"disconnected","engine":"sing-box","profile_name":"Дом","pid":null,"message":null})";
    auto first = backend.disconnect();
    ASSERT_TRUE(first);
    EXPECT_EQ(core_status_to_json(*first), disconnected);
    EXPECT_TRUE(sandbox.no_engine_left());
    auto second = backend.disconnect();
    ASSERT_TRUE(second);
    EXPECT_EQ(core_status_to_json(*second), disconnected);
    EXPECT_EQ(core_status_to_json(backend.status()), disconnected);
}

TEST_F(DirectBackendTest, TwoEnginesStartXrayFirstThenSingBoxAfterTheSpacing) {
    auto profile = two_engine_profile();
    long long before = monotonic_ns();
    auto result = connect(profile);
    long long after = monotonic_ns();
    ASSERT_TRUE(result) << result.error();

    auto xray = sandbox.starts("xray");
    auto singbox = sandbox.starts("sing-box");
    ASSERT_EQ(xray.size(), 1u);
    ASSERT_EQ(singbox.size(), 1u);
    EXPECT_EQ(result->engine, "xray+sing-box");
    // The status pid is that of sing-box, the engine started last.
    EXPECT_EQ(result->pid, static_cast<std::uint32_t>(singbox[0].pid));
    EXPECT_LT(xray[0].monotonic_ns, singbox[0].monotonic_ns);
    // Lower bounds only, set by the fixed waits: 0.7 s before sing-box, 1.8 s after it.
    EXPECT_GE(singbox[0].monotonic_ns - before, 700'000'000LL);
    // The whole connect lasts at least 0.7 s + 1.8 s = 2.5 s.
    EXPECT_GE(after - before, 2'500'000'000LL);

    auto files = expected_files(profile);
    EXPECT_EQ(xray[0].args, (std::vector<std::string>{"run", "-c", (sandbox.data_dir() / "xray.json").string()}));
    EXPECT_EQ(singbox[0].args,
              (std::vector<std::string>{"run", "-c", (sandbox.data_dir() / "sing-box.json").string()}));
    EXPECT_EQ(read_file(sandbox.data_dir() / "xray.json"), files.at("xray.json"));
    EXPECT_EQ(read_file(sandbox.data_dir() / "sing-box.json"), files.at("sing-box.json"));

    ASSERT_TRUE(backend.disconnect());
    EXPECT_TRUE(sandbox.no_engine_left());
}

// The scripts for each engine; name becomes the instance's test name.
struct CheckFailureCase {
    std::string_view name;
    bool two_engines;
    std::string_view singbox_script;
    std::string_view xray_script;
    std::string_view error;
};

class StartupCheck : public DirectBackendTest, public ::testing::WithParamInterface<CheckFailureCase> {};

TEST_P(StartupCheck, FailsWithTheTailAndLeavesTheFiles) {
    const auto& c = GetParam();
    sandbox.script("sing-box", c.singbox_script);
    sandbox.script("xray", c.xray_script);
    auto profile = c.two_engines ? two_engine_profile() : single_profile();
    expect_failure(connect(profile), c.error);
    EXPECT_EQ(backend.status().engine, c.two_engines ? "xray+sing-box" : "sing-box");
    std::set<std::string> names;
    for (const auto& [name, text] : expected_files(profile)) {
        names.insert(name);
        EXPECT_EQ(read_file(sandbox.data_dir() / name), text);
    }
    EXPECT_EQ(files_in(sandbox.data_dir()), names);
    EXPECT_TRUE(sandbox.no_engine_left());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupCheck,
    ::testing::Values(
        CheckFailureCase{"ThreeLines", false, "errlines 3\nexit 1\n", "",
                         "ядро не запустилось: sing-box: line 1 | sing-box: line 2 | sing-box: line 3"},
        CheckFailureCase{"SevenLinesGiveTheLastFive", false, "errlines 7\nexit 1\n", "",
                         "ядро не запустилось: sing-box: line 3 | sing-box: line 4 | sing-box: line 5 | "
                         "sing-box: line 6 | sing-box: line 7"},
        CheckFailureCase{"NothingWritten", false, "exit 0\n", "",
                         "ядро завершилось сразу после запуска — нужны права администратора для TUN"},
        CheckFailureCase{"StandardOutputIsNotInTheTail", false, "out only stdout\nexit 1\n", "",
                         "ядро завершилось сразу после запуска — нужны права администратора для TUN"},
        CheckFailureCase{"EndsAfterADelay", false, "sleep 300\nerr bind: permission denied\r\nexit 2\n", "",
                         "ядро не запустилось: sing-box: bind: permission denied"},
        CheckFailureCase{"BothEnginesShareOneTail", true, "err s1\nexit 1\n", "err x1\n",
                         "ядро не запустилось: xray: x1 | sing-box: s1"},
        CheckFailureCase{"XrayDiesFirst", true, "", "err x-fail\nexit 1\n", "ядро не запустилось: xray: x-fail"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DirectBackendTest, EngineKilledFromOutsideIsNoticedByStatus) {
    auto result = connect(two_engine_profile());
    ASSERT_TRUE(result) << result.error();
    // Killing xray from outside; the next status read notices it and stops sing-box as well, and
    // reading again gives the same error.
    int xray = sandbox.starts("xray").at(0).pid;
    ASSERT_EQ(::kill(xray, SIGKILL), 0);
    ASSERT_TRUE(EngineSandbox::wait_until_dead(xray));

    const std::string exited =
        R"({"state":"error","engine":"xray+sing-box","profile_name":"Beta","pid":null,)"
        R"("message":"core process exited unexpectedly"})";
    EXPECT_EQ(core_status_to_json(backend.status()), exited);
    EXPECT_TRUE(sandbox.no_engine_left());  // sing-box was stopped as well
    EXPECT_EQ(core_status_to_json(backend.status()), exited);
}

TEST_F(DirectBackendTest, ConnectWhileConnectedStopsTheHeldEnginesBeforeWriting) {
    // The sandbox records the config file's text at the moment the engine is told to stop, which
    // shows that the old engine was stopped before the new file was written.
    sandbox.script("sing-box", "ontermcopy\n");
    auto first_profile = single_profile("First", "198.51.100.1");
    auto second_profile = single_profile("Second", "203.0.113.2");
    ASSERT_TRUE(connect(first_profile));
    auto second = connect(second_profile);
    ASSERT_TRUE(second) << second.error();

    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(second->pid, static_cast<std::uint32_t>(starts[1].pid));
    EXPECT_EQ(second->profile_name, "Second");
    // When the first engine was told to stop, its file still held the first profile.
    EXPECT_EQ(sandbox.config_at_term("sing-box"), expected_files(first_profile).at("sing-box.json"));
    EXPECT_EQ(read_file(sandbox.data_dir() / "sing-box.json"), expected_files(second_profile).at("sing-box.json"));
}

TEST_F(DirectBackendTest, AnEngineAlreadyEndedCountsAsStopped) {
    // The engine ends on its own after a delay; disconnect then reports a plain Disconnected with
    // no message, not an error.
    sandbox.script("sing-box", "sleep 2500\nexit 0\n");
    auto result = connect(single_profile());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(EngineSandbox::wait_until_dead(static_cast<int>(*result->pid)));
    auto disconnected = backend.disconnect();
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->state, CoreState::Disconnected);
    EXPECT_EQ(disconnected->message, std::nullopt);
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST_F(DirectBackendTest, OnlySingBoxGetsTheDeprecatedFeatureSwitches) {
    // Each script line records whether the variable is set; only sing-box gets both set to "true".
    const std::string_view script =
        "env ENABLE_DEPRECATED_LEGACY_DNS_SERVERS\nenv ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER\n";
    sandbox.script("sing-box", script);
    sandbox.script("xray", script);
    ASSERT_TRUE(connect(two_engine_profile()));
    using Records = std::vector<std::vector<std::string>>;
    EXPECT_EQ(sandbox.log_records("sing-box", "env"),
              (Records{{"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS", "set", "true"},
                       {"ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER", "set", "true"}}));
    EXPECT_EQ(sandbox.log_records("xray", "env"),
              (Records{{"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS", "unset"},
                       {"ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER", "unset"}}));
}

// An engine that leaves a child in its group and a grandchild in a session of
// its own, both holding its pipes: every disconnect stops them, so after many
// cycles nothing of theirs is alive and the readers have let go of every pipe.
TEST(DirectBackendCycles, NothingOutlivesADisconnect) {
    platform::adopt_orphaned_descendants();
    EngineSandbox sandbox;
    sandbox.script("sing-box", "leavechild\nleavegrandchild\n");
    EventRecorder events;
    auto app = events.make_app();
    // The ConnectWaits values replace the connect's fixed waits, so that 100 cycles run quickly.
    DirectBackend backend(sandbox.data_dir(), sandbox.engine_exe("sing-box"), sandbox.engine_exe("xray"),
                          ConnectWaits{std::chrono::milliseconds(0), std::chrono::milliseconds(20)});
    // Open descriptors are counted before the loop; after all cycles the count must come back to
    // it, so no cycle keeps a pipe open.
    const auto descriptors = testing::open_descriptors();
    constexpr std::size_t kCycles = 100;
    for (std::size_t i = 1; i <= kCycles; ++i) {
        auto connected = backend.connect(app, single_profile(), core::default_tun_options());
        ASSERT_TRUE(connected) << i << ": " << connected.error();
        // Each cycle adds one child and one grandchild record; waiting for count i makes sure both
        // are running before disconnect stops them.
        ASSERT_TRUE(testing::eventually([&] {
            return sandbox.left_behind("child").size() == i && sandbox.left_behind("grandchild").size() == i;
        })) << i;
        ASSERT_TRUE(backend.disconnect());
    }
    EXPECT_TRUE(testing::live_descendants().empty());
    EXPECT_TRUE(sandbox.no_engine_left());
    EXPECT_TRUE(testing::eventually([&] { return testing::open_descriptors() == descriptors; }))
        << testing::open_descriptors() << " descriptors, " << descriptors << " before";
}

// The same engine ending at once: the failed start-up check stops what it left.
TEST_F(DirectBackendTest, AnEngineThatEndsAtOnceLeavesNothingBehind) {
    platform::adopt_orphaned_descendants();
    sandbox.script("sing-box", "leavechild\nleavegrandchild\nexit 1\n");
    // Exit 1 with no stderr output gives the rights text; the grandchild record shows it had
    // started before the failure.
    expect_failure(connect(single_profile()), kTunRightsText);
    EXPECT_EQ(sandbox.left_behind("grandchild").size(), 1u);
    EXPECT_TRUE(testing::live_descendants().empty());
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST(EngineArgs, SameForBothKinds) {
    for (auto kind : {core::EngineKind::SingBox, core::EngineKind::Xray}) {
        // A path with a space stays one argument.
        EXPECT_EQ(engine_args(kind, "/data dir/x.json"), (std::vector<std::string>{"run", "-c", "/data dir/x.json"}));
    }
}

TEST(EngineList, EmptyListIsNotRunningAndHasNoPid) {
    std::vector<EngineProcess> none;
    // An empty list does not count as running, has no pid, and stop_all leaves it empty.
    EXPECT_FALSE(all_running(none));
    EXPECT_EQ(last_pid(none), std::nullopt);
    stop_all(none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tesmir::backend
