#pragma once

// The parts of the machine that the system owns but that live in areas above it: the guest-call
// dispatcher, the script manager, the package manager and the GDB stub. The system reaches each
// through a port declared here, which the part implements, and makes the ones it creates itself
// through factories that whoever creates the system supplies. A factory left empty leaves its
// part absent (the library manager excepted); the system treats an absent part as one that has
// nothing to do.

#include <cstdint>
#include <functional>
#include <memory>

#include "kernel/kernel.h"
#include "vfs/vfs.h"

namespace ulmaro {

namespace drivers {
class graphics_driver;
}

// What the emulation slice, the driver hand-over and the teardown ask of the guest-call
// dispatcher.
class dispatcher_port {
public:
    virtual ~dispatcher_port() = default;

    // Runs the work the dispatcher deferred; called at the start of every slice.
    virtual void process_pending() = 0;
    // Fills the GL, EGL and VG strings from the driver once.
    virtual void init_static_strings(drivers::graphics_driver *driver) = 0;
    // Releases what the dispatcher holds of the driver before the driver or the device goes.
    virtual void shutdown(drivers::graphics_driver *driver) = 0;
};

// What the emulation slice asks of the script manager: whether a script breakpoint is pending
// for a thread, which makes the slice single-step it.
class scripts_port {
public:
    virtual ~scripts_port() = default;

    virtual bool last_breakpoint_hit(kernel::thread *thr) = 0;
    virtual void reset_breakpoint_hit(arm::core *cpu, kernel::thread *thr) = 0;
};

// What the emulation slice asks of the GDB stub: while it is enabled it serves one request per
// slice, and while it holds the CPU halted the slice runs nothing, or one instruction when the
// debugger asked for a step.
class gdb_stub_port {
public:
    virtual ~gdb_stub_port() = default;

    virtual bool is_server_enabled() = 0;
    virtual void handle_packet() = 0;
    virtual bool get_cpu_halted() = 0;
    virtual bool get_cpu_step() = 0;
};

// The package manager as the system holds it. Nothing of the system calls it yet: installing
// packages, reloading the registries and the device hooks come with the device bring-up.
class packages_port {
public:
    virtual ~packages_port() = default;
};

// Factories of the parts that the system makes while it is built and started.
struct system_components {
    // The library manager the kernel makes for each OS version it is set to; the kernel's own
    // when empty.
    kernel_system::lib_manager_factory lib_manager;
    // The GDB stub, unconnected; made once, at construction.
    std::function<std::unique_ptr<gdb_stub_port>()> gdb_stub;
    // The package manager over the I/O system, keeping its registry on the given drive; made
    // once, at construction.
    std::function<std::unique_ptr<packages_port>(io_system *io, config::state *conf, drive_number registry_drive)>
        package_manager;
};

} // namespace ulmaro
