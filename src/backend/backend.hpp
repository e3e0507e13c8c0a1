// The engine-control interface. Two implementations: the direct backend runs
// the engines as child processes; the service backend asks the background
// service to run them.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/profile.hpp"
#include "core/tun_options.hpp"
#include "src/backend/core_status.hpp"
#include "src/backend/event_sink.hpp"

namespace tesmir::backend {

// Errors are plain texts that go to the page unchanged.
using StatusResult = std::expected<CoreStatus, std::string>;

// Every operation needs exclusive access: callers hold AppState's backend
// lock for the whole call. Destroying a backend stops no engine.
class Backend {
public:
    virtual ~Backend() = default;

    // `events` carries the events ("core-log", ...) to the windows; the
    // profile and the options are only read.
    virtual StatusResult connect(const std::shared_ptr<EventSink>& events, const core::Profile& profile,
                                 const core::TunOptions& options) = 0;
    virtual StatusResult disconnect() = 0;
    // Never fails: a state that cannot be learnt is itself a status.
    virtual CoreStatus status() = 0;
};

}  // namespace tesmir::backend
