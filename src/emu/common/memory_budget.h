#pragma once

// What the guest makes the host hold of one resource (for graphics: driver memory of images,
// buffers and surfaces, and host copies of their data), counted against one limit that every
// holder draws on. Each holder keeps what it was charged, so that the charge is given back when
// the holder goes, by whatever path it goes. Charges are taken on the emulator thread and may be
// given back on another (a command list gives its copies' charge back on the thread that ran it),
// so the count is atomic. What a holder keeps only as a cache (compiled programs) draws on the
// same limit, and the budget's reclaimer asks it back before a charge is refused, so that the
// cache uses what the other holders leave and never takes room from them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace ulmaro::common {

class memory_budget {
public:
    explicit memory_budget(std::uint64_t limit)
        : limit_(limit) {}
    memory_budget(const memory_budget &) = delete;
    memory_budget &operator=(const memory_budget &) = delete;

    // What gives back cached memory on the budget when `bytes` more do not fit: it lets go just
    // enough of what it keeps for them to fit, or nothing when even all of it would not do. A
    // thorough one runs where the caller is between steps, so that work in progress may be
    // finished to give more back; a charge runs anywhere and asks for a quick one. It runs on the
    // thread that takes charges, and is not asked again while it runs.
    using reclaimer = std::function<void(std::uint64_t bytes, bool thorough)>;
    void set_reclaimer(reclaimer function) { reclaim_ = std::move(function); }

    // Charges `bytes` in place of what `charged` holds (the holder's own record); false, with
    // nothing changed, when that would pass the limit even after a quick reclaim.
    //
    // Invariant: a charge, or room asked for, is refused only when it does not fit with every
    // byte the reclaimer can give back there given back.
    bool charge(std::uint64_t &charged, std::uint64_t bytes) {
        if (try_charge(charged, bytes)) {
            return true;
        }
        if (bytes > limit() || !reclaim_ || reclaiming_) {
            return false;
        }
        ask_reclaimer(bytes > charged ? bytes - charged : 0, false);
        return try_charge(charged, bytes);
    }
    // Whether `bytes` more fit, after a thorough reclaim when they did not at first: for callers
    // between steps.
    bool make_room(std::uint64_t bytes) {
        if (has_room(bytes)) {
            return true;
        }
        if (bytes > limit() || !reclaim_ || reclaiming_) {
            return false;
        }
        ask_reclaimer(bytes, true);
        return has_room(bytes);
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
    bool try_charge(std::uint64_t &charged, std::uint64_t bytes) {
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
    void ask_reclaimer(std::uint64_t bytes, bool thorough) {
        reclaiming_ = true;
        reclaim_(bytes, thorough);
        reclaiming_ = false;
    }

    std::atomic<std::uint64_t> limit_;
    std::atomic<std::uint64_t> used_ = 0;
    reclaimer reclaim_;
    // Set while the reclaimer runs, on the thread that takes charges.
    bool reclaiming_ = false;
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
