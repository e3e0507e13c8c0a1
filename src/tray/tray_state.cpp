#include "src/tray/tray_state.hpp"

#include "core/json.hpp"

namespace tesmir::tray {

void TrayStateCell::store(CoreState code) {
    {
        std::lock_guard lock(mutex_);
        code_.store(code, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

void TrayStateCell::wait_for_change(CoreState seen, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return code_.load(std::memory_order_relaxed) != seen; });
}

TrayStateCell& tray_state_cell() {
    // Leaked on purpose: the animation thread reads it until the process ends,
    // after static destructors may already have run.
    static TrayStateCell* const cell = new TrayStateCell();
    return *cell;
}

std::string tray_state_payload_to_json(const TrayStatePayload& payload) {
    std::string out = "{\"code\":";
    out += std::to_string(static_cast<unsigned>(payload.code));
    out += ",\"label\":";
    core::append_json_string(out, payload.label);
    out += '}';
    return out;
}

}  // namespace tesmir::tray
