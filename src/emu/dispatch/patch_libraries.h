#pragma once

// The replaced guest libraries: which exports of which library lead to which dispatch number,
// by OS version. Their exports are redirected to trampolines once, when the system starts the
// guest's user side, so a guest program that imports such a function calls the dispatcher.

#include <cstdint>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "dispatch/dispatcher.h"

namespace ulmaro {
class kernel_system;
class dispatcher_port;
}

namespace ulmaro::dispatch {

// A library of the patch list and its redirected exports, in the order they are applied.
struct patched_library {
    std::u16string path;
    std::vector<export_patch> exports;
};

// The libraries patched under the OS version, in order; `hw_gles1` is the configuration key
// "enable-hw-gles1", which lets the EGL and OpenGL ES libraries be patched.
std::vector<patched_library> patch_list(epocver version, bool hw_gles1);

// Applies the patch list for the kernel's OS version. A library that does not load is
// skipped; the others are still patched. Does nothing unless the port is a dispatcher.
void patch_guest_libraries(kernel_system *kern, dispatcher_port *port);

}  // namespace ulmaro::dispatch
