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
    explicit TaskPool(std::size_t workers);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Lets queued tasks finish, then joins the workers.
    ~TaskPool();

    void spawn(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tesmir::shell
