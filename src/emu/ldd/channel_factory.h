#pragma once

// What the drivers share: a factory that only names itself and makes one kind of channel, and
// the guest memory through which a driver reaches the addresses a caller hands it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cpu/arm_interface.h"
#include "kernel/ldd.h"
#include "mem/guest_memory.h"

namespace ulmaro::kernel {
class thread;
}

namespace ulmaro::ldd {

template <typename Channel>
class channel_factory : public factory {
public:
    channel_factory(kernel_system *kern, system_port *sys, const char *device_name)
        : factory(kern, sys)
        , device_name(device_name) {}

    void install() override { rename(device_name); }
    std::unique_ptr<channel> create(std::uint32_t requested) override {
        return std::make_unique<Channel>(kern, sys, requested);
    }

private:
    const char *device_name;
};

// The memory of the thread's process, in which drivers resolve guest addresses; nothing when
// the thread has no process or the process no address space.
std::optional<mem::guest_memory> memory_of(kernel::thread *thr);

}  // namespace ulmaro::ldd
