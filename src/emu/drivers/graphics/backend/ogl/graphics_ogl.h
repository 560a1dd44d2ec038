#pragma once

// The OpenGL graphics driver: the command-list queue, construction on the host's GL context
// (entry points, capability probe), and the dispatch of commands to their handlers.

#include "drivers/graphics/gl_context.h"
#include "drivers/graphics/graphics_driver_shared.h"

#include "drivers/graphics/backend/ogl/gl_state_ogl.h"
#include "drivers/graphics/backend/ogl/shader_ogl.h"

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
    ogl_feature_pack_invert = 32, // glReadPixels gives the top row first on asking (GL_MESA_pack_invert)
};

class ogl_graphics_driver : public shared_graphics_driver {
public:
    ogl_graphics_driver(const window_system_info &info, const gl_context_factory &make_context);
    ~ogl_graphics_driver() override;

    void run() override;
    void abort() override;
    bool is_stopped() const override { return aborted.load(); }
    bool may_stop_waiting() const override { return aborted.load() && lists_in_flight.load() == 0; }
    bool is_gles() const override { return is_gles_context; }
    std::int32_t get_max_texture_size() const override { return max_texture_size; }
    bool process_pending_list(std::int32_t timeout_us) override;
    std::size_t process_queued_lists() override;
    bool run_list_now(graphics_command_list &list) override;
    // Lists that let nothing go, run one after another, after which the host is flushed.
    static constexpr std::uint32_t lists_per_flush = 32;
    void hand_back_context() override;
    void lose_context() override;
    bool restore_context(const gl_context_factory &make_context) override;
    bool is_context_lost() const override { return context_lost; }
    void set_surface(void *new_surface) override;
    void set_surface_size(const vec2 &size) override;
    void submit_command_list(graphics_command_list &list) override;
    void set_upscale_shader(const std::string &name) override;
    std::string get_active_upscale_shader() override;
    bool is_feature_supported(std::uint32_t feature) override;
    bool query_feature_value(std::uint32_t kind, void *output) override;
    bool reads_top_row_first() const { return features & ogl_feature_pack_invert; }
    // Where reads that cannot land in place go first, kept between reads.
    std::vector<std::uint8_t> &read_scratch() { return read_scratch_rows; }

    // Executes one command: the OpenGL opcodes here, the rest in the shared dispatch.
    void dispatch(graphics_command &command) override;
    // Binds the framebuffer that stands for the screen, applying a pending surface first.
    void bind_swapchain_framebuffer() override;
    // The projection, then the GL viewport (flipped on the screen).
    void set_viewport(const rect &viewport) override;
    bool forces_bgra_conversion() const { return force_bgra_conversion; }

    // Whether the driver can execute anything: it has a context and its entry points loaded.
    bool is_usable() const { return usable && !context_lost; }
    // Whether the driver's GL state is the one applied to the context (it took the context over
    // and has not handed it back).
    bool holds_context() const { return holding_context; }
    // Before the driver binds a texture on a unit: the host's bindings of a unit the state
    // records do not keep yet are kept now, while they are still the host's.
    void keep_texture_unit(std::uint32_t unit);
    std::uint32_t get_features() const { return features; }
    graphics::gl_context *get_context() const { return context.get(); }
    // Lists queued and not yet executed.
    std::size_t queued_lists();

    // Builds the five built-in programs and their helper objects from the data folder's files.
    void load_builtin_shaders();
    // Replaces the upscale program when a new upscale shader was chosen.
    void load_pending_upscale_shader();
    bool builtin_shaders_loaded() const { return sprite_program != nullptr; }
    GLuint upscale_program_handle() const { return upscale_program ? upscale_program->program_handle() : 0; }
    GLuint sprite_program_handle() const { return sprite_program ? sprite_program->program_handle() : 0; }
    const std::uint32_t *get_vertex_buffer_slots() const { return vertex_buffer_slots; }
    gl_bindings &gl_binding_record() { return bindings; }

    // The built-in GLSL 1.40 text as GLSL ES 3.00: the version line replaced and default
    // precisions added after the extension lines.
    static std::string to_gles_source(const std::string &text);

protected:
    // Uniform and attribute locations of a built-in program (-1: the program has none).
    struct program_locations {
        GLint color = -1, proj = -1, model = -1;
        GLint invert = -1, tex = -1, mask = -1, flat = -1;
        GLint texel_delta = -1, pixel_delta = -1;
        GLint point_size = -1, pattern = -1, viewport = -1;
        GLint position = -1, texcoord = -1;
    };
    // The GL state that opcodes 67 and 68 save and apply.
    struct gl_state_backup {
        GLint program = 0, texture_2d = 0, active_texture = 0, array_buffer = 0, element_buffer = 0, vertex_array = 0;
        GLint blend_src_rgb = 0, blend_src_alpha = 0, blend_dst_rgb = 0, blend_dst_alpha = 0;
        GLint blend_equation_rgb = 0, blend_equation_alpha = 0;
        GLint viewport[4] = {}, scissor[4] = {};
        std::uint8_t blend = 0, cull_face = 0, depth_test = 0, scissor_test = 0;
    };

    void handle_display(graphics_command &command);
    void handle_clip_rect(graphics_command &command);
    void handle_set_feature(graphics_command &command);
    void handle_set_viewport(graphics_command &command);
    void handle_blend_formula(graphics_command &command);
    void handle_stencil(graphics_command &command);
    void handle_simple_state(graphics_command &command);
    void handle_clear(graphics_command &command);
    void handle_draw_bitmap(graphics_command &command);
    void handle_draw_rectangle(graphics_command &command);
    void handle_draw_line(graphics_command &command);
    void handle_draw_polygon(graphics_command &command);
    void handle_clip_region(graphics_command &command);
    void handle_set_texture_anisotropy(graphics_command &command);
    void handle_set_uniform(graphics_command &command);
    void handle_bind_vertex_buffers(graphics_command &command);
    void handle_set_index_buffer(graphics_command &command);
    void handle_bind_framebuffer(graphics_command &command);
    void handle_draw_arrays(graphics_command &command);
    void handle_draw_indexed(graphics_command &command);
    void handle_set_line_width(graphics_command &command);
    void handle_bind_input_descriptors(graphics_command &command);
    void handle_read_pixels(graphics_command &command);
    void handle_backup_state(graphics_command &command);
    void handle_restore_state(graphics_command &command);
    void handle_copy_framebuffer_to_texture(graphics_command &command);

    void draw_brush_rect(const rect &r);
    bool prepare_pen();
    // The bound layout's attributes specified from their buffer slots; false, with nothing
    // drawn by the caller, when a slot it reads holds no buffer (a piece the emulator could not
    // upload), which the host would read as an address of its own memory.
    bool apply_vertex_layout();
    void look_up_sprite_locations(ogl_shader_program &program, program_locations &at, bool by_name);
    void destroy_builtin_objects();
    void on_object_destroyed(graphics_object *object) override;
    void unbind_texture_unit(std::int32_t unit) override;

    std::unique_ptr<ogl_shader_program> sprite_program, mask_program, upscale_program, brush_program, pen_program;
    program_locations sprite_at, mask_at, upscale_at, brush_at, pen_at;
    GLuint sprite_vao = 0, sprite_vbo = 0, brush_vao = 0, brush_vbo = 0, pen_vao = 0, pen_vbo = 0;
    GLuint quad_index_buffer = 0, pen_index_buffer = 0;
    gl_state_backup state_backup;
    input_descriptors_ogl *current_input_descriptors = nullptr;
    // What the context has bound of the draws' most changed bindings (program, vertex array,
    // array buffer), by the driver's own binds.
    gl_bindings bindings;
    std::uint32_t vertex_buffer_slots[10] = {};
    // The identities of the buffers in the slots (ogl_buffer::identity).
    std::uint64_t vertex_buffer_identities[10] = {};
    GLuint current_index_buffer = 0;

    std::deque<graphics_command_list> list_queue;
    std::condition_variable list_available;
    std::condition_variable space_available;
    std::mutex queue_mutex;
    std::atomic<bool> queue_stopped = false;
    std::uint32_t queue_limit = 128;
    // The lists waiting in the queue hold at most queue_bytes_limit bytes of data and commands
    // unless one list alone holds more: a producer that runs ahead of the host waits for it,
    // rather than piling up copies of pixels and vertices that all come due at once.
    static constexpr std::uint64_t queue_bytes_limit = 8ull << 20;
    // Lists run since the host was last flushed (see execute).
    std::uint32_t lists_unflushed = 0;
    // What the queued lists hold, by queued_bytes_of; changed under the queue mutex.
    std::uint64_t queued_bytes = 0;
    static std::uint64_t queued_bytes_of(const graphics_command_list &list);
    // The queue's first list, taken under the queue mutex and counted in flight.
    graphics_command_list take_queued();
    // Lists taken from the queue and not yet done: raised under the queue mutex as a list is
    // taken, lowered under the wait mutex once it ran, so a waiter that sees the abort sees
    // every list that can still complete its status.
    std::atomic<int> lists_in_flight = 0;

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
    std::vector<std::uint8_t> read_scratch_rows;
    std::unique_ptr<graphics::gl_context> context;
    // Read by producers on other threads (a driver that cannot run refuses their lists).
    std::atomic<bool> usable = false;
    // The host's capabilities were probed (on the first context).
    bool probed = false;
    // Between lose_context and restore_context: no GL object exists and nothing is executed.
    bool context_lost = false;
    bool holding_context = false;
    // The texture units whose bindings the state records keep: those the driver has bound, of
    // the host's units.
    std::size_t state_texture_units = 0;
    std::size_t host_texture_units = 0;
    gl_context_state host_state;
    gl_context_state own_state;

    // The upscale shader names are set from other threads and read by the executing one.
    std::mutex upscale_mutex;
    std::string pending_upscale_shader;
    std::string active_upscale_shader = "Default";

    float max_anisotropy = 1.0f;
    float point_size_range[2] = {1.0f, 1.0f};

private:
    // Makes the context current, loads the entry points and probes the host; the host's GL state
    // is kept and the driver starts from GL's initial state.
    bool take_new_context(const gl_context_factory &make_context, const window_system_info &info);
    // Applies the driver's GL state, keeping the host's, unless the driver holds the context.
    void take_context();
    void probe_capabilities();
    void execute(graphics_command_list &list);
    // Executes a list taken from the queue, then counts it out of flight and wakes the waiters.
    void execute_taken(graphics_command_list &list);
    // A driver that cannot execute: releases the list and answers its waiters with -1.
    void refuse(graphics_command_list &list);
};

} // namespace ulmaro::drivers
