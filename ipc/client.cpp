/*
 * Runs one request against the background service over a local stream and reads subscription
 * events, with every failure reported as a display text rather than an exception. ipc_connect
 * opens the endpoint and refuses a peer that is neither the system account nor the trusted user.
 * ipc_request then arms one absolute deadline on the connection's ServiceStream, writes a single
 * frame and reads a single reply line through the client's FrameReader. ServiceStream adapts the
 * platform stream to the ByteSource and ByteSink interfaces and hands the same deadline to every
 * read and write, so set_deadline must come before the first frame for the limit to apply.
 */
#include "ipc/client.hpp"

#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/result.hpp"

namespace tesmir::ipc {
namespace {

constexpr std::string_view kClosedText = "service closed the connection";

// Errors from the system categories are worded by OsError, the same text the stream's own failures
// carry; any other category keeps its own message.
std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == asio::system_category()) {
        return platform::OsError{ec.value()}.text();
    }
    return ec.message();
}

}  // namespace

std::string refusal_text(const platform::UserIdentity& peer, const platform::UserIdentity& trusted) {
    return fmt::format("refusing the service: it runs as {}, not as {} or as this user ({})", peer.describe(),
                       platform::UserIdentity::system_account_name(), trusted.describe());
}

std::string timeout_text(std::chrono::milliseconds limit) {
    // Whole seconds read as seconds: 15000 ms gives "15 s", while 1500 ms gives "1500 ms".
    if (limit.count() % 1000 == 0) return fmt::format("service did not answer within {} s", limit.count() / 1000);
    return fmt::format("service did not answer within {} ms", limit.count());
}

std::expected<std::unique_ptr<asio::io_context>, std::string> make_runtime() {
    try {
        // A concurrency hint of 1: only the calling thread runs this context.
        auto io = std::make_unique<asio::io_context>(1);
        // A timer brings up the reactor and its timer descriptor now, so a
        // system short of descriptors shows here rather than at the first request.
        asio::steady_timer timer(*io);
        return io;
    } catch (const std::system_error& e) {
        // std::system_error is caught before std::exception, from which it derives, so its code is
        // worded by error_text rather than by what().
        return std::unexpected(error_text(e.code()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

ServiceStream::ServiceStream(platform::LocalStream stream) : stream_(std::move(stream)) {}

// The deadline is an absolute time point, so every later read and write shares what is left of it
// rather than each getting the full limit.
void ServiceStream::set_deadline(std::optional<Clock::time_point> deadline, std::string expired_text) {
    deadline_ = deadline;
    expired_text_ = std::move(expired_text);
}

std::string ServiceStream::failure_text(const platform::StreamError& error) const {
    // expired_text_ is the text stored with the deadline, used whenever the platform reports a
    // time-out.
    return error.timed_out ? expired_text_ : error.os.text();
}

std::expected<std::size_t, std::string> ServiceStream::read_some(std::span<char> buffer) {
    auto n = stream_.read_some(buffer, deadline_);
    if (!n) return std::unexpected(failure_text(n.error()));
    return *n;
}

std::expected<std::size_t, std::string> ServiceStream::write_some(std::span<const char> bytes) {
    auto n = stream_.write_some(bytes, deadline_);
    if (!n) return std::unexpected(failure_text(n.error()));
    return *n;
}

// Nothing is buffered on our side of the connection.
std::expected<void, std::string> ServiceStream::flush() { return {}; }

// The reader gets kReadBufferSize as its least read size and keeps its default line limit.
IpcClient::IpcClient(platform::LocalStream stream)
    : reader_(std::make_unique<FrameReader>(kReadBufferSize)),
      stream_(std::make_unique<ServiceStream>(std::move(stream))) {}

std::expected<IpcClient, std::string> ipc_connect(asio::io_context& io, std::string_view endpoint,
                                                  const ClientSettings& settings) {
    try {
        auto stream = platform::LocalStream::open(io, endpoint);
        if (!stream) return std::unexpected(stream.error().text());
        // The request carries the profile and its credentials: hand it only to
        // a service run by the system or by ourselves, never to whoever made
        // the endpoint.
        auto peer = stream->peer_user();
        if (!peer) return std::unexpected(peer.error().text());
        if (!platform::peer_allowed(*peer, settings.trusted_user)) {
            return std::unexpected(refusal_text(*peer, settings.trusted_user));
        }
        // The connection is handed to a client only once the peer has passed the check.
        return IpcClient(std::move(*stream));
    } catch (const std::system_error& e) {
        return std::unexpected(error_text(e.code()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Response, std::string> ipc_request(asio::io_context& io, std::string_view endpoint, Request request,
                                                 const ClientSettings& settings) {
    // The deadline is taken before connecting, so the time spent opening the endpoint and checking
    // the peer shrinks what is left for the write and the read.
    const auto deadline = ServiceStream::Clock::now() + settings.request_timeout;
    auto client = ipc_connect(io, endpoint, settings);
    TESMIR_RETURN_IF_ERROR(client);
    client->stream().set_deadline(deadline, timeout_text(settings.request_timeout));
    TESMIR_RETURN_IF_ERROR(write_frame(client->stream(), request));
    // Exactly one line; whatever follows it is never read.
    auto reply = read_frame<Response>(client->reader(), client->stream());
    TESMIR_RETURN_IF_ERROR(reply);
    // A nullopt reply, whether the service closed or sent a blank line, is reported as a closed
    // connection.
    if (!*reply) return std::unexpected(std::string(kClosedText));
    // The client is dropped on return, which closes the connection.
    return std::move(**reply);
}

std::expected<std::optional<Event>, std::string> next_event(IpcClient& client) {
    try {
        // No deadline is set here, so unless the caller set one the read waits as long as the
        // service is silent; exceptions thrown while reading become their what() text.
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
