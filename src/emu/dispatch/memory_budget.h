#pragma once

// What the guest's graphics objects make the host hold (driver memory of images and buffers,
// host copies of their data), counted against a fixed limit. Each object keeps what it was
// charged, so that the charge is given back when the object goes, by whatever path it goes.

#include <cstdint>
#include <memory>
#include <utility>

namespace ulmaro::dispatch {

class memory_budget {
public:
    explicit constexpr memory_budget(std::uint64_t limit)
        : limit_(limit) {}

    // Charges `bytes` in place of what `charged` holds (the object's own record); false, with
    // nothing changed, when that would pass the limit.
    bool charge(std::uint64_t &charged, std::uint64_t bytes) {
        const std::uint64_t others = used_ - charged;
        if (bytes > limit_ - others) {
            return false;
        }
        used_ = others + bytes;
        charged = bytes;
        return true;
    }
    // Gives back what the record holds.
    void uncharge(std::uint64_t &charged) {
        used_ -= charged;
        charged = 0;
    }

    std::uint64_t used() const { return used_; }
    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

// A charge on a shared budget, given back when the charge goes: whatever holds it (an object, or
// storage several objects share) gives the budget back when it is destroyed, by any path.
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
    std::uint64_t bytes() const { return bytes_; }

private:
    void give_back() {
        if (budget_) {
            budget_->uncharge(bytes_);
        }
    }

    std::shared_ptr<memory_budget> budget_;
    std::uint64_t bytes_ = 0;
};

}  // namespace ulmaro::dispatch
