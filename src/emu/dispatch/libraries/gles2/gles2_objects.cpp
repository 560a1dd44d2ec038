/*
 * Implements shaders, programs, renderbuffers and framebuffers, each around a driver handle that
 * goes back to the namespace when the object is done with it. Compiling makes a module from the
 * source; linking takes the modules of both attached shaders and keeps copies of their texts, so
 * the program can be rebuilt without them. The owner is charged before shader or program data
 * grows, and a refusal leaves the object as it was. Programs and framebuffers take new numbers
 * from one counter when they change, which is how contexts notice. After a snapshot is loaded,
 * restore remakes missing modules and executables.
 */
#include "dispatch/libraries/gles2/gles2_objects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/shader_metadata.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_rgb = 0x1907;
constexpr std::uint32_t gl_rgba = 0x1908;
constexpr std::uint32_t gl_rgba4 = 0x8056;
constexpr std::uint32_t gl_rgb5_a1 = 0x8057;
constexpr std::uint32_t gl_rgb565 = 0x8D62;
constexpr std::uint32_t gl_depth_component16 = 0x81A5;
constexpr std::uint32_t gl_stencil_index8 = 0x8D48;
constexpr std::uint32_t gl_depth24_stencil8 = 0x88F0;
constexpr std::uint32_t gl_unsigned_byte = 0x1401;
constexpr std::uint32_t gl_unsigned_short_4444 = 0x8033;
constexpr std::uint32_t gl_unsigned_short_5551 = 0x8034;
constexpr std::uint32_t gl_unsigned_short_565 = 0x8363;

// Program serials and framebuffer revisions.
std::uint64_t next_program_serial() {
    // The first number handed out is 1, which leaves 0 free to mean no program. The counter is
    // atomic, so two threads cannot get the same number.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier_char(char c) {
    return is_identifier_start(c) || (c >= '0' && c <= '9');
}

// Walks a shading-language text, telling comments from code: `code` is called for every run of
// characters outside comments with its start offset.
struct source_scanner {
    // Keeps a reference, so the string must outlive the scanner and stay unchanged during a scan.
    // The callers below assign over their text only once the result is complete.
    explicit source_scanner(const std::string &text)
        : text(text) {}

    // The end of the comment starting at i (or i when there is none there).
    std::size_t skip_comment(std::size_t i) const {
        // A comment opens with two characters, so a lone slash at the very end is code.
        if (i + 1 >= text.size() || text[i] != '/') {
            return i;
        }
        if (text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i + 2);
            // Stops at the line feed, not after it, so the caller still sees the line end. A
            // comment on the last line, like an unclosed block comment, runs to the end of the
            // text.
            return end == std::string::npos ? text.size() : end;
        }
        if (text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            return end == std::string::npos ? text.size() : end + 2;
        }
        return i;
    }

    // The position right after the last #extension directive's line; npos without one. A
    // directive is a '#' that comes first on its line outside comments.
    std::size_t after_last_extension() const {
        // Each turn skips a comment, passes a blank, takes a whole directive or notes that the
        // line has code. For a first line of "#extension A : enable", 21 characters long, the line
        // feed is at 21 and the result is 22, the start of the second line. Later directives
        // overwrite earlier results.
        std::size_t found = std::string::npos;
        bool line_start = true;
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t past = skip_comment(i);
            if (past != i) {
                // A block comment keeps the line start; a line comment ends at the line feed.
                i = past;
                continue;
            }
            const char c = text[i];
            if (c == '\n') {
                line_start = true;
                i++;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') {
                // Blanks leave line_start alone, so an indented directive still counts.
                i++;
                continue;
            }
            if (c == '#' && line_start) {
                std::size_t j = i + 1;
                // Blanks between the # and the directive's name are allowed too, so j is moved to
                // the first letter of the name before the comparison.
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
                    j++;
                }
                std::size_t k = j;
                while (k < text.size() && is_identifier_char(text[k])) {
                    k++;
                }
                const std::size_t end = text.find('\n', k);
                if (text.compare(j, k - j, "extension") == 0) {
                    found = end == std::string::npos ? text.size() : end + 1;
                }
                i = end == std::string::npos ? text.size() : end;
                continue;
            }
            // Other characters are code, so a # further along the same line is not taken for a
            // directive.
            line_start = false;
            i++;
        }
        return found;
    }

    // The text without precision statements and precision qualifiers (whole words outside
    // comments).
    std::string without_precision() const {
        // Comments are copied whole, so a lowp inside one stays. In code only the word itself
        // goes: "lowp vec4 c;" becomes " vec4 c;" with its blank kept, while "precision mediump
        // float;" disappears up to and including the semicolon.
        std::string out;
        out.reserve(text.size());
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t past = skip_comment(i);
            if (past != i) {
                out.append(text, i, past - i);
                i = past;
                continue;
            }
            if (!is_identifier_start(text[i])) {
                out.push_back(text[i]);
                // A number's letters (1e5, 0x1F) are not words.
                if (text[i] >= '0' && text[i] <= '9') {
                    while (i + 1 < text.size() && is_identifier_char(text[i + 1])) {
                        out.push_back(text[++i]);
                    }
                }
                i++;
                continue;
            }
            std::size_t k = i;
            while (k < text.size() && is_identifier_char(text[k])) {
                k++;
            }
            const std::string_view word(text.data() + i, k - i);
            if (word == "precision") {
                // The statement up to its semicolon goes.
                std::size_t j = k;
                // Comments are stepped over as units, so a semicolon inside one does not end the
                // statement early. Without a closing semicolon the rest of the text goes.
                while (j < text.size() && text[j] != ';') {
                    const std::size_t c = skip_comment(j);
                    j = c != j ? c : j + 1;
                }
                i = j < text.size() ? j + 1 : j;
                continue;
            }
            // The word was read to its end, so an identifier such as lowp_scale does not match and
            // is kept.
            if (word != "highp" && word != "mediump" && word != "lowp") {
                out.append(word);
            }
            i = k;
        }
        return out;
    }

    const std::string &text;
};

// Gives 0 for kinds that are not matrices, which prepare_for_draw takes to mean there is nothing
// to transpose.
std::int32_t kind_matrix_columns(std::int32_t kind) {
    switch (kind) {
    case drivers::shader_var_mat2:
        return 2;
    case drivers::shader_var_mat3:
        return 3;
    case drivers::shader_var_mat4:
        return 4;
    default:
        return 0;
    }
}

// Null when the object has no context at present or when that context is not an ES 2.0 one, so the
// result must be tested before use.
egl_context_es2 *es2_context_of(const gles_driver_object &object) {
    return dynamic_cast<egl_context_es2 *>(object.context());
}

}  // namespace

// Rewrites the source for the host compiler. Hosts that take ES 2.0 code get version 100 with a
// default float precision; the others get version 120, with the precision words removed unless the
// host has the ES 3.1 level. No value comes back when a leading #version has no line feed, because
// then no code follows it.
std::optional<std::string> translate_es2_shader_source(const std::string &text, std::uint32_t kind,
    const es2_host_dialect &dialect) {
    std::string body = text;
    // Only a version directive at the very first character is removed, line feed included, to make
    // room for the one put in front at the end.
    if (body.starts_with("#version")) {
        const std::size_t end = body.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        body.erase(0, end + 1);
    }
    if (dialect.is_gles || dialect.es2_compatible) {
        const char *precision = kind == 0 ? "precision highp float;\n" : "precision mediump float;\n";
        // The default precision is itself code, and #extension directives have to come before
        // code, so it goes right after the last of them. Without any it goes to the start. A
        // precision statement further down in the source still overrides it.
        std::size_t at = source_scanner(body).after_last_extension();
        if (at == std::string::npos) {
            at = 0;
        } else if (at == body.size() && (body.empty() || body.back() != '\n')) {
            // The directive ends the text: it gets its line feed.
            body.push_back('\n');
            at = body.size();
        }
        body.insert(at, precision);
        return "#version 100\n" + body;
    }
    if (!dialect.es31_compatible) {
        body = source_scanner(body).without_precision();
    }
    return "#version 120\n" + body;
}

// Without a driver the flags keep their defaults. A GLES host counts as having both levels without
// being asked for them.
es2_host_dialect host_dialect(drivers::graphics_driver *driver) {
    es2_host_dialect d;
    if (driver) {
        d.is_gles = driver->is_gles();
        d.es2_compatible = d.is_gles || driver->is_feature_supported(drivers::graphics_feature_es2_level);
        d.es31_compatible = d.is_gles || driver->is_feature_supported(drivers::graphics_feature_es31_level);
    }
    return d;
}

// Returns 0 on failure. When the translation refuses the text the driver is not called and the log
// stays untouched; otherwise the log is the driver's to fill.
std::uint64_t create_es2_shader_module(drivers::graphics_driver *driver, const std::string &text, std::uint32_t kind,
    std::string *log) {
    const std::optional<std::string> translated = translate_es2_shader_source(text, kind, host_dialect(driver));
    if (!translated) {
        return 0;
    }
    return drivers::create_shader_module(driver, translated->data(), translated->size(), kind, log);
}

// Shaders.

gles_shader_object::~gles_shader_object() {
    // Programs that still point here lose the pointer and need a new link, but they keep the
    // executable they already have. The list is emptied before the walk, which runs on a copy.
    delete_pending = false;
    const std::vector<gles_program_object *> held = programs;
    programs.clear();
    for (gles_program_object *program : held) {
        if (program->vertex_shader == this) {
            program->vertex_shader = nullptr;
            program->needs_link = true;
        }
        if (program->fragment_shader == this) {
            program->fragment_shader = nullptr;
            program->needs_link = true;
        }
    }
    retire_module();
}

// The handle goes to the namespace rather than to a driver, because the destructor has no driver
// at hand. It is zeroed afterwards, so a second call does nothing.
void gles_shader_object::retire_module() {
    if (driver_handle && owner) {
        owner->retire_object(driver_handle);
    }
    driver_handle = 0;
}

// The sizes are passed in, not read from members, so a state can be priced before it exists. The
// module's cost is worked out from the compiled text's size and counts only when there is a
// module.
std::uint64_t gles_shader_object::held_bytes(std::uint64_t source_size, std::uint64_t compiled_size,
    std::uint64_t log_size, bool module) {
    return source_size + compiled_size + log_size + (module ? drivers::module_host_bytes(compiled_size) : 0);
}

// False means there was no room, and the old source stays. Setting the same text again leaves
// source_changed alone, so it causes no new compile. The price includes the old compiled copy and
// log, since both remain until compile replaces them.
bool gles_shader_object::set_source(std::string text) {
    if (text == source) {
        return true;
    }
    const std::uint64_t wanted = held_bytes(text.size(), compiled_source.size(), info_log.size(), driver_handle != 0);
    if (owner && !owner->charge(*this, wanted)) {
        return false;
    }
    source = std::move(text);
    source_changed = true;
    return true;
}

// The return value tells only whether there was room; whether the code compiled is in `compiled`
// and the log. When the charge is refused the old module stays and source_changed remains set, so
// a later call tries again.
bool gles_shader_object::compile(drivers::graphics_driver *driver) {
    if (!source_changed) {
        return true;
    }
    // This is the one text the translation refuses, so it is caught here and given a log of its
    // own.
    if (source.starts_with("#version") && source.find('\n') == std::string::npos) {
        compiled = false;
        info_log = "ERROR: Shader has empty content!";
        source_changed = false;
        // What it compiled before is no longer its code: a program linked with it fails.
        retire_module();
        for (gles_program_object *program : programs) {
            program->needs_link = true;
        }
        if (owner) {
            owner->charge(*this, held_bytes());
        }
        return true;
    }
    // Room for the compiled copy, the module and the longest log kept, before anything is made;
    // what the log does not take comes back after.
    if (owner && !owner->charge(*this, held_bytes(source.size(), source.size(), gles2_max_info_log, true))) {
        return false;
    }
    retire_module();
    driver_handle = create_es2_shader_module(driver, source, kind, &info_log);
    if (info_log.size() > gles2_max_info_log) {
        info_log.resize(gles2_max_info_log);
    }
    compiled_source = source;
    source_changed = false;
    compiled = driver_handle != 0;
    // The programs it is attached to link the new code at their next link.
    for (gles_program_object *program : programs) {
        program->needs_link = true;
    }
    if (owner) {
        owner->charge(*this, held_bytes());
    }
    return true;
}

// A program is listed once even when added again, so one remove_program takes it off.
void gles_shader_object::add_program(gles_program_object *program) {
    if (std::find(programs.begin(), programs.end(), program) == programs.end()) {
        programs.push_back(program);
    }
}

// A shader whose deletion is pending lives until the last program lets go of it. The flag is
// cleared before the release so it is released once, and nothing may touch the shader after that
// call, which can destroy it.
void gles_shader_object::remove_program(gles_program_object *program) {
    std::erase(programs, program);
    if (programs.empty() && delete_pending && owner) {
        delete_pending = false;
        if (const std::uint32_t name = owner->name_of(this)) {
            owner->release(name);
        }
    }
}

void gles_shader_object::do_state(kernel::state_archive &archive) {
    // The kind first: a name may have become a shader of the other kind since.
    std::uint32_t saved_kind = kind;
    archive.raw(saved_kind);
    archive.value(source);
    archive.value(info_log);
    archive.raw(compiled);
    archive.raw(delete_pending);
    archive.raw(source_changed);
    // A copy is archived so the saved text can be compared with the live one on loading. The
    // module is kept when its presence, the compiled text and the kind all match; otherwise it is
    // retired, and restore makes a new one if the snapshot had one.
    std::string saved_source = compiled_source;
    archive.value(saved_source);
    std::uint8_t has_module = driver_handle != 0 ? 1 : 0;
    const std::uint8_t had_module = has_module;
    archive.raw(has_module);
    if (archive.loading && (has_module != had_module || saved_source != compiled_source || saved_kind != kind)) {
        retire_module();
        compiled_source = saved_source;
        restore_pending = has_module != 0;
    }
    kind = saved_kind;
    if (archive.loading && owner) {
        // The texts a snapshot puts back fitted in the budget when it was taken.
        owner->charge_held(*this, held_bytes(source.size(), compiled_source.size(), info_log.size(),
                                      driver_handle != 0 || restore_pending));
    }
}

bool gles_shader_object::restore(drivers::graphics_driver *driver) {
    // A shader the snapshot held without a module (never compiled, or its compile failed) is
    // back as it was, log and all; only a module it had must be made again.
    if (!restore_pending) {
        return true;
    }
    // Cleared before the attempt, so a failure is not tried again. The text used is
    // compiled_source, since `source` may have been replaced without a compile, and no log is
    // asked for, which keeps the saved one.
    restore_pending = false;
    driver_handle = create_es2_shader_module(driver, compiled_source, kind, nullptr);
    return driver_handle != 0;
}

// Programs.

gles_program_object::gles_program_object(gles_object_namespace *owner)
    : gles_driver_object(owner)
    , serial(next_program_serial()) {}

gles_program_object::~gles_program_object() {
    // The executable goes first and the shader references last, so that a shader waiting for
    // deletion can be released by this program's end.
    retire_program();
    uniform_values.clear();
    dirty_uniforms.clear();
    drop_references();
}

// Both slots are emptied before either shader is told, because remove_program can release a shader
// and nothing here may still point at it.
void gles_program_object::drop_references() {
    gles_shader_object *shaders[2] = {vertex_shader, fragment_shader};
    vertex_shader = nullptr;
    fragment_shader = nullptr;
    for (gles_shader_object *shader : shaders) {
        if (shader) {
            shader->remove_program(this);
        }
    }
}

// The new serial no longer matches what a context stored for its current program or its vertex
// layout, so the next draw cannot go on using the retired handle. Uniform values are not touched
// here; drop_executable clears them as well.
void gles_program_object::retire_program() {
    if (driver_handle && owner) {
        owner->retire_object(driver_handle);
    }
    driver_handle = 0;
    metadata = nullptr;
    serial = next_program_serial();
}

// A linked program keeps its executable with no users left. The deletion check comes last because
// the release can destroy the program.
void gles_program_object::remove_user() {
    if (users > 0) {
        users--;
    }
    if (users == 0 && !linked && driver_handle) {
        // The executable a failed link left to its users goes with the last of them.
        drop_executable();
        if (owner) {
            owner->charge(*this, held_bytes());
        }
    }
    if (users == 0 && delete_pending && owner) {
        if (const std::uint32_t name = owner->name_of(this)) {
            owner->release(name);
        }
    }
}

// Kind 0 goes to the vertex slot, other kinds to the fragment slot. An occupied slot is an error
// even when it holds the same shader. The present executable stays in use, as needs_link matters
// only to the next link call.
std::uint32_t gles_program_object::attach(gles_shader_object *shader) {
    gles_shader_object *&slot = shader->kind == 0 ? vertex_shader : fragment_shader;
    if (slot) {
        return gl_invalid_operation;
    }
    slot = shader;
    needs_link = true;
    shader->add_program(this);
    return 0;
}

// The slot is emptied before remove_program, which may release a shader whose deletion is pending.
// The shader must not be used after that call.
std::uint32_t gles_program_object::detach(gles_shader_object *shader) {
    gles_shader_object *&slot = shader->kind == 0 ? vertex_shader : fragment_shader;
    if (slot != shader) {
        return gl_invalid_operation;
    }
    slot = nullptr;
    needs_link = true;
    shader->remove_program(this);
    return 0;
}

namespace {

// What one binding or uniform value costs its program besides its name or data: its map entry.
constexpr std::uint64_t entry_bytes = 96;

}  // namespace

// Computed from the members as they are now, so a caller that wants to grow adds the difference
// itself before asking for room. A binding for the name position counts 8 + 96 = 104 bytes.
std::uint64_t gles_program_object::held_bytes() const {
    std::uint64_t bytes = info_log.size() + linked_vertex_source.size() + linked_fragment_source.size();
    // An executable waiting for restore is priced like an existing one, so making it again needs
    // no further room.
    if (driver_handle || restore_pending) {
        bytes += drivers::program_host_bytes(linked_vertex_source.size(), linked_fragment_source.size());
    }
    for (const auto *bindings : {&pending_bindings, &applied_bindings}) {
        for (const auto &[name, index] : *bindings) {
            bytes += name.size() + entry_bytes;
        }
    }
    for (const auto &[location, value] : uniform_values) {
        bytes += value.data.size() + entry_bytes;
    }
    return bytes;
}

// Only records the wish: a link that succeeds moves it to applied_bindings. A name already waiting
// just takes the new index, with no charge because its size is the same. A full table and a
// refused charge both give GL_OUT_OF_MEMORY.
std::uint32_t gles_program_object::bind_attribute(const std::string &name, std::int32_t index) {
    if (const auto found = pending_bindings.find(name); found != pending_bindings.end()) {
        found->second = index;
        return 0;
    }
    if (pending_bindings.size() >= max_pending_bindings ||
        (owner && !owner->charge(*this, held_bytes() + name.size() + entry_bytes))) {
        return gl_out_of_memory;
    }
    pending_bindings.emplace(name, index);
    return 0;
}

// The uniform values go along, since their locations belong to the executable being dropped and
// mean nothing to the next one.
void gles_program_object::drop_executable() {
    retire_program();
    dirty_uniforms.clear();
    uniform_values.clear();
}

// Returns a GL error only for lack of memory; a failed link returns 0 and shows in `linked` and
// the log. A changed program is linked anew, an unchanged one whose link failed returns at once,
// and an unchanged linked one just gets its uniforms zeroed. The paths that end linked then apply
// the waiting bindings.
std::uint32_t gles_program_object::link(drivers::graphics_driver *driver) {
    // Invariant: a program drawn with (current in some context) keeps the executable of its last
    // successful link until a link succeeds or the last context lets go of it; a successful link
    // gives every uniform the value zero.
    if (needs_link) {
        if (vertex_shader && fragment_shader && owner) {
            // Room for the new link before the old one goes: the copies of both texts, the
            // driver's program and the longest log kept. The bindings only move, and the
            // uniform values go.
            const std::uint64_t vertex_size = vertex_shader->compiled_source.size();
            const std::uint64_t fragment_size = fragment_shader->compiled_source.size();
            std::uint64_t wanted = gles2_max_info_log + vertex_size + fragment_size +
                                   drivers::program_host_bytes(vertex_size, fragment_size);
            for (const auto *bindings : {&pending_bindings, &applied_bindings}) {
                for (const auto &[name, index] : *bindings) {
                    wanted += name.size() + entry_bytes;
                }
            }
            if (!owner->charge(*this, wanted)) {
                return gl_out_of_memory;
            }
        }
        // From here on an old executable serves only the contexts already drawing with it:
        // set_uniform refuses updates while this is false.
        linked = false;
        const std::uint8_t *blob = nullptr;
        const std::uint64_t made = vertex_shader && fragment_shader
                                       ? drivers::create_shader_program(driver, vertex_shader->driver_handle,
                                             fragment_shader->driver_handle, &blob, &info_log)
                                       : 0;
        if (info_log.size() > gles2_max_info_log) {
            info_log.resize(gles2_max_info_log);
        }
        // With a shader missing the flag stays set and the next call tries again. With both
        // present, linking the same inputs again would bring nothing new, so the flag clears until
        // a compile, an attach or a detach sets it.
        if (vertex_shader && fragment_shader) {
            needs_link = false;
        }
        if (!made) {
            // A failed link leaves the contexts that have the program current drawing with what
            // it had.
            if (users == 0) {
                drop_executable();
            }
            if (owner) {
                owner->charge(*this, held_bytes());
            }
            return 0;
        }
        // The old executable goes only now that a new one exists. This must come before the handle
        // is stored, because it zeroes driver_handle and metadata.
        drop_executable();
        driver_handle = made;
        linked = true;
        metadata = blob;
        linked_vertex_source = vertex_shader->compiled_source;
        linked_fragment_source = fragment_shader->compiled_source;
    } else if (!linked) {
        return 0;
    } else {
        // Linked again as it was: the same executable, its uniforms back to zero.
        for (auto &[location, value] : uniform_values) {
            std::fill(value.data.begin(), value.data.end(), 0);
            dirty_uniforms.insert(location);
        }
    }
    // The bindings given since the last link replace those of the same names; the others stay,
    // as GL keeps bindings across links.
    for (const auto &binding : pending_bindings) {
        const auto index = binding.second;
        // An index belongs to one name at a time. With pos applied at 0 and uv waiting for 0, pos
        // is erased before uv takes the index, so the two location maps below stay one to one.
        std::erase_if(applied_bindings, [index](const auto &entry) { return entry.second == index; });
        applied_bindings[binding.first] = index;
    }
    pending_bindings.clear();
    attribute_to_location.clear();
    location_to_attribute.clear();
    // The attribute locations change: what was laid out for the program before is stale.
    serial = next_program_serial();
    // What the link did not take of its room comes back.
    if (owner) {
        owner->charge(*this, held_bytes());
    }
    // Without metadata both maps stay empty, and attribute_of_location then answers with the
    // location itself.
    if (!metadata) {
        return 0;
    }
    const drivers::shader_program_metadata tables(metadata);
    for (const auto &[name, index] : applied_bindings) {
        const std::int32_t location = tables.get_attribute_binding(name.c_str());
        // This link has no attribute of that name. The binding stays in applied_bindings for a
        // later link that does.
        if (location < 0) {
            continue;
        }
        attribute_to_location.emplace(index, location);
        location_to_attribute[location] = index;
    }
    return 0;
}

// An unbound location is its own attribute index. With an attribute at location 2 bound to index
// 0, location 2 gives 0, while an unbound location 3 gives 3.
std::int32_t gles_program_object::attribute_of_location(std::int32_t location) const {
    const auto found = location_to_attribute.find(location);
    return found == location_to_attribute.end() ? location : found->second;
}

// The first update of a location looks it up in the metadata and creates an entry; later ones are
// checked against that entry alone. The bytes are copied and the location is marked dirty for
// prepare_for_draw to send. An error leaves the stored value as it was.
std::uint32_t gles_program_object::set_uniform(std::int32_t location, const void *data, std::uint32_t size,
    std::int32_t count, std::int32_t kind, bool transpose) {
    if (!linked) {
        return gl_invalid_operation;
    }
    if (count <= 0) {
        return gl_invalid_value;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (auto found = uniform_values.find(location); found != uniform_values.end()) {
        // A uniform keeps the kind of its first update, and more than one element can be given
        // only to a declared array.
        if (found->second.kind != kind || (count > 1 && found->second.array_size == 1)) {
            return gl_invalid_operation;
        }
        // Most updates keep the value's size, and its charge with it.
        if (size != found->second.data.size() && owner &&
            !owner->charge(*this, held_bytes() - found->second.data.size() + size)) {
            return gl_out_of_memory;
        }
        found->second.data.assign(bytes, bytes + size);
        found->second.transpose = transpose ? 1 : 0;
        dirty_uniforms.insert(location);
        return 0;
    }
    if (!metadata) {
        return gl_invalid_operation;
    }
    const drivers::shader_program_metadata tables(metadata);
    for (std::int32_t i = 0; i < tables.get_uniform_count(); i++) {
        std::string name;
        std::int32_t at = -1;
        std::int32_t type = 0;
        std::int32_t array_size = 0;
        if (!tables.get_uniform_info(i, name, &at, &type, &array_size) || at != location) {
            continue;
        }
        // A sampler uniform holds the number of a texture unit, so only integer updates are
        // accepted for it.
        const bool sampler = type == drivers::shader_var_sampler2d || type == drivers::shader_var_sampler_cube;
        if ((array_size == 1 && count != 1) || (sampler && kind != drivers::shader_var_int)) {
            return gl_invalid_operation;
        }
        // Asked for before the map entry is made, so a refusal leaves no empty uniform to be sent
        // later.
        if (owner && !owner->charge(*this, held_bytes() + size + entry_bytes)) {
            return gl_out_of_memory;
        }
        gles_uniform_variable_data_info &entry = uniform_values[location];
        entry.data.assign(bytes, bytes + size);
        entry.kind = kind;
        entry.transpose = transpose ? 1 : 0;
        entry.array_size = array_size;
        dirty_uniforms.insert(location);
        return 0;
    }
    return gl_invalid_operation;
}

// Fails only when there is no executable. layout_program is compared here but not stored;
// prepare_draw stores it once the rest of the draw is ready too.
bool gles_program_object::prepare_for_draw(egl_context_es2 &ctx) {
    if (!driver_handle) {
        return false;
    }
    drivers::graphics_command_builder &builder = ctx.builder;
    if (ctx.layout_program != serial) {
        // The driver program keeps the values it was given; only changed ones are sent.
        builder.use_program(driver_handle);
    }
    // The driver program holds what the list that set its values last left, and another
    // context's list may run between two of this context's: once a second context has drawn with
    // the program, a list that did not send its values itself sends them all.
    if (uniforms_sent_by != 0 && uniforms_sent_by != ctx.id) {
        // Once context 2 has drawn after context 1 this is set, and from then on even the context
        // that drew last sends its values again in its next list.
        uniforms_shared = true;
    }
    const bool send_all =
        uniforms_sent_by != ctx.id || (uniforms_shared && uniforms_sent_in != builder.list_number());
    uniforms_sent_by = ctx.id;
    uniforms_sent_in = builder.list_number();
    if (send_all) {
        for (const auto &entry : uniform_values) {
            dirty_uniforms.insert(entry.first);
        }
    }
    for (const std::int32_t location : dirty_uniforms) {
        gles_uniform_variable_data_info &value = uniform_values[location];
        const std::int32_t columns = kind_matrix_columns(value.kind);
        // The stored bytes must hold one full matrix before it is read: 36 bytes for a mat3, 64
        // for a mat4, which just fills the arrays below.
        if (value.transpose && columns > 0 &&
            value.data.size() >= static_cast<std::size_t>(columns * columns) * sizeof(float)) {
            // Turned in a copy, because the stored value keeps its transpose flag and would
            // otherwise be turned a second time when it is next sent. A 2x2 matrix stored as 1, 2,
            // 3, 4 goes out as 1, 3, 2, 4.
            std::vector<std::uint8_t> copy = value.data;
            float m[16];
            std::memcpy(m, copy.data(), static_cast<std::size_t>(columns * columns) * sizeof(float));
            float t[16];
            for (std::int32_t r = 0; r < columns; r++) {
                for (std::int32_t c = 0; c < columns; c++) {
                    t[c * columns + r] = m[r * columns + c];
                }
            }
            std::memcpy(copy.data(), t, static_cast<std::size_t>(columns * columns) * sizeof(float));
            builder.set_uniform(static_cast<std::uint32_t>(location), static_cast<std::uint32_t>(value.kind),
                copy.data(), copy.size());
        } else {
            builder.set_uniform(static_cast<std::uint32_t>(location), static_cast<std::uint32_t>(value.kind),
                value.data.data(), value.data.size());
        }
    }
    dirty_uniforms.clear();
    return true;
}

// What has to be compared with the live program goes through copies. On loading, the live
// executable is kept when the snapshot had one and both linked texts match; otherwise it is
// retired, and restore builds another from the saved texts.
void gles_program_object::do_state(kernel::state_archive &archive) {
    archive.value(info_log);
    archive.raw(needs_link);
    archive.raw(delete_pending);
    archive.value(attribute_to_location);
    archive.value(location_to_attribute);
    archive.value(pending_bindings);
    archive.value(applied_bindings);
    std::string vertex_source = linked_vertex_source;
    std::string fragment_source = linked_fragment_source;
    archive.value(vertex_source);
    archive.value(fragment_source);
    std::map<std::int32_t, gles_uniform_variable_data_info> saved_uniforms = uniform_values;
    archive.value(saved_uniforms);
    bool saved_linked = linked;
    archive.raw(saved_linked);
    // An executable a failed link left to the program's users is kept with it.
    bool saved_executable = driver_handle != 0;
    archive.raw(saved_executable);
    if (!archive.loading) {
        return;
    }
    const bool keep = saved_executable && driver_handle && vertex_source == linked_vertex_source &&
                      fragment_source == linked_fragment_source;
    if (!keep) {
        retire_program();
        restore_pending = saved_executable;
        linked_vertex_source = vertex_source;
        linked_fragment_source = fragment_source;
    }
    linked = saved_linked;
    // A kept driver program may hold values set after the snapshot was taken. Locations the
    // snapshot lacks are therefore zeroed and kept rather than dropped: with 3 saved and 3 and 7
    // live, 7 is sent as zeros.
    for (auto &[location, value] : uniform_values) {
        if (!saved_uniforms.contains(location)) {
            std::fill(value.data.begin(), value.data.end(), 0);
            saved_uniforms.emplace(location, value);
        }
    }
    uniform_values = std::move(saved_uniforms);
    dirty_uniforms.clear();
    // Everything is marked dirty, since the driver program may hold other values than the ones
    // just loaded.
    for (const auto &[location, value] : uniform_values) {
        dirty_uniforms.insert(location);
    }
    if (owner) {
        // What a snapshot puts back fitted in the budget when it was taken.
        owner->charge_held(*this, held_bytes());
    }
}

// Kept apart from do_state because names can be turned into shaders only once the shaders are in
// the namespace. Name 0 stands for an empty slot. Each shader found is told of this program, so
// that a later remove_program finds it on the list.
void gles_program_object::serialize_references(kernel::state_archive &archive) {
    std::uint32_t names[2] = {0, 0};
    if (!archive.loading && owner) {
        names[0] = vertex_shader ? owner->name_of(vertex_shader) : 0;
        names[1] = fragment_shader ? owner->name_of(fragment_shader) : 0;
    }
    archive.raw(names[0]);
    archive.raw(names[1]);
    if (!archive.loading || !owner) {
        return;
    }
    vertex_shader = static_cast<gles_shader_object *>(owner->get_object(names[0], gles_object_shader));
    fragment_shader = static_cast<gles_shader_object *>(owner->get_object(names[1], gles_object_shader));
    for (gles_shader_object *shader : {vertex_shader, fragment_shader}) {
        if (shader) {
            shader->add_program(this);
        }
    }
}

bool gles_program_object::restore(drivers::graphics_driver *driver) {
    // The same for a program: one never linked, or whose link failed and left no executable to a
    // user, is back without one.
    if (!restore_pending) {
        return true;
    }
    restore_pending = false;
    // The attached shaders are not used: they may hold newer code, or be gone. Modules are made
    // from the linked texts for this one link and destroyed below, whether or not it succeeded.
    const std::uint64_t vertex = create_es2_shader_module(driver, linked_vertex_source, 0, nullptr);
    const std::uint64_t fragment = create_es2_shader_module(driver, linked_fragment_source, 1, nullptr);
    const std::uint8_t *blob = nullptr;
    driver_handle = vertex && fragment ? drivers::create_shader_program(driver, vertex, fragment, &blob, nullptr) : 0;
    // An executable kept after a failed link is rebuilt too, and for it `linked` stays false. A
    // failure here clears `linked` for the others.
    linked = linked && driver_handle != 0;
    metadata = driver_handle ? blob : nullptr;
    drivers::graphics_command_builder cleanup;
    for (const std::uint64_t module : {vertex, fragment}) {
        if (module) {
            cleanup.destroy_object(module);
        }
    }
    egl_context::flush_to_driver(driver, cleanup);
    return driver_handle != 0;
}

// Renderbuffers.

std::uint16_t gl_to_driver_renderbuffer_format(std::uint32_t format) {
    // 0 marks a format without a driver code; rescale tests for it before it redefines any
    // storage.
    switch (format) {
    case gl_rgb:
        return 5;
    case gl_rgba:
        return 8;
    case gl_rgba4:
        return 9;
    case gl_rgb5_a1:
        return 10;
    case gl_rgb565:
        return 11;
    case gl_depth_component16:
        return 12;
    case gl_stencil_index8:
        return 14;
    case gl_depth24_stencil8:
        return 16;
    default:
        return 0;
    }
}

// The format code goes along with the handle, so the namespace knows what kind of storage it is
// taking back.
gles_renderbuffer_object::~gles_renderbuffer_object() {
    if (driver_handle && owner) {
        owner->retire_renderbuffer(driver_handle, gl_to_driver_renderbuffer_format(format));
    }
}

void gles_renderbuffer_object::do_state(kernel::state_archive &archive) {
    archive.raw(format);
    archive.raw(size);
    archive.raw(scale);
}

std::uint32_t gles_renderbuffer_object::set_storage(drivers::graphics_driver *driver, vec2 new_size,
    std::uint32_t internal_format) {
    // Checked before anything is changed, so a refused format leaves the old storage and size in
    // place.
    switch (internal_format) {
    case gl_rgba4:
    case gl_rgb5_a1:
    case gl_rgb565:
    case gl_depth_component16:
    case gl_stencil_index8:
    case gl_depth24_stencil8:
        break;
    default:
        return gl_invalid_enum;
    }
    egl_context_es2 *ctx = es2_context_of(*this);
    format = internal_format;
    size = new_size;
    // New storage can make a framebuffer complete or incomplete. The new revision makes a context
    // that has it bound go through bind_for_draw, and with it the status check, before its next
    // draw.
    for (gles_framebuffer_object *fb : framebuffers) {
        fb->changed();
    }
    scale = ctx ? ctx->surface_scale() : 1.0f;
    // The fraction is cut off: 101 by 50 at scale 1.5 becomes 151 by 75. `size` keeps the unscaled
    // numbers, and those are what check_status compares.
    const vec2 scaled(static_cast<std::int32_t>(static_cast<float>(size.x) * scale),
        static_cast<std::int32_t>(static_cast<float>(size.y) * scale));
    const std::uint16_t code = gl_to_driver_renderbuffer_format(format);
    // A handle made by the driver here gets its storage at once and needs no command. One already
    // held, or taken over from the namespace, goes on to a recorded command, so the change takes
    // its place after the draws already in the list.
    if (!driver_handle) {
        driver_handle = owner ? owner->reuse_renderbuffer(ctx) : 0;
        if (!driver_handle) {
            driver_handle = drivers::create_renderbuffer(driver, scaled, code);
            return driver_handle ? 0 : gl_invalid_operation;
        }
    }
    if (ctx) {
        ctx->builder.create_renderbuffer(driver_handle, scaled, code);
    }
    return 0;
}

// bind_for_draw calls this for attached renderbuffers, so storage made at one scale follows the
// surface now drawn to. Without a driver handle only the number is updated, and an unchanged scale
// records no command.
void gles_renderbuffer_object::rescale() {
    egl_context_es2 *ctx = es2_context_of(*this);
    const float new_scale = ctx ? ctx->surface_scale() : 1.0f;
    if (!driver_handle) {
        scale = new_scale;
        return;
    }
    if (new_scale == scale) {
        return;
    }
    const std::uint16_t code = gl_to_driver_renderbuffer_format(format);
    if (code == 0) {
        LOG_ERROR(hle_dispatcher, "{:s}:{} [{:s}]: Unrecognised renderbuffer format to recreate for upscaling!",
            __FILE__, __LINE__, __func__);
        return;
    }
    scale = new_scale;
    if (ctx) {
        ctx->builder.create_renderbuffer(driver_handle,
            vec2(static_cast<std::int32_t>(static_cast<float>(size.x) * scale),
                static_cast<std::int32_t>(static_cast<float>(size.y) * scale)),
            code);
    }
}

// Framebuffers.

namespace {

// Whatever is not a texture is read as a renderbuffer, which holds because attach accepts only
// those two types. Null gives 0, a format that matches no attachment test.
std::uint32_t format_of(const gles_driver_object *object) {
    if (!object) {
        return 0;
    }
    if (object->object_type() == gles_object_texture) {
        return static_cast<const gles_driver_texture *>(object)->format;
    }
    return static_cast<const gles_renderbuffer_object *>(object)->format;
}

// Gives the unscaled size. Unlike format_of it does not accept null, so callers test first.
vec2 size_of(const gles_driver_object *object) {
    if (object->object_type() == gles_object_texture) {
        return static_cast<const gles_driver_texture *>(object)->size;
    }
    return static_cast<const gles_renderbuffer_object *>(object)->size;
}

}  // namespace

gles_framebuffer_object::gles_framebuffer_object(gles_object_namespace *owner)
    : gles_driver_object(owner)
    , revision(next_program_serial()) {}

void gles_framebuffer_object::changed() {
    // The number comes from the common counter, so two framebuffers cannot share a revision and a
    // context cannot take one for the other.
    revision = next_program_serial();
}

gles_framebuffer_object::~gles_framebuffer_object() {
    // The attached objects drop this framebuffer from their lists first, so none of them notifies
    // it once it is gone.
    drop_references();
    if (driver_handle && owner) {
        owner->retire_framebuffer(driver_handle);
    }
}

// Must run after the slot was changed, because it counts the points that still hold the object. A
// depth-stencil buffer taken off the stencil point alone still counts 1 and stays on the list.
void gles_framebuffer_object::leave(gles_driver_object *object) {
    if (!object) {
        return;
    }
    // Still attached at another point: stays on the object's list.
    const int uses = (colour == object) + (depth == object) + (stencil == object);
    if (uses > 0) {
        return;
    }
    if (object->object_type() == gles_object_texture) {
        static_cast<gles_driver_texture *>(object)->remove_observer(this);
    } else {
        std::erase(static_cast<gles_renderbuffer_object *>(object)->framebuffers, this);
    }
}

// The framebuffer is listed once per object, however many points hold it, so a single leave takes
// it off.
void gles_framebuffer_object::join(gles_driver_object *object) {
    if (!object) {
        return;
    }
    if (object->object_type() == gles_object_texture) {
        auto *texture = static_cast<gles_driver_texture *>(object);
        if (std::find(texture->observers.begin(), texture->observers.end(), this) == texture->observers.end()) {
            texture->add_observer(this);
        }
    } else {
        auto &list = static_cast<gles_renderbuffer_object *>(object)->framebuffers;
        if (std::find(list.begin(), list.end(), this) == list.end()) {
            list.push_back(this);
        }
    }
}

void gles_framebuffer_object::drop_references() {
    // Held until they have left: the last hold may destroy them.
    const gles_object_ref<gles_driver_object> held[3] = {std::move(colour), std::move(depth), std::move(stencil)};
    for (const gles_object_ref<gles_driver_object> &object : held) {
        leave(object.get());
    }
}

// All three points are looked at, so an object at both depth and stencil is taken off both. `held`
// keeps it alive until leave has edited its list, and the new revision has the framebuffer checked
// again before the next draw.
void gles_framebuffer_object::detach(const gles_driver_object *object) {
    gles_object_ref<gles_driver_object> held;
    for (auto [slot, dirty_flag] : {std::pair{&colour, &colour_dirty}, std::pair{&depth, &depth_dirty},
             std::pair{&stencil, &stencil_dirty}}) {
        if (object && *slot == object) {
            held = std::move(*slot);
            slot->reset();
            *dirty_flag = true;
        }
    }
    if (held) {
        leave(held.get());
        changed();
    }
}

// A null object empties the point. Attaching what is already there with the same face changes
// nothing, so it costs no new bind. The dirty flags tell bind_for_draw which points to set; the
// revision tells contexts that something changed.
std::uint32_t gles_framebuffer_object::attach(gles_driver_object *object, std::uint32_t attachment,
    std::int32_t face) {
    if (object && object->object_type() != gles_object_texture && object->object_type() != gles_object_renderbuffer) {
        return gl_invalid_operation;
    }
    const auto set = [&](gles_object_ref<gles_driver_object> &slot, std::int32_t &slot_face, bool &dirty_flag) {
        if (slot != object) {
            // The slot is replaced before leave runs, as its count requires, and `old` holds what
            // may be the last reference until then.
            const gles_object_ref<gles_driver_object> old = std::exchange(slot, gles_object_ref<gles_driver_object>(object));
            leave(old.get());
            join(object);
            dirty_flag = true;
            changed();
        }
        if (slot_face != face) {
            slot_face = face;
            dirty_flag = true;
            changed();
        }
    };
    switch (attachment) {
    case 0x8CE0:  // GL_COLOR_ATTACHMENT0
        set(colour, colour_face, colour_dirty);
        break;
    case 0x8D00:  // GL_DEPTH_ATTACHMENT
        set(depth, depth_face, depth_dirty);
        break;
    case 0x8D20:  // GL_STENCIL_ATTACHMENT
        set(stencil, stencil_face, stencil_dirty);
        break;
    case 0x84F9:  // GL_DEPTH_STENCIL_ATTACHMENT
        // Both slots are swapped before either old object leaves. Were leave called between the
        // two, an old object at both points would still be counted at the stencil.
        if (depth != object || stencil != object) {
            const gles_object_ref<gles_driver_object> old_depth =
                std::exchange(depth, gles_object_ref<gles_driver_object>(object));
            const gles_object_ref<gles_driver_object> old_stencil =
                std::exchange(stencil, gles_object_ref<gles_driver_object>(object));
            leave(old_depth.get());
            leave(old_stencil.get());
            join(object);
            depth_dirty = stencil_dirty = true;
            changed();
        }
        if (depth_face != face || stencil_face != face) {
            depth_face = stencil_face = face;
            depth_dirty = stencil_dirty = true;
            changed();
        }
        break;
    default:
        break;
    }
    return 0;
}

// Tests for a missing attachment first, then formats, then sizes; the first failure is the answer.
// Callers compare the result with 0x8CD5, so it has to be asked again after each change of an
// attachment or its storage.
std::uint32_t gles_framebuffer_object::check_status() const {
    if (!colour && !depth && !stencil) {
        return 0x8CD7;  // GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT
    }
    constexpr std::uint32_t incomplete_attachment = 0x8CD6;
    if (colour) {
        switch (format_of(colour.get())) {
        case gl_rgb:
        case gl_rgba:
        case gl_rgba4:
        case gl_rgb5_a1:
        case gl_rgb565:
            break;
        default:
            return incomplete_attachment;
        }
    }
    if (depth) {
        // One object at both points must be packed depth and stencil; a depth buffer of its own
        // must have 16 bits. The stencil test below skips the packed case, which is settled here.
        const std::uint32_t wanted = depth.get() == stencil.get() ? gl_depth24_stencil8 : gl_depth_component16;
        if (format_of(depth.get()) != wanted) {
            return incomplete_attachment;
        }
    }
    if (stencil && stencil.get() != depth.get() && format_of(stencil.get()) != gl_stencil_index8) {
        return incomplete_attachment;
    }
    std::optional<vec2> size;
    for (const gles_driver_object *object : {colour.get(), depth.get(), stencil.get()}) {
        if (!object) {
            continue;
        }
        const vec2 s = size_of(object);
        // Comparing each size with the one before is enough to make them all equal. A colour of
        // 256 by 256 with a depth of 128 by 128 stops here.
        if (size && *size != s) {
            return 0x8CD9;  // GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS
        }
        size = s;
    }
    return 0x8CD5;  // GL_FRAMEBUFFER_COMPLETE
}

// The format and type in which the colour can be read. Without a colour the format is 0 and no
// pair comes back; get_copy_source depends on that to refuse a depth-only framebuffer.
std::optional<std::pair<std::uint32_t, std::uint32_t>> gles_framebuffer_object::get_read_format() const {
    switch (format_of(colour.get())) {
    case gl_rgb:
        return std::pair{gl_rgb, gl_unsigned_byte};
    case gl_rgba:
        return std::pair{gl_rgba, gl_unsigned_byte};
    case gl_rgba4:
        return std::pair{gl_rgba, gl_unsigned_short_4444};
    case gl_rgb5_a1:
        return std::pair{gl_rgba, gl_unsigned_short_5551};
    case gl_rgb565:
        return std::pair{gl_rgb, gl_unsigned_short_565};
    default:
        return std::nullopt;
    }
}

vec2 gles_framebuffer_object::colour_size() const {
    return colour ? size_of(colour.get()) : vec2(0, 0);
}

float gles_framebuffer_object::colour_scale() const {
    if (!colour) {
        return 1.0f;
    }
    if (colour->object_type() == gles_object_texture) {
        return static_cast<const gles_driver_texture *>(colour.get())->scale;
    }
    return static_cast<const gles_renderbuffer_object *>(colour.get())->scale;
}

// Leaves the framebuffer bound in the current list or returns a GL error. The attachments are
// first brought to the surface's scale, then the driver framebuffer is found or made, the list is
// flushed, and last come the attachment commands and the bind.
std::uint32_t gles_framebuffer_object::bind_for_draw(egl_controller *controller, drivers::graphics_driver *driver) {
    if (check_status() != 0x8CD5) {
        return gl_invalid_framebuffer_operation;
    }
    egl_context_es2 *ctx = es2_context_of(*this);
    if (!ctx) {
        return gl_invalid_framebuffer_operation;
    }
    // An object at both depth and stencil is visited once, under depth.
    for (gles_driver_object *object : {colour.get(), depth.get(), stencil.get() != depth.get() ? stencil.get() : nullptr}) {
        if (!object) {
            continue;
        }
        if (object->object_type() == gles_object_renderbuffer) {
            static_cast<gles_renderbuffer_object *>(object)->rescale();
        } else {
            static_cast<gles_driver_texture *>(object)->rescale_to_surface();
        }
    }
    const auto handle_of = [](const gles_driver_object *object) -> std::uint64_t {
        return object ? object->driver_handle : 0;
    };
    bool made = false;
    if (!driver_handle) {
        driver_handle = owner ? owner->reuse_framebuffer(ctx) : 0;
        if (!driver_handle) {
            const drivers::handle colours[1] = {handle_of(colour.get())};
            const std::int32_t faces[1] = {colour_face};
            driver_handle = drivers::create_framebuffer(driver, colours, faces, colour ? 1 : 0, handle_of(depth.get()),
                depth_face, handle_of(stencil.get()), stencil_face);
            if (!driver_handle) {
                LOG_ERROR(hle_dispatcher, "{:s}:{} [{:s}]: Unable to instantiate framebuffer object!", __FILE__,
                    __LINE__, __func__);
                return gl_invalid_framebuffer_operation;
            }
            made = true;
        } else {
            // A driver framebuffer taken over from the namespace may still have the attachments of
            // its last use, so all of them are set again. One just created got its attachments at
            // creation and skips those commands.
            colour_dirty = depth_dirty = stencil_dirty = true;
        }
    }
    // What was recorded for the previous target is sent before this one is bound. The list number
    // is read only after this, because the flush can begin a new list.
    ctx->flush_now(controller, driver);
    drivers::graphics_command_builder &builder = ctx->builder;
    // The driver framebuffer's attachments are what the list that set them last left, and lists
    // run in the order their contexts submit them: a list that draws into the framebuffer sets
    // them all itself unless it set them already and no other list has since.
    const bool set_here = attachments_set_by == ctx->id && attachments_set_in == builder.list_number();
    if (!made && (colour_dirty || !set_here)) {
        builder.set_framebuffer_color_buffer(driver_handle, handle_of(colour.get()), colour_face, 0);
    }
    if (!made && (depth_dirty || stencil_dirty || !set_here)) {
        builder.set_framebuffer_depth_stencil_buffer(driver_handle, handle_of(depth.get()),
            static_cast<std::uint32_t>(depth_face), handle_of(stencil.get()), static_cast<std::uint32_t>(stencil_face));
    }
    colour_dirty = depth_dirty = stencil_dirty = false;
    attachments_set_by = ctx->id;
    attachments_set_in = builder.list_number();
    builder.bind_framebuffer(driver_handle, 3);
    return 0;
}

void gles_framebuffer_object::serialize_references(kernel::state_archive &archive) {
    std::uint32_t names[3] = {0, 0, 0};
    if (!archive.loading && owner) {
        names[0] = owner->reference_of(colour.get());
        names[1] = owner->reference_of(depth.get());
        names[2] = owner->reference_of(stencil.get());
    }
    for (std::uint32_t &n : names) {
        archive.raw(n);
    }
    if (archive.loading && owner) {
        // Face 0 is a placeholder: the saved faces are read straight into the members below, past
        // the comparison in attach. The dirty flags are therefore set here by hand, so the next
        // bind sends the attachments with their real faces.
        attach(owner->object_of_reference(names[0]), 0x8CE0, 0);
        attach(owner->object_of_reference(names[1]), 0x8D00, 0);
        attach(owner->object_of_reference(names[2]), 0x8D20, 0);
        colour_dirty = depth_dirty = stencil_dirty = true;
    }
    archive.raw(colour_face);
    archive.raw(depth_face);
    archive.raw(stencil_face);
}

}  // namespace ulmaro::dispatch
