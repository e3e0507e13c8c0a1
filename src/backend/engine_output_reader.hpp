// The reader threads on an engine's standard output and standard error: each
// line becomes a "core-log" event, and standard-error lines also enter the
// connect's StderrTail.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "src/backend/event_sink.hpp"
#include "src/backend/stderr_tail.hpp"
#include "platform/pipe.hpp"

namespace tesmir::backend {

// The longest line an engine may write in one piece; the rest of a longer
// line is read and dropped, and the line is forwarded as its first bytes
// with " … [line cut to 16384 of N bytes]" after them. So a line of any
// length costs this much memory, not its length.
inline constexpr std::size_t kMaxEngineLine = 16384;

// The body of one reader thread; returns when the stream has ended. A read
// failure ends it; so does a line that is not UTF-8 (in the part kept or in
// the part cut off), which is not forwarded,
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
