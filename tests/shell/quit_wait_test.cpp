// How long a quit waits for the pages and for local storage to be committed.
#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "src/shell/quit_wait.hpp"

namespace {

using tesmir::shell::QuitWait;
using Ms = QuitWait::Ms;

// Every case time is given in ms after this default time point, which is also when each QuitWait
// is created.
const QuitWait::Clock::time_point t0{};
QuitWait::Clock::time_point at(int ms) { return t0 + Ms{ms}; }

// A nullopt `since` means the page reported no write at all.
struct Answer {
    int at;                       // when the page answered
    std::optional<int> since;     // how long before that it last wrote
};

TEST(QuitWait, WaitsForEveryPageThenForTheLatestWriteToBeCommitted) {
    struct Case {
        const char* what;
        std::size_t pages;
        std::vector<Answer> answers;
        int asked_at;             // when the wait for the pages ends or is looked at
        bool done;
        int storage_wait;         // ms from asked_at
    };
    // The expectations are written in terms of the two constants, so the table still holds if they
    // change.
    const int commit = static_cast<int>(QuitWait::kStorageCommit.count());
    const int limit = static_cast<int>(QuitWait::kPageLimit.count());
    // Worked example, "a write just before the quit": the page answers at 20 and wrote 10 ms
    // earlier, so the write was at 10 and its commit is due at 10 + commit. Asked at 20, commit -
    // 10 is left. In the fifth row the writes fall at 20 and at 400 - 1000 = -600, so the later
    // one at 20 decides and commit - 380 is left at 400. Asked after the due time, the wait is 0,
    // never negative.
    const Case cases[] = {
        {"no page wrote anything", 2, {{10, std::nullopt}, {30, std::nullopt}}, 30, true, 0},
        {"a write long ago is on disk already", 1, {{5, 5000}}, 5, true, 0},
        {"a write just before the quit", 1, {{20, 10}}, 20, true, commit - 10},
        {"the later of two pages' writes decides", 2, {{20, 200}, {40, 10}}, 40, true, commit - 10},
        {"an earlier write of the second page does not shorten it", 2, {{20, 0}, {400, 1000}}, 400, true, commit - 380},
        {"a page still writing keeps the wait open", 2, {{20, std::nullopt}}, 500, false, 0},
        {"a page that never answers: the limit, then the commit delay", 2, {{20, std::nullopt}}, limit, true, commit},
        {"looked at late, nothing is left", 1, {{20, 10}}, 20 + commit, true, 0},
        {"no pages at all", 0, {}, 0, true, 0},
    };
    for (const auto& c : cases) {
        QuitWait wait(c.pages, t0);
        // With zero pages no page_settled call happens, so `all` must start true for that case
        // alone.
        bool all = c.pages == 0;
        for (const auto& a : c.answers) {
            // Each call returns whether every page has now answered; only the last return is kept
            // and checked.
            all = wait.page_settled(a.since ? std::optional<Ms>(Ms{*a.since}) : std::nullopt, at(a.at));
        }
        EXPECT_EQ(all, c.answers.size() == c.pages) << c.what;
        EXPECT_EQ(wait.pages_done(at(c.asked_at)), c.done) << c.what;
        // storage_wait is checked only once pages_done holds.
        if (c.done) {
            EXPECT_EQ(wait.storage_wait(at(c.asked_at)).count(), c.storage_wait) << c.what;
        }
    }
}

TEST(QuitWait, ASecondAnswerFromOnePageCountsOnce) {
    QuitWait wait(1, t0);
    EXPECT_TRUE(wait.page_settled(std::nullopt, at(1)));
    // The repeated answer does not count a second page, so the call still returns true. Its write
    // (since 0 at time 2) is still taken, so the full commit delay is left at time 2.
    EXPECT_TRUE(wait.page_settled(Ms{0}, at(2)));
    EXPECT_EQ(wait.storage_wait(at(2)), QuitWait::kStorageCommit);
}

}  // namespace
