// Runs one asynchronous operation on an io_context from the calling thread
// until it completes or a deadline passes; shared by the POSIX and the
// Windows local stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <system_error>

#include <asio/io_context.hpp>

namespace tesmir::platform::detail {

struct RunOutcome {
    std::error_code error;
    std::size_t transferred = 0;
    bool expired = false;
};

// Past the deadline the operation is cancelled and its handler still run, so
// nothing of it outlives the call.
template <class Start, class Cancel>
RunOutcome run_until(asio::io_context& io, std::optional<std::chrono::steady_clock::time_point> deadline, Start&& start,
                     Cancel&& cancel) {
    bool done = false;
    RunOutcome outcome;
    start([&done, &outcome](const std::error_code& ec, std::size_t n) {
        done = true;
        outcome.error = ec;
        outcome.transferred = n;
    });
    io.restart();
    while (!done) {
        const std::size_t ran = deadline ? io.run_one_until(*deadline) : io.run_one();
        if (ran == 0 && !done) {
            // The deadline has passed (the pending operation keeps the
            // context from running out of work).
            outcome.expired = true;
            cancel();
            io.restart();
            while (!done && io.run_one() != 0) {
            }
            break;
        }
    }
    return outcome;
}

}  // namespace tesmir::platform::detail
