// The shell's task pool, fed from several threads at once (under the tsan
// preset this is where its locking is checked).
#include "src/shell/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
        TaskPool pool(3);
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
        TaskPool pool(1);
        pool.spawn([] { throw std::runtime_error("a task failed inside"); });
        pool.spawn([] { throw 7; });
        pool.spawn([&after] { ++after; });
    }
    EXPECT_EQ(after.load(), 1);
}

}  // namespace
}  // namespace tesmir::shell
