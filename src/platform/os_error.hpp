// Operating-system error codes and their display texts.
#pragma once

#include <string>

namespace tesmir::platform {

// An errno value from a failed system call.
struct OsError {
    int code = 0;

    // The system's message for the code, trailing white space removed, then
    // " (os error N)": "No such file or directory (os error 2)".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const OsError&, const OsError&) = default;
};

// The error of the system call that just failed (errno).
[[nodiscard]] OsError last_os_error() noexcept;

}  // namespace tesmir::platform
