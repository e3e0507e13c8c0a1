// The signals that ask the program to end: SIGTERM (a service manager's stop,
// `kill`) and SIGINT (Ctrl+C in a terminal).
#pragma once

#include <csignal>

namespace tesmir::platform {

inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};

}  // namespace tesmir::platform
