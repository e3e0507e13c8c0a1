// Collects the events an app handle emits, from any thread, and waits for
// them within a bound.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/headless_app_handle.hpp"

namespace tesmir::testing {

class EventRecorder {
public:
    struct Event {
        std::string name;
        std::string payload;
        bool operator==(const Event&) const = default;
    };

    // A headless app handle whose events land here; it may outlive the recorder.
    [[nodiscard]] std::shared_ptr<app::HeadlessAppHandle> make_app();
    [[nodiscard]] std::vector<Event> events() const;
    // Waits until an event with exactly this name and payload has arrived.
    bool wait_for(std::string_view name, std::string_view payload) const;
    // Waits until at least one event has arrived.
    bool wait_for_any() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Event> events;
    };
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) const;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Retries `done` until it holds or a generous limit has passed.
bool eventually(const std::function<bool()>& done);

}  // namespace tesmir::testing
