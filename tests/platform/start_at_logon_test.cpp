// Start at logon: where the entry goes and what it says.
#include "platform/start_at_logon.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tesmir::platform;
using tesmir::testing::ScopedEnv;
using tesmir::testing::TempDir;

LogonEntry entry(std::filesystem::path program) { return {"ru.tesmir.app", "Tesmir", std::move(program), "--minimized", {}, {}}; }

#ifdef _WIN32

TEST(StartAtLogon, RunKeyValueQuotesTheProgram) {
    // run_key_command gives back a narrow string: the program path in double quotes, so its blanks
    // stay inside one argument, then a blank and the entry's argument text. The non-ASCII folder
    // name is written there as escaped bytes.
    EXPECT_EQ(run_key_command(entry(L"C:\\Program Files\\Тесмир\\tesmir.exe")),
              "\"C:\\Program Files\\\xD0\xA2\xD0\xB5\xD1\x81\xD0\xBC\xD0\xB8\xD1\x80\\tesmir.exe\" --minimized");
}

TEST(StartAtLogon, EnableDisableRoundTripInTheRunKey) {
    const auto program = entry(L"C:\\Program Files\\Тесмир\\tesmir.exe");
    // Disabling first puts the Run key in a known state whatever an earlier run left there.
    // Success here also shows that a missing value is not an error.
    ASSERT_TRUE(disable_start_at_logon(program).has_value());  // nothing to remove is fine
    EXPECT_EQ(start_at_logon_enabled(program), false);
    ASSERT_TRUE(enable_start_at_logon(program).has_value()) << enable_start_at_logon(program).error();
    EXPECT_EQ(start_at_logon_enabled(program), true);
    // Enabling twice must still leave one value, which the single disable below then removes for
    // good.
    ASSERT_TRUE(enable_start_at_logon(program).has_value());  // again: still one value
    ASSERT_TRUE(disable_start_at_logon(program).has_value());
    EXPECT_EQ(start_at_logon_enabled(program), false);
}

#else

// The program path passes through two sets of rules: the quoting inside Exec, and the escaping of
// the entry's string values. A backslash traced through both: the quoting turns "\" into "\\", and
// the value escaping doubles each of those, giving the four backslashes of the last case. Per the
// cases, "%" becomes "%%", and "$", "`" and '"' each get a backslash that is itself doubled.
TEST(StartAtLogon, ExecLineQuotesThePathForBothLayersOfRules) {
    struct Case {
        const char* program;
        const char* exec;
    };
    for (const auto& c : {
             Case{"/opt/Tesmir/tesmir", R"(Exec="/opt/Tesmir/tesmir" --minimized)"},
             Case{"/home/a b/tesmir", R"(Exec="/home/a b/tesmir" --minimized)"},
             Case{"/x/100%/t", R"(Exec="/x/100%%/t" --minimized)"},
             Case{"/x/$HOME/`t`", R"(Exec="/x/\\$HOME/\\`t\\`" --minimized)"},
             Case{"/x/\"q\"/t", R"(Exec="/x/\\"q\\"/t" --minimized)"},
             Case{"/x/back\\slash", R"(Exec="/x/back\\\\slash" --minimized)"},
         }) {
        auto text = logon_entry_text(entry(c.program));
        // The expected line is searched with a newline on both sides, so only a whole Exec line
        // matches, not a prefix of a longer one.
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.program << "\n" << text;
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    }
}

TEST(StartAtLogon, TheIconIsNamedInTheEntryAndGoesIntoTheUsersIconThemeOnce) {
    TempDir dir;
    const auto& root = dir.path();
    ScopedEnv home("HOME", root.string());
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
    // The data-folder override is held in an optional so that emplace below can end it and set a
    // new value in the middle of the test.
    std::optional<ScopedEnv> data(std::in_place, "XDG_DATA_HOME", (root / "data").string());
    // The length is passed explicitly so all 14 bytes are kept. The check below compares this
    // against the file read back in binary mode.
    const std::string png("\x89PNG\r\n\x1a\n-icon-", 14);
    auto with_icon = entry("/opt/tesmir/tesmir");
    with_icon.icon_name = "ru.tesmir.app";
    with_icon.icon_png = png;
    EXPECT_NE(logon_entry_text(with_icon).find("\nIcon=ru.tesmir.app\n"), std::string::npos);
    // Without an icon name, the entry carries no Icon key at all.
    EXPECT_EQ(logon_entry_text(entry("/opt/tesmir/tesmir")).find("Icon="), std::string::npos);

    // The icon goes under the data folder, in icons/hicolor/128x128/apps, named after icon_name
    // with ".png".
    const auto icon = root / "data" / "icons" / "hicolor" / "128x128" / "apps" / "ru.tesmir.app.png";
    EXPECT_EQ(logon_icon_path(with_icon), icon);
    ASSERT_TRUE(enable_start_at_logon(with_icon).has_value());
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    EXPECT_EQ(read(icon), png);
    // Already there: not written again.
    const auto aged = std::filesystem::last_write_time(icon) - std::chrono::hours(1);
    std::filesystem::last_write_time(icon, aged);
    ASSERT_TRUE(enable_start_at_logon(with_icon).has_value());
    EXPECT_EQ(std::filesystem::last_write_time(icon), aged);
    // An icon folder that cannot be made still leaves a working entry.
    ASSERT_TRUE(disable_start_at_logon(with_icon).has_value());
    std::ofstream(root / "blocked") << "a file, not a folder";
    // With a regular file where the data folder should be, no icon folder can be made below it.
    data.emplace("XDG_DATA_HOME", (root / "blocked").string());
    ASSERT_TRUE(enable_start_at_logon(with_icon).has_value());
    EXPECT_EQ(start_at_logon_enabled(with_icon), true);
    // A relative XDG_DATA_HOME is ignored.
    data.emplace("XDG_DATA_HOME", "relative");
    // A relative XDG_DATA_HOME falls back to HOME/.local/share, as the data-folder rules do.
    EXPECT_EQ(logon_icon_path(with_icon), root / ".local" / "share" / "icons" / "hicolor" / "128x128" / "apps" / "ru.tesmir.app.png");
}

TEST(StartAtLogon, EnableDisableRoundTripInTheConfigFolder) {
    TempDir dir;
    const auto& root = dir.path();
    const auto program = entry("/opt/tesmir/tesmir");
    ScopedEnv home("HOME", root.string());
    std::optional<ScopedEnv> config(std::in_place, "XDG_CONFIG_HOME", root.string());
    auto path = logon_entry_path(program);
    ASSERT_TRUE(path.has_value());
    // With XDG_CONFIG_HOME set to the temporary root, the entry goes straight into its autostart
    // folder, named after the id with ".desktop".
    EXPECT_EQ(*path, root / "autostart" / "ru.tesmir.app.desktop");

    EXPECT_EQ(start_at_logon_enabled(program), false);
    EXPECT_TRUE(disable_start_at_logon(program).has_value());  // nothing to remove is fine
    ASSERT_TRUE(enable_start_at_logon(program).has_value());
    EXPECT_EQ(start_at_logon_enabled(program), true);
    std::ifstream in(*path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The written file must equal logon_entry_text byte for byte.
    EXPECT_EQ(text, logon_entry_text(program));
    ASSERT_TRUE(enable_start_at_logon(program).has_value());  // again: still one entry
    ASSERT_TRUE(disable_start_at_logon(program).has_value());
    EXPECT_EQ(start_at_logon_enabled(program), false);

    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    config.emplace("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(logon_entry_path(program), root / ".config" / "autostart" / "ru.tesmir.app.desktop");
    // A relative HOME is no home either: the user database's entry is used,
    // as for the data folder.
    config.reset();
    ScopedEnv relative_home("HOME", "relative/home");
    ASSERT_TRUE(logon_entry_path(program).has_value());
    EXPECT_TRUE(logon_entry_path(program)->is_absolute());
}

#endif

}  // namespace
