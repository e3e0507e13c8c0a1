/*
 * POSIX forms of the text boundary: arguments are taken as given, the streams need no mode change,
 * and an interrupted read of standard input is retried.
 */
#include "platform/text.hpp"

#include <unistd.h>

#include <cerrno>

namespace tesmir::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void use_binary_standard_streams() noexcept {}

std::size_t read_standard_input(char* buffer, std::size_t size) noexcept {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

}  // namespace tesmir::platform
