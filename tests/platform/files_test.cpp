#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_sandbox.hpp"
#include "scoped_env.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"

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

    // A file left readable by others is replaced by an owner-only one.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_private_file(file, "short"));
    EXPECT_EQ(read_file(file), "short");
    EXPECT_EQ(file_mode(file), 0600u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// What a neighbour may have put where the file goes: the write neither follows
// nor opens it, and a regular file of ours stands there afterwards.
TEST(PrivateFiles, ReplacesAPlantedLinkOrFifoWithoutUsingIt) {
    TempDir dir;
    auto outside = dir.path() / "someone-elses-file";
    std::ofstream(outside) << "theirs";
    auto link = dir.path() / "xray.json";
    std::filesystem::create_symlink(outside, link);
    ASSERT_TRUE(write_private_file(link, "secret"));
    EXPECT_EQ(read_file(outside), "theirs");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(link), "secret");
    EXPECT_EQ(file_mode(link), 0600u);

    auto fifo = dir.path() / "sing-box.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    auto writing = std::async(std::launch::async, [&] { return write_private_file(fifo, "secret"); });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Blocked in open: a reader lets it go, so the test fails rather than hangs.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        (void)writing.wait_for(std::chrono::seconds(10));
        ::close(reader);
        FAIL() << "the write blocked on the FIFO";
    }
    ASSERT_TRUE(writing.get());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fifo)));
    EXPECT_EQ(read_file(fifo), "secret");
}

TEST(PrivateFiles, FailuresGiveTheSystemTextAndLeaveNothing) {
    TempDir dir;
    auto missing = write_private_file(dir.path() / "gone" / "x.json", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    std::filesystem::create_directory(dir.path() / "a folder");
    auto folder = write_private_file(dir.path() / "a folder", "{}");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A folder that belongs to another user: a fresh one handed over when we are
// root, else the root folder (which is then not ours).
std::optional<std::filesystem::path> foreign_folder(const TempDir& dir) {
    if (::geteuid() == 0) {
        auto folder = dir.path() / "theirs";
        std::filesystem::create_directory(folder);
        if (::chown(folder.c_str(), 65534, 65534) != 0) return std::nullopt;
        return folder;
    }
    struct stat info {};
    if (::stat("/", &info) == 0 && info.st_uid != ::geteuid()) return std::filesystem::path("/");
    return std::nullopt;
}

TEST(PrivateDir, MadeOrNarrowedWhenOursRefusedWhenNot) {
    TempDir dir;
    auto fresh = dir.path() / "new" / "ru.tesmir.app";
    ASSERT_TRUE(make_private_dir(fresh));
    EXPECT_EQ(file_mode(fresh), 0700u);
    EXPECT_EQ(file_mode(fresh.parent_path()), 0700u);

    auto open_to_all = dir.path() / "wide";
    std::filesystem::create_directory(open_to_all);
    ::chmod(open_to_all.c_str(), 0777);
    ASSERT_TRUE(make_private_dir(open_to_all));
    EXPECT_EQ(file_mode(open_to_all), 0700u);

    std::ofstream(dir.path() / "file") << "x";
    auto not_a_folder = make_private_dir(dir.path() / "file");
    ASSERT_FALSE(not_a_folder);
    EXPECT_FALSE(not_a_folder.error().other_owner);
    EXPECT_EQ(not_a_folder.error().text(dir.path() / "file"),
              "the folder " + (dir.path() / "file").string() + " cannot be made private: Not a directory (os error 20)");

    auto theirs = foreign_folder(dir);
    if (!theirs) GTEST_SKIP() << "no folder of another user to try";
    const unsigned mode_before = file_mode(*theirs);
    auto refused = make_private_dir(*theirs);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().other_owner);
    EXPECT_EQ(refused.error().text(*theirs), "the folder " + theirs->string() + " belongs to another user");
    EXPECT_EQ(file_mode(*theirs), mode_before);
}

// Whoever may rename a folder above the data folder may swap it for one of
// theirs between two connects: every folder from the home folder (or the
// root) down must be the user's or root's and closed to other writers,
// unless it is sticky like /tmp.
TEST(PrivateDir, RefusedBelowAFolderOthersMayChange) {
    TempDir dir;
    const auto base = dir.path();
    auto folder = [&](std::string_view name, ::mode_t mode) {
        auto path = base / name;
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto open_to_all = folder("open", 0777);
    const auto sticky = folder("sticky", 01777);
    const auto closed = folder("closed", 0755);
    // A link to a closed folder that lies in an open one.
    const auto inner = folder("open/inner", 0700);
    std::filesystem::create_directory_symlink(inner, base / "link");
    struct Case {
        std::filesystem::path data;
        std::optional<std::filesystem::path> exposed_by;
    };
    const Case cases[] = {
        {open_to_all / "deeper" / "ru.tesmir.app", open_to_all},
        {base / "link" / "ru.tesmir.app", open_to_all},  // where the link leads counts
        {sticky / "ru.tesmir.app", std::nullopt},
        {closed / "ru.tesmir.app", std::nullopt},
    };
    for (const auto& c : cases) {
        auto made = make_private_dir(c.data);
        if (!c.exposed_by) {
            EXPECT_TRUE(made) << c.data << ": " << made.error().text(c.data);
            continue;
        }
        ASSERT_FALSE(made) << c.data;
        EXPECT_TRUE(made.error().refused());
        EXPECT_EQ(made.error().text(c.data), "the folder " + c.data.string() + " is refused: other users may write to " +
                                                 c.exposed_by->string() + " above it");
    }

    // Counted from the home folder when the data folder lies below it: what
    // is above the home folder is the system's.
    {
        const auto home = folder("open/home", 0700);
        ScopedEnv env("HOME", home.string());
        EXPECT_TRUE(make_private_dir(home / ".local" / "share" / "ru.tesmir.app"));
        ::chmod(home.c_str(), 0777);
        auto made = make_private_dir(home / ".local" / "share" / "ru.tesmir.app");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().exposed_by, home);
    }

    if (::geteuid() != 0) GTEST_SKIP() << "no folder of another user to try";
    // Writable by a group: only when it is the user's alone (root's group 0
    // here, which no other account has) is it no way in for others.
    const auto own_group = folder("own-group", 0775);
    ASSERT_EQ(::chown(own_group.c_str(), 0, 0), 0);
    EXPECT_TRUE(make_private_dir(own_group / "ru.tesmir.app"));
    const auto shared_group = folder("shared-group", 0775);
    ASSERT_EQ(::chown(shared_group.c_str(), 0, 65534), 0);
    auto shared = make_private_dir(shared_group / "ru.tesmir.app");
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().exposed_by, shared_group);

    const auto theirs = folder("theirs", 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const auto data = theirs / "ru.tesmir.app";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);  // ours, in their folder
    auto made = make_private_dir(data);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().exposed_by_owner);
    EXPECT_EQ(made.error().text(data),
              "the folder " + data.string() + " is refused: " + theirs.string() + " above it belongs to another user");
}

TEST(PrivateDir, NewFilesArePrivateWhateverModeTheyAskFor) {
    const mode_t before = ::umask(022);
    keep_new_files_private();
    TempDir dir;
    int fd = ::open((dir.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ::close(fd);
    ::mkdir((dir.path() / "d").c_str(), 0777);
    ::umask(before);
    EXPECT_EQ(file_mode(dir.path() / "f"), 0600u);
    EXPECT_EQ(file_mode(dir.path() / "d"), 0700u);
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
