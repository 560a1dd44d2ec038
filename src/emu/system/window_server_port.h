#pragma once

// How the system finds the window server's screen port among the kernel's servers.

#include "services/window/display_mode.h"
#include "services/window/window_server_port.h"

namespace ulmaro {

class kernel_system;

// The server whose full name is exactly the window server's name for the kernel's OS version,
// when it is one that offers the port; null otherwise.
window_server_port *find_window_server(kernel_system &kern);

}  // namespace ulmaro
