// The process's peak resident memory, for tests that show what an input of
// any size costs.
#pragma once

#include <fstream>
#include <string>

namespace tesmir::testing {

// In KiB (VmHWM); -1 where the system does not say (anything but Linux).
inline long peak_resident_kib() {
#ifdef __linux__
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
#endif
    return -1;
}

}  // namespace tesmir::testing
