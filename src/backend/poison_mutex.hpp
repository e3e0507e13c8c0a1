// A mutex around a value that remembers a holder who left by an exception:
// from then on every lock() reports the poisoning instead of handing out the
// value, so nobody works on a half-changed state.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace tesmir::backend {

// What the commands answer when the backend lock is poisoned.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {};

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            // Unwinding past a live guard is the abnormal end that poisons.
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

        T& operator*() noexcept { return owner_->value_; }
        T* operator->() noexcept { return &owner_->value_; }

    private:
        friend class PoisonMutex;
        Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock) noexcept
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <class... Args>
    explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Waits for the lock. A poisoned lock is released again at once.
    [[nodiscard]] std::expected<Guard, PoisonedLock> lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (poisoned_) return std::unexpected(PoisonedLock{});
        return Guard(*this, std::move(lock));
    }

    [[nodiscard]] bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

}  // namespace tesmir::backend
