#pragma once

// The EGL entry points of displays, configurations, contexts and current state: each takes the
// system first and the guest's arguments after it. A failure sets the calling thread's EGL error
// and returns EGL_FALSE or the handle 0; the display argument is not examined. Lists and arrays
// whose extent the guest decides arrive as guest addresses and are read and written through the
// calling process's memory, so that a short or unmapped list is an error and never a host fault;
// so are the result words, which an unwritable one leaves as they were (EGL_BAD_PARAMETER).

#include <cstdint>

#include "dispatch/stub_records.h"
#include "kernel/ptr.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

unsigned eglGetConfigs(system *sys, unsigned display, ptr<egl_config_word> configs, int config_size, guest_span<int> number);
unsigned eglChooseConfig(system *sys, unsigned display, ptr<const int> attributes, ptr<egl_config_word> configs,
    int config_size, guest_span<int> number);
unsigned eglGetConfigAttrib(system *sys, unsigned display, unsigned config, int attribute, guest_span<int> value);

unsigned eglGetDisplay(system *sys, int native_display);
// Null version words are let through.
unsigned eglInitialize(system *sys, unsigned display, guest_span<int> major, guest_span<int> minor);
unsigned eglTerminate(system *sys, unsigned display);
unsigned eglBindAPI(system *sys, unsigned api);
int eglGetError(system *sys);

unsigned eglCreateContext(system *sys, unsigned display, unsigned config, unsigned share_context,
    ptr<const int> attributes);
unsigned eglDestroyContext(system *sys, unsigned display, unsigned context);
unsigned eglDestroySurface(system *sys, unsigned display, unsigned surface);
unsigned eglMakeCurrent(system *sys, unsigned display, unsigned draw, unsigned read, unsigned context);
unsigned eglGetCurrentContext(system *sys);
unsigned eglGetCurrentDisplay(system *sys);
unsigned eglGetCurrentSurface(system *sys, int which);

unsigned eglQueryString(system *sys, unsigned display, unsigned name);
// The name is read from guest memory up to its terminator (at most 255 bytes).
unsigned eglGetProcAddress(system *sys, ptr<const char> name);
unsigned eglSwapInterval(system *sys, unsigned display, int interval);
unsigned eglQueryProfilingDataNOK(system *sys, unsigned display, unsigned query_bits, ptr<int> data, int data_size,
    guest_span<int> count);

}  // namespace ulmaro::dispatch
