// The reader threads on an engine's standard output and standard error: each
// line becomes a "core-log" event, and standard-error lines also enter the
// connect's StderrTail.
#pragma once

#include <memory>
#include <string>

#include "src/backend/event_sink.hpp"
#include "src/backend/stderr_tail.hpp"
#include "platform/pipe.hpp"

namespace tesmir::backend {

// The body of one reader thread; returns when the stream has ended. A read
// failure ends it; so does a line that is not UTF-8, which is not forwarded,
// nor is anything after it on that stream (the rest is still read and
// dropped, so the engine is never blocked or broken by a full or closed pipe).
// A standard-error reader (with a tail) is counted as the tail's writer by
// whoever starts it, and leaves the count here.
void engine_output_reader(std::shared_ptr<EventSink> events, std::string engine, std::string stream,
                          platform::PipeEnd pipe, std::shared_ptr<StderrTail> tail);

// Runs engine_output_reader on a new detached thread, counting a standard-
// error reader as its tail's writer first. Throws when no thread can be
// started, like any internal failure.
void start_engine_output_reader(std::shared_ptr<EventSink> events, std::string engine, std::string stream,
                                platform::PipeEnd pipe, std::shared_ptr<StderrTail> tail);

}  // namespace tesmir::backend
