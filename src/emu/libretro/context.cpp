/*
 * Ties the host's GL context and content events to the emulator's life. A context that arrives
 * takes one of two paths: a driver marked lost is moved onto it, otherwise the emulator is
 * started, with its system set up first if there is none. Both paths leave their result in the
 * shared started flag, which unloading clears.
 */
#include "libretro/context.h"

#include "libretro/emulator.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "libretro/input.h"

namespace ulmaro::libretro {

bool context_ready(emulator &emu, frontend_state &s, retro_hw_get_proc_address_t get_proc_address,
    retro_hw_get_current_framebuffer_t get_current_framebuffer) {
    ULMARO_HOST_PRINT(RETRO_LOG_INFO, "Frontend GL context ready\n");
    const auto framebuffer = [get_current_framebuffer] {
        return get_current_framebuffer ? static_cast<std::uint32_t>(get_current_framebuffer()) : 0u;
    };
    if (emu.is_context_lost()) {
        drivers::graphics::set_libretro_proc_address(get_proc_address);
        s.started = emu.restore_context(framebuffer);
        if (!s.started) {
            emu.stop();
            show_message("The emulation stopped: the graphics could not move to the frontend's new GL context");
        }
        // After a failed restore, stop has already destroyed the driver, so this call then does
        // nothing.
        emu.hand_back_context();
        return s.started;
    }
    if (!emu.has_system() && !s.data_folder.empty()) {
        emu.setup_system(s.data_folder);
    }
    if (emu.installed_device_count() == 0) {
        ULMARO_HOST_PRINT(RETRO_LOG_ERROR, "No device installed - not starting the emulator.\n");
        return s.started;
    }
    drivers::graphics::set_libretro_proc_address(get_proc_address);
    // Start launches the thread that copies the path, so it must be in place by then.
    emu.content_path = s.content_path;
    emu.vfs = host().vfs;
    if (s.device_choice_pending && !s.content_path.empty()) {
        emu.choose_device_automatic(s.content_path);
    }
    s.started = emu.start(framebuffer);
    emu.hand_back_context();
    return s.started;
}

void context_lost(emulator &emu) {
    emu.lose_context();
}

void content_unloaded(emulator &emu, frontend_state &s, input_translator &input) {
    emu.stop();
    s.started = false;
    input.reset(s.content_path);
}

} // namespace ulmaro::libretro
