/*
 * Rebuilds the arguments as UTF-8 from the wide command line, switches the standard streams to
 * binary mode, and reads raw bytes from standard input.
 */
#include "platform/text.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/wide.hpp"

namespace tesmir::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the wide command line cannot be split, the narrow argv is returned as given.
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(from_wide(wide[i]));
    ::LocalFree(wide);
    return out;
}

void use_binary_standard_streams() noexcept {
    (void)::_setmode(::_fileno(stdin), _O_BINARY);
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

std::size_t read_standard_input(char* buffer, std::size_t size) noexcept {
    // The C runtime's read returns what a pipe has, as ReadFile does.
    const auto count = static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30));
    const int n = ::_read(::_fileno(stdin), buffer, count);
    // End of input and a failed read both come back as zero.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace tesmir::platform
