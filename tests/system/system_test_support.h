/*
 * Supplies a system object that can be built and driven in a test while its outer parts are fakes.
 * system_under_test fills the factories that the caller left empty and then builds the system, so
 * a test can replace one part and keep the fakes for the others. The fakes that note events hold a
 * reference to one log, which therefore has to outlive them; a test clears it to look at a single
 * phase. The dispatcher and the scripts are put in through system_peer once the system exists.
 * Fakes are steered and inspected through public fields, with no further setup calls.
 */
#pragma once

// The system object with stand-ins for the parts that live in areas above it: each records what
// the system asked of it, and when it was made and destroyed, in one shared event list. A peer
// puts the dispatcher and the script manager in, which only the device bring-up makes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/audio/audio_driver.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/lib_manager.h"
#include "system/system.h"
#include "system/system_impl.h"
#include "system_fixture.h"

namespace ulmaro::test {

struct system_peer {
    static system_impl &impl(system &sys) { return *sys.impl; }
    // Ownership moves into the system. A test that wants to steer or read the fake afterwards has
    // to take a raw pointer before this call.
    static void set_dispatcher(system &sys, std::unique_ptr<dispatcher_port> dispatcher) {
        impl(sys).dispatcher = std::move(dispatcher);
    }
    static void set_scripts(system &sys, std::unique_ptr<scripts_port> scripts) {
        impl(sys).scripts = std::move(scripts);
    }
    // This is one reading of an atomic, so a second call may differ if another thread pauses or
    // resumes in between.
    static std::int32_t pause_count(system &sys) { return impl(sys).pause_count.load(); }
    // An empty optional means that no id is set, which keeps that case apart from an id of 0.
    static std::optional<std::uint64_t> rom_file_system_id(system &sys) { return impl(sys).rom_file_system_id; }
    static bool paused(system &sys) { return impl(sys).paused.load(); }
    // What a start does before anything is copied: the journals of copies left unfinished run.
    static void recover_copies(system &sys) { impl(sys).recover_copies(); }
};

}  // namespace ulmaro::test

namespace ulmaro::system_test {

using event_log = std::vector<std::string>;

struct fake_gdb_stub final : gdb_stub_port {
    explicit fake_gdb_stub(event_log &log)
        : log(log) {
        log.push_back("gdb stub made");
    }
    ~fake_gdb_stub() override { log.push_back("gdb stub destroyed"); }

    bool is_server_enabled() override { return enabled; }
    void handle_packet() override { packets++; }
    bool get_cpu_halted() override { return halted; }
    bool get_cpu_step() override { return step; }
    // A null kernel changes the text of the entry, so a call made too early shows up as a mismatch
    // in the log comparison.
    void init(kernel_system *kern, io_system *) override {
        log.push_back(std::string("gdb stub initialised") + (kern ? "" : " without a kernel"));
    }
    void toggle_server(bool on) override { enabled = on; }
    bool is_connected() override { return connected; }
    // Nothing in this fake lowers the flag again; a test that wants the CPU running has to clear
    // it.
    void break_exec() override { halted = true; }
    void send_trap(kernel::thread *thr, int signal) override { traps.emplace_back(thr, signal); }

    event_log &log;
    // No method of the fake changes this, so a test sets it directly to play an attached debugger.
    bool connected = false;
    // Traps are kept in the order they were sent. The thread pointers are not owned and serve for
    // comparison only.
    std::vector<std::pair<kernel::thread *, int>> traps;
    bool enabled = false;
    bool halted = false;
    bool step = false;
    int packets = 0;
};

struct fake_packages final : packages_port {
    fake_packages(event_log &log, io_system *io, config::state *conf, drive_number drive)
        : log(log) {
        // With drive 2 and both pointers present the entry reads "packages made, drive 2"; if
        // either pointer is null, ", missing a part" follows.
        log.push_back("packages made, drive " + std::to_string(drive) + (io && conf ? "" : ", missing a part"));
    }
    ~fake_packages() override { log.push_back("packages destroyed"); }

    // The hook is stored and not called here, so a test can call it itself at the moment it wants
    // to play the package manager.
    void set_device_value_hook(device_value_hook hook) override { device_value = std::move(hook); }
    void set_language_hook(language_hook hook) override { language = std::move(hook); }
    void load_registries() override { log.push_back("package registries loaded"); }
    // The path is ignored and the result is 0 for any input, so no package file has to exist.
    std::int32_t install_package(const common::host_path &, drive_number drive) override {
        log.push_back("package installed on drive " + std::to_string(drive));
        return 0;
    }

    event_log &log;
    device_value_hook device_value;
    language_hook language;
};

// The dispatcher's saved part and EGL copy are one number each: its state and the count of
// graphics objects the EGL controller holds.
struct fake_dispatcher_snapshot final : dispatcher_snapshot {
    explicit fake_dispatcher_snapshot(int state)
        : state(state) {}
    // The clone carries its own number, so changing one snapshot leaves the other as it was.
    std::unique_ptr<dispatcher_snapshot> clone() const override {
        return std::make_unique<fake_dispatcher_snapshot>(state);
    }
    int state;
};

struct fake_egl_snapshot final : egl_snapshot {
    int objects = 0;
};

struct fake_dispatcher final : dispatcher_port {
    explicit fake_dispatcher(event_log &log)
        : log(log) {}
    ~fake_dispatcher() override { log.push_back("dispatcher destroyed"); }

    void process_pending() override {
        pending_runs++;
        // The run is counted before the hook is called, so the hook already sees its own run in
        // pending_runs. An unset hook is skipped, because calling an empty std::function throws.
        if (on_pending) {
            on_pending();
        }
    }
    // Besides being recorded, the driver becomes the one that EGL copies are tied to, so copies
    // made under an earlier driver no longer match.
    void init_static_strings(drivers::graphics_driver *driver) override {
        string_drivers.push_back(driver);
        current_driver = driver;
    }
    void shutdown(drivers::graphics_driver *driver) override {
        log.push_back(std::string("dispatcher shut down") + (driver ? " with the driver" : ""));
    }

    std::unique_ptr<dispatcher_snapshot> make_snapshot() override {
        return std::make_unique<fake_dispatcher_snapshot>(state);
    }
    // The cast is unchecked: the snapshot must come from this fake's make_snapshot or from a clone
    // of such a snapshot.
    void load_snapshot(const dispatcher_snapshot &snapshot, drivers::audio_driver *) override {
        state = static_cast<const fake_dispatcher_snapshot &>(snapshot).state;
    }
    std::shared_ptr<egl_snapshot> snapshot_egl() override {
        // Clearing egl_available lets a test play a dispatcher with no EGL state to copy; the
        // caller then gets null.
        if (!egl_available) {
            return nullptr;
        }
        auto made = std::make_shared<fake_egl_snapshot>();
        made->driver = current_driver;
        made->objects = egl_objects;
        return made;
    }
    // Both the driver and the object count must agree. A copy taken with 3 objects stops matching
    // once the count is 4, and also when the driver changes while the count stays 3.
    bool egl_snapshot_matches(const egl_snapshot &snapshot) override {
        return snapshot.driver == current_driver &&
               static_cast<const fake_egl_snapshot &>(snapshot).objects == egl_objects;
    }
    bool restore_egl_snapshot(const egl_snapshot &snapshot) override {
        // Attempts are counted, failed ones included. With egl_restore_failures at 2, the first
        // two calls return false and leave the objects alone, the third restores them, and this
        // counter then stands at 3.
        egl_restores++;
        if (egl_restore_failures > 0) {
            egl_restore_failures--;
            return false;
        }
        egl_objects = static_cast<const fake_egl_snapshot &>(snapshot).objects;
        return true;
    }

    event_log &log;
    std::function<void()> on_pending;
    int pending_runs = 0;
    std::vector<drivers::graphics_driver *> string_drivers;
    drivers::graphics_driver *current_driver = nullptr;
    int state = 0;
    int egl_objects = 0;
    bool egl_available = true;
    // How many of the next EGL restores fail.
    int egl_restore_failures = 0;
    int egl_restores = 0;
};

// A script breakpoint is pending for `pending` until the system resets it.
struct fake_scripts final : scripts_port {
    explicit fake_scripts(event_log &log)
        : log(log) {}
    ~fake_scripts() override { log.push_back("scripts destroyed"); }

    // The null test matters because pending is null when nothing is waiting; without it a null
    // thread would count as a hit.
    bool last_breakpoint_hit(kernel::thread *thr) override { return thr && thr == pending; }
    void reset_breakpoint_hit(arm::core *cpu, kernel::thread *thr) override {
        // The CPU and thread are recorded as passed in, and the pending breakpoint is cleared
        // whichever thread was named.
        resets.emplace_back(cpu, thr);
        pending = nullptr;
    }

    event_log &log;
    kernel::thread *pending = nullptr;
    std::vector<std::pair<arm::core *, kernel::thread *>> resets;
};

// The kernel's library manager, noting when the kernel destroys it.
struct noting_lib_manager final : hle::lib_manager {
    noting_lib_manager(event_log &log, kernel_system &kern)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , log(log)
        , timing(kern.get_ntimer()) {}
    // The schedule is read here, so the time base must still exist when the kernel is destroyed.
    // An empty schedule counts as stopped, even if nothing was ever scheduled; the word proves
    // something only when a test has left an event due. A null time base gives "running".
    ~noting_lib_manager() override {
        log.push_back(std::string("kernel destroyed, time base ") +
            (timing && timing->scheduled_events().empty() ? "stopped" : "running"));
    }

    event_log &log;
    mem::ntimer *timing;
};

// The graphics driver is only handed around, never used.
struct idle_graphics_driver final : drivers::graphics_driver {
    idle_graphics_driver()
        : graphics_driver(drivers::backend_opengl) {}
    void run() override {}
    void abort() override {}
    void set_surface(void *) override {}
    void set_surface_size(const vec2 &) override {}
    void submit_command_list(drivers::graphics_command_list &) override {}
    void set_upscale_shader(const std::string &) override {}
    std::string get_active_upscale_shader() override { return {}; }
    bool is_feature_supported(std::uint32_t) override { return false; }
    bool query_feature_value(std::uint32_t, void *) override { return false; }
};

// The audio driver's suspend flags are all the system touches.
struct idle_audio_driver final : drivers::audio_driver {
    idle_audio_driver()
        : audio_driver(100, drivers::midi_player_tsf) {}
    // Both stream makers return null, so no sound is opened and the callback is dropped without
    // being called.
    std::unique_ptr<drivers::audio_output_stream> new_output_stream(std::uint32_t, std::uint8_t,
        drivers::audio_data_callback) override {
        return nullptr;
    }
    std::unique_ptr<drivers::audio_input_stream> new_input_stream(std::uint32_t, std::uint8_t,
        drivers::audio_data_callback) override {
        return nullptr;
    }
    std::uint32_t native_sample_rate() override { return 44100; }
};

// A data folder and a system over it whose stub, package manager and library manager (which
// lives as long as the kernel) note their lives, unless the test brings its own.
struct system_under_test {
    // The factories made here capture this and are kept for later, since the library manager is
    // built only after startup. The fixture must therefore stay at the address where it was
    // constructed.
    explicit system_under_test(const std::string &name, system_components components = {})
        : folder(name) {
        system_create_params params;
        params.conf = &folder.conf;
        params.cache_folder = (folder.scratch.path / "cache").string();
        params.components = std::move(components);
        // Only an empty slot is filled, so a factory brought by the test is kept.
        if (!params.components.lib_manager) {
            params.components.lib_manager = [this](kernel_system &kern) {
                return std::make_unique<noting_lib_manager>(log, kern);
            };
        }
        if (!params.components.gdb_stub) {
            params.components.gdb_stub = [this] {
                auto made = std::make_unique<fake_gdb_stub>(log);
                // The raw pointer is saved before ownership passes to the system. It stays null
                // when the test brings its own stub, and it dangles once the system is destroyed.
                stub = made.get();
                return made;
            };
        }
        if (!params.components.package_manager) {
            params.components.package_manager = [this](io_system *io, config::state *conf, drive_number drive) {
                return std::make_unique<fake_packages>(log, io, conf, drive);
            };
        }
        // The system is built last, in the body, because its constructor runs the stub and package
        // factories at once, and they write to members that must already be initialised.
        sys = std::make_unique<ulmaro::system>(params);
    }

    // Members are destroyed in reverse order, so the log has to stay ahead of sys: the fakes write
    // their last entries while the system is going down. The folder, whose configuration the
    // system points to, must come before sys for the same reason.
    event_log log;
    data_folder folder;
    fake_gdb_stub *stub = nullptr;
    std::unique_ptr<ulmaro::system> sys;
};

}  // namespace ulmaro::system_test
