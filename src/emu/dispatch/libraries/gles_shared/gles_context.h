#pragma once

// What OpenGL ES 1.1 and 2.0 contexts share: the fixed-function state both versions have
// (clear values, viewport and scissor, blending, depth, stencil, culling, masks, pixel-store
// alignment, buffer bindings, the active texture unit), the object namespace of the share group
// and the two upload pools for client vertex and index data. GL calls only store into this
// state and set dirty bits; the changed state becomes driver commands right before the next
// draw, clear or flush, and a new command list always starts with the target and the whole
// state, so that lists can be executed on their own.

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/vecx.h"
#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/gles_shared/gles_objects.h"
#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "dispatch/upload_buffer_pool.h"

namespace ulmaro {
class system;
namespace kernel {
class process;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

class egl_context_es1;

// Dirty bits: which shared state changed since the last state flush.
enum gles_dirty_bit : std::uint64_t {
    gles_dirty_cull_face = 0x1,
    gles_dirty_scissor = 0x2,
    gles_dirty_viewport = 0x4,
    gles_dirty_front_face = 0x8,
    gles_dirty_color_mask = 0x10,
    gles_dirty_polygon_offset = 0x20,
    gles_dirty_stencil_mask_front = 0x40,
    gles_dirty_blend = 0x80,
    gles_dirty_line_width = 0x100,
    gles_dirty_depth_mask = 0x200,
    gles_dirty_depth_func = 0x400,
    gles_dirty_depth_range = 0x800,
    gles_dirty_stencil_func_front = 0x1000,
    gles_dirty_stencil_func_back = 0x2000,
    gles_dirty_stencil_op_front = 0x4000,
    gles_dirty_stencil_op_back = 0x8000,
    gles_dirty_stencil_mask_back = 0x10000,
    gles_dirty_blend_colour = 0x20000,
};

// Bits of the capability word.
enum gles_capability_bit : std::uint64_t {
    gles_cap_blend = 0x1,
    gles_cap_color_logic_op = 0x2,
    gles_cap_cull_face = 0x4,
    gles_cap_depth_test = 0x10,
    gles_cap_stencil_test = 0x20,
    gles_cap_line_smooth = 0x40,
    gles_cap_dither = 0x80,
    gles_cap_scissor_test = 0x100,
    gles_cap_polygon_offset_fill = 0x200,
    gles_cap_multisample = 0x400,
    gles_cap_sample_alpha_to_coverage = 0x800,
    gles_cap_sample_alpha_to_one = 0x1000,
    gles_cap_sample_coverage = 0x2000,
};

// The four kinds a state query writes its values in.
enum gles_query_kind : std::uint32_t {
    gles_query_integer = 0,
    gles_query_float = 1,
    gles_query_fixed = 2,
    gles_query_boolean = 3,
};

// The answer of a state query: up to 16 values of the asked kind, gathered on the host so that
// the caller can write them into guest memory in one checked piece.
struct gles_query_values {
    union value {
        std::int32_t i;
        float f;
        std::uint8_t b;
    };
    value values[16] = {};
    std::uint32_t count = 0;

    void put_int(std::int32_t v) { values[count++].i = v; }
    void put_float(float v) { values[count++].f = v; }
    void put_bool(bool v) { values[count++].b = v ? 1 : 0; }
    // The bytes the values take in guest memory.
    std::uint32_t byte_size(std::uint32_t kind) const { return count * (kind == gles_query_boolean ? 1 : 4); }
    // The values packed as the guest reads them.
    void pack(std::uint32_t kind, std::uint8_t *out) const;
};

class egl_context_es_shared : public egl_context {
public:
    // The instruction count at which draws and clears submit the builder, short of its limit.
    static constexpr std::uint64_t flush_threshold = 12000;
    // The bytes of data (texture images, buffer contents, client arrays waiting in the pools)
    // at which the builder is submitted, so that a list holds no more host memory than this
    // and one call's worth before the driver takes it.
    static constexpr std::uint64_t flush_data_threshold = 32ull << 20;

    // Joins the share group of the namespace given, or starts a new one on the memory budget.
    explicit egl_context_es_shared(std::shared_ptr<gles_object_namespace> shared = nullptr,
        std::shared_ptr<common::memory_budget> memory = nullptr);
    ~egl_context_es_shared() override;

    // The base context's operations, for an OpenGL ES context.
    void free(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) final {
        free_resources(driver, commands);
    }
    void flush(egl_controller *controller, drivers::graphics_driver *driver, bool end_of_frame) final {
        flush_commands(controller, driver, end_of_frame);
    }
    void init_context_state() final { begin_command_list(); }
    void on_surface_changed(drivers::graphics_driver *driver, egl_surface *previous_read,
        egl_surface *previous_draw) final {
        surfaces_bound(driver, previous_draw, previous_read);
    }
    void serialize(kernel::state_archive &archive) override;
    egl_context_es_shared *as_es_context() final { return this; }

    // Records the draw and read target and the whole shared state into the builder, so that a
    // list can start from nothing.
    virtual void begin_command_list();
    // After eglMakeCurrent stored new surfaces: viewport and scissor box become the draw
    // surface's full size, and with both surfaces set a new list begins.
    virtual void surfaces_bound(drivers::graphics_driver *driver, egl_surface *previous_draw,
        egl_surface *previous_read);
    // Frees the context's objects (and, for the last context of its share group, the group's
    // objects and retired handles) into the builder and submits it.
    virtual void free_resources(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands);
    // Submits the pools' uploads, then the context's list with its pending state, and begins the
    // next list; with reset_pools the pools rewind (end of frame).
    void flush_commands(egl_controller *controller, drivers::graphics_driver *driver, bool reset_pools);
    // The changed sampler parameters and the dirty shared state, into the builder.
    void flush_state_changes();
    // Submits the builder when it has reached either threshold, or a client-data pool the last
    // block of its ring; draws and clears call it, and so does every call that finds the
    // context, before it records more.
    void flush_if_full(egl_controller *controller, drivers::graphics_driver *driver);
    // The data bytes the flush thresholds count.
    std::uint64_t recorded_bytes() const {
        return builder.data_bytes() + vertex_pool.pending_bytes() + index_pool.pending_bytes();
    }

    // The version's own parts.
    // Lets go of the buffer in every vertex array of the context.
    virtual void unbind_buffer(const gles_driver_buffer *buffer) = 0;
    // Before the context deletes the object's name: its bindings of the object go back to none
    // and its bound framebuffer lets go of it, as GL does in the deleting context alone (the
    // other contexts keep what they hold). Nothing in the base.
    virtual void unbind_deleted(gles_driver_object &object) { (void)object; }
    // Every hold of the context's bindings on the share group's objects let go, when the
    // context is freed.
    virtual void drop_bindings();
    // The driver buffer and offset of one vertex attribute for a draw of `count` vertices from
    // `first` (-1: the range is not known, the upload starts at vertex 0 and ends where guest
    // memory stops being readable). Client arrays are copied into the vertex pool; the buffer is
    // added to the draw's list once, and its index there is given. False when the attribute's
    // buffer name has no buffer or its client memory is unreadable, and when the pool has no room
    // for a client array (then pool_refused is set, for the draw to answer GL_OUT_OF_MEMORY).
    virtual bool prepare_vertex_attribute(std::vector<std::uint64_t> &buffers, drivers::graphics_driver *driver,
        kernel::process *process, const gles_vertex_array &attribute, std::int32_t first, std::int32_t count,
        std::uint32_t &buffer_index, std::uint64_t &offset, bool &uploaded);
    // Whether `count` vertices from `first` of a buffer-backed array lie inside its buffer's
    // data, as the host driver reads them; with an open range (-1) only the first vertex is
    // known. True for a client array and for a name without a buffer.
    bool inside_buffer(const gles_vertex_array &array, std::int32_t first, std::int32_t count) const;
    // The same for every buffer-backed array of the vertex layout last built, for a draw that
    // reuses the layout.
    bool layout_inside_buffers(std::int32_t first, std::int32_t count) const;
    // The texture of the active unit's binding; none in the base.
    virtual gles_driver_texture *bound_texture() { return nullptr; }
    // The ES 1.1 context whose draws go through the shader's logic operation; none in the base
    // (a stand-in may call itself ES 1.1 without being one).
    virtual egl_context_es1 *logic_op_draws() { return nullptr; }
    // Where glCopyTexSubImage2D reads: the driver object, its scale, and whether it has alpha.
    struct copy_source {
        drivers::handle object = 0;
        double scale = 1.0;
        bool alpha = false;
    };
    // The read surface in the base. False with the GL error to record (0: nothing to copy).
    virtual bool get_copy_source(copy_source &out, std::uint32_t &error) const;
    // Before anything of a draw of the mode is recorded: makes the program it needs where the
    // version generates it (making its room may submit the list); false when the host cannot make
    // it, which the draw answers with GL_OUT_OF_MEMORY.
    virtual bool prepare_program(drivers::graphics_driver *driver, egl_controller *controller,
        std::uint32_t primitive_mode) {
        (void)driver;
        (void)controller;
        (void)primitive_mode;
        return true;
    }
    // Prepares attributes, program and uniforms of a draw; false when it cannot be drawn.
    virtual bool prepare_draw(drivers::graphics_driver *driver, egl_controller *controller, kernel::process *process,
        std::int32_t first_vertex, std::int32_t vertex_count, std::uint32_t primitive_mode) = 0;
    virtual bool prepare_clear(drivers::graphics_driver *driver, egl_controller *controller);
    // Brings the read target up to date before pixels are read or copied from it; false, with
    // the GL error recorded, when it cannot be read. Nothing to do in the base.
    virtual bool prepare_read(drivers::graphics_driver *, egl_controller *) { return true; }
    // The capabilities both versions have: false, with nothing changed, for another value.
    virtual bool enable(std::uint32_t capability);
    virtual bool disable(std::uint32_t capability);
    virtual bool is_enabled(std::uint32_t capability, std::uint8_t &enabled) const;
    // The shared parameters; false for a parameter it does not answer.
    virtual bool query_state(drivers::graphics_driver *driver, std::uint32_t pname, gles_query_values &out,
        std::uint32_t kind);
    // The version's glBindTexture; the GL error (0 on success).
    virtual std::uint32_t bind_texture(std::uint32_t target, std::uint32_t name) = 0;
    // Texture units the version has.
    std::uint32_t texture_unit_count() const { return context_type() == egl_context_type_es1 ? 3 : 8; }

    // Deletes the name of an object of the table of the type, as glDelete* of the context does;
    // nothing for a name of none or of another type.
    void delete_object(std::uint32_t name, std::uint32_t type);
    // A binding in a state archive, by the namespace's reference to what it holds; restored to
    // none when the reference names nothing of its type.
    template <typename T> void serialize_binding(kernel::state_archive &archive, gles_object_ref<T> &binding) {
        gles_driver_object *read = nullptr;
        if (serialize_reference(archive, binding.get(), std::is_same_v<T, gles_driver_buffer>, read)) {
            T *object = dynamic_cast<T *>(read);
            if (binding.get() != object) {
                binding = gles_object_ref<T>(object);
            }
        }
    }
    // The reference of what is held, written or read (a buffer's in the buffers' names); true
    // when it was read, with the object it names.
    bool serialize_reference(kernel::state_archive &archive, const gles_driver_object *held, bool buffer,
        gles_driver_object *&read);

    // Buffers of the share group, bound through this context.
    std::uint32_t generate_buffer();
    // GL_INVALID_ENUM for a target other than the two buffer targets, else 0.
    std::uint32_t bind_buffer(std::uint32_t target, std::uint32_t name);
    void delete_buffer(std::uint32_t name);
    // The array-buffer binding's object (element-array with false), or null.
    gles_driver_buffer *bound_buffer(bool array_buffer) const;
    bool is_buffer(std::uint32_t name) const;

    // The viewport or scissor box with a size of (-1, -1) resolved to the draw surface's.
    rect resolved(const rect &box) const;
    // The rectangle as the driver takes it: scaled by the draw surface's scale, truncated, the
    // height negated. Uses the stored size when there is no draw surface.
    rect to_driver(const rect &box) const;

    float clear_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float clear_depth = 1.0f;
    std::int32_t clear_stencil = 0;
    std::uint32_t active_texture_unit = 0;
    std::uint16_t cull_face = 1;
    std::uint16_t front_face = 1;
    // Source RGB, destination RGB, source alpha, destination alpha (driver codes).
    std::uint32_t blend_factors[4] = {0, 1, 0, 1};
    // RGB, alpha: 0 add, 1 subtract, 2 reverse subtract.
    std::uint8_t blend_equations[2] = {0, 0};
    std::shared_ptr<gles_object_namespace> objects;
    // Declared after the namespace, so that they let go before it may go.
    gles_object_ref<gles_driver_buffer> array_buffer_binding;
    gles_object_ref<gles_driver_buffer> element_array_buffer_binding;
    rect viewport;
    rect scissor_box;
    float line_width = 1.0f;
    std::uint64_t capabilities = 0;
    std::uint64_t dirty = 0;
    std::uint8_t color_mask = 0x0F;
    std::uint32_t stencil_write_mask_front = 0xFFFFFFFF;
    std::uint32_t stencil_write_mask_back = 0xFFFFFFFF;
    std::uint32_t depth_write_mask = 0xFFFFFFFF;
    std::uint32_t depth_func = 0x0201;  // GL_LESS
    std::uint32_t stencil_func_front = 0x0207;  // GL_ALWAYS
    std::uint32_t stencil_value_mask_front = 0xFFFFFFFF;
    std::int32_t stencil_ref_front = 0;
    std::uint32_t stencil_fail_front = 0x1E00;  // GL_KEEP
    std::uint32_t stencil_depth_fail_front = 0x1E00;
    std::uint32_t stencil_depth_pass_front = 0x1E00;
    std::uint32_t stencil_func_back = 0x0207;
    std::uint32_t stencil_value_mask_back = 0xFFFFFFFF;
    std::int32_t stencil_ref_back = 0;
    std::uint32_t stencil_fail_back = 0x1E00;
    std::uint32_t stencil_depth_fail_back = 0x1E00;
    std::uint32_t stencil_depth_pass_back = 0x1E00;
    float polygon_offset_factor = 0.0f;
    float polygon_offset_units = 0.0f;
    std::int32_t pack_alignment = 4;
    std::int32_t unpack_alignment = 4;
    float depth_range_near = 0.0f;
    float depth_range_far = 1.0f;
    upload_buffer_pool vertex_pool;
    // The buffers of the draw being laid out, kept for their room.
    std::vector<std::uint64_t> layout_buffers;

    // The vertex layout commands of a draw into the builder: the layout object described with
    // the entries (unless `described` says its creation already did), the buffers bound to its
    // slots, and the object bound. What the list being built already holds, the same, is left
    // out: a list runs as one, in order, so nothing else changes the driver's layout in between.
    void record_vertex_layout(std::uint64_t layout, const drivers::input_descriptor *entries, std::uint32_t count,
        const std::vector<std::uint64_t> &buffers, bool described);
    // Binds the layout object, unless the list being built has it bound already.
    void bind_vertex_layout(std::uint64_t layout);
    // What the list being built has recorded of the layout (list: the builder's list number).
    struct recorded_layout_state {
        std::uint64_t list = ~std::uint64_t{0};
        std::uint64_t described = 0;
        std::vector<drivers::input_descriptor> entries;
        std::vector<std::uint64_t> buffers;
        bool buffers_bound = false;
        std::uint64_t bound = 0;

        // A new list holds none of what an earlier one recorded.
        void start_list(std::uint64_t number) {
            if (list != number) {
                list = number;
                described = 0;
                buffers_bound = false;
                bound = 0;
            }
        }
    };
    recorded_layout_state recorded_layout;

    // A client array copied into the vertex pool by the list being built: a later draw of the
    // same list whose array holds the same bytes at the same address reads that copy (the pool's
    // memory keeps it until the flush that ends the list).
    struct client_upload {
        std::uint64_t list = ~std::uint64_t{0};
        std::uint32_t address = 0;
        std::uint64_t length = 0;
        std::uint64_t buffer = 0;
        std::uint64_t offset = 0;
        const std::uint8_t *bytes = nullptr;
    };
    static constexpr std::size_t client_upload_count = 8;
    std::array<client_upload, client_upload_count> client_uploads{};
    std::size_t next_client_upload = 0;
    upload_buffer_pool index_pool;
    // A client array of the draw being prepared found no room in the vertex pool: the draw is
    // skipped and the guest told GL_OUT_OF_MEMORY, rather than drawn from no buffer.
    bool pool_refused = false;
    bool vertex_layout_changed = false;
    // The buffer-backed arrays prepare_vertex_attribute put into the layout since the version's
    // layout build last emptied the list.
    std::vector<gles_vertex_array> layout_buffer_arrays;
    // GL ES starts it at zero.
    float blend_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The OpenGL ES context current on the calling guest thread, which also becomes its share
// group's current context. None without one; none, with GL_INVALID_OPERATION recorded for the
// thread, when the thread's current context is of another API (OpenVG), whose state an ES call
// must not touch.
egl_context_es_shared *current_es_context(system *sys);

}  // namespace ulmaro::dispatch
