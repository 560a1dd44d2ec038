#pragma once

// What the host's GL context coming and going means for the emulator: a context that becomes
// ready starts it on the installed device, one that goes stops it.

#include <libretro.h>

namespace ulmaro::libretro {

class emulator;
class input_translator;
struct frontend_state;

// Host thread, from the context-reset callback. A system stopped by an earlier context loss is
// set up again from the data folder, so the same content starts again. Sets and answers the
// started flag.
bool context_ready(emulator &emu, frontend_state &s, retro_hw_get_proc_address_t get_proc_address,
    retro_hw_get_current_framebuffer_t get_current_framebuffer);

// Host thread, from the context-destroy callback and the content unload: stops the emulator and
// clears the input state.
void context_lost(emulator &emu, frontend_state &s, input_translator &input);

} // namespace ulmaro::libretro
