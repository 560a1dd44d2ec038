// The emulation slice and pausing. All guest code runs in slices on the emulator thread, under
// the system lock; whatever changes the machine from another thread first raises the paused
// flag and wakes the kernel's idle wait, so that it never waits longer than the rest of the
// slice in progress, and then takes the lock.

#include "config/state.h"
#include "drivers/audio/audio_driver.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/thread.h"
#include "system/system_impl.h"

namespace ulmaro {

namespace {

// The audio driver's suspend reason that belongs to the system: set while it is paused.
constexpr std::uint32_t audio_suspend_paused = 2;

enum class slice_mode {
    run,              // the current thread's remaining time slice
    step,             // one instruction
    breakpoint_step,  // one instruction past a script breakpoint
};

}  // namespace

int system_impl::loop() {
    const std::lock_guard guard(lock);
    // Before a device is up there is nothing the scheduler could run.
    if (paused.load() || !kern || !memory) {
        return 1;
    }
    if (dispatcher) {
        dispatcher->process_pending();
    }
    kernel::thread *thr = kern->current_thread();

    slice_mode mode = slice_mode::run;
    const bool stub_enabled = gdb_stub && gdb_stub->is_server_enabled();
    if (stub_enabled) {
        gdb_stub->handle_packet();
        if (gdb_stub->get_cpu_halted()) {
            // While the debugger holds the CPU nothing runs and nothing is rescheduled.
            if (!gdb_stub->get_cpu_step()) {
                return 1;
            }
            mode = slice_mode::step;
        }
    }
    // A thread that hit a script breakpoint steps over the instruction it replaced, and the
    // breakpoint is armed again, whether the step is the debugger's or the slice's own: a thread
    // left with its hit flag set would stop at every later breakpoint. (A hit in a run is stepped
    // over within it; what comes here is a hit the run could not step over, as one in a step or
    // one whose function stopped the core.)
    if (scripts && scripts->last_breakpoint_hit(thr)) {
        mode = slice_mode::breakpoint_step;
    } else if (!stub_enabled && conf->stepping) {
        mode = slice_mode::step;
    }

    if (thr) {
        // A step is charged as the one instruction it runs: the recompiler's count after a step
        // still holds the instructions of the run before it.
        std::uint32_t ticks = 1;
        switch (mode) {
        case slice_mode::run: {
            const std::uint32_t remaining = thr->get_time_slice();
            cpu->run(remaining ? remaining : thr->get_time_slice_length());
            ticks = cpu->executed_count();
            break;
        }
        case slice_mode::step:
            cpu->step();
            break;
        case slice_mode::breakpoint_step:
            cpu->step();
            scripts->reset_breakpoint_hit(cpu.get(), thr);
            break;
        }
        // A wait the slice ended in may already have timed out on the timing thread, which
        // reloads the thread's time slice under the kernel lock.
        const std::lock_guard kernel_guard(kern->lock());
        thr->charge_ticks(ticks);
    }

    if (kern->should_terminate()) {
        exit_requested = true;
        return 0;
    }
    kern->reschedule();
    return 1;
}

void system_impl::pause_and_lock() {
    paused = true;
    if (kern) {
        kern->wake_idle_cores();
    }
    lock.lock();
}

void system_impl::unlock_and_resume() {
    paused = pause_requested.load();
    lock.unlock();
}

bool system_impl::pause() {
    // Leaving the hold sets paused to what was requested: still true.
    const paused_system held(*this);
    pause_requested = true;
    pause_count++;
    if (timing) {
        timing->set_paused(true);
    }
    if (audio) {
        audio->set_suspend_flags(audio_suspend_paused);
    }
    return true;
}

bool system_impl::unpause() {
    // Held like any other change, so that it cannot wait on a slice idling in the kernel when
    // the system was not paused.
    const paused_system held(*this);
    pause_requested = false;
    if (timing) {
        // The guest's calendar (base plus clock) keeps the time the clock stood still, while
        // timers and scheduling resume from where the clock stopped.
        std::unique_lock<std::mutex> kernel_guard;
        if (kern) {
            kernel_guard = std::unique_lock(kern->lock());
        }
        const std::uint64_t stood_still = timing->set_paused(false);
        if (kern) {
            kern->advance_base_time(stood_still);
        }
    }
    if (audio) {
        audio->clear_suspend_flags(audio_suspend_paused);
    }
    return true;
}

void system_impl::set_graphics_driver(drivers::graphics_driver *driver) {
    const paused_system held(*this);
    if (driver != graphics) {
        // No saved state may keep referring to the driver that goes.
        clear_snapshots(false);
    }
    graphics = driver;
    if (driver && conf) {
        // The guest's graphics memory is held to the limit by the dispatcher's budget; the driver
        // keeps room beside it for the window server's own bitmaps.
        driver->set_memory_budget(conf->graphics_memory_bytes() + drivers::system_graphics_bytes);
    }
    if (dispatcher) {
        dispatcher->init_static_strings(driver);
    }
    if (auto *server = dynamic_cast<ulmaro::window_server *>(window_server)) {
        server->set_graphics_driver(driver);
    }
}

}  // namespace ulmaro
