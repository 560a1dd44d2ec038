/*
 * Builds GLSL programs from a bit set called caps, wraps each in a Shader that feeds its uniforms,
 * and keeps the results in a ShaderCache keyed by those caps. The two text generators read the
 * same bits, so the outputs of one stage match the inputs of the other. A Shader records into its
 * builder pointer: it must be set before use(), the setters follow, and a draw call ends the
 * sequence by clearing it. Evicted programs pass from the cache map to a retired list, where they
 * stay charged until destroy_retired queues their destruction.
 */
#include "dispatch/libraries/vg/gnuVG_shader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "dispatch/libraries/vg/gnuVG_gaussianblur.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "drivers/graphics/shader_metadata.h"

namespace ulmaro::gnuVG {

using namespace caps_bits;

namespace {

// Decides in both stages whether gradient_coord exists. The gradient code in the fragment shader
// reads that variable unconditionally, so a gradient kind must come with a non-zero spread mode or
// the text will not compile.
bool has_spread(std::int32_t caps) {
    return (caps & gradient_spread_mask) != 0;
}

// True when the image is the paint itself or when its alpha modifies another paint. A pattern
// alone does not count, because it has its own p_textureCoord.
bool has_texture_coords(std::int32_t caps) {
    return (caps & kind_mask) == texture || (caps & (image_multiply | image_stencil)) != 0;
}

// Negative values print as their 64-bit two's complement, so -1 gives sixteen f digits, which
// still fits the buffer.
std::string hex(std::int64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// Declarations are emitted first and main() second, under the same conditions. An output added
// here needs a matching input in fragment_shader_text, under the same caps test, or the stages
// will not link. Attribute locations are fixed: 0 for positions, 1 for image coordinates.
std::string vertex_shader_text(std::int32_t caps) {
    const std::int32_t kind = caps & kind_mask;
    std::string s;
    s += "uniform mat4 modelview_projection;\n";
    s += "layout (location = 0) in vec2 v_position;\n";
    if (caps & pre_translate) {
        s += "uniform vec2 pre_translation;\n";
    }
    if (caps & mask) {
        s += "out vec2 v_maskCoord;\n";
    }
    if (kind == pattern) {
        s += "uniform mat4 p_projection;\n";
        s += "out vec4 p_textureCoord;\n";
    }
    if (has_texture_coords(caps)) {
        s += "layout (location = 1) in vec2 a_textureCoord;\n";
        s += "uniform mat3 u_textureMatrix;\n";
        s += "out vec2 v_textureCoord;\n";
    }
    if (has_spread(caps)) {
        s += "uniform mat4 surf2paint;\n";
        s += "out vec2 gradient_coord;\n";
    }
    s += "void main() {\n";
    if (caps & pre_translate) {
        // The offset is added before the matrix, so it is in the same units as v_position.
        s += "  gl_Position = modelview_projection * vec4(v_position + pre_translation, 0.0, 1.0);\n";
    } else {
        s += "  gl_Position = modelview_projection * vec4(v_position, 0.0, 1.0);\n";
    }
    if (caps & mask) {
        // Maps clip space from -1..1 to 0..1, so x = -1 samples the mask at 0 and x = 0 at 0.5.
        // There is no division by w, so the result relies on w being 1.
        s += "  v_maskCoord = vec2(gl_Position.x * 0.5 + 0.5, gl_Position.y * 0.5 + 0.5);\n";
    }
    if (kind == pattern) {
        // Derived from the projected position and not from an attribute, so the pattern is placed
        // relative to the surface and needs no extra vertex data.
        s += "  p_textureCoord = p_projection * vec4(gl_Position.xy, 0.0, 1.0);\n";
    }
    if (has_texture_coords(caps)) {
        s += "  v_textureCoord = a_textureCoord;\n";
    }
    if (has_spread(caps)) {
        // The input is the projected position, so surf2paint has to start from clip space and not
        // from path coordinates.
        s += "  vec4 gc_tmp = surf2paint * gl_Position;\n";
        s += "  gradient_coord = vec2(gc_tmp.x, gc_tmp.y);\n";
    }
    s += "}\n";
    return s;
}

// Each kind defines a colour c, and the later steps modify it in a fixed order: image alpha, mask,
// colour transform, stencil. A new kind must declare c as well, since everything after it reads
// that name.
std::string fragment_shader_text(std::int32_t caps) {
    const std::int32_t kind = caps & kind_mask;
    const bool gradient = kind == linear_gradient || kind == radial_gradient;
    const bool blur = (caps & (gauss_horizontal | gauss_vertical)) != 0;
    LOG_TRACE(hle_dispatcher, "caps: {} -- gradient_spread_mask: {} -- {}", hex(caps), hex(gradient_spread_mask),
        hex(caps & gradient_spread_mask));
    std::string s;
    s += "precision highp float;\n";
    s += "out vec4 o_color;\n";
    if (has_spread(caps)) {
        s += "in vec2 gradient_coord;\n";
    }
    if (caps & mask) {
        s += "in vec2 v_maskCoord;\n";
        s += "uniform sampler2D m_texture;\n";
    }
    if (caps & color_transform) {
        s += "uniform vec4 ctransform_scale;\n";
        s += "uniform vec4 ctransform_bias;\n";
    }
    if (gradient) {
        s += "uniform vec4 stop_colors[32];\n";
        s += "uniform float stop_invfactor[32];\n";
        s += "uniform float stop_offsets[32];\n";
        s += "uniform int nr_stops;\n";
        s += "uniform int color_ramp_mode;\n";
    }
    if (kind == linear_gradient) {
        s += "uniform vec2 linear_normal;\n";
        s += "uniform vec2 linear_start;\n";
        s += "uniform float linear_length;\n";
    }
    if (kind == radial_gradient) {
        s += "uniform vec4 radial;\n";
        s += "uniform float radius2;\n";
        s += "uniform float radial_denom;\n";
    }
    if (kind == pattern) {
        s += "in vec4 p_textureCoord;\n";
        s += "uniform sampler2D p_texture;\n";
    } else if (!gradient) {
        // Declared for the plain texture kind too, although only the color kind reads it here.
        s += "uniform vec4 v_color;\n";
    }
    if (has_texture_coords(caps)) {
        s += "in vec2 v_textureCoord;\n";
        s += "uniform sampler2D u_textureSampler;\n";
    }
    if (blur) {
        s += "uniform vec4 pxl_n_half_pxl_size;\n";
        // The kernel size is packed into caps, so each size is a separate cache key and a separate
        // program. The function text has to precede main(), which calls it.
        s += GenerateGaussFunctionCode(static_cast<std::uint32_t>((caps & gauss_kernel_size_mask) >> gauss_kernel_shift));
    }
    s += "\n";
    s += "void main() {\n";
    if (caps & mask) {
        s += "  vec4 m = texture( m_texture, v_maskCoord );\n";
    }
    if (kind == pattern && blur) {
        // One pass blurs along one axis, and horizontal wins if both bits are set. The first
        // vector takes the half-pixel components z or w, the second the whole-pixel components x
        // or y, as packed by set_pixel_size.
        const bool horizontal = (caps & gauss_horizontal) != 0;
        s += "  vec4 c = GaussianBlur( p_texture, p_textureCoord.xy, \n";
        s += std::string(20, ' ') + "vec2( " + (horizontal ? "pxl_n_half_pxl_size.z, 0" : "0, pxl_n_half_pxl_size.w") +
             " ),\n";
        s += std::string(20, ' ') + "vec2( " + (horizontal ? "pxl_n_half_pxl_size.x, 0" : "0, pxl_n_half_pxl_size.y") +
             " ) );\n";
    } else if (kind == pattern) {
        s += "  vec4 c = texture( p_texture, p_textureCoord.xy );\n";
    }
    if (kind == texture) {
        s += "  vec4 c = texture( u_textureSampler, v_textureCoord.xy );\n";
    }
    if (kind == color) {
        s += "  vec4 c = v_color;\n";
    }
    if (kind == linear_gradient) {
        s += "  vec2 BA = gradient_coord - linear_start;\n";
        // A 2D cross product with the normal gives the distance along the gradient, and dividing
        // by the length makes it a 0..1 position. With start (0,0), normal (0,1) and length 100,
        // the point (50,7) gives (50*1 - 7*0) / 100 = 0.5.
        s += "  float g = ((BA.x*linear_normal.y) - (BA.y*linear_normal.x)) / linear_length;\n";
    }
    if (kind == radial_gradient) {
        s += "  vec2 dxy = gradient_coord - radial.xy;\n";
        s += "  float g = dot(dxy, radial.zw);\n";
        s += "  float h = dxy.x * radial.w - dxy.y * radial.z;\n";
        // Takes the positive root of the quadratic for the circle through this point. With
        // radial.zw zero, radius2 = 100 and radial_denom = 0.01, an offset of (5,0) gives
        // sqrt(100*25) * 0.01 = 0.5, halfway to the edge.
        s += "  g += sqrt(radius2 * dot(dxy, dxy) - h*h);\n";
        s += "  g *= radial_denom;\n";
    }
    if (gradient) {
        switch (caps & gradient_spread_mask) {
        case spread_pad:
            s += "    g = clamp(g, 0.0, 1.0);\n";
            break;
        case spread_repeat:
            // GLSL mod rounds towards negative infinity, so -0.25 becomes 0.75 and the ramp
            // repeats evenly on both sides of the start.
            s += "    g = mod(g, 1.0);\n";
            break;
        case spread_reflect:
            // The period must be taken before g is reduced. Odd periods run backwards: 1.3 has
            // period 1 and remainder 0.3, giving 0.7, while -0.3 has period -1 and remainder 0.7,
            // giving 0.3.
            s += "    float g_period = floor(g);\n";
            s += "    g = mod(g, 1.0);\n";
            s += "    if (mod(abs(g_period), 2.0) == 1.0) g = 1.0 - g;\n";
            break;
        default:
            break;
        }
        // The ramp: the first stop's colour below it, the last one's above it, and between two
        // stops the interpolation of their colours; equal offsets make a step.
        s += "  vec4 c = stop_colors[0];\n";
        s += "  for (int i = 1; i < 32; i++) {\n";
        // The loop bound equals the size of the stop arrays, and nr_stops ends it early.
        s += "    if (i >= nr_stops) break;\n";
        s += "    if (g >= stop_offsets[i]) c = stop_colors[i];\n";
        // Reached only when g lies strictly between the two offsets, so the divisor cannot be
        // zero. With offsets 0, 0.5 and 1, g = 0.75 first takes colour 1, then mixes colours 1 and
        // 2 by 0.25 / 0.5 = 0.5.
        s += "    else if (g > stop_offsets[i - 1]) c = mix(stop_colors[i - 1], stop_colors[i], "
             "(g - stop_offsets[i - 1]) / (stop_offsets[i] - stop_offsets[i - 1]));\n";
        s += "  }\n";
    }
    if (caps & image_multiply) {
        s += "  c.a *= texture(u_textureSampler, v_textureCoord).a;\n";
    }
    if (caps & mask) {
        // Scales all four channels, unlike the image multiply above, which touches alpha alone.
        s += "  c = m.a * c;\n";
    }
    if (caps & color_transform) {
        for (const char channel : {'r', 'g', 'b', 'a'}) {
            s += std::string("  o_color.") + channel + " = c." + channel + " * ctransform_scale." + channel +
                 " + ctransform_bias." + channel + ";\n";
        }
    } else {
        s += "  o_color = c;\n";
    }
    if (caps & image_stencil) {
        // Runs after the colour transform, whose bias can push alpha out of range. Clamping first
        // keeps the image alpha an upper limit: 1.3 with image alpha 0.5 gives 0.5 and not 0.65.
        s += "  o_color.a = clamp(o_color.a, 0.0, 1.0) * texture(u_textureSampler, v_textureCoord).a;\n";
    }
    s += "}\n";
    return s;
}

// Must be put in front of all other text, as GLSL requires the version directive first. Desktop
// version 140 needs the extension for the explicit attribute locations in the vertex shader.
std::string shader_header(bool gles) {
    return gles ? "#version 300 es\n" : "#version 140\n#extension GL_ARB_explicit_attrib_location : require\n";
}

// Every generated program's text goes to the trace level only: a scene makes tens of programs,
// and a blur one per kernel size.
void log_shader_text(const std::string &title, const std::string &text) {
    LOG_TRACE(hle_dispatcher, "{}", title);
    // Lines are numbered from zero in hexadecimal. The text arrives without its header, so in the
    // compiled source the same line sits one further down on GLES and two further down on desktop.
    std::size_t start = 0;
    std::size_t line = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        LOG_TRACE(hle_dispatcher, "{}: {}", hex(static_cast<std::int64_t>(line)), text.substr(start, end - start));
        line++;
        start = end + 1;
    }
}

// Returns 0 on failure. On success, metadata_out receives the blob from which the uniform
// locations are read.
drivers::handle create_program(drivers::graphics_driver *driver, const std::string &vertex,
    const std::string &fragment, const std::uint8_t **metadata_out) {
    std::string error;
    const drivers::handle vs = drivers::create_shader_module(driver, vertex.data(), vertex.size(), 0, &error);
    if (!vs) {
        LOG_ERROR(hle_dispatcher, "Vertex shader failed to compile with error: {}", error);
        return 0;
    }
    error.clear();
    const drivers::handle fs = drivers::create_shader_module(driver, fragment.data(), fragment.size(), 1, &error);
    error.clear();
    const drivers::handle program = drivers::create_shader_program(driver, vs, fs, metadata_out, &error);
    if (!program) {
        LOG_ERROR(hle_dispatcher, "Program failed to link with error: {}", error);
        return 0;
    }
    // The linked program no longer needs its two modules, so their destruction is submitted at
    // once in a separate command list instead of the caller's builder.
    drivers::graphics_command_builder builder;
    builder.destroy_object(vs);
    builder.destroy_object(fs);
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
    return program;
}

// A failed build leaves program and host_bytes unset by this constructor instead of throwing, and
// ShaderCache::get tests host_bytes to tell the outcomes apart.
Shader::Shader(drivers::graphics_driver *driver, std::int32_t caps)
    : caps(caps) {
    std::string vertex = vertex_shader_text(caps);
    std::string fragment = fragment_shader_text(caps);
    if (caps & (gauss_horizontal | gauss_vertical)) {
        LOG_TRACE(hle_dispatcher, "Caps debug, gauss: {}", hex(caps));
    }
    log_shader_text("Vertex Shader:", vertex);
    log_shader_text("Fragment Shader:", fragment);
    const std::string header = shader_header(driver && driver->is_gles());
    const std::uint8_t *blob = nullptr;
    program = create_program(driver, header + vertex, header + fragment, &blob);
    if (!program) {
        return;
    }
    // Set before the metadata check, so a program that links but yields no metadata still counts
    // towards memory. The text is measured without its header, as in ShaderCache::get, so both
    // figures agree.
    host_bytes = ShaderCache::program_bytes(vertex, fragment);
    if (!blob) {
        return;
    }
    const drivers::shader_program_metadata metadata(blob);
    struct entry {
        std::int32_t *location;
        const char *name;
    };
    // The names must match the GLSL declarations exactly. A program declares only the uniforms its
    // caps call for, so many of these lookups concern names absent from its text.
    const entry entries[] = {{&u_textureMatrix, "u_textureMatrix"}, {&u_textureSampler, "u_textureSampler"},
        {&v_color, "v_color"}, {&modelview_projection, "modelview_projection"}, {&pre_translation, "pre_translation"},
        {&m_texture, "m_texture"}, {&pxl_n_half_pxl_size, "pxl_n_half_pxl_size"}, {&p_texture, "p_texture"},
        {&p_projection, "p_projection"}, {&surf2paint, "surf2paint"}, {&ctransform_scale, "ctransform_scale"},
        {&ctransform_bias, "ctransform_bias"}, {&linear_normal, "linear_normal"}, {&linear_start, "linear_start"},
        {&linear_length, "linear_length"}, {&radial, "radial"}, {&radius2, "radius2"},
        {&radial_denom, "radial_denom"}, {&stop_colors, "stop_colors"}, {&stop_invfactor, "stop_invfactor"},
        {&stop_offsets, "stop_offsets"}, {&nr_stops, "nr_stops"}};
    for (const entry &e : entries) {
        *e.location = metadata.get_uniform_binding(e.name);
    }
}

// Every value setter goes through here. It dereferences builder, so it may not be called between a
// draw and the next assignment of that pointer. Sizes are in bytes.
void Shader::uniform(std::int32_t location, std::int32_t type, const void *data, std::uint64_t size) {
    builder->set_uniform(static_cast<std::uint32_t>(location), static_cast<std::uint32_t>(type), data, size);
}

void Shader::use() {
    builder->use_program(program);
}

void Shader::set_modelview_projection(const float *m) {
    uniform(modelview_projection, drivers::shader_var_mat4, m, 64);
}

void Shader::set_pre_translation(const float *xy) {
    uniform(pre_translation, drivers::shader_var_vec2, xy, 8);
}

void Shader::set_surf2paint(const float *m) {
    uniform(surf2paint, drivers::shader_var_mat4, m, 64);
}

void Shader::set_paint_projection(const float *m) {
    uniform(p_projection, drivers::shader_var_mat4, m, 64);
}

void Shader::set_color(const float *rgba) {
    uniform(v_color, drivers::shader_var_vec4, rgba, 16);
}

void Shader::set_color_transform(const float *scale, const float *bias) {
    uniform(ctransform_scale, drivers::shader_var_vec4, scale, 16);
    uniform(ctransform_bias, drivers::shader_var_vec4, bias, 16);
}

// Expects five floats: start x and y, normal x and y, then length.
void Shader::set_linear_gradient(const float *values) {
    uniform(linear_start, drivers::shader_var_vec2, values, 8);
    uniform(linear_normal, drivers::shader_var_vec2, values + 2, 8);
    uniform(linear_length, drivers::shader_var_float, values + 4, 4);
}

// Expects six floats: the four components of radial, then radius2 and radial_denom.
void Shader::set_radial_gradient(const float *values) {
    uniform(radial, drivers::shader_var_vec4, values, 16);
    uniform(radius2, drivers::shader_var_float, values + 4, 4);
    uniform(radial_denom, drivers::shader_var_float, values + 5, 4);
}

// The shader arrays hold 32 entries, so count must not exceed that. Colours take four floats per
// stop: three stops send 12 bytes of offsets, 12 of factors and 48 of colours.
void Shader::set_color_ramp(std::uint32_t count, const float *offsets, const float *factors, const float *colors) {
    uniform(stop_offsets, drivers::shader_var_float, offsets, 4ull * count);
    uniform(stop_invfactor, drivers::shader_var_float, factors, 4ull * count);
    uniform(stop_colors, drivers::shader_var_vec4, colors, 16ull * count);
    const auto n = static_cast<std::int32_t>(count);
    uniform(nr_stops, drivers::shader_var_int, &n, 4);
}

// Both dimensions must be non-zero. A width of 256 gives 1/256 in x for a whole pixel and 1/512 in
// z for half of one.
void Shader::set_pixel_size(std::int32_t width, std::int32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float values[4] = {1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h};
    uniform(pxl_n_half_pxl_size, drivers::shader_var_vec4, values, 16);
}

void Shader::set_mask_texture(drivers::handle texture_handle) {
    builder->bind_texture(texture_handle, mask_texture_unit);
    builder->set_texture_for_shader(mask_texture_unit, m_texture, 1);
}

// The wrap mode is set on the texture object itself, so it is sent again with each call in case
// another paint uses the same texture with a different mode.
void Shader::set_pattern_texture(drivers::handle texture_handle, std::uint16_t wrap) {
    builder->set_texture_wrap(texture_handle, drivers::addressing_s, wrap);
    builder->set_texture_wrap(texture_handle, drivers::addressing_t, wrap);
    builder->bind_texture(texture_handle, pattern_texture_unit);
    builder->set_texture_for_shader(pattern_texture_unit, p_texture, 1);
}

void Shader::set_image_texture(drivers::handle texture_handle) {
    builder->bind_texture(texture_handle, image_texture_unit);
    builder->set_texture_for_shader(image_texture_unit, u_textureSampler, 1);
}

// Ends the recording for this Shader. Clearing builder keeps a later call from writing into a
// command list that has moved on, so it has to be assigned again before the next use().
void Shader::draw_arrays(std::int32_t first, std::int32_t count) {
    builder->draw_arrays(4, first, count, 1);
    builder = nullptr;
}

void Shader::draw_indexed(drivers::handle index_buffer, std::int32_t offset, std::int32_t count) {
    builder->set_index_buffer(index_buffer);
    builder->draw_indexed(4, count, drivers::data_format_uint, offset, 0);
    builder = nullptr;
}

ShaderCache::ShaderCache(std::shared_ptr<common::memory_budget> memory)
    : memory(std::move(memory)) {}

ShaderCache::~ShaderCache() = default;

// Does not update last_use, so a lookup here does not protect a program from eviction.
Shader *ShaderCache::find(std::int32_t caps) const {
    const auto found = programs.find(caps);
    return found == programs.end() ? nullptr : found->second.get();
}

// An estimate, not a measurement: 768 KiB plus 256 bytes per character other than a space. Texts
// with 1000 such characters together come to 786432 + 256000 = 1042432 bytes.
std::uint64_t ShaderCache::program_bytes(const std::string &vertex, const std::string &fragment) {
    const auto characters = [](const std::string &text) {
        return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
    };
    return (768ull << 10) + 256 * (characters(vertex) + characters(fragment));
}

// Returns nullptr only when the budget refuses the program. A failed build yields a Shader whose
// program is 0, and it is cached too, so the same caps do not compile again on each call.
Shader *ShaderCache::get(drivers::graphics_driver *driver, std::int32_t caps) {
    if (const auto found = programs.find(caps); found != programs.end()) {
        found->second->last_use = ++*uses;
        return found->second.get();
    }
    common::budget_charge charge;
    if (memory) {
        // Making room lets go only of programs the call under way has not used.
        const std::uint64_t bytes = program_bytes(vertex_shader_text(caps), fragment_shader_text(caps));
        charge = common::budget_charge(memory);
        // Charging comes before compilation, so a refused program costs no driver work. Room is
        // made first because the charge can fail on a full budget.
        if (!memory->make_room(bytes) || !charge.set(bytes)) {
            LOG_ERROR(hle_dispatcher, "An OpenVG program does not fit in the graphics memory");
            return nullptr;
        }
    }
    // Leaves one place for the new entry. If every program is spared the loop stops and the cache
    // grows past kept, rather than drop one that is still needed.
    while (programs.size() >= kept && oldest_evictable_use() != ~std::uint64_t{0}) {
        evict_oldest();
    }
    auto made = std::make_unique<Shader>(driver, caps);
    made->last_use = ++*uses;
    // A failed build holds nothing.
    if (made->host_bytes) {
        made->charge = std::move(charge);
    }
    Shader *shader = made.get();
    programs.emplace(caps, std::move(made));
    return shader;
}

// Counts what eviction could move out of the map; entries spared for kept_from add nothing.
std::uint64_t ShaderCache::evictable_bytes(std::uint64_t kept_from) const {
    std::uint64_t bytes = 0;
    for (const auto &[caps, shader] : programs) {
        bytes += spared(*shader, kept_from) ? 0 : shader->charge.bytes();
    }
    return bytes;
}

// The largest 64-bit value means that nothing can be evicted.
std::uint64_t ShaderCache::oldest_evictable_use(std::uint64_t kept_from) const {
    std::uint64_t oldest = ~std::uint64_t{0};
    for (const auto &[caps, shader] : programs) {
        if (!spared(*shader, kept_from)) {
            oldest = std::min(oldest, shader->last_use);
        }
    }
    return oldest;
}

// Returns the charge of the program it retired. Zero can also mean an uncharged program, such as a
// failed build, so get() tests oldest_evictable_use() to learn whether anything is left.
std::uint64_t ShaderCache::evict_oldest(std::uint64_t kept_from) {
    auto oldest = programs.end();
    for (auto it = programs.begin(); it != programs.end(); ++it) {
        if (!spared(*it->second, kept_from) &&
            (oldest == programs.end() || it->second->last_use < oldest->second->last_use)) {
            oldest = it;
        }
    }
    if (oldest == programs.end()) {
        return 0;
    }
    const std::uint64_t bytes = oldest->second->charge.bytes();
    // The charge moves along with the Shader, so eviction alone leaves charged_bytes() unchanged.
    // The object stays alive in retired, and pointers handed out earlier remain valid until it is
    // removed there.
    retired_bytes += bytes;
    retired.push_back(std::move(oldest->second));
    programs.erase(oldest);
    return bytes;
}

// Compares addresses without dereferencing the argument.
bool ShaderCache::is_retired(const Shader *shader) const {
    for (const auto &record : retired) {
        if (record.get() == shader) {
            return true;
        }
    }
    return false;
}

// Handles the entries from index first onwards; earlier ones stay retired. Each charge is handed
// to the builder along with the destroy command, so the memory is not counted as free as soon as
// the record goes.
void ShaderCache::destroy_retired(drivers::graphics_command_builder &builder, std::size_t first) {
    for (std::size_t i = first; i < retired.size(); i++) {
        retired_bytes -= retired[i]->charge.bytes();
        if (retired[i]->program) {
            builder.destroy_object(retired[i]->program);
        }
        builder.hold_until_run(retired[i]->charge);
    }
    // The min keeps the iterator within the vector when first lies beyond its end, in which case
    // nothing is erased.
    retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(std::min(first, retired.size())), retired.end());
}

// Starts from the retired total because evicted programs hold their charges until destroy_retired
// or clear.
std::uint64_t ShaderCache::charged_bytes() const {
    std::uint64_t bytes = retired_bytes;
    for (const auto &[caps, shader] : programs) {
        bytes += shader->charge.bytes();
    }
    return bytes;
}

// The counter must be reset together with the list, since charged_bytes() adds it without looking
// at the records.
void ShaderCache::clear() {
    programs.clear();
    retired.clear();
    retired_bytes = 0;
}

}  // namespace ulmaro::gnuVG
