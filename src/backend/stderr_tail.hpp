// The most recent standard-error lines of one connect's engines, from which a
// failed start-up check builds its message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/backend/poison_mutex.hpp"

namespace tesmir::backend {

inline constexpr std::size_t kStderrTailCapacity = 60;

class StderrTail {
public:
    // Entries are "{engine}: {line}", oldest first; at most kStderrTailCapacity.
    PoisonMutex<std::deque<std::string>> entries;

    // Appends and drops the oldest entries beyond the capacity. A poisoned
    // tail stores nothing.
    void append(std::string entry);

    // The last `count` entries (fewer when there are fewer), oldest first;
    // nothing when the tail is poisoned.
    [[nodiscard]] std::optional<std::vector<std::string>> last(std::size_t count);

    // Standard-error readers still writing into this tail. A reader is
    // counted before its thread starts and leaves when its stream has ended.
    void writer_started();
    void writer_finished();
    // Waits until no writer is left, at most `limit`; true when none is.
    bool wait_for_writers(std::chrono::milliseconds limit);

private:
    std::mutex writers_mutex_;
    std::condition_variable writers_done_;
    int writers_ = 0;
};

}  // namespace tesmir::backend
