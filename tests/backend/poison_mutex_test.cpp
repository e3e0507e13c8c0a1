#include "src/backend/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tesmir::backend {
namespace {

TEST(PoisonMutex, AHolderLeavingByAnExceptionPoisonsForEveryLaterTaker) {
    PoisonMutex<int> value(1);
    {
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    EXPECT_FALSE(value.is_poisoned());
    try {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock());
    EXPECT_FALSE(value.lock());  // released again, so a second taker is told too
}

// A guard taken and released while another exception is already in flight
// (in a destructor during unwinding) ended normally.
TEST(PoisonMutex, UnwindingAroundTheHolderIsNotItsFailure) {
    PoisonMutex<int> value(0);
    struct TakesLockOnDestruction {
        PoisonMutex<int>& value;
        ~TakesLockOnDestruction() {
            auto guard = value.lock();
            if (guard) **guard = 7;
        }
    };
    try {
        TakesLockOnDestruction taker{value};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 7);
}

}  // namespace
}  // namespace tesmir::backend
