/*
 * Bounds the events between producer threads and the event loop, with one mutex over all state.
 * push evicts the oldest engine line, else the oldest event of the same name, else the oldest
 * event, while an engine line meeting a full queue is dropped itself. Drops are tallied behind one
 * notice entry that take_batch renders with the counts of that moment. push answers true only when
 * the queue leaves idle, and only an empty batch makes it idle again.
 */
#include "src/shell/event_queue.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/backend/core_log.hpp"

namespace tesmir::shell {

std::string dropped_notice_payload(std::uint64_t lines, std::uint64_t others) {
    std::string line = "tesmir: ";
    if (lines > 0) line += fmt::format("{} line{} of engine output", lines, lines == 1 ? "" : "s");
    if (lines > 0 && others > 0) line += " and ";
    if (others > 0) line += fmt::format("{} {}event{}", others, lines > 0 ? "other " : "", others == 1 ? "" : "s");
    line += " dropped (the window could not keep up)";
    return backend::core_log_payload_to_json({std::move(line), "stderr"});
}

EventQueue::EventQueue(EventQueueLimits limits) : limits_(limits) {}

bool EventQueue::full(std::size_t adding) const {
    // The notice entry counts toward neither limit, so it can always be added.
    return events_ >= limits_.max_events || bytes_ + adding > limits_.max_bytes;
}

void EventQueue::drop_at(std::deque<Entry>::iterator it) {
    const bool line = it->name == backend::kCoreLogEvent;
    --events_;
    bytes_ -= it->name.size() + it->payload.size();
    if (line) --lines_;
    entries_.erase(it);
    note_drop(line);
}

void EventQueue::note_drop(bool line) {
    ++(line ? pending_lines_ : pending_others_);
    ++(line ? total_lines_ : total_others_);
    // The notice stands where the first loss happened and counts every later
    // one until it is taken.
    if (!notice_queued_) {
        entries_.push_back(Entry{{}, {}, true});
        notice_queued_ = true;
    }
}

bool EventQueue::push(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    const bool line = name == backend::kCoreLogEvent;
    const std::size_t size = name.size() + payload.size();
    // The loop runs only while something is queued, so an event larger than max_bytes still enters
    // an empty queue.
    while (events_ > 0 && full(size)) {
        if (line) {
            note_drop(true);
            return false;  // a delivery is under way: the queue is not empty
        }
        auto victim = entries_.end();
        if (lines_ > 0) {
            victim = std::ranges::find_if(entries_, [](const Entry& e) { return !e.notice && e.name == backend::kCoreLogEvent; });
        }
        if (victim == entries_.end()) {
            victim = std::ranges::find_if(entries_, [&](const Entry& e) { return !e.notice && e.name == name; });
        }
        // Because events_ > 0, a non-notice entry exists, so victim is never end() here.
        if (victim == entries_.end()) victim = std::ranges::find_if(entries_, [](const Entry& e) { return !e.notice; });
        drop_at(victim);
    }
    entries_.push_back(Entry{std::string(name), std::string(payload), false});
    ++events_;
    bytes_ += size;
    if (line) ++lines_;
    const bool was_idle = !active_;
    active_ = true;
    return was_idle;
}

std::vector<QueuedEvent> EventQueue::take_batch() {
    std::lock_guard lock(mutex_);
    std::vector<QueuedEvent> batch;
    std::size_t bytes = 0;
    // The first entry is always taken, however large; later ones stop once batch_bytes is reached.
    // The notice counts toward batch_events but not toward bytes.
    while (!entries_.empty() && batch.size() < limits_.batch_events && (batch.empty() || bytes < limits_.batch_bytes)) {
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        if (entry.notice) {
            batch.push_back({std::string(backend::kCoreLogEvent), dropped_notice_payload(pending_lines_, pending_others_)});
            pending_lines_ = pending_others_ = 0;
            notice_queued_ = false;
            continue;
        }
        --events_;
        bytes_ -= entry.name.size() + entry.payload.size();
        if (entry.name == backend::kCoreLogEvent) --lines_;
        bytes += entry.name.size() + entry.payload.size();
        batch.push_back({std::move(entry.name), std::move(entry.payload)});
    }
    if (batch.empty()) active_ = false;
    return batch;
}

// These are running totals, never reset when the notice is taken.
std::uint64_t EventQueue::dropped_lines() const {
    std::lock_guard lock(mutex_);
    return total_lines_;
}

std::uint64_t EventQueue::dropped_others() const {
    std::lock_guard lock(mutex_);
    return total_others_;
}

}  // namespace tesmir::shell
