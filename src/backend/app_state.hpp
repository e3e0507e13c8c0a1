// The process-wide state the shell keeps for the whole run: the folders and
// the one backend behind its lock.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/backend/backend.hpp"
#include "src/backend/poison_mutex.hpp"

namespace tesmir::backend {

inline constexpr std::string_view kServiceEndpointVariable = "VARNOTH_SVC_ENDPOINT";

struct AppState {
    AppState(std::filesystem::path data, std::filesystem::path singbox, std::filesystem::path xray,
             std::unique_ptr<Backend> chosen)
        : data_dir(std::move(data)), singbox_exe(std::move(singbox)), xray_exe(std::move(xray)),
          backend(std::move(chosen)) {}

    const std::filesystem::path data_dir;
    const std::filesystem::path singbox_exe;
    const std::filesystem::path xray_exe;
    // Taken for the whole of every backend operation.
    PoisonMutex<std::unique_ptr<Backend>> backend;
};

// Overrides of the folders make_backend would find itself (tesmir-invoke,
// tests).
struct BackendFolders {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> resource_dir;
};

// The value of VARNOTH_SVC_ENDPOINT when it is set to valid UTF-8 (the empty
// text included): the service's socket path.
[[nodiscard]] std::optional<std::string> service_endpoint_from_env();

// Resolves the data folder (created with mode 0700, or narrowed to it; a
// failure to create shows at the first connect) and the resource folder, and
// builds the backend. Fails with the folder's error when one cannot be
// resolved, and when the data folder belongs to another user.
[[nodiscard]] std::expected<std::unique_ptr<AppState>, std::string> make_backend(const BackendFolders& folders = {});

}  // namespace tesmir::backend
