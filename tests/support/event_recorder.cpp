/*
 * Handles made here push every emitted event into a mutex-guarded list and wake all waiters,
 * whatever thread emits. The waits check a predicate against that list until it holds or a fixed
 * bound passes. The state sits behind a shared_ptr, so a handle can keep emitting after the
 * recorder is gone. eventually polls an arbitrary predicate every 5 ms within the same bound.
 */
#include "event_recorder.hpp"

#include <chrono>
#include <thread>

namespace tesmir::testing {
namespace {

// A bound for a slow, shared machine, not a measure of speed.
constexpr auto kWaitLimit = std::chrono::seconds(30);

}  // namespace

std::shared_ptr<app::HeadlessAppHandle> EventRecorder::make_app() {
    // Capturing a copy of the shared_ptr gives each handle shared ownership of the event list.
    auto shared = shared_;
    return std::make_shared<app::HeadlessAppHandle>([shared](std::string_view name, std::string_view payload) {
        {
            std::lock_guard lock(shared->mutex);
            shared->events.push_back(Event{std::string(name), std::string(payload)});
        }
        // Waiters are notified after the lock is released, so a woken waiter can take it at once.
        shared->changed.notify_all();
    });
}

std::vector<EventRecorder::Event> EventRecorder::events() const {
    std::lock_guard lock(shared_->mutex);
    // Returns a copy taken under the lock, so callers never see the list while it is being
    // appended to.
    return shared_->events;
}

bool EventRecorder::wait_until(const std::function<bool(const std::vector<Event>&)>& done) const {
    std::unique_lock lock(shared_->mutex);
    // The predicate is rechecked under the lock after each wake-up, spurious ones included. The
    // result is false only if the predicate still fails when the bound expires.
    return shared_->changed.wait_for(lock, kWaitLimit, [&] { return done(shared_->events); });
}

bool EventRecorder::wait_for(std::string_view name, std::string_view payload) const {
    return wait_until([&](const std::vector<Event>& events) {
        for (const auto& event : events) {
            if (event.name == name && event.payload == payload) return true;
        }
        return false;
    });
}

bool EventRecorder::wait_for_any() const {
    return wait_until([](const std::vector<Event>& events) { return !events.empty(); });
}

bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        // The deadline is checked only after a failed try, so `done` always runs at least once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tesmir::testing
