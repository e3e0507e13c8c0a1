#include "src/backend/app_state.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/result.hpp"
#include "core/text.hpp"
#include "src/backend/direct_backend.hpp"
#include "src/backend/service_backend.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "src/identity/app_identity.hpp"

namespace tesmir::backend {
namespace {

std::filesystem::path engine_path(const std::filesystem::path& resource_dir, std::string_view engine) {
    return resource_dir / "bin" / (std::string(engine) + std::string(platform::kExecutableSuffix));
}

// The backend to run: the service backend when the environment names the
// service, else the engines run as our own children.
std::unique_ptr<Backend> choose_backend(const std::filesystem::path& data_dir, const std::filesystem::path& singbox,
                                        const std::filesystem::path& xray) {
    if (auto endpoint = service_endpoint_from_env()) {
        auto service = make_service_backend(std::move(*endpoint));
        if (service) return std::move(*service);
        const std::string line =
            fmt::format("varnoth: service backend unavailable ({}); using direct\n", service.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return std::make_unique<DirectBackend>(data_dir, singbox, xray);
}

}  // namespace

std::optional<std::string> service_endpoint_from_env() {
    auto text = platform::environment_variable(kServiceEndpointVariable);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::expected<std::unique_ptr<AppState>, std::string> make_backend(const BackendFolders& folders) {
    std::filesystem::path data_dir;
    if (folders.data_dir) {
        data_dir = *folders.data_dir;
    } else {
        auto found = platform::app_data_dir(identity::kAppId);
        TESMIR_RETURN_IF_ERROR(found);
        data_dir = std::move(*found);
    }
    // A folder that cannot be made is no reason to stop: the first connect
    // then reports "write error: {}". One that belongs to another user, or
    // lies below a folder through which another could swap it, is: they
    // could read the credentials written there.
    if (auto made = platform::make_private_dir(data_dir); !made && made.error().refused()) {
        return std::unexpected(made.error().text(data_dir));
    }

    std::filesystem::path resources;
    if (folders.resource_dir) {
        resources = *folders.resource_dir;
    } else {
        auto found = platform::resource_dir();
        TESMIR_RETURN_IF_ERROR(found);
        resources = std::move(*found);
    }
    auto singbox = engine_path(resources, "sing-box");
    auto xray = engine_path(resources, "xray");
    auto backend = choose_backend(data_dir, singbox, xray);
    return std::make_unique<AppState>(std::move(data_dir), std::move(singbox), std::move(xray), std::move(backend));
}

}  // namespace tesmir::backend
