#include "src/backend/engine_output_reader.hpp"

#include <array>
#include <string_view>
#include <thread>
#include <utility>

#include "core/text.hpp"
#include "src/backend/core_log.hpp"

namespace tesmir::backend {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// Leaves the tail's writer count however the reader ends.
struct WriterRelease {
    explicit WriterRelease(StderrTail* counted) : tail(counted) {}
    StderrTail* tail;
    WriterRelease(const WriterRelease&) = delete;
    WriterRelease& operator=(const WriterRelease&) = delete;
    ~WriterRelease() {
        if (tail != nullptr) tail->writer_finished();
    }
};

class LineForwarder {
public:
    LineForwarder(EventSink* events, const std::string& engine, const std::string& stream, StderrTail* tail)
        : events_(events), engine_(engine), stream_(stream), tail_(tail) {}

    // False when the line is not UTF-8: the stream is then no longer forwarded.
    bool forward(std::string_view line) {
        if (!core::is_valid_utf8(line)) return false;
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        if (tail_ != nullptr) tail_->append(engine_ + ": " + std::string(line));
        if (events_ != nullptr) {
            CoreLogPayload payload{engine_ + "/" + stream_ + ": " + std::string(line), stream_};
            (void)events_->emit(kCoreLogEvent, core_log_payload_to_json(payload));
        }
        return true;
    }

private:
    EventSink* events_;
    const std::string& engine_;
    const std::string& stream_;
    StderrTail* tail_;
};

}  // namespace

void engine_output_reader(std::shared_ptr<EventSink> events, std::string engine, std::string stream,
                          platform::PipeEnd pipe, std::shared_ptr<StderrTail> tail) {
    WriterRelease release(tail.get());
    LineForwarder forwarder(events.get(), engine, stream, tail.get());
    std::array<char, kReadBuffer> buffer{};
    std::string line;
    bool forwarding = true;
    for (;;) {
        auto read = pipe.read_some(buffer);
        if (!read) return;
        if (*read == 0) break;
        if (!forwarding) continue;
        std::string_view chunk(buffer.data(), *read);
        while (forwarding && !chunk.empty()) {
            auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, newline + 1));
            chunk.remove_prefix(newline + 1);
            forwarding = forwarder.forward(line);
            line.clear();
        }
    }
    // A last line without a line feed.
    if (forwarding && !line.empty()) (void)forwarder.forward(line);
}

void start_engine_output_reader(std::shared_ptr<EventSink> events, std::string engine, std::string stream,
                                platform::PipeEnd pipe, std::shared_ptr<StderrTail> tail) {
    if (tail) tail->writer_started();
    try {
        std::thread(engine_output_reader, std::move(events), std::move(engine), std::move(stream), std::move(pipe),
                    tail)
            .detach();
    } catch (...) {
        if (tail) tail->writer_finished();
        throw;
    }
}

}  // namespace tesmir::backend
