// The EGL calls. Attribute lists, configuration arrays, the profiling array and the name of
// eglGetProcAddress are guest addresses, read and written through the calling process's memory
// up to their terminator or the extent a count gives, where the published rows take host
// pointers.

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/egl/egl_calls.h"
#include "dispatch/libraries/egl/egl_pixmap.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"

namespace ulmaro::dispatch {

void register_egl_rows(row_list &rows) {
    rows.add(0x1100, eglChooseConfig, "eglChooseConfig");
    rows.add(0x1101, eglCopyBuffers, "eglCopyBuffers");
    rows.add(0x1102, eglCreateContext, "eglCreateContext");
    rows.add(0x1103, eglCreatePbufferSurface, "eglCreatePbufferSurface");
    rows.add(0x1104, egl_create_pixmap_surface_emu, "eglCreatePixmapSurface");
    rows.add(0x1105, eglCreateWindowSurface, "eglCreateWindowSurface");
    rows.add(0x1106, eglDestroyContext, "eglDestroyContext");
    rows.add(0x1107, eglDestroySurface, "eglDestroySurface");
    rows.add(0x1108, eglGetConfigAttrib, "eglGetConfigAttrib");
    rows.add(0x1109, eglGetConfigs, "eglGetConfigs");
    rows.add(0x110a, eglGetCurrentContext, "eglGetCurrentContext");
    rows.add(0x110b, eglGetCurrentDisplay, "eglGetCurrentDisplay");
    rows.add(0x110c, eglGetCurrentSurface, "eglGetCurrentSurface");
    rows.add(0x110d, eglGetDisplay, "eglGetDisplay");
    rows.add(0x110e, eglGetError, "eglGetError");
    rows.add(0x110f, eglGetProcAddress, "eglGetProcAddress");
    rows.add(0x1110, eglInitialize, "eglInitialize");
    rows.add(0x1111, eglMakeCurrent, "eglMakeCurrent");
    rows.add(0x1113, eglQueryString, "eglQueryString");
    rows.add(0x1114, eglQuerySurface, "eglQuerySurface");
    rows.add(0x1115, eglSwapBuffers, "eglSwapBuffers");
    rows.add(0x1116, eglTerminate, "eglTerminate");
    rows.add(0x1117, eglWaitGL, "eglWaitGL");
    rows.add(0x1118, eglWaitNative, "eglWaitNative");
    rows.add(0x1184, eglSwapInterval, "eglSwapInterval");
    rows.add(0x11ac, eglBindTexImage, "eglBindTexImage");
    rows.add(0x11ad, eglReleaseTexImage, "eglReleaseTexImage");
    rows.add(0x11ae, eglSurfaceAttrib, "eglSurfaceAttrib");
    rows.add(0x11af, eglBindAPI, "eglBindAPI");
    rows.add(0x1459, eglQueryProfilingDataNOK, "eglQueryProfilingDataNOK");
}

}  // namespace ulmaro::dispatch
