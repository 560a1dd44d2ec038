#pragma once

// The OpenGL graphics driver: the command-list queue, construction on the host's GL context
// (entry points, capability probe), and the dispatch of commands to their handlers.

#include "drivers/graphics/gl_context.h"
#include "drivers/graphics/graphics_driver_shared.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace ulmaro::drivers {

// Capabilities the probe found.
enum ogl_feature : std::uint32_t {
    ogl_feature_es3_compatibility = 1, // the host decodes ETC2 itself
    ogl_feature_pvrtc = 2,             // the host decodes PVRTC itself
    ogl_feature_anisotropy = 4,
    ogl_feature_es31_compatibility = 8,
    ogl_feature_es2_compatibility = 16,
};

class ogl_graphics_driver : public shared_graphics_driver {
public:
    ogl_graphics_driver(const window_system_info &info, const gl_context_factory &make_context);
    ~ogl_graphics_driver() override;

    void run() override;
    void abort() override;
    bool is_stopped() const override { return aborted.load(); }
    void wait_for(std::int32_t *status) override;
    bool is_gles() const override { return is_gles_context; }
    std::int32_t get_max_texture_size() const override { return max_texture_size; }
    bool process_pending_list(std::int32_t timeout_us) override;
    void set_surface(void *new_surface) override;
    void set_surface_size(const vec2 &size) override;
    void submit_command_list(graphics_command_list &list) override;
    void set_upscale_shader(const std::string &name) override;
    std::string get_active_upscale_shader() override;
    bool is_feature_supported(std::uint32_t feature) override;
    bool query_feature_value(std::uint32_t kind, void *output) override;

    // Executes one command: the OpenGL opcodes here, the rest in the shared dispatch.
    void dispatch(graphics_command &command) override;
    // Binds the framebuffer that stands for the screen, applying a pending surface first.
    void bind_swapchain_framebuffer() override;
    // The projection, then the GL viewport (flipped on the screen).
    void set_viewport(const rect &viewport) override;
    bool forces_bgra_conversion() const { return force_bgra_conversion; }

    // Whether the driver can execute anything: it has a context and its entry points loaded.
    bool is_usable() const { return usable; }
    std::uint32_t get_features() const { return features; }
    graphics::gl_context *get_context() const { return context.get(); }
    // Lists queued and not yet executed.
    std::size_t queued_lists();

protected:
    void handle_display(graphics_command &command);

    std::deque<graphics_command_list> list_queue;
    std::condition_variable list_available;
    std::condition_variable space_available;
    std::mutex queue_mutex;
    std::atomic<bool> queue_stopped = false;
    std::uint32_t queue_limit = 128;

    std::atomic<bool> aborted = false;
    std::atomic<bool> surface_changed = false;
    void *surface = nullptr;
    vec2 pending_surface_size{-1, -1};
    std::mutex surface_mutex;

    bool is_gles_context = false;
    bool force_bgra_conversion = false;
    bool line_width_supported = true;
    std::int32_t max_texture_size = 2048;
    float pen_width = 1.0f;
    std::uint8_t pen_style = 0;
    std::uint32_t features = 0;
    std::unique_ptr<graphics::gl_context> context;
    bool usable = false;

    // The upscale shader names are set from other threads and read by the executing one.
    std::mutex upscale_mutex;
    std::string pending_upscale_shader;
    std::string active_upscale_shader = "Default";

    float max_anisotropy = 1.0f;
    float point_size_range[2] = {1.0f, 1.0f};

private:
    void probe_capabilities();
    void execute(graphics_command_list &list);
    // A driver that cannot execute: releases the list and answers its waiters with -1.
    void refuse(graphics_command_list &list);
};

} // namespace ulmaro::drivers
