// An owned file descriptor, and the byte-level operations on one that the
// POSIX implementation needs.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"

namespace tesmir::platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the descriptor held (errors of close are of no use here).
    void reset(int fd = -1) noexcept;
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Reads what is available, waiting for at least one byte; 0 is the end.
[[nodiscard]] std::expected<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<char> buffer);

// Writes all bytes, retrying short and interrupted writes.
[[nodiscard]] std::expected<void, OsError> write_all(const UniqueFd& fd, std::string_view bytes);

}  // namespace tesmir::platform
