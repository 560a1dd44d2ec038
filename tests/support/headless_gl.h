#pragma once

// A headless GL context for tests: Mesa's llvmpipe through EGL's surfaceless platform, either
// desktop GL 3.3 core (or later) or GLES 3. It hands the graphics driver a gl_context whose
// "screen" is a framebuffer object of a chosen size, so tests can read back what was presented.
// An OpenGL ES 1.1 context, the reference of the fixed-function emulation, and an OpenGL ES 2.0
// context, the reference of the programmable one, draw into an EGL pbuffer of the screen's size
// instead, which is current with them.
// Only EGL is linked; the few GL functions the fixture needs are looked up by name, so a test
// can include any GL header beside it.

#include "drivers/graphics/gl_context.h"
#include "drivers/graphics/graphics_driver.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ulmaro::test {

class headless_gl {
public:
    enum class api { core, gles3, gles1, gles2 };

    explicit headless_gl(api which = api::core, vec2 screen_size = {640, 480})
        : which_(which)
        , screen_size_(screen_size) {
        auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_display) {
            throw std::runtime_error("EGL has no platform displays");
        }
        display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
            throw std::runtime_error("no surfaceless EGL display");
        }
        if (which == api::gles1 || which == api::gles2) {
            make_pbuffer_context(which == api::gles1 ? 1 : 2);
            make_current();
            return;
        }
        const bool es = which == api::gles3;
        eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
        const EGLint core_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        const EGLint es_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, es ? es_attributes : core_attributes);
        if (context_ == EGL_NO_CONTEXT) {
            throw std::runtime_error("no EGL context");
        }
        make_current();
    }

    ~headless_gl() {
        if (screen_fbo_) {
            make_current();
            call<void (*)(int, const unsigned *)>("glDeleteFramebuffers")(1, &screen_fbo_);
            call<void (*)(int, const unsigned *)>("glDeleteRenderbuffers")(2, screen_rbo_);
        }
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        if (pbuffer_ != EGL_NO_SURFACE) {
            eglDestroySurface(display_, pbuffer_);
        }
    }

    headless_gl(const headless_gl &) = delete;
    headless_gl &operator=(const headless_gl &) = delete;

    bool make_current() { return eglMakeCurrent(display_, pbuffer_, pbuffer_, context_); }
    bool is_es() const { return which_ == api::gles3; }
    vec2 screen_size() const { return screen_size_; }
    int swaps() const { return swaps_; }

    // The framebuffer that stands for the screen: RGBA8 colour with depth and stencil.
    std::uint32_t screen_framebuffer() {
        if (!screen_fbo_) {
            call<void (*)(int, unsigned *)>("glGenFramebuffers")(1, &screen_fbo_);
            call<void (*)(int, unsigned *)>("glGenRenderbuffers")(2, screen_rbo_);
            auto bind_rbo = call<void (*)(unsigned, unsigned)>("glBindRenderbuffer");
            auto storage = call<void (*)(unsigned, unsigned, int, int)>("glRenderbufferStorage");
            auto attach = call<void (*)(unsigned, unsigned, unsigned, unsigned)>("glFramebufferRenderbuffer");
            GLint previous = 0;
            call<void (*)(unsigned, int *)>("glGetIntegerv")(0x8CA6 /* GL_FRAMEBUFFER_BINDING */, &previous);
            call<void (*)(unsigned, unsigned)>("glBindFramebuffer")(0x8D40, screen_fbo_);
            bind_rbo(0x8D41, screen_rbo_[0]);
            storage(0x8D41, 0x8058 /* GL_RGBA8 */, screen_size_.x, screen_size_.y);
            attach(0x8D40, 0x8CE0 /* COLOR0 */, 0x8D41, screen_rbo_[0]);
            bind_rbo(0x8D41, screen_rbo_[1]);
            storage(0x8D41, 0x88F0 /* GL_DEPTH24_STENCIL8 */, screen_size_.x, screen_size_.y);
            attach(0x8D40, 0x821A /* DEPTH_STENCIL */, 0x8D41, screen_rbo_[1]);
            bind_rbo(0x8D41, 0);
            call<void (*)(unsigned, unsigned)>("glBindFramebuffer")(0x8D40, static_cast<unsigned>(previous));
        }
        return screen_fbo_;
    }

    // RGBA bytes of the screen's rows from the bottom, as GL stores them.
    std::vector<std::uint8_t> read_screen() {
        make_current();
        const std::uint32_t fbo = screen_framebuffer();
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(screen_size_.x) * screen_size_.y * 4);
        GLint previous = 0;
        call<void (*)(unsigned, int *)>("glGetIntegerv")(0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &previous);
        call<void (*)(unsigned, unsigned)>("glBindFramebuffer")(0x8CA8 /* GL_READ_FRAMEBUFFER */, fbo);
        call<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        call<void (*)(int, int, int, int, unsigned, unsigned, void *)>("glReadPixels")(
            0, 0, screen_size_.x, screen_size_.y, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixels.data());
        call<void (*)(unsigned, unsigned)>("glBindFramebuffer")(0x8CA8, static_cast<unsigned>(previous));
        return pixels;
    }

    // A gl_context over this EGL context, of the API kind the driver should load; it lives no
    // longer than the fixture.
    std::unique_ptr<drivers::graphics::gl_context> make_context() {
        auto context = std::make_unique<context_view>(*this);
        context->api_kind = is_es() ? drivers::graphics::gl_api_gles : drivers::graphics::gl_api_desktop;
        return context;
    }

    drivers::gl_context_factory factory() {
        return [this](const drivers::window_system_info &, bool, bool) { return make_context(); };
    }

    // A GL function looked up by name, as the given pointer type.
    template <typename F> static F call(const char *name) { return reinterpret_cast<F>(eglGetProcAddress(name)); }

private:
    using GLint = int;

    void make_pbuffer_context(EGLint version) {
        const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
            version == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint configs = 0;
        if (!eglChooseConfig(display_, config_attributes, &config, 1, &configs) || configs == 0) {
            throw std::runtime_error("no EGL configuration for OpenGL ES pbuffers");
        }
        const EGLint surface_attributes[] = {EGL_WIDTH, screen_size_.x, EGL_HEIGHT, screen_size_.y, EGL_NONE};
        pbuffer_ = eglCreatePbufferSurface(display_, config, surface_attributes);
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, attributes);
        if (pbuffer_ == EGL_NO_SURFACE || context_ == EGL_NO_CONTEXT) {
            throw std::runtime_error("no OpenGL ES pbuffer context");
        }
    }

    class context_view : public drivers::graphics::gl_context {
    public:
        explicit context_view(headless_gl &owner)
            : owner_(owner) {}
        bool make_current() override { return owner_.make_current(); }
        void swap_buffers() override { owner_.swaps_++; }
        void update_surface_size(std::int32_t, std::int32_t) override {}
        void set_swap_interval(std::int32_t) override {}
        void update_surface(void *) override {}
        std::uint32_t default_framebuffer() override { return owner_.screen_framebuffer(); }
        void *get_proc_address(const char *name) override {
            return reinterpret_cast<void *>(eglGetProcAddress(name));
        }

    private:
        headless_gl &owner_;
    };

    api which_;
    vec2 screen_size_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface pbuffer_ = EGL_NO_SURFACE;
    unsigned screen_fbo_ = 0;
    unsigned screen_rbo_[2] = {};
    int swaps_ = 0;
};

} // namespace ulmaro::test
