// The shell's task pool: a few worker threads for the work that must not hold
// the event loop (the update commands, HTTP for the page).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmir::shell {

class TaskPool {
public:
    // `workers` threads, of which limited tasks take at most `limited_workers`
    // at once (at least one, and never all when there are two or more).
    TaskPool(std::size_t workers, std::size_t limited_workers);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Lets queued tasks finish, then joins the workers.
    ~TaskPool();

    void spawn(std::function<void()> task);

    // Work whose length a peer decides (the page's downloads): it waits for a
    // worker rather than take the last ones, so the update commands always
    // find one free. Ordinary tasks go first.
    void spawn_limited(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::function<void()>> limited_queue_;
    std::size_t limited_running_ = 0;
    std::size_t limited_workers_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tesmir::shell
