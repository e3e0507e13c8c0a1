#include "platform/text.hpp"

namespace tesmir::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void use_binary_standard_streams() noexcept {}

}  // namespace tesmir::platform
