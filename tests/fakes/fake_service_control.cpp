/*
 * Sets up the fake service for one test and drives it as a child process. The constructor writes
 * the script as JSON into the given folder and calls start. start launches the fake-service
 * program with the socket, script and log paths, then blocks until the child prints its "ready"
 * line. stop terminates the child and removes the socket file. start can run again afterwards with
 * the same paths, so the script is reused and the log keeps growing. log and log_of read that log
 * back, and send and steps build the script entries.
 */
#include "fake_service_control.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tesmir::testing {

using core::Json;

Json send(std::string text) {
    // Text that is not valid UTF-8 goes out as send_hex instead, two lowercase hex digits per
    // byte; the bytes C3 0A become "c30a", which the fake turns back into bytes pair by pair.
    if (core::is_valid_utf8(text)) return Json{{"send", std::move(text)}};
    std::string hex;
    for (unsigned char c : text) hex += fmt::format("{:02x}", c);
    return Json{{"send_hex", hex}};
}

Json steps(std::initializer_list<Json> list) {
    Json out = Json::array();
    for (const auto& step : list) out.push_back(step);
    return out;
}

std::filesystem::path fake_service_path() { return std::filesystem::path(TESMIR_BIN_DIR) / "fake-service"; }

FakeService::FakeService(const std::filesystem::path& dir, Json script, std::optional<std::uint32_t> as_user)
    : dir_(dir),
      endpoint_((dir / "svc.sock").string()),
      log_path_(dir / "svc.log"),
      script_path_(dir / "svc.script.json"),
      as_user_(as_user) {
    std::ofstream(script_path_) << script.dump();
    start();
}

FakeService::~FakeService() { stop(); }

void FakeService::start() {
    // While a child is held this does nothing, so a second call never launches a second fake on
    // the same socket.
    if (child_) return;
    std::vector<std::string> args = {"--socket", endpoint_, "--script", script_path_.string(), "--log",
                                     log_path_.string()};
    if (as_user_) {
        args.push_back("--as-user");
        args.push_back(std::to_string(*as_user_));
    }
    auto spawned = platform::spawn_process(fake_service_path(), args);
    if (!spawned) throw std::runtime_error("fake-service: " + spawned.error().text());
    child_ = std::move(*spawned);
    // "ready" once it listens; the end of its output means it failed.
    std::string said;
    std::array<char, 64> buffer{};
    // Reads stdout only until the first line feed, or until the pipe ends or fails; a fake that
    // exits at once leaves said empty.
    while (said.find('\n') == std::string::npos) {
        auto n = child_->stdout_pipe.read_some(buffer);
        if (!n || *n == 0) break;
        said.append(buffer.data(), *n);
    }
    // On failure, stderr is read until it closes so the exception carries the fake's own message.
    // stop runs first because a throwing constructor never reaches the destructor.
    if (said != "ready\n") {
        std::string err;
        for (;;) {
            auto n = child_->stderr_pipe.read_some(buffer);
            if (!n || *n == 0) break;
            err.append(buffer.data(), *n);
        }
        stop();
        throw std::runtime_error("fake-service did not start: " + err);
    }
}

void FakeService::stop() {
    if (!child_) return;
    // Waits up to 2000 ms for the child to be gone before the handle is dropped.
    child_->process.terminate_and_wait(std::chrono::milliseconds(2000));
    child_.reset();
    // Killed rather than stopped, it may have left its socket.
    std::error_code ec;
    // The error_code overload keeps a socket that is already removed from raising an exception.
    std::filesystem::remove(endpoint_, ec);
}

std::vector<Json> FakeService::log() const {
    std::vector<Json> out;
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line)) {
        // A line that does not parse is skipped rather than failing the whole read.
        auto entry = core::parse_json(line);
        if (entry) out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<Json> FakeService::log_of(std::string_view cmd) const {
    std::vector<Json> out;
    for (auto& entry : log()) {
        if (entry["cmd"] == cmd) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tesmir::testing
