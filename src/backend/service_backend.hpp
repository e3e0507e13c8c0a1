// The backend that leaves the engines to the background service: each
// operation is one request on a fresh connection to the service's socket, and
// from the first connect on a thread of its own forwards the service's events
// to the windows.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "ipc/client.hpp"
#include "ipc/proto.hpp"
#include "src/backend/backend.hpp"

namespace tesmir::backend {

// After a subscription ends or cannot be opened, the wait before the next try.
inline constexpr std::chrono::milliseconds kResubscribePause{2000};

struct ServiceSettings {
    ipc::ClientSettings client;
    std::chrono::milliseconds resubscribe_pause = kResubscribePause;
};

// "connecting", "connected" and "error" map to their states, any other text
// (case counts) to Disconnected; the rest is taken over as it is.
[[nodiscard]] CoreStatus core_status_from_svc(const ipc::SvcStatus& status);

// The events of one subscription connection, forwarded as "core-log" and
// "core-status"; forever, reconnecting after every end and every failed open.
[[noreturn]] void service_event_loop(asio::io_context& runtime, const std::string& endpoint, EventSink& events,
                                     const ServiceSettings& settings);

// The event thread's body: its own run time, then the loop. Ends silently
// only when that run time cannot be built.
void service_event_thread(std::string endpoint, std::shared_ptr<EventSink> events, ServiceSettings settings);

class ServiceBackend final : public Backend {
public:
    ServiceBackend(std::unique_ptr<asio::io_context> runtime, std::string endpoint, ServiceSettings settings = {});
    ~ServiceBackend() override;
    ServiceBackend(const ServiceBackend&) = delete;
    ServiceBackend& operator=(const ServiceBackend&) = delete;

    StatusResult connect(const std::shared_ptr<EventSink>& events, const core::Profile& profile,
                         const core::TunOptions& options) override;
    StatusResult disconnect() override;
    CoreStatus status() override;

    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

private:
    std::unique_ptr<asio::io_context> runtime_;
    std::string endpoint_;
    // Set by the first connect, just before it starts the event thread.
    bool subscribed_ = false;
    ServiceSettings settings_;
};

// Builds the request run time; fails with its error text.
[[nodiscard]] std::expected<std::unique_ptr<ServiceBackend>, std::string> make_service_backend(
    std::string endpoint, ServiceSettings settings = {});

}  // namespace tesmir::backend
