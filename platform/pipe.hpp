// One end of an anonymous pipe: what an engine's standard output and standard
// error reach us through, and what tests feed a reader with.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "platform/os_error.hpp"

namespace tesmir::platform {

class PipeEnd {
public:
    struct Native;  // the system's handle, known only to the implementation

    PipeEnd() noexcept;
    explicit PipeEnd(std::unique_ptr<Native> native) noexcept;
    PipeEnd(PipeEnd&&) noexcept;
    PipeEnd& operator=(PipeEnd&&) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    // Closes the end (errors of closing are of no use here).
    ~PipeEnd();

    [[nodiscard]] bool is_open() const noexcept;
    explicit operator bool() const noexcept { return is_open(); }
    void close() noexcept;

    // Reads what is available, at most buffer.size() bytes, waiting for at
    // least one; 0 is the end of the stream (every writer has gone).
    [[nodiscard]] std::expected<std::size_t, OsError> read_some(std::span<char> buffer);

    // Writes all bytes, retrying short and interrupted writes.
    [[nodiscard]] std::expected<void, OsError> write_all(std::string_view bytes);

    [[nodiscard]] Native* native() const noexcept { return native_.get(); }

private:
    std::unique_ptr<Native> native_;
};

struct Pipe {
    PipeEnd read_end;
    PipeEnd write_end;
};

// A pipe neither of whose ends a child inherits.
[[nodiscard]] std::expected<Pipe, OsError> make_pipe();

}  // namespace tesmir::platform
