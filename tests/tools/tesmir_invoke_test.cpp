// Drives the real tesmir-invoke program through its standard input and output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string run_invoke(const std::string& input) {
    auto dir = std::filesystem::temp_directory_path() / ("tesmir-invoke-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto in = dir / "in.txt";
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = std::string(TESMIR_BIN_DIR) + "/tesmir-invoke --data-dir " + (dir / "data").string() + " < " + in.string();
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0);
    }
    std::filesystem::remove_all(dir);
    return out;
}

TEST(TesmirInvoke, AnswersEachRequestLineInOrder) {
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
