// Drives the real tesmir-invoke program through its standard input and output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs the program once over the given input and returns everything it printed, or an empty string
// if popen fails. The folder is named after this test process's id and removed afterwards, so
// separate test processes do not share one.
std::string run_invoke(const std::string& input) {
    auto dir = std::filesystem::temp_directory_path() / ("tesmir-invoke-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto in = dir / "in.txt";
    std::ofstream(in, std::ios::binary) << input;
    // The data folder sits inside the per-run folder, so removing that folder also removes the
    // data.
    std::string cmd = std::string(TESMIR_BIN_DIR) + "/tesmir-invoke --data-dir " + (dir / "data").string() + " < " + in.string();
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose giving 0 means a zero exit status, even though most of these requests fail.
        EXPECT_EQ(::pclose(p), 0);
    }
    std::filesystem::remove_all(dir);
    return out;
}

TEST(TesmirInvoke, AnswersEachRequestLineInOrder) {
    // Six input lines give five answers: the blank line gets none, and the line ending in \r\n is
    // answered like the others; each error becomes an err line instead of ending the run.
    std::string out = run_invoke(
        "{\"cmd\":\"parse_link_cmd\",\"args\":{\"link\":\"hy2://pw@example.com#Home\"}}\n"
        "\n"
        "{\"cmd\":\"nope\"}\r\n"
        "{\"cmd\":\"parse_link_cmd\"}\n"
        "not json\n"
        "[1]\n");
    EXPECT_EQ(out,
              "{\"ok\":{\"name\":\"Home\",\"outbound\":{\"kind\":\"hysteria2\",\"server\":\"example.com\",\"port\":443,"
              "\"password\":\"pw\",\"sni\":null,\"insecure\":false,\"obfs_password\":null}}}\n"
              "{\"err\":\"Command nope not found\"}\n"
              "{\"err\":\"invalid args `link` for command `parse_link_cmd`: command parse_link_cmd missing required key link\"}\n"
              "{\"err\":\"invalid request: expected ident at line 1 column 2\"}\n"
              "{\"err\":\"invalid request: expected an object\"}\n");
}

}  // namespace

namespace {

// The documents a profile gives and a subscription import, through the real
// program: the answers must be one line each and parse as the command's JSON.
TEST(TesmirInvoke, PlanAndImportThroughTheProgram) {
    // The subscription body, sent as given; the expected answer below lists servers named A and C
    // in it.
    const std::string body = "aHkyOi8vYUBhLmV4YW1wbGU6NDQzI0EKaHkyOi8vYkBiLmV4YW1wbGUjQgp2bGVzczovL2lkQGMuZXhhbXBsZTo4NDQzI0M=";
    std::string out = run_invoke(
        "{\"cmd\":\"debug:plan\",\"args\":{\"profile\":{\"name\":\"x\",\"outbound\":{\"kind\":\"vless\",\"server\":\"s.example\","
        "\"port\":443,\"uuid\":\"u\",\"transport\":\"xhttp\",\"tls\":\"reality\",\"alpn\":[],\"insecure\":false}}}}\n"
        "{\"cmd\":\"parse_sub\",\"args\":{\"body\":\"" + body + "\",\"userinfo\":\"upload=1; download=2; total=10\",\"format\":\"auto\"}}\n");
    // The first line is the plan answer; everything after it, trailing newline included, is the
    // subscription answer, whose end the last check matches.
    auto newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos) << out;
    std::string plan = out.substr(0, newline);
    std::string sub = out.substr(newline + 1);
    // rfind(prefix, 0) == 0 is a prefix test: this vless profile over xhttp with reality is
    // expected to need both engines, with xray.json listed first.
    EXPECT_EQ(plan.rfind("{\"ok\":{\"engine\":\"xray+sing-box\",\"files\":[{\"file_name\":\"xray.json\",\"engine\":\"xray\",", 0), 0u)
        << plan;
    EXPECT_NE(plan.find("{\"file_name\":\"sing-box.json\",\"engine\":\"sing-box\","), std::string::npos) << plan;
    EXPECT_EQ(sub.rfind("{\"ok\":{\"servers\":[{\"name\":\"A\",", 0), 0u) << sub;
    EXPECT_NE(sub.find("{\"name\":\"C\",\"outbound\":{\"kind\":\"vless\""), std::string::npos) << sub;
    // used adds upload and download, 1 + 2 = 3; total is taken from the userinfo, and expire is
    // null because the userinfo gave none.
    EXPECT_NE(sub.find("],\"userinfo\":{\"used\":3,\"total\":10,\"expire\":null}}}\n"), std::string::npos) << sub;
}

}  // namespace
