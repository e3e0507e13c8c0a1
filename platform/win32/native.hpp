// What the Windows implementation keeps behind the platform's opaque types.
#pragma once

#include <windows.h>

#include <utility>

#include "platform/pipe.hpp"

namespace tesmir::platform {

// An owned kernel handle.
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    [[nodiscard]] bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return valid(); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

struct PipeEnd::Native {
    UniqueHandle handle;
};

[[nodiscard]] inline PipeEnd pipe_end_from(UniqueHandle handle) {
    return PipeEnd(std::make_unique<PipeEnd::Native>(PipeEnd::Native{std::move(handle)}));
}

// The user of a token, as the text form of its security identifier.
[[nodiscard]] std::string token_user_sid(HANDLE token);

}  // namespace tesmir::platform
