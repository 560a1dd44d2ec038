/*
 * Holds the GL state that the ES contexts have in common and turns it into driver commands. A call
 * enters through current_es_context, which submits the command list first if it has grown too
 * large. Most state sits in members with a bit in dirty: flush_state_changes records just the
 * marked parts, while begin_command_list records nearly all of it at the head of a fresh list.
 * flush_commands ties these together: client data goes out first, then pending state and the list,
 * then the next list is begun. Objects live in a namespace that several contexts may share, so a
 * context makes itself the current one there before using them.
 */
#include "dispatch/libraries/gles_shared/gles_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel_obj.h"
#include "services/window/screen/screen.h"

namespace ulmaro::dispatch {

namespace {

// One row ties a GL capability to the bit that remembers it and the driver feature that carries it
// out, so enable, disable, is_enabled and begin_command_list cannot disagree about the mapping.
struct capability_entry {
    // The GL enum the guest passes, such as 0x0BE2 for GL_BLEND.
    std::uint32_t gl;
    // Mask tested and set in the context's capabilities word.
    std::uint64_t bit;
    // Number given to the builder's set_feature.
    std::uint32_t feature;
};

// The capabilities both versions have, with the driver feature each drives.
constexpr capability_entry capability_table[] = {
    {0x0BE2, gles_cap_blend, 3},
    {0x0B44, gles_cap_cull_face, 4},
    {0x0B71, gles_cap_depth_test, 0},
    {0x0B90, gles_cap_stencil_test, 1},
    {0x0B20, gles_cap_line_smooth, 5},
    {0x0BD0, gles_cap_dither, 11},
    {0x0C11, gles_cap_scissor_test, 2},
    {0x8037, gles_cap_polygon_offset_fill, 7},
    {0x809D, gles_cap_multisample, 6},
    {0x809E, gles_cap_sample_alpha_to_coverage, 8},
    {0x809F, gles_cap_sample_alpha_to_one, 9},
    {0x80A0, gles_cap_sample_coverage, 10},
};

// The order begin_command_list sets the features in, blending first.
constexpr std::uint32_t feature_order[] = {2, 4, 0, 11, 5, 6, 7, 8, 9, 10, 1};

// Null means the capability is not one of the common ones; enable, disable and is_enabled then
// return false and leave everything as it was.
const capability_entry *find_capability(std::uint32_t gl) {
    for (const capability_entry &e : capability_table) {
        if (e.gl == gl) {
            return &e;
        }
    }
    return nullptr;
}

// The reverse lookup, from a driver feature to its row, for replaying the capabilities into a new
// list.
const capability_entry *find_feature(std::uint32_t feature) {
    for (const capability_entry &e : capability_table) {
        if (e.feature == feature) {
            return &e;
        }
    }
    return nullptr;
}

// The compressed formats the contexts list.
constexpr std::uint32_t compressed_formats[15] = {0x8C01, 0x8C00, 0x8C03, 0x8C02, 0x8D64, 0x8B90, 0x8B91, 0x8B92,
    0x8B93, 0x8B94, 0x8B95, 0x8B96, 0x8B97, 0x8B98, 0x8B99};

// The clamp has to come before the cast, because converting a double outside the 32-bit range is
// undefined. Both limits are exact in a double, which the upper one would not be in a float. NaN
// would pass through the clamp unchanged, so it is answered with 0 first.
std::int32_t clamp_to_int(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    v = std::clamp(v, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(v);
}

// Rounded to nearest, halves away from zero, then clamped.
std::int32_t round_to_int(double v) {
    // For example 2.5 gives 3 and -2.5 gives -3; NaN still ends as 0 in clamp_to_int.
    return clamp_to_int(std::round(v));
}

// Truncated and wrapped to 32 bits, as a plain conversion of a moderate value gives.
std::int32_t truncate_wrap(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    // The limits lie just inside the 64-bit range, so the cast below stays defined. The low 32
    // bits are then kept: 40000.0 * 65536 is 2621440000, which comes out as -1673527296.
    v = std::clamp(v, -9.2e18, 9.2e18);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
}

// Depth and stencil functions are stored as GL enums, so queries can return them unchanged, and
// are translated here when they are recorded. The code starts at 0, which is the result if the
// translation writes nothing.
std::uint16_t compare_code(std::uint32_t function) {
    std::uint16_t code = 0;
    gl_to_driver_compare_func(function, code);
    return code;
}

// Works like compare_code, for the three stencil actions of a face.
std::uint16_t stencil_code(std::uint32_t operation) {
    std::uint16_t code = 0;
    gl_to_driver_stencil_op(operation, code);
    return code;
}

// Face numbers the stencil commands take as their first argument. The front is 2 and the back is
// 1, so they must not be swapped for a 0 and 1 pair.
constexpr std::uint16_t face_front = 2;
constexpr std::uint16_t face_back = 1;

// Leaves max alone when it returns false, so the caller must test the result before using it.
bool anisotropy_supported(drivers::graphics_driver *driver, float &max) {
    if (!driver || !driver->is_feature_supported(1)) {
        return false;
    }
    // Set before the query, so that max is 1 if the driver writes no value.
    max = 1.0f;
    driver->query_feature_value(0, &max);
    return true;
}

}  // namespace

// The layout depends on kind: booleans take one byte each, all other kinds four. Four values thus
// need 4 bytes as booleans and 16 otherwise, and out must have that much room.
void gles_query_values::pack(std::uint32_t kind, std::uint8_t *out) const {
    for (std::uint32_t i = 0; i < count; i++) {
        if (kind == gles_query_boolean) {
            out[i] = values[i].b;
        } else {
            // Integers, fixed values and floats share this path because their four bytes are
            // copied unconverted. Copying by bytes also puts no alignment demand on out.
            std::memcpy(out + i * 4, &values[i], 4);
        }
    }
}

// A budget passed in wins; without one, a context that joins a group takes the group's budget. The
// base is initialised before objects, so shared is still intact when its budget is read. The body
// says this->memory because the parameter of the same name may have been moved from.
egl_context_es_shared::egl_context_es_shared(std::shared_ptr<gles_object_namespace> shared,
    std::shared_ptr<common::memory_budget> memory)
    : egl_context(memory || !shared ? std::move(memory) : shared->budget())
    , objects(shared ? std::move(shared) : std::make_shared<gles_object_namespace>(this->memory)) {
    // A context joining a group does not displace the one already current there.
    if (!objects->current_context) {
        objects->current_context = this;
    }
    vertex_pool.charge_to(this->memory);
    index_pool.charge_to(this->memory);
}

egl_context_es_shared::~egl_context_es_shared() {
    // Another context of the group may be current by now; its pointer must survive this
    // destructor.
    if (objects->current_context == this) {
        objects->current_context = nullptr;
    }
}

// A size of -1 by -1 stands for the whole draw surface. The stored box is not changed, and without
// a draw surface the -1 values come back as they are, so a caller that needs a real size must
// check for the surface first.
rect egl_context_es_shared::resolved(const rect &box) const {
    rect r = box;
    if (r.size.x == -1 && r.size.y == -1 && draw_surface) {
        r.size = draw_surface->size;
    }
    return r;
}

// Scales the box to the surface's real pixels, cutting fractions toward zero, and negates the
// height. With a 360 by 640 surface at scale 2, the box (0, 0, -1, -1) becomes (0, 0, 720, -1280).
rect egl_context_es_shared::to_driver(const rect &box) const {
    const rect r = resolved(box);
    const float s = draw_surface ? draw_surface->scale : 1.0f;
    const auto scaled = [s](std::int32_t v) { return static_cast<std::int32_t>(static_cast<float>(v) * s); };
    return rect(scaled(r.top.x), scaled(r.top.y), scaled(r.size.x), -scaled(r.size.y));
}

// Records the members whose dirty bit is set, so a setter called many times between two draws
// costs one command. Textures are applied ahead of the early return because their changes are not
// tracked in dirty.
void egl_context_es_shared::flush_state_changes() {
    objects->use_from(this);
    objects->apply_dirty_textures();
    if (dirty == 0) {
        return;
    }
    drivers::graphics_command_builder &b = builder;
    // Without a draw surface the viewport and scissor box have no size or scale yet: they wait
    // for the surface.
    std::uint64_t kept = 0;
    if (dirty & gles_dirty_cull_face) {
        b.set_cull_face(cull_face);
    }
    if (dirty & gles_dirty_scissor) {
        if (draw_surface) {
            b.clip_rect(to_driver(scissor_box));
        } else {
            kept |= gles_dirty_scissor;
        }
    }
    if (dirty & gles_dirty_front_face) {
        b.set_front_face_rule(front_face);
    }
    if (dirty & gles_dirty_viewport) {
        if (draw_surface) {
            b.set_viewport(to_driver(viewport));
        } else {
            kept |= gles_dirty_viewport;
        }
    }
    if (dirty & gles_dirty_color_mask) {
        b.set_color_mask(color_mask);
    }
    if (dirty & gles_dirty_polygon_offset) {
        b.set_depth_bias(polygon_offset_units, 1.0f, polygon_offset_factor);
    }
    if (dirty & gles_dirty_stencil_mask_front) {
        b.set_stencil_mask(face_front, stencil_write_mask_front);
    }
    if (dirty & gles_dirty_stencil_mask_back) {
        b.set_stencil_mask(face_back, stencil_write_mask_back);
    }
    if (dirty & gles_dirty_blend) {
        b.blend_formula(blend_equations[0], blend_equations[1], blend_factors[0], blend_factors[1], blend_factors[2],
            blend_factors[3]);
    }
    if (dirty & gles_dirty_line_width) {
        b.set_line_width(line_width);
    }
    if (dirty & gles_dirty_depth_mask) {
        b.set_depth_mask(depth_write_mask);
    }
    if (dirty & gles_dirty_depth_func) {
        b.set_depth_func(compare_code(depth_func));
    }
    if (dirty & gles_dirty_depth_range) {
        b.set_depth_range(depth_range_near, depth_range_far);
    }
    if (dirty & gles_dirty_stencil_func_front) {
        b.set_stencil_func(face_front, compare_code(stencil_func_front), static_cast<std::uint32_t>(stencil_ref_front),
            stencil_value_mask_front);
    }
    if (dirty & gles_dirty_stencil_func_back) {
        b.set_stencil_func(face_back, compare_code(stencil_func_back), static_cast<std::uint32_t>(stencil_ref_back),
            stencil_value_mask_back);
    }
    if (dirty & gles_dirty_stencil_op_front) {
        b.set_stencil_action(face_front, stencil_code(stencil_fail_front), stencil_code(stencil_depth_fail_front),
            stencil_code(stencil_depth_pass_front));
    }
    if (dirty & gles_dirty_stencil_op_back) {
        b.set_stencil_action(face_back, stencil_code(stencil_fail_back), stencil_code(stencil_depth_fail_back),
            stencil_code(stencil_depth_pass_back));
    }
    if (dirty & gles_dirty_blend_colour) {
        b.set_blend_colour(blend_colour);
    }
    // Clears all that was recorded and leaves just the boxes still waiting for a surface.
    dirty = kept;
}

// Submits everything recorded so far and leaves the builder ready for more calls. With reset_pools
// false the vertex and index pools are flushed but not reset.
void egl_context_es_shared::flush_commands(egl_controller *, drivers::graphics_driver *driver, bool reset_pools) {
    // The uploads first, so that the driver holds the client data before the draws read it.
    drivers::graphics_command_builder uploads;
    // The data copied into the upload list counts against the context's memory budget too.
    uploads.charge_data_to(memory);
    vertex_pool.flush(&uploads);
    index_pool.flush(&uploads);
    flush_to_driver(driver, uploads);

    // State still pending belongs to the list being closed, so it is recorded before that list is
    // submitted.
    flush_state_changes();
    flush_to_driver(driver, builder);
    // The next list gets the full state again, so that it does not depend on what the previous one
    // set.
    begin_command_list();
    // The layout commands went out with the old list, so the next draw has to set its layout up
    // again.
    vertex_layout_changed = true;
    if (reset_pools) {
        vertex_pool.reset();
        index_pool.reset();
    }
}

// Records a vertex layout while leaving out commands that would repeat what this list already
// holds. The entries, the buffers and the bound layout are compared separately, so a draw that
// changes only its buffers costs one bind. Pass described as true only when the layout already has
// exactly these entries, since its description is then not recorded.
void egl_context_es_shared::record_vertex_layout(std::uint64_t layout, const drivers::input_descriptor *entries,
    std::uint32_t count, const std::vector<std::uint64_t> &buffers, bool described) {
    recorded_layout_state &r = recorded_layout;
    // Must precede the comparisons: what was remembered counts only for the list it was recorded
    // in.
    r.start_list(builder.list_number());
    const bool same_entries = r.described == layout && r.entries.size() == count &&
                              std::equal(entries, entries + count, r.entries.begin(),
                                  [](const drivers::input_descriptor &a, const drivers::input_descriptor &b) {
                                      // Compares raw bytes, so padding or unused fields in a
                                      // descriptor must be filled consistently or equal entries
                                      // will look different.
                                      return std::memcmp(&a, &b, sizeof(a)) == 0;
                                  });
    if (!same_entries) {
        if (!described) {
            builder.create_input_descriptors(layout, entries, count);
        }
        r.described = layout;
        r.entries.assign(entries, entries + count);
    }
    // The flag is needed besides the comparison: an empty buffer list would otherwise equal the
    // empty initial one and not be bound.
    if (!r.buffers_bound || r.buffers != buffers) {
        builder.bind_vertex_buffers(buffers.data(), 0, static_cast<std::uint32_t>(buffers.size()));
        r.buffers = buffers;
        r.buffers_bound = true;
    }
    bind_vertex_layout(layout);
}

// Also usable alone, for a layout that needs no new entries or buffers.
void egl_context_es_shared::bind_vertex_layout(std::uint64_t layout) {
    recorded_layout_state &r = recorded_layout;
    r.start_list(builder.list_number());
    if (r.bound != layout) {
        builder.bind_input_descriptors(layout);
        r.bound = layout;
    }
}

void egl_context_es_shared::flush_if_full(egl_controller *controller, drivers::graphics_driver *driver) {
    // Each limit is enough by itself: the number of commands, the bytes they carry, or either pool
    // asking for it.
    if (builder.size() >= flush_threshold || recorded_bytes() >= flush_data_threshold || vertex_pool.wants_flush() ||
        index_pool.wants_flush()) {
        flush_commands(controller, driver, false);
    }
}

void egl_context_es_shared::free_resources(drivers::graphics_driver *driver,
    drivers::graphics_command_builder &commands) {
    // What only this context held goes with it, recorded into its last list; the last context of
    // the group takes every object with it.
    objects->current_context = this;
    // Set before the bindings are dropped, so that objects released from here on find the list
    // that takes their destruction.
    objects->teardown = &commands;
    drop_bindings();
    // A count of 1 means no other context shares the namespace. Names start at 1, hence the
    // inclusive bound on the table size.
    if (objects.use_count() == 1) {
        for (std::uint32_t name = 1; name <= objects->objects().size(); name++) {
            if (objects->get_object(name)) {
                objects->release(name);
            }
        }
        // The names are copied first because erasing a buffer changes the map being walked.
        std::vector<std::uint32_t> names;
        for (const auto &[name, buffer] : objects->buffers()) {
            names.push_back(name);
        }
        for (std::uint32_t name : names) {
            objects->erase_buffer(name);
        }
    }
    // The list belongs to the caller, so no pointer to it may stay behind in the namespace.
    objects->teardown = nullptr;
    // The contexts that remain must not find this one as current. For the last context the pointer
    // stays and the destructor clears it.
    if (objects.use_count() > 1) {
        objects->current_context = nullptr;
    }
    // The pools go after the objects, and the base class last, all into the same list.
    vertex_pool.free_all(&commands);
    index_pool.free_all(&commands);
    egl_context::free(driver, commands);
}

// One routine both saves and loads, so the order of the calls is the format: moving, adding or
// removing one changes how existing data is read.
void egl_context_es_shared::serialize(kernel::state_archive &archive) {
    egl_context::serialize(archive);
    for (float &c : clear_colour) {
        archive.raw(c);
    }
    archive.raw(clear_depth);
    archive.raw(clear_stencil);
    archive.raw(active_texture_unit);
    serialize_binding(archive, array_buffer_binding);
    serialize_binding(archive, element_array_buffer_binding);
    archive.raw(cull_face);
    archive.raw(front_face);
    for (std::uint32_t &f : blend_factors) {
        archive.raw(f);
    }
    archive.raw(blend_equations[0]);
    archive.raw(blend_equations[1]);
    archive.value(viewport);
    archive.value(scissor_box);
    archive.raw(line_width);
    archive.raw(capabilities);
    // Saved with the values, so changes not yet recorded are still pending after a load.
    archive.raw(dirty);
    archive.raw(color_mask);
    archive.raw(stencil_write_mask_front);
    archive.raw(stencil_write_mask_back);
    archive.raw(depth_write_mask);
    archive.raw(depth_func);
    archive.raw(stencil_func_front);
    archive.raw(stencil_value_mask_front);
    archive.raw(stencil_ref_front);
    archive.raw(stencil_fail_front);
    archive.raw(stencil_depth_fail_front);
    archive.raw(stencil_depth_pass_front);
    archive.raw(stencil_func_back);
    archive.raw(stencil_value_mask_back);
    archive.raw(stencil_ref_back);
    archive.raw(stencil_fail_back);
    archive.raw(stencil_depth_fail_back);
    archive.raw(stencil_depth_pass_back);
    archive.raw(polygon_offset_factor);
    archive.raw(polygon_offset_units);
    archive.raw(pack_alignment);
    archive.raw(unpack_alignment);
    archive.raw(depth_range_near);
    archive.raw(depth_range_far);
    for (float &c : blend_colour) {
        archive.raw(c);
    }
    // The layout last recorded does not describe the loaded state, so the next draw must rebuild
    // it.
    if (archive.loading) {
        vertex_layout_changed = true;
    }
}

// Writes the state out whole, whatever dirty says. A state member added to flush_state_changes
// needs its line here as well, or it is missing from every list after the one it was set in.
void egl_context_es_shared::begin_command_list() {
    drivers::graphics_command_builder &b = builder;
    // Both surfaces are needed for the bind, while the viewport and scissor box further down need
    // just the draw surface.
    if (draw_surface && read_surface) {
        b.bind_bitmap(draw_surface->bitmap, read_surface->bitmap);
    }
    b.set_cull_face(cull_face);
    b.set_front_face_rule(front_face);
    b.set_color_mask(color_mask);
    b.set_stencil_mask(face_front, stencil_write_mask_front);
    b.set_stencil_mask(face_back, stencil_write_mask_back);
    b.set_blend_colour(blend_colour);
    b.set_depth_func(compare_code(depth_func));
    b.set_depth_mask(depth_write_mask);
    b.blend_formula(blend_equations[0], blend_equations[1], blend_factors[0], blend_factors[1], blend_factors[2],
        blend_factors[3]);
    b.set_line_width(line_width);
    b.set_depth_bias(polygon_offset_units, 1.0f, polygon_offset_factor);
    b.set_depth_range(depth_range_near, depth_range_far);
    b.set_stencil_func(face_front, compare_code(stencil_func_front), static_cast<std::uint32_t>(stencil_ref_front),
        stencil_value_mask_front);
    b.set_stencil_func(face_back, compare_code(stencil_func_back), static_cast<std::uint32_t>(stencil_ref_back),
        stencil_value_mask_back);
    b.set_stencil_action(face_front, stencil_code(stencil_fail_front), stencil_code(stencil_depth_fail_front),
        stencil_code(stencil_depth_pass_front));
    b.set_stencil_action(face_back, stencil_code(stencil_fail_back), stencil_code(stencil_depth_fail_back),
        stencil_code(stencil_depth_pass_back));
    // Blending stays off in the driver while the logic operation is on.
    b.set_feature(3, (capabilities & (gles_cap_blend | gles_cap_color_logic_op)) == gles_cap_blend);
    // Feature 3, blending, is absent from feature_order because it has its own rule above. Each
    // number in that array must have a row in capability_table, since the lookup result is used
    // without a null test.
    for (std::uint32_t feature : feature_order) {
        b.set_feature(feature, (capabilities & find_feature(feature)->bit) != 0);
    }
    if (draw_surface) {
        // Here the -1 by -1 size is replaced for good, unlike in resolved, so the box keeps this
        // size until it is set again or surfaces are bound.
        if (viewport.size.x == -1 && viewport.size.y == -1) {
            viewport.size = draw_surface->size;
        }
        if (scissor_box.size.x == -1 && scissor_box.size.y == -1) {
            scissor_box.size = draw_surface->size;
        }
        b.clip_rect(to_driver(scissor_box));
        b.set_viewport(to_driver(viewport));
        // Both boxes have just been recorded, so sending them again at the next flush would be a
        // repeat.
        dirty &= ~static_cast<std::uint64_t>(gles_dirty_viewport | gles_dirty_scissor);
        const epoc::screen *scr = draw_surface->screen;
        if (scr && (scr->display_mode == 8 || scr->display_mode == 11 || scr->display_mode == 12)) {
            b.set_swizzle(draw_surface->bitmap, 0, 1, 2, 5);
        }
    } else {
        // Sent once a draw surface gives them a size and scale.
        dirty |= gles_dirty_viewport | gles_dirty_scissor;
    }
}

// Expects the context's surface members to be set already, as it reads those and not its
// arguments. The boxes go back to the whole surface, so sizes taken from an earlier surface do not
// carry over.
void egl_context_es_shared::surfaces_bound(drivers::graphics_driver *, egl_surface *, egl_surface *) {
    viewport = rect(0, 0, -1, -1);
    scissor_box = rect(0, 0, -1, -1);
    if (draw_surface && read_surface) {
        begin_command_list();
    }
}

// On failure only error is written; out keeps its old contents.
bool egl_context_es_shared::get_copy_source(copy_source &out, std::uint32_t &error) const {
    if (!read_surface) {
        error = gl_invalid_operation;
        return false;
    }
    out.object = read_surface->bitmap;
    out.scale = read_surface->scale;
    // Alpha is reported when bits 1 and 2 of the config are both set: 6 gives 3 and so true, 4
    // gives 2 and so false.
    out.alpha = ((read_surface->config >> 1) & 3) == 3;
    return true;
}

// Brings pending masks and the scissor box into the list ahead of the clear, which they limit. It
// records no clear itself.
bool egl_context_es_shared::prepare_clear(drivers::graphics_driver *, egl_controller *) {
    flush_state_changes();
    return true;
}

// Goes straight to the builder without a dirty bit, so the switch takes its place among the
// commands already recorded.
bool egl_context_es_shared::enable(std::uint32_t capability) {
    const capability_entry *e = find_capability(capability);
    if (!e) {
        return false;
    }
    const std::uint64_t before = capabilities;
    capabilities |= e->bit;
    // With the logic operation on, enabling blending is remembered in capabilities but sent to the
    // driver as off, the same rule begin_command_list follows.
    builder.set_feature(e->feature, e->bit == gles_cap_blend ? (before & gles_cap_color_logic_op) == 0 : true);
    return true;
}

bool egl_context_es_shared::disable(std::uint32_t capability) {
    const capability_entry *e = find_capability(capability);
    if (!e) {
        return false;
    }
    capabilities &= ~e->bit;
    builder.set_feature(e->feature, false);
    return true;
}

bool egl_context_es_shared::is_enabled(std::uint32_t capability, std::uint8_t &enabled) const {
    const capability_entry *e = find_capability(capability);
    if (!e) {
        return false;
    }
    enabled = (capabilities & e->bit) ? 1 : 0;
    return true;
}

// Fills out in the form kind asks for and returns true, or returns false with a count of 0 when
// the name is not known here. Capabilities are tried first, which is why the switch below has no
// case for them.
bool egl_context_es_shared::query_state(drivers::graphics_driver *driver, std::uint32_t pname,
    gles_query_values &out, std::uint32_t kind) {
    out.count = 0;
    std::uint8_t enabled = 0;
    if (is_enabled(pname, enabled)) {
        switch (kind) {
        case gles_query_integer:
            out.put_int(enabled);
            break;
        case gles_query_float:
            out.put_float(enabled);
            break;
        case gles_query_fixed:
            // 1.0 in 16.16 fixed point.
            out.put_int(enabled ? 0x10000 : 0);
            break;
        default:
            out.put_bool(enabled);
            break;
        }
        return true;
    }
    const bool fixed = kind == gles_query_fixed;
    // A value written as a plain number in every kind: integers as they are (fixed too), floats
    // converted, booleans as a non-zero test.
    const auto plain = [&](std::int64_t v) {
        // Used for enums, names and counts, which keep their number even in a fixed query: GL_LESS
        // stays 0x0201 and is not multiplied by 65536.
        if (kind == gles_query_float) {
            out.put_float(static_cast<float>(v));
        } else if (kind == gles_query_boolean) {
            out.put_bool(v != 0);
        } else {
            out.put_int(static_cast<std::int32_t>(v));
        }
    };
    // A real value: the integer form given, fixed scaled by 65536 and clamped, float as it is.
    const auto real = [&](float v, std::int32_t as_integer) {
        // In a fixed query 1.5 gives 98304, and 40000.0 is held at 2147483647 because its scaled
        // value does not fit.
        if (kind == gles_query_float) {
            out.put_float(v);
        } else if (kind == gles_query_boolean) {
            out.put_bool(v != 0.0f);
        } else if (fixed) {
            out.put_int(clamp_to_int(static_cast<double>(v) * 65536.0));
        } else {
            out.put_int(as_integer);
        }
    };
    // A real value whose fixed form wraps instead of clamping.
    const auto real_wrapping = [&](float v, std::int32_t as_integer) {
        if (fixed) {
            out.put_int(truncate_wrap(static_cast<double>(v) * 65536.0));
        } else {
            real(v, as_integer);
        }
    };
    // Goes through real, so a fixed query scales the sizes: a width of 640 is returned as
    // 41943040. resolved keeps the -1 marker from the guest whenever there is a draw surface.
    const auto box = [&](const rect &stored) {
        const rect r = resolved(stored);
        for (std::int32_t v : {r.top.x, r.top.y, r.size.x, r.size.y}) {
            real(static_cast<float>(v), v);
        }
    };
    switch (pname) {
    case 0x0B22:  // GL_SMOOTH_LINE_WIDTH_RANGE
        plain(1);
        plain(1);
        return true;
    case 0x0B45:  // GL_CULL_FACE_MODE
        // The driver's cull values are turned back into GL enums: 2 is GL_FRONT, 3 is
        // GL_FRONT_AND_BACK, and anything else reads as GL_BACK.
        plain(cull_face == 2 ? 0x0404 : cull_face == 3 ? 0x0408 : 0x0405);
        return true;
    case 0x0B46:  // GL_FRONT_FACE
        plain(front_face == 0 ? 0x0900 : 0x0901);
        return true;
    case 0x0B70:  // GL_DEPTH_RANGE
        // The integer form maps 1.0 to the largest integer, so a range of 0 to 1 is returned as 0
        // and 2147483647.
        real(depth_range_near, round_to_int(static_cast<double>(depth_range_near) * 2147483647.0));
        real(depth_range_far, round_to_int(static_cast<double>(depth_range_far) * 2147483647.0));
        return true;
    case 0x0B72:  // GL_DEPTH_WRITEMASK
        real(depth_write_mask ? 1.0f : 0.0f, depth_write_mask ? 1 : 0);
        return true;
    case 0x0B73:  // GL_DEPTH_CLEAR_VALUE
        real_wrapping(clear_depth, truncate_wrap(static_cast<double>(clear_depth) * 255.0));
        return true;
    case 0x0B74:  // GL_DEPTH_FUNC
        plain(depth_func);
        return true;
    case 0x0BA2:  // GL_VIEWPORT
        box(viewport);
        return true;
    case 0x0BE0:  // GL_BLEND_DST
        // Factors are stored as driver values and translated back. Entries 0 and 1 answer here;
        // entries 2 and 3, the other pair handed to blend_formula, do not.
        plain(driver_to_gl_blend_factor(blend_factors[1]));
        return true;
    case 0x0BE1:  // GL_BLEND_SRC
        plain(driver_to_gl_blend_factor(blend_factors[0]));
        return true;
    case 0x0C10:  // GL_SCISSOR_BOX
        box(scissor_box);
        return true;
    case 0x0C22:  // GL_COLOR_CLEAR_VALUE
        for (float c : clear_colour) {
            const double scaled = std::clamp(static_cast<double>(c) * 255.0, 0.0, 4294967295.0);
            real_wrapping(c, static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled)));
        }
        return true;
    case 0x0C23:  // GL_COLOR_WRITEMASK
        // The lowest bit comes first, so a mask of 7 answers 1, 1, 1, 0.
        for (int bit = 0; bit < 4; bit++) {
            const bool on = (color_mask >> bit) & 1;
            real(on ? 1.0f : 0.0f, on ? 1 : 0);
        }
        return true;
    case 0x0CF5:  // GL_UNPACK_ALIGNMENT
        plain(unpack_alignment);
        return true;
    case 0x0D05:  // GL_PACK_ALIGNMENT
        plain(pack_alignment);
        return true;
    case 0x0D33:  // GL_MAX_TEXTURE_SIZE
        plain(4096);
        return true;
    case 0x0D3A:  // GL_MAX_VIEWPORT_DIMS
        plain(4096);
        plain(4096);
        return true;
    case 0x2A00:  // GL_POLYGON_OFFSET_UNITS
        real(polygon_offset_units, round_to_int(polygon_offset_units));
        return true;
    case 0x8038:  // GL_POLYGON_OFFSET_FACTOR
        real(polygon_offset_factor, round_to_int(polygon_offset_factor));
        return true;
    case 0x84E0:  // GL_ACTIVE_TEXTURE
        plain(0x84C0 + active_texture_unit);
        return true;
    case 0x84FF: {  // GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
        float max = 0.0f;
        // Without driver support the name counts as unknown, and out stays empty.
        if (!anisotropy_supported(driver, max)) {
            return false;
        }
        if (kind == gles_query_float) {
            out.put_float(max);
        } else if (kind == gles_query_boolean) {
            out.put_bool(max != 0.0f);
        } else {
            out.put_int(clamp_to_int(max));
        }
        return true;
    }
    case 0x86A2:  // GL_NUM_COMPRESSED_TEXTURE_FORMATS
        // 0xF0000 is 15 * 65536. This number and the plain 15 must both follow the length of
        // compressed_formats, because a guest sizes its array by them.
        if (fixed) {
            out.put_int(0xF0000);
        } else {
            plain(15);
        }
        return true;
    case 0x86A3:  // GL_COMPRESSED_TEXTURE_FORMATS
        for (std::uint32_t format : compressed_formats) {
            plain(format);
        }
        return true;
    case 0x8894:  // GL_ARRAY_BUFFER_BINDING
        plain(array_buffer_binding ? array_buffer_binding->name : 0);
        return true;
    case 0x8895:  // GL_ELEMENT_ARRAY_BUFFER_BINDING
        plain(element_array_buffer_binding ? element_array_buffer_binding->name : 0);
        return true;
    default:
        return false;
    }
}

std::uint32_t egl_context_es_shared::generate_buffer() {
    return objects->generate_buffer();
}

// Returns 0 or the GL error to record, and an error leaves the binding as it was. Name 0 leads to
// a null buffer, which unbinds the target.
std::uint32_t egl_context_es_shared::bind_buffer(std::uint32_t target, std::uint32_t name) {
    if (target != 0x8892 && target != 0x8893) {
        return gl_invalid_enum;
    }
    gles_driver_buffer *buffer = nullptr;
    if (name != 0 && !(buffer = objects->buffer_for_bind(name))) {
        return gl_out_of_memory;
    }
    gles_object_ref<gles_driver_buffer> &binding = target == 0x8892 ? array_buffer_binding : element_array_buffer_binding;
    // Binding the same buffer again leaves the reference untouched.
    if (binding.get() != buffer) {
        binding = gles_object_ref<gles_driver_buffer>(buffer);
    }
    return 0;
}

// Unknown names and 0 are ignored. The context lets go of the buffer everywhere before the name is
// erased, so no binding still leads to it; a name that has no buffer yet is simply erased.
void egl_context_es_shared::delete_buffer(std::uint32_t name) {
    if (name == 0 || !objects->buffers().contains(name)) {
        return;
    }
    if (const gles_driver_buffer *buffer = objects->get_buffer(name)) {
        if (array_buffer_binding == buffer) {
            array_buffer_binding.reset();
        }
        if (element_array_buffer_binding == buffer) {
            element_array_buffer_binding.reset();
        }
        unbind_buffer(buffer);
    }
    vertex_layout_changed = true;
    objects->erase_buffer(name);
}

// The type must match: a name that belongs to an object of another type is left alone. Unbinding
// comes first, while the object is certain to exist.
void egl_context_es_shared::delete_object(std::uint32_t name, std::uint32_t type) {
    if (gles_driver_object *object = objects->get_object(name, type)) {
        unbind_deleted(*object);
        objects->release(name);
    }
}

// Gives up the references the context holds on buffers, so that they no longer keep a buffer
// alive.
void egl_context_es_shared::drop_bindings() {
    array_buffer_binding.reset();
    element_array_buffer_binding.reset();
    layout_buffer_arrays.clear();
    vertex_layout_changed = true;
}

// Returns true only when loading, with read set to the object the archive names; the caller then
// has a binding to replace. When saving, the reference of held is written and read is not touched.
bool egl_context_es_shared::serialize_reference(kernel::state_archive &archive, const gles_driver_object *held,
    bool buffer, gles_driver_object *&read) {
    std::uint32_t reference = objects->reference_of(held);
    archive.raw(reference);
    if (!archive.loading) {
        return false;
    }
    read = buffer ? objects->buffer_of_reference(reference) : objects->object_of_reference(reference);
    return true;
}

gles_driver_buffer *egl_context_es_shared::bound_buffer(bool array_buffer) const {
    return (array_buffer ? array_buffer_binding : element_array_buffer_binding).get();
}

bool egl_context_es_shared::is_buffer(std::uint32_t name) const {
    return objects->is_buffer(name);
}

// Returns null when the call should do nothing. A missing controller, thread or context is silent,
// while a current context of another API also records GL_INVALID_OPERATION for the thread.
egl_context_es_shared *current_es_context(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    const std::uint64_t thread = current_thread_id(sys);
    if (!controller || thread == 0) {
        return nullptr;
    }
    egl_context *context = controller->current_context(thread);
    if (!context) {
        return nullptr;
    }
    auto *es = context->context_type() == egl_context_type_vg ? nullptr : context->as_es_context();
    if (!es) {
        controller->set_gl_error(thread, gl_invalid_operation);
        return nullptr;
    }
    // The order matters: the namespace must know this context before a flush touches its textures,
    // and the flush runs before the caller records anything of its own.
    es->objects->use_from(es);
    es->flush_if_full(controller, controller->get_graphics_driver());
    controller->begin_call(es);
    return es;
}

}  // namespace ulmaro::dispatch
