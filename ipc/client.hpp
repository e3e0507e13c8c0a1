// The client side of the service's local stream (a Unix socket, or a named
// pipe on Windows): one connection, the request exchange (connect, one frame
// out, one frame back, close) and the reading of a subscription. Everything runs on an Asio io_context that the calling
// thread drives; nothing here owns a thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "ipc/proto.hpp"
#include "platform/local_stream.hpp"

namespace tesmir::ipc {

// How long one request (connect, write and the wait for the reply line) may
// take. A service may start its engines before it answers a connect, which
// takes it a few seconds; one that has not answered by then is taken as hung.
inline constexpr std::chrono::milliseconds kRequestTimeout{std::chrono::seconds(15)};

struct ClientSettings {
    std::chrono::milliseconds request_timeout = kRequestTimeout;
    // Besides the system's own account, the one user whose service we hand
    // profiles to: our own.
    platform::UserIdentity trusted_user = platform::UserIdentity::current();
};

// "refusing the service: it runs as user id 1001, not as root or as this user (user id 1000)".
[[nodiscard]] std::string refusal_text(const platform::UserIdentity& peer, const platform::UserIdentity& trusted);

// "service did not answer within 15 s".
[[nodiscard]] std::string timeout_text(std::chrono::milliseconds limit);

// A single-threaded run time for requests; its creation fails only when the
// system refuses the descriptors it needs.
[[nodiscard]] std::expected<std::unique_ptr<asio::io_context>, std::string> make_runtime();

// The connection as the frame operations see it. Reads and writes run on
// its io_context until they complete or the deadline passes (no deadline:
// they wait as long as it takes).
class ServiceStream final : public ByteSource, public ByteSink {
public:
    using Clock = platform::LocalStream::Clock;

    explicit ServiceStream(platform::LocalStream stream);

    void set_deadline(std::optional<Clock::time_point> deadline, std::string expired_text);

    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override;
    std::expected<std::size_t, std::string> write_some(std::span<const char> bytes) override;
    std::expected<void, std::string> flush() override;

private:
    std::string failure_text(const platform::StreamError& error) const;

    platform::LocalStream stream_;
    std::optional<Clock::time_point> deadline_;
    std::string expired_text_;
};

// One open connection: the buffered reading side and the writing side over
// the one socket or pipe, closed when the client is dropped.
class IpcClient {
public:
    explicit IpcClient(platform::LocalStream stream);

    [[nodiscard]] FrameReader& reader() { return *reader_; }
    [[nodiscard]] ServiceStream& stream() { return *stream_; }

private:
    // Behind pointers so the client moves without its buffer being copied.
    std::unique_ptr<FrameReader> reader_;
    std::unique_ptr<ServiceStream> stream_;
};

// Opens the endpoint (verbatim, the empty text included) without waiting: a
// missing service and a busy or full one fail at once with the system's
// text. Then checks who runs the service there.
[[nodiscard]] std::expected<IpcClient, std::string> ipc_connect(asio::io_context& io, std::string_view endpoint,
                                                                const ClientSettings& settings = {});

// The whole exchange on a fresh connection, closed before it returns.
[[nodiscard]] std::expected<Response, std::string> ipc_request(asio::io_context& io, std::string_view endpoint,
                                                              Request request, const ClientSettings& settings = {});

// The next event of a subscription; nullopt at the end of the stream. Waits
// as long as the service is silent.
[[nodiscard]] std::expected<std::optional<Event>, std::string> next_event(IpcClient& client);

// The synchronous entry of the service backend: runs the exchange on the
// backend's run time, blocking the calling thread until it ends.
[[nodiscard]] std::expected<Response, std::string> service_call(asio::io_context& runtime, std::string_view endpoint,
                                                               Request request, const ClientSettings& settings = {});

}  // namespace tesmir::ipc
