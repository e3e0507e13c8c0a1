// The events on their way to the pages. Engines and the service may send far
// more than a page can take (a debug log level gives tens of thousands of
// lines a second), so the way is bounded: a full queue drops engine output
// first, then older events of the same name (for a state, the newer one says
// it all), and one "core-log" line in the stream says how much went missing.
// Delivery is paced by the pages themselves: the next batch leaves when the
// last one has been run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::shell {

struct QueuedEvent {
    std::string name;
    std::string payload;  // a JSON text
};

struct EventQueueLimits {
    std::size_t max_events = 4096;           // queued at once
    std::size_t max_bytes = 8u << 20;        // names and payloads queued at once
    std::size_t batch_events = 256;          // handed to the pages in one go
    std::size_t batch_bytes = 256u << 10;
};

// The "core-log" payload that stands where events were dropped: "tesmir: 12
// lines of engine output dropped (the window could not keep up)", with " and
// 3 other events" after "output" when events of other names went too, or
// "tesmir: 3 events dropped (…)" when only they did.
[[nodiscard]] std::string dropped_notice_payload(std::uint64_t lines, std::uint64_t others);

// Any thread.
class EventQueue {
public:
    explicit EventQueue(EventQueueLimits limits = {});

    // Queues one event. True when the queue was idle: the caller then starts
    // a delivery, which takes batches until none is left.
    bool push(std::string_view name, std::string_view payload);

    // The oldest events, in order, at most one batch (never fewer than one
    // while any is queued). Empty when nothing is left: the queue is idle
    // again, and the next push says so.
    [[nodiscard]] std::vector<QueuedEvent> take_batch();

    // Dropped since the start, for tests and figures.
    [[nodiscard]] std::uint64_t dropped_lines() const;
    [[nodiscard]] std::uint64_t dropped_others() const;

private:
    struct Entry {
        std::string name;
        std::string payload;
        bool notice = false;  // stands for what was dropped; rendered when taken
    };

    [[nodiscard]] bool full(std::size_t adding) const;
    void drop_at(std::deque<Entry>::iterator it);
    void note_drop(bool line);

    EventQueueLimits limits_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t events_ = 0;  // entries that are not the notice
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;   // "core-log" entries among them
    bool notice_queued_ = false;
    std::uint64_t pending_lines_ = 0;   // dropped since the notice was last taken
    std::uint64_t pending_others_ = 0;
    std::uint64_t total_lines_ = 0;
    std::uint64_t total_others_ = 0;
    bool active_ = false;  // a delivery is under way
};

}  // namespace tesmir::shell
