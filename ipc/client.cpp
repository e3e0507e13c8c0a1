#include "ipc/client.hpp"

#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "src/platform/local_socket.hpp"
#include "src/platform/os_error.hpp"
#include "src/platform/unique_fd.hpp"

namespace tesmir::ipc {
namespace {

constexpr std::string_view kClosedText = "service closed the connection";

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == asio::system_category()) {
        return platform::OsError{ec.value()}.text();
    }
    return ec.message();
}

std::string refusal_text(std::uint32_t peer_uid, std::uint32_t trusted_uid) {
    return fmt::format("refusing the service: it runs as user id {}, not as root or as this user (user id {})",
                       peer_uid, trusted_uid);
}

}  // namespace

std::uint32_t current_user_id() noexcept { return platform::effective_user_id(); }

std::string timeout_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("service did not answer within {} s", limit.count() / 1000);
    return fmt::format("service did not answer within {} ms", limit.count());
}

std::expected<std::unique_ptr<asio::io_context>, std::string> make_runtime() {
    try {
        auto io = std::make_unique<asio::io_context>(1);
        // A timer brings up the reactor and its timer descriptor now, so a
        // system short of descriptors shows here rather than at the first request.
        asio::steady_timer timer(*io);
        return io;
    } catch (const std::system_error& e) {
        return std::unexpected(error_text(e.code()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

SocketStream::SocketStream(asio::io_context& io, asio::local::stream_protocol::socket socket)
    : io_(&io), socket_(std::move(socket)) {}

void SocketStream::set_deadline(std::optional<Clock::time_point> deadline, std::string expired_text) {
    deadline_ = deadline;
    expired_text_ = std::move(expired_text);
}

// Starts one operation and drives the io_context on this thread until it
// completes. Past the deadline the operation is cancelled and its handler
// still run, so nothing of it outlives the call.
template <class Start>
std::expected<std::size_t, std::string> SocketStream::run(Start&& start) {
    bool done = false;
    std::error_code result;
    std::size_t transferred = 0;
    start([&done, &result, &transferred](const std::error_code& ec, std::size_t n) {
        done = true;
        result = ec;
        transferred = n;
    });
    io_->restart();
    bool expired = false;
    while (!done) {
        const std::size_t ran = deadline_ ? io_->run_one_until(*deadline_) : io_->run_one();
        if (ran == 0 && !done) {
            // The deadline has passed (the pending operation keeps the
            // context from running out of work).
            expired = true;
            std::error_code ignored;
            socket_.cancel(ignored);
            io_->restart();
            while (!done && io_->run_one() != 0) {
            }
            break;
        }
    }
    if (expired) return std::unexpected(expired_text_);
    if (result == asio::error::eof) return std::size_t{0};
    if (result) return std::unexpected(error_text(result));
    return transferred;
}

std::expected<std::size_t, std::string> SocketStream::read_some(std::span<char> buffer) {
    return run([&](auto handler) {
        socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler));
    });
}

std::expected<std::size_t, std::string> SocketStream::write_some(std::span<const char> bytes) {
    return run([&](auto handler) {
        socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), std::move(handler));
    });
}

// A socket has nothing buffered on our side.
std::expected<void, std::string> SocketStream::flush() { return {}; }

IpcClient::IpcClient(asio::io_context& io, asio::local::stream_protocol::socket socket)
    : reader_(std::make_unique<FrameReader>(kReadBufferSize)),
      stream_(std::make_unique<SocketStream>(io, std::move(socket))) {}

std::expected<IpcClient, std::string> ipc_connect(asio::io_context& io, std::string_view endpoint,
                                                  const ClientSettings& settings) {
    auto fd = platform::connect_local_socket(endpoint);
    if (!fd) return std::unexpected(fd.error().text());

    // The request carries the profile and its credentials: hand it only to a
    // service run by root or by ourselves, never to whoever bound the path.
    auto peer_uid = platform::socket_peer_uid(*fd);
    if (!peer_uid) return std::unexpected(peer_uid.error().text());
    if (!peer_allowed(*peer_uid, settings.trusted_uid)) {
        return std::unexpected(refusal_text(*peer_uid, settings.trusted_uid));
    }

    try {
        asio::local::stream_protocol::socket socket(io);
        std::error_code ec;
        socket.assign(asio::local::stream_protocol(), fd->get(), ec);
        if (ec) return std::unexpected(error_text(ec));
        (void)fd->release();
        return IpcClient(io, std::move(socket));
    } catch (const std::system_error& e) {
        return std::unexpected(error_text(e.code()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Response, std::string> ipc_request(asio::io_context& io, std::string_view endpoint, Request request,
                                                 const ClientSettings& settings) {
    const auto deadline = SocketStream::Clock::now() + settings.request_timeout;
    auto client = ipc_connect(io, endpoint, settings);
    if (!client) return std::unexpected(std::move(client.error()));
    client->stream().set_deadline(deadline, timeout_text(settings.request_timeout));
    if (auto written = write_frame(client->stream(), request); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // Exactly one line; whatever follows it is never read.
    auto reply = read_frame<Response>(client->reader(), client->stream());
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!*reply) return std::unexpected(std::string(kClosedText));
    return std::move(**reply);
}

std::expected<std::optional<Event>, std::string> next_event(IpcClient& client) {
    try {
        return read_frame<Event>(client.reader(), client.stream());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Response, std::string> service_call(asio::io_context& runtime, std::string_view endpoint,
                                                  Request request, const ClientSettings& settings) {
    const std::string path(endpoint);
    // Asio reports a failed allocation by throwing; that stops here.
    try {
        return ipc_request(runtime, path, std::move(request), settings);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tesmir::ipc
