/*
 * Checks for, downloads, verifies and starts application updates described by a release document.
 * Updater::create validates the settings and the trusted key. check fetches and parses the
 * document into a Release only when its version is newer. download, verify and launch then run in
 * that order on the same Release, the package passing from download to the other two. check_update
 * and install_update wrap these steps, turning exceptions into error texts; the start-up check
 * runs on a spawned task and only reports to stderr or emits an event.
 */
#include "src/updater/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <system_error>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/text.hpp"
#include "platform/process.hpp"
#include "src/identity/app_identity.hpp"
#include "src/updater/http.hpp"
#include "src/updater/updater_config.hpp"

namespace tesmir::updater {
namespace {

using core::Json;

std::expected<std::optional<std::string>, std::string> optional_text(const Json& doc, const char* key) {
    auto it = doc.find(key);
    // A missing key and an explicit null both count as absent; any other non-string type fails the
    // document.
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(fmt::format("invalid release document: \"{}\" is not a string", key));
    return it->get<std::string>();
}

// url and signature of one download entry; nothing when either is missing.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> download_of(const Json& entry,
                                                                                           std::string_view where) {
    auto url = optional_text(entry, "url");
    TESMIR_RETURN_IF_ERROR(url);
    auto signature = optional_text(entry, "signature");
    TESMIR_RETURN_IF_ERROR(signature);
    // Neither field means this entry offers no download and the caller may look elsewhere; just
    // one of them is an error.
    if (!*url && !*signature) return std::nullopt;
    if (!*url || !*signature) {
        return std::unexpected(fmt::format("invalid release document: {} needs both \"url\" and \"signature\"", where));
    }
    return std::pair{std::move(**url), std::move(**signature)};
}

// The installer's file name: the download's own name when it is a plain one.
std::string installer_name(std::string_view url) {
    // Query and fragment are cut off first, so "…/pkg.bin?x=1" names "pkg.bin".
    url = url.substr(0, url.find_first_of("?#"));
    // Without any '/', rfind gives npos and npos + 1 wraps to zero, so the whole remaining text is
    // the name.
    std::string_view name = url.substr(url.rfind('/') + 1);
    // Only ASCII letters, digits, dot, underscore and hyphen are allowed, up to 128 characters and
    // not starting with a dot. The kept name therefore has no path separators and cannot be "..".
    // Anything else gets the fixed name.
    bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                 name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                     std::string_view::npos;
    return plain ? std::string(name) : std::string("tesmir-update");
}

// One diagnostic line, however the error text was made.
void report_check_failure(std::string_view error) {
    std::string line = "vurdo: update check failed: ";
    // Line breaks in the error become spaces so the report stays one line.
    for (char c : error) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// Copies the build's configuration and the running version into owned strings; nothing is
// validated until Updater::create.
UpdaterSettings default_settings() {
    UpdaterSettings s;
    s.endpoint = std::string(config::kEndpoint);
    s.pubkey = std::string(config::kPubkey);
    s.install_mode = std::string(config::kInstallMode);
    s.target = std::string(config::kTarget);
    s.current_version = std::string(identity::kVersion);
    s.ca_file = std::string(config::kCaFile);
    return s;
}

bool comment_names_release(std::string_view comment, std::string_view version, std::string_view target) {
    bool has_version = false;
    bool has_target = false;
    // Splits on spaces and tabs and compares whole words, so with target "T" the version "1.2.0"
    // matches "file 1.2.0 T" but not "file v1.2.0 T".
    while (!comment.empty()) {
        auto start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        auto word = comment.substr(0, comment.find_first_of(" \t"));
        has_version = has_version || word == version;
        has_target = has_target || word == target;
        comment.remove_prefix(word.size());
    }
    return has_version && has_target;
}

// "basicUi" and any other mode get no argument; create only lets the three known modes through.
std::vector<std::string> installer_args(std::string_view install_mode) {
    if (install_mode == "passive") return {"--passive"};
    if (install_mode == "quiet") return {"--quiet"};
    return {};
}

std::expected<std::optional<Release>, std::string> parse_release_document(std::string_view body,
                                                                         const Version& current,
                                                                         std::string_view target) {
    auto doc = core::parse_json(body);
    if (!doc) return std::unexpected("invalid release document: " + doc.error().text());
    if (!doc->is_object()) return std::unexpected(std::string("invalid release document: expected an object"));

    auto version_text = optional_text(*doc, "version");
    TESMIR_RETURN_IF_ERROR(version_text);
    if (!*version_text) return std::unexpected(std::string("invalid release document: no \"version\""));
    auto version = parse_version(**version_text);
    if (!version) return std::unexpected("invalid release document: " + version.error());
    auto notes = optional_text(*doc, "notes");
    TESMIR_RETURN_IF_ERROR(notes);
    auto pub_date = optional_text(*doc, "pub_date");
    TESMIR_RETURN_IF_ERROR(pub_date);
    std::optional<std::string> date;
    if (*pub_date) {
        // The date is checked and converted before the version comparison, so a malformed pub_date
        // fails the document even when the release is not newer.
        auto parsed = parse_rfc3339(**pub_date);
        if (!parsed) return std::unexpected("invalid release document: \"pub_date\": " + parsed.error());
        date = date_text(*parsed);
    }
    // Equal or older versions mean no update, and the download entries are then never examined.
    if (compare_versions(*version, current) != std::strong_ordering::greater) return std::nullopt;

    std::optional<std::pair<std::string, std::string>> download;
    auto platforms = doc->find("platforms");
    if (platforms != doc->end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return std::unexpected(std::string("invalid release document: \"platforms\" is not an object"));
        }
        // The platform entry is looked up by the exact target text.
        auto entry = platforms->find(std::string(target));
        if (entry != platforms->end()) {
            if (!entry->is_object()) {
                return std::unexpected(fmt::format("invalid release document: the entry for {} is not an object", target));
            }
            auto found = download_of(*entry, fmt::format("the entry for {}", target));
            TESMIR_RETURN_IF_ERROR(found);
            download = std::move(*found);
        }
    }
    // The top-level url and signature serve as the download when no platform entry exists or the
    // entry has neither field.
    if (!download) {
        auto found = download_of(*doc, "the release");
        TESMIR_RETURN_IF_ERROR(found);
        download = std::move(*found);
    }
    if (!download) {
        return std::unexpected(fmt::format("the release document has no download for the platform {}", target));
    }
    Release release;
    // The stored version is the parsed Version's text, which is what verify later looks for in the
    // trusted comment.
    release.info = UpdateInfo{version->text(), std::move(*notes), std::move(date)};
    release.url = std::move(download->first);
    release.signature = std::move(download->second);
    return release;
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings) {
    if (settings.endpoint.empty()) return std::unexpected(std::string(kNoReleaseAddress));
    if (!settings.endpoint.starts_with("https://")) {
        return std::unexpected(fmt::format("the update endpoint is not an HTTPS address: {}", settings.endpoint));
    }
    // A key that does not parse fails creation, so no request is made without a usable key.
    auto key = parse_minisign_public_key(settings.pubkey);
    TESMIR_RETURN_IF_ERROR(key);
    if (settings.install_mode != "passive" && settings.install_mode != "basicUi" && settings.install_mode != "quiet") {
        return std::unexpected(fmt::format("unknown install mode: {}", settings.install_mode));
    }
    auto current = parse_version(settings.current_version);
    if (!current) return std::unexpected("the running version does not read: " + current.error());
    return Updater(std::move(settings), *key, std::move(*current));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    // The document is capped at kMaxDocumentBytes; a larger body fails the request instead of
    // being parsed.
    auto response = http_get({settings_.endpoint, "application/json", settings_.ca_file, kMaxDocumentBytes});
    TESMIR_RETURN_IF_ERROR(response);
    // 204 means no release to offer and is checked before the 2xx range, so an empty body never
    // reaches the JSON parser.
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(
            fmt::format("the update endpoint answered with status: {}", status_text(response->status)));
    }
    return parse_release_document(response->body, current_, settings_.target);
}

std::expected<std::string, std::string> Updater::download(const Release& release) const {
    // The url comes from the document, so a non-HTTPS address fails here before any request is
    // made.
    if (!release.url.starts_with("https://")) {
        return std::unexpected(fmt::format("the update download is not an HTTPS address: {}", release.url));
    }
    auto response = http_get({release.url, "application/octet-stream", settings_.ca_file, kMaxPackageBytes});
    TESMIR_RETURN_IF_ERROR(response);
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(fmt::format("Download request failed with status: {}", status_text(response->status)));
    }
    // The whole package is held in memory, capped at kMaxPackageBytes.
    return std::move(response->body);
}

std::expected<void, std::string> Updater::verify(std::string_view package, const Release& release) const {
    auto comment = verify_minisign(key_, package, release.signature);
    TESMIR_RETURN_IF_ERROR(comment);
    // A valid signature is not enough: its trusted comment must name this release's version and
    // the configured target. A correctly signed package for another version or platform is
    // refused.
    if (!comment_names_release(*comment, release.info.version, settings_.target)) {
        return std::unexpected(fmt::format(R"(the update package is not signed for version {} on {} (its trusted comment is "{}"))",
                                           release.info.version, settings_.target, *comment));
    }
    return {};
}

std::expected<void, std::string> Updater::launch(std::string_view package, const Release& release) const {
    std::error_code ec;
    std::filesystem::path base = settings_.download_dir;
    // An empty download_dir falls back to the system temporary directory; ec carries that lookup's
    // failure.
    if (base.empty()) base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(fmt::format("no folder for the update installer: {}", ec.message()));
    if (auto made = platform::create_private_dirs(base); !made) {
        return std::unexpected(fmt::format("failed to create a folder for the update installer: {}", made.error().text()));
    }
    // Each launch makes a fresh private folder under base with this prefix.
    auto made_dir = platform::make_private_temp_dir(base, "tesmir-update-");
    if (!made_dir) {
        return std::unexpected(fmt::format("failed to create a folder for the update installer: {}",
                                           made_dir.error().text()));
    }
    const std::filesystem::path& dir = *made_dir;
    std::filesystem::path file = dir / platform::path_from_utf8(installer_name(release.url));
    // remove_all takes ec, so cleanup neither throws nor reports; it runs only on failure paths.
    auto cleanup = [&] { std::filesystem::remove_all(dir, ec); };
    if (auto written = platform::write_new_executable(file, package); !written) {
        cleanup();
        return std::unexpected(fmt::format("failed to store the update installer: {}", written.error().text()));
    }
    if (auto started = platform::start_detached(file, installer_args(settings_.install_mode)); !started) {
        cleanup();
        return std::unexpected(fmt::format("failed to start the update installer: {}", started.error().text()));
    }
    // On success the folder and installer stay in place for the started installer.
    return {};
}

std::expected<std::optional<UpdateInfo>, std::string> check_update(const UpdaterSettings& settings) {
    try {
        // Settings are validated again on every call; no Updater is kept between checks.
        auto updater = Updater::create(settings);
        TESMIR_RETURN_IF_ERROR(updater);
        auto release = updater->check();
        TESMIR_RETURN_IF_ERROR(release);
        // No newer release is answered with an empty optional, not an error.
        if (!*release) return std::nullopt;
        return std::move((*release)->info);
    } catch (const std::exception& e) {
        // Exceptions thrown anywhere in the check become an error text.
        return std::unexpected(fmt::format("update check failed: {}", e.what()));
    }
}

std::expected<void, std::string> install_update(app::AppHandle& app, const UpdaterSettings& settings) {
    try {
        auto updater = Updater::create(settings);
        TESMIR_RETURN_IF_ERROR(updater);
        auto release = updater->check();
        TESMIR_RETURN_IF_ERROR(release);
        // For an install request, having no newer release is an error the page shows.
        if (!*release) return std::unexpected(std::string("обновлений нет"));
        auto package = updater->download(**release);
        TESMIR_RETURN_IF_ERROR(package);
        // Verification precedes launch, so a package that fails it is never written to disk.
        TESMIR_RETURN_IF_ERROR(updater->verify(*package, **release));
        TESMIR_RETURN_IF_ERROR(updater->launch(*package, **release));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("update install failed: {}", e.what()));
    }
    // The installer replaces the program; engines stay up, so no disconnect.
    app.exit(0);
    return {};
}

void check_update_at_start(app::AppHandle& app, const UpdaterSettings& settings) {
    // A build nobody gave a release address must not ask a host that some
    // default happens to name.
    if (settings.endpoint.empty()) {
        // The skip is only reported on stderr; no request is made and no event is emitted.
        const std::string line = fmt::format("vurdo: update check skipped: {}\n", kNoReleaseAddress);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    auto info = check_update(settings);
    if (!info) {
        report_check_failure(info.error());
        return;
    }
    // Only a newer release emits "update-available"; no release stays silent, and errors go to
    // stderr only.
    if (*info) static_cast<void>(app.emit("update-available", update_info_to_json(**info)));
}

void spawn_update_check(const TaskSpawner& spawn, std::shared_ptr<app::AppHandle> app) {
    spawn_update_check(spawn, std::move(app), default_settings());
}

void spawn_update_check(const TaskSpawner& spawn, std::shared_ptr<app::AppHandle> app, UpdaterSettings settings) {
    try {
        // The task owns its copies of the handle and settings, so it may run after the caller has
        // returned.
        spawn([app = std::move(app), settings = std::move(settings)] {
            try {
                // An empty handle skips the check; exceptions are caught inside the task so none
                // escapes it.
                if (app) check_update_at_start(*app, settings);
            } catch (const std::exception& e) {
                report_check_failure(e.what());
            }
        });
    } catch (const std::exception& e) {
        // The outer catch covers spawn itself throwing, reported the same way as a failed check.
        report_check_failure(fmt::format("the update check could not be started: {}", e.what()));
    }
}

}  // namespace tesmir::updater
