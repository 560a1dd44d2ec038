#pragma once

// The GL entry points of the OpenGL backend: the loader generated at build time. Every call
// made through these names runs through the loader's debug wrapper, which reports GL errors
// after the call (install_gl_error_report).

#include <glad/gl.h>

#include <cstdint>

namespace ulmaro::drivers {

// Loads the entry points of the given API kind (1 desktop GL, 2 GLES 2 and later) through the
// lookup function; false when they did not load.
bool load_gl_entry_points(std::int32_t api_kind, void *(*lookup)(void *user, const char *name), void *user);

// After each GL call, reads the error state and logs a failure with the function's name.
void install_gl_error_report();

} // namespace ulmaro::drivers
