// A temporary folder for tests that run fake engines: a resource folder with
// the fake as bin/sing-box and bin/xray, a data folder, the fakes' scripts and
// records, and a check that no engine process is left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "event_recorder.hpp"
#include "platform/text.hpp"
#include "temp_dir.hpp"

namespace tesmir::testing {

// The fake engine program the build puts beside the tests.
[[nodiscard]] std::filesystem::path fake_engine_path();

struct EngineStart {
    long long monotonic_ns = 0;
    int pid = 0;
    std::vector<std::string> args;
};

class EngineSandbox {
public:
    EngineSandbox();
    EngineSandbox(const EngineSandbox&) = delete;
    EngineSandbox& operator=(const EngineSandbox&) = delete;
    // Kills whatever fake engine is still alive, so a failing test leaves none.
    ~EngineSandbox();

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
#ifdef _WIN32
    // Cyrillic letters and blanks: paths are built from UTF-8, never byte by byte.
    [[nodiscard]] std::filesystem::path data_dir() const { return root() / platform::path_from_utf8("данные Тесмир"); }
    [[nodiscard]] std::filesystem::path resource_dir() const { return root() / platform::path_from_utf8("ресурсы Тесмир"); }
#else
    [[nodiscard]] std::filesystem::path data_dir() const { return root() / "data dir"; }
    [[nodiscard]] std::filesystem::path resource_dir() const { return root() / "res"; }
#endif
    // "sing-box" or "xray" (with the system's executable suffix).
    [[nodiscard]] std::filesystem::path engine_exe(std::string_view engine) const;

    // The fake's instructions (see fake_engine.cpp); without one it lives until killed.
    void script(std::string_view engine, std::string_view text) const;
    void remove_engine(std::string_view engine) const;

    [[nodiscard]] std::vector<EngineStart> starts(std::string_view engine) const;
    // The fields after the tag of every log line tagged `tag` ("describe").
    [[nodiscard]] std::vector<std::vector<std::string>> log_records(std::string_view engine, std::string_view tag) const;
    // What the engine's config file held when it was asked to stop ("ontermcopy").
    [[nodiscard]] std::string config_at_term(std::string_view engine) const;

    // The pids the fakes logged for what they left behind ("child",
    // "grandchild"), all engines together.
    [[nodiscard]] std::vector<int> left_behind(std::string_view tag) const;

    // True when no engine started from here, nor anything it left behind, is
    // alive or left as a zombie.
    [[nodiscard]] bool no_engine_left() const;
    // Waits (bounded) until the process has ended, without reaping it.
    static bool wait_until_dead(int pid);

private:
    [[nodiscard]] std::vector<int> all_pids() const;
    [[nodiscard]] bool is_our_fake(int pid) const;

    TempDir dir_;
};

// Every process below this one that has not ended (zombies do not count).
[[nodiscard]] std::vector<int> live_descendants();
// How many descriptors this process holds open.
[[nodiscard]] std::size_t open_descriptors();

[[nodiscard]] std::string read_file(const std::filesystem::path& file);
// The permission bits of a file or folder.
[[nodiscard]] unsigned file_mode(const std::filesystem::path& file);

}  // namespace tesmir::testing
