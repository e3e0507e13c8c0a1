// Paths and arguments as UTF-8 text. Inside the program every text is UTF-8;
// at the system boundary Windows wants UTF-16, and a path built from a narrow
// string there would be read in the ANSI code page, so paths go through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesmir::platform {

[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// The program's command-line arguments as UTF-8, the program's name first
// (Windows: from the UTF-16 command line, not the ANSI argv).
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard input and output carry bytes unchanged (Windows: no CR LF
// translation), so the program's lines are the same bytes everywhere.
void use_binary_standard_streams() noexcept;

// Reads what standard input has, up to `size` bytes, waiting only until some
// bytes are there (a request line on a pipe is answered before the next is
// sent). 0 at the end of the input or when it cannot be read.
[[nodiscard]] std::size_t read_standard_input(char* buffer, std::size_t size) noexcept;

}  // namespace tesmir::platform
