// The service's frames, read the way a connection reads them: the first byte
// picks the message family and how the stream arrives (buffer size, pieces
// per read), the rest is the stream. Whatever the pieces, the reader must see
// the same frames as a plain split of the stream at its line feeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <expected>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "ipc/proto.hpp"

namespace {

using namespace tesmir::ipc;

// Hands out the stream in pieces whose sizes follow a small generator.
class PieceSource final : public ByteSource {
public:
    // The seed is ORed with 1, so a zero seed still gives a nonzero starting state.
    PieceSource(std::string_view bytes, std::uint32_t seed) : rest_(bytes), state_(seed | 1) {}

    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        // A linear congruential step. The piece size is taken from bits 16 and up, giving 1 to 64,
        // and is then capped by the buffer and by what remains. Once the stream is used up, every
        // read returns 0.
        state_ = state_ * 1103515245U + 12345U;
        const std::size_t piece = std::min({buffer.size(), rest_.size(), std::size_t{(state_ >> 16) % 64 + 1}});
        std::copy_n(rest_.data(), piece, buffer.data());
        rest_.remove_prefix(piece);
        return piece;
    }

private:
    std::string_view rest_;
    std::uint32_t state_;
};

// An absent value prints "-" and a present one prints quoted, so an empty string and a missing
// value stay distinct.
std::string opt(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "-"; }

std::string describe(const SvcStatus& s) {
    return "status " + s.state + " " + opt(s.engine) + " " + opt(s.profile_name) + " " +
           (s.pid ? std::to_string(*s.pid) : "-") + " " + opt(s.message);
}
std::string describe(const PongReply& r) { return "pong " + r.version; }
std::string describe(const ErrorReply& r) { return "error " + r.message; }
std::string describe(const LogEvent& e) { return "log " + e.stream + " " + e.line; }

// Turns one read outcome into a line of text: "failure:" with the error, "end", or the decoded
// message. Comparing these vectors of text then compares whole sequences of outcomes.
template <class Message>
std::string describe(const std::expected<std::optional<Message>, std::string>& outcome) {
    if (!outcome) return "failure: " + outcome.error();
    if (!*outcome) return "end";
    return std::visit([](const auto& m) { return describe(m); }, **outcome);
}

// Picks decode_response or decode_event for the message family at compile time.
template <class Message>
std::expected<Message, std::string> decode(std::string_view text) {
    if constexpr (std::is_same_v<Message, Response>) {
        return decode_response(text);
    } else {
        return decode_event(text);
    }
}

// What each read must give: one line a read, up to the end or a failure.
template <class Message>
std::vector<std::string> model(std::string_view stream) {
    std::vector<std::string> outcomes;
    for (;;) {
        using Outcome = std::expected<std::optional<Message>, std::string>;
        const auto feed = stream.find('\n');
        // A line keeps its line feed, and the last line without one takes the rest of the stream.
        // An empty remainder gives an empty line, which the model treats as the end.
        const std::string_view line = stream.substr(0, feed == std::string_view::npos ? stream.size() : feed + 1);
        stream.remove_prefix(line.size());
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        Outcome outcome;
        // UTF-8 is checked on the raw line before the blank and decode checks, so invalid bytes
        // fail even on a line that would otherwise be blank.
        if (!tesmir::core::is_valid_utf8(line)) {
            outcome = std::unexpected(std::string("stream did not contain valid UTF-8"));
        } else if (text.empty()) {
            // A blank line ends the stream just as running out of bytes does. For example,
            // "A\n\nB" yields A, then "end", and B is never read.
            outcome = std::optional<Message>{};
        } else if (auto message = decode<Message>(text)) {
            outcome = std::optional<Message>{std::move(*message)};
        } else {
            outcome = std::unexpected(message.error());
        }
        outcomes.push_back(describe(outcome));
        // The model stops at the first failure or end, as read_all does, so the two vectors have
        // the same length when they agree.
        if (!outcome || !*outcome) return outcomes;
    }
}

template <class Message>
std::vector<std::string> read_all(std::string_view stream, std::size_t capacity, std::uint32_t seed) {
    FrameReader reader(capacity);
    PieceSource source(stream, seed);
    std::vector<std::string> outcomes;
    for (;;) {
        auto outcome = read_frame<Message>(reader, source);
        outcomes.push_back(describe(outcome));
        if (!outcome || !*outcome) return outcomes;
    }
}

template <class Message>
void check(std::string_view stream, std::uint8_t shape) {
    const auto expected = model<Message>(stream);
    // The small run uses a capacity of 1 to 16 (shape 37 gives 6). The large run uses
    // kReadBufferSize with a different seed, shape*7, so its piece sizes differ.
    const auto small = read_all<Message>(stream, std::size_t{shape} % 16 + 1, shape);
    const auto large = read_all<Message>(stream, kReadBufferSize, shape * 7U);
    // Only the last outcomes are shown on failure, but the whole vectors are compared.
    FUZZ_EXPECT(small == expected, small.back() + " vs " + expected.back());
    FUZZ_EXPECT(large == expected, large.back() + " vs " + expected.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t shape = data[0];
    const auto stream = tesmir::fuzz::as_text(data + 1, size - 1);
    // The high bit selects events and the low seven bits shape them. Responses get the full byte,
    // whose high bit is then clear.
    if (shape & 0x80) {
        check<Event>(stream, shape & 0x7F);
    } else {
        check<Response>(stream, shape);
    }
    return 0;
}
