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
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "vfs/vfs.h"

namespace ulmaro {

namespace common {
class ro_stream;
}
namespace drivers {
class audio_driver;
class graphics_driver;
}
namespace mem {
class ntimer;
}
class egl_controller;
class system;
struct apa_app_registry;

// The dispatcher's own part of a saved state (screen posting, waiters, pending objects). A
// loaded state is applied from a copy, so the part can duplicate itself.
class dispatcher_snapshot {
public:
    virtual ~dispatcher_snapshot() = default;
    virtual std::unique_ptr<dispatcher_snapshot> clone() const = 0;
};

// A copy of the graphics objects of every EGL context of the guest, taken on one graphics
// driver. Clearing the driver tells the copy that the driver is gone, so that destroying it
// releases nothing on the driver.
struct egl_snapshot {
    virtual ~egl_snapshot() = default;
    drivers::graphics_driver *driver = nullptr;
};

// What the emulation slice, the driver hand-over, the teardown and the save states ask of the
// guest-call dispatcher.
class dispatcher_port {
public:
    virtual ~dispatcher_port() = default;

    // Runs the work the dispatcher deferred; called at the start of every slice.
    virtual void process_pending() = 0;
    // Fills the GL, EGL and VG strings from the driver once.
    virtual void init_static_strings(drivers::graphics_driver *driver) = 0;
    // Releases what the dispatcher holds of the driver before the driver or the device goes.
    virtual void shutdown(drivers::graphics_driver *driver) = 0;

    // Save states. The dispatcher's part, owned by the caller.
    virtual std::unique_ptr<dispatcher_snapshot> make_snapshot() = 0;
    // Puts the part back and completes the requests it holds pending.
    virtual void load_snapshot(const dispatcher_snapshot &snapshot, drivers::audio_driver *audio) = 0;
    // The EGL controller's copy of its graphics objects; null when none can be made.
    virtual std::shared_ptr<egl_snapshot> snapshot_egl() = 0;
    // Whether the copy was taken with the current graphics driver and holds the objects the
    // controller holds now.
    virtual bool egl_snapshot_matches(const egl_snapshot &snapshot) = 0;
    // Recreates the copy's graphics objects; false when that fails.
    virtual bool restore_egl_snapshot(const egl_snapshot &snapshot) = 0;
    // The EGL state the guest's graphics calls find on every call; none without one.
    virtual egl_controller *egl_state() { return nullptr; }
};

// What the system asks of the script manager: the built-in module at the user-side start, and
// in every slice whether a script breakpoint is pending for a thread, which makes the slice
// single-step it and then re-arm the breakpoint.
class scripts_port {
public:
    virtual ~scripts_port() = default;

    virtual void load_builtin_module() {}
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

    // The device bring-up: the stub learns the kernel and the drives once, then starts
    // listening (on loopback unless the configuration names another address).
    virtual void init(kernel_system *kern, io_system *io) = 0;
    virtual void toggle_server(bool enabled) = 0;
    // A breakpoint: whether a debugger is attached, then the stop report to it.
    virtual bool is_connected() = 0;
    virtual void break_exec() = 0;
    virtual void send_trap(kernel::thread *thr, int signal) = 0;
};

// The package manager as the system holds it: what it asks of the current device through two
// hooks the bring-up installs, installing a package and reloading its registries after the
// device drives moved.
class packages_port {
public:
    // A HAL attribute of the device -> its value.
    using device_value_hook = std::function<std::int32_t(std::int32_t attribute)>;
    // The languages a package offers (at least one) -> the one to install.
    using language_hook = std::function<std::int32_t(const std::int32_t *languages, std::int32_t count)>;
    // True once the installations under way are to stop: the frontend closes the content.
    using stop_hook = std::function<bool()>;

    virtual ~packages_port() = default;

    virtual void set_device_value_hook(device_value_hook hook) = 0;
    virtual void set_language_hook(language_hook hook) = 0;
    virtual void set_stop_hook(stop_hook) {}
    virtual void load_registries() = 0;
    // Takes over the packages of the older application registry in the data folder.
    virtual void migrate_app_registry_yml() {}
    // The package manager's own result code. The host path is opened by its bytes, whatever
    // their encoding.
    virtual std::int32_t install_package(const common::host_path &path, drive_number drive) = 0;
    // Why the last install_package refused its package, in words naming what it refused it for;
    // empty when it gave no words.
    virtual std::string refusal() const { return {}; }
    // Each registered package's UID once, ascending.
    virtual std::vector<std::uint32_t> uids() { return {}; }
    // The secure ids of the package's executables; none when no package has the UID.
    virtual std::optional<std::vector<std::uint32_t>> package_sids(std::uint32_t) { return std::nullopt; }
};

// What the bring-up asks of the servers of the system: the bootstrap that makes every system
// server on a new kernel, and the start of those that need the user side.
struct services_port {
    std::function<void(system *sys)> init_services;
    std::function<void(system *sys)> init_services_post_boot;
};

// The application list's reader of an application information file (.aif): the stream at the
// file's start, the registration it fills, the drive the file lies on and the language whose
// texts it takes. False for a file that is not one, or is cut short.
using app_registration_reader = std::function<bool(common::ro_stream &stream, apa_app_registry &registration,
    drive_number drive, std::int32_t language)>;

// Factories of the parts that the system makes while it is built, started and given a device.
struct system_components {
    // The guest-call dispatcher of a brought-up device, over its kernel and time base; the system
    // is what the dispatcher's host functions receive.
    std::function<std::unique_ptr<dispatcher_port>(system *sys, kernel_system *kern, mem::ntimer *timing)>
        dispatcher;
    // The script manager of a loaded ROM.
    std::function<std::unique_ptr<scripts_port>(system *sys)> scripts;
    // The guest libraries the dispatcher replaces are patched at the user-side start.
    std::function<void(kernel_system *kern, dispatcher_port *dispatcher)> patch_guest_libraries;
    services_port services;
    // The library manager the kernel makes for each OS version it is set to; the kernel's own
    // when empty.
    kernel_system::lib_manager_factory lib_manager;
    // The GDB stub, unconnected; made once, at construction.
    std::function<std::unique_ptr<gdb_stub_port>()> gdb_stub;
    // The package manager over the I/O system, keeping its registry on the given drive; made
    // once, at construction.
    std::function<std::unique_ptr<packages_port>(io_system *io, config::state *conf, drive_number registry_drive)>
        package_manager;
    // Reads the registration of an N-Gage game card's game; without it no game is found.
    app_registration_reader read_app_registration;
};

} // namespace ulmaro
