// Where the backends send their events ("core-log", "core-status"): the
// window shell's app handle in the program, a recorder in tests.
#pragma once

#include <string_view>

namespace tesmir::backend {

class EventSink {
public:
    virtual ~EventSink() = default;
    // An application-wide event to every window; `payload` is a JSON text
    // ("null" for an event without one). May be called from any thread.
    // False when it could not be delivered.
    virtual bool emit(std::string_view event, std::string_view payload) = 0;
};

}  // namespace tesmir::backend
