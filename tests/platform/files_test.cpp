#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "engine_sandbox.hpp"
#include "scoped_env.hpp"
#include "src/platform/folders.hpp"
#include "src/platform/private_files.hpp"

namespace tesmir::platform {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

TEST(PrivateDirs, EveryMissingFolderIsOwnerOnly) {
    TempDir dir;
    auto nested = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(create_private_dirs(nested));
    for (auto folder : {dir.path() / "a", dir.path() / "a" / "b", nested}) EXPECT_EQ(file_mode(folder), 0700u) << folder;
    // An existing folder is fine and keeps its mode.
    std::filesystem::permissions(nested, std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    EXPECT_TRUE(create_private_dirs(nested));
    EXPECT_EQ(file_mode(nested), 0740u);
}

TEST(PrivateDirs, FailsBelowAFile) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    auto result = create_private_dirs(dir.path() / "file" / "sub");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Not a directory (os error 20)");
    auto itself = create_private_dirs(dir.path() / "file");
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().text(), "Not a directory (os error 20)");
}

TEST(PrivateFiles, CreatesOwnerOnlyAndReplacesWholeContent) {
    TempDir dir;
    auto file = dir.path() / "sing-box.json";
    ASSERT_TRUE(write_private_file(file, "a long first content"));
    EXPECT_EQ(read_file(file), "a long first content");
    EXPECT_EQ(file_mode(file), 0600u);

    // A file left readable by others is narrowed when it gets the secrets again.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_private_file(file, "short"));
    EXPECT_EQ(read_file(file), "short");
    EXPECT_EQ(file_mode(file), 0600u);
}

TEST(PrivateFiles, MissingFolderGivesTheSystemText) {
    TempDir dir;
    auto result = write_private_file(dir.path() / "gone" / "x.json", "{}");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
}

// Sets or clears environment variables for one test and restores them.
TEST(Folders, DataDirFollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/xdg/data", "/home/u", "/xdg/data/ru.tesmir.app"},
        {"relative/data", "/home/u", "/home/u/.local/share/ru.tesmir.app"},  // not absolute: ignored
        {"", "/home/u", "/home/u/.local/share/ru.tesmir.app"},
        {std::nullopt, "/home/u", "/home/u/.local/share/ru.tesmir.app"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto dir = app_data_dir("ru.tesmir.app");
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(dir->string(), *c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(Folders, ResourceDirIsTheExecutablesFolder) {
    auto dir = resource_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(std::filesystem::canonical(*dir), std::filesystem::canonical(TESMIR_BIN_DIR));
}

}  // namespace
}  // namespace tesmir::platform
