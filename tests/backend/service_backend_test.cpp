/*
 * Tests the service backend, which sends connect, disconnect and status to a service at an
 * endpoint, against a FakeService that replays scripted replies for each command and logs every
 * request it takes. Replies become a CoreStatus: unknown state words map to disconnected, a
 * service error reply becomes an error state, and a broken exchange is an error of connect or
 * disconnect but an error state from status. The first connect also opens a subscription that
 * forwards log and status events to the app and reopens after a pause whenever it ends.
 * make_backend picks the service or the direct backend from an environment variable.
 */
#include "src/backend/service_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/json.hpp"
#include "fake_service_control.hpp"
#include "scoped_env.hpp"
#include "src/backend/app_state.hpp"
#include "src/backend/core_status.hpp"
#include "src/backend/direct_backend.hpp"

namespace tesmir::backend {
namespace {

using core::Json;
using testing::EventRecorder;
using testing::eventually;
using testing::FakeService;
using testing::ScopedEnv;
using testing::send;
using testing::steps;
using testing::TempDir;

// The status of a backend that knows nothing: disconnected with every other field null, as a pong
// reply or a fresh direct backend gives.
constexpr std::string_view kAllNull =
    R"({"state":"disconnected","engine":null,"profile_name":null,"pid":null,"message":null})";

// Fails the test, but still dereferences, when the backend cannot be made; callers rely on the
// endpoint string alone being accepted.
std::unique_ptr<ServiceBackend> backend_for(const std::string& endpoint, ServiceSettings settings = {}) {
    auto backend = make_service_backend(endpoint, settings);
    EXPECT_TRUE(backend) << backend.error();
    return std::move(*backend);
}

// Any valid outbound will do here, since the fake service never looks at the profile; only the
// name is varied.
core::Profile profile_named(std::string name) {
    core::Profile profile;
    profile.name = std::move(name);
    core::Vless server;
    server.server = "v.example";
    server.port = 443;
    server.uuid = "11111111-2222-3333-4444-555555555555";
    profile.outbound = server;
    return profile;
}

// Folds success and failure into one string so a case table can hold both, e.g. "error: service
// closed the connection".
std::string text_of(const StatusResult& result) {
    return result ? core_status_to_json(*result) : "error: " + result.error();
}

// Builds one reply line with a tag key, e.g. ("kind", R"("state":"connected")") gives
// {"kind":"status","state":"connected"} and a newline; the doubled braces are fmt's escapes for
// literal braces.
std::string svc_status_line(std::string_view tag, std::string_view body) {
    return fmt::format(R"({{"{}":"status",{}}})", tag, body) + "\n";
}

// Only the exact lowercase words pick a state; an empty word, another case or a trailing blank all
// fall back to Disconnected, while the other four fields are copied through unchanged.
TEST(CoreStatusFromSvc, OnlyThreeWordsPickAState) {
    const struct {
        std::string state;
        CoreState expected;
    } cases[] = {
        {"connecting", CoreState::Connecting}, {"connected", CoreState::Connected},
        {"error", CoreState::Error},           {"disconnected", CoreState::Disconnected},
        {"", CoreState::Disconnected},         {"Connected", CoreState::Disconnected},
        {"ERROR", CoreState::Disconnected},    {"connected ", CoreState::Disconnected},
    };
    for (const auto& c : cases) {
        // 4294967295 is the largest 32-bit pid, showing the value is carried over without
        // narrowing.
        const ipc::SvcStatus svc{c.state, "xray+sing-box", "P", 4294967295u, "m"};
        const CoreStatus expected{c.expected, "xray+sing-box", "P", 4294967295u, "m"};
        EXPECT_EQ(core_status_from_svc(svc), expected) << c.state;
    }
    // Absent optional fields stay absent rather than becoming empty strings or zero.
    EXPECT_EQ(core_status_from_svc(ipc::SvcStatus{"connected", {}, {}, {}, {}}),
              (CoreStatus{CoreState::Connected, {}, {}, {}, {}}));
}

// The same script list is given to every command, and the loop calls each command once per case,
// so the i-th call of a command meets the i-th script and all three see the same reply.
TEST(ServiceBackend, EachOperationMapsTheReply) {
    TempDir dir;
    const struct {
        Json steps;
        std::string connect_and_disconnect;
        std::string status;
    } cases[] = {
        {steps({send(svc_status_line("kind", R"("state":"connected","engine":"sing-box","profile_name":"P","pid":7)"))}),
         R"({"state":"connected","engine":"sing-box","profile_name":"P","pid":7,"message":null})",
         R"({"state":"connected","engine":"sing-box","profile_name":"P","pid":7,"message":null})"},
        {steps({send(svc_status_line("kind", R"("state":"Connected","engine":"e","profile_name":"P","pid":1,"message":"m")"))}),
         R"({"state":"disconnected","engine":"e","profile_name":"P","pid":1,"message":"m"})",
         R"({"state":"disconnected","engine":"e","profile_name":"P","pid":1,"message":"m"})"},
        // A service error is a status, not an error of the operation.
        {steps({send(R"({"kind":"error","message":"нет профиля"})" "\n")}),
         R"({"state":"error","engine":null,"profile_name":null,"pid":null,"message":"нет профиля"})",
         R"({"state":"error","engine":null,"profile_name":null,"pid":null,"message":"нет профиля"})"},
        {steps({send(R"({"kind":"pong","version":"3"})" "\n")}), std::string(kAllNull), std::string(kAllNull)},
        // No reply: the operation's error, but status reports it as a state.
        {steps({Json{{"close", true}}}), "error: service closed the connection",
         R"({"state":"error","engine":null,"profile_name":null,"pid":null,"message":"service unreachable: service closed the connection"})"},
        {steps({send(R"({"kind":"status"})" "\n")}), "error: missing field `state`",
         R"({"state":"error","engine":null,"profile_name":null,"pid":null,"message":"service unreachable: missing field `state`"})"},
    };
    // One entry per case, in table order; the order matters because scripts are consumed call by
    // call.
    Json script_list = Json::array();
    for (const auto& c : cases) script_list.push_back(c.steps);
    FakeService service(dir.path(), Json{{"connect", script_list}, {"disconnect", script_list}, {"status", script_list}});
    auto backend = backend_for(service.endpoint());
    EventRecorder events;
    auto app = events.make_app();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(text_of(backend->connect(app, profile_named("P"), core::default_tun_options())),
                  cases[i].connect_and_disconnect)
            << "case " << i;
        // Disconnect maps replies exactly as connect does, so both share one expected column.
        EXPECT_EQ(text_of(backend->disconnect()), cases[i].connect_and_disconnect) << "case " << i;
        // Status never fails: a broken exchange becomes an error state whose message is prefixed
        // "service unreachable: ".
        EXPECT_EQ(core_status_to_json(backend->status()), cases[i].status) << "case " << i;
    }
}

// A socket path that does not exist makes every exchange fail with OS error 2; connect and
// disconnect return it as an error, status as an error state.
TEST(ServiceBackend, WithoutAServiceConnectFailsAndStatusSaysUnreachable) {
    TempDir dir;
    auto backend = backend_for((dir.path() / "none.sock").string());
    EventRecorder events;
    EXPECT_EQ(text_of(backend->connect(events.make_app(), profile_named("P"), core::default_tun_options())),
              "error: No such file or directory (os error 2)");
    EXPECT_EQ(text_of(backend->disconnect()), "error: No such file or directory (os error 2)");
    EXPECT_EQ(core_status_to_json(backend->status()),
              R"({"state":"error","engine":null,"profile_name":null,"pid":null,)"
              R"j("message":"service unreachable: No such file or directory (os error 2)"})j");
}

// The first script waits for a connect request, then sends a log event, a status event, and a
// reply line tagged "kind" where an event belongs, which ends that subscription; the second sends
// a log event ended by CR LF.
TEST(ServiceBackend, SubscribesFromTheFirstConnectOnlyAndForwardsEvents) {
    TempDir dir;
    // The first subscription ends at a reply line where an event belongs;
    // the next one stays open.
    const Json subscribe = Json::array({
        steps({Json{{"await", "connect"}},
               send(R"({"event":"log","stream":"stdout","line":"sing-box: started \"ok\""})" "\n"),
               send(svc_status_line("event", R"("state":"connected","engine":"sing-box","pid":12)")),
               send(svc_status_line("kind", R"("state":"connected")"))}),
        steps({send(R"({"event":"log","stream":"stderr","line":"again"})" "\r\n")}),
    });
    FakeService service(dir.path(), Json{{"subscribe", subscribe}});
    auto backend = backend_for(service.endpoint());
    EventRecorder events;
    auto app = events.make_app();

    (void)backend->status();
    ASSERT_TRUE(backend->connect(app, profile_named("P"), core::default_tun_options()));
    // Three events: the log line, the status (profile_name missing, so null) and the second log
    // line, whose CR is dropped.
    ASSERT_TRUE(eventually([&] { return events.events().size() >= 3; }));
    // A later connect starts no second subscription.
    ASSERT_TRUE(backend->connect(app, profile_named("P"), core::default_tun_options()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::vector<EventRecorder::Event> expected = {
        {"core-log", R"({"line":"sing-box: started \"ok\"","stream":"stdout"})"},
        {"core-status", R"({"state":"connected","engine":"sing-box","profile_name":null,"pid":12,"message":null})"},
        {"core-log", R"({"line":"again","stream":"stderr"})"},
    };
    EXPECT_EQ(events.events(), expected);

    // At least status, connect, subscribe, connect and the second subscribe reached the service.
    const auto log = service.log();
    ASSERT_GE(log.size(), 5u);
    // status came before any subscription; then one subscription at a time.
    EXPECT_EQ(log[0]["cmd"], "status");
    const auto subscriptions = service.log_of("subscribe");
    ASSERT_EQ(subscriptions.size(), 2u);
    EXPECT_EQ(subscriptions[0]["line"], R"({"cmd":"subscribe"})");
    // The pause between the end of one subscription and the next open.
    const auto gap = subscriptions[1]["accept_ns"].get<long long>() - subscriptions[0]["accept_ns"].get<long long>();
    EXPECT_GE(gap, 2'000'000'000LL);
}

// Each of the first seven scripts ends the subscription without forwarding anything: an unknown
// event kind, an empty line, invalid UTF-8, a missing stream, a line cut off by a close, an
// unfinished line of 64 MiB, and a bare close. The "lost" lines show that a bad line ends the
// subscription instead of being skipped.
TEST(ServiceBackend, BadLinesEndTheSubscriptionAndItComesBack) {
    TempDir dir;
    const Json subscribe = Json::array({
        steps({send(R"({"event":"progress","line":"x"})" "\n"), send(R"({"event":"log","stream":"s","line":"lost"})" "\n")}),
        steps({send("\n"), send(R"({"event":"log","stream":"s","line":"lost"})" "\n")}),
        steps({send("{\"event\":\"log\",\"stream\":\"s\",\"line\":\"\xff\"}\n")}),
        steps({send(R"({"event":"log","line":"no stream"})" "\n")}),
        steps({send("{\"event\":\"log\",\"stream\":\"s\",\"line\":\"cut"), Json{{"close", true}}}),
        steps({send(R"({"event":"log","stream":"s","line":")"), Json{{"fill", "x"}, {"times", 64 << 20}}}),
        steps({Json{{"close", true}}}),
        steps({send(R"({"event":"log","stream":"s","line":"last"})" "\n")}),
    });
    FakeService service(dir.path(), Json{{"subscribe", subscribe}});
    ServiceSettings settings;
    // A 50 ms pause keeps the eight reopenings within the wait below.
    settings.resubscribe_pause = std::chrono::milliseconds(50);
    auto backend = backend_for(service.endpoint(), settings);
    EventRecorder events;
    ASSERT_TRUE(backend->connect(events.make_app(), profile_named("P"), core::default_tun_options()));
    ASSERT_TRUE(events.wait_for("core-log", R"({"line":"last","stream":"s"})"));
    // Only "last", sent on the eighth subscription, reaches the app, and exactly eight
    // subscriptions were opened.
    EXPECT_EQ(events.events().size(), 1u);
    EXPECT_EQ(service.log_of("subscribe").size(), 8u);
}

// The subscription must outlive a service that goes away and reopen by itself once it returns,
// with no further connect.
TEST(ServiceBackend, TheServiceStopsAndComesBackWhileSubscribed) {
    TempDir dir;
    const Json subscribe = Json::array({steps({send(svc_status_line("event", R"("state":"connected")"))})});
    FakeService service(dir.path(), Json{{"subscribe", subscribe}});
    ServiceSettings settings;
    settings.resubscribe_pause = std::chrono::milliseconds(100);
    auto backend = backend_for(service.endpoint(), settings);
    EventRecorder events;
    auto app = events.make_app();
    const std::string connected =
        R"({"state":"connected","engine":null,"profile_name":null,"pid":null,"message":null})";
    ASSERT_TRUE(backend->connect(app, profile_named("P"), core::default_tun_options()));
    ASSERT_TRUE(events.wait_for("core-status", connected));

    // With the service stopped, status turns into an error state and connect fails with the same
    // OS error.
    service.stop();
    EXPECT_EQ(core_status_to_json(backend->status()),
              R"({"state":"error","engine":null,"profile_name":null,"pid":null,)"
              R"j("message":"service unreachable: No such file or directory (os error 2)"})j");
    EXPECT_EQ(text_of(backend->connect(app, profile_named("P"), core::default_tun_options())),
              "error: No such file or directory (os error 2)");

    service.start();
    // The second event comes from the reopened subscription, which replays the scripted connected
    // status.
    ASSERT_TRUE(eventually([&] { return events.events().size() >= 2; }));
    EXPECT_EQ(events.events().back(), (EventRecorder::Event{"core-status", connected}));
    // The restarted fake has no status script, so its reply maps to all-null; the earlier error
    // state is not kept.
    EXPECT_EQ(core_status_to_json(backend->status()), kAllNull);
}

// Unset or non-UTF-8 values give the direct backend; any other value, even empty, gives a service
// backend with exactly that endpoint. Nothing may be written to stderr in any case.
TEST(MakeBackend, TheVariableChoosesTheBackend) {
    TempDir dir;
    const struct {
        std::optional<std::string> value;
        std::optional<std::string> service_endpoint;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"/run/varnoth.sock", "/run/varnoth.sock"},
        {"/run/\xfe.sock", std::nullopt},
    };
    for (const auto& c : cases) {
        // ScopedEnv sets or clears the variable for one iteration only, so cases do not leak into
        // each other.
        ScopedEnv env("VARNOTH_SVC_ENDPOINT", c.value);
        ::testing::internal::CaptureStderr();
        auto state = make_backend({dir.path() / "data", dir.path() / "res"});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(state) << state.error();
        auto guard = (*state)->backend.lock();
        ASSERT_TRUE(guard);
        // The backend sits behind a lock; get() exposes the owned object so its dynamic type can
        // be checked.
        auto* service = dynamic_cast<ServiceBackend*>((*guard)->get());
        if (c.service_endpoint) {
            ASSERT_NE(service, nullptr) << *c.value;
            EXPECT_EQ(service->endpoint(), *c.service_endpoint);
        } else {
            EXPECT_EQ(service, nullptr);
            EXPECT_NE(dynamic_cast<DirectBackend*>((*guard)->get()), nullptr);
        }
    }
}

// When the run time behind the service backend cannot be built, make_backend reports the reason
// once on stderr and returns a working direct backend instead of failing.
TEST(MakeBackend, ARunTimeThatCannotBeBuiltFallsBackToDirect) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe of their own, which a
    // process without a free descriptor cannot give them.
    GTEST_SKIP() << "needs a process without free descriptors";
#endif
    TempDir dir;
    ScopedEnv env("VARNOTH_SVC_ENDPOINT", (dir.path() / "svc.sock").string());
    ::testing::internal::CaptureStderr();
    // No descriptor to be had: the run time's reactor cannot be created.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor number; closing it right away leaves the table as it
    // was.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none = old;
    // A soft limit equal to that number allows no new descriptor: if 0 to 5 are open, dup gave 6,
    // and a limit of 6 makes every open fail with error 24.
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    auto state = make_backend({dir.path() / "data", dir.path() / "res"});
    // The old limit is restored before reading captured stderr or asserting, since both may need
    // descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "varnoth: service backend unavailable (Too many open files (os error 24)); using direct\n");
    ASSERT_TRUE(state) << state.error();
    auto guard = (*state)->backend.lock();
    ASSERT_TRUE(guard);
    EXPECT_NE(dynamic_cast<DirectBackend*>((*guard)->get()), nullptr);
    // The fallback backend starts in the same all-null state as any fresh direct backend.
    EXPECT_EQ(core_status_to_json((**guard)->status()), kAllNull);
}

}  // namespace
}  // namespace tesmir::backend
