// tesmir-invoke driving real (fake) engine processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "engine_sandbox.hpp"

namespace {

using tesmir::testing::EngineSandbox;

// A connect request for a Hysteria2 profile named Home, sent as one line; both tests start with
// it, and the answers they check carry that profile name back.
constexpr std::string_view kConnect =
    R"({"cmd":"connect","args":{"profile":{"name":"Home","outbound":{"kind":"hysteria2","server":"198.51.100.7",)"
    R"("port":443,"password":"pw","sni":null,"insecure":false,"obfs_password":null}}}})";

// What one run of the program gave: its output lines split by whether they start with {"event":,
// plus its exit status, which stays at -1 if popen fails or the child did not exit normally.
struct Run {
    std::vector<std::string> answers;  // the {"ok"…} and {"err"…} lines
    std::vector<std::string> events;
    int exit_code = -1;
};

Run run_invoke(const EngineSandbox& sandbox, const std::string& input) {
    auto in = sandbox.root() / "in.txt";
    std::ofstream(in, std::ios::binary) << input;
    // The paths are wrapped in single quotes for the shell that popen starts; input comes from the
    // written file, so the program's standard input ends right after the last request.
    std::string cmd = std::string(TESMIR_BIN_DIR) + "/tesmir-invoke --data-dir '" + sandbox.data_dir().string() +
                      "' --resource-dir '" + sandbox.resource_dir().string() + "' < '" + in.string() + "'";
    Run run;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    // Splits on newlines; after the loop, start points just past the last newline, so any bytes
    // left after it mean the last line had no newline, which the check below reports.
    for (auto end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
        std::string line = out.substr(start, end - start);
        (line.starts_with("{\"event\":") ? run.events : run.answers).push_back(line);
    }
    EXPECT_EQ(start, out.size()) << "a line without its end: " << out;
    return run;
}

TEST(InvokeEngines, ConnectStatusDisconnect) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "out ready\n");
    // Three requests in order: connect, status and disconnect; the expected answers show status
    // repeating the connect answer exactly.
    auto run = run_invoke(sandbox, std::string(kConnect) + "\n{\"cmd\":\"status\"}\n{\"cmd\":\"disconnect\"}\n");
    EXPECT_EQ(run.exit_code, 0);
    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 1u);
    // The pid in the answer must be the one the sandbox recorded for the single sing-box start.
    const std::string connected = R"({"ok":{"state":"connected","engine":"sing-box","profile_name":"Home","pid":)" +
                                  std::to_string(starts[0].pid) + R"(,"message":null}})";
    EXPECT_EQ(run.answers,
              (std::vector<std::string>{
                  connected, connected,
                  R"({"ok":{"state":"disconnected","engine":"sing-box","profile_name":"Home","pid":null,"message":null}})"}));
    // The fake engine's one scripted "ready" line on stdout comes out as exactly one core-log
    // event, tagged with its stream.
    EXPECT_EQ(run.events,
              std::vector<std::string>{
                  R"({"event":"core-log","payload":{"line":"sing-box/stdout: ready","stream":"stdout"}})"});
    EXPECT_TRUE(sandbox.no_engine_left());
}

TEST(InvokeEngines, QuitAppStopsTheEnginesAndExitsAfterItsAnswer) {
    EngineSandbox sandbox;
    // A status request follows quit_app so the test can show that the program stops reading once
    // quit_app is answered.
    auto run = run_invoke(sandbox, std::string(kConnect) + "\n{\"cmd\":\"quit_app\"}\n{\"cmd\":\"status\"}\n");
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.answers.size(), 2u);  // nothing after quit_app is answered
    EXPECT_TRUE(run.answers[0].starts_with(R"({"ok":{"state":"connected")")) << run.answers[0];
    EXPECT_EQ(run.answers[1], R"({"ok":null})");
    EXPECT_EQ(sandbox.starts("sing-box").size(), 1u);
    EXPECT_TRUE(sandbox.no_engine_left());
}

}  // namespace
