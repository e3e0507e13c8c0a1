// The service client and the service backend over a Windows named pipe,
// against the pipe fake of pipe_service_win.hpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "event_recorder.hpp"
#include "ipc/client.hpp"
#include "pipe_service_win.hpp"
#include "platform/os_error.hpp"
#include "src/backend/core_status.hpp"
#include "src/backend/service_backend.hpp"
#include "tests/ipc/reply_texts.hpp"

namespace tesmir::ipc {
namespace {

using test_texts::describe;
using test_texts::runtime;
using testing::PipeService;
using testing::PipeSession;
using testing::unique_pipe_name;
using testing::utf8_of;

// "<the system's own words for the code> (os error N)": the code part is ours
// and exact, the wording is the system's (wine's differs from Windows').
std::string os_text(int code) { return platform::system_message(code) + " (os error " + std::to_string(code) + ")"; }

// Three failures that come back at once: a pipe nobody serves gives system error 2, the empty
// endpoint is passed to the system unchanged, and a one-instance pipe already held by another
// client gives 231.
TEST(PipeRequest, WithoutAServiceOrWithABusyOneFailsAtOnce) {
    auto io = runtime();
    const std::string missing = utf8_of(unique_pipe_name());
    // describe renders a failed request as "error: " plus the client's message, so the message
    // must be the system's wording followed by " (os error 2)".
    EXPECT_EQ(describe(ipc_request(*io, missing, StatusRequest{})), "error: " + os_text(2));
    // Only the suffix is pinned here, because the wording before it comes from the system and
    // differs between systems.
    EXPECT_TRUE(os_text(2).ends_with(" (os error 2)"));
    // The empty endpoint is opened as it is, and fails as the system says.
    auto empty = ipc_request(*io, "", StatusRequest{});
    // The empty name must fail without the client substituting a name of its own.
    ASSERT_FALSE(empty);
    // Only the closing of the "(os error N)" suffix is required, since the code the system gives
    // for an empty name is not fixed by this test.
    EXPECT_TRUE(empty.error().ends_with(")")) << empty.error();

    // One instance, taken: the next open is refused with 231, without waiting.
    const std::wstring name = unique_pipe_name();
    // The maximum instance count is 1, so once `first` connects, no instance is left for the
    // request below.
    HANDLE only = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(only, INVALID_HANDLE_VALUE);
    auto first = ipc_connect(*io, utf8_of(name));
    ASSERT_TRUE(first) << first.error();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(ipc_request(*io, utf8_of(name), StatusRequest{})), "error: " + os_text(231));
    // `first` stays connected until the end of the test, so a client that waited for a free
    // instance would run past this two-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    ::CloseHandle(only);
}

// Each case starts a fresh service that reads the request line, writes the reply bytes and closes.
// The cases cover a line ending in LF or CRLF, a reply with no line end before the close, nothing
// at all, only a blank line, a line cut off in mid-string, and invalid UTF-8.
TEST(PipeRequest, RepliesAndAServiceThatClosesMidAnswer) {
    const struct {
        std::string reply;  // written after the request line; then the service closes
        std::string result;
    } cases[] = {
        {R"({"kind":"status","state":"connected","engine":"sing-box","pid":42})" "\n", "status connected|sing-box|-|42|-"},
        {R"({"kind":"error","message":"boom"})" "\r\n", "error reply boom"},
        {R"({"kind":"pong","version":"3"})", "pong 3"},  // no line end, then the close
        {"", "error: service closed the connection"},
        {"\r\n", "error: service closed the connection"},
        {R"({"kind":"status","sta)", "error: EOF while parsing a string at line 1 column 21"},
        {"{\"kind\":\"pong\",\"version\":\"\xC3\"}\n", "error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        std::string seen;
        {
            PipeService service(unique_pipe_name(), [&](PipeSession& session) {
                seen = session.read_line();
                session.write(c.reply);
            });
            auto io = runtime();
            EXPECT_EQ(describe(ipc_request(*io, utf8_of(service.name()), StatusRequest{})), c.result) << c.reply;
        }
        // Whatever the reply, every case must have received exactly this one status request line.
        EXPECT_EQ(seen, "{\"cmd\":\"status\"}\n");
    }
}

// The session reads the request and then holds the pipe open without answering, so only the 300 ms
// request_timeout can end the call, and the message must name that timeout.
TEST(PipeRequest, AServiceThatNeverAnswersIsGivenUp) {
    PipeService service(unique_pipe_name(), [](PipeSession& session) {
        (void)session.read_line();
        session.wait_for_close();
    });
    auto io = runtime();
    ClientSettings settings;
    settings.request_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(describe(ipc_request(*io, utf8_of(service.name()), StatusRequest{}, settings)),
              "error: service did not answer within 300 ms");
}

// The service runs as the current user, while trusted_user is set to a different identity. The
// client must refuse it before writing anything, so the session reads an empty line and `asked`
// stays false.
TEST(PipeConnect, RefusesAServiceOfAnotherUser) {
    bool asked = false;
    PipeService service(unique_pipe_name(), [&](PipeSession& session) { asked = !session.read_line().empty(); });
    auto io = runtime();
    ClientSettings settings;
    settings.trusted_user = platform::UserIdentity::from_text("S-1-5-21-1-2-3-1001");
    auto reply = ipc_request(*io, utf8_of(service.name()), StatusRequest{}, settings);
    EXPECT_EQ(describe(reply), fmt::format("error: refusing the service: it runs as user {}, not as SYSTEM or as this "
                                           "user (user S-1-5-21-1-2-3-1001)",
                                           platform::UserIdentity::current().text()));
    EXPECT_FALSE(asked);
    // Our own user is trusted by default.
    EXPECT_TRUE(platform::UserIdentity::current().text().starts_with("S-1-5-"));
}

// The fake answers by request line: subscribe gets one log event and then stays open, connect gets
// a connected status, and anything else gets a disconnected status. The Cyrillic texts check that
// UTF-8 passes through unchanged.
TEST(PipeServiceBackend, StatusConnectAndTheEventSubscription) {
    PipeService service(unique_pipe_name(), [](PipeSession& session) {
        std::string request = session.read_line();
        if (request == "{\"cmd\":\"subscribe\"}\n") {
            session.write(R"({"event":"log","stream":"stdout","line":"привет"})" "\n");
            session.wait_for_close();
        } else if (request.starts_with("{\"cmd\":\"connect\"")) {
            session.write(R"({"kind":"status","state":"connected","engine":"sing-box","profile_name":"Дом","pid":7})" "\n");
        } else {
            session.write(R"({"kind":"status","state":"disconnected"})" "\n");
        }
    });
    auto made = backend::make_service_backend(utf8_of(service.name()));
    ASSERT_TRUE(made) << made.error();
    auto& svc = **made;
    EXPECT_EQ(backend::core_status_to_json(svc.status()),
              R"({"state":"disconnected","engine":null,"profile_name":null,"pid":null,"message":null})");
    testing::EventRecorder log;
    core::Profile profile;
    profile.name = "Дом";
    auto status = svc.connect(log.make_app(), profile, core::default_tun_options());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(backend::core_status_to_json(*status),
              R"({"state":"connected","engine":"sing-box","profile_name":"Дом","pid":7,"message":null})");
    // The log event arrives over the subscription, apart from connect's reply, so the test waits
    // for the app to receive it as a "core-log" event.
    EXPECT_TRUE(log.wait_for("core-log", R"({"line":"привет","stream":"stdout"})"));
}

// Creating the backend succeeds without a service, and the failure shows only on use. status()
// reports the Error state with "service unreachable: " before the system text, while disconnect()
// returns the bare system text.
TEST(PipeServiceBackend, ANonexistentServiceIsUnreachable) {
    auto made = backend::make_service_backend(utf8_of(unique_pipe_name()));
    ASSERT_TRUE(made);
    auto status = (*made)->status();
    EXPECT_EQ(status.state, backend::CoreState::Error);
    EXPECT_EQ(status.message, "service unreachable: " + os_text(2));
    auto disconnect = (*made)->disconnect();
    ASSERT_FALSE(disconnect);
    EXPECT_EQ(disconnect.error(), os_text(2));
}

}  // namespace
}  // namespace tesmir::ipc
