#pragma once

// What the guest makes the host hold of one resource (for graphics: driver memory of images,
// buffers and surfaces, and host copies of their data), counted against one limit that every
// holder draws on. Each holder keeps what it was charged, so that the charge is given back when
// the holder goes, by whatever path it goes. Charges are taken on the emulator thread and may be
// given back on another (a command list gives its copies' charge back on the thread that ran it),
// so the count is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace ulmaro::common {

class memory_budget {
public:
    explicit memory_budget(std::uint64_t limit)
        : limit_(limit) {}
    memory_budget(const memory_budget &) = delete;
    memory_budget &operator=(const memory_budget &) = delete;

    // Charges `bytes` in place of what `charged` holds (the holder's own record); false, with
    // nothing changed, when that would pass the limit.
    bool charge(std::uint64_t &charged, std::uint64_t bytes) {
        const std::uint64_t limit = this->limit();
        std::uint64_t used = used_.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t others = used - charged;
            if (others > limit || bytes > limit - others) {
                return false;
            }
            if (used_.compare_exchange_weak(used, others + bytes, std::memory_order_relaxed)) {
                charged = bytes;
                return true;
            }
        }
    }
    // Adds `bytes` to the record whatever the limit: for memory that is taken already (the
    // copies a command list carries), which then keeps later charges out until it goes.
    void hold(std::uint64_t &charged, std::uint64_t bytes) {
        used_.fetch_add(bytes, std::memory_order_relaxed);
        charged += bytes;
    }
    // Gives back what the record holds.
    void uncharge(std::uint64_t &charged) {
        used_.fetch_sub(charged, std::memory_order_relaxed);
        charged = 0;
    }

    // Whether `bytes` more would be charged now.
    bool has_room(std::uint64_t bytes) const {
        const std::uint64_t used = this->used();
        const std::uint64_t limit = this->limit();
        return used <= limit && bytes <= limit - used;
    }
    std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
    // A new limit, from the user's setting: what is charged already stays, and no charge is taken
    // past the new limit until enough is given back.
    void set_limit(std::uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> limit_;
    std::atomic<std::uint64_t> used_ = 0;
};

// A charge on a shared budget, given back when the charge goes: whatever holds it (an object,
// storage several objects share, a command list) gives the budget back when it is destroyed, by
// any path.
class budget_charge {
public:
    budget_charge() = default;
    explicit budget_charge(std::shared_ptr<memory_budget> budget)
        : budget_(std::move(budget)) {}
    budget_charge(const budget_charge &) = delete;
    budget_charge &operator=(const budget_charge &) = delete;
    budget_charge(budget_charge &&other) noexcept
        : budget_(std::move(other.budget_))
        , bytes_(std::exchange(other.bytes_, 0)) {}
    budget_charge &operator=(budget_charge &&other) noexcept {
        if (this != &other) {
            give_back();
            budget_ = std::move(other.budget_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~budget_charge() { give_back(); }

    // Charges `bytes` in place of what this holds; false, with nothing changed, past the budget
    // (or without one).
    bool set(std::uint64_t bytes) { return budget_ && budget_->charge(bytes_, bytes); }
    // Adds `bytes` whatever the limit (see memory_budget::hold); nothing without a budget.
    void hold(std::uint64_t bytes) {
        if (budget_) {
            budget_->hold(bytes_, bytes);
        }
    }
    // Gives back `bytes` of what this holds (all of it when it holds less), whatever the limit.
    void reduce(std::uint64_t bytes) {
        std::uint64_t part = bytes < bytes_ ? bytes : bytes_;
        bytes_ -= part;
        if (budget_) {
            budget_->uncharge(part);
        }
    }
    std::uint64_t bytes() const { return bytes_; }
    const std::shared_ptr<memory_budget> &budget() const { return budget_; }

private:
    void give_back() {
        if (budget_) {
            budget_->uncharge(bytes_);
        }
    }

    std::shared_ptr<memory_budget> budget_;
    std::uint64_t bytes_ = 0;
};

}  // namespace ulmaro::common
