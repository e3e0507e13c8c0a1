/*
 * Runs queued tasks on a fixed set of threads that share one mutex, one condition variable and two
 * queues. spawn and spawn_limited push a task and wake one worker; a worker takes an ordinary task
 * first, and a limited one only while fewer than limited_workers_ are running. The destructor sets
 * stopping_ and joins, and a worker exits only once both queues are empty.
 */
#include "src/shell/task_pool.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

namespace tesmir::shell {
namespace {

void run(const std::function<void()>& task) {
    // A task that throws must not take the worker (and the process) down.
    try {
        task();
    } catch (const std::exception& e) {
        std::cerr << "tesmir: task failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "tesmir: task failed\n";
    }
}

}  // namespace

TaskPool::TaskPool(std::size_t workers, std::size_t limited_workers)
    : limited_workers_(std::clamp<std::size_t>(limited_workers, 1, workers > 1 ? workers - 1 : 1)) {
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

void TaskPool::spawn_limited(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        limited_queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        bool limited = false;
        {
            std::unique_lock lock(mutex_);
            auto limited_ready = [this] { return !limited_queue_.empty() && limited_running_ < limited_workers_; };
            wake_.wait(lock, [&] {
                // While stopping, a worker keeps waiting if limited tasks remain but no slot is
                // free; it wakes again when a running limited task ends.
                return !queue_.empty() || limited_ready() || (stopping_ && limited_queue_.empty());
            });
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
            } else if (limited_ready()) {
                task = std::move(limited_queue_.front());
                limited_queue_.pop_front();
                limited = true;
                ++limited_running_;
            } else {
                return;  // stopping, and nothing is left to do
            }
        }
        run(task);
        // All waiters are woken, not one, since the worker woken by spawn_limited may have found
        // no free slot and gone back to waiting; this also lets stopping workers exit.
        if (limited) {
            {
                std::lock_guard lock(mutex_);
                --limited_running_;
            }
            // A limited task may wait for the place this one leaves.
            wake_.notify_all();
        }
    }
}

}  // namespace tesmir::shell
