/*
 * Runs the updater's check, startup check, background check and install against the local HTTPS
 * update server, with keys made by minisign in a temporary folder. The fixture builds the folder,
 * server, key, settings and an application whose events land in an EventRecorder. Each test
 * registers answers with put or answer_status, calls the updater, then compares answers, errors,
 * standard error, events, files under the download folder and the server's request log. The log is
 * never reset within a test, so request counts add up across a test's cases.
 */
#include "src/updater/updater.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/updater/update_commands.hpp"
#include "src/headless_app_handle.hpp"
#include "event_recorder.hpp"
#include "update_test_env.hpp"

namespace tesmir::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tesmir::testing::EventRecorder;
using testing::SigningKey;
using testing::TempDir;
using testing::UpdateServer;

// The check's requests are expected at this path (compared in CheckUpdateAnswers), so it has to be
// the path of the settings' endpoint.
constexpr std::string_view kDocPath = "/dl/tesmir/latest.json";
constexpr std::string_view kPackagePath = "/dl/tesmir/tesmir-setup.sh";

class UpdaterAgainstServer : public ::testing::Test {
protected:
    // An ASSERT failing here skips the test body, so no test runs against a dead server or without
    // a key.
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "the test server did not start";
        ASSERT_TRUE(key.made()) << "minisign made no key";
        settings = testing::test_settings(server, key, downloads);
    }

    // A release document offering `version` at the package path.
    std::string release(std::string_view version, std::string_view signature, std::string_view extra = "") {
        // Doubled braces are fmt escapes, and `extra` is spliced right after the version, so it
        // must start with a comma; release("0.5.0","s") gives
        // {"version":"0.5.0","platforms":{"linux-x86_64":{"url":<package url>,"signature":"s"}}}.
        return fmt::format(R"({{"version":"{}"{},"platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                           version, extra, server.url(kPackagePath), signature);
    }
    // Serves a newer release of the fake installer, signed as given.
    void offer_package(std::string_view served, std::string_view signature) {
        // The version 0.5.0 matches SigningKey::sign's default trusted comment "tesmir 0.5.0
        // linux-x86_64", so a package signed with the defaults passes the release check.
        server.put(kDocPath, release("0.5.0", signature));
        server.put(kPackagePath, served);
    }

    // Members are built in declaration order: dir comes first because downloads, server and key
    // all use dir.path().
    TempDir dir;
    std::filesystem::path downloads = dir.path() / "downloads";
    UpdateServer server{dir.path()};
    SigningKey key{dir.path()};
    UpdaterSettings settings;
    EventRecorder log;
    std::shared_ptr<app::HeadlessAppHandle> app = log.make_app();
};

// The cases imply the running version is 0.4.0: equal, older and its own pre-release give "null",
// while 0.4.1 is newer. The answers also show that a leading "v" is dropped, that pub_date "Z"
// becomes "+00:00:00" with the hour unpadded (09 to 9) and a zero fraction added, and that a
// top-level url and signature stand in for a missing platforms map.
TEST_F(UpdaterAgainstServer, CheckUpdateAnswers) {
    struct Case {
        std::string_view name;
        int status;
        std::string doc;
        std::string_view answer;
    };
    const Case cases[] = {
        {"no content", 204, "", "null"},
        {"equal version", 200, release("0.4.0", "s"), "null"},
        {"older version", 200, release("0.3.12", "s"), "null"},
        {"pre-release of the running version", 200, release("0.4.0-rc.2", "s"), "null"},
        {"newer, notes and date", 200,
         release("0.5.0", "s", R"(,"notes":"Быстрее","pub_date":"2025-06-01T12:00:05.25+03:00")"),
         R"({"version":"0.5.0","notes":"Быстрее","date":"2025-06-01 12:00:05.25 +03:00:00"})"},
        {"newer, the date of the examples", 200, release("0.4.1", "s", R"(,"pub_date":"2025-06-01T09:30:00Z")"),
         R"({"version":"0.4.1","notes":null,"date":"2025-06-01 9:30:00.0 +00:00:00"})"},
        {"newer, neither notes nor date", 200, release("v1.0.0", "s"),
         R"({"version":"1.0.0","notes":null,"date":null})"},
        {"newer, download at the top level", 200,
         R"({"version":"0.4.1","url":"https://127.0.0.1/p","signature":"s"})",
         R"({"version":"0.4.1","notes":null,"date":null})"},
    };
    for (const auto& c : cases) {
        // A 204 must carry no body, which answer_status gives and put would not.
        if (c.status == 204) {
            server.answer_status(kDocPath, 204);
        } else {
            server.put(kDocPath, c.doc, c.status);
        }
        auto answer = check_update_answer(settings);
        // ASSERT stops at the first failing case and prints its name and error, so later cases
        // don't fail because of it.
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer) << c.name;
    }
    // One request each, asking for JSON.
    auto requests = server.requests();
    // Every case asks exactly once; put only replaces the served answer and does not clear the
    // request log.
    EXPECT_EQ(requests.size(), std::size(cases));
    for (const auto& r : requests) EXPECT_EQ(r, std::string(kDocPath) + " application/json");
}

TEST_F(UpdaterAgainstServer, CheckUpdateFailures) {
    struct Case {
        std::string_view name;
        int status;
        std::string doc;
        std::string_view error;
    };
    // A status of 299 is treated as success, so the "{}" body is parsed and fails for lack of a
    // version, unlike 404 and 500.
    const Case cases[] = {
        {"not found", 404, "", "the update endpoint answered with status: 404 Not Found"},
        {"server error", 500, "{}", "the update endpoint answered with status: 500 Internal Server Error"},
        {"odd status", 299, "{}", "invalid release document: no \"version\""},
        {"not JSON", 200, "<html>", "invalid release document: expected value at line 1 column 1"},
        {"no entry for this platform", 200,
         R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"https://127.0.0.1/p","signature":"s"}}})",
         "the release document has no download for the platform linux-x86_64"},
    };
    for (const auto& c : cases) {
        server.put(kDocPath, c.doc, c.status);
        auto answer = check_update_answer(settings);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
}

TEST_F(UpdaterAgainstServer, TransportFailures) {
    server.put(kDocPath, release("0.5.0", "s"));
    // The test authority is not in the system's store: no insecure fallback.
    auto untrusted = settings;
    // Without the test CA file only the system store is left, which does not hold the server's
    // authority, so the request must fail rather than proceed unverified.
    untrusted.ca_file.clear();
    auto answer = check_update_answer(untrusted);
    ASSERT_FALSE(answer);
    // Only the prefix is compared because the rest is the transport library's own text.
    EXPECT_THAT(answer.error(), StartsWith("request to " + settings.endpoint + " failed: "));

    auto unreachable = settings;
    // closed_port gives a port where nothing listens, so the connection is refused at once.
    unreachable.endpoint = fmt::format("https://127.0.0.1:{}/dl/tesmir/latest.json", testing::closed_port());
    answer = check_update_answer(unreachable);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith("request to " + unreachable.endpoint + " failed: "));
}

TEST_F(UpdaterAgainstServer, StartupCheckEmitsANewerRelease) {
    server.put(kDocPath, release("0.5.0", "s", R"(,"notes":"n","pub_date":"2025-06-01T09:30:00Z")"));
    ::testing::internal::CaptureStderr();
    // A newer release is reported only as one "update-available" event; standard error must stay
    // empty.
    check_update_at_start(*app, settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto events = log.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "update-available");
    EXPECT_EQ(events[0].payload, R"({"version":"0.5.0","notes":"n","date":"2025-06-01 9:30:00.0 +00:00:00"})");
}

TEST_F(UpdaterAgainstServer, StartupCheckIsSilentWithoutANewerRelease) {
    // Both quiet outcomes are covered: 204 with no body, and a document offering the running
    // version.
    for (bool no_content : {true, false}) {
        if (no_content) {
            server.answer_status(kDocPath, 204);
        } else {
            server.put(kDocPath, release("0.4.0", "s"));
        }
        ::testing::internal::CaptureStderr();
        check_update_at_start(*app, settings);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_TRUE(log.events().empty());
}

TEST_F(UpdaterAgainstServer, StartupCheckFailureIsOneLineAndNoRetry) {
    struct Case {
        std::string_view name;
        UpdaterSettings settings;
        std::string_view line_start;
    };
    auto unreachable = settings;
    unreachable.endpoint = fmt::format("https://127.0.0.1:{}/dl/tesmir/latest.json", testing::closed_port());
    auto bad_key = settings;
    // "x" is not Base64, so the key is rejected before any request is made.
    bad_key.pubkey = "x";
    server.put(kDocPath, "", 503);
    // The unreachable case's line can only be matched by prefix, since the transport error text
    // follows.
    const std::string unreachable_start = "vurdo: update check failed: request to " + unreachable.endpoint + " failed: ";
    // After all three cases the server has seen one request: the unreachable endpoint is another
    // port, the bad key asks no one, and the 503 is not retried.
    const Case cases[] = {
        {"host unreachable", unreachable, unreachable_start},
        {"bad status", settings, "vurdo: update check failed: the update endpoint answered with status: 503 Service Unavailable\n"},
        {"updater not set up", bad_key, "vurdo: update check failed: invalid updater public key: not Base64\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        check_update_at_start(*app, c.settings);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, StartsWith(std::string(c.line_start))) << c.name;
        // Each failure is exactly one line: one line feed, at the very end.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_TRUE(err.ends_with('\n')) << c.name;
    }
    EXPECT_TRUE(log.events().empty());
    // The failing endpoint was asked once, not again.
    EXPECT_EQ(server.requests().size(), 1U);
}

// A build made without a release address: no request from the check at
// start (one line on standard error says why) nor from either command.
TEST_F(UpdaterAgainstServer, NoReleaseAddressAsksNoOne) {
    server.put(kDocPath, release("0.5.0", "s"));
    auto unset = settings;
    unset.endpoint.clear();
    ::testing::internal::CaptureStderr();
    check_update_at_start(*app, unset);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vurdo: update check skipped: this build has no release address "
              "(TESMIR_UPDATER_ENDPOINT was not set when it was built)\n");
    // check_update and install_update must both refuse with this same text, and neither may reach
    // the server, which still offers 0.5.0.
    const std::string why(kNoReleaseAddress);
    auto checked = check_update(unset);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), why);
    auto installed = install_update(*app, unset);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), why);
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterAgainstServer, SpawnedCheckRunsInTheBackground) {
    server.put(kDocPath, release("0.5.0", "s"));
    // The shell hands the check to its task pool; a thread stands in for it.
    std::vector<std::thread> pool;
    // The executor only collects the task; a size of one proves spawn_update_check hands over
    // exactly one task and does not run it inline.
    spawn_update_check([&pool](std::function<void()> task) { pool.emplace_back(std::move(task)); }, app, settings);
    ASSERT_EQ(pool.size(), 1U);
    // The event is awaited first and the worker joined after, so events() is read only once the
    // check has finished.
    ASSERT_TRUE(log.wait_for_any());
    for (auto& worker : pool) worker.join();
    auto events = log.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "update-available");
    EXPECT_EQ(events[0].payload, R"({"version":"0.5.0","notes":null,"date":null})");
}

TEST_F(UpdaterAgainstServer, InstallFailuresStartNothing) {
    const std::string installer = testing::fake_installer();
    const std::string good_signature = key.sign(installer);
    SigningKey other(dir.path() / "other");
    ASSERT_TRUE(other.made());
    // The file signature stays valid, but "timestamp:1" (11 characters) is swapped for
    // "timestamp:9" of the same length, so only the signature over the trusted comment fails.
    std::string changed_comment = key.sign_file(installer, false, "timestamp:1 file:package");
    changed_comment.replace(changed_comment.find("timestamp:1"), 11, "timestamp:9");
    // These bytes begin like an ELF header but are no program, so every signature check passes and
    // only starting the installer fails.
    const std::string not_a_program = "\x7f" "ELF but not really";

    struct Case {
        std::string_view name;
        std::function<void()> serve;
        std::string_view error;
    };
    // The first two cases share one message because both mean "nothing newer"; the comparison is
    // exact text.
    const Case cases[] = {
        {"no newer release", [&] { server.put(kDocPath, release("0.4.0", good_signature)); }, "обновлений нет"},
        {"no content", [&] { server.answer_status(kDocPath, 204); }, "обновлений нет"},
        {"check fails", [&] { server.put(kDocPath, "", 500); },
         "the update endpoint answered with status: 500 Internal Server Error"},
        {"download not found",
         [&] {
             server.put(kDocPath, release("0.5.0", good_signature));
             // The document is good, so the failure comes only from the package's 404.
             server.answer_status(kPackagePath, 404);
         },
         "Download request failed with status: 404 Not Found"},
        {"download forbidden",
         [&] {
             server.put(kDocPath, release("0.5.0", good_signature));
             // A body is served, yet the 403 status alone must fail the download.
             server.put(kPackagePath, installer, 403);
         },
         "Download request failed with status: 403 Forbidden"},
        {"package tampered", [&] { offer_package(installer + "\necho extra\n", good_signature); },
         "the update package does not match its signature"},
        {"signature of another key", [&] { offer_package(installer, other.sign(installer)); },
         "the update was signed with another key than the trusted one"},
        {"trusted comment tampered", [&] { offer_package(installer, testing::base64(changed_comment)); },
         "the trusted comment of the update signature does not verify"},
        {"signature garbage", [&] { offer_package(installer, "bm90IGEgc2lnbmF0dXJl"); },
         "invalid update signature: expected the four lines of a minisign signature"},
        // A good signature of another release: an older package offered as the new one.
        {"older signed package", [&] { offer_package(installer, key.sign(installer, false, "tesmir 0.3.0 linux-x86_64")); },
         R"(the update package is not signed for version 0.5.0 on linux-x86_64 (its trusted comment is "tesmir 0.3.0 linux-x86_64"))"},
        {"signed for another platform",
         [&] { offer_package(installer, key.sign(installer, false, "tesmir 0.5.0 windows-x86_64")); },
         R"(the update package is not signed for version 0.5.0 on linux-x86_64 (its trusted comment is "tesmir 0.5.0 windows-x86_64"))"},
        {"signed without naming a release",
         [&] { offer_package(installer, key.sign(installer, false, "timestamp:1 file:tesmir-setup.sh")); },
         R"(the update package is not signed for version 0.5.0 on linux-x86_64 (its trusted comment is "timestamp:1 file:tesmir-setup.sh"))"},
        {"signed, but not a program", [&] { offer_package(not_a_program, key.sign(not_a_program)); },
         "failed to start the update installer: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        c.serve();
        // Every case uses the same fixture app, so an exit code set by any earlier case would also
        // show up here.
        auto answer = install_update_answer(app.get(), settings);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        // A failed install must not ask the application to exit.
        EXPECT_EQ(app->exit_code(), std::nullopt) << c.name;
        // Nothing was kept, so nothing can be started later either.
        EXPECT_TRUE(testing::files_below(downloads).empty()) << c.name;
    }
}

TEST_F(UpdaterAgainstServer, GoodPackageIsStartedAndTheProcessExits) {
    const std::string installer = testing::fake_installer();
    for (bool legacy : {false, true}) {
        // The folder is emptied each round so that the single folder found below belongs to this
        // round.
        std::filesystem::remove_all(downloads);
        offer_package(installer, key.sign(installer, legacy));
        // A fresh handle each round, so the exit code read below was set by this install.
        app::HeadlessAppHandle headless;
        auto answer = install_update_answer(&headless, settings);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "null");
        // Exit code 0 shows the application was asked to quit once the installer was started.
        EXPECT_EQ(headless.exit_code(), 0);

        // The installer sits in a folder of its own, under the download's name.
        std::vector<std::filesystem::path> folders(std::filesystem::directory_iterator(downloads), {});
        ASSERT_EQ(folders.size(), 1U);
        EXPECT_THAT(folders[0].filename().string(), StartsWith("tesmir-update-"));
        const auto stored = folders[0] / "tesmir-setup.sh";
        const auto ran = folders[0] / "tesmir-setup.sh.ran";
        // The installer is started, not waited for, so its ".ran" file can appear only after the
        // call returns.
        ASSERT_TRUE(testing::wait_for_file(ran)) << "the installer did not run";
        // The fake installer records its arguments, so this shows it was started with "--passive"
        // alone.
        EXPECT_EQ(testing::read_file(ran), "--passive\n");
        EXPECT_EQ(testing::read_file(stored), installer);
        auto files = testing::files_below(downloads);
        std::sort(files.begin(), files.end());
        EXPECT_THAT(files, ElementsAre(stored, ran));
    }
    // The check asks for JSON, the download for a binary body.
    auto requests = server.requests();
    // Two rounds, each asking for the document and then the package, make four requests; only the
    // first round's pair is checked.
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0], std::string(kDocPath) + " application/json");
    EXPECT_EQ(requests[1], std::string(kPackagePath) + " application/octet-stream");
}

TEST_F(UpdaterAgainstServer, InstallNeedsAnApplicationToExit) {
    const std::string installer = testing::fake_installer();
    offer_package(installer, key.sign(installer));
    // Without an application to exit, install refuses before any request, as the empty log shows.
    auto answer = install_update_answer(nullptr, settings);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no application to hand the update to");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tesmir::updater
