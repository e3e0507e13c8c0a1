/*
 * Implements LocalStream on POSIX as a Unix domain stream socket driven through Asio. open
 * connects a raw non-blocking descriptor, then hands it to an Asio socket kept in Native together
 * with its io_context. read_some and write_some each start one asynchronous operation through
 * run_until on that context and map the outcome with result_of. UserIdentity and peer_user work
 * with numeric user ids, and id 0 counts as root.
 */
#include "platform/local_stream.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <asio/local/stream_protocol.hpp>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/asio_run.hpp"
#include "platform/posix/unique_fd.hpp"

namespace tesmir::platform {

// The context pointer lets each read and write drive the same io_context the socket was created
// on, so that context must outlive the stream.
struct LocalStream::Native {
    asio::io_context* io;
    asio::local::stream_protocol::socket socket;
};

namespace {

// Connects to the socket at `path`; the descriptor is close-on-exec and
// non-blocking, so a service whose queue is full fails at once (EAGAIN)
// instead of holding the caller. An empty path is ENOENT (the kernel would
// read it as an abstract name), a path too long for a socket ENAMETOOLONG.
std::expected<UniqueFd, OsError> connect_socket(std::string_view path) {
    if (path.empty()) return std::unexpected(OsError{ENOENT});
    // sun_path is read only up to its first NUL, so "a\0b" would reach "a"; such text is refused
    // with EINVAL.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(OsError{EINVAL});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating NUL, which is already zero because address was
    // value-initialised.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(OsError{ENAMETOOLONG});
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the family field, the path and its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    // UniqueFd closes the descriptor on each error return below.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(last_os_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return std::unexpected(last_os_error());
    }
    return fd;
}

// Expiry is checked first, because a cancelled operation also reports an error. End of stream maps
// to 0 bytes read, and any other error becomes an OsError carrying the Asio code's value.
std::expected<std::size_t, StreamError> result_of(const detail::RunOutcome& outcome) {
    if (outcome.expired) return std::unexpected(StreamError{true, {}});
    if (outcome.error == asio::error::eof) return std::size_t{0};
    if (outcome.error) return std::unexpected(StreamError{false, OsError{outcome.error.value()}});
    return outcome.transferred;
}

}  // namespace

// The effective user id, the one the system checks permissions against.
UserIdentity UserIdentity::current() { return UserIdentity(std::to_string(::geteuid())); }

// User id 0 is root.
bool UserIdentity::is_system() const { return text_ == "0"; }

std::string_view UserIdentity::system_account_name() { return "root"; }

std::string UserIdentity::describe() const { return "user id " + text_; }

std::expected<LocalStream, OsError> LocalStream::open(asio::io_context& io, std::string_view endpoint) {
    auto fd = connect_socket(endpoint);
    if (!fd) return std::unexpected(fd.error());
    asio::local::stream_protocol::socket socket(io);
    std::error_code ec;
    // If assign fails, UniqueFd still owns the descriptor and closes it; it is released only once
    // the socket owns it.
    socket.assign(asio::local::stream_protocol(), fd->get(), ec);
    if (ec) return std::unexpected(OsError{ec.value()});
    (void)fd->release();
    return LocalStream(std::make_unique<Native>(Native{&io, std::move(socket)}));
}

LocalStream::LocalStream(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
LocalStream::LocalStream(LocalStream&&) noexcept = default;
LocalStream& LocalStream::operator=(LocalStream&&) noexcept = default;
LocalStream::~LocalStream() = default;

std::expected<UserIdentity, OsError> LocalStream::peer_user() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED reports the credentials the peer process had when the connection was set up;
    // only the uid is used.
    if (::getsockopt(native_->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::unexpected(last_os_error());
    }
    return UserIdentity::from_text(std::to_string(peer.uid));
}

std::expected<std::size_t, StreamError> LocalStream::read_some(std::span<char> buffer,
                                                               std::optional<Clock::time_point> deadline) {
    auto& socket = native_->socket;
    // Capturing buffer and socket by reference is sound because run_until does not return before
    // the handler has run, even after a timeout.
    return result_of(detail::run_until(
        *native_->io, deadline,
        [&](auto handler) { socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler)); },
        [&] {
            // Errors from cancel are ignored: the pending operation still completes, with an
            // aborted error, and run_until waits for it.
            std::error_code ignored;
            socket.cancel(ignored);
        }));
}

std::expected<std::size_t, StreamError> LocalStream::write_some(std::span<const char> bytes,
                                                                std::optional<Clock::time_point> deadline) {
    auto& socket = native_->socket;
    return result_of(detail::run_until(
        *native_->io, deadline,
        [&](auto handler) { socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), std::move(handler)); },
        [&] {
            std::error_code ignored;
            socket.cancel(ignored);
        }));
}

}  // namespace tesmir::platform
