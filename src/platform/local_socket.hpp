// Client side of a Unix domain stream socket: what stands in for the
// service's named pipe here.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "src/platform/os_error.hpp"
#include "src/platform/unique_fd.hpp"

namespace tesmir::platform {

// Connects to the socket at `path`; the descriptor is close-on-exec and
// non-blocking, so a service whose queue is full fails at once (EAGAIN)
// instead of holding the caller. An empty path is ENOENT (the kernel would
// read it as an abstract name), a path too long for a socket ENAMETOOLONG.
[[nodiscard]] std::expected<UniqueFd, OsError> connect_local_socket(std::string_view path);

// The user id of the process that holds the other end.
[[nodiscard]] std::expected<std::uint32_t, OsError> socket_peer_uid(const UniqueFd& fd);

// The user id this program runs as.
[[nodiscard]] std::uint32_t effective_user_id() noexcept;

}  // namespace tesmir::platform
