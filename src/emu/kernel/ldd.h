#pragma once

// The two kernel objects of a logical device driver, whose host code lives in src/emu/ldd: the
// factory a driver's load brings into the kernel (object type 9) and the channels opened on it
// (type 11), which take synchronous controls and asynchronous requests. The executive calls
// create and drive them through these bases.

#include <cstdint>
#include <memory>

#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"

namespace ulmaro::kernel {
class thread;
}

namespace ulmaro::ldd {

// What the drivers need of the emulated system (ldd/system_port.h); the kernel only passes it on.
class system_port;
class channel;

class factory : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::logical_device;

    factory(kernel_system *kern, system_port *sys);

    // Gives the factory the driver's device name.
    virtual void install() = 0;
    // A channel for the version word the client asked for; null when none can be made.
    virtual std::unique_ptr<channel> create(std::uint32_t version) = 0;

    system_port *get_system() const { return sys; }

protected:
    system_port *sys;
};

class channel : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::logical_channel;

    channel(kernel_system *kern, system_port *sys, std::uint32_t version);

    // A synchronous control; the result is the executive call's.
    virtual std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) = 0;
    // An asynchronous request, completed through `request` when the driver decides; the result
    // is the executive call's own, not the request's status.
    virtual std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) = 0;

    // The process that opened the channel becomes its owner, holding one open on it.
    void set_owner(kernel::process *pr);
    std::uint32_t requested_version() const { return version; }
    system_port *get_system() const { return sys; }

protected:
    system_port *sys;
    std::uint32_t version;
};

}  // namespace ulmaro::ldd
