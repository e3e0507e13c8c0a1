// Start at logon: where the entry goes and what it says.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "src/shell/autostart.hpp"
#include "temp_dir.hpp"

namespace {

using namespace tesmir::shell;
using tesmir::testing::ScopedEnv;
using tesmir::testing::TempDir;

// The expected lines show two layers of escaping applied in turn: '%' is doubled, so "100%"
// becomes "100%%", and '$', '`', '"' and '\' each get a backslash inside the double quotes. That
// backslash is then doubled again by the key file's string rule, so '$' appears as \\$ and a lone
// backslash as four.
TEST(Autostart, ExecLineQuotesThePathForBothLayersOfRules) {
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
        auto text = autostart_entry_text(c.program);
        // The Exec line is searched with a newline on each side, so it must be a whole line of its
        // own and cannot merely end some other key's value.
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.program << "\n" << text;
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    }
}

TEST(Autostart, EnableDisableRoundTripInTheConfigFolder) {
    TempDir dir;
    const auto& root = dir.path();
    ScopedEnv home("HOME", root.string());
    // This is held in an optional so that emplace can later replace it. Emplace destroys the old
    // ScopedEnv before it sets the new value.
    std::optional<ScopedEnv> config(std::in_place, "XDG_CONFIG_HOME", root.string());
    auto path = autostart_entry_path();
    ASSERT_TRUE(path.has_value());
    // With an absolute XDG_CONFIG_HOME, the entry goes straight under <config>/autostart.
    EXPECT_EQ(*path, root / "autostart" / "ru.tesmir.app.desktop");

    EXPECT_EQ(autostart_enabled(), false);
    EXPECT_TRUE(disable_autostart().has_value());  // nothing to remove is fine
    ASSERT_TRUE(enable_autostart("/opt/tesmir/tesmir").has_value());
    EXPECT_EQ(autostart_enabled(), true);
    std::ifstream in(*path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file on disk must match the generated text byte for byte, so enable_autostart adds
    // nothing of its own.
    EXPECT_EQ(text, autostart_entry_text("/opt/tesmir/tesmir"));
    ASSERT_TRUE(enable_autostart("/opt/tesmir/tesmir").has_value());  // again: still one entry
    ASSERT_TRUE(disable_autostart().has_value());
    EXPECT_EQ(autostart_enabled(), false);

    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    config.emplace("XDG_CONFIG_HOME", "relative/dir");
    // HOME still points at the temporary folder, so the fallback lands in <HOME>/.config rather
    // than the user's real configuration.
    EXPECT_EQ(autostart_entry_path(), root / ".config" / "autostart" / "ru.tesmir.app.desktop");
}

}  // namespace
