// Signed updates: the check at start, check_update and install_update.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app_handle.hpp"
#include "src/updater/minisign.hpp"
#include "src/updater/update_info.hpp"
#include "src/updater/version.hpp"

namespace tesmir::updater {

// What the updater is built with. The program uses default_settings() (the
// build's configuration); tests bring their own server, key and authority.
struct UpdaterSettings {
    std::string endpoint;         // the release document, https://…
    std::string pubkey;           // Base64 of the minisign public-key file
    std::string install_mode;     // "passive", "basicUi" or "quiet"
    std::string target;           // this platform's key under "platforms"
    std::string current_version;  // the version running now
    std::string ca_file;          // trusted authorities; empty: the system's store
    std::filesystem::path download_dir;  // where the installer is stored; empty: the temporary folder
};

[[nodiscard]] UpdaterSettings default_settings();

// Why a build whose endpoint was left empty asks no one for updates.
inline constexpr std::string_view kNoReleaseAddress =
    "this build has no release address (TESMIR_UPDATER_ENDPOINT was not set when it was built)";

// A newer release that the document offers for this platform.
struct Release {
    UpdateInfo info;
    std::string url;
    std::string signature;
};

// Largest release document and package the updater accepts.
inline constexpr std::size_t kMaxDocumentBytes = 1U << 20;
inline constexpr std::size_t kMaxPackageBytes = 1U << 30;

// Reads a release document (the body of a successful answer): nothing when
// its version is not above `current`, else the release with the download for
// `target`, from "platforms" or, failing that, from the top level.
[[nodiscard]] std::expected<std::optional<Release>, std::string> parse_release_document(std::string_view body,
                                                                                      const Version& current,
                                                                                      std::string_view target);

// Whether a trusted comment names `version` and `target`: both stand in it as
// words of their own (separated by blanks or tabs), in any order.
[[nodiscard]] bool comment_names_release(std::string_view comment, std::string_view version, std::string_view target);

// The installer's arguments for an install mode.
[[nodiscard]] std::vector<std::string> installer_args(std::string_view install_mode);

class Updater {
public:
    // Fails when the settings are unusable: no endpoint (kNoReleaseAddress),
    // an endpoint that is not HTTPS, a public key that is not a minisign key,
    // an unknown install mode or a current version that does not read.
    [[nodiscard]] static std::expected<Updater, std::string> create(UpdaterSettings settings);

    // One request to the endpoint: nothing when there is no newer release
    // (status 204, or a version not above the running one).
    [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;

    // The package bytes; an unsuccessful status gives "Download request
    // failed with status: …".
    [[nodiscard]] std::expected<std::string, std::string> download(const Release& release) const;

    // The signature must hold for the package and its trusted comment must
    // name the announced version and this platform's key, so a signed older
    // package cannot be offered as a newer release.
    [[nodiscard]] std::expected<void, std::string> verify(std::string_view package, const Release& release) const;

    // Stores a verified package as the installer and starts it detached.
    [[nodiscard]] std::expected<void, std::string> launch(std::string_view package, const Release& release) const;

    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

private:
    Updater(UpdaterSettings settings, MinisignPublicKey key, Version current)
        : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

    UpdaterSettings settings_;
    MinisignPublicKey key_;
    Version current_;
};

// The check behind the command check_update: the newer release's UpdateInfo,
// nothing when there is none, or the error's text.
[[nodiscard]] std::expected<std::optional<UpdateInfo>, std::string> check_update(const UpdaterSettings& settings);

// The command install_update: check again, download, verify, start the
// installer and ask `app` to exit with code 0 (the backend is left alone). A
// package whose signature does not verify is never stored or started.
[[nodiscard]] std::expected<void, std::string> install_update(app::AppHandle& app, const UpdaterSettings& settings);

// The check of every start: emits "update-available" with the UpdateInfo of
// a newer release; on failure writes "vurdo: update check failed: {}" to
// standard error. Once, no retry. Without an endpoint it asks no one and
// says so on standard error: "vurdo: update check skipped: {kNoReleaseAddress}".
void check_update_at_start(app::AppHandle& app, const UpdaterSettings& settings);

// Hands a task to the shell's task pool, which runs it on one of its workers.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Hands check_update_at_start to the task pool; returns at once.
void spawn_update_check(const TaskSpawner& spawn, std::shared_ptr<app::AppHandle> app);
void spawn_update_check(const TaskSpawner& spawn, std::shared_ptr<app::AppHandle> app, UpdaterSettings settings);

}  // namespace tesmir::updater
