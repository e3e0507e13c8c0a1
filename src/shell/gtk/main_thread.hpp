// Handing work to the GTK event-loop thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <utility>

#include <glib.h>

namespace tesmir::shell {

[[nodiscard]] inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// Runs `work` on the event loop soon; never inline, so it always runs after
// the current handler has finished.
inline void post_to_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the event loop and waits for its result; inline when called
// there already.
template <class Work>
auto call_on_main(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if (on_main_thread()) return work();
    std::packaged_task<Result()> task(std::forward<Work>(work));
    auto future = task.get_future();
    post_to_main([&task] { task(); });
    return future.get();
}

}  // namespace tesmir::shell
