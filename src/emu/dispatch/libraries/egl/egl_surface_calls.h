#pragma once

// The EGL calls that work on any surface: window and pbuffer creation, the swap, queries and
// attributes, and the release of a pbuffer bound as a texture. Each takes the system first and
// the guest's arguments after it; a failure sets the calling thread's EGL error and returns
// EGL_FALSE or the handle 0.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/guest_span.h"
#include "utils/window_client.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// The window is the guest's window client object; the attribute list is not read.
unsigned eglCreateWindowSurface(system *sys, unsigned display, unsigned config,
    guest_span<utils::window_client_interface> window, guest_span<int> attributes);
// The attribute list is read pair by pair from the calling process, up to 0 or EGL_NONE.
unsigned eglCreatePbufferSurface(system *sys, unsigned display, unsigned config, ptr<const int> attributes);
unsigned eglSwapBuffers(system *sys, unsigned display, unsigned surface);
unsigned eglQuerySurface(system *sys, unsigned display, unsigned surface, int attribute, guest_span<int> value);
unsigned eglSurfaceAttrib(system *sys, unsigned display, unsigned surface, int attribute, int value);
// Copies a pbuffer with a texture format into the texture bound to the current OpenGL ES
// context's active unit, specified at the pbuffer's size; nothing without such a texture.
unsigned eglBindTexImage(system *sys, unsigned display, unsigned surface, int buffer);
unsigned eglReleaseTexImage(system *sys, unsigned display, unsigned surface, int buffer);

}  // namespace ulmaro::dispatch
