// The Win32 implementation of the platform layer, under wine here: texts,
// folders, the environment, private files, argument quoting and processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine_sandbox.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "scoped_env.hpp"

namespace tesmir::platform {
namespace {

using testing::EngineSandbox;

// A folder name with Cyrillic letters and blanks, as UTF-8.
constexpr std::string_view kOddFolder = "Тесмир папка с пробелами";

// Reads until read_some fails or returns zero. There is no timeout, so this blocks for as long as
// any process still holds the write end.
std::string read_to_end(PipeEnd& pipe) {
    std::string all;
    char buffer[4096];
    for (;;) {
        auto n = pipe.read_some(buffer);
        if (!n || *n == 0) return all;
        all.append(buffer, *n);
    }
}

TEST(Win32Text, SystemWordsThenTheCode) {
    // Each code is checked only for the shape of its text: system words, then the code in
    // parentheses.
    for (int code : {2, 3, 5, 231}) {
        const std::string text = OsError{code}.text();
        EXPECT_EQ(text, system_message(code) + " (os error " + std::to_string(code) + ")");
        EXPECT_FALSE(system_message(code).empty());
        // The system words must come without a trailing blank or line break before the code suffix
        // is appended.
        EXPECT_FALSE(system_message(code).ends_with(" ")) << text;
        EXPECT_FALSE(system_message(code).ends_with("\n")) << text;
    }
}

TEST(Win32Text, PathsAndVariablesAreUtf8BothWays) {
    const std::filesystem::path path = path_from_utf8(kOddFolder);
    // Comparing as wide text checks the UTF-8 to UTF-16 conversion itself, not just a round trip.
    EXPECT_EQ(path.wstring(), L"Тесмир папка с пробелами");
    EXPECT_EQ(path_to_utf8(path), kOddFolder);

    testing::ScopedEnv value("TESMIR_TEST_VALUE", std::string(kOddFolder));
    EXPECT_EQ(environment_variable("TESMIR_TEST_VALUE"), std::string(kOddFolder));
    testing::ScopedEnv empty("TESMIR_TEST_EMPTY", std::string());
    // A variable set to empty is reported as an empty string, which differs from unset (nullopt).
    EXPECT_EQ(environment_variable("TESMIR_TEST_EMPTY"), std::string());
    testing::ScopedEnv unset("TESMIR_TEST_UNSET", std::nullopt);
    EXPECT_EQ(environment_variable("TESMIR_TEST_UNSET"), std::nullopt);
    // A lone surrogate is not Unicode: as if the variable were not set.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TESMIR_TEST_BROKEN", L"a\xD800z"));
    EXPECT_EQ(environment_variable("TESMIR_TEST_BROKEN"), std::nullopt);
    ::SetEnvironmentVariableW(L"TESMIR_TEST_BROKEN", nullptr);
}

TEST(Win32Folders, RoamingDataAndTheExecutable) {
    auto data = app_data_dir("ru.tesmir.app");
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->filename(), "ru.tesmir.app");
    EXPECT_TRUE(data->is_absolute());
    auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->filename(), "platform_tests.exe");
    // The resource folder is the folder holding the running test executable.
    EXPECT_EQ(resource_dir(), exe->parent_path());
    EXPECT_EQ(kExecutableSuffix, ".exe");
}

TEST(Win32Files, PrivateFolderAndReplacedFiles) {
    testing::TempDir dir;
    const auto folder = dir.path() / path_from_utf8(kOddFolder) / "data";
    ASSERT_TRUE(make_private_dir(folder)) << make_private_dir(folder).error().text(folder);
    ASSERT_TRUE(make_private_dir(folder));  // an existing folder of ours
    const auto file = folder / "sing-box.json";
    ASSERT_TRUE(write_private_file(file, "first"));
    ASSERT_TRUE(write_private_file(file, "second"));
    EXPECT_EQ(testing::read_file(file), "second");
    // Replacing the file twice must leave only that file, no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
    // A folder where the file should be: the system's text, nothing left.
    std::filesystem::create_directory(folder / "xray.json");
    auto failed = write_private_file(folder / "xray.json", "x");
    ASSERT_FALSE(failed);
    // Only the suffix is compared, since the system words depend on the system's language.
    EXPECT_TRUE(failed.error().text().ends_with(" (os error " + std::to_string(failed.error().code) + ")"));
    // The two entries are sing-box.json and the xray.json folder. The failed write left nothing
    // else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

    auto temporary = make_private_temp_dir(folder, "tesmir-update-");
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(path_to_utf8(temporary->filename()).starts_with("tesmir-update-"));
    ASSERT_TRUE(write_new_executable(*temporary / "setup.exe", "MZ"));
    // write_new_executable fails when the file already exists, so the second call must fail.
    EXPECT_FALSE(write_new_executable(*temporary / "setup.exe", "MZ")) << "it must not exist yet";
    // random_hex(16) gives 32 characters, two per requested unit.
    EXPECT_EQ(random_hex(16)->size(), 32u);
}

TEST(Win32Arguments, QuotedByTheCommandLineRules) {
    const struct {
        const wchar_t* argument;
        const wchar_t* quoted;
    } cases[] = {
        {L"run", L"run"},
        {L"", L"\"\""},
        {L"C:\\Program Files\\x.json", L"\"C:\\Program Files\\x.json\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"tab\there", L"\"tab\there\""},
    };
    // Quoting traced on two cases. "C:\dir\" has no blank, so it stays bare with its single
    // backslash. "C:\my dir\" is quoted, and its trailing backslash is doubled so it does not
    // escape the closing quote.
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
}

TEST(Win32Process, ArgumentsArriveAsTheyWereAndAMissingProgramSaysSo) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "out started\nexit 3\n");
    // These arguments cover non-ASCII text, embedded quotes, trailing backslashes and an empty
    // string. The fake records exactly what it received, so the quoting is checked end to end.
    const std::vector<std::string> args = {"run", "-c", "C:\\Тест папка\\sing-box.json", "say \"hi\"", "trailing\\",
                                           "C:\\my dir\\", ""};
    auto child = spawn_process(sandbox.engine_exe("sing-box"), args, {{"TESMIR_TEST_ENGINE", "да"}});
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(read_to_end(child->stdout_pipe), "started\n");
    EXPECT_TRUE(testing::eventually([&] { return child->process.has_exited().value_or(false); }));
    // The child has already exited. Stopping it then must still succeed and finish the handle.
    child->process.terminate_and_wait(std::chrono::milliseconds(100));
    auto starts = sandbox.starts("sing-box");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, args);
    // The recorded pid is signed, so it is cast to compare with the unsigned id.
    EXPECT_EQ(static_cast<std::uint32_t>(starts[0].pid), child->process.id());

    auto missing = spawn_process(sandbox.root() / "nothing-here.exe", {"run"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), system_message(2) + " (os error 2)");
}

TEST(Win32Process, StoppingAnEngineStopsWhatItStarted) {
    EngineSandbox sandbox;
    sandbox.script("sing-box", "leavechild\nout ready\n");
    auto child = spawn_process(sandbox.engine_exe("sing-box"), {"run"});
    ASSERT_TRUE(child) << child.error().text();
    char buffer[16];
    // Reading "ready" shows the script ran up to that point, so the left-behind child has been
    // started by now.
    ASSERT_GT(child->stdout_pipe.read_some(buffer).value_or(0), 0u);
    ASSERT_TRUE(testing::eventually([&] { return sandbox.left_behind("child").size() == 1; }));
    EXPECT_FALSE(child->process.has_exited().value_or(true));
    child->process.terminate_and_wait(std::chrono::milliseconds(100));
    EXPECT_TRUE(child->process.has_exited().value_or(false));
    // The left-behind child must also be gone, not just the engine itself.
    EXPECT_TRUE(EngineSandbox::wait_until_dead(sandbox.left_behind("child").at(0)));
    // Everything that held the pipe is gone: the reader sees the end.
    EXPECT_EQ(read_to_end(child->stdout_pipe), "");
    EXPECT_TRUE(sandbox.no_engine_left());
}

}  // namespace
}  // namespace tesmir::platform
