/*
 * Sends each backend operation to the background service as one request over its socket and maps
 * the reply to a CoreStatus. The first connect also starts a detached thread that subscribes to
 * the service's event stream on its own io_context and relays log and status events to the
 * EventSink. The thread subscribes again after a pause whenever a subscription ends. Requests
 * share runtime_ and rely on the backend lock the callers hold. The event thread never touches
 * runtime_.
 */
#include "src/backend/service_backend.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "src/backend/core_log.hpp"

namespace tesmir::backend {
namespace {

// Status changes pushed by the service reach the windows under this event name.
constexpr std::string_view kCoreStatusEvent = "core-status";

// A reply is never an error of the operation: an error reply is a status
// whose state says so.
CoreStatus status_from_reply(const ipc::Response& reply) {
    struct Mapper {
        CoreStatus operator()(const ipc::SvcStatus& status) const { return core_status_from_svc(status); }
        CoreStatus operator()(const ipc::ErrorReply& error) const {
            CoreStatus status;
            status.state = CoreState::Error;
            status.message = error.message;
            return status;
        }
        // A pong carries no status, so it maps to the default: Disconnected with every field
        // empty.
        CoreStatus operator()(const ipc::PongReply&) const { return CoreStatus{}; }
    };
    return std::visit(Mapper{}, reply);
}

StatusResult outcome(const std::expected<ipc::Response, std::string>& result) {
    // A call that could not complete passes its text through unchanged as the operation's error.
    if (!result) return std::unexpected(result.error());
    return status_from_reply(*result);
}

void forward(EventSink& events, const ipc::Event& event) {
    struct Emitter {
        EventSink& events;
        // A failed emit changes nothing for the subscription.
        void operator()(const ipc::LogEvent& log) const {
            (void)events.emit(kCoreLogEvent, core_log_payload_to_json(CoreLogPayload{log.line, log.stream}));
        }
        // Pushed statuses go through the same mapping as replies, so the windows get the same JSON
        // shape as from a command.
        void operator()(const ipc::SvcStatus& status) const {
            (void)events.emit(kCoreStatusEvent, core_status_to_json(core_status_from_svc(status)));
        }
    };
    std::visit(Emitter{events}, event);
}

// One subscription: until its end, a failed read or a line that is not an event.
void subscribe_once(asio::io_context& runtime, const std::string& endpoint, EventSink& events,
                    const ServiceSettings& settings) {
    // Each subscription opens its own connection; a failure to connect ends this round, and the
    // loop pauses before the next.
    auto client = ipc::ipc_connect(runtime, endpoint, settings.client);
    if (!client) return;
    if (!ipc::write_frame(client->stream(), ipc::SubscribeRequest{})) return;
    for (;;) {
        auto event = ipc::next_event(*client);
        // Both a failed read and an empty result end the subscription.
        if (!event || !*event) return;
        forward(events, **event);
    }
}

}  // namespace

CoreStatus core_status_from_svc(const ipc::SvcStatus& status) {
    CoreStatus out;
    // Copies field for field; only the state needs converting from its text.
    out.state = core::core_state_from_text(status.state);
    out.engine = status.engine;
    out.profile_name = status.profile_name;
    out.pid = status.pid;
    out.message = status.message;
    return out;
}

void service_event_loop(asio::io_context& runtime, const std::string& endpoint, EventSink& events,
                        const ServiceSettings& settings) {
    for (;;) {
        // Failures end the subscription silently; the windows are not told.
        try {
            subscribe_once(runtime, endpoint, events, settings);
        } catch (const std::exception&) {
        }
        // The pause keeps an unreachable service from being retried in a tight loop; the
        // error_code overload keeps a failed wait from throwing.
        asio::steady_timer pause(runtime, settings.resubscribe_pause);
        std::error_code ignored;
        pause.wait(ignored);
    }
}

void service_event_thread(std::string endpoint, std::shared_ptr<EventSink> events, ServiceSettings settings) {
    // A runtime separate from the backend's runtime_, so the blocking subscription never shares it
    // with request calls.
    auto runtime = ipc::make_runtime();
    // Without a runtime the thread just ends; subscribed_ stays true, so no later connect starts
    // another.
    if (!runtime) return;
    try {
        service_event_loop(**runtime, endpoint, *events, settings);
    } catch (const std::exception&) {
        // Only a failure to allocate gets here; the thread ends without a word.
    }
}

ServiceBackend::ServiceBackend(std::unique_ptr<asio::io_context> runtime, std::string endpoint,
                               ServiceSettings settings)
    : runtime_(std::move(runtime)), endpoint_(std::move(endpoint)), settings_(std::move(settings)) {}

ServiceBackend::~ServiceBackend() = default;

StatusResult ServiceBackend::connect(const std::shared_ptr<EventSink>& events, const core::Profile& profile,
                                     const core::TunOptions& options) {
    if (!subscribed_) {
        // Set before the thread starts, so one backend starts at most one event thread.
        subscribed_ = true;
        try {
            // The thread gets copies of the endpoint and settings and a shared owner of the sink,
            // so it does not depend on this backend staying alive.
            std::thread(service_event_thread, endpoint_, events, settings_).detach();
        } catch (const std::system_error&) {
            // No thread to be had now: the next connect tries again rather
            // than going without events for the whole run.
            subscribed_ = false;
        }
    }
    // The connect is sent even when no event thread could be started.
    return outcome(ipc::service_call(*runtime_, endpoint_, ipc::ConnectRequest{profile, options}, settings_.client));
}

StatusResult ServiceBackend::disconnect() {
    return outcome(ipc::service_call(*runtime_, endpoint_, ipc::DisconnectRequest{}, settings_.client));
}

CoreStatus ServiceBackend::status() {
    auto result = ipc::service_call(*runtime_, endpoint_, ipc::StatusRequest{}, settings_.client);
    if (result) return status_from_reply(*result);
    CoreStatus status;
    status.state = CoreState::Error;
    // status() cannot fail: an unreachable service becomes an Error status whose message is
    // "service unreachable: " followed by the call's error text.
    status.message = fmt::format("service unreachable: {}", result.error());
    return status;
}

std::expected<std::unique_ptr<ServiceBackend>, std::string> make_service_backend(std::string endpoint,
                                                                                 ServiceSettings settings) {
    auto runtime = ipc::make_runtime();
    // A failure to create the runtime comes back as its error text.
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return std::make_unique<ServiceBackend>(std::move(*runtime), std::move(endpoint), std::move(settings));
}

}  // namespace tesmir::backend
