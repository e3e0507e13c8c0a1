// The test side of the session bus: a GLib main loop on a thread of its own
// (where the item under test answers), a private connection for the test's
// own calls, and a StatusNotifierWatcher that records what registers.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesmir::tray::testing {

inline constexpr auto kBusWait = std::chrono::seconds(20);

class BusLoop {
public:
    BusLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<void> started;
        thread_ = std::thread([this, &started] {
            g_main_context_push_thread_default(context_);
            g_main_context_invoke(
                context_, [](gpointer p) { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; },
                &started);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        started.get_future().wait();
    }
    ~BusLoop() {
        g_main_loop_quit(loop_);
        thread_.join();
        // What is still queued (replies nobody waits for) goes with the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // Runs `fn` on the loop's thread and waits for it. The task is handed
    // over through an atomic as well as through GLib, whose own locks
    // ThreadSanitizer cannot see: so it sees what this thread did before.
    void run(const std::function<void()>& fn) {
        if (std::this_thread::get_id() == thread_.get_id()) return fn();
        struct Task {
            std::atomic<const std::function<void()>*> fn{nullptr};
            std::promise<void> done;
        } task;
        auto future = task.done.get_future();
        task.fn.store(&fn, std::memory_order_release);
        g_main_context_invoke(
            context_,
            [](gpointer p) {
                auto* t = static_cast<Task*>(p);
                (*t->fn.load(std::memory_order_acquire))();
                t->done.set_value();
                return G_SOURCE_REMOVE;
            },
            &task);
        future.wait();
    }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

// A connection of the test's own to the session bus.
inline GDBusConnection* test_connection() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr) << (error ? error->message : "");
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    g_free(address);
    return connection;
}

// A synchronous call; fails the test and gives null on an error reply.
inline GVariant* call(GDBusConnection* connection, const std::string& name, const char* path, const char* interface,
                      const char* method, GVariant* parameters, const char* reply_type = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, name.c_str(), path, interface, method, parameters,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return reply;
}

// A StatusNotifierWatcher as a panel runs it; create and destroy it on the
// loop's thread, where it answers.
class TestWatcher {
public:
    explicit TestWatcher(GDBusConnection* connection) : connection_(G_DBUS_CONNECTION(g_object_ref(connection))) {
        static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml",
                                                                        nullptr);
        static const GDBusInterfaceVTable vtable = {&TestWatcher::on_call, &TestWatcher::on_property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        EXPECT_NE(registration_, 0u);
        GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
        if (reply) g_variant_unref(reply);
    }
    ~TestWatcher() {
        GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(u)");
        if (reply) g_variant_unref(reply);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_object_unref(connection_);
    }
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    // Waits (bounded) until `count` items have registered; what they gave.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kBusWait, [&] { return items_.size() >= count; });
        return items_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<TestWatcher*>(user_data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard lock(self->mutex_);
            self->items_.emplace_back(service);
            self->changed_.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer user_data) {
        auto* self = static_cast<TestWatcher*>(user_data);
        const std::string_view name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        std::lock_guard lock(self->mutex_);
        std::vector<const gchar*> names;
        for (const auto& item : self->items_) names.push_back(item.c_str());
        return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
    }

    GDBusConnection* connection_;
    unsigned registration_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

}  // namespace tesmir::tray::testing
