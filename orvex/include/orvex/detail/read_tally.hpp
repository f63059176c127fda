#pragma once
// A count kept by many readers at once, each on a slot of its own, and summed when asked for.
//
// A count that every reader bumps with an atomic read-modify-write costs a locked instruction per
// record read, as much as parsing a short record. A slot has one writer, its reader, which counts
// with a plain load and store (atomic, so that the sum may read it from another thread at any
// time); only taking and releasing a slot, and the sum, take the tally's lock.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace orvex::detail {

class ReadTally {
    using Counts = std::list<std::atomic<std::uint64_t>>;

public:
    // One reader's share of the count; its count stays in the tally when it is released. Holds the
    // tally alive, so a slot may outlive what made it. Belongs to one thread at a time.
    class Slot {
    public:
        Slot() noexcept = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot(Slot&& other) noexcept : tally_(std::move(other.tally_)), count_(other.count_) {}
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                release();
                tally_ = std::move(other.tally_);
                count_ = other.count_;
            }
            return *this;
        }
        ~Slot() { release(); }

        // Counts one more. The slot must have been taken from a tally.
        void add() noexcept { count_->store(count_->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    private:
        friend class ReadTally;
        Slot(std::shared_ptr<ReadTally> tally, Counts::iterator count) noexcept
            : tally_(std::move(tally)), count_(count) {}

        void release() noexcept {
            if (!tally_) return;
            // Declared before the lock, so that the tally, when this slot held its last owner,
            // is destroyed only once its mutex is unlocked.
            const std::shared_ptr<ReadTally> tally = std::move(tally_);
            const std::lock_guard lock(tally->mutex_);
            tally->released_ += count_->load(std::memory_order_relaxed);
            tally->live_.erase(count_);
        }

        std::shared_ptr<ReadTally> tally_;
        Counts::iterator count_{};
    };

    // A new slot of `tally`, counting from 0.
    static Slot slot(const std::shared_ptr<ReadTally>& tally) {
        const std::lock_guard lock(tally->mutex_);
        tally->live_.emplace_back(0);
        return Slot(tally, std::prev(tally->live_.end()));
    }

    // The counts of all slots, released or not.
    std::uint64_t total() const {
        const std::lock_guard lock(mutex_);
        std::uint64_t sum = released_;
        for (const auto& count : live_) sum += count.load(std::memory_order_relaxed);
        return sum;
    }

private:
    mutable std::mutex mutex_;
    Counts live_;
    std::uint64_t released_ = 0;
};

}  // namespace orvex::detail
