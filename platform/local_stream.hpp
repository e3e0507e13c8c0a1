// The client end of the local stream to the background service: a Unix domain
// stream socket on POSIX, a named pipe on Windows. Reads and writes run on an
// Asio io_context that the calling thread drives, each until it completes or
// the deadline passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "platform/os_error.hpp"

namespace tesmir::platform {

// A user as the system names it: a user id on POSIX, a security identifier
// (S-1-5-…) on Windows.
class UserIdentity {
public:
    // The user this program runs as.
    [[nodiscard]] static UserIdentity current();
    // From the system's own form ("1000", "S-1-5-21-…"); tests make others with it.
    [[nodiscard]] static UserIdentity from_text(std::string text) { return UserIdentity(std::move(text)); }

    // root, or Windows' LocalSystem: the accounts a system service runs as.
    [[nodiscard]] bool is_system() const;
    // "root", "SYSTEM".
    [[nodiscard]] static std::string_view system_account_name();
    // "user id 1000", "user S-1-5-21-…".
    [[nodiscard]] std::string describe() const;
    [[nodiscard]] const std::string& text() const { return text_; }

    friend bool operator==(const UserIdentity&, const UserIdentity&) = default;

private:
    explicit UserIdentity(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Whether a service running as `peer` may serve a client that trusts `trusted`.
[[nodiscard]] inline bool peer_allowed(const UserIdentity& peer, const UserIdentity& trusted) {
    return peer.is_system() || peer == trusted;
}

// A failed read or write: the system's error, or the deadline passed.
struct StreamError {
    bool timed_out = false;
    OsError os;
};

class LocalStream {
public:
    using Clock = std::chrono::steady_clock;
    struct Native;  // the implementation's socket or pipe handle

    // Opens the endpoint (verbatim, the empty text included) without waiting:
    // POSIX: a missing socket, one nobody listens on and one whose queue is
    // full fail at once. Windows: CreateFileW with read and write access, no
    // sharing, OPEN_EXISTING, overlapped, identification only for the
    // service; a missing pipe (2) and a busy one (231) fail at once.
    [[nodiscard]] static std::expected<LocalStream, OsError> open(asio::io_context& io, std::string_view endpoint);

    LocalStream(LocalStream&&) noexcept;
    LocalStream& operator=(LocalStream&&) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    // Closes the connection.
    ~LocalStream();

    // Who runs the service on the other end: the socket's peer, or the user of
    // the process that serves the pipe.
    [[nodiscard]] std::expected<UserIdentity, OsError> peer_user() const;

    // Up to buffer.size() bytes, waiting for at least one; 0 is the end of the
    // stream (Windows: the service closed its end, 109 and 233 included).
    [[nodiscard]] std::expected<std::size_t, StreamError> read_some(std::span<char> buffer,
                                                                    std::optional<Clock::time_point> deadline);
    // Some of the bytes, perhaps none.
    [[nodiscard]] std::expected<std::size_t, StreamError> write_some(std::span<const char> bytes,
                                                                     std::optional<Clock::time_point> deadline);

private:
    explicit LocalStream(std::unique_ptr<Native> native) noexcept;
    std::unique_ptr<Native> native_;
};

}  // namespace tesmir::platform
