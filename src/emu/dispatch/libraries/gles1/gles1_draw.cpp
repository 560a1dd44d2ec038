// The OpenGL ES 1.1 draw: the fixed-function state becomes an input layout, texture binds, a
// generated program from the controller's cache and that program's uniforms, all recorded into
// the context's builder. The colour logic operation, which the host cannot do on every
// framebuffer, is done by the shader against a copy of the frame, primitive by primitive.

#include "dispatch/libraries/gles1/gles1_context.h"

#include <cmath>
#include <cstring>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "drivers/graphics/shader_metadata.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::dispatch {

namespace {

// Turns one ES 1.1 draw into commands in the builder. prepare_program has to run first: it picks
// the program and leaves its handle, its info and the per-draw fragment flags in members that
// prepare_draw's uniform step reads. prepare_draw then settles the vertex layout, binds textures
// and gathers uniforms, and the layout and the uniforms are both compared with earlier work so
// that repeated draws record little. draw_with_logic_op issues the draw itself, splitting it into
// separate primitives. The same state is saved and restored by serialize, which forces the layout
// to be rebuilt after a load.
constexpr std::uint32_t gl_fixed = 0x140C;
constexpr std::uint32_t gl_float = 0x1406;
constexpr std::uint32_t gl_points = 0;
constexpr std::uint32_t gl_rgb = 0x1907;
constexpr std::uint32_t gl_alpha = 0x1906;
constexpr std::uint32_t gl_luminance = 0x1909;
constexpr std::uint32_t gl_clear = 0x1500;
// The block size, 2 MiB, given to the index pool when a logic-op draw finds that it has none yet.
constexpr std::uint64_t logic_op_index_block = 0x200000;
// The fixed-function textures take units 0 to 2, so the frame copy goes just past them. The bind
// and the sampler uniform both use this constant and have to agree.
constexpr std::int32_t logic_op_unit = 3;

// Packs the component count into bits 0 to 3, the type into bits 4 to 11 and the normalized flag
// into bit 12. Four normalized components of type code 1 give 0x1014.
std::uint32_t descriptor_format(std::int32_t components, std::uint8_t type, bool normalized) {
    return (static_cast<std::uint32_t>(components) & 0xF) | (static_cast<std::uint32_t>(type) << 4) |
           (normalized ? 0x1000u : 0u);
}

std::uint8_t same_type(std::uint32_t gl_type) {
    // Float is the starting value, so it stays the answer for a type that the conversion leaves
    // alone.
    std::uint8_t code = drivers::data_format_float;
    gl_to_driver_vertex_type(gl_type, code);
    return code;
}

// GL_FIXED data goes in as plain integers, which the shader scales.
std::uint8_t scaled_type(std::uint32_t gl_type) {
    // Positions and weights come through here, and upload_uniforms sends the matching 1/65536
    // factor for each. Changing one side without the other would make fixed-point geometry 65536
    // times too large or too small.
    return gl_type == gl_fixed ? static_cast<std::uint8_t>(drivers::data_format_int) : same_type(gl_type);
}

// Whether a few words are the same, word by word.
bool same_words(const std::uint8_t *a, const void *b, std::size_t size) {
    const auto *bytes = static_cast<const std::uint8_t *>(b);
    // Differences from the whole run are ORed together and tested once at the end, which avoids a
    // branch per word. A single differing bit anywhere keeps this nonzero.
    std::uint64_t differ = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        // Copying through memcpy keeps the read valid at any alignment, which matters because
        // gathered values are packed behind their headers.
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, bytes + at, 8);
        differ |= x ^ y;
    }
    // Takes what is left after the 8-byte steps: a 12-byte vec3 is one such step and then four
    // single bytes.
    for (; at < size; at++) {
        differ |= static_cast<std::uint64_t>(a[at] ^ bytes[at]);
    }
    return differ == 0;
}

// A copy of a few words: a string copy of unknown length costs more to start than these take.
void copy_words(std::uint8_t *to, const void *from, std::size_t size) {
    const auto *bytes = static_cast<const std::uint8_t *>(from);
    std::size_t at = 0;
    // The fixed sizes let each memcpy become a plain load and store. A mat4 takes four of these
    // steps, and a vec3 takes three of the 4-byte steps below.
    for (; at + 16 <= size; at += 16) {
        std::memcpy(to + at, bytes + at, 16);
    }
    for (; at + 4 <= size; at += 4) {
        std::memcpy(to + at, bytes + at, 4);
    }
    for (; at < size; at++) {
        to[at] = bytes[at];
    }
}

}  // namespace

// Fills the array with the textures that take part in the draw and returns their format codes, two
// bits per unit, with unit 0 lowest. The pointers are borrowed from the units' bindings.
// prepare_program uses the mask to choose the program and prepare_draw uses it to choose uniforms,
// so both must see the same texture state.
std::int32_t egl_context_es1::draw_textures(gles_driver_texture *(&textures)[gles1_texture_units]) const {
    std::int32_t texture_mask = 0;
    for (int i = 0; i < gles1_texture_units; i++) {
        // The callers pass an uninitialised array, so a skipped unit must be cleared here;
        // prepare_draw takes a non-null entry to mean that the unit is in use.
        textures[i] = nullptr;
        const texture_unit &unit = units[static_cast<std::size_t>(i)];
        if (!unit.texture_2d_enabled || !unit.bound_texture) {
            continue;
        }
        textures[i] = unit.bound_texture.get();
        const std::uint32_t format = textures[i]->format;
        // Luminance carries no alpha, just like RGB, so the two share a code. A format not named
        // here is treated as having both colour and alpha.
        const std::int32_t code = (format == gl_rgb || format == gl_luminance) ? texture_format_rgb
                                  : format == gl_alpha                         ? texture_format_alpha
                                                                               : texture_format_rgba;
        // Unit 2's code lands in bits 4 and 5, for example. Units without a texture leave their
        // bits at zero.
        texture_mask |= code << (2 * i);
    }
    return texture_mask;
}

// Chooses the program for the coming draw from the vertex flags, the fragment flags, the texture
// mask and the three texture environments. It returns false when no program could be had, and true
// without a program when the vertex array is off, since prepare_draw then records nothing either.
bool egl_context_es1::prepare_program(drivers::graphics_driver *, egl_controller *controller,
    std::uint32_t primitive_mode) {
    // Cleared before anything can return, so that upload_uniforms cannot pick up the program of an
    // earlier draw.
    draw_program = 0;
    draw_program_info = nullptr;
    if (!flag_set(vertex_flags, vertex_flag::vertex_array)) {
        return true;
    }
    const bool points = primitive_mode == gl_points;
    // The points bit is part of the program key and also decides whether the point size array
    // enters the layout. Going from triangles to points or back therefore has to invalidate the
    // kept layout, while two point draws in a row leave it alone.
    if (points != flag_set(vertex_flags, vertex_flag::points)) {
        set_vertex_flag(vertex_flag::points, points);
        vertex_layout_changed = true;
    }
    gles_driver_texture *textures[gles1_texture_units];
    const std::int32_t texture_mask = draw_textures(textures);
    // A local copy, so that the bits added for this draw do not stay behind in fragment_flags.
    std::uint64_t f = fragment_flags;
    if (is_logic_op_active()) {
        f |= 1ull << fragment_flag::logic_op;
        // The sixteen GL operations are consecutive codes starting at GL_CLEAR, so the subtraction
        // gives 0 to 15. GL_XOR, 0x1506, becomes 6.
        f |= static_cast<std::uint64_t>((logic_op - gl_clear) & 0xF) << fragment_flag::logic_op_shift;
    }
    // Coordinate replacement matters only for point sprites. Leaving its bits out of other draws
    // keeps them from asking for separate programs that would differ in nothing else.
    if (flag_set(vertex_flags, vertex_flag::points) && point_sprites_enabled) {
        f |= 1ull << fragment_flag::point_sprite;
        for (int i = 0; i < gles1_texture_units; i++) {
            if (units[static_cast<std::size_t>(i)].coord_replace) {
                f |= 1ull << fragment_flag::coord_replace(i);
            }
        }
    }
    // upload_uniforms reads the logic-op bit from here, because fragment_flags itself never
    // receives it.
    draw_fragment_flags = f;
    draw_program = controller ? controller->es1_shaders.retrieve_program(vertex_flags, f, texture_mask,
                                    units[0].tex_env, units[1].tex_env, units[2].tex_env, draw_program_info)
                              : 0;
    // Read after the program is retrieved and handed back to note_program_use once the program has
    // been recorded.
    draw_program_use = controller ? controller->program_uses : 0;
    return draw_program != 0;
}

// Records everything the draw needs apart from the draw command itself. A false result means the
// draw has to be dropped; an unusable layout also raises GL_INVALID_OPERATION on the context.
bool egl_context_es1::prepare_draw(drivers::graphics_driver *driver, egl_controller *controller,
    kernel::process *process, std::int32_t first_vertex, std::int32_t vertex_count, std::uint32_t) {
    if (!flag_set(vertex_flags, vertex_flag::vertex_array)) {
        return true;
    }
    gles_driver_texture *textures[gles1_texture_units];
    const std::int32_t texture_mask = draw_textures(textures);
    bool in_use[gles1_texture_units] = {};
    for (int i = 0; i < gles1_texture_units; i++) {
        in_use[i] = textures[i] != nullptr;
    }
    if (!build_vertex_layout(driver, process, first_vertex, vertex_count, in_use)) {
        if (controller) {
            controller->set_context_api_error(this, gl_invalid_operation);
        }
        return false;
    }
    // State, textures and uniforms are recorded only after the layout has proved usable, so a
    // refused draw leaves none of them behind.
    flush_state_changes();
    for (int i = 0; i < gles1_texture_units; i++) {
        if (in_use[i]) {
            builder.bind_texture(textures[i]->driver_handle, i);
        }
    }
    return upload_uniforms(driver, controller, texture_mask);
}

// Describes the enabled arrays to the driver, or reuses the previous description when nothing
// about it has changed. Shader locations are fixed: 0 position, 1 colour, 2 normal, 3 to 5 texture
// coordinates, 6 matrix index, 7 weight and 11 point size.
bool egl_context_es1::build_vertex_layout(drivers::graphics_driver *driver, kernel::process *process,
    std::int32_t first, std::int32_t count, const bool (&units_in_use)[gles1_texture_units]) {
    // The vertex count is not part of this test, so a longer draw can arrive here with the old
    // layout. That is why the range is checked again against the buffers before the layout is
    // bound.
    if (!vertex_layout_changed && first == layout_first_vertex && vertex_input_layout) {
        if (!layout_inside_buffers(first, count)) {
            LOG_ERROR(hle_dispatcher, "A draw reads vertices past the end of a buffer, draw call skipping!");
            return false;
        }
        bind_vertex_layout(vertex_input_layout);
        return true;
    }
    layout_buffer_arrays.clear();
    // At most nine are filled: position, colour, normal, three texture coordinates, matrix index,
    // weight and point size.
    drivers::input_descriptor entries[12];
    std::uint32_t entry_count = 0;
    // The vector is a member that is cleared and refilled, so its storage is reused from one
    // rebuild to the next.
    std::vector<std::uint64_t> &buffers = layout_buffers;
    buffers.clear();
    bool uploaded_any = false;
    // One array into the layout; false when its source is unusable.
    auto add = [&](const gles_vertex_array &array, std::uint32_t location, std::int32_t components,
                   std::uint8_t type, bool normalized) {
        std::uint32_t slot = 0;
        std::uint64_t offset = 0;
        bool uploaded = false;
        if (!prepare_vertex_attribute(buffers, driver, process, array, first, count, slot, offset, uploaded)) {
            return false;
        }
        uploaded_any = uploaded_any || uploaded;
        // An entry is taken only after its source was accepted, so a rejected array leaves no gap
        // in the list.
        drivers::input_descriptor &d = entries[entry_count++];
        d.location = location;
        d.offset = static_cast<std::int32_t>(offset);
        d.format = descriptor_format(components, type, normalized);
        d.stride = static_cast<std::uint32_t>(array.stride);
        d.buffer_slot = static_cast<std::int32_t>(slot);
        return true;
    };
    // Nothing can be drawn without positions, so a failure here ends the draw. Of the arrays
    // below, only the point size array does the same.
    if (!add(vertex_array, 0, vertex_array.size, scaled_type(vertex_array.type), false)) {
        LOG_WARN(hle_dispatcher, "Vertex attribute not bound to a valid buffer, draw call skipping!");
        return false;
    }
    // Colours and normals are normalized: an unsigned byte of 255 reaches the shader as 1.0.
    if (flag_set(vertex_flags, vertex_flag::color_array)) {
        add(colour_array, 1, colour_array.size, same_type(colour_array.type), true);
    }
    if (flag_set(vertex_flags, vertex_flag::normal_array)) {
        add(normal_array, 2, normal_array.size, same_type(normal_array.type), true);
    }
    for (int i = 0; i < gles1_texture_units; i++) {
        const gles_vertex_array &a = units[static_cast<std::size_t>(i)].texcoord_array;
        // Coordinates are fetched only for a unit that has a texture. A textured unit without an
        // array gets its current coordinate as a uniform instead.
        if (units_in_use[i] && flag_set(vertex_flags, vertex_flag::texcoord_array(i))) {
            add(a, static_cast<std::uint32_t>(3 + i), a.size, same_type(a.type), false);
        }
    }
    if (flag_set(vertex_flags, vertex_flag::matrix_palette)) {
        if (flag_set(vertex_flags, vertex_flag::matrix_index_array)) {
            add(matrix_index_array, 6, matrix_index_array.size, drivers::data_format_ubyte, false);
        }
        if (flag_set(vertex_flags, vertex_flag::weight_array)) {
            add(weight_array, 7, weight_array.size, scaled_type(weight_array.type), false);
        }
    }
    if (flag_set(vertex_flags, vertex_flag::points) && flag_set(vertex_flags, vertex_flag::point_size_array)) {
        // Fixed-point sizes are fetched as integers, and uniform_point_size_factor brings them
        // back to pixels in the shader.
        const std::uint8_t type =
            point_size_array.type == gl_fixed ? drivers::data_format_int : drivers::data_format_float;
        if (!add(point_size_array, 11, 1, type, false)) {
            return false;
        }
    }
    bool described = false;
    // The layout object is made once and kept. Later rebuilds hand the new entries to
    // record_vertex_layout with described still false, so the object takes them over there.
    if (!vertex_input_layout) {
        vertex_input_layout = drivers::create_input_descriptors(driver, entries, entry_count);
        if (!vertex_input_layout) {
            LOG_ERROR(hle_dispatcher, "The vertex input layout of a GLES1 draw could not be made");
            return false;
        }
        described = true;
    }
    record_vertex_layout(vertex_input_layout, entries, entry_count, buffers, described);
    // If an array reported an upload, the flag stays set and the next draw goes through all the
    // arrays again instead of taking the early path. Clearing it regardless would let that draw
    // run on the earlier copy of the data.
    if (!uploaded_any) {
        vertex_layout_changed = false;
    }
    layout_first_vertex = first;
    return true;
}

// Binds the program and records the uniforms whose values the current command list does not have
// yet. Two filters apply: the whole gathered block is compared with the previous one for this
// program, and if it differs, each uniform is checked on its own.
bool egl_context_es1::upload_uniforms(drivers::graphics_driver *driver, egl_controller *controller,
    std::int32_t texture_mask) {
    using namespace drivers;
    const std::uint64_t f = draw_fragment_flags;
    const gles1_shader_variables_info *info = draw_program_info;
    const std::uint64_t program = draw_program;
    if (!program) {
        LOG_ERROR(hle_dispatcher, "A GLES1 draw was prepared without its program");
        return false;
    }
    builder.use_program(program);
    if (controller) {
        controller->note_program_use(*this, draw_program_use);
    }
    // The program is already bound at this point, so the draw still goes ahead, only without any
    // uniform values.
    if (!info) {
        LOG_WARN(hle_dispatcher, "Shader variables in buffer not yet supported!");
        return true;
    }
    const gles1_shader_variables_info &at = *info;
    // Consecutive draws with one program skip the map lookup. Each record lives behind its own
    // unique_ptr, so the raw pointer kept here stays good while the map grows.
    if (program != recorded_program) {
        std::unique_ptr<recorded_uniforms> &slot = uniforms_in_list[program];
        if (!slot) {
            slot = std::make_unique<recorded_uniforms>();
        }
        recorded_program = program;
        recorded_for_program = slot.get();
    }
    recorded_uniforms &recorded = *recorded_for_program;
    // Remembered values count only within the list they were recorded into; a new number makes
    // both filters start afresh.
    const std::uint64_t list = builder.list_number();
    // The values are gathered first, each behind its index, type and size: a draw that gathers
    // the same bytes as the last draw of the program in this list records none of them.
    if (!gathered_uniforms) {
        // Allocated once, without being cleared, and reused by later draws. max_gathered_bytes has
        // to cover the headers and values of the largest possible draw, so it must be looked at
        // again when a uniform is added.
        gathered_uniforms = std::make_unique_for_overwrite<std::uint8_t[]>(max_gathered_bytes);
    }
    std::uint8_t *const gathered = gathered_uniforms.get();
    std::size_t gathered_size = 0;
    // While the values match what the last draw gathered, they are only compared; the first that
    // does not brings the matching part over, and from then on they are copied.
    const std::vector<std::uint8_t> &last = recorded.gathered;
    bool matching = recorded.gathered_list == list;
    // Adds one value to the block, or steps over it while the block still equals the previous one.
    // Because items are compared by position, the order of the put calls should depend only on
    // state, never on values.
    auto put = [&](int index, std::int32_t type, const void *data, std::uint64_t size) {
        const uniform_header header{static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(type),
            static_cast<std::uint32_t>(size)};
        const std::size_t item = sizeof(header) + size;
        if (matching) {
            // The length is tested first, so the comparison never reads past the end of the
            // previous block.
            if (gathered_size + item <= last.size() &&
                same_words(last.data() + gathered_size, &header, sizeof(header)) &&
                same_words(last.data() + gathered_size + sizeof(header), data, size)) {
                gathered_size += item;
                return;
            }
            // Until now nothing was written to the buffer, only compared. The bytes before this
            // item are known to be equal, so they are fetched from the previous block in one go.
            copy_words(gathered, last.data(), gathered_size);
            matching = false;
        }
        std::memcpy(gathered + gathered_size, &header, sizeof(header));
        copy_words(gathered + gathered_size + sizeof(header), data, size);
        gathered_size += item;
    };
    auto put_float = [&](int index, float value) { put(index, shader_var_float, &value, 4); };

    if (flag_set(f, fragment_flag::logic_op)) {
        const std::int32_t unit = logic_op_unit;
        put(uniform_logic_op_destination, shader_var_int, &unit, 4);
        const egl_config config(draw_surface ? draw_surface->config : 0);
        // Each component is the largest value its channel can hold, 2^bits - 1. A 5-6-5 surface
        // without alpha gives 31, 63, 31 and 0.
        const float mask[4] = {std::exp2f(static_cast<float>(config.red_bits())) - 1.0f,
            std::exp2f(static_cast<float>(config.green_bits())) - 1.0f,
            std::exp2f(static_cast<float>(config.blue_bits())) - 1.0f,
            std::exp2f(static_cast<float>(config.alpha_bits())) - 1.0f};
        put(uniform_logic_op_mask, shader_var_vec4, mask, sizeof(mask));
    }
    // With a matrix palette the palette matrices take the place of the modelview matrix, so only
    // one of the two is sent.
    if (flag_set(vertex_flags, vertex_flag::matrix_palette)) {
        put(uniform_palette_matrices, shader_var_mat4, palette.data(), sizeof(glm::mat4) * palette.size());
        put_float(uniform_weight_scale, weight_array.type == gl_fixed ? 1.0f / 65536.0f : 1.0f);
    } else {
        put(uniform_view_model_matrix, shader_var_mat4, &modelview_stack.top(), sizeof(glm::mat4));
    }
    put(uniform_projection_matrix, shader_var_mat4, &projection_stack.top(), sizeof(glm::mat4));
    const float s = vertex_array.type == gl_fixed ? 1.0f / 65536.0f : 1.0f;
    // A fixed-point 0x18000 is fetched as 98304 and scaled to 1.5. With fewer than four components
    // the fetch supplies w as 1, which must not be scaled down as well.
    const float position_scale[4] = {s, s, s, vertex_array.size == 4 ? s : 1.0f};
    put(uniform_position_scale, shader_var_vec4, position_scale, sizeof(position_scale));
    if (flag_set(vertex_flags, vertex_flag::points)) {
        put_float(uniform_point_size, point_size);
        // Carries the surface's resolution scale, so that points grow with the rest of the
        // picture.
        put_float(uniform_point_scale, draw_surface ? draw_surface->scale : 1.0f);
        put_float(uniform_point_size_factor,
            flag_set(vertex_flags, vertex_flag::point_size_array) && point_size_array.type == gl_fixed
                ? 1.0f / 65536.0f
                : 1.0f);
        put(uniform_point_attenuation, shader_var_vec3, point_distance_attenuation, 12);
        const float range[2] = {point_size_min, point_size_max(driver)};
        put(uniform_point_range, shader_var_vec2, range, sizeof(range));
    }
    // When an array is off, GL uses the current value for every vertex, so it goes in as a
    // uniform. The normal below follows the same rule.
    if (!flag_set(vertex_flags, vertex_flag::color_array)) {
        put(uniform_color, shader_var_vec4, current_colour, 16);
    }
    if (!flag_set(vertex_flags, vertex_flag::normal_array)) {
        put(uniform_normal, shader_var_vec3, current_normal, 12);
    }
    for (int i = 0; i < gles1_texture_units; i++) {
        if (texture_format_of(texture_mask, i) == texture_format_none) {
            continue;
        }
        texture_unit &unit = units[static_cast<std::size_t>(i)];
        if (!flag_set(vertex_flags, vertex_flag::texcoord_array(i))) {
            put(uniform_texcoord0 + i, shader_var_vec4, unit.current_texcoord, 16);
        }
        put(uniform_texture_matrix0 + i, shader_var_mat4, &unit.texture_matrix.top(), sizeof(glm::mat4));
        // This goes straight to the builder and not through put, so it is recorded for each draw
        // even if the gathered values turn out to be unchanged.
        builder.set_texture_for_shader(i, at[uniform_texture0 + i], 1);
        put(uniform_texture_env_color0 + i, shader_var_vec4, unit.env_colour, 16);
    }
    for (int plane = 0; plane < gles1_clip_planes; plane++) {
        if (flag_set(fragment_flags, fragment_flag::clip_plane(plane))) {
            // The shader gets the eye-space planes; clip_planes is kept beside them and is not
            // sent.
            put(uniform_clip_plane0 + plane, shader_var_vec4, eye_clip_planes[plane], 16);
        }
    }
    put(uniform_material_ambient, shader_var_vec4, material_ambient, 16);
    put(uniform_material_diffuse, shader_var_vec4, material_diffuse, 16);
    put(uniform_material_specular, shader_var_vec4, material_specular, 16);
    put(uniform_material_emission, shader_var_vec4, material_emission, 16);
    put_float(uniform_material_shininess, material_shininess);
    put(uniform_global_ambient, shader_var_vec4, light_model_ambient, 16);
    if (flag_set(fragment_flags, fragment_flag::alpha_test)) {
        put_float(uniform_alpha_test_ref, alpha_test_ref);
    }
    if (flag_set(fragment_flags, fragment_flag::fog)) {
        put(uniform_fog_color, shader_var_vec4, fog_colour, 16);
        // Linear fog is defined by a start and an end distance, the exponential modes by a
        // density, so only the values the mode uses are sent.
        if (word_field(fragment_flags, fragment_flag::fog_mode_shift, fragment_flag::fog_mode_width) != fog_linear) {
            put_float(uniform_fog_density, fog_density);
        } else {
            put_float(uniform_fog_start, fog_start);
            put_float(uniform_fog_end, fog_end);
        }
    }
    if (flag_set(vertex_flags, vertex_flag::lighting)) {
        for (int j = 0; j < gles1_lights; j++) {
            if (!flag_set(vertex_flags, vertex_flag::light(j))) {
                continue;
            }
            const light &l = lights[static_cast<std::size_t>(j)];
            auto member = [&](int m, std::int32_t type, const void *data, std::uint64_t size) {
                put(gles1_light_location(j, m), type, data, size);
            };
            // The member numbers 0 to 7 are an agreement with gles1_light_location. Reordering
            // them here alone would send values to the wrong fields.
            member(0, shader_var_vec4, l.eye_position, 16);
            member(1, shader_var_vec4, l.ambient, 16);
            member(2, shader_var_vec4, l.diffuse, 16);
            member(3, shader_var_vec4, l.specular, 16);
            member(4, shader_var_vec3, l.eye_spot_direction, 12);
            member(5, shader_var_float, &l.spot_cutoff, 4);
            member(6, shader_var_float, &l.spot_exponent, 4);
            member(7, shader_var_vec3, l.attenuation, 12);
        }
    }
    // The lengths must match too: a block that equals only the beginning of the previous one is a
    // different set of uniforms.
    if (matching && gathered_size == last.size()) {
        return true;
    }
    // Every item matched but the previous block was longer, so the buffer is still unwritten and
    // has to be filled before the loop below reads it.
    if (matching) {
        copy_words(gathered, last.data(), gathered_size);
    }
    for (std::size_t at_item = 0; at_item < gathered_size;) {
        uniform_header header;
        std::memcpy(&header, gathered + at_item, sizeof(header));
        const std::uint8_t *data = gathered + at_item + sizeof(header);
        // One changed value makes the whole block differ, but the other uniforms are still
        // filtered out here one by one. If only the modelview matrix moved, it is the only one
        // recorded.
        if (!recorded.repeats(list, header.index, header.type, data, header.size)) {
            builder.set_uniform(static_cast<std::uint32_t>(at[header.index]), header.type, data, header.size);
        }
        at_item += sizeof(header) + header.size;
    }
    // The previous block is replaced only now, since up to this point it was the source of the
    // matching bytes.
    recorded.gathered.assign(gathered, gathered + gathered_size);
    recorded.gathered_list = list;
    return true;
}

// Tells whether this list already holds the value for this uniform. It also stores the new value
// when the answer is false, so the caller must record the uniform in that case.
bool egl_context_es1::recorded_uniforms::repeats(std::uint64_t list_number, int index, std::int32_t type,
    const void *data, std::uint64_t size) {
    if (list != list_number) {
        list = list_number;
        // A size of zero marks an entry as unknown. It can never match, because empty values are
        // turned away before the comparison.
        sizes.fill(0);
    }
    const auto i = static_cast<std::size_t>(index);
    // A value too large for the slot cannot be remembered, so it is recorded each time. The old
    // entry is dropped, or a later small value could match bytes that are no longer current.
    if (size == 0 || size > max_bytes) {
        sizes[i] = 0;
        return false;
    }
    if (sizes[i] == size && types[i] == static_cast<std::uint8_t>(type)) {
        if (same_words(bytes[i].data(), data, size)) {
            return true;
        }
    }
    // The size is kept in one byte, so max_bytes must not go above 255.
    sizes[i] = static_cast<std::uint8_t>(size);
    types[i] = static_cast<std::uint8_t>(type);
    copy_words(bytes[i].data(), data, size);
    return false;
}

// Gives the number of primitives a vertex count makes, with a negative count taken as zero and an
// unknown mode giving none. Ten vertices make 10 points, 5 lines, 10 loop segments, 9 strip
// segments, 3 triangles, or 8 triangles in a strip or fan.
std::uint64_t egl_context_es1::primitive_count(std::uint32_t mode, std::int32_t count) {
    const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    switch (mode) {
    case 0:
        return n;
    case 1:
        return n / 2;
    case 2:
        // A loop has as many segments as vertices because of the closing one. Two vertices count
        // as 2, matching decompose_primitives, which emits the line there and back.
        return n >= 2 ? n : 0;
    case 3:
        return n >= 2 ? n - 1 : 0;
    case 4:
        return n / 3;
    case 5:
    case 6:
        return n >= 3 ? n - 2 : 0;
    default:
        return 0;
    }
}

// Rewrites strips, loops and fans as plain lists, so that each primitive occupies its own run of
// one, two or three indices. The result is empty for a count of zero or less, an unknown mode, or
// too few vertices for one primitive.
std::vector<std::uint32_t> egl_context_es1::decompose_primitives(std::uint32_t mode, std::int32_t count,
    const std::uint8_t *index_data, std::uint32_t index_size) {
    std::vector<std::uint32_t> out;
    if (count <= 0) {
        return out;
    }
    const auto n = static_cast<std::uint32_t>(count);
    auto index = [&](std::uint32_t i) -> std::uint32_t {
        // A draw without index data numbers its vertices 0, 1, 2 and so on.
        if (!index_data) {
            return i;
        }
        if (index_size == 2) {
            // Put together from single bytes, low byte first, so the data needs no alignment: 0x34
            // 0x12 gives 0x1234.
            return static_cast<std::uint32_t>(index_data[2 * i]) | (static_cast<std::uint32_t>(index_data[2 * i + 1]) << 8);
        }
        return index_data[i];
    };
    switch (mode) {
    case 0:
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; i++) {
            out.push_back(index(i));
        }
        break;
    case 1:
        // An odd vertex at the end is dropped, as is an incomplete triangle in mode 4.
        for (std::uint32_t i = 0; i + 1 < n; i += 2) {
            out.push_back(index(i));
            out.push_back(index(i + 1));
        }
        break;
    case 2:
    case 3:
        for (std::uint32_t i = 1; i < n; i++) {
            out.push_back(index(i - 1));
            out.push_back(index(i));
        }
        // The loop is a strip plus the segment back to the start: three vertices give 0-1, 1-2 and
        // 2-0.
        if (mode == 2 && n >= 2) {
            out.push_back(index(n - 1));
            out.push_back(index(0));
        }
        break;
    case 4:
        for (std::uint32_t i = 0; i + 2 < n; i += 3) {
            out.push_back(index(i));
            out.push_back(index(i + 1));
            out.push_back(index(i + 2));
        }
        break;
    case 5:
        for (std::uint32_t i = 0; i + 2 < n; i++) {
            // Odd triangles of a strip run the other way round, so their first two vertices are
            // swapped to keep the facing the same. Four vertices give 0, 1, 2 and then 2, 1, 3.
            const bool odd = i & 1;
            out.push_back(index(odd ? i + 1 : i));
            out.push_back(index(odd ? i : i + 1));
            out.push_back(index(i + 2));
        }
        break;
    case 6:
        // All triangles share the first vertex: five vertices give 0 1 2, 0 2 3 and 0 3 4.
        for (std::uint32_t i = 2; i < n; i++) {
            out.push_back(index(0));
            out.push_back(index(i - 1));
            out.push_back(index(i));
        }
        break;
    default:
        break;
    }
    return out;
}

// Draws one primitive at a time, copying the frame before each, so that a primitive overlapping an
// earlier one of the same draw combines with its result. The program and uniforms must already be
// recorded by the prepare steps.
void egl_context_es1::draw_with_logic_op(drivers::graphics_driver *driver, egl_controller *controller,
    std::uint32_t mode, std::int32_t count, const std::uint8_t *index_data, std::uint32_t index_size) {
    if (!flag_set(vertex_flags, vertex_flag::vertex_array) || !draw_surface) {
        return;
    }
    // Each primitive costs a full copy of the frame, so the number is limited. Counting comes
    // before decomposing, so a refused draw never builds the index list.
    if (primitive_count(mode, count) > max_logic_op_primitives) {
        LOG_ERROR(hle_dispatcher, "A logic-op draw of {} vertices has too many primitives, draw call skipping!", count);
        if (controller) {
            controller->set_context_api_error(this, gl_out_of_memory);
        }
        return;
    }
    const std::vector<std::uint32_t> indices = decompose_primitives(mode, count, index_data, index_size);
    if (indices.empty()) {
        return;
    }
    // The copy must have the size of the scaled surface, with fractions cut off: 101 pixels at
    // scale 1.5 become 151.
    const vec2 size(static_cast<std::int32_t>(static_cast<float>(draw_surface->size.x) * draw_surface->scale),
        static_cast<std::int32_t>(static_cast<float>(draw_surface->size.y) * draw_surface->scale));
    std::uint16_t internal = 0;
    std::uint16_t format = 0;
    std::uint16_t type = 0;
    std::uint16_t swizzle[4] = {0, 1, 2, 3};
    gl_to_driver_texture_format(0x1908, 0x1401, driver && driver->is_gles(), internal, format, type, swizzle);
    const std::uint32_t dimensions[3] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y), 1};
    if (!logic_op_copy_texture) {
        logic_op_copy_texture =
            drivers::create_texture(driver, 2, 0, internal, format, type, nullptr, 0, dimensions, 0, 4);
        if (!logic_op_copy_texture) {
            if (controller) {
                controller->set_context_api_error(this, gl_out_of_memory);
            }
            return;
        }
        builder.set_texture_filter(logic_op_copy_texture, true, 1);
        builder.set_texture_filter(logic_op_copy_texture, false, 1);
    } else if (logic_op_copy_texture_size != size) {
        builder.create_texture(logic_op_copy_texture, 2, 0, internal, format, type, nullptr, 0, dimensions, 0, 4);
    }
    logic_op_copy_texture_size = size;
    builder.bind_texture(logic_op_copy_texture, logic_op_unit);
    if (index_pool.block_size() == 0) {
        index_pool.set_buffer_size(logic_op_index_block);
    }
    std::uint64_t pool_offset = 0;
    // The expanded indices are 32-bit whatever the size of the original ones. pool_offset is the
    // byte position of the first one within the returned buffer.
    const std::uint64_t index_buffer =
        index_pool.allocate(driver, indices.data(), indices.size() * sizeof(std::uint32_t), &pool_offset);
    builder.set_index_buffer(index_buffer);
    std::uint8_t shape = 4;
    std::size_t per = 3;
    if (mode == 0) {
        shape = 0;
        per = 1;
    } else if (mode <= 3) {
        // Line strips and loops were already broken into pairs, so modes 1 to 3 are all drawn as
        // separate lines; the triangle modes likewise keep the default of three.
        shape = 1;
        per = 2;
    }
    const rect whole(0, 0, size.x, size.y);
    for (std::size_t k = 0; k < indices.size(); k += per) {
        // Checked for each primitive because one draw can add thousands of commands. The index
        // buffer is set again after the flush, for the draws that follow it.
        if (builder.size() > flush_threshold - 1) {
            flush_commands(controller, driver, false);
            builder.set_index_buffer(index_buffer);
        }
        // This has to come before the draw: the shader reads the destination colour from the copy,
        // not from the framebuffer it is writing to.
        builder.copy_framebuffer_to_texture(draw_surface->bitmap, logic_op_copy_texture, 2, 0, whole, whole, 0);
        // Offsets are in bytes, four per index, so the second triangle, with k at 3, starts 12
        // bytes after the first.
        builder.draw_indexed(shape, static_cast<std::int32_t>(per), drivers::data_format_uint,
            static_cast<std::int32_t>(pool_offset + 4 * k), 0);
    }
}

namespace {

// The buffer is a reference to another object, so it goes through the context's binding routine,
// while the plain fields are stored as they are.
void serialize_array(egl_context_es1 &ctx, kernel::state_archive &archive, gles_vertex_array &a) {
    archive.raw(a.size);
    archive.raw(a.type);
    archive.raw(a.stride);
    archive.raw(a.pointer);
    ctx.serialize_binding(archive, a.buffer);
}

template <std::size_t N> void serialize_floats(kernel::state_archive &archive, float (&values)[N]) {
    for (float &v : values) {
        archive.raw(v);
    }
}

}  // namespace

// One routine serves both saving and loading, so the order of the calls is the archive's layout.
// Adding, removing or moving a field changes that layout for archives already written.
void egl_context_es1::serialize(kernel::state_archive &archive) {
    egl_context_es_shared::serialize(archive);
    for (texture_unit &unit : units) {
        archive.value(unit.texture_matrix.matrices);
        serialize_binding(archive, unit.bound_texture);
        serialize_array(*this, archive, unit.texcoord_array);
        archive.raw(unit.tex_env);
        archive.raw(unit.alpha_scale);
        archive.raw(unit.rgb_scale);
        serialize_floats(archive, unit.current_texcoord);
        serialize_floats(archive, unit.env_colour);
        archive.raw(unit.texture_2d_enabled);
        archive.raw(unit.coord_replace);
    }
    archive.value(modelview_stack.matrices);
    archive.value(projection_stack.matrices);
    for (glm::mat4 &m : palette) {
        archive.raw(m);
    }
    archive.raw(client_active_texture);
    archive.raw(matrix_mode);
    archive.raw(current_palette_matrix);
    for (gles_vertex_array *a : {&vertex_array, &colour_array, &normal_array, &matrix_index_array, &weight_array,
             &point_size_array}) {
        serialize_array(*this, archive, *a);
    }
    archive.raw(point_size);
    archive.raw(point_size_min);
    archive.raw(point_size_maximum);
    archive.raw(point_size_max_set);
    archive.raw(point_fade_threshold);
    serialize_floats(archive, point_distance_attenuation);
    archive.raw(point_sprites_enabled);
    archive.raw(layout_first_vertex);
    serialize_floats(archive, current_colour);
    serialize_floats(archive, current_normal);
    serialize_floats(archive, material_ambient);
    serialize_floats(archive, material_diffuse);
    serialize_floats(archive, material_specular);
    serialize_floats(archive, material_emission);
    archive.raw(material_shininess);
    archive.raw(fog_density);
    archive.raw(fog_start);
    archive.raw(fog_end);
    serialize_floats(archive, fog_colour);
    for (light &l : lights) {
        // The whole structure is stored as raw bytes, so a change to its fields changes the
        // archive as well.
        archive.raw(l);
    }
    serialize_floats(archive, light_model_ambient);
    for (auto &plane : clip_planes) {
        serialize_floats(archive, plane);
    }
    // Stored besides the original planes because GL transforms a plane with the modelview matrix
    // current when it is set; the matrix saved above may be a later one.
    for (auto &plane : eye_clip_planes) {
        serialize_floats(archive, plane);
    }
    archive.raw(vertex_flags);
    archive.raw(fragment_flags);
    archive.raw(alpha_test_ref);
    archive.raw(logic_op);
    // A stack never holds fewer than one matrix, whatever an archive held.
    for (gles1_matrix_stack *stack : {&modelview_stack, &projection_stack, &units[0].texture_matrix,
             &units[1].texture_matrix, &units[2].texture_matrix}) {
        if (stack->matrices.empty()) {
            // The identity is GL's initial matrix. upload_uniforms takes the address of the top
            // matrix, so an empty stack would leave it nothing to point to.
            stack->matrices.assign(1, glm::mat4(1.0f));
        }
    }
    if (archive.loading) {
        // The arrays have just been replaced, so a layout kept from before the load no longer
        // describes them. Without this, a first vertex that happens to match could bring the old
        // one back.
        vertex_layout_changed = true;
    }
}

// Builds the space-separated extension list. Each name carries its own trailing space, because
// neither the joined literals nor the later append adds one; a name without it would run into the
// next.
std::string get_es1_extensions(drivers::graphics_driver *driver) {
    std::string text = "GL_IMG_texture_compression_pvrtc GL_OES_compressed_ETC1_RGB8_texture "
                       "GL_OES_compressed_paletted_texture GL_ARB_texture_env_combine GL_OES_texture_env_crossbar "
                       "GL_OES_texture_mirrored_repeat GL_EXT_texture_format_BGRA8888 GL_OES_vertex_buffer_object "
                       "GL_EXT_texture_lod_bias GL_OES_matrix_palette GL_OES_point_sprite GL_OES_point_size_array ";
    // Anisotropic filtering is listed only when the driver reports it, and without a driver it is
    // left out.
    if (driver && driver->is_feature_supported(drivers::graphics_feature_anisotropic_filtering)) {
        text += "GL_EXT_texture_filter_anisotropic ";
    }
    return text;
}

}  // namespace ulmaro::dispatch
