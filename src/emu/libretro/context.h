#pragma once

// What the host's GL context coming and going means for the emulator: the first context starts
// it on the installed device; a context lost and made again (a video re-init, a fullscreen
// toggle) keeps the emulated system running, its graphics moved to the new context; unloading
// the content stops it.

#include <libretro.h>

namespace ulmaro::libretro {

class emulator;
class input_translator;
struct frontend_state;

// Host thread, from the context-reset callback. A driver that lost its context moves to the new
// one; otherwise the emulator starts, a system stopped by an earlier unload being set up again
// from the data folder, so the same content starts again. The host's GL state is as it was when
// this returns. Sets and answers the started flag.
bool context_ready(emulator &emu, frontend_state &s, retro_hw_get_proc_address_t get_proc_address,
    retro_hw_get_current_framebuffer_t get_current_framebuffer);

// Host thread, from the context-destroy callback: the graphics driver lets go of the context;
// the emulated system runs on.
void context_lost(emulator &emu);

// Host thread, from the content unload: stops the emulator and clears the input state.
void content_unloaded(emulator &emu, frontend_state &s, input_translator &input);

} // namespace ulmaro::libretro
