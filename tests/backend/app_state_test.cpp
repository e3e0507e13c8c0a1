/*
 * Tests make_backend and service_endpoint_from_env. The make_backend tests check where the data
 * folder and the engine executables end up, that new data folders and their newly created parents
 * get owner-only permissions, and which existing folders are refused with which message. Each test
 * works inside its own TempDir. Environment variables are set or cleared through ScopedEnv for the
 * length of one test or one loop pass.
 */
#include "src/backend/app_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_sandbox.hpp"
#include "scoped_env.hpp"
#include "src/backend/core_status.hpp"

namespace tesmir::backend {
namespace {

using testing::file_mode;
using testing::ScopedEnv;
using testing::TempDir;

// Takes the backend lock and formats the backend's current status as JSON; a failed lock is
// recorded as a test failure.
std::string fresh_status(AppState& state) {
    auto guard = state.backend.lock();
    EXPECT_TRUE(guard);
    return core_status_to_json((**guard)->status());
}

TEST(MakeBackend, OverriddenFoldersAndEnginePaths) {
    // Clears the service endpoint variable for this test, so an inherited value cannot change what
    // make_backend builds.
    ScopedEnv endpoint("VARNOTH_SVC_ENDPOINT", std::nullopt);
    TempDir dir;
    // Neither "new" nor "new/data" exists yet, so make_backend has to create both, and the mode
    // checks below cover each of them.
    auto data = dir.path() / "new" / "data";
    auto state = make_backend({data, dir.path() / "res"});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->data_dir, data);
    EXPECT_EQ((*state)->singbox_exe, dir.path() / "res" / "bin" / "sing-box");
    EXPECT_EQ((*state)->xray_exe, dir.path() / "res" / "bin" / "xray");
    // The folder holds the servers' credentials: owner only, parents included.
    EXPECT_EQ(file_mode(data), 0700u);
    EXPECT_EQ(file_mode(dir.path() / "new"), 0700u);
    EXPECT_EQ(fresh_status(**state),
              R"({"state":"disconnected","engine":null,"profile_name":null,"pid":null,"message":null})");
}

// A regular file stands where a parent folder should be, so creating the folder fails;
// make_backend still succeeds and leaves the folder absent.
TEST(MakeBackend, DataFolderThatCannotBeCreatedIsNoFailure) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    auto state = make_backend({dir.path() / "file" / "data", dir.path()});
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(std::filesystem::exists((*state)->data_dir));
}

TEST(MakeBackend, OpenDataFolderIsNarrowedForeignOneRefused) {
    TempDir dir;
    auto wide = dir.path() / "wide";
    std::filesystem::create_directory(wide);
    ::chmod(wide.c_str(), 0777);
    // The folder belongs to the user, so mode 0777 is narrowed to 0700 rather than refused.
    auto state = make_backend({wide, dir.path()});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(file_mode(wide), 0700u);

    // Root hands a folder to nobody; anyone else finds the root folder not theirs.
    std::filesystem::path theirs = "/";
    if (::geteuid() == 0) {
        theirs = dir.path() / "theirs";
        std::filesystem::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    // The same call is refused for a folder owned by someone else, whichever way the test obtained
    // one.
    auto refused = make_backend({theirs, dir.path()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the folder " + theirs.string() + " belongs to another user");

    // So is a folder below one that others may write to: any of them could
    // swap it between two connects.
    auto open = dir.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    // The data folder itself does not exist; the refusal comes from the parent that everyone may
    // write to.
    refused = make_backend({open / "ru.tesmir.app", dir.path()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the folder " + (open / "ru.tesmir.app").string() + " is refused: other users may write to " +
                                   open.string() + " above it");
}

TEST(MakeBackend, DefaultFolders) {
    TempDir dir;
    // XDG_DATA_HOME moves the default data folder. The engine folder is compared after
    // canonical(), so links or relative parts in TESMIR_BIN_DIR do not matter.
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    auto state = make_backend();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->data_dir, dir.path() / "ru.tesmir.app");
    EXPECT_TRUE(std::filesystem::is_directory((*state)->data_dir));
    auto bin = std::filesystem::canonical(TESMIR_BIN_DIR);
    EXPECT_EQ(std::filesystem::canonical((*state)->singbox_exe.parent_path().parent_path()), bin);
    EXPECT_EQ((*state)->singbox_exe.filename(), "sing-box");
}

TEST(ServiceEndpoint, SetToValidUnicodeSelectsTheService) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> endpoint;
    };
    // An unset variable stays unset, an empty value comes back empty, and a valid path comes back
    // unchanged; a value holding byte 0xFF is not valid UTF-8 and counts as unset.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"/run/user/1000/varnoth.sock", "/run/user/1000/varnoth.sock"},
        {"/tmp/\xff.sock", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv endpoint("VARNOTH_SVC_ENDPOINT", c.value);
        EXPECT_EQ(service_endpoint_from_env(), c.endpoint) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tesmir::backend
