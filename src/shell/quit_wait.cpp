/*
 * Tracks the quit's wait: it counts pages that answered, keeps the latest local-storage write any
 * of them reported, and derives from these how long storage still needs.
 */
#include "src/shell/quit_wait.hpp"

#include <algorithm>

namespace tesmir::shell {

QuitWait::QuitWait(std::size_t pages, Clock::time_point now) : pages_(pages), started_(now) {}

bool QuitWait::page_settled(std::optional<Ms> since_last_write, Clock::time_point now) {
    if (answered_ < pages_) ++answered_;
    if (since_last_write) {
        const auto at = now - std::max(*since_last_write, Ms{0});
        last_write_ = last_write_ ? std::max(*last_write_, at) : at;
    }
    return answered_ == pages_;
}

bool QuitWait::pages_done(Clock::time_point now) const {
    return answered_ == pages_ || now - started_ >= kPageLimit;
}

QuitWait::Ms QuitWait::storage_wait(Clock::time_point now) const {
    auto last = last_write_;
    if (answered_ < pages_) {
        // A page still silent counts as writing up to when the wait gave up: past the 2000 ms
        // limit, storage waits until start plus 3500 ms.
        const auto gave_up = std::min(now, started_ + kPageLimit);
        last = last ? std::max(*last, gave_up) : gave_up;
    }
    if (!last) return Ms{0};
    const auto left = std::chrono::ceil<Ms>(*last + kStorageCommit - now);
    return std::max(left, Ms{0});
}

}  // namespace tesmir::shell
