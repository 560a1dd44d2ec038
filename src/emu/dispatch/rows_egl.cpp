// The EGL calls whose host functions are built. The pbuffer attribute list is a guest address,
// read pair by pair up to its terminator, where the published row takes a host pointer.

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"

namespace ulmaro::dispatch {

void register_egl_rows(row_list &rows) {
    rows.add(0x1103, eglCreatePbufferSurface, "eglCreatePbufferSurface");
    rows.add(0x1105, eglCreateWindowSurface, "eglCreateWindowSurface");
    rows.add(0x1114, eglQuerySurface, "eglQuerySurface");
    rows.add(0x1115, eglSwapBuffers, "eglSwapBuffers");
    rows.add(0x11ac, eglBindTexImage, "eglBindTexImage");
    rows.add(0x11ad, eglReleaseTexImage, "eglReleaseTexImage");
    rows.add(0x11ae, eglSurfaceAttrib, "eglSurfaceAttrib");
}

}  // namespace ulmaro::dispatch
