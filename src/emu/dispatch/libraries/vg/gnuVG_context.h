#pragma once

// The OpenVG 1.1 context: a graphics context of EGL (type 2) that owns the whole OpenVG state of
// one rendering context (parameters, the five user matrices, the error, the paints, scissor
// rectangles, the objects by handle) and draws with generated programs through its command
// builder into render targets: the EGL draw surface, images and mask layers, its mask and
// scratch buffers. Everything runs on the emulator thread inside guest calls.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/vg/gnuVG_matrix.h"
#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/gnuVG_paint.h"
#include "dispatch/libraries/vg/gnuVG_tessellation_cost.h"
#include "dispatch/libraries/vg/openvg_values.h"
#include "dispatch/upload_buffer_pool.h"
#include "drivers/graphics/graphics_driver.h"

namespace ulmaro {
class system;
}

namespace ulmaro::gnuVG {

class Path;

// A render target: a driver framebuffer with its colour and depth-stencil textures.
struct FrameBuffer {
    std::uint64_t framebuffer = 0;
    std::uint64_t color_texture = 0;
    std::uint64_t depth_stencil_texture = 0;
    std::int32_t width = 128;
    std::int32_t height = 128;
    // -1 for a target kept at its VG size, else the surface scale its textures were sized for.
    float scale = -1;
    std::uint32_t format = 0;
    std::int32_t reference_count = 1;
    // The pixels of an image or mask layer, charged to its context's graphics memory.
    common::budget_charge pixels;
    // What the context's driver textures for the record hold beyond those pixels: its
    // depth-stencil texture, and the colour of a record of the context's own (mask, scratch).
    common::budget_charge targets;
    // What the driver objects of a record (its colour and depth-stencil textures and its
    // framebuffer) hold on the host besides the pixels, as the object that owns it is charged.
    static constexpr std::uint64_t host_bytes = 3 * drivers::object_host_bytes;
};

// A sub-rectangle of an image record.
struct SubRect {
    std::int32_t x = -1;
    std::int32_t y = -1;
    std::int32_t width = -1;
    std::int32_t height = -1;
};

// Host bytes standing for the guest's pixel data of one transfer: the guest's data pointer falls
// at `bytes + origin` (which may lie outside the array: a transfer touches only the extent that
// Context::transfer_extent names, and the array holds exactly that). Null bytes stand for a null
// guest pointer.
struct PixelData {
    std::uint8_t *bytes = nullptr;
    std::int64_t origin = 0;
    std::uint8_t *at(std::int64_t offset) const { return bytes + (origin + offset); }
};

// Bytes per pixel of a VGImageFormat's data; 0 for a format without a layout.
std::int32_t bytes_per_pixel(VGuint format);
// Whether pixel transfers take data of the format.
bool transfer_format(VGuint format);
bool premultiplied_format(VGuint format);

// The internal blend codes, by VGBlendMode.
std::uint32_t blend_code_of(VGuint mode);
VGuint blend_mode_of(std::uint32_t code);

class Context final : public dispatch::egl_context {
public:
    // Programs come from the EGL controller's cache; a context made without one keeps its own,
    // whose evicted programs are destroyed when the context frees its objects.
    // The context draws on the graphics memory given (see dispatch::egl_context).
    explicit Context(ShaderCache *programs = nullptr, std::shared_ptr<common::memory_budget> memory = nullptr);
    ~Context() override;

    // egl_context
    void free(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) override;
    void flush(egl_controller *controller, drivers::graphics_driver *driver, bool reset_pools) override;
    std::uint32_t context_type() const override { return dispatch::egl_context_type_vg; }
    void init_context_state() override;
    void on_surface_changed(drivers::graphics_driver *driver, dispatch::egl_surface *previous_read,
        dispatch::egl_surface *previous_draw) override;
    void on_surface_resized(drivers::graphics_driver *driver) override;
    void on_made_current() override;
    void serialize(kernel::state_archive &archive) override;
    std::vector<std::uint64_t *> get_driver_objects() override;
    void on_snapshot_restored(egl_controller *controller, drivers::graphics_driver *driver) override;

    // Errors: the latest code is kept; get_error takes it.
    void set_error(VGuint code) { error = code; }
    VGuint get_error() {
        const VGuint e = error;
        error = VG_NO_ERROR;
        return e;
    }

    // Objects.
    void register_object(const std::shared_ptr<Object> &object);
    std::shared_ptr<Object> get_object(std::uint32_t handle);
    void destroy_object(GraphicState &env, std::uint32_t handle);
    bool owns_object(const Object &object) const;
    void set_paint(const std::shared_ptr<Paint> &paint, VGbitfield modes);
    std::shared_ptr<Paint> get_paint(VGuint mode);

    // Context parameters (vgSet*, vgGet*).
    void vgSeti(GraphicState &env, VGuint param, VGint value);
    void vgSetf(VGuint param, float value);
    void vgSetfv(VGuint param, VGint count, const float *values);
    void vgSetiv(VGuint param, VGint count, const VGint *values);
    VGint vgGeti(VGuint param);
    float vgGetf(VGuint param);
    VGint vgGetVectorSize(VGuint param);
    void vgGetfv(VGuint param, VGint count, float *values);
    void vgGetiv(VGuint param, VGint count, VGint *values);
    VGint geti(VGuint param) { return vgGeti(param); }

    // The current user matrix.
    void vgLoadIdentity();
    void vgLoadMatrix(const float *m);
    void vgGetMatrix(float *m) const;
    void vgMultMatrix(const float *m);
    void vgTranslate(float tx, float ty);
    void vgScale(float sx, float sy);
    void vgShear(float shx, float shy);
    void vgRotate(float degrees);

    float get_line_width() const { return line_width; }
    float get_miter_limit() const { return miter_limit; }
    VGuint get_cap_style() const { return cap_style; }
    VGuint get_join_style() const { return join_style; }
    std::vector<float> get_dash_pattern() const { return dash_pattern; }
    float get_dash_phase() const { return dash_phase; }
    void reset_glyph_adjustment() { glyph_adjustment = {0, 0}; }
    void set_glyph_adjustment(const Point &p) {
        glyph_adjustment = {glyph_origin[0] - p.x, glyph_origin[1] - p.y};
    }
    void advance_glyph_origin(const float (&escapement)[2]) {
        glyph_origin[0] += escapement[0];
        glyph_origin[1] += escapement[1];
    }
    Point transform_point(const Point &p) const { return user_matrix[matrix_index].map_point(p); }
    std::array<float, 4> transformed_bounds(const Point (&points)[4]) const;

    // Render targets.
    bool allocate_texture(GraphicState &env, FrameBuffer &record, VGuint format, std::int32_t width,
        std::int32_t height, VGbitfield quality, bool unscaled);
    bool ensure_framebuffer(GraphicState &env, FrameBuffer &record);
    FrameBuffer *get_temporary_framebuffer(GraphicState &env, VGuint format, std::int32_t width, std::int32_t height,
        VGbitfield quality);
    void return_temporary_framebuffer(FrameBuffer *record);
    void release_framebuffer(GraphicState &env, FrameBuffer &record);
    // False, with the previous target still current and bound, when the record could not be
    // given a framebuffer (VG_OUT_OF_MEMORY_ERROR recorded).
    bool render_to(GraphicState &env, FrameBuffer &record);
    void push_target();
    void pop_target(GraphicState &env);
    FrameBuffer *get_internal_framebuffer(std::uint32_t kind);
    bool ensure_mask(GraphicState &env);
    void flush(GraphicState &env, bool reset_pools);
    void framebuffer_do_state(kernel::state_archive &archive, FrameBuffer &record);

    // Pixel transfer between guest data, render-target records and other records. Positions
    // are relative to the sub-rectangle, which clips them; a sub-rectangle of width below 0 or
    // none stands for the whole record.
    std::int32_t data_stride(VGuint format, std::int32_t width);
    bool clip_transfer(const FrameBuffer &record, const SubRect *sub, std::int32_t stride, std::int32_t bpp,
        std::int32_t &x, std::int32_t &y, std::int32_t &width, std::int32_t &height, std::int64_t &offset) const;
    // The bytes [first, end) relative to the data pointer that a read (upload false) or an upload
    // of the request touches; false when it touches none.
    bool transfer_extent(const FrameBuffer &record, const SubRect *sub, std::int32_t stride, VGuint format,
        std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool upload, std::int64_t &first,
        std::int64_t &end) const;
    // Whether read_pixels reads the record: not the surface, nor a target sized by its scale.
    bool readable(const FrameBuffer &record) const;
    // True when pixels were written into the data.
    bool read_pixels(GraphicState &env, FrameBuffer &source, const SubRect *sub, const PixelData &data,
        std::int32_t stride, VGuint format, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void write_pixels(GraphicState &env, FrameBuffer &destination, const SubRect *sub, const PixelData &data,
        std::int32_t stride, VGuint format, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void copy_pixels(GraphicState &env, FrameBuffer &destination, FrameBuffer &source, std::int32_t dx,
        std::int32_t dy, std::int32_t sx, std::int32_t sy, std::int32_t width, std::int32_t height,
        const SubRect *destination_sub, const SubRect *source_sub);

    // Renders the path's fill and stroke coverage into the surface mask by the operation.
    void vgRenderToMask(GraphicState &env, Path &path, VGbitfield modes, VGuint operation);

    // The pipeline.
    void set_projection(std::int32_t width, std::int32_t height);
    void prepare_matrices(std::int32_t index);
    void prepare_texture_matrix(const FrameBuffer &record, const SubRect *sub, std::int32_t index);
    void use_paint_program(GraphicState &env, std::int32_t draw_kind, std::int32_t paint_mode, std::int32_t caps);
    // The capability word of the paint program for the mode (2 fill, else stroke).
    std::int32_t paint_caps(std::int32_t paint_mode, std::int32_t caps) const;
    // The program for the capability word, made the current one and used in the builder; null,
    // with VG_OUT_OF_MEMORY_ERROR, when the cache has no room for it (and the current program is
    // none).
    Shader *use_program(GraphicState &env, std::int32_t caps);
    void setup_vertex_buffers(drivers::graphics_driver *driver, const void *vertices, std::uint64_t vertex_bytes,
        std::uint32_t vertex_stride, const void *texcoords, std::uint64_t texcoord_bytes, std::uint32_t texcoord_stride);
    void draw_colored(GraphicState &env, const float *vertices, std::uint32_t float_count, const std::uint32_t *indices,
        std::uint32_t index_count, const float (&colour)[4]);
    // Uploads the vertices (x, y pairs) and draws the indexed triangles with the current program.
    void draw_triangles(GraphicState &env, const float *vertices, std::uint32_t vertex_count,
        const std::uint32_t *indices, std::uint32_t index_count);
    // Fills the contours (x, y pairs, `sizes` points each, all in user space) by the fill rule
    // with the current fill paint, in time linear in the points however their edges cross: the
    // fans of the contours count the winding in the stencil, then a quad over their box paints
    // where it is not zero. A non-zero winding that is a multiple of 128 reads as outside. False,
    // with nothing drawn, when the current target has no stencil bits.
    bool stencil_fill(GraphicState &env, const std::vector<float> &points, const std::vector<std::uint32_t> &sizes);
    bool has_stencil(const FrameBuffer &record) const;
    void render_scissor_stencil(GraphicState &env);
    void apply_blend_mode();
    void apply_pending_state(GraphicState &env);
    void fill_rectangle(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
        const float (&colour)[4]);
    void vgClear(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void render_texture(GraphicState &env, FrameBuffer &source, std::int32_t kernel_width, std::int32_t kernel_height,
        const SubRect *sub, bool glyph, bool with_paint);

    // Pending-state bits.
    static constexpr std::uint64_t pending_scissor_rects = 1;
    static constexpr std::uint64_t pending_scissoring = 2;
    static constexpr std::uint64_t pending_blend = 4;
    static constexpr std::uint64_t auto_flush_commands = 12000;
    // The bytes of data (pixels and client vertices waiting in the pools) at which the calls
    // that find the context submit its list, so that a list holds no more host memory than this
    // and one call's worth, and the pools' ring covers a flush interval.
    static constexpr std::uint64_t auto_flush_bytes = 32ull << 20;

    // Objects one context may hold: far more than phone content makes, as for the GL share
    // groups. An object with its bookkeeping takes about a kilobyte of host memory, ten times a
    // GL object, hence half the GL groups' count. What the objects make the host hold (their own
    // sizes, path data, glyphs, and image and mask pixels at four bytes a pixel) is charged to
    // the graphics memory the context draws on. Past either a creation or a growth is
    // VG_OUT_OF_MEMORY_ERROR.
    static constexpr std::size_t max_objects = 0x8000;

    // The driver and controller of the call that found the context last: an object's charge
    // that does not fit waits on them for the queued lists (make_room).
    drivers::graphics_driver *room_driver = nullptr;
    egl_controller *room_controller = nullptr;

    // State (public for the object code and the tests).
    // A refusal of the budget is logged once.
    bool memory_refusal_logged = false;
    std::int32_t max_image_dimension = 2048;
    std::map<std::uint32_t, std::shared_ptr<Object>> objects;
    // Objects destroyed while something still held them, freed once nothing does.
    std::vector<std::shared_ptr<Object>> deferred_objects;
    static constexpr std::size_t min_deferred_sweep = 64;
    std::size_t deferred_sweep_size = min_deferred_sweep;
    void free_unheld_objects(GraphicState &env);
    std::uint32_t blend_code = 0;
    VGuint image_mode = VG_DRAW_IMAGE_NORMAL;
    VGuint error = VG_NO_ERROR;
    std::int32_t matrix_index = 0;
    std::int32_t last_prepared_matrix = 0;
    Matrix user_matrix[5];
    bool matrix_dirty[5] = {true, true, true, true, true};
    std::array<float, 2> glyph_adjustment = {0, 0};
    float glyph_origin[2] = {0, 0};
    std::vector<float> dash_pattern;
    float line_width = 1.0f;
    float dash_phase = 0.0f;
    bool dash_phase_reset = false;
    float miter_limit = 4.0f;
    VGuint cap_style = VG_CAP_BUTT;
    VGuint join_style = VG_JOIN_MITER;
    VGuint fill_rule = VG_EVEN_ODD;
    float clear_color[4] = {0, 0, 0, 0};
    std::shared_ptr<Paint> default_fill_paint;
    std::shared_ptr<Paint> default_stroke_paint;
    std::shared_ptr<Paint> fill_paint;
    std::shared_ptr<Paint> stroke_paint;
    bool color_transform = false;
    float color_transform_values[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    bool scissoring = false;
    bool masking = false;
    // The estimated tessellation steps past which a fill goes through the stencil (tests set 0 to
    // send every fill there, or the largest value to send none).
    std::uint64_t fill_tessellation_budget = tessellation_budget;
    IDAllocator<std::uint32_t> ids{1, 32};

    // Render side.
    FrameBuffer surface_record;
    FrameBuffer mask_record;
    FrameBuffer temporary_a;
    FrameBuffer temporary_b;
    std::int32_t last_viewport[2] = {0, 0};
    // Scratch targets kept for reuse, found by their size, oldest first; past this many the oldest
    // gives its driver objects back to the free lists.
    static constexpr std::size_t max_free_temporaries = 8;
    std::vector<std::unique_ptr<FrameBuffer>> free_temporaries;
    FrameBuffer *current_target = nullptr;
    std::deque<FrameBuffer *> target_stack;
    // Driver framebuffers and textures that records gave back, for the next records to take
    // without a round trip to the driver. A pooled texture holds no pixels (it is specified anew
    // at 1 x 1 as it goes in), and past these many the handle is destroyed instead.
    static constexpr std::size_t max_free_framebuffers = 16;
    static constexpr std::size_t max_free_textures = 32;
    std::deque<std::uint64_t> free_framebuffers;
    std::deque<std::uint64_t> free_textures;

    // Drawing.
    std::int32_t paint_mode = 2;
    // 5 the projection; 6, 7, 10 projection x user matrix 0, 1, 4; 8 and 9 the inverted paint
    // products. Indices 0-4 are unused, so that the numbers match the user matrices'.
    Matrix derived[11];
    float texture_matrix_uniform[16] = {};
    float vertex_matrix_uniform[16] = {};
    float fill_paint_matrix_uniform[16] = {};
    float stroke_paint_matrix_uniform[16] = {};
    struct scissor_quad {
        float vertices[8];
        std::uint32_t indices[6];
    };
    scissor_quad scissor_geometry[32] = {};
    std::int32_t scissor_count = 0;
    dispatch::upload_buffer_pool vertex_pool;
    dispatch::upload_buffer_pool index_pool;
    std::uint64_t input_layout = 0;
    std::uint64_t pending_state = 0;
    Shader *current_program = nullptr;

    ShaderCache *program_cache() { return shared_programs ? shared_programs : &own_programs; }

private:
    ShaderCache *shared_programs = nullptr;
    ShaderCache own_programs;
    float surface_scale() const;
    void bind_current();
    void set_viewport_for(const FrameBuffer &record);
    // Uploads indices into the index pool; the buffer, with the offset.
    std::uint64_t upload_indices(drivers::graphics_driver *driver, const std::uint32_t *indices,
        std::uint32_t count, std::uint64_t *offset);
    Matrix &current_matrix() {
        matrix_dirty[matrix_index] = true;
        return user_matrix[matrix_index];
    }
    // The record's driver objects go to the free lists; its charges are given back once the
    // driver has run what frees them.
    void free_record_handles(FrameBuffer &record);
    void pool_texture(std::uint64_t texture);
    // Charges the record's targets for a colour texture (unless its pixels are charged) and,
    // with the flag, a depth-stencil texture, at the size its textures have; false past the
    // budget, once the queued lists are waited out.
    bool charge_targets(GraphicState &env, FrameBuffer &record, bool with_depth_stencil);
    // After a load put back the objects of a snapshot: each of `before` (the objects held before
    // the load) that is held no more is freed as vgDestroy* would free it, so that what was made
    // after the snapshot gives back its driver objects.
    void let_go_of(std::vector<std::shared_ptr<Object>> &before);
};

template <typename T, typename... Args>
std::uint32_t Object::create(Context &ctx, Args &&...args) {
    if (ctx.objects.size() >= Context::max_objects) {
        ctx.set_error(VG_OUT_OF_MEMORY_ERROR);
        return 0;
    }
    auto object = std::make_shared<T>(&ctx, std::forward<Args>(args)...);
    if (!object->charged()) {
        return 0;
    }
    ctx.register_object(object);
    return object->get_handle();
}

// The calling thread's current OpenVG context and its drawing environment; null, with
// VG_NO_CONTEXT_ERROR recorded for the thread, when it has none. A context that holds 12,000 or
// more commands is flushed first.
Context *get_current_context(system *sys, GraphicState *env = nullptr);

}  // namespace ulmaro::gnuVG
