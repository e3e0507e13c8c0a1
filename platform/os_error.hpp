// Operating-system error codes and their display texts.
#pragma once

#include <string>

namespace tesmir::platform {

// The code of a failed system call: an errno value on POSIX, a GetLastError
// value on Windows.
struct OsError {
    int code = 0;

    // The system's message for the code in its default language, trailing
    // white space removed, then " (os error N)": "No such file or directory
    // (os error 2)", "The system cannot find the file specified. (os error 2)".
    [[nodiscard]] std::string text() const;

    friend bool operator==(const OsError&, const OsError&) = default;
};

// The error of the system call that just failed.
[[nodiscard]] OsError last_os_error() noexcept;

// The system's message alone, without the code (what text() is built from).
[[nodiscard]] std::string system_message(int code);

}  // namespace tesmir::platform
