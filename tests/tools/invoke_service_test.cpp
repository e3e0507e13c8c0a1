// tesmir-invoke against the fake service: the variable selects the service
// backend, connect answers with the mapped status and the service's events
// come out as lines of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/profile.hpp"
#include "fake_service_control.hpp"

// The test's own environment is copied from environ into the child's, with one variable replaced.
extern char** environ;

namespace tesmir::testing {
namespace {

using core::Json;

// tesmir-invoke with piped standard input and output; killed if still there
// when the test ends.
class Invoke {
public:
    // Both pipes are made with O_CLOEXEC, so the child keeps only the ends duplicated onto 0 and
    // 1; if the child also kept the write end of its own input, it would never see end of file
    // when the test closes it.
    Invoke(const std::filesystem::path& data_dir, const std::string& endpoint) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = std::string(TESMIR_BIN_DIR) + "/tesmir-invoke";
        const std::string data = data_dir.string();
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            // Any VARNOTH_SVC_ENDPOINT already set is dropped, so the one added after the loop is
            // the only one and points at this test's fake service.
            if (std::string_view(*e).starts_with("VARNOTH_SVC_ENDPOINT=")) continue;
            env_text.emplace_back(*e);
        }
        env_text.push_back("VARNOTH_SVC_ENDPOINT=" + endpoint);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn takes char* const[], hence the casts; the strings behind these pointers are
        // locals that outlive the call.
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--data-dir"),
                                   const_cast<char*>(data.c_str()), nullptr};
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the child's input and the read end of its output; its
        // copies of the child's ends are closed just above, so end of file can reach each side.
        input_ = in[1];
        output_ = out[0];
        if (rc != 0) throw std::runtime_error("spawn tesmir-invoke");
    }
    Invoke(const Invoke&) = delete;
    Invoke& operator=(const Invoke&) = delete;
    // Closing input first gives a child that is still reading its end of file; SIGKILL then ends
    // it in any case, and waitpid reaps it.
    ~Invoke() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    void write_line(const std::string& line) {
        const std::string bytes = line + "\n";
        // A short write fails the test; being in a void method, the ASSERT returns only from this
        // method, not from the test.
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_input() {
        // Setting -1 after closing makes the destructor's second call a no-op.
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Lines read until `done` holds for them, or a generous limit passes.
    std::vector<std::string> read_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        // Twenty seconds bounds the whole wait, whichever way the predicate goes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(lines_) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            // A poll that times out or is interrupted only rechecks the predicate and the
            // deadline; the 100 ms timeout bounds how late the deadline is noticed.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            // End of file or a read error ends the wait early, returning whatever lines arrived by
            // then.
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
            // Only whole lines move to lines_; a trailing piece waits in pending_ for its newline.
            // For example, reading "a\nb" yields the line "a" and leaves "b" pending.
            for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
                lines_.push_back(pending_.substr(0, end));
                pending_.erase(0, end + 1);
            }
        }
        // lines_ is never cleared, so a later call returns the lines from earlier calls as well.
        return lines_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

TEST(InvokeWithService, ConnectAnswersWithTheMappedStatusAndEventsFollow) {
    TempDir dir;
    // The fake service's script: connect answers with one connected status line, while the
    // subscription waits for that connect and then sends a log event and a status event.
    const Json script = {
        {"connect",
         Json::array({steps({send(R"({"kind":"status","state":"connected","engine":"sing-box","profile_name":"P","pid":77})"
                                  "\n")})})},
        {"subscribe",
         Json::array({steps({Json{{"await", "connect"}},
                             send(R"({"event":"log","stream":"stdout","line":"engine up"})" "\n"),
                             send(R"({"event":"status","state":"connecting","message":"m"})" "\n")})})},
    };
    // The fake service and the program share the temporary folder, the program's data going into
    // its data subfolder.
    FakeService service(dir.path(), script);
    Invoke invoke(dir.path() / "data", service.endpoint());

    core::Profile profile;
    profile.name = "P";
    core::Hysteria2 server;
    server.server = "h.example";
    server.port = 443;
    server.password = "secret";
    profile.outbound = server;
    // The profile is serialised by the same core code that builds profiles elsewhere, so the
    // password travels exactly as set here.
    invoke.write_line(R"({"cmd":"connect","args":{"profile":)" + core::profile_to_json(profile) + "}}");

    // The answer copies the service's status; its events come out renamed core-log and
    // core-status, with the fields the service left out set to null.
    const std::vector<std::string> wanted = {
        R"({"ok":{"state":"connected","engine":"sing-box","profile_name":"P","pid":77,"message":null}})",
        R"({"event":"core-log","payload":{"line":"engine up","stream":"stdout"}})",
        R"({"event":"core-status","payload":{"state":"connecting","engine":null,"profile_name":null,"pid":null,"message":"m"}})",
    };
    // Waits only for the count of lines, not their content; the comparison below checks what they
    // are.
    auto lines = invoke.read_until([&](const std::vector<std::string>& got) { return got.size() >= wanted.size(); });
    // The answer and the events may arrive in any order, so both lists are sorted before they are
    // compared.
    std::sort(lines.begin(), lines.end());
    auto sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines, sorted);

    // The profile reached the service whole, credentials included.
    const auto connects = service.log_of("connect");
    ASSERT_EQ(connects.size(), 1u);
    // The service logged the raw line it received; parsing it shows what the program really sent.
    auto sent = core::parse_json(connects[0]["line"].get<std::string>());
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["profile"]["outbound"]["password"], "secret");
    // The program adds tunnel options of its own; the test pins the interface name to tesmir.
    EXPECT_EQ((*sent)["opts"]["interface_name"], "tesmir");
}

}  // namespace
}  // namespace tesmir::testing
