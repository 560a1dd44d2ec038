#pragma once

// What event-loop work holds of an object that the emulator thread owns and may destroy: the
// object clears `owner` under the kernel lock in its destructor, so work that takes that lock
// finds the object alive or finds null, never a pointer left behind.

#include <atomic>
#include <mutex>

#include "kernel/kernel.h"

namespace ulmaro::epoc::socket {

template <typename T>
struct kernel_anchor {
    // The kernel whose lock guards `owner`; null until it is known. Set once, never changed.
    std::atomic<kernel_system *> kernel{nullptr};
    // Guarded by that kernel's lock.
    T *owner = nullptr;

    // The kernel lock taken, with the owner as seen under it; empty (no lock, no owner) while
    // the kernel is not known.
    struct locked {
        std::unique_lock<std::mutex> guard;
        T *owner = nullptr;
    };

    locked lock() const {
        locked result;
        kernel_system *k = kernel.load();
        if (!k) {
            return result;
        }
        result.guard = std::unique_lock(k->lock());
        result.owner = owner;
        return result;
    }

    // Runs `work` on the owner under the kernel lock when the owner still lives.
    template <typename F>
    void with_owner(F &&work) const {
        const locked l = lock();
        if (l.owner) {
            work(*l.owner);
        }
    }
};

}  // namespace ulmaro::epoc::socket
