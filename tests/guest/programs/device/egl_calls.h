/* The EGL calls of the dispatcher that the device programs make, and the EGL values they pass. */
#ifndef EGL_CALLS_H
#define EGL_CALLS_H

#include "epoc.h"

/* Gives each EGL entry point a typed declaration tied to its dispatcher number, so a wrong number
   would reach another function with these arguments. Displays, configs, surfaces and contexts are
   plain uint32_t handles, which the compiler cannot tell apart; 0 stands for none. A program gets
   and initializes a display, picks a config, creates a surface and a context, and makes them
   current before it draws. */
EPOC_DISPATCH_FUNCTION(uint32_t, eglChooseConfig, 0x1100,
    (uint32_t display, const int32_t *attributes, uint32_t *configs, int32_t size, int32_t *number));
EPOC_DISPATCH_FUNCTION(uint32_t, eglCopyBuffers, 0x1101, (uint32_t display, uint32_t surface, const void *pixmap));
EPOC_DISPATCH_FUNCTION(uint32_t, eglCreateContext, 0x1102,
    (uint32_t display, uint32_t config, uint32_t share, const int32_t *attributes));
EPOC_DISPATCH_FUNCTION(uint32_t, eglCreatePbufferSurface, 0x1103,
    (uint32_t display, uint32_t config, const int32_t *attributes));
EPOC_DISPATCH_FUNCTION(uint32_t, eglCreatePixmapSurface, 0x1104,
    (uint32_t display, uint32_t config, const void *pixmap, const int32_t *attributes));
EPOC_DISPATCH_FUNCTION(uint32_t, eglCreateWindowSurface, 0x1105,
    (uint32_t display, uint32_t config, const void *window, const int32_t *attributes));
EPOC_DISPATCH_FUNCTION(uint32_t, eglDestroyContext, 0x1106, (uint32_t display, uint32_t context));
EPOC_DISPATCH_FUNCTION(uint32_t, eglDestroySurface, 0x1107, (uint32_t display, uint32_t surface));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetConfigAttrib, 0x1108,
    (uint32_t display, uint32_t config, int32_t attribute, int32_t *value));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetConfigs, 0x1109, (uint32_t display, uint32_t *configs, int32_t size, int32_t *number));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetCurrentContext, 0x110A, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetCurrentDisplay, 0x110B, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetCurrentSurface, 0x110C, (int32_t which));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetDisplay, 0x110D, (int32_t native_display));
/* Reading the error also resets it to 0x3000 (success), so read it once, straight after the call
   in question. */
EPOC_DISPATCH_FUNCTION(int32_t, eglGetError, 0x110E, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, eglGetProcAddress, 0x110F, (const char *name));
EPOC_DISPATCH_FUNCTION(uint32_t, eglInitialize, 0x1110, (uint32_t display, int32_t *major, int32_t *minor));
/* Zero for both surfaces and the context releases the current context; surfaces without a context
   are a mismatch. */
EPOC_DISPATCH_FUNCTION(uint32_t, eglMakeCurrent, 0x1111, (uint32_t display, uint32_t draw, uint32_t read, uint32_t context));
EPOC_DISPATCH_FUNCTION(uint32_t, eglQuerySurface, 0x1114, (uint32_t display, uint32_t surface, int32_t attribute, int32_t *value));
EPOC_DISPATCH_FUNCTION(uint32_t, eglSwapBuffers, 0x1115, (uint32_t display, uint32_t surface));
EPOC_DISPATCH_FUNCTION(uint32_t, eglTerminate, 0x1116, (uint32_t display));
EPOC_DISPATCH_FUNCTION(int32_t, eglWaitGL, 0x1117, (void));
EPOC_DISPATCH_FUNCTION(int32_t, eglWaitNative, 0x1118, (int32_t engine));
EPOC_DISPATCH_FUNCTION(uint32_t, eglSwapInterval, 0x1184, (uint32_t display, int32_t interval));

/* Values repeat because the bits belong to two attributes: 1 is a pbuffer under EGL_SURFACE_TYPE
   but OpenGL ES 1.x under EGL_RENDERABLE_TYPE. */
#define EGL_OPENGL_ES_BIT 1
#define EGL_PBUFFER_BIT 1
#define EGL_OPENVG_BIT 2
#define EGL_WINDOW_BIT 4
#define EGL_OPENGL_ES2_BIT 4
#define EGL_BUFFER_SIZE 0x3020
#define EGL_SURFACE_TYPE 0x3033
/* Ends every attribute list, as in {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE}; without it the reader
   runs past the array. */
#define EGL_NONE 0x3038
#define EGL_RENDERABLE_TYPE 0x3040
#define EGL_HEIGHT 0x3056
#define EGL_WIDTH 0x3057
#define EGL_DRAW 0x3059
#define EGL_CORE_NATIVE_ENGINE 0x305B
/* Goes in eglCreateContext's attribute list; left out, the version is 1. */
#define EGL_CONTEXT_CLIENT_VERSION 0x3098

#endif
