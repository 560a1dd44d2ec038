#pragma once

// The frontend's answers to guest requests for a user interface. A libretro host offers none,
// so each request is logged and answered at once so that the guest goes on.

namespace ulmaro::libretro {

// Fills the drivers' hook table with the answers below.
void install_frontend_hooks();

} // namespace ulmaro::libretro
