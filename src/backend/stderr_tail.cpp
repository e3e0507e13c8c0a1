/*
 * Keeps a bounded, lock-guarded list of engine error lines, and counts the reader threads still
 * writing into it so that a caller can wait for them before reading the tail.
 */
#include "src/backend/stderr_tail.hpp"

#include <utility>

namespace tesmir::backend {

void StderrTail::append(std::string entry) {
    auto guard = entries.lock();
    if (!guard) return;
    auto& list = **guard;
    list.push_back(std::move(entry));
    while (list.size() > kStderrTailCapacity) list.pop_front();
}

std::optional<std::vector<std::string>> StderrTail::last(std::size_t count) {
    auto guard = entries.lock();
    if (!guard) return std::nullopt;
    const auto& list = **guard;
    // With 60 entries and a count of 5, skip is 55 and the five newest come back; a count above
    // the size returns all of them.
    std::size_t skip = list.size() > count ? list.size() - count : 0;
    return std::vector<std::string>(list.begin() + static_cast<std::ptrdiff_t>(skip), list.end());
}

void StderrTail::writer_started() {
    std::lock_guard lock(writers_mutex_);
    ++writers_;
}

void StderrTail::writer_finished() {
    {
        std::lock_guard lock(writers_mutex_);
        --writers_;
    }
    // Notified after the count drops and the mutex is released, so each waiter wakes and rechecks
    // writers_ itself.
    writers_done_.notify_all();
}

bool StderrTail::wait_for_writers(std::chrono::milliseconds limit) {
    std::unique_lock lock(writers_mutex_);
    return writers_done_.wait_for(lock, limit, [this] { return writers_ <= 0; });
}

}  // namespace tesmir::backend
