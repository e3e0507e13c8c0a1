// What the updater tests run against: a temporary folder, the local HTTPS
// update server and minisign keys made by the minisign tool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/updater/updater.hpp"
#include "temp_dir.hpp"

namespace tesmir::updater::testing {

using tesmir::testing::TempDir;

[[nodiscard]] std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);
[[nodiscard]] std::string base64(std::string_view bytes);

// A port on 127.0.0.1 where nothing listens (bound, read back, released).
[[nodiscard]] int closed_port();

// The server of update_server.py: files under root() are served by path.
class UpdateServer {
public:
    explicit UpdateServer(const std::filesystem::path& work_dir);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    [[nodiscard]] bool running() const { return port_ > 0; }
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] std::string ca_file() const { return (dir_ / "ca.pem").string(); }

    // Serves `bytes` at `path` with the status 200, or with `status`.
    void put(std::string_view path, std::string_view bytes, int status = 200);
    // Answers `path` with `status` and no body.
    void answer_status(std::string_view path, int status);

    // One line "PATH ACCEPT" for every request so far.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    std::filesystem::path dir_;
    std::filesystem::path root_;
    int pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

// A key pair; the secret half never leaves the temporary folder.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& dir);

    [[nodiscard]] bool made() const { return made_; }
    // The updater's pubkey setting: Base64 of the public-key file.
    [[nodiscard]] std::string pubkey() const;
    // The minisign file text of a signature over `bytes` (legacy: "Ed").
    [[nodiscard]] std::string sign_file(std::string_view bytes, bool legacy = false,
                                        std::string_view trusted_comment = "timestamp:1 file:package") const;
    // What release documents carry: Base64 of that file, by default vouching
    // for the release the tests offer (0.5.0 for linux-x86_64).
    [[nodiscard]] std::string sign(std::string_view bytes, bool legacy = false,
                                   std::string_view trusted_comment = "tesmir 0.5.0 linux-x86_64") const;

private:
    std::filesystem::path dir_;
    bool made_ = false;
};

// The fake installer's bytes (a shell script that records its arguments in
// "$0.ran").
[[nodiscard]] std::string fake_installer();

// Waits, within a bound, for `file` to appear; false when it did not.
[[nodiscard]] bool wait_for_file(const std::filesystem::path& file);

// Every regular file below `dir`.
[[nodiscard]] std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir);

// Settings that point at `server` and trust `key`, storing installers in `dir`.
[[nodiscard]] UpdaterSettings test_settings(const UpdateServer& server, const SigningKey& key,
                                            const std::filesystem::path& dir);

}  // namespace tesmir::updater::testing
