// The Windows side of EngineSandbox: the fake is bin\sing-box.exe and
// bin\xray.exe, processes are found by the ids they logged.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "engine_sandbox.hpp"
#include "platform/folders.hpp"

namespace tesmir::testing {
namespace {

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = line.find(separator, start);
        parts.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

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

std::filesystem::path fake_engine_path() { return std::filesystem::path(TESMIR_BIN_DIR) / "fake-engine.exe"; }

EngineSandbox::EngineSandbox() {
    std::filesystem::create_directories(resource_dir() / "bin");
    std::filesystem::create_directories(data_dir());
    for (auto engine : {"sing-box", "xray"}) std::filesystem::copy_file(fake_engine_path(), engine_exe(engine));
}

EngineSandbox::~EngineSandbox() {
    for (int pid : all_pids()) {
        if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }
}

std::filesystem::path EngineSandbox::engine_exe(std::string_view engine) const {
    return resource_dir() / "bin" / (std::string(engine) + std::string(platform::kExecutableSuffix));
}

void EngineSandbox::script(std::string_view engine, std::string_view text) const {
    std::ofstream(std::filesystem::path(engine_exe(engine).wstring() + L".script"), std::ios::binary) << text;
}

void EngineSandbox::remove_engine(std::string_view engine) const { std::filesystem::remove(engine_exe(engine)); }

std::vector<EngineStart> EngineSandbox::starts(std::string_view engine) const {
    std::vector<EngineStart> list;
    std::ifstream log(std::filesystem::path(engine_exe(engine).wstring() + L".log"), std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        auto parts = split(line, '\t');
        if (parts.size() < 3 || parts[0] != "start") continue;
        EngineStart start{std::stoll(parts[1]), std::stoi(parts[2]), {}};
        start.args.assign(parts.begin() + 3, parts.end());
        list.push_back(std::move(start));
    }
    return list;
}

std::vector<std::vector<std::string>> EngineSandbox::log_records(std::string_view engine, std::string_view tag) const {
    std::vector<std::vector<std::string>> records;
    std::ifstream log(std::filesystem::path(engine_exe(engine).wstring() + L".log"), std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        auto parts = split(line, '\t');
        if (parts[0] != tag) continue;
        parts.erase(parts.begin());
        records.push_back(std::move(parts));
    }
    return records;
}

std::vector<int> EngineSandbox::left_behind(std::string_view tag) const {
    std::vector<int> pids;
    for (auto engine : {"sing-box", "xray"}) {
        for (const auto& record : log_records(engine, tag)) pids.push_back(std::stoi(record.at(0)));
    }
    return pids;
}

std::vector<int> EngineSandbox::all_pids() const {
    std::vector<int> pids;
    for (auto engine : {"sing-box", "xray"}) {
        for (const auto& start : starts(engine)) pids.push_back(start.pid);
    }
    for (int pid : left_behind("child")) pids.push_back(pid);
    return pids;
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

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace tesmir::testing
