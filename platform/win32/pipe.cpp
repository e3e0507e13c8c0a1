/*
 * Windows pipe ends over owned handles, with blocking reads and writes. A PipeEnd holds its handle
 * through Native, so both close and destruction close it, and an operation on a closed or empty
 * end fails with an invalid-handle error. make_pipe returns the read end first, then the write
 * end.
 */
#include <windows.h>

#include <algorithm>

#include "platform/win32/native.hpp"

namespace tesmir::platform {

PipeEnd::PipeEnd() noexcept = default;
PipeEnd::PipeEnd(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
PipeEnd::PipeEnd(PipeEnd&&) noexcept = default;
PipeEnd& PipeEnd::operator=(PipeEnd&&) noexcept = default;
PipeEnd::~PipeEnd() = default;

bool PipeEnd::is_open() const noexcept { return native_ && native_->handle.valid(); }
void PipeEnd::close() noexcept { native_.reset(); }

std::expected<std::size_t, OsError> PipeEnd::read_some(std::span<char> buffer) {
    if (!is_open()) return std::unexpected(OsError{ERROR_INVALID_HANDLE});
    DWORD n = 0;
    // Each call asks for at most 1 GiB so the size fits a DWORD; a larger buffer is only partly
    // filled.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30));
    if (!::ReadFile(native_->handle.get(), buffer.data(), size, &n, nullptr)) {
        // Every writer has closed its end: that is the end of the stream.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
        return std::unexpected(last_os_error());
    }
    return static_cast<std::size_t>(n);
}

std::expected<void, OsError> PipeEnd::write_all(std::string_view bytes) {
    if (!is_open()) return std::unexpected(OsError{ERROR_INVALID_HANDLE});
    // WriteFile may write fewer bytes than asked, so the loop moves past the count written until
    // nothing is left.
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (!::WriteFile(native_->handle.get(), bytes.data(), size, &n, nullptr)) return std::unexpected(last_os_error());
        bytes.remove_prefix(n);
    }
    return {};
}

std::expected<Pipe, OsError> make_pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Not inheritable: a child gets only what spawn_process hands it.
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return std::unexpected(last_os_error());
    return Pipe{pipe_end_from(UniqueHandle(read_end)), pipe_end_from(UniqueHandle(write_end))};
}

}  // namespace tesmir::platform
