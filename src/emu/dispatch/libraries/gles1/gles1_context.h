#pragma once

// The OpenGL ES 1.1 context: on top of the state both versions share, the fixed-function
// pipeline's own state (matrix stacks, three texture units with their environments, eight lights,
// material, fog, alpha test, clip planes, client arrays, points and the matrix palette). The
// entry points only store values and flip bits here; the draw preparation condenses them into
// `vertex_flags`, `fragment_flags` and one `tex_env_word` per unit, whose layouts
// (gles1_state_words.h) are the keys of the generated-program cache.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "dispatch/libraries/gles1/gles1_state_words.h"
#include "dispatch/libraries/gles1/shaderman.h"
#include "dispatch/libraries/gles_shared/gles_context.h"

namespace ulmaro::dispatch {

// GL values the ES 1.1 state uses.
inline constexpr std::uint32_t gl_modelview = 0x1700;
inline constexpr std::uint32_t gl_projection = 0x1701;
inline constexpr std::uint32_t gl_texture = 0x1702;
inline constexpr std::uint32_t gl_matrix_palette_oes = 0x8840;
inline constexpr std::uint32_t gl_copy = 0x1503;
inline constexpr std::uint32_t gl_stack_overflow = 0x0503;
inline constexpr std::uint32_t gl_stack_underflow = 0x0504;

// A stack of 4x4 matrices: it starts with one identity and never becomes empty.
struct gles1_matrix_stack {
    explicit gles1_matrix_stack(std::size_t limit)
        : limit(limit)
        , matrices(1, glm::mat4(1.0f)) {}
    glm::mat4 &top() { return matrices.back(); }
    const glm::mat4 &top() const { return matrices.back(); }
    std::size_t depth() const { return matrices.size(); }
    // 0, or GL_STACK_OVERFLOW / GL_STACK_UNDERFLOW with nothing changed.
    std::uint32_t push();
    std::uint32_t pop();

    std::size_t limit;
    std::vector<glm::mat4> matrices;
};

class egl_context_es1 : public egl_context_es_shared {
public:
    struct texture_unit {
        gles1_matrix_stack texture_matrix{2};
        gles_object_ref<gles_driver_texture> bound_texture;
        gles_vertex_array texcoord_array;
        std::uint64_t tex_env = initial_tex_env_word;
        std::uint8_t alpha_scale = 1;
        std::uint8_t rgb_scale = 1;
        float current_texcoord[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float env_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        std::uint8_t texture_2d_enabled = 0;
        std::uint8_t coord_replace = 0;
    };
    // 31 floats: ambient, diffuse, specular, position, spot direction, spot exponent, spot
    // cutoff, the three attenuations, the eye-space position and the negated eye-space spot
    // direction.
    struct light {
        float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float diffuse[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float specular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float position[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        float spot_direction[3] = {0.0f, 0.0f, -1.0f};
        float spot_exponent = 0.0f;
        float spot_cutoff = 180.0f;
        float attenuation[3] = {1.0f, 0.0f, 0.0f};
        float eye_position[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        float eye_spot_direction[3] = {0.0f, 0.0f, 1.0f};
    };

    explicit egl_context_es1(std::shared_ptr<gles_object_namespace> shared = nullptr,
        std::shared_ptr<common::memory_budget> memory = nullptr);

    std::uint32_t context_type() const override { return egl_context_type_es1; }
    void free_resources(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) override;
    void unbind_buffer(const gles_driver_buffer *buffer) override;
    void unbind_deleted(gles_driver_object &object) override;
    void drop_bindings() override;
    gles_driver_texture *bound_texture() override;
    std::uint32_t bind_texture(std::uint32_t target, std::uint32_t name) override;
    bool enable(std::uint32_t capability) override;
    bool disable(std::uint32_t capability) override;
    bool is_enabled(std::uint32_t capability, std::uint8_t &enabled) const override;
    bool query_state(drivers::graphics_driver *driver, std::uint32_t pname, gles_query_values &out,
        std::uint32_t kind) override;
    // After the shared part: the units, the matrix stacks whole, the palette, the arrays, points,
    // current values, material, fog, lights, clip planes and the state words.
    void serialize(kernel::state_archive &archive) override;

    // The generated program for the draw's state, from the controller's cache; a draw without the
    // vertex array needs none.
    bool prepare_program(drivers::graphics_driver *driver, egl_controller *controller,
        std::uint32_t primitive_mode) override;
    // The draw: vertex layout, textures, and the uniforms of the program prepare_program made;
    // false (nothing to draw) when a source is missing. A draw without the vertex array succeeds
    // without setting anything up.
    bool prepare_draw(drivers::graphics_driver *driver, egl_controller *controller, kernel::process *process,
        std::int32_t first_vertex, std::int32_t vertex_count, std::uint32_t primitive_mode) override;
    // The input layout of the enabled arrays for the draw, reused while nothing it depends on
    // changed; `units_in_use` says which texture units take part.
    bool build_vertex_layout(drivers::graphics_driver *driver, kernel::process *process, std::int32_t first,
        std::int32_t count, const bool (&units_in_use)[gles1_texture_units]);
    // The textures of the enabled units into `textures` (null for a unit without one), and the
    // texture mask of the program the draw needs.
    std::int32_t draw_textures(gles_driver_texture *(&textures)[gles1_texture_units]) const;
    // The prepared program made current, and its uniforms.
    bool upload_uniforms(drivers::graphics_driver *driver, egl_controller *controller, std::int32_t texture_mask);
    // Draws primitive by primitive, each against a copy of the frame bound on unit 3, so that the
    // shader can combine source and destination with the logic operation. Without index data
    // the indices are 0 to count - 1; index_size is 1 or 2.
    void draw_with_logic_op(drivers::graphics_driver *driver, egl_controller *controller, std::uint32_t mode,
        std::int32_t count, const std::uint8_t *index_data, std::uint32_t index_size);
    // Primitives one logic-op draw takes, each a copy of the frame and a draw of its own; a draw
    // of more is GL_OUT_OF_MEMORY and draws nothing.
    static constexpr std::uint64_t max_logic_op_primitives = 0x4000;
    // How many primitives `count` vertices make in the mode.
    static std::uint64_t primitive_count(std::uint32_t mode, std::int32_t count);
    // The draw's indices, primitive by primitive: one per point, two per line, three per
    // triangle (strips with the winding of each triangle kept).
    static std::vector<std::uint32_t> decompose_primitives(std::uint32_t mode, std::int32_t count,
        const std::uint8_t *index_data, std::uint32_t index_size);

    // The matrix that matrix calls change, by matrix mode.
    glm::mat4 &current_matrix();
    // The stack glPushMatrix and glPopMatrix work on; none in the palette mode.
    gles1_matrix_stack *current_stack();
    bool is_logic_op_active() const;
    egl_context_es1 *logic_op_draws() override { return is_logic_op_active() ? this : nullptr; }
    // The application's maximum point size, or the driver's largest (1.0 without a driver).
    float point_size_max(drivers::graphics_driver *driver) const;

    // A GL error code or 0.
    std::uint32_t set_point_parameter(std::uint32_t pname, const float *values);
    std::uint32_t set_tex_env(std::uint32_t target, std::uint32_t pname, std::int32_t value);
    // GL_TEXTURE_ENV_COLOR as the vector forms set it.
    std::uint32_t set_tex_env_colour(std::uint32_t target, const float colour[4]);
    // Up to four values of the unit's environment in the kind asked (float, integer, fixed).
    std::uint32_t get_tex_env(std::uint32_t unit, std::uint32_t target, std::uint32_t pname, gles_query_values &out,
        std::uint32_t kind) const;
    // The ES 1.1 value table in the kind asked, colours multiplied by the scale; false for a name
    // it does not know.
    bool get_value(std::uint32_t name, gles_query_values &out, std::uint32_t kind, float colour_scale) const;

    // The lights' eye-space copies and the clip planes' eye-space forms, from the model-view top.
    void set_light_position(light &l, const float position[4]);
    void set_light_spot_direction(light &l, const float direction[3]);
    void set_clip_plane(std::uint32_t index, const float equation[4]);

    texture_unit &active_unit() { return units[active_texture_unit < 3 ? active_texture_unit : 0]; }
    const texture_unit &active_unit() const { return units[active_texture_unit < 3 ? active_texture_unit : 0]; }
    texture_unit &client_unit() { return units[client_active_texture]; }
    const texture_unit &client_unit() const { return units[client_active_texture]; }

    void set_vertex_flag(int bit, bool on) { set_bit(vertex_flags, bit, on); }
    void set_fragment_flag(int bit, bool on) { set_bit(fragment_flags, bit, on); }
    static void set_bit(std::uint64_t &word, int bit, bool on) {
        word = on ? (word | (1ull << bit)) : (word & ~(1ull << bit));
    }

    gles1_matrix_stack modelview_stack{16};
    gles1_matrix_stack projection_stack{2};
    std::array<glm::mat4, gles1_palette_matrices> palette;
    std::array<texture_unit, gles1_texture_units> units;
    std::uint32_t client_active_texture = 0;
    std::uint32_t matrix_mode = gl_modelview;
    std::uint32_t current_palette_matrix = 0;
    gles_vertex_array vertex_array;
    gles_vertex_array colour_array;
    gles_vertex_array normal_array;
    gles_vertex_array matrix_index_array;
    gles_vertex_array weight_array;
    gles_vertex_array point_size_array;
    float point_size = 1.0f;
    float point_size_min = 0.0f;
    float point_size_maximum = 0.0f;
    std::uint8_t point_size_max_set = 0;
    float point_fade_threshold = 1.0f;
    float point_distance_attenuation[3] = {1.0f, 0.0f, 0.0f};
    std::uint8_t point_sprites_enabled = 0;
    std::uint64_t vertex_input_layout = 0;
    std::int32_t layout_first_vertex = 0;
    float current_colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // GL ES 1.1 starts it at (0, 0, 1).
    float current_normal[3] = {0.0f, 0.0f, 1.0f};
    float material_ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    float material_diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    float material_specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float material_emission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float material_shininess = 0.0f;
    float fog_density = 1.0f;
    float fog_start = 0.0f;
    float fog_end = 1.0f;
    float fog_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::array<light, gles1_lights> lights;
    float light_model_ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    float clip_planes[gles1_clip_planes][4] = {};
    float eye_clip_planes[gles1_clip_planes][4] = {};
    std::uint64_t vertex_flags = 0;
    std::uint64_t fragment_flags = initial_fragment_flags;
    float alpha_test_ref = 0.0f;
    std::uint32_t logic_op = gl_copy;
    std::uint64_t logic_op_copy_texture = 0;
    vec2 logic_op_copy_texture_size;

    // What the list being built has given a program's uniforms, by uniform index: a list runs as
    // one, in order, so a value an earlier draw of the same list gave the same program is still
    // there, and the draw does not record it again. Values longer than a matrix are always sent.
    struct recorded_uniforms {
        static constexpr std::size_t max_bytes = 64;
        std::uint64_t list = ~std::uint64_t{0};
        std::array<std::uint8_t, gles1_location_count> sizes{};
        std::array<std::uint8_t, gles1_location_count> types{};
        std::array<std::array<std::uint8_t, max_bytes>, gles1_location_count> bytes{};
        // Whether the value is already in the list; records it when it is not.
        bool repeats(std::uint64_t list_number, int index, std::int32_t type, const void *data, std::uint64_t size);
        // What the last draw of the program in the list `gathered_list` gathered.
        std::uint64_t gathered_list = ~std::uint64_t{0};
        std::vector<std::uint8_t> gathered;
    };
    // Before each value gathered for a draw.
    struct uniform_header {
        std::uint16_t index;
        std::uint16_t type;
        std::uint32_t size;
    };
    // Room for every uniform of a program at once: the palette, and a matrix for each other.
    static constexpr std::size_t max_gathered_bytes =
        gles1_location_count * (sizeof(uniform_header) + recorded_uniforms::max_bytes) +
        gles1_palette_matrices * sizeof(glm::mat4);
    std::unique_ptr<std::uint8_t[]> gathered_uniforms;
    std::unordered_map<std::uint64_t, std::unique_ptr<recorded_uniforms>> uniforms_in_list;
    // What prepare_program made for the draw under way: its program (with its uniform locations,
    // null without metadata), when the cache answered it (by the controller's program clock) and
    // the fragment word it was generated from.
    std::uint64_t draw_program = 0;
    std::uint64_t draw_program_use = 0;
    const gles1_shader_variables_info *draw_program_info = nullptr;
    std::uint64_t draw_fragment_flags = 0;
    // The entry of the program of the last draw.
    std::uint64_t recorded_program = 0;
    recorded_uniforms *recorded_for_program = nullptr;
};

// GL_EXTENSIONS of an ES 1.1 context on the driver.
std::string get_es1_extensions(drivers::graphics_driver *driver);

// The calling thread's current ES 1.1 context; none without a context, and none with
// GL_INVALID_OPERATION recorded when the current context is of another version or API.
egl_context_es1 *get_current_es1_context(system *sys);

}  // namespace ulmaro::dispatch
