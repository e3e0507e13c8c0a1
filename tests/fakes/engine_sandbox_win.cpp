// The Windows side of EngineSandbox: the fake is bin\sing-box.exe and
// bin\xray.exe, processes are found by the ids they logged.
#include <windows.h>

#include "engine_sandbox.hpp"

namespace tesmir::testing {
namespace {

// Whether the process with this id still runs (an ended one may keep its
// object while someone holds a handle, but it is signalled then).
bool running(int pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

}  // namespace

EngineSandbox::~EngineSandbox() {
    for (int pid : all_pids()) {
        if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }
}

bool EngineSandbox::is_our_fake(int pid) const { return running(pid); }

bool EngineSandbox::no_engine_left() const {
    for (int pid : all_pids()) {
        if (running(pid)) return false;
    }
    return true;
}

bool EngineSandbox::wait_until_dead(int pid) {
    return eventually([pid] { return !running(pid); });
}

}  // namespace tesmir::testing
