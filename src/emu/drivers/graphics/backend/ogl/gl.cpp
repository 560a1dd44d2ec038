#include "drivers/graphics/backend/ogl/gl.h"

#include "common/log.h"
#include "drivers/graphics/gl_context.h"

#include <cstdlib>
#include <cstring>

namespace ulmaro::drivers {

namespace {

struct lookup_closure {
    void *(*lookup)(void *user, const char *name);
    void *user;
};

GLADapiproc resolve(void *userptr, const char *name) {
    const auto *closure = static_cast<const lookup_closure *>(userptr);
    return reinterpret_cast<GLADapiproc>(closure->lookup(closure->user, name));
}

// Nothing before a call: the report after it reads and clears the error state. A call through
// an entry point that did not load is named before it faults.
void before_call(const char *name, GLADapiproc apiproc, int, ...) {
    if (!apiproc) {
        LOG_CRITICAL(driver_graphics, "{} called but not loaded", name);
    }
}

void after_call(void *, const char *name, GLADapiproc, int, ...) {
    const GLenum error = glad_glGetError();
    if (error != GL_NO_ERROR) {
        LOG_ERROR(driver_graphics, "{} encounters error {}", name, error);
    }
}

} // namespace

bool load_gl_entry_points(std::int32_t api_kind, void *(*lookup)(void *user, const char *name), void *user) {
    lookup_closure closure{lookup, user};
    if (api_kind == graphics::gl_api_desktop) {
        return gladLoadGLUserPtr(resolve, &closure) != 0;
    }
    if (api_kind == graphics::gl_api_gles) {
        return gladLoadGLES2UserPtr(resolve, &closure) != 0;
    }
    return false;
}

bool gl_error_report_asked() {
    const char *value = std::getenv("ULMARO_GL_CHECK_ERRORS");
    return value && std::strcmp(value, "1") == 0;
}

void install_gl_error_report() {
    if (gl_error_report_asked()) {
        gladSetGLPreCallback(before_call);
        gladSetGLPostCallback(after_call);
        gladInstallGLDebug();
    } else {
        // The names call the host's functions straight: a glGetError after every call costs
        // as much as the calls of a cached draw.
        gladUninstallGLDebug();
    }
}

} // namespace ulmaro::drivers
