// The page's "shell:" commands: which facility each name reaches, the checks
// of the arguments before anything is done, and the answer's JSON.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "src/shell/shell_facilities.hpp"

namespace {

using namespace tesmir::shell;
using tesmir::app::InvokeResult;
using tesmir::core::Json;

// Records every call; what the deferred facilities answer is set beforehand,
// and their `done` runs only when the test says so.
class RecordingFacilities final : public ShellFacilities {
public:
    // Entries are "what:detail", or just "what" when the detail is empty.
    std::vector<std::string> calls;
    std::optional<HttpRequest> http_request;
    // Defaults: a successful empty HTTP response, a successful autostart change, autostart
    // reported off and a successful open.
    std::expected<HttpResponse, std::string> http_response = HttpResponse{};
    std::optional<std::string> clipboard;
    std::expected<void, std::string> autostart_result;
    std::expected<bool, std::string> autostart_state = false;
    std::expected<void, std::string> open_result;
    // This holds the completion of the last deferred call. It stays empty for facilities that
    // answer at once, which the first test checks after every row.
    std::function<void()> pending;

    void minimize_window(std::string_view label) override { record("minimize", label); }
    void toggle_maximize_window(std::string_view label) override { record("toggle_maximize", label); }
    void close_window(std::string_view label) override { record("close", label); }
    void start_dragging(std::string_view label) override { record("start_dragging", label); }
    void http_get(HttpRequest request, std::function<void(std::expected<HttpResponse, std::string>)> done) override {
        record("http_get", request.url);
        http_request = std::move(request);
        // The completion reads http_response only when run, so a test can set the outcome either
        // before the command or before running pending. It captures `this`, so it must run while
        // this object is alive.
        pending = [this, done] { done(http_response); };
    }
    void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override {
        record("clipboard", "");
        pending = [this, done] { done(clipboard); };
    }
    void send_notification(const std::string& title, const std::optional<std::string>& body) override {
        record("notification", title + "|" + body.value_or("<none>"));
    }
    // The comma operator records the call first, then returns the preset result.
    std::expected<void, std::string> enable_autostart() override { return record("autostart.enable", ""), autostart_result; }
    std::expected<void, std::string> disable_autostart() override { return record("autostart.disable", ""), autostart_result; }
    std::expected<bool, std::string> autostart_enabled() override { return record("autostart.is_enabled", ""), autostart_state; }
    void open_url(const std::string& url, std::function<void(std::expected<void, std::string>)> done) override {
        record("open_url", url);
        pending = [this, done] { done(open_result); };
    }
    void main_page_ready() override { record("main_page_ready", ""); }

private:
    // An empty detail drops the colon, so the clipboard and autostart entries appear bare.
    void record(std::string_view what, std::string_view detail) {
        calls.push_back(std::string(what) + (detail.empty() ? "" : ":" + std::string(detail)));
    }
};

// The answers a command got: run_shell_command must give exactly one.
struct Answers {
    std::vector<InvokeResult> got;
    // The returned callback holds `this`, so the Answers must outlive any deferred completion that
    // might call it.
    FacilityAnswer sink() {
        return [this](InvokeResult result) { got.push_back(std::move(result)); };
    }
};

// An answer is rendered as "ok " plus its JSON text, or "err " plus its error text.
std::string answer_text(const InvokeResult& result) { return result ? "ok " + *result : "err " + result.error(); }

struct Case {
    // The label of the window the command comes from.
    const char* label;
    const char* command;
    const char* args;
    std::string answer;                // "ok JSON" or "err TEXT"
    std::vector<std::string> calls;    // what the facilities were asked
};

TEST(ShellFacilities, EachNameReachesItsFacilityWithCheckedArguments) {
    // These are the exact texts run_shell_command is expected to give for a missing url and for
    // malformed headers.
    const std::string missing_url =
        "err invalid args `url` for command `shell:http.get`: command shell:http.get missing required key url";
    const std::string bad_headers =
        "err invalid args `headers` for command `shell:http.get`: expected a list of [name, value] pairs";
    // Expected: shell:window.label answers the calling window's label without calling a facility,
    // and the window commands act on the calling window. A null body counts as no body. Every
    // argument failure (a missing title, a disallowed url, headers that are not [string, string]
    // pairs) answers an error before any facility is called. page.ready is refused from the tray
    // window. Unknown names, the bare "shell:" included, answer "Command … not found".
    const std::vector<Case> cases = {
        {"tray", "shell:window.label", "{}", R"(ok "tray")", {}},
        {"main", "shell:window.minimize", "{}", "ok null", {"minimize:main"}},
        {"main", "shell:window.toggle_maximize", "{}", "ok null", {"toggle_maximize:main"}},
        {"tray", "shell:window.close", "{}", "ok null", {"close:tray"}},
        {"main", "shell:window.start_dragging", "{}", "ok null", {"start_dragging:main"}},
        {"main", "shell:notification.send", R"({"title":"Готово"})", "ok null", {"notification:Готово|<none>"}},
        {"main", "shell:notification.send", R"({"title":"T","body":null})", "ok null", {"notification:T|<none>"}},
        {"main", "shell:notification.send", R"({"title":"T","body":"B"})", "ok null", {"notification:T|B"}},
        {"main", "shell:notification.send", R"({"body":"B"})",
         "err invalid args `title` for command `shell:notification.send`: command shell:notification.send missing "
         "required key title",
         {}},
        {"main", "shell:autostart.enable", "{}", "ok null", {"autostart.enable"}},
        {"main", "shell:autostart.disable", "{}", "ok null", {"autostart.disable"}},
        {"main", "shell:autostart.is_enabled", "{}", "ok false", {"autostart.is_enabled"}},
        {"main", "shell:http.get", "{}", missing_url, {}},
        {"main", "shell:http.get", R"({"url":"file:///etc/passwd"})", "err url not allowed: file:///etc/passwd", {}},
        {"main", "shell:http.get", R"({"url":"https://a.example/","headers":{"a":"b"}})", bad_headers, {}},
        {"main", "shell:http.get", R"({"url":"https://a.example/","headers":[["a"]]})", bad_headers, {}},
        {"main", "shell:http.get", R"({"url":"https://a.example/","headers":[["a",1]]})", bad_headers, {}},
        {"main", "shell:opener.open_url", R"x({"url":"javascript:alert(1)"})x", "err url not allowed: javascript:alert(1)", {}},
        {"main", "shell:page.ready", "{}", "ok null", {"main_page_ready"}},
        {"tray", "shell:page.ready", "{}", "err shell:page.ready is honoured from the main window only", {}},
        {"main", "shell:window.frobnicate", "{}", "err Command shell:window.frobnicate not found", {}},
        {"main", "shell:", "{}", "err Command shell: not found", {}},
    };
    for (const auto& c : cases) {
        RecordingFacilities facilities;
        Answers answers;
        // A new facilities object and a new Answers for each row keep calls and answers from
        // leaking between rows.
        run_shell_command(facilities, c.label, c.command, Json::parse(c.args), answers.sink());
        // ASSERT stops the row before got[0] is read when there is no answer or more than one.
        ASSERT_EQ(answers.got.size(), 1u) << c.command << " " << c.args;
        EXPECT_EQ(answer_text(answers.got[0]), c.answer) << c.command << " " << c.args;
        EXPECT_EQ(facilities.calls, c.calls) << c.command << " " << c.args;
        // An empty pending shows that every command in this table answered without a deferred
        // facility.
        EXPECT_FALSE(facilities.pending) << c.command << " " << c.args;
    }
}

TEST(ShellFacilities, AFacilityThatFailsAnswersItsText) {
    RecordingFacilities facilities;
    // The facility's error text must become the answer's text unchanged, with nothing added.
    facilities.autostart_result = std::unexpected(std::string("no autostart folder"));
    facilities.autostart_state = std::unexpected(std::string("unreadable entry"));
    for (const auto& [command, text] : {std::pair{"shell:autostart.enable", "err no autostart folder"},
                                        std::pair{"shell:autostart.disable", "err no autostart folder"},
                                        std::pair{"shell:autostart.is_enabled", "err unreadable entry"}}) {
        Answers answers;
        run_shell_command(facilities, "main", command, Json::object(), answers.sink());
        ASSERT_EQ(answers.got.size(), 1u) << command;
        EXPECT_EQ(answer_text(answers.got[0]), text) << command;
    }
    // The same facilities object is reused after the failures; a state of true must answer the
    // JSON `true`.
    facilities.autostart_state = true;
    Answers answers;
    run_shell_command(facilities, "main", "shell:autostart.is_enabled", Json::object(), answers.sink());
    EXPECT_EQ(answer_text(answers.got.at(0)), "ok true");
}

// The facilities that finish later: no answer until they do, then exactly one.
TEST(ShellFacilities, DeferredFacilitiesAnswerWhenTheyFinish) {
    struct Deferred {
        const char* command;
        const char* args;
        std::function<void(RecordingFacilities&)> outcome;
        std::string answer;
    };
    // Expected answers: clipboard text comes back as an escaped JSON string, or null when none was
    // read. A successful open gives null. An HTTP response becomes an object with status, headers
    // as [name, value] pairs in order, and body; "headers":null is taken as no headers. A
    // transport error is passed on as the error text.
    const std::vector<Deferred> cases = {
        {"shell:clipboard.read_text", "{}", [](RecordingFacilities& f) { f.clipboard = "a \"b\"\n"; },
         R"(ok "a \"b\"\n")"},
        {"shell:clipboard.read_text", "{}", [](RecordingFacilities& f) { f.clipboard.reset(); }, "ok null"},
        {"shell:opener.open_url", R"({"url":"https://a.example/x"})", [](RecordingFacilities&) {}, "ok null"},
        {"shell:opener.open_url", R"({"url":"https://a.example/x"})",
         [](RecordingFacilities& f) { f.open_result = std::unexpected(std::string("no browser")); }, "err no browser"},
        {"shell:http.get", R"({"url":"https://a.example/s"})",
         [](RecordingFacilities& f) {
             f.http_response = HttpResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}, {"X-A", "1"}},
                                            .body = "line\n\"q\""};
         },
         R"(ok {"status":200,"headers":[["Content-Type","text/plain"],["X-A","1"]],"body":"line\n\"q\""})"},
        {"shell:http.get", R"({"url":"http://a.example/s","headers":null})",
         [](RecordingFacilities& f) { f.http_response = HttpResponse{.status = 404, .headers = {}, .body = ""}; },
         R"(ok {"status":404,"headers":[],"body":""})"},
        {"shell:http.get", R"({"url":"https://a.example/s"})",
         [](RecordingFacilities& f) { f.http_response = std::unexpected(std::string("Timeout was reached")); },
         "err Timeout was reached"},
    };
    for (const auto& c : cases) {
        RecordingFacilities facilities;
        // The outcome is set before the command, but the completion reads it only when pending
        // runs.
        c.outcome(facilities);
        Answers answers;
        run_shell_command(facilities, "main", c.command, Json::parse(c.args), answers.sink());
        // A deferred command must not answer until its completion runs, and then exactly once.
        ASSERT_TRUE(facilities.pending) << c.command;
        EXPECT_TRUE(answers.got.empty()) << c.command;
        facilities.pending();
        ASSERT_EQ(answers.got.size(), 1u) << c.command;
        EXPECT_EQ(answer_text(answers.got[0]), c.answer) << c.command << " " << c.args;
    }
}

TEST(ShellFacilities, HttpGetHandsThePagesHeadersOnInOrder) {
    RecordingFacilities facilities;
    Answers answers;
    // A request from the tray window is accepted too. The headers go to the facility in the page's
    // order, and a repeated name such as X-Hwid keeps both values.
    run_shell_command(facilities, "tray", "shell:http.get",
                      Json::parse(R"({"url":"https://a.example/sub","headers":[["User-Agent","t/1"],["X-Hwid","42"],["X-Hwid","43"]]})"),
                      answers.sink());
    ASSERT_TRUE(facilities.http_request.has_value());
    EXPECT_EQ(facilities.http_request->url, "https://a.example/sub");
    EXPECT_EQ(facilities.http_request->headers,
              (HeaderList{{"User-Agent", "t/1"}, {"X-Hwid", "42"}, {"X-Hwid", "43"}}));
}

}  // namespace
