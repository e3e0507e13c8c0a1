/*
 * Gives POSIX pipe ends their behaviour: make_pipe creates both descriptors close-on-exec and
 * wraps each in a PipeEnd, whose reads and writes go to the free read_some and write_all over its
 * UniqueFd. An end that is closed or moved from returns EBADF and never touches a descriptor.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/native.hpp"

namespace tesmir::platform {

void UniqueFd::reset(int fd) noexcept {
    // Only a non-negative descriptor is closed, so resetting an empty UniqueFd closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // Zero means end of stream, or an empty buffer.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

std::expected<void, OsError> write_all(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        // A short write keeps the rest for the next round: with 10 bytes and 4 written, the loop
        // writes the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

PipeEnd::PipeEnd() noexcept = default;
PipeEnd::PipeEnd(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
PipeEnd::PipeEnd(PipeEnd&&) noexcept = default;
PipeEnd& PipeEnd::operator=(PipeEnd&&) noexcept = default;
PipeEnd::~PipeEnd() = default;

bool PipeEnd::is_open() const noexcept { return native_ && native_->fd.valid(); }
void PipeEnd::close() noexcept { native_.reset(); }

std::expected<std::size_t, OsError> PipeEnd::read_some(std::span<char> buffer) {
    if (!is_open()) return std::unexpected(OsError{EBADF});
    return platform::read_some(native_->fd, buffer);
}

std::expected<void, OsError> PipeEnd::write_all(std::string_view bytes) {
    if (!is_open()) return std::unexpected(OsError{EBADF});
    return platform::write_all(native_->fd, bytes);
}

std::expected<Pipe, OsError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    return Pipe{pipe_end_from(UniqueFd(fds[0])), pipe_end_from(UniqueFd(fds[1]))};
}

}  // namespace tesmir::platform
