#include "src/shell/task_pool.hpp"

#include <exception>
#include <iostream>
#include <utility>

namespace tesmir::shell {

TaskPool::TaskPool(std::size_t workers) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A task that throws must not take the worker (and the process) down.
        try {
            task();
        } catch (const std::exception& e) {
            std::cerr << "tesmir: task failed: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "tesmir: task failed\n";
        }
    }
}

}  // namespace tesmir::shell
