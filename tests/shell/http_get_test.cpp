// The page's HTTP facility: where redirects may go, who gets the page's
// headers and how long a download may take, against small servers on the
// loopback.
#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/shell/http_get.hpp"

namespace {

using namespace tesmir::shell;

// Answers each path with a canned response and records every request's head.
class LoopbackServer {
public:
    // The zero-initialised address has port 0, so the system picks a free loopback port and
    // getsockname reads it back. If any step fails, port_ stays 0, which each test asserts against
    // before going on.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The serving thread starts only after the port is known, so a failed setup never runs
        // serve on a bad socket.
        thread_ = std::thread([this] { serve(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    // Shutting down the listener makes the blocked accept4 fail, so serve returns and the join can
    // finish before the socket is closed.
    ~LoopbackServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    [[nodiscard]] int port() const { return port_; }
    // Responses are keyed by the exact request path, and a later answer for the same path replaces
    // the earlier one.
    void answer(std::string path, std::string response) {
        std::lock_guard lock(mutex_);
        responses_[std::move(path)] = std::move(response);
    }
    void redirect(std::string path, std::string_view location) {
        // A redirect is a 302 with a Location header and an empty body.
        answer(std::move(path), fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n", location));
    }
    // Answers `path` with a head and then two bytes a second, for as long as
    // the client stays.
    void drip(std::string path) {
        std::lock_guard lock(mutex_);
        drips_.insert(std::move(path));
    }
    // The heads received, in order, lower-cased header names.
    [[nodiscard]] std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Connections are served one at a time: read, answer, close. Only the request head is read,
    // byte by byte, up to the blank line, and any request body is left unread.
    void serve() {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string head;
            char c = 0;
            while (!head.ends_with("\r\n\r\n") && ::read(client, &c, 1) == 1) head += c;
            // The request target sits between the first two spaces: "GET /sub HTTP/1.1" gives
            // "/sub". A path with no answer set gets a 404.
            std::string path = head.substr(head.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            bool dripping = false;
            {
                std::lock_guard lock(mutex_);
                // The head is recorded before the response is chosen, so redirects and 404s count
                // in heads() too.
                heads_.push_back(head);
                if (auto it = responses_.find(path); it != responses_.end()) response = it->second;
                // Both maps are read under the lock because answer and drip may run on the test's
                // thread at the same time.
                dripping = drips_.contains(path);
            }
            if (dripping) {
                // The head promises a million bytes, so the client keeps waiting. MSG_NOSIGNAL
                // turns a closed peer into a failed send, which ends the loop, instead of a
                // SIGPIPE.
                response = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
                while (::send(client, response.data(), response.size(), MSG_NOSIGNAL) > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    response = "x";
                }
            } else {
                (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    // This stays -1 if socket() fails. The destructor still calls shutdown and close on it.
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // It is mutable so that the const heads() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> responses_;
    std::set<std::string> drips_;
    std::vector<std::string> heads_;
};

// These are the headers the page asks to have sent. The tests check where either one of them
// travels.
const HeaderList kPageHeaders = {{"User-Agent", "Happ/3.3.0 (Tesmir)"}, {"X-Hwid", "0123456789abcdef01234567"}};

// Finding either header is enough, so a redirect that leaks just one of them still counts as
// carrying them.
bool carries_page_headers(const std::string& head) {
    return head.find("\r\nUser-Agent: Happ/3.3.0 (Tesmir)\r\n") != std::string::npos ||
           head.find("\r\nX-Hwid: ") != std::string::npos;
}

TEST(HttpGet, PageHeadersGoOnlyToTheOriginAsked) {
    LoopbackServer server;
    LoopbackServer other_port;
    ASSERT_GT(server.port(), 0);
    ASSERT_GT(other_port.port(), 0);
    const std::string here = fmt::format("http://127.0.0.1:{}", server.port());
    // The same server under another name is another host; another port of
    // the same host is another origin.
    const std::string elsewhere = fmt::format("http://localhost:{}", server.port());
    const std::string next_door = fmt::format("http://127.0.0.1:{}", other_port.port());
    // The chain is /sub, then /moved at the same origin, then /cdn under the name localhost. That
    // last step reaches the same server as another host.
    server.redirect("/sub", here + "/moved");
    server.redirect("/moved", elsewhere + "/cdn");
    server.answer("/cdn", "HTTP/1.1 200 OK\r\nX-Where: cdn\r\nContent-Length: 4\r\n\r\nbody");
    server.redirect("/port", next_door + "/there");
    other_port.redirect("/there", here + "/back");
    server.answer("/back", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nback");

    auto response = http_get({here + "/sub", kPageHeaders});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "body");
    // Only the final response's headers are returned, in the order the server sent them; the 302s'
    // headers are not included.
    EXPECT_EQ(response->headers, (HeaderList{{"X-Where", "cdn"}, {"Content-Length", "4"}}));

    auto heads = server.heads();
    // All three requests reach this one server, so heads[2] is the cross-host request to /cdn.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_TRUE(carries_page_headers(heads[0])) << heads[0];
    EXPECT_TRUE(carries_page_headers(heads[1])) << heads[1];  // a redirect within the origin keeps them
    EXPECT_FALSE(carries_page_headers(heads[2])) << heads[2];
    // The Host header shows that the third request went out under the other name.
    EXPECT_NE(heads[2].find("\r\nHost: localhost:"), std::string::npos) << heads[2];

    // Another port gets none of them; back at the first origin they are sent again.
    response = http_get({here + "/port", kPageHeaders});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "back");
    heads = server.heads();
    // heads() accumulates across both calls: three from the first http_get and two from this one.
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_TRUE(carries_page_headers(heads[3])) << heads[3];
    EXPECT_TRUE(carries_page_headers(heads[4])) << heads[4];
    ASSERT_EQ(other_port.heads().size(), 1u);
    EXPECT_FALSE(carries_page_headers(other_port.heads()[0])) << other_port.heads()[0];
}

// A server that keeps the transfer alive with a trickle is cut off at the
// download's limit, whatever its pace.
TEST(HttpGet, ADripEndsAtTheLimit) {
    LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    server.drip("/drip");
    const std::string url = fmt::format("http://127.0.0.1:{}/drip", server.port());
    const auto started = std::chrono::steady_clock::now();
    // The limit covers the whole download, not the silence between bytes. The server sends a byte
    // every 500 ms, so only a total-time bound can end it, at 2 s here.
    auto response = http_get({url, {}}, std::chrono::seconds(2));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): the download took longer than 2 s", url));
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(HttpGet, EndlessRedirectsEnd) {
    LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    const std::string url = fmt::format("http://127.0.0.1:{}/loop", server.port());
    // /loop redirects to itself. Eleven requests are the first one plus ten followed redirects,
    // and the next redirect is refused.
    server.redirect("/loop", url);
    auto response = http_get({url, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), fmt::format("error sending request for url ({}): more than 10 redirects", url));
    EXPECT_EQ(server.heads().size(), 11u);
}

TEST(HttpGet, RedirectRules) {
    struct Case {
        const char* from;
        const char* to;
        std::optional<std::string> refusal;
    };
    // Upgrading to https and moving between hosts are allowed. A downgrade from https to http is
    // refused even with upper-case schemes, and any scheme other than http or https is refused.
    // Each refusal text ends with the target address.
    const Case cases[] = {
        {"https://a.example/s", "https://b.example/s", std::nullopt},
        {"http://a.example/s", "https://a.example/s", std::nullopt},
        {"http://a.example/s", "http://b.example/s", std::nullopt},
        {"https://a.example/s", "http://a.example/s", "redirect from https to http refused: http://a.example/s"},
        {"HTTPS://a.example/s", "HTTP://b.example/s", "redirect from https to http refused: HTTP://b.example/s"},
        {"https://a.example/s", "file:///etc/passwd", "redirect to an address not allowed: file:///etc/passwd"},
        {"http://a.example/s", "ftp://a.example/s", "redirect to an address not allowed: ftp://a.example/s"},
    };
    for (const auto& c : cases) {
        auto allowed = redirect_allowed(c.from, c.to);
        if (c.refusal) {
            ASSERT_FALSE(allowed) << c.to;
            EXPECT_EQ(allowed.error(), *c.refusal);
        } else {
            EXPECT_TRUE(allowed) << c.from << " -> " << c.to << ": " << allowed.error();
        }
    }
}

TEST(HttpGet, SameOriginIsSchemeHostAndPort) {
    struct Case {
        const char* asked;
        const char* url;
        bool same;
    };
    const Case cases[] = {
        {"https://Sub.Example/a?x=1", "https://sub.example/b", true},
        {"https://sub.example/a", "https://sub.example:443/b", true},  // the scheme's own port
        {"http://127.0.0.1:18081/a", "http://127.0.0.1:18081/b", true},
        {"http://127.0.0.1:18081/a", "http://127.0.0.1:18082/b", false},
        {"https://sub.example/a", "https://sub.example:8443/b", false},
        {"http://sub.example/a", "https://sub.example/a", false},
        {"https://sub.example/a", "https://sub.example.evil/a", false},
        {"https://sub.example/a", "https://user@evil.example/sub.example", false},
        {"http://127.0.0.1/a", "http://localhost/a", false},
        {"http://127.0.0.1/a", "not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.asked, c.url), c.same) << c.asked << " -> " << c.url;
}

}  // namespace
