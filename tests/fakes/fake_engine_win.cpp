// The Windows stand-in for sing-box and Xray: the same script beside the
// executable (<executable>.script) and the same log (<executable>.log) as
// fake_engine.cpp, with the instructions that mean something here:
//
//   out TEXT / err TEXT      TEXT and a line feed on standard output / error
//   outhex HEX / errhex HEX  raw bytes
//   errlines N               "line 1" to "line N" on standard error
//   sleep MS                 wait
//   exit CODE                end now with CODE
//   env NAME                 log "env", NAME, and "set" and the value or "unset"
//   leavechild               start a copy of itself that holds our pipes,
//                            logs "child" and its pid and lives until killed
//
// Every start logs "start", a monotonic time in ns, the pid and the
// arguments as the command line gives them (UTF-8), separated by tabs.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring self_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) ::ExitProcess(90);
    buffer.resize(n);
    return buffer;
}

void write_all(DWORD which, const std::string& bytes) {
    HANDLE out = ::GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return;
        done += n;
    }
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void append_log(const std::wstring& self, const std::string& line) {
    std::ofstream(std::wstring(self + L".log").c_str(), std::ios::binary | std::ios::app) << line;
}

[[noreturn]] void live_until_killed() {
    for (;;) ::Sleep(INFINITE);
}

}  // namespace

int main() {
    const std::wstring self = self_path();
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc == 2 && std::wstring_view(argv[1]) == L"--left-behind") {
        // The child that "leavechild" starts, logged in its parent's log.
        append_log(self, "child\t" + std::to_string(::GetCurrentProcessId()) + "\n");
        live_until_killed();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::string start = "start\t" + std::to_string(ns) + "\t" + std::to_string(::GetCurrentProcessId());
    for (int i = 1; i < argc; ++i) start += "\t" + utf8(argv[i]);
    append_log(self, start + "\n");

    std::vector<std::string> lines;
    {
        std::ifstream script(std::wstring(self + L".script").c_str(), std::ios::binary);
        for (std::string line; std::getline(script, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    for (const auto& line : lines) {
        auto blank = line.find(' ');
        std::string op = line.substr(0, blank);
        std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (op == "out") {
            write_all(STD_OUTPUT_HANDLE, arg + "\n");
        } else if (op == "err") {
            write_all(STD_ERROR_HANDLE, arg + "\n");
        } else if (op == "outhex") {
            write_all(STD_OUTPUT_HANDLE, from_hex(arg));
        } else if (op == "errhex") {
            write_all(STD_ERROR_HANDLE, from_hex(arg));
        } else if (op == "errlines") {
            int n = std::stoi(arg);
            for (int i = 1; i <= n; ++i) write_all(STD_ERROR_HANDLE, "line " + std::to_string(i) + "\n");
        } else if (op == "sleep") {
            ::Sleep(static_cast<DWORD>(std::stoi(arg)));
        } else if (op == "exit") {
            return std::stoi(arg);
        } else if (op == "env") {
            std::wstring name(arg.begin(), arg.end());
            wchar_t value[4096];
            DWORD n = ::GetEnvironmentVariableW(name.c_str(), value, 4096);
            append_log(self, "env\t" + arg + (n > 0 ? "\tset\t" + utf8({value, n}) : std::string("\tunset")) + "\n");
        } else if (op == "leavechild") {
            // Inherits every inheritable handle, our standard output and error among them.
            std::wstring line_text = L"\"" + self + L"\" --left-behind";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
            startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
            PROCESS_INFORMATION info{};
            if (!::CreateProcessW(self.c_str(), line_text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &info)) {
                return 92;
            }
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
        }
    }
    live_until_killed();
}
