// Starts and stops the fake service (fake_service.cpp) for one test: a
// socket in a temporary folder, a script, and the log of what it was asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "engine_sandbox.hpp"
#include "platform/process.hpp"

namespace tesmir::testing {

// A reply or event line as the fake sends it.
[[nodiscard]] core::Json send(std::string text);
// Steps of one connection.
[[nodiscard]] core::Json steps(std::initializer_list<core::Json> list);

class FakeService {
public:
    // Starts at once on `dir`/svc.sock. With `as_user` the fake drops to that
    // user before it binds (only root may ask for that).
    FakeService(const std::filesystem::path& dir, core::Json script, std::optional<std::uint32_t> as_user = {});
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    // Stops it, so no test leaves a fake running.
    ~FakeService();

    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

    // SIGTERM: the fake removes its socket and leaves; returns once it is gone.
    void stop();
    // Again on the same socket, with the same script; the log goes on.
    void start();

    // The request of every connection so far ({"n","cmd","line","accept_ns","others_open"}).
    [[nodiscard]] std::vector<core::Json> log() const;
    // Entries with that cmd.
    [[nodiscard]] std::vector<core::Json> log_of(std::string_view cmd) const;

private:
    std::filesystem::path dir_;
    std::string endpoint_;
    std::filesystem::path log_path_;
    std::filesystem::path script_path_;
    std::optional<std::uint32_t> as_user_;
    std::optional<platform::SpawnedChild> child_;
};

// The path of the fake program.
[[nodiscard]] std::filesystem::path fake_service_path();

}  // namespace tesmir::testing
