#pragma once

// How the system finds the window server's screen port among the kernel's servers, and what
// it tells the window server about the current device.

#include "services/window/display_mode.h"
#include "services/window/window_server.h"
#include "services/window/window_server_port.h"

namespace ulmaro {

class kernel_system;
class system;

// The current device's kind and machine UID, read from the system whenever the window server
// asks; whoever makes the window server on a system passes it.
window_device_source window_device_source_of(system *sys);

// The server whose full name is exactly the window server's name for the kernel's OS version,
// when it is one that offers the port; null otherwise.
window_server_port *find_window_server(kernel_system &kern);

}  // namespace ulmaro
