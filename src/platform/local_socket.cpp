/*
 * Connects to a Unix stream socket by path, and reports the peer's user id and this process's, so
 * a caller can compare them.
 */
#include "src/platform/local_socket.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tesmir::platform {

std::expected<UniqueFd, OsError> connect_local_socket(std::string_view path) {
    if (path.empty()) return std::unexpected(OsError{ENOENT});
    // An embedded NUL would silently shorten the path the kernel sees, so it is refused.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(OsError{EINVAL});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte of sun_path for the terminating NUL, which the zero-filled address
    // already holds.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(OsError{ENAMETOOLONG});
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the family field, the path and that NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(last_os_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return std::unexpected(last_os_error());
    }
    return fd;
}

std::expected<std::uint32_t, OsError> socket_peer_uid(const UniqueFd& fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::unexpected(last_os_error());
    return static_cast<std::uint32_t>(peer.uid);
}

std::uint32_t effective_user_id() noexcept { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace tesmir::platform
