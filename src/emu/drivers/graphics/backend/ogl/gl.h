#pragma once

// The GL entry points of the OpenGL backend: the loader generated at build time. With the
// environment variable ULMARO_GL_CHECK_ERRORS=1, every call made through these names runs
// through the loader's debug wrapper, which reports GL errors after the call
// (install_gl_error_report); otherwise the names call the host's functions straight, and the
// handlers that need an answer read the error state themselves.

#include <glad/gl.h>

#include <cstdint>

namespace ulmaro::drivers {

// Loads the entry points of the given API kind (1 desktop GL, 2 GLES 2 and later) through the
// lookup function; false when they did not load.
bool load_gl_entry_points(std::int32_t api_kind, void *(*lookup)(void *user, const char *name), void *user);

// Whether ULMARO_GL_CHECK_ERRORS=1 asks for the report after each call.
bool gl_error_report_asked();

// With the report asked for, reads the error state after each GL call and logs a failure with
// the function's name; without it, takes the debug wrappers out of the names.
void install_gl_error_report();

} // namespace ulmaro::drivers
