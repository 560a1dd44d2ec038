// The built-in programs of 2-D drawing and the exchangeable upscale shader, built from the shader
// files in the data folder.

#include "common/checked_join.h"
#include "common/log.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"

#include <array>

namespace ulmaro::drivers {

// Turns GLSL 1.40 text into GLSL ES 3.00 by swapping the version text and adding default
// precisions. Text without that version still gets the precisions. For "#version 140\n\nin vec2
// a;" the new first line takes 16 bytes with its newline, the blank line is passed over, the
// declaration ends the scan, and the precisions go in at offset 16.
std::string ogl_graphics_driver::to_gles_source(const std::string &text) {
    static const std::string desktop_version = "#version 140";
    std::string out = text;
    const std::size_t at = out.find(desktop_version);
    if (at != std::string::npos) {
        out.replace(at, desktop_version.size(), "#version 300 es");
    }
    // Default precisions go after the version and extension lines, which must come first.
    std::size_t insert = 0;
    std::size_t line = 0;
    // Blank lines and // comments do not end the scan, so an extension line below a leading
    // comment is still found. At any other line it stops, with insert just behind the last version
    // or extension line seen.
    while (line < out.size()) {
        const std::size_t end = out.find('\n', line);
        const std::string_view current(out.data() + line, (end == std::string::npos ? out.size() : end) - line);
        if (current.starts_with("#version") || current.starts_with("#extension")) {
            insert = end == std::string::npos ? out.size() : end + 1;
        } else if (!current.empty() && !current.starts_with("//")) {
            break;
        }
        if (end == std::string::npos) {
            break;
        }
        line = end + 1;
    }
    out.insert(insert, "precision highp float;\nprecision highp int;\n");
    return out;
}

// Without by_name the attributes are taken to be at 0 and 1 unasked, so the shaders must place
// position and texcoord there; load_builtin_shaders sets up the sprite vertex array with the same
// numbers. Locations belong to one linked program and have to be looked up again when a program is
// replaced.
void ogl_graphics_driver::look_up_sprite_locations(ogl_shader_program &program, program_locations &at, bool by_name) {
    at.color = program.get_uniform_location("u_color");
    at.proj = program.get_uniform_location("u_proj");
    at.model = program.get_uniform_location("u_model");
    if (by_name) {
        at.position = program.get_attribute_location("in_position");
        at.texcoord = program.get_attribute_location("in_texcoord");
    } else {
        at.position = 0;
        at.texcoord = 1;
    }
}

// Needs a current GL context and can be called again, as destroy_builtin_objects first frees what
// an earlier call made. The modules are locals that die at the end; a linked GL program does not
// need its shaders any more.
void ogl_graphics_driver::load_builtin_shaders() {
    const auto module = [&](const char *path, std::uint32_t stage) {
        return std::make_unique<ogl_shader_module>(common::host_path(path), stage, "", is_gles());
    };
    auto sprite_vs = module("resources//sprite_norm.vert", shader_stage_vertex);
    auto brush_vs = module("resources//brush.vert", shader_stage_vertex);
    auto pen_vs = module("resources//pen.vert", shader_stage_vertex);
    auto sprite_fs = module("resources//sprite_norm.frag", shader_stage_fragment);
    auto mask_fs = module("resources//sprite_mask.frag", shader_stage_fragment);
    auto upscale_fs = module("resources//sprite_upscaled.frag", shader_stage_fragment);
    auto brush_fs = module("resources//brush.frag", shader_stage_fragment);
    auto pen_fs = module("resources//pen.frag", shader_stage_fragment);

    destroy_builtin_objects();
    sprite_program = std::make_unique<ogl_shader_program>();
    mask_program = std::make_unique<ogl_shader_program>();
    brush_program = std::make_unique<ogl_shader_program>();
    pen_program = std::make_unique<ogl_shader_program>();
    upscale_program = std::make_unique<ogl_shader_program>();
    sprite_program->link(this, sprite_vs.get(), sprite_fs.get(), nullptr);
    mask_program->link(this, sprite_vs.get(), mask_fs.get(), nullptr);
    upscale_program->link(this, sprite_vs.get(), upscale_fs.get(), nullptr);
    brush_program->link(this, brush_vs.get(), brush_fs.get(), nullptr);
    pen_program->link(this, pen_vs.get(), pen_fs.get(), nullptr);

    glGenVertexArrays(1, &sprite_vao);
    glGenBuffers(1, &sprite_vbo);
    glBindVertexArray(sprite_vao);
    glBindBuffer(GL_ARRAY_BUFFER, sprite_vbo);
    // The pointer calls record the buffer bound to GL_ARRAY_BUFFER at that moment, so sprite_vbo
    // is bound first. A vertex is 16 bytes: two floats at offset 0 and two at offset 8. The buffer
    // has no storage yet; filling it later leaves these settings valid.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);

    static constexpr float unit_square[8] = {0, 1, 1, 0, 0, 0, 1, 1};
    glGenVertexArrays(1, &brush_vao);
    glGenBuffers(1, &brush_vbo);
    glBindVertexArray(brush_vao);
    glBindBuffer(GL_ARRAY_BUFFER, brush_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(unit_square), nullptr, GL_STATIC_DRAW);
    glBufferData(GL_ARRAY_BUFFER, sizeof(unit_square), unit_square, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);

    glGenVertexArrays(1, &pen_vao);
    glGenBuffers(1, &pen_vbo);
    glBindVertexArray(pen_vao);
    glBindBuffer(GL_ARRAY_BUFFER, pen_vbo);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);

    // Two triangles over four corners, sharing the edge between corners 0 and 1. With the corner
    // order of unit_square that edge is the diagonal from (0,1) to (1,0), and the two halves cover
    // the square.
    static constexpr std::uint16_t quad_indices[6] = {0, 1, 2, 0, 3, 1};
    glGenBuffers(1, &quad_index_buffer);
    // Bound after the vertex arrays are unbound, since an element buffer binding is stored in the
    // vertex array that is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad_index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quad_indices), quad_indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glGenBuffers(1, &pen_index_buffer);

    const bool by_name = !is_gles();
    look_up_sprite_locations(*sprite_program, sprite_at, by_name);
    look_up_sprite_locations(*upscale_program, upscale_at, by_name);
    upscale_at.texel_delta = upscale_program->get_uniform_location("u_texelDelta");
    upscale_at.pixel_delta = upscale_program->get_uniform_location("u_pixelDelta");
    brush_at.color = brush_program->get_uniform_location("u_color");
    brush_at.proj = brush_program->get_uniform_location("u_proj");
    brush_at.model = brush_program->get_uniform_location("u_model");
    look_up_sprite_locations(*mask_program, mask_at, by_name);
    mask_at.invert = mask_program->get_uniform_location("u_invert");
    mask_at.tex = mask_program->get_uniform_location("u_tex");
    mask_at.mask = mask_program->get_uniform_location("u_mask");
    mask_at.flat = mask_program->get_uniform_location("u_flat");
    pen_at.color = pen_program->get_uniform_location("u_color");
    pen_at.proj = pen_program->get_uniform_location("u_proj");
    pen_at.model = pen_program->get_uniform_location("u_model");
    pen_at.point_size = pen_program->get_uniform_location("u_pointSize");
    pen_at.pattern = pen_program->get_uniform_location("u_pattern");
    pen_at.viewport = pen_program->get_uniform_location("u_viewport");
    // The set-up bound vertex arrays and buffers of its own.
    bindings.forget();
}

// Zeroes the names it deletes, so a second call deletes nothing. bindings must forget at the end:
// GL may hand a freed name out again, and a remembered binding would then seem to match the new
// object.
void ogl_graphics_driver::destroy_builtin_objects() {
    sprite_program.reset();
    mask_program.reset();
    brush_program.reset();
    pen_program.reset();
    upscale_program.reset();
    for (GLuint *vao : {&sprite_vao, &brush_vao, &pen_vao}) {
        if (*vao) {
            glDeleteVertexArrays(1, vao);
            *vao = 0;
        }
    }
    for (GLuint *b : {&sprite_vbo, &brush_vbo, &pen_vbo, &quad_index_buffer, &pen_index_buffer}) {
        if (*b) {
            glDeleteBuffers(1, b);
            *b = 0;
        }
    }
    bindings.forget();
}

void ogl_graphics_driver::load_pending_upscale_shader() {
    std::string name;
    {
        // The name is taken out under the lock, which is let go before files are read and shaders
        // compiled. The swap also empties the request, so a name that fails is not tried again
        // until it is set anew.
        std::lock_guard lock(upscale_mutex);
        name.swap(pending_upscale_shader);
    }
    if (name.empty()) {
        return;
    }
    common::host_path fragment_path;
    std::string prefix;
    if (name == "default" || name == "Default") {
        fragment_path = common::host_path("resources//sprite_upscaled.frag");
    } else {
        // The name comes from per-application settings: it must stay a file of the folder.
        std::optional<common::host_path> joined;
        if (name.find_first_of("/\\") == std::string::npos) {
            joined = common::checked_join(common::host_path("resources/upscale"), name + ".frag");
        }
        if (!joined) {
            LOG_ERROR(driver_graphics, "Upscale shader name {} is not a file name; keeping the current one", name);
            return;
        }
        fragment_path = *joined;
        // A file of the upscale folder gets its version line from the prefix, and the non-empty
        // prefix also marks it as not built in. Its text is not rewritten for GLES, unlike that of
        // the default shader.
        prefix = is_gles() ? "#version 300 es\n" : "#version 140\n";
    }
    const bool builtin = prefix.empty();
    ogl_shader_module vertex(common::host_path("resources//sprite_norm.vert"), shader_stage_vertex, "", is_gles());
    ogl_shader_module fragment(fragment_path, shader_stage_fragment, prefix, builtin && is_gles());
    auto program = std::make_unique<ogl_shader_program>();
    if (!program->link(this, &vertex, &fragment, nullptr)) {
        return;
    }
    // The old program is forgotten while its handle can still be read; the assignment below
    // destroys it, and GL may give its name to a later program.
    if (upscale_program) {
        bindings.forget_program(upscale_program->program_handle());
    }
    upscale_program = std::move(program);
    look_up_sprite_locations(*upscale_program, upscale_at, true);
    upscale_at.texel_delta = upscale_program->get_uniform_location("u_texelDelta");
    upscale_at.pixel_delta = upscale_program->get_uniform_location("u_pixelDelta");
}

} // namespace ulmaro::drivers
