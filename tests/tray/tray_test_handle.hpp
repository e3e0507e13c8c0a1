// An app handle for the tray's tests: windows, the tray record and the exit
// code live in a HeadlessAppHandle; every operation is also written to a log
// (to check the order of window operations), queries can be made to fail, and
// a TrayHost can be attached the way the shell attaches the real one.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/headless_app_handle.hpp"
#include "src/tray_host.hpp"

namespace tesmir::tray::testing {

// A window record without designated initialisers (which warn when partial).
inline app::HeadlessWindow window_record(bool visible, bool minimized = false, double scale_factor = 1.0) {
    // The fields are set one by one; the rest of HeadlessWindow keeps its defaults.
    app::HeadlessWindow w;
    w.visible = visible;
    w.minimized = minimized;
    w.scale_factor = scale_factor;
    return w;
}

// One emitted event and its payload as recorded by the handle's sink, comparable as a whole.
struct Emitted {
    std::string event;
    std::string payload;
    bool operator==(const Emitted&) const = default;
};

class TestHandle final : public app::AppHandle {
public:
    // Carries a tray operation to the event loop and waits for it; runs it in
    // place when empty.
    using Runner = std::function<void(const std::function<void()>&)>;

    // The sink given to headless_ appends every emitted event to events_ under mutex_, so events()
    // returns what emit() sent.
    explicit TestHandle(Runner on_loop = {})
        : on_loop_(std::move(on_loop)),
          headless_([this](std::string_view event, std::string_view payload) {
              std::lock_guard lock(mutex_);
              events_.push_back({std::string(event), std::string(payload)});
          }) {}

    app::HeadlessAppHandle& headless() { return headless_; }

    // Once a host is attached, tray operations go to it instead of the headless tray, and
    // has_tray() reports true.
    void attach(std::shared_ptr<app::TrayHost> host) {
        std::lock_guard lock(mutex_);
        host_ = std::move(host);
    }

    // Plain fields that the tests set. The two unreadable flags make their queries return nullopt,
    // and icon_fails makes set_tray_icon fail after logging.
    bool visibility_unreadable = false;
    bool scale_unreadable = false;
    bool icon_fails = false;

    std::vector<Emitted> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        log_.clear();
    }
    // Counts the log entries that equal entry exactly. For example, "tray icon" is counted once
    // per set_tray_icon call, failed calls included.
    int count(std::string_view entry) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : log_) n += e == entry ? 1 : 0;
        return n;
    }

    bool emit(std::string_view event, std::string_view payload) override { return headless_.emit(event, payload); }
    // Logged as "exit N", besides setting the headless exit code.
    void exit(int code) override {
        note(fmt::format("exit {}", code));
        headless_.exit(code);
    }

    bool has_window(std::string_view label) override { return headless_.has_window(label); }
    std::optional<bool> is_window_visible(std::string_view label) override {
        if (visibility_unreadable) return std::nullopt;
        return headless_.is_window_visible(label);
    }
    std::optional<double> window_scale_factor(std::string_view label) override {
        if (scale_unreadable) return std::nullopt;
        return headless_.window_scale_factor(label);
    }
    bool show_window(std::string_view label) override {
        note(fmt::format("show {}", label));
        return headless_.show_window(label);
    }
    bool hide_window(std::string_view label) override {
        note(fmt::format("hide {}", label));
        return headless_.hide_window(label);
    }
    bool unminimize_window(std::string_view label) override {
        note(fmt::format("unminimize {}", label));
        return headless_.unminimize_window(label);
    }
    bool focus_window(std::string_view label) override {
        note(fmt::format("focus {}", label));
        return headless_.focus_window(label);
    }
    bool set_window_position(std::string_view label, app::WindowPosition position) override {
        note(fmt::format("position {} {},{}", label, position.x, position.y));
        return headless_.set_window_position(label, position);
    }

    // How often has_tray() has been asked: once per tick of the animation.
    int tray_queries() const { return tray_queries_.load(); }

    // Counted on every call, before the result is known, so a loop that keeps asking shows up even
    // while it cannot draw.
    bool has_tray() override {
        ++tray_queries_;
        return host() != nullptr || headless_.has_tray();
    }
    bool set_tray_icon(const app::RgbaImage& image) override {
        // Logged before the icon_fails check, so a failed set still counts as a "tray icon" entry.
        note("tray icon");
        if (icon_fails) return false;
        return tray_op([&](app::TrayHost& h) { return h.set_icon(image); },
                       [&] { return headless_.set_tray_icon(image); });
    }
    bool set_tray_tooltip(std::string_view text) override {
        note(fmt::format("tray tooltip {}", text));
        return tray_op([&](app::TrayHost& h) { return h.set_tooltip(text); },
                       [&] { return headless_.set_tray_tooltip(text); });
    }
    bool set_tray_menu(const app::TrayMenu& menu) override {
        note("tray menu");
        return tray_op([&](app::TrayHost& h) { return h.set_menu(menu); }, [&] { return headless_.set_tray_menu(menu); });
    }

private:
    // Copies the shared pointer under the lock. The host therefore stays alive for the whole
    // operation, and the operation runs without holding mutex_.
    std::shared_ptr<app::TrayHost> host() const {
        std::lock_guard lock(mutex_);
        return host_;
    }
    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    // Without a host, the headless tray handles the call. With a host, the call goes through
    // on_loop_ if one is set, or else runs in place. The result comes back through ok, so a runner
    // must call run before it returns.
    template <class OnHost, class OnHeadless>
    bool tray_op(OnHost&& on_host, OnHeadless&& on_headless) {
        auto attached = host();
        if (!attached) return on_headless();
        bool ok = false;
        auto run = [&] { ok = on_host(*attached); };
        if (on_loop_) {
            on_loop_(run);
        } else {
            run();
        }
        return ok;
    }

    Runner on_loop_;
    mutable std::mutex mutex_;
    std::vector<Emitted> events_;
    std::vector<std::string> log_;
    std::shared_ptr<app::TrayHost> host_;
    // Atomic because the animation thread increments it while the test thread reads it.
    std::atomic<int> tray_queries_{0};
    app::HeadlessAppHandle headless_;  // last: its sink uses the members above
};

}  // namespace tesmir::tray::testing
