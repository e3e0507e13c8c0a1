// What the program waits for between a quit request and its end, so that the
// user's last change is on disk: first each page's writes that are under way
// (at most kPageLimit), then the time the web view takes to commit what the
// pages last wrote to local storage. WebKit's network process keeps local
// storage writes in a transaction that it commits 500 ms after the
// transaction's first write; a program that ends sooner leaves them to that
// process, which a shutdown may end too.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace tesmir::shell {

class QuitWait {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    static constexpr Ms kPageLimit{2000};
    // The commit delay with room for the message to cross to the network
    // process and for the commit itself, which a loaded machine's disk can
    // hold up for most of a second.
    static constexpr Ms kStorageCommit{1500};

    QuitWait(std::size_t pages, Clock::time_point now);

    // One page's writes have settled; `since_last_write` is how long before
    // `now` it last wrote to local storage, nothing when it never did. Answers
    // whether every page has answered now.
    bool page_settled(std::optional<Ms> since_last_write, Clock::time_point now);

    // Whether the wait for the pages is over: all answered, or the limit passed.
    [[nodiscard]] bool pages_done(Clock::time_point now) const;

    // Once the pages are done: how much longer the program waits, from `now`,
    // for local storage to be committed. A page that never answered may have
    // written up to the moment the wait for it ended.
    [[nodiscard]] Ms storage_wait(Clock::time_point now) const;

private:
    std::size_t pages_;
    std::size_t answered_ = 0;
    Clock::time_point started_;
    std::optional<Clock::time_point> last_write_;
};

}  // namespace tesmir::shell
