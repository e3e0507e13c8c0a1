// What EngineSandbox does the same way on every system: the folders, the
// fake's script beside it and the log it writes.
#include <fstream>
#include <sstream>

#include "engine_sandbox.hpp"
#include "platform/folders.hpp"

namespace tesmir::testing {
namespace {

// Always returns at least one part: an empty line gives one empty string, and "start\t5\t42" gives
// "start", "5", "42"; a trailing separator leaves an empty last part.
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

// A file beside the fake engine: "sing-box.exe.log" and the like.
std::filesystem::path beside(std::filesystem::path exe, const char* suffix) {
    // Appending to the path lengthens the file name itself, unlike the / operator, which would add
    // a folder level.
    exe += suffix;
    return exe;
}

}  // namespace

std::filesystem::path fake_engine_path() {
    return std::filesystem::path(TESMIR_BIN_DIR) / ("fake-engine" + std::string(platform::kExecutableSuffix));
}

EngineSandbox::EngineSandbox() {
    // The bin folder must exist before copy_file, which does not create parents; both engines are
    // copies of one fake, told apart only by the path they run from.
    std::filesystem::create_directories(resource_dir() / "bin");
    std::filesystem::create_directories(data_dir());
    for (auto engine : {"sing-box", "xray"}) std::filesystem::copy_file(fake_engine_path(), engine_exe(engine));
}

std::filesystem::path EngineSandbox::engine_exe(std::string_view engine) const {
    return resource_dir() / "bin" / (std::string(engine) + std::string(platform::kExecutableSuffix));
}

void EngineSandbox::script(std::string_view engine, std::string_view text) const {
    // Each call replaces the whole script; the fake reads it once when it starts, so a script must
    // be written before the engine is launched.
    std::ofstream(beside(engine_exe(engine), ".script"), std::ios::binary) << text;
}

void EngineSandbox::remove_engine(std::string_view engine) const { std::filesystem::remove(engine_exe(engine)); }

std::vector<EngineStart> EngineSandbox::starts(std::string_view engine) const {
    std::vector<EngineStart> list;
    std::ifstream log(beside(engine_exe(engine), ".log"), std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        auto parts = split(line, '\t');
        // Fields are the tag, the monotonic time in ns, the pid and then the arguments; a missing
        // log gives an empty list.
        if (parts.size() < 3 || parts[0] != "start") continue;
        EngineStart start{std::stoll(parts[1]), std::stoi(parts[2]), {}};
        start.args.assign(parts.begin() + 3, parts.end());
        list.push_back(std::move(start));
    }
    return list;
}

std::vector<std::vector<std::string>> EngineSandbox::log_records(std::string_view engine, std::string_view tag) const {
    std::vector<std::vector<std::string>> records;
    std::ifstream log(beside(engine_exe(engine), ".log"), std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        auto parts = split(line, '\t');
        // parts[0] always exists because split never returns an empty list.
        if (parts[0] != tag) continue;
        parts.erase(parts.begin());
        records.push_back(std::move(parts));
    }
    return records;
}

std::vector<int> EngineSandbox::left_behind(std::string_view tag) const {
    std::vector<int> pids;
    for (auto engine : {"sing-box", "xray"}) {
        // The first field after the tag is the pid; at and stoi throw when a record is empty or
        // not a number.
        for (const auto& record : log_records(engine, tag)) pids.push_back(std::stoi(record.at(0)));
    }
    return pids;
}

// Both platform destructors and no_engine_left take their pids from here: every logged engine
// start plus every child and grandchild the fakes reported.
std::vector<int> EngineSandbox::all_pids() const {
    std::vector<int> pids;
    for (auto engine : {"sing-box", "xray"}) {
        for (const auto& start : starts(engine)) pids.push_back(start.pid);
    }
    for (auto tag : {"child", "grandchild"}) {
        for (int pid : left_behind(tag)) pids.push_back(pid);
    }
    return pids;
}

std::string read_file(const std::filesystem::path& file) {
    // A file that cannot be opened yields an empty string, which the /proc scan relies on for
    // processes that vanished mid-read.
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace tesmir::testing
