/*
 * A stream to a service's named pipe on Windows, with the peer's user read from the token of the
 * process that serves the pipe. open connects to a pipe that already exists and hands its handle
 * to an asio stream handle bound to the caller's io_context. Each read or write then runs that
 * context through run_until until the operation completes or the optional deadline passes, and on
 * expiry the pending operation is cancelled. result_of maps the outcome: an expiry is a timed-out
 * StreamError, end of file and a broken or disconnected pipe are a zero-byte end, and any other
 * error keeps its code.
 */
#include "platform/local_stream.hpp"

#include <windows.h>

#include <utility>

#include <asio/windows/stream_handle.hpp>

#include "platform/asio_run.hpp"
#include "platform/win32/native.hpp"
#include "platform/win32/security.hpp"
#include "platform/win32/wide.hpp"

namespace tesmir::platform {

// The io_context is held by pointer, so it must outlive the stream; the pipe handle is owned by
// the asio stream handle.
struct LocalStream::Native {
    asio::io_context* io;
    asio::windows::stream_handle pipe;
};

namespace {

std::expected<std::size_t, StreamError> result_of(const detail::RunOutcome& outcome) {
    // Expiry is checked before the error code, so an operation that ran out of time is reported as
    // expired whatever code its cancellation left.
    if (outcome.expired) return std::unexpected(StreamError{true, {}});
    if (outcome.error == asio::error::eof) return std::size_t{0};
    // The service closed its end (109) or left the pipe (233): the end of the stream.
    if (outcome.error.value() == ERROR_BROKEN_PIPE || outcome.error.value() == ERROR_PIPE_NOT_CONNECTED) {
        return std::size_t{0};
    }
    if (outcome.error) return std::unexpected(StreamError{false, OsError{outcome.error.value()}});
    return outcome.transferred;
}

// The well-known SID of the Local System account; is_system compares the text form exactly.
constexpr std::string_view kLocalSystem = "S-1-5-18";

}  // namespace

UserIdentity UserIdentity::current() {
    auto user = platform::current_user();
    // When the current user cannot be read the identity is an empty text, which never matches the
    // Local System SID.
    return UserIdentity(user ? user->text() : std::string());
}

bool UserIdentity::is_system() const { return text_ == kLocalSystem; }

std::string_view UserIdentity::system_account_name() { return "SYSTEM"; }

std::string UserIdentity::describe() const { return "user " + text_; }

std::expected<LocalStream, OsError> LocalStream::open(asio::io_context& io, std::string_view endpoint) {
    const std::wstring path = to_wide(endpoint);
    // No sharing; overlapped, so that every read and write completes through
    // the io_context; the service may identify us but not act as us.
    UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    // No pipe (2), every instance busy (231): no waiting for a free one.
    if (!handle) return std::unexpected(last_os_error());
    asio::windows::stream_handle pipe(io);
    std::error_code ec;
    // On failure the UniqueHandle still owns the handle and closes it on return.
    pipe.assign(handle.get(), ec);
    if (ec) return std::unexpected(OsError{ec.value()});
    (void)handle.release();
    return LocalStream(std::make_unique<Native>(Native{&io, std::move(pipe)}));
}

LocalStream::LocalStream(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
LocalStream::LocalStream(LocalStream&&) noexcept = default;
LocalStream& LocalStream::operator=(LocalStream&&) noexcept = default;
LocalStream::~LocalStream() = default;

std::expected<UserIdentity, OsError> LocalStream::peer_user() const {
    // The process that serves the pipe, and the user its token names.
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(native_->pipe.native_handle(), &server)) return std::unexpected(last_os_error());
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process) return std::unexpected(last_os_error());
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::unexpected(last_os_error());
    // Owned only once OpenProcessToken has succeeded, so the token is closed on every later
    // return.
    UniqueHandle owned(token);
    auto user = token_user(token);
    if (!user) return std::unexpected(user.error());
    // The peer is given in the same SID text form that current() uses.
    return UserIdentity::from_text(user->text());
}

std::expected<std::size_t, StreamError> LocalStream::read_some(std::span<char> buffer,
                                                               std::optional<Clock::time_point> deadline) {
    auto& pipe = native_->pipe;
    return result_of(detail::run_until(
        *native_->io, deadline,
        [&](auto handler) { pipe.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler)); },
        [&] {
            std::error_code ignored;
            pipe.cancel(ignored);
        }));
}

std::expected<std::size_t, StreamError> LocalStream::write_some(std::span<const char> bytes,
                                                                std::optional<Clock::time_point> deadline) {
    auto& pipe = native_->pipe;
    return result_of(detail::run_until(
        *native_->io, deadline,
        [&](auto handler) { pipe.async_write_some(asio::buffer(bytes.data(), bytes.size()), std::move(handler)); },
        [&] {
            std::error_code ignored;
            pipe.cancel(ignored);
        }));
}

}  // namespace tesmir::platform
