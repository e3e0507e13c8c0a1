// The shell's task pool, fed from several threads at once (under the tsan
// preset this is where its locking is checked).
#include "src/shell/task_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tesmir::shell {
namespace {

TEST(TaskPool, RunsEveryTaskOnceAndFinishesTheQueueBeforeItGoes) {
    constexpr int kSpawners = 4;
    constexpr int kEach = 200;
    // Plain counters: the pool's join is what makes the tasks' writes visible here.
    std::vector<int> runs(kSpawners * kEach, 0);
    {
        TaskPool pool(3, 2);
        std::vector<std::thread> spawners;
        for (int s = 0; s < kSpawners; ++s) {
            spawners.emplace_back([&pool, &runs, s] {
                for (int i = 0; i < kEach; ++i) pool.spawn([&runs, n = s * kEach + i] { ++runs[n]; });
            });
        }
        for (auto& spawner : spawners) spawner.join();
    }
    EXPECT_EQ(runs, std::vector<int>(kSpawners * kEach, 1));
}

TEST(TaskPool, ATaskThatThrowsLeavesItsWorkerRunning) {
    std::atomic<int> after = 0;
    {
        TaskPool pool(1, 1);
        pool.spawn([] { throw std::runtime_error("a task failed inside"); });
        pool.spawn([] { throw 7; });
        pool.spawn([&after] { ++after; });
    }
    EXPECT_EQ(after.load(), 1);
}

// Downloads that hang take at most the limited workers; an update command
// spawned behind them still runs, and the downloads all run once released.
TEST(TaskPool, LimitedTasksLeaveAWorkerFree) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int running = 0;
    int most_at_once = 0;
    int limited_done = 0;
    bool ordinary_done = false;
    {
        TaskPool pool(4, 3);
        for (int i = 0; i < 6; ++i) {
            pool.spawn_limited([&] {
                std::unique_lock lock(mutex);
                most_at_once = std::max(most_at_once, ++running);
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
                --running;
                ++limited_done;
            });
        }
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 3; }));
        }
        pool.spawn([&] {
            std::lock_guard lock(mutex);
            ordinary_done = true;
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ordinary_done; }));
            EXPECT_EQ(limited_done, 0);
            released = true;
            changed.notify_all();
        }
    }
    EXPECT_EQ(limited_done, 6);
    EXPECT_EQ(most_at_once, 3);
}

TEST(TaskPool, OneWorkerRunsLimitedTasksToo) {
    std::atomic<int> done = 0;
    {
        TaskPool pool(1, 1);
        pool.spawn_limited([&done] { ++done; });
        pool.spawn([&done] { ++done; });
        pool.spawn_limited([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace tesmir::shell
