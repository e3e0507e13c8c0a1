/*
 * Exercises the update_tray command through the JSON invocation path, plus one direct call to
 * update_tray without a tray icon. Each test checks the stored state code, the tooltip and menu
 * that the test handle records, and the "tray-state" events sent to the popup. Argument validation
 * is checked against the exact error texts returned for missing or mistyped keys.
 */
#include "src/tray/update_tray.hpp"

#include <gtest/gtest.h>

#include "src/commands/commands.hpp"
#include "src/tray/tray_menu.hpp"
#include "tray_test_handle.hpp"

namespace tesmir::tray {
namespace {

using testing::Emitted;
using testing::TestHandle;

// Builds a context that holds only the handle, attaches the tray port, parses the JSON arguments
// and then dispatches by command name. The result is either the handler's JSON reply text or an
// error string.
app::InvokeResult run(const std::shared_ptr<TestHandle>& app, std::string_view args) {
    app::CommandContext context{app, nullptr};
    attach_tray_port(context.ports);
    auto parsed = core::parse_json(args);
    EXPECT_TRUE(parsed) << args;
    return app::invoke_handler(context, "update_tray", *parsed);
}

TEST(UpdateTrayCommand, StoresTheCodeSetsTooltipAndMenuAndTellsThePopup) {
    // Codes follow the CoreState values. The match on the state text is case-sensitive, so
    // "Connected", the empty text and any unknown word all give 0.
    const struct {
        const char* state;
        std::uint8_t code;
    } cases[] = {{"connecting", 1}, {"connected", 2}, {"error", 3}, {"Connected", 0}, {"", 0}, {"disconnected", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // A fresh handle for each case keeps one case's log and events out of the next.
        auto app = std::make_shared<TestHandle>();
        app->headless().add_tray();
        // The label holds non-ASCII characters, so the tooltip and the event JSON must carry UTF-8
        // through unescaped.
        const std::string args = std::string(R"({"state":")") + c.state + R"(","label":"Tesmir — метка"})";
        EXPECT_EQ(run(app, args), "null");
        EXPECT_EQ(tray_state_cell().load(), static_cast<CoreState>(c.code));
        auto tray = app->headless().tray();
        EXPECT_EQ(tray->tooltip, "Tesmir — метка");
        // The menu must equal what build_tray_menu makes for the same code, so the command and the
        // menu builder agree for every case.
        EXPECT_EQ(tray->menu, *build_tray_menu(static_cast<CoreState>(c.code)));
        EXPECT_FALSE(tray->icon) << "the image is the animation's";
        // Each call emits exactly one event, and it carries the numeric code rather than the state
        // text; for example, "error" gives {"code":3,...}.
        EXPECT_EQ(app->events(),
                  (std::vector<Emitted>{{"tray-state", "{\"code\":" + std::to_string(c.code) +
                                                           ",\"label\":\"Tesmir — метка\"}"}}));
    }
}

TEST(UpdateTrayCommand, TheSameStateTwiceRebuildsTheMenuAndEmitsTwice) {
    auto app = std::make_shared<TestHandle>();
    app->headless().add_tray();
    const char* args = R"({"state":"error","label":"x"})";
    EXPECT_EQ(run(app, args), "null");
    EXPECT_EQ(run(app, args), "null");
    // Nothing is deduplicated: a repeated identical update sets the tooltip and rebuilds the menu
    // again, in that order, and emits again.
    EXPECT_EQ(app->log(), (std::vector<std::string>{"tray tooltip x", "tray menu", "tray tooltip x", "tray menu"}));
    EXPECT_EQ(app->events(), (std::vector<Emitted>{{"tray-state", R"({"code":3,"label":"x"})"},
                                                   {"tray-state", R"({"code":3,"label":"x"})"}}));
}

TEST(UpdateTrayCommand, WithoutATrayIconTheCellIsWrittenAndTheEventStillEmitted) {
    auto app = std::make_shared<TestHandle>();
    TrayStateCell cell;
    // Without add_tray the handle has no icon, so nothing is logged. The given cell is still
    // written and the event still goes out.
    update_tray(*app, "connected", "y", cell);
    EXPECT_EQ(cell.load(), CoreState::Connected);
    EXPECT_TRUE(app->log().empty());
    EXPECT_EQ(app->events(), (std::vector<Emitted>{{"tray-state", R"({"code":2,"label":"y"})"}}));
}

// The first two calls each miss one key, and each error names that key.
TEST(UpdateTrayCommand, BothArgumentsAreRequiredTexts) {
    auto app = std::make_shared<TestHandle>();
    EXPECT_EQ(run(app, R"({"label":"x"})"),
              std::unexpected(std::string(
                  "invalid args `state` for command `update_tray`: command update_tray missing required key state")));
    EXPECT_EQ(run(app, R"({"state":"connected"})"),
              std::unexpected(std::string(
                  "invalid args `label` for command `update_tray`: command update_tray missing required key label")));
    auto wrong = run(app, R"({"state":"connected","label":5})");
    ASSERT_FALSE(wrong);
    // Only the prefix is compared for the wrongly typed label.
    EXPECT_TRUE(wrong.error().starts_with("invalid args `label` for command `update_tray`: ")) << wrong.error();
    // None of the three rejected calls emits an event.
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace tesmir::tray
