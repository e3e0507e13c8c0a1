// The service protocol: the messages between this client and the background
// service, and their framing. One compact JSON object a line of UTF-8; each
// family is tagged internally ("cmd" for requests, "kind" for replies,
// "event" for events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/profile.hpp"
#include "core/tun_options.hpp"

namespace tesmir::ipc {

// What the reading side buffers at a time; a longer line is still read whole.
inline constexpr std::size_t kReadBufferSize = 8192;

// The longest line read from the service: far above any reply or event it
// has reason to send, and what a line may cost in memory, however long the
// service makes it.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 20;

// "service sent a line longer than 1048576 bytes"
[[nodiscard]] std::string frame_too_long_text(std::size_t max_line);

// The service's own status record; its state is free text.
struct SvcStatus {
    std::string state;
    std::optional<std::string> engine;
    std::optional<std::string> profile_name;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> message;

    bool operator==(const SvcStatus&) const = default;
};

struct PingRequest {
    bool operator==(const PingRequest&) const = default;
};
struct ConnectRequest {
    core::Profile profile;
    core::TunOptions opts;
    bool operator==(const ConnectRequest&) const = default;
};
struct DisconnectRequest {
    bool operator==(const DisconnectRequest&) const = default;
};
struct StatusRequest {
    bool operator==(const StatusRequest&) const = default;
};
struct SubscribeRequest {
    bool operator==(const SubscribeRequest&) const = default;
};

// Client to service; "cmd" is "ping", "connect", "disconnect", "status" or "subscribe".
using Request = std::variant<PingRequest, ConnectRequest, DisconnectRequest, StatusRequest, SubscribeRequest>;

struct PongReply {
    std::string version;
    bool operator==(const PongReply&) const = default;
};
struct ErrorReply {
    std::string message;
    bool operator==(const ErrorReply&) const = default;
};

// The one reply on a request connection; "kind" is "pong", "status" or "error".
using Response = std::variant<PongReply, SvcStatus, ErrorReply>;

struct LogEvent {
    std::string stream;
    std::string line;
    bool operator==(const LogEvent&) const = default;
};

// What a subscription carries; "event" is "log" or "status".
using Event = std::variant<LogEvent, SvcStatus>;

// The request's frame: compact JSON, tag first, then its members in
// declaration order, and one line feed.
[[nodiscard]] std::string encode_frame(const Request& request);

// One line's text (its line end already removed) as a message of the family.
// Failures carry the JSON reader's message; those about the line's structure
// and its tag end in " at line 1 column N", those about the record's members
// carry no position.
[[nodiscard]] std::expected<Response, std::string> decode_response(std::string_view text);
[[nodiscard]] std::expected<Event, std::string> decode_event(std::string_view text);

// The two halves of a connection as the frame operations see them. Errors
// are display texts ("{message} (os error N)", or a time-out's text).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to buffer.size() bytes, waiting for at least one; 0 is the end of the stream.
    virtual std::expected<std::size_t, std::string> read_some(std::span<char> buffer) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Some of the bytes, perhaps none.
    virtual std::expected<std::size_t, std::string> write_some(std::span<const char> bytes) = 0;
    virtual std::expected<void, std::string> flush() = 0;
};

// The buffered reading side: bytes after a line's end stay here for the next
// read on the same connection. One buffer serves every line: a line longer
// than it is read straight into the grown buffer, never copied piece by piece.
class FrameReader {
public:
    explicit FrameReader(std::size_t capacity = kReadBufferSize, std::size_t max_line = kMaxFrameBytes);

    // The bytes up to and including the next line feed, or up to the end of
    // the stream; empty when the stream has ended. The view holds until the
    // next call. After a read error the bytes read so far are gone. More
    // than `max_line` bytes without a line feed fail with
    // frame_too_long_text, before any more is read: the connection is then
    // of no further use.
    std::expected<std::string_view, std::string> next_line(ByteSource& source);

    // The same line appended to `line`.
    std::expected<void, std::string> read_line(ByteSource& source, std::string& line);

private:
    std::string buffer_;       // bytes read and not yet taken: [begin_, end_)
    std::size_t capacity_;     // the least room a read is given
    std::size_t max_line_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Writes the request's frame whole, then flushes. A write that takes no byte
// fails with "write zero".
std::expected<void, std::string> write_frame(ByteSink& sink, const Request& request);

// One line read as a message of the family (Response or Event); nullopt is the
// end of the stream, which a close or a blank line (nothing but CR and LF)
// gives alike.
template <class Message>
std::expected<std::optional<Message>, std::string> read_frame(FrameReader& reader, ByteSource& source);

extern template std::expected<std::optional<Response>, std::string> read_frame<Response>(FrameReader&, ByteSource&);
extern template std::expected<std::optional<Event>, std::string> read_frame<Event>(FrameReader&, ByteSource&);

}  // namespace tesmir::ipc
