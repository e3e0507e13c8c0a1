/*
 * Owns file descriptors, and wraps pipe, read and write, retrying read and write on EINTR.
 */
#include "src/platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tesmir::platform {

void UniqueFd::reset(int fd) noexcept {
    // The old descriptor is closed before the new one is stored; a close failure is ignored.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<Pipe, OsError> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec from creation, so no child inherits them unless a spawn maps
    // them explicitly.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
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
        // A short write leaves the rest for the next pass. Empty input returns success without
        // calling write.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tesmir::platform
