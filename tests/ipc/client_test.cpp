/*
 * Tests the IPC client against the fake service and against raw sockets. They cover the system
 * error texts when there is no service, how a single reply line is parsed, the 1048576-byte line
 * limit and the memory it costs, the request timeout, one connection per request, refusal when the
 * listen queue is full, and refusal of a service run by another user. The peer_allowed rule is
 * also checked directly.
 */
#include "ipc/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fake_service_control.hpp"
#include "peak_memory.hpp"
#include "tests/ipc/reply_texts.hpp"

namespace tesmir::ipc {
namespace {

using core::Json;
using test_texts::describe;
using test_texts::runtime;
using testing::FakeService;
using testing::send;
using testing::steps;
using testing::TempDir;

// A socket file that nobody listens on any more.
void leave_dead_socket(const std::string& path) {
    // Binding creates the socket file, but the socket never listens and is closed, so a later
    // connect to that path is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path starts zeroed and at most size-1 bytes are copied, so the path always ends with a
    // zero byte.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(IpcRequest, WithoutAServiceFailsAtOnceWithTheSystemsText) {
    TempDir dir;
    const std::string dead = (dir.path() / "dead.sock").string();
    leave_dead_socket(dead);
    // The os error numbers are Linux errno values. An empty endpoint gives the same text as a
    // missing file, and "/" plus 200 bytes is longer than sun_path.
    const struct {
        std::string endpoint;
        std::string text;
    } cases[] = {
        {(dir.path() / "missing.sock").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {dead, "Connection refused (os error 111)"},
        {"/" + std::string(200, 'x'), "File name too long (os error 36)"},
    };
    auto io = runtime();
    for (const auto& c : cases) {
        EXPECT_EQ(describe(ipc_request(*io, c.endpoint, StatusRequest{})), "error: " + c.text) << c.endpoint;
    }
}

// A pong reply whose line is `length` bytes long.
std::string pong_of_length(std::size_t length) {
    const std::string head = R"({"kind":"pong","version":")";
    // head is 26 bytes and the closing quote and brace add 2, so length-28 'v's make the total
    // exactly length; a length of 30 gives "vv". length must be at least 28.
    return head + std::string(length - head.size() - 2, 'v') + "\"}";
}

// However long the service makes a line, reading it costs about the longest
// line read, and the request fails with a clear text.
TEST(IpcRequest, AnEndlessLineIsRefusedInBoundedMemory) {
    TempDir dir;
    // The fill step streams 512 << 20 single-byte 'v's after the head, 512 MiB with no line end,
    // in blocks of 64 KiB. The fake never holds the line, so only the client's buffering can raise
    // peak memory.
    FakeService service(dir.path(), Json{{"status", Json::array({steps({send(R"({"kind":"pong","version":")"),
                                                                         Json{{"fill", "v"}, {"times", 512 << 20}}})})}});
    auto io = runtime();
    // A negative value means the platform cannot report peak memory. It is read after the run time
    // exists, so the run time's own setup does not count.
    const long before = testing::peak_resident_kib();
    if (before < 0) GTEST_SKIP() << "the system does not tell the peak memory";
    EXPECT_EQ(describe(ipc_request(*io, service.endpoint(), StatusRequest{})),
              "error: service sent a line longer than 1048576 bytes");
    const long after = testing::peak_resident_kib();
    std::printf("peak memory: %ld KiB before, %ld KiB after a line of 512 MiB\n", before, after);
    // 16 * 1024 KiB is 16 MiB, far below the 512 MiB that was sent.
    EXPECT_LT(after - before, 16 * 1024);
}

TEST(IpcRequest, RepliesAndTheirFailures) {
    TempDir dir;
    const std::string status = R"({"kind":"status","state":"connected","engine":"sing-box","profile_name":"p","pid":42})";
    const std::string long_version(100000, 'v');
    // The table shows the rules: an empty or CR-only first line reads as a closed connection, only
    // the first line counts, a reply without a line end is accepted when the close follows, and
    // kMaxFrameBytes is the largest accepted line.
    const struct {
        Json steps;
        std::string result;
    } cases[] = {
        {steps({send(status + "\n")}), "status connected|sing-box|p|42|-"},
        {steps({send(R"({"kind":"error","message":"boom"})" "\n")}), "error reply boom"},
        {steps({send(R"({"kind":"pong","version":"9"})" "\r\n")}), "pong 9"},
        {steps({Json{{"close", true}}}), "error: service closed the connection"},
        {steps({send("\n"), send(status + "\n")}), "error: service closed the connection"},
        {steps({send("\r\n")}), "error: service closed the connection"},
        // Only the first line is read.
        {steps({send(R"({"kind":"pong","version":"1"})" "\n" R"({"kind":"pong","version":"2"})" "\n")}), "pong 1"},
        // A whole reply without a line end, then the close.
        {steps({send(R"({"kind":"pong","version":"3"})"), Json{{"close", true}}}), "pong 3"},
        {steps({send(R"({"event":"log","stream":"stdout","line":"x"})" "\n")}),
         "error: missing field `kind` at line 1 column 44"},
        {steps({send("{\"kind\":\"pong\",\"version\":\"\xC3\"}\n")}), "error: stream did not contain valid UTF-8"},
        // A slow answer and one in pieces.
        {steps({Json{{"sleep_ms", 100}}, send(status + "\n")}), "status connected|sing-box|p|42|-"},
        {steps({send(R"({"kind":"po)"), Json{{"sleep_ms", 50}}, send(R"(ng","version":"4"})" "\n")}), "pong 4"},
        {steps({send(R"({"kind":"pong","version":")" + long_version + "\"}\n")}), "pong " + long_version},
        // The longest line read, and one byte more.
        {steps({send(pong_of_length(kMaxFrameBytes) + "\n")}), "pong " + std::string(kMaxFrameBytes - 28, 'v')},
        {steps({send(pong_of_length(kMaxFrameBytes + 1) + "\n")}), "error: service sent a line longer than 1048576 bytes"},
    };
    Json script = Json::array();
    for (const auto& c : cases) script.push_back(c.steps);
    // Connection i of "status" runs entry i, so the requests below must go in table order;
    // inserting a case shifts every later one.
    FakeService service(dir.path(), Json{{"status", script}});
    auto io = runtime();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(describe(ipc_request(*io, service.endpoint(), StatusRequest{})), cases[i].result) << "case " << i;
    }
}

TEST(IpcRequest, AServiceThatNeverAnswersIsGivenUp) {
    TempDir dir;
    // No steps: the fake reads the request and says nothing.
    FakeService service(dir.path(), Json{{"connect", Json::array({Json::array()})}});
    auto io = runtime();
    ClientSettings settings;
    settings.request_timeout = std::chrono::milliseconds(300);
    core::Profile profile;
    profile.name = "p";
    auto reply = ipc_request(*io, service.endpoint(), ConnectRequest{profile, core::default_tun_options()}, settings);
    EXPECT_EQ(describe(reply), "error: service did not answer within 300 ms");
    // The run time is left clean: the next request on it works.
    EXPECT_EQ(describe(ipc_request(*io, service.endpoint(), StatusRequest{}, settings)),
              "status disconnected|-|-|-|-");
    // The default timeout is written in whole seconds.
    EXPECT_EQ(timeout_text(kRequestTimeout), "service did not answer within 15 s");
}

TEST(IpcRequest, EachRequestHasItsOwnConnectionClosedBeforeTheNext) {
    TempDir dir;
    // An empty script makes every command get the fake's built-in reply.
    FakeService service(dir.path(), Json::object());
    auto io = runtime();
    core::Profile profile;
    profile.name = "pröfile";
    const ConnectRequest connect{profile, core::default_tun_options()};
    ASSERT_TRUE(service_call(*io, service.endpoint(), connect));
    ASSERT_TRUE(service_call(*io, service.endpoint(), StatusRequest{}));
    ASSERT_TRUE(service_call(*io, service.endpoint(), DisconnectRequest{}));

    const auto log = service.log();
    ASSERT_EQ(log.size(), 3u);
    std::string frame = encode_frame(connect);
    // encode_frame ends with a line feed, while the fake logs the line without it. The non-ASCII
    // profile name checks that its UTF-8 bytes arrive unchanged.
    frame.pop_back();
    EXPECT_EQ(log[0]["line"], frame);
    EXPECT_EQ(log[1]["line"], R"({"cmd":"status"})");
    EXPECT_EQ(log[2]["line"], R"({"cmd":"disconnect"})");
    // others_open counts earlier request connections whose client had not yet closed, so 0 on
    // every entry shows each request's connection was closed before the next one was accepted.
    for (const auto& entry : log) EXPECT_EQ(entry["others_open"], 0) << entry.dump();
}

TEST(IpcConnect, AFullQueueFailsAtOnce) {
    TempDir dir;
    const std::string path = (dir.path() / "busy.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 and no accept call make the queue fill after a few connects.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Nobody accepts: after the queue's few places every open is refused
    // without waiting for one to come free.
    auto io = runtime();
    std::vector<std::string> failures;
    // Successful clients are kept open so they go on occupying the queue.
    std::vector<IpcClient> held;
    for (int i = 0; i < 8; ++i) {
        auto client = ipc_connect(*io, path);
        if (client) {
            held.push_back(std::move(*client));
        } else {
            failures.push_back(client.error());
        }
    }
    ::close(listener);
    ASSERT_FALSE(failures.empty());
    // Error 11 is EAGAIN on Linux: the connect fails instead of blocking.
    EXPECT_EQ(failures.front(), "Resource temporarily unavailable (os error 11)");
}

TEST(IpcConnect, RefusesAServiceOfAnotherUser) {
    TempDir dir;
    ClientSettings settings;
    std::optional<std::uint32_t> service_user;
    std::uint32_t peer = ::geteuid();
    // Only root can start the fake under another id; 65534 is passed to setuid and setgid.
    if (::geteuid() == 0) {
        // As root the fake can really be someone else: it drops to nobody.
        peer = 65534;
        service_user = peer;
    } else {
        // Otherwise we pretend to be another user than the fake's.
        settings.trusted_user = platform::UserIdentity::from_text(std::to_string(peer + 1));
    }
    // The fake's own folder, reachable for it whoever it runs as.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    const auto folder = dir.path() / "svc";
    std::filesystem::create_directory(folder);
    // The folder belongs to the fake's user so it can create its socket, script and log there
    // after dropping privileges; the others_exec bit above lets it pass through dir.
    ASSERT_EQ(::chown(folder.c_str(), peer, static_cast<gid_t>(-1)), 0);
    FakeService service(folder, Json::object(), service_user);
    auto io = runtime();
    auto reply = ipc_request(*io, service.endpoint(), StatusRequest{}, settings);
    EXPECT_EQ(describe(reply), fmt::format("error: refusing the service: it runs as user id {}, not as root or as "
                                           "this user (user id {})",
                                           peer, settings.trusted_user.text()));
    // Refused before a byte was written: the fake saw an empty connection.
    EXPECT_TRUE(service.log().empty());
}

TEST(PeerAllowed, RootOrOurselves) {
    auto user = [](const char* id) { return platform::UserIdentity::from_text(id); };
    // peer_allowed(peer, us) accepts a root peer or our own uid. A peer of 1000 is refused even
    // when we are root.
    EXPECT_TRUE(platform::peer_allowed(user("0"), user("1000")));
    EXPECT_TRUE(platform::peer_allowed(user("1000"), user("1000")));
    EXPECT_FALSE(platform::peer_allowed(user("1001"), user("1000")));
    EXPECT_FALSE(platform::peer_allowed(user("1000"), user("0")));
}

}  // namespace
}  // namespace tesmir::ipc
