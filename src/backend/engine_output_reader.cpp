#include "src/backend/engine_output_reader.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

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

// How many leading bytes of `bytes` end on a whole UTF-8 sequence: a
// sequence that the end cuts short stays out (to be completed by what follows).
std::size_t whole_sequences(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (c < 0xC0) return bytes.size();
        const std::size_t needs = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return needs > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

// One line as it arrives: kept whole up to kMaxEngineLine bytes and its line
// end; past that, the rest is counted and checked for UTF-8 but not kept.
class LineBuffer {
public:
    void append(std::string_view piece) {
        note_end(piece);
        if (!cut_) {
            const std::size_t room = kKept - kept_.size();
            if (piece.size() <= room) {
                kept_.append(piece);
                return;
            }
            kept_.append(piece.substr(0, room));
            piece.remove_prefix(room);
            cut_ = true;
            total_ = kept_.size();
            // The kept part ends on a whole character; what it cut short is
            // checked with the rest.
            const std::size_t whole = whole_sequences(kept_);
            carry_.assign(kept_, whole);
            kept_.resize(whole);
        }
        total_ += piece.size();
        if (!rest_valid_) return;
        carry_.append(piece);
        const std::size_t whole = whole_sequences(carry_);
        if (!core::is_valid_utf8(std::string_view(carry_).substr(0, whole))) rest_valid_ = false;
        carry_.erase(0, whole);
    }

    [[nodiscard]] bool empty() const { return kept_.empty() && !cut_; }

    // The line's text without its line end, or nothing when it is not UTF-8.
    // A text longer than kMaxEngineLine comes as its first bytes and a note.
    [[nodiscard]] std::optional<std::string> text(bool ended_by_feed) const {
        std::string_view content = kept_;
        std::size_t total = content.size();
        if (cut_) {
            if (!rest_valid_ || !carry_.empty()) return std::nullopt;
            total = total_;
            if (ended_by_feed) total -= last_two_ == "\r\n" ? 2 : 1;
        } else if (content.ends_with('\n')) {
            content.remove_suffix(1);
            if (content.ends_with('\r')) content.remove_suffix(1);
            total = content.size();
        }
        if (!core::is_valid_utf8(content)) return std::nullopt;
        if (total <= kMaxEngineLine) return std::string(content);
        const std::string_view shown = content.substr(0, whole_sequences(content.substr(0, kMaxEngineLine)));
        return fmt::format("{} … [line cut to {} of {} bytes]", shown, shown.size(), total);
    }

    void clear() {
        kept_.clear();
        carry_.clear();
        last_two_.clear();
        cut_ = false;
        rest_valid_ = true;
        total_ = 0;
    }

private:
    // Room for the longest line and a CR LF after it.
    static constexpr std::size_t kKept = kMaxEngineLine + 2;

    void note_end(std::string_view piece) {
        last_two_.append(piece.substr(piece.size() > 2 ? piece.size() - 2 : 0));
        if (last_two_.size() > 2) last_two_.erase(0, last_two_.size() - 2);
    }

    std::string kept_;
    std::string carry_;     // a sequence the kept part or the last piece cut short
    std::string last_two_;  // the line's last two bytes, to tell a CR LF end
    bool cut_ = false;
    bool rest_valid_ = true;
    std::size_t total_ = 0;
};

class LineForwarder {
public:
    LineForwarder(EventSink* events, const std::string& engine, const std::string& stream, StderrTail* tail)
        : events_(events), engine_(engine), stream_(stream), tail_(tail) {}

    // False when the line is not UTF-8: the stream is then no longer forwarded.
    bool forward(const LineBuffer& line, bool ended_by_feed) {
        auto text = line.text(ended_by_feed);
        if (!text) return false;
        if (tail_ != nullptr) tail_->append(engine_ + ": " + *text);
        if (events_ != nullptr) {
            CoreLogPayload payload{engine_ + "/" + stream_ + ": " + *text, stream_};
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
    LineBuffer line;
    bool forwarding = true;
    for (;;) {
        auto read = pipe.read_some(buffer);
        if (!read) return;
        if (*read == 0) break;
        if (!forwarding) continue;
        std::string_view chunk(buffer.data(), *read);
        while (forwarding && !chunk.empty()) {
            auto newline = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1);
            chunk.remove_prefix(piece.size());
            line.append(piece);
            if (newline == std::string_view::npos) break;
            forwarding = forwarder.forward(line, true);
            line.clear();
        }
    }
    // A last line without a line feed.
    if (forwarding && !line.empty()) (void)forwarder.forward(line, false);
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
