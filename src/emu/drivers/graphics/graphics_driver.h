#pragma once

// The graphics driver as producers and the frontend see it: a queue of command lists executed
// in order on the host's thread, synchronous answers through status words, and the host
// capabilities it found.

#include "common/vecx.h"
#include "drivers/driver.h"
#include "drivers/graphics/command_builder.h"

#include <functional>
#include <memory>
#include <string>

namespace ulmaro::drivers {

namespace graphics {
class gl_context;
}
struct window_system_info;

enum graphics_backend : std::int32_t {
    backend_opengl = 0,
};

// Optional host capabilities, as is_feature_supported numbers them.
enum graphics_feature : std::uint32_t {
    graphics_feature_anisotropic_filtering = 1,
    graphics_feature_es31_level = 2,
    graphics_feature_es2_level = 4,
};

// What the driver may hold beside the guest's graphics memory budget: the window server's screens,
// windows and cached bitmaps, which no guest call is charged for, at the largest scale.
inline constexpr std::uint64_t system_graphics_bytes = 384ull << 20;

// What the host holds for one graphics object besides its storage, as the graphics memory budget
// charges it: the guest library's record of the object, the driver's, and the host GL's own
// object (about 3 KiB together for a texture on Mesa). With the budget it bounds how many
// objects, however small, the guest can make.
inline constexpr std::uint64_t object_host_bytes = 4096;
// What the driver and the host GL hold for a shader module compiled from `text_bytes` of
// source (the driver's copy of the text, the host's copy and the host compiler's code), and for
// a program linked from modules of those sizes besides the modules (the driver's copies of both
// texts, kept to link it again on a new context, and the host's linked and compiled program):
// estimates, as the graphics memory budget charges them. Mesa's software renderer holds up to
// about 14 times the text for a module and 54 times the texts for a program of straight code of
// 256 KiB a shader; a program of tiny shaders about 200 KiB.
constexpr std::uint64_t module_host_bytes(std::uint64_t text_bytes) {
    return object_host_bytes + 16 * text_bytes;
}
constexpr std::uint64_t program_host_bytes(std::uint64_t vertex_text_bytes, std::uint64_t fragment_text_bytes) {
    return 64 * object_host_bytes + 64 * (vertex_text_bytes + fragment_text_bytes);
}

// Makes the host GL context for a driver (the frontend owns the host side, so it supplies this).
using gl_context_factory =
    std::function<std::unique_ptr<graphics::gl_context>(const window_system_info &info, bool, bool)>;

class graphics_driver : public driver {
public:
    explicit graphics_driver(std::int32_t backend)
        : backend(backend) {}

    virtual bool is_gles() const { return false; }
    virtual std::int32_t get_max_texture_size() const { return 2048; }
    // Executes at most one list, waiting up to the timeout (microseconds; 0 = until one comes).
    virtual bool process_pending_list(std::int32_t timeout_us) {
        (void)timeout_us;
        return false;
    }
    virtual void set_surface(void *surface) = 0;
    virtual void set_surface_size(const vec2 &size) = 0;
    // Takes the list (its array and owned buffers); an empty list is released.
    virtual void submit_command_list(graphics_command_list &list) = 0;
    virtual void set_upscale_shader(const std::string &name) = 0;
    virtual std::string get_active_upscale_shader() = 0;
    virtual bool is_feature_supported(std::uint32_t feature) = 0;
    // Kind 0: the largest anisotropy (one float); kind 1: the point size range (two floats).
    virtual bool query_feature_value(std::uint32_t kind, void *output) = 0;

    // Host thread: executes the lists queued at the call, without waiting for more; the number
    // executed.
    virtual std::size_t process_queued_lists() { return 0; }
    // Host thread: executes the list at once, ahead of the queue; false when nothing can run.
    virtual bool run_list_now(graphics_command_list &list) {
        list.release();
        return false;
    }

    // The driver draws on the host's own context, with a GL state of its own: executing takes the
    // context over (the host's state kept, the driver's applied), and this hands it back (the
    // driver's kept, the host's applied), which the host thread does before the host uses its
    // context again.
    virtual void hand_back_context() {}
    // Host thread, while the host's context is still current but about to go: keeps what every
    // object holds in host memory and lets go of the GL objects. Lists submitted meanwhile wait
    // in the queue; nothing is executed until the context is restored.
    virtual void lose_context() {}
    // Host thread, on the host's new context: the objects rebuilt with what they held, under the
    // same handles, and the driver's GL state applied. False when nothing can run on it.
    virtual bool restore_context(const gl_context_factory &make_context) {
        (void)make_context;
        return false;
    }
    virtual bool is_context_lost() const { return false; }

    // The host memory the driver's textures, renderbuffers and buffers may take together: the
    // system sets it to the one graphics memory limit of the settings, which the guest's budget
    // holds it to, and system_graphics_bytes beside it; 0 (a driver of a test's own) is no limit.
    // A creation past it is refused with a log line.
    void set_memory_budget(std::uint64_t bytes) { memory_budget = bytes; }
    std::uint64_t get_memory_budget() const { return memory_budget; }

    const std::int32_t backend;
    // Called by the present command after it has presented; set by the frontend.
    std::function<void()> display_callback;

protected:
    std::uint64_t memory_budget = 0;
};

// Backend 0 makes an OpenGL driver on the context that the factory makes (a driver whose context
// or entry points are missing exists but executes nothing); any other backend gives null.
std::unique_ptr<graphics_driver> create_graphics_driver(std::int32_t backend, const window_system_info &info,
    const gl_context_factory &make_context);

} // namespace ulmaro::drivers
