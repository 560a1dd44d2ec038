/*
 * Carries out a guest's OpenGL ES 2.0 calls on shaders, programs, uniforms, renderbuffers,
 * framebuffers, pixel reads and vertex attributes. A typical call builds an `es2_call`, which
 * finds the calling thread's context, and gives up when there is none; it then checks its
 * arguments, resolves names in the context's object namespace and hands the work to the object
 * found. Those objects answer with a GL error code, 0 for success, which the call records on the
 * context. Guest memory is read or checked before state changes, so a refused call leaves things
 * as they were. Draws learn of changes through the context's `vertex_layout_changed` and
 * `framebuffer_dirty` flags.
 */
#include "dispatch/libraries/gles2/gles2_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/gles_shared/gl_call.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/shader_metadata.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_renderbuffer = 0x8D41;
constexpr std::uint32_t gl_framebuffer = 0x8D40;
constexpr std::uint32_t gl_framebuffer_complete = 0x8CD5;
constexpr std::uint32_t gl_rgba = 0x1908;
constexpr std::uint32_t gl_unsigned_byte = 0x1401;
// The most bytes a call reads of uniform values (charged while a program keeps them) or of a name
// it looks up (let go after).
constexpr std::uint32_t max_guest_string = 16u << 20;

// The calling thread's ES 2.0 context with what a call needs of the system.
struct es2_call : gl_call_of<egl_context_es2> {
    // The context may be missing, so a call tests `gl` straight after building this and before it
    // touches `ctx`, `objects()` or the error helper.
    explicit es2_call(system *sys)
        : gl_call_of(sys, get_es2_context(sys)) {}

    // Dereferences `ctx`, so it needs a context. Names of all object types come from this one
    // namespace, which is why the lookups below compare the type after finding the object.
    gles_object_namespace &objects() const { return *ctx->objects; }

    // The object of the name and type: 0, unknown and empty names are GL_INVALID_VALUE, another
    // type GL_INVALID_OPERATION.
    // The object a bind of the name takes: the name's, made for a name no object has (as GL
    // makes one); null with GL_INVALID_OPERATION for an object of another type, or
    // GL_OUT_OF_MEMORY when there is no room for a new one.
    template <typename T> T *bindable(std::uint32_t name, std::uint32_t type) const {
        // The unfiltered lookup is deliberate: an object of another type must be told apart from a
        // free name, or the code below would try to add a second object at a name already taken.
        gles_driver_object *o = objects().get_object(name);
        if (!o) {
            // The new object is stored at the guest's own name, so a guest can bind a name it
            // chose without generating it first. The pointer is fetched again below because the
            // namespace now owns the object.
            if (!objects().add_object_at(name, std::make_unique<T>(&objects()))) {
                error(gl_out_of_memory);
                return nullptr;
            }
            o = objects().get_object(name);
        }
        if (o->object_type() != type) {
            error(gl_invalid_operation);
            return nullptr;
        }
        // The cast is unchecked; it holds because the type was compared just above. A caller must
        // therefore pass the `T` that belongs to `type`.
        return static_cast<T *>(o);
    }

    // Unlike `bindable`, this makes nothing: an unknown name is an error. The error is already
    // recorded when null comes back, so callers just return and must not set another.
    template <typename T> T *lookup(std::uint32_t name, std::uint32_t type) const {
        gles_driver_object *o = objects().get_object(name);
        if (!o) {
            error(gl_invalid_value);
            return nullptr;
        }
        if (o->object_type() != type) {
            error(gl_invalid_operation);
            return nullptr;
        }
        return static_cast<T *>(o);
    }
    gles_shader_object *shader(std::uint32_t name) const {
        return lookup<gles_shader_object>(name, gles_object_shader);
    }
    gles_program_object *program(std::uint32_t name) const {
        return lookup<gles_program_object>(name, gles_object_program);
    }
};

// Writes at most size - 1 characters of the text and a NUL, and the count written to length.
// A null or unwritable buffer, or a negative size, is GL_INVALID_VALUE with nothing written.
void give_text(const es2_call &gl, const std::string &text, int size, ptr<int> length, ptr<char> buffer) {
    // A size of 0 with a buffer is accepted: nothing goes into the buffer, and `length` receives
    // 0.
    if (size < 0 || buffer.address == 0) {
        return gl.error(gl_invalid_value);
    }
    // One byte of `size` is kept for the NUL. For the text "abcde" and a size of 4, n is 3: four
    // bytes are written, "abc" and the NUL, and `length` receives 3. Size 0 is handled apart
    // because 0 - 1 would wrap to a huge count.
    const std::uint32_t n = size == 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(size) - 1,
                                                  static_cast<std::uint32_t>(text.size()));
    // Both destinations are checked before either is written, so a bad `length` pointer does not
    // leave a half-answered query with the text already in place.
    if (!gl.guest.writable(buffer, size == 0 ? 0 : n + 1) || (length && !gl.guest.writable(length, 1))) {
        return;
    }
    if (size > 0) {
        std::vector<char> bytes(text.begin(), text.begin() + n);
        bytes.push_back('\0');
        gl.guest.write(buffer, std::span<const char>(bytes));
    }
    if (length) {
        gl.guest.write(length, static_cast<int>(n));
    }
}

// The text without a NUL the driver left at its end.
std::string log_text(std::string text) {
    // Trailing NULs are dropped in a loop, as there may be several; one inside the text stays. The
    // length queries and the log reads both go through here, so the two agree on the size of a
    // log.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

// The size a guest must allocate to receive the whole text through `give_text`: "abc" gives 4. An
// empty text gives 0, not 1, so 0 tells the guest that there is nothing to fetch.
std::int32_t length_with_nul(const std::string &text) {
    return text.empty() ? 0 : static_cast<std::int32_t>(text.size() + 1);
}

// Does not test for null: `glGetShaderiv` and `glGetProgramiv` refuse a null `params` before they
// come here.
void give_int(const es2_call &gl, ptr<int> params, std::int32_t value) {
    gl.guest.write(params, static_cast<int>(value));
}

// Turns the type code of the shader metadata into the GL enum a guest expects. Codes in a run map
// to consecutive enums, so the offset is added: code 5 gives 0x8B50 + 1 = 0x8B51, and code 17
// gives 0x8B5A + 1 = 0x8B5B. A code with no case, 13 among them, is answered as 0x1404, like code
// 1.
std::uint32_t gl_type_of(std::int32_t code) {
    switch (code) {
    case 1:
        return 0x1404;
    case 2:
        return 0x1406;
    case 3:
        return 0x8B56;
    case 4:
    case 5:
    case 6:
        return 0x8B50 + static_cast<std::uint32_t>(code - 4);
    case 7:
    case 8:
    case 9:
        return 0x8B53 + static_cast<std::uint32_t>(code - 7);
    case 10:
    case 11:
    case 12:
        return 0x8B57 + static_cast<std::uint32_t>(code - 10);
    case 14:
        return 0x8B5E;
    case 15:
        return 0x8B60;
    case 16:
    case 17:
    case 18:
        return 0x8B5A + static_cast<std::uint32_t>(code - 16);
    default:
        return 0x1404;
    }
}

// The calling thread's OpenGL ES context of either version, without errors.
egl_context_es_shared *any_es_context(system *sys) {
    // Each step can come up empty: no controller, no thread, or no context current on it. All of
    // these give null, and so does a context of type `egl_context_type_vg`, which has no GL
    // objects to ask about.
    egl_controller *controller = get_egl_controller(sys);
    const std::uint64_t thread = current_thread_id(sys);
    egl_context *context = controller && thread ? controller->current_context(thread) : nullptr;
    if (!context || context->context_type() == egl_context_type_vg) {
        return nullptr;
    }
    return dynamic_cast<egl_context_es_shared *>(context);
}

// Backs the `glIs...` queries. A name of another type, an unknown name and a missing context all
// answer false, and no error is recorded, since asking about any name is legal.
bool is_object(system *sys, unsigned name, std::uint32_t type) {
    egl_context_es_shared *ctx = any_es_context(sys);
    return ctx && ctx->objects->get_object(name, type) != nullptr;
}

// Sets a uniform from values that are already in host memory, as the `glUniform` calls with plain
// arguments have them; `size` is in bytes. A missing current program is tested before the
// location, so it is an error even for location -1.
void uniform(system *sys, int location, const void *data, std::uint32_t size, int count, std::int32_t kind,
    bool transpose = false) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (!gl->current_program) {
        return gl.error(gl_invalid_operation);
    }
    // GL ignores location -1, the answer `glGetUniformLocation` gives for a name the program
    // lacks. Guests can thus set uniforms that a program does not use without an error.
    if (location == -1) {
        return;
    }
    if (const std::uint32_t error = gl->current_program->set_uniform(location, data, size, count, kind, transpose)) {
        gl.error(error);
    }
}

// The counterpart of `uniform` for arrays in guest memory, where `element` is the byte size of one
// array element. The values are copied to the host first, and the program sees them only if the
// whole array could be read.
template <typename T>
void uniform_vector(system *sys, int location, int count, std::uint32_t address, std::uint32_t element,
    std::int32_t kind, bool transpose = false) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (!gl->current_program) {
        return gl.error(gl_invalid_operation);
    }
    if (location == -1) {
        return;
    }
    // The order matters: location -1 was accepted above whatever the count, and a count of 0
    // returns below before the address is looked at, so an empty array may come with a null
    // pointer.
    if (count < 0) {
        return gl.error(gl_invalid_value);
    }
    if (count == 0) {
        return;
    }
    // Worked out in 64 bits, since a large count times 64 bytes does not fit in 32. The cap keeps
    // the later narrowing exact: 262144 elements of 64 bytes are 16777216 bytes, just the limit,
    // while one more element is refused before any buffer is allocated.
    const std::uint64_t size = std::uint64_t(element) * static_cast<std::uint64_t>(count);
    std::vector<std::uint8_t> bytes;
    if (address == 0 || size > max_guest_string) {
        return gl.error(gl_invalid_value);
    }
    if (!gl.guest.read(gl.guest.span<std::uint8_t>(address), size, bytes)) {
        return;
    }
    if (const std::uint32_t error = gl->current_program->set_uniform(location, bytes.data(),
            static_cast<std::uint32_t>(size), count, kind, transpose)) {
        gl.error(error);
    }
}

// Makes `count` objects and hands out their names, all or none. A type other than
// `gles_object_renderbuffer` makes framebuffers, so a new kind of object needs its own branch
// here.
void generate(system *sys, int count, ptr<unsigned> names, std::uint32_t type) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (count < 0 || !names) {
        return gl.error(gl_invalid_value);
    }
    // Tested before anything is made. If the names could not be written back, the guest would have
    // no way to delete the objects.
    if (!gl.guest.writable(names, static_cast<std::uint32_t>(count))) {
        return;
    }
    // A cheap refusal before the loop, and a bound on the `reserve` below: a huge count fails here
    // without allocating a list for it.
    if (static_cast<std::size_t>(count) > gl.objects().free_object_names()) {
        return gl.error(gl_out_of_memory);
    }
    std::vector<std::uint32_t> made;
    made.reserve(static_cast<std::size_t>(count));
    while (made.size() < static_cast<std::size_t>(count)) {
        std::unique_ptr<gles_driver_object> object;
        if (type == gles_object_renderbuffer) {
            object = std::make_unique<gles_renderbuffer_object>(&gl.objects());
        } else {
            object = std::make_unique<gles_framebuffer_object>(&gl.objects());
        }
        const std::uint32_t name = gl.objects().add_object(std::move(object));
        // Enough free names does not mean enough memory, so `add_object` can still answer 0
        // midway. If the third of five fails, the two already made are released again.
        if (name == 0) {
            // Past the budget: none of the names stays.
            for (const std::uint32_t taken : made) {
                gl.objects().release(taken);
            }
            return gl.error(gl_out_of_memory);
        }
        made.push_back(name);
    }
    gl.guest.write(names, std::span<const unsigned>(made));
}

void delete_named(system *sys, int count, ptr<const unsigned> names, std::uint32_t type) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (count < 0 || !names) {
        return gl.error(gl_invalid_value);
    }
    std::vector<unsigned> list;
    // The whole list is copied before the first deletion, so a list that cannot be read deletes
    // nothing.
    if (!gl.guest.read(names, static_cast<std::uint32_t>(count), list)) {
        return;
    }
    // Deletion goes through the context and not straight to the namespace, because the object may
    // be bound there. The type goes along so that a name of the other kind can be told apart.
    for (const std::uint32_t name : list) {
        gl->delete_object(name, type);
    }
}

// Shared by the active uniform and active attribute queries, which differ just in the metadata
// table they ask. `index` is a position in that table, not a location.
void active_variable(system *sys, unsigned program, unsigned index, int size, ptr<int> length,
    ptr<int> array_size, ptr<unsigned> type, ptr<char> name, bool uniforms) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (size < 0) {
        return gl.error(gl_invalid_value);
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return;
    }
    // Without metadata there are no active variables, so any index is out of range and gets the
    // same error as one past the end of the table.
    const std::uint8_t *blob = p->metadata_blob();
    if (!blob) {
        return gl.error(gl_invalid_value);
    }
    const drivers::shader_program_metadata tables(blob);
    std::string text;
    // The tables also give a location, but these queries have no place to return it; guests get it
    // through the location calls.
    std::int32_t location = 0;
    std::int32_t code = 0;
    std::int32_t count = 0;
    const bool found = uniforms ? tables.get_uniform_info(static_cast<std::int32_t>(index), text, &location, &code, &count)
                                : tables.get_attribute_info(static_cast<std::int32_t>(index), text, &location, &code,
                                      &count);
    // An index above 0x7FFFFFFF turns negative in the casts above, so it is refused whatever the
    // table answered.
    if (index > 0x7FFFFFFF || !found) {
        return gl.error(gl_invalid_value);
    }
    // Both optional outputs are checked together, so neither is written when the other cannot be.
    if ((type && !gl.guest.writable(type, 1)) || (array_size && !gl.guest.writable(array_size, 1))) {
        return;
    }
    if (type) {
        gl.guest.write(type, static_cast<unsigned>(gl_type_of(code)));
    }
    if (array_size) {
        gl.guest.write(array_size, static_cast<int>(count));
    }
    // The name is optional. When it is left out, `length` is not written either, because
    // `give_text` is what fills it in.
    if (size > 0 && name.address) {
        give_text(gl, text, size, length, name);
    }
}

// Sets the constant value an attribute has while its array is disabled. `n` is kept with it, as
// `current_value` uses it to fill the missing components. The index is checked first because it
// selects an element of a fixed array.
void attribute_value(system *sys, unsigned index, const float *values, std::uint32_t n) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    gles2_vertex_attrib &a = gl->attributes[index];
    std::copy_n(values, n, a.value);
    a.value_count = n;
    gl->vertex_layout_changed = true;
}

void attribute_vector(system *sys, unsigned index, ptr<const float> values, std::uint32_t n) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    // The guest's floats land in this local array, so a failed read leaves the attribute's old
    // value whole. It holds four, the most that the callers ask for.
    float v[4] = {};
    if (index >= gles2_max_vertex_attribs || !values) {
        return gl.error(gl_invalid_value);
    }
    if (!gl.guest.read(values, std::span<float>(v, n))) {
        return;
    }
    gles2_vertex_attrib &a = gl->attributes[index];
    std::copy_n(v, n, a.value);
    a.value_count = n;
    gl->vertex_layout_changed = true;
}

// The four components of an attribute's current value, the missing ones filled as (0, 0, 0, 1).
void current_value(const gles2_vertex_attrib &a, float out[4]) {
    // With a count of 2 and values 0.5 and 0.25 the result is (0.5, 0.25, 0, 1); a count of 0
    // gives (0, 0, 0, 1). Components past the count are not taken from `a.value`, where an
    // earlier, longer value may have left its numbers.
    for (std::uint32_t i = 0; i < 4; i++) {
        out[i] = i < a.value_count ? a.value[i] : 0.0f;
    }
    if (a.value_count < 4) {
        out[3] = 1.0f;
    }
}

// Serves the integer and the float query alike: the answer is gathered as floats and converted to
// `T` at the end. `n` is 1 except for the current value, which has four components.
template <typename T> void attribute_query(system *sys, unsigned index, unsigned pname, std::uint32_t address) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    const gles2_vertex_attrib &a = gl->attributes[index];
    float values[4] = {};
    std::uint32_t n = 1;
    switch (pname) {
    case 0x8622:
        values[0] = static_cast<float>((gl->enabled_attributes >> index) & 1);
        break;
    case 0x8623:
        values[0] = static_cast<float>(a.array.size);
        break;
    case 0x8624:
        values[0] = static_cast<float>(a.array.stride);
        break;
    case 0x8625:
        values[0] = static_cast<float>(a.array.type);
        break;
    case 0x8626:
        current_value(a, values);
        n = 4;
        break;
    case 0x886A:
        values[0] = a.normalized;
        break;
    case 0x889F:
        values[0] = static_cast<float>(a.array.buffer_name());
        break;
    default:
        return gl.error(gl_invalid_enum);
    }
    // A null destination is tolerated, but this comes after the switch, so an unknown `pname` is
    // still reported.
    if (address == 0) {
        return;
    }
    T out[4];
    for (std::uint32_t i = 0; i < n; i++) {
        if constexpr (std::is_same_v<T, float>) {
            out[i] = values[i];
        } else {
            // Integers are rounded to the nearest, with halves going away from zero: a current
            // value of 0.5 reads back as 1 and 0.25 as 0. A plain cast would turn both into 0.
            out[i] = static_cast<std::int32_t>(std::lround(values[i]));
        }
    }
    gl.guest.write(address, std::span<const T>(out, n));
}

// The size of one pixel as `glReadPixels` lays it out. Types other than bytes pack a whole pixel
// into 16 bits, so they take 2 whatever the format. The function does not check its input; the
// caller has refused unknown pairs before it asks.
std::uint32_t bytes_per_pixel(std::uint32_t format, std::uint32_t type) {
    if (type == gl_unsigned_byte) {
        return format == gl_rgba ? 4 : format == 0x1907 ? 3 : 1;
    }
    return 2;
}

// The driver's code for a pixel type, or 0 for a type that cannot be read, which `glReadPixels`
// turns into an error.
std::uint16_t pixel_type_code(std::uint32_t type) {
    switch (type) {
    case 0x1401:
        return 1;
    case 0x8033:
        return 3;
    case 0x8363:
        return 4;
    case 0x8034:
        return 5;
    default:
        return 0;
    }
}

}  // namespace

// Shaders.

unsigned glCreateShader(system *sys, unsigned type) {
    es2_call gl(sys);
    if (!gl) {
        return 0;
    }
    if (type != gl_vertex_shader && type != gl_fragment_shader) {
        gl.error(gl_invalid_enum);
        return 0;
    }
    // The kind is stored as 0 for a vertex shader and 1 for a fragment shader; `glGetShaderiv`
    // turns it back into the enum. A name of 0 means there was no room, and it is also what the
    // guest receives.
    const std::uint32_t name = gl.objects().add_object(
        std::make_unique<gles_shader_object>(&gl.objects(), type == gl_vertex_shader ? 0u : 1u));
    if (!name) {
        gl.error(gl_out_of_memory);
    }
    return name;
}

void glShaderSource(system *sys, unsigned shader, int count, ptr<const unsigned> strings, ptr<const int> lengths) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    // The upper bound keeps a wild count from sizing the two vectors below: at most 65536 pieces
    // are taken.
    if (strings.address == 0 || count < 1 || count > 0x10000) {
        return gl.error(gl_invalid_value);
    }
    gles_shader_object *s = gl.shader(shader);
    if (!s) {
        return;
    }
    std::vector<unsigned> pointers;
    // Filled with -1, which stands for a piece that ends at its NUL. When the guest passes no
    // lengths, the vector stays like this and every piece is read that way.
    std::vector<int> sizes(static_cast<std::size_t>(count), -1);
    if (!gl.guest.read(strings, static_cast<std::uint32_t>(count), pointers) ||
        (lengths && !gl.guest.read(lengths, static_cast<std::uint32_t>(count), sizes))) {
        return;
    }
    constexpr std::uint32_t most = gles_shader_object::max_source_length;
    std::string text;
    for (std::size_t i = 0; i < pointers.size(); i++) {
        std::string piece;
        if (sizes[i] >= 0) {
            const auto size = static_cast<std::uint32_t>(sizes[i]);
            // Limits the sum of the pieces, not each one. The subtraction cannot wrap, since each
            // piece so far was held to the room that was left. With 100 characters of room, a
            // piece of 101 is refused before it is read.
            if (size > most - text.size()) {
                return gl.error(gl_invalid_value);
            }
            std::vector<char> bytes;
            if (!gl.guest.read(gl.guest.span<char>(pointers[i]), size, bytes)) {
                return;
            }
            piece.assign(bytes.begin(), bytes.end());
        } else if (!gl.guest.read_string(pointers[i], static_cast<std::uint32_t>(most - text.size()), piece)) {
            return;
        }
        text += piece;
    }
    // Reached when all pieces have been read, so a bad pointer in the last one leaves the shader's
    // earlier source alone.
    if (!s->set_source(std::move(text))) {
        gl.error(gl_out_of_memory);
    }
}

void glCompileShader(system *sys, unsigned shader) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_shader_object *s = gl.shader(shader);
    if (!s) {
        return;
    }
    // False stands for a lack of memory. How the source itself fared is not a GL error: the guest
    // reads that from the shader's `compiled` flag and `info_log`.
    if (!s->compile(gl.driver())) {
        gl.error(gl_out_of_memory);
    }
}

void glGetShaderiv(system *sys, unsigned shader, unsigned pname, ptr<int> params) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_shader_object *s = gl.shader(shader);
    if (!s) {
        return;
    }
    if (params.address == 0) {
        return gl.error(gl_invalid_value);
    }
    switch (pname) {
    case 0x8B4F:
        return give_int(gl, params, s->kind == 0 ? gl_vertex_shader : gl_fragment_shader);
    case 0x8B80:
        return give_int(gl, params, s->delete_pending);
    case 0x8B81:
        return give_int(gl, params, s->compiled);
    case 0x8B84:
        // Measured on the same trimmed text that `glGetShaderInfoLog` hands out, so a buffer of
        // this size takes the whole log.
        return give_int(gl, params, length_with_nul(log_text(s->info_log)));
    case 0x8B88:
        return give_int(gl, params, length_with_nul(s->source));
    default:
        return gl.error(gl_invalid_enum);
    }
}

void glGetShaderInfoLog(system *sys, unsigned shader, int size, ptr<int> length, ptr<char> log) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (gles_shader_object *s = gl.shader(shader)) {
        give_text(gl, log_text(s->info_log), size, length, log);
    }
}

void glGetShaderSource(system *sys, unsigned shader, int size, ptr<int> length, ptr<char> source) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (gles_shader_object *s = gl.shader(shader)) {
        give_text(gl, s->source, size, length, source);
    }
}

void glDeleteShader(system *sys, unsigned shader) {
    es2_call gl(sys);
    // Deleting name 0 is silently ignored.
    if (!gl || shader == 0) {
        return;
    }
    gles_shader_object *s = gl.shader(shader);
    if (!s) {
        return;
    }
    // A shader that programs still hold is just marked. Its name stays valid and `glGetShaderiv`
    // reports the mark; releasing it here would leave those programs with a dangling pointer.
    if (!s->programs.empty()) {
        s->delete_pending = true;
        return;
    }
    gl.objects().release(shader);
}

bool glIsShader(system *sys, unsigned name) {
    return is_object(sys, name, gles_object_shader);
}

void glShaderBinary(system *sys) {
    es2_call gl(sys);
    if (gl) {
        gl.error(gl_invalid_enum);
    }
}

void glReleaseShaderCompiler(system *) {}

// Programs.

unsigned glCreateProgram(system *sys) {
    es2_call gl(sys);
    if (!gl) {
        return 0;
    }
    const std::uint32_t name = gl.objects().add_object(std::make_unique<gles_program_object>(&gl.objects()));
    if (!name) {
        gl.error(gl_out_of_memory);
    }
    return name;
}

void glAttachShader(system *sys, unsigned program, unsigned shader) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_program_object *p = gl.program(program);
    // The shader is looked up only when the program was found, so a call with two bad names
    // records one error, the program's.
    gles_shader_object *s = p ? gl.shader(shader) : nullptr;
    if (s) {
        if (const std::uint32_t error = p->attach(s)) {
            gl.error(error);
        }
    }
}

void glDetachShader(system *sys, unsigned program, unsigned shader) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_program_object *p = gl.program(program);
    gles_shader_object *s = p ? gl.shader(shader) : nullptr;
    if (s) {
        if (const std::uint32_t error = p->detach(s)) {
            gl.error(error);
        }
    }
}

void glBindAttribLocation(system *sys, unsigned program, unsigned index, ptr<const char> name) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return;
    }
    std::string text;
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    // The index was checked before this, so no guest text is read for a binding that would be
    // refused. The name's length is capped by what a program can keep.
    if (!gl.guest.read_string(name.address, gles_program_object::max_name_length, text)) {
        return;
    }
    if (const std::uint32_t error = p->bind_attribute(text, static_cast<std::int32_t>(index))) {
        gl.error(error);
    }
}

void glLinkProgram(system *sys, unsigned program) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return;
    }
    if (const std::uint32_t error = p->link(gl.driver())) {
        gl.error(error);
    }
}

void glUseProgram(system *sys, unsigned program) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    // Name 0 is valid and leaves no program current; uniform calls then answer
    // GL_INVALID_OPERATION. It is taken out first because `program` would report 0 as an unknown
    // name.
    if (program == 0) {
        return gl->set_current_program(nullptr);
    }
    if (gles_program_object *p = gl.program(program)) {
        // A program whose last link failed does not become current; the current one stays.
        if (!p->linked) {
            return gl.error(gl_invalid_operation);
        }
        gl->set_current_program(p);
    }
}

void glValidateProgram(system *, unsigned) {}

void glDeleteProgram(system *sys, unsigned program) {
    es2_call gl(sys);
    // Deleting name 0 is silently ignored.
    if (!gl || program == 0) {
        return;
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return;
    }
    // Deleted only when no context of the group has it current; the last to let go frees it.
    if (p->users > 0) {
        p->delete_pending = true;
        return;
    }
    gl.objects().release(program);
}

bool glIsProgram(system *sys, unsigned name) {
    return is_object(sys, name, gles_object_program);
}

void glGetProgramiv(system *sys, unsigned program, unsigned pname, ptr<int> params) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return;
    }
    if (params.address == 0) {
        return gl.error(gl_invalid_value);
    }
    const std::uint8_t *blob = p->metadata_blob();
    // `blob` is null when the program has no metadata. The wrapper is built all the same, but the
    // cases below test `blob` before they ask it anything and answer 0 without it.
    const drivers::shader_program_metadata tables(blob);
    switch (pname) {
    case 0x8B80:
        return give_int(gl, params, p->delete_pending);
    case 0x8B82:
        return give_int(gl, params, p->linked);
    case 0x8B83:
        return give_int(gl, params, 1);
    case 0x8B84:
        return give_int(gl, params, length_with_nul(log_text(p->info_log)));
    case 0x8B85:
        // Each comparison adds 0 or 1, so the answer lies between 0 and 2, one for each kind of
        // shader attached.
        return give_int(gl, params, (p->vertex_shader != nullptr) + (p->fragment_shader != nullptr));
    case 0x8B86:
        return give_int(gl, params, blob ? tables.get_uniform_count() : 0);
    case 0x8B87:
        return give_int(gl, params, blob ? tables.get_uniform_max_name_length() : 0);
    case 0x8B89:
        return give_int(gl, params, blob ? tables.get_attribute_count() : 0);
    case 0x8B8A:
        return give_int(gl, params, blob ? tables.get_attribute_max_name_length() : 0);
    default:
        return gl.error(gl_invalid_enum);
    }
}

void glGetProgramInfoLog(system *sys, unsigned program, int size, ptr<int> length, ptr<char> log) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    // Looked up without a type, as this call also takes the name of a shader and answers with that
    // shader's log. Objects of other types are refused below.
    gles_driver_object *o = gl.objects().get_object(program);
    if (!o) {
        return gl.error(gl_invalid_value);
    }
    if (o->object_type() == gles_object_shader) {
        return give_text(gl, log_text(static_cast<gles_shader_object *>(o)->info_log), size, length, log);
    }
    if (o->object_type() != gles_object_program) {
        return gl.error(gl_invalid_operation);
    }
    give_text(gl, log_text(static_cast<gles_program_object *>(o)->info_log), size, length, log);
}

void glGetAttachedShaders(system *sys, unsigned program, int max_count, ptr<int> count, ptr<unsigned> shaders) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (max_count < 0 || shaders.address == 0) {
        return gl.error(gl_invalid_value);
    }
    // Two entries are enough, since a program has one vertex and one fragment shader. The vertex
    // shader comes first, so it is the one returned when `max_count` is 1.
    std::uint32_t written[2] = {};
    std::int32_t n = 0;
    if (max_count > 0) {
        gles_program_object *p = gl.program(program);
        if (!p) {
            return;
        }
        for (gles_shader_object *s : {p->vertex_shader, p->fragment_shader}) {
            if (s && s->driver_handle && n < max_count) {
                written[n++] = gl.objects().name_of(s);
            }
        }
    }
    if (!gl.guest.writable(shaders, static_cast<std::uint32_t>(n)) || (count && !gl.guest.writable(count, 1))) {
        return;
    }
    gl.guest.write(shaders, std::span<const unsigned>(written, static_cast<std::size_t>(n)));
    if (count) {
        gl.guest.write(count, static_cast<int>(n));
    }
}

namespace {

// The linked program and the variable name that a location query names, or null with the
// error already set (none for a missing name or context).
gles_program_object *location_query(es2_call &gl, unsigned program, ptr<const char> name, std::string &text) {
    // Tests the context too, so the two location calls can come here straight after building `gl`.
    // They turn a null answer into -1.
    if (!gl || name.address == 0) {
        return nullptr;
    }
    gles_program_object *p = gl.program(program);
    if (!p) {
        return nullptr;
    }
    // Locations exist only after a successful link, so asking earlier is an error and not just a
    // -1.
    if (!p->linked) {
        gl.error(gl_invalid_operation);
        return nullptr;
    }
    if (!gl.guest.read_string(name.address, max_guest_string, text)) {
        return nullptr;
    }
    return p;
}

}  // namespace

int glGetUniformLocation(system *sys, unsigned program, ptr<const char> name) {
    es2_call gl(sys);
    std::string text;
    gles_program_object *p = location_query(gl, program, name, text);
    // A program can be linked and still have no metadata, so the blob is tested apart from the
    // program; either one missing gives -1.
    const std::uint8_t *blob = p ? p->metadata_blob() : nullptr;
    return blob ? drivers::shader_program_metadata(blob).get_uniform_binding(text.c_str()) : -1;
}

int glGetAttribLocation(system *sys, unsigned program, ptr<const char> name) {
    es2_call gl(sys);
    std::string text;
    gles_program_object *p = location_query(gl, program, name, text);
    const std::uint8_t *blob = p ? p->metadata_blob() : nullptr;
    const std::int32_t location = blob ? drivers::shader_program_metadata(blob).get_attribute_binding(text.c_str()) : -1;
    // The metadata knows the driver's location, while the guest works with attribute indices, so
    // the program translates one into the other. `p` is not null here: a location of 0 or more can
    // only have come from its blob.
    return location < 0 ? -1 : p->attribute_of_location(location);
}

void glGetActiveUniform(system *sys, unsigned program, unsigned index, int size, ptr<int> length, ptr<int> array_size,
    ptr<unsigned> type, ptr<char> name) {
    active_variable(sys, program, index, size, length, array_size, type, name, true);
}

void glGetActiveAttrib(system *sys, unsigned program, unsigned index, int size, ptr<int> length, ptr<int> array_size,
    ptr<unsigned> type, ptr<char> name) {
    active_variable(sys, program, index, size, length, array_size, type, name, false);
}

// Uniforms.

void glUniform1f(system *sys, int location, float x) {
    // The size is in bytes, at 4 per component: 4 for one float, 12 for three. It has to agree
    // with the type code beside it, here and in the calls below.
    uniform(sys, location, &x, 4, 1, drivers::shader_var_float);
}
void glUniform2f(system *sys, int location, float x, float y) {
    const float v[2] = {x, y};
    uniform(sys, location, v, 8, 1, drivers::shader_var_vec2);
}
void glUniform3f(system *sys, int location, float x, float y, float z) {
    const float v[3] = {x, y, z};
    uniform(sys, location, v, 12, 1, drivers::shader_var_vec3);
}
void glUniform4f(system *sys, int location, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    uniform(sys, location, v, 16, 1, drivers::shader_var_vec4);
}
void glUniform1i(system *sys, int location, int x) {
    uniform(sys, location, &x, 4, 1, drivers::shader_var_int);
}
void glUniform2i(system *sys, int location, int x, int y) {
    const int v[2] = {x, y};
    uniform(sys, location, v, 8, 1, drivers::shader_var_ivec2);
}
void glUniform3i(system *sys, int location, int x, int y, int z) {
    const int v[3] = {x, y, z};
    uniform(sys, location, v, 12, 1, drivers::shader_var_ivec3);
}
void glUniform4i(system *sys, int location, int x, int y, int z, int w) {
    const int v[4] = {x, y, z, w};
    uniform(sys, location, v, 16, 1, drivers::shader_var_ivec4);
}
void glUniform1fv(system *sys, int location, int count, ptr<const float> values) {
    // The number is the byte size of one array element, not of the array: 8 for a pair, 36 for a 3
    // by 3 matrix. Two such matrices therefore read 72 bytes from the guest.
    uniform_vector<float>(sys, location, count, values.address, 4, drivers::shader_var_float);
}
void glUniform2fv(system *sys, int location, int count, ptr<const float> values) {
    uniform_vector<float>(sys, location, count, values.address, 8, drivers::shader_var_vec2);
}
void glUniform3fv(system *sys, int location, int count, ptr<const float> values) {
    uniform_vector<float>(sys, location, count, values.address, 12, drivers::shader_var_vec3);
}
void glUniform4fv(system *sys, int location, int count, ptr<const float> values) {
    uniform_vector<float>(sys, location, count, values.address, 16, drivers::shader_var_vec4);
}
void glUniform1iv(system *sys, int location, int count, ptr<const int> values) {
    uniform_vector<int>(sys, location, count, values.address, 4, drivers::shader_var_int);
}
void glUniform2iv(system *sys, int location, int count, ptr<const int> values) {
    uniform_vector<int>(sys, location, count, values.address, 8, drivers::shader_var_ivec2);
}
void glUniform3iv(system *sys, int location, int count, ptr<const int> values) {
    uniform_vector<int>(sys, location, count, values.address, 12, drivers::shader_var_ivec3);
}
void glUniform4iv(system *sys, int location, int count, ptr<const int> values) {
    uniform_vector<int>(sys, location, count, values.address, 16, drivers::shader_var_ivec4);
}
void glUniformMatrix2fv(system *sys, int location, int count, bool transpose, ptr<const float> values) {
    // `transpose` is passed on as the guest gave it, so `set_uniform` decides what to do with it.
    uniform_vector<float>(sys, location, count, values.address, 16, drivers::shader_var_mat2, transpose);
}
void glUniformMatrix3fv(system *sys, int location, int count, bool transpose, ptr<const float> values) {
    uniform_vector<float>(sys, location, count, values.address, 36, drivers::shader_var_mat3, transpose);
}
void glUniformMatrix4fv(system *sys, int location, int count, bool transpose, ptr<const float> values) {
    uniform_vector<float>(sys, location, count, values.address, 64, drivers::shader_var_mat4, transpose);
}

// Renderbuffers and framebuffers.

void glGenRenderbuffers(system *sys, int count, ptr<unsigned> names) {
    generate(sys, count, names, gles_object_renderbuffer);
}

void glGenFramebuffers(system *sys, int count, ptr<unsigned> names) {
    generate(sys, count, names, gles_object_framebuffer);
}

void glBindRenderbuffer(system *sys, unsigned target, unsigned name) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (target != gl_renderbuffer) {
        return gl.error(gl_invalid_enum);
    }
    gles_renderbuffer_object *rb = nullptr;
    // The lookup is part of the condition, so name 0 skips it and leaves `rb` null, which unbinds.
    // A null from `bindable` has its error recorded already, and the old binding stays.
    if (name != 0 && !(rb = gl.bindable<gles_renderbuffer_object>(name, gles_object_renderbuffer))) {
        return;
    }
    if (gl->bound_renderbuffer != rb) {
        gl->bound_renderbuffer = gles_object_ref<gles_renderbuffer_object>(rb);
    }
}

void glBindFramebuffer(system *sys, unsigned target, unsigned name) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (target != gl_framebuffer) {
        return gl.error(gl_invalid_enum);
    }
    gles_framebuffer_object *fb = nullptr;
    if (name != 0 && !(fb = gl.bindable<gles_framebuffer_object>(name, gles_object_framebuffer))) {
        return;
    }
    if (gl->bound_framebuffer != fb) {
        // The reference keeps count of the object's use, so it is replaced only when the binding
        // really changes. The dirty flag goes with it: binding the same framebuffer again costs
        // the next draw nothing.
        gl->bound_framebuffer = gles_object_ref<gles_framebuffer_object>(fb);
        gl->framebuffer_dirty = true;
    }
}

void glDeleteRenderbuffers(system *sys, int count, ptr<const unsigned> names) {
    delete_named(sys, count, names, gles_object_renderbuffer);
}

void glDeleteFramebuffers(system *sys, int count, ptr<const unsigned> names) {
    delete_named(sys, count, names, gles_object_framebuffer);
}

bool glIsRenderbuffer(system *sys, unsigned name) {
    return is_object(sys, name, gles_object_renderbuffer);
}

bool glIsFramebuffer(system *sys, unsigned name) {
    return is_object(sys, name, gles_object_framebuffer);
}

void glRenderbufferStorage(system *sys, unsigned target, unsigned format, int width, int height) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (target != gl_renderbuffer) {
        return gl.error(gl_invalid_enum);
    }
    gles_renderbuffer_object *rb = gl->bound_renderbuffer.get();
    if (!rb) {
        return gl.error(gl_invalid_operation);
    }
    // Negative sizes must be caught before the conversion to unsigned below, where -1 would become
    // an enormous charge. Zero is allowed.
    if (width < 0 || height < 0 || width > 4096 || height > 4096) {
        return gl.error(gl_invalid_value);
    }
    if (format == 0x1902) {  // GL_DEPTH_COMPONENT
        format = 0x81A5;
    }
    // Charged before the driver is asked for storage, so a renderbuffer past the budget is refused
    // before it exists. Each pixel counts as 4 bytes whatever the format: the largest, 4096 by
    // 4096, is charged 67108864 bytes, or 64 MiB.
    if (!gl.objects().charge(*rb, 4ull * std::uint64_t(width) * std::uint64_t(height))) {
        return gl.error(gl_out_of_memory);
    }
    if (const std::uint32_t error = rb->set_storage(gl.driver(), vec2(width, height), format)) {
        gl.error(error);
    }
}

void glFramebufferTexture2D(system *sys, unsigned, unsigned attachment, unsigned textarget, unsigned texture) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_framebuffer_object *fb = gl->bound_framebuffer.get();
    if (!fb) {
        return gl.error(gl_invalid_operation);
    }
    std::int32_t face = 0;
    // Six consecutive enums name the faces of a cube map, so the difference is the face: 0x8517
    // gives face 2. The one other target accepted, 0x0DE1, uses face 0.
    if (textarget >= 0x8515 && textarget <= 0x851A) {
        face = static_cast<std::int32_t>(textarget - 0x8515);
    } else if (textarget != 0x0DE1) {
        return gl.error(gl_invalid_enum);
    }
    // A name of no object is refused, not taken as a detach.
    gles_driver_object *object = texture ? gl.objects().get_object(texture) : nullptr;
    if (texture && !object) {
        return gl.error(gl_invalid_operation);
    }
    // A null object, from texture name 0, detaches what was there. The lookup above did not ask
    // for a type, so `attach` receives objects of other types as well, and its verdict is what the
    // guest sees.
    if (const std::uint32_t error = fb->attach(object, attachment, face)) {
        gl.error(error);
    }
}

void glFramebufferRenderbuffer(system *sys, unsigned, unsigned attachment, unsigned rb_target,
    unsigned renderbuffer) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    gles_framebuffer_object *fb = gl->bound_framebuffer.get();
    if (!fb) {
        return gl.error(gl_invalid_operation);
    }
    if (rb_target != gl_renderbuffer) {
        return gl.error(gl_invalid_enum);
    }
    // As with textures, name 0 stays null and detaches, while a name without an object is an
    // error.
    gles_driver_object *object = renderbuffer ? gl.objects().get_object(renderbuffer) : nullptr;
    if (renderbuffer && !object) {
        return gl.error(gl_invalid_operation);
    }
    if (const std::uint32_t error = fb->attach(object, attachment, 0)) {
        gl.error(error);
    }
}

unsigned glCheckFramebufferStatus(system *sys, unsigned target) {
    es2_call gl(sys);
    if (!gl) {
        return 0;
    }
    if (target != gl_framebuffer) {
        gl.error(gl_invalid_enum);
        return 0;
    }
    const gles_framebuffer_object *fb = gl->bound_framebuffer.get();
    // With no framebuffer object bound, drawing goes to the window surface, which has no
    // attachments to be incomplete.
    return fb ? fb->check_status() : gl_framebuffer_complete;
}

void glReadPixels(system *sys, int x, int y, int width, int height, unsigned format, unsigned type,
    ptr<void> pixels) {
    // Takes a context of either ES version, so `es2_call` does not fit and the controller, process
    // and driver are fetched by hand. The pixels travel from the driver to a host buffer at the
    // target's own resolution, are resampled into the guest's layout, and reach guest memory in
    // one write at the end.
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    egl_controller *controller = get_egl_controller(sys);
    const auto error = [&](std::uint32_t code) { controller->set_context_api_error(ctx, code); };
    kernel_system *kern = sys->get_kernel_system();
    kernel::process *process = kern ? kern->current_process() : nullptr;
    drivers::graphics_driver *driver = controller->get_graphics_driver();
    if (width < 0 || height < 0) {
        return error(gl_invalid_value);
    }
    auto *es2 = ctx->context_type() == egl_context_type_es2 ? static_cast<egl_context_es2 *>(ctx) : nullptr;
    // Stays null for an ES 1.1 context and when no framebuffer object is bound. From here on, a
    // null `fb` means that the read comes from the context's read surface.
    gles_framebuffer_object *fb = es2 ? es2->bound_framebuffer.get() : nullptr;
    if (fb) {
        // What changed in its attachments since it was bound takes effect before the read.
        if (!es2->bind_draw_framebuffer(driver, controller)) {
            return;
        }
        // A framebuffer of depth or stencil alone has no colour to read.
        if (!fb->colour) {
            return error(gl_invalid_operation);
        }
    }
    // RGBA bytes can be read from any target. Another pair is accepted only for a framebuffer
    // object, and only if it is exactly the pair that the framebuffer names as its own read
    // format.
    const bool rgba_bytes = format == gl_rgba && type == gl_unsigned_byte;
    if (fb && !rgba_bytes) {
        const auto read_format = fb->get_read_format();
        if (!read_format) {
            return error(gl_invalid_framebuffer_operation);
        }
        if (read_format->first != format || read_format->second != type) {
            return error(gl_invalid_operation);
        }
    }
    const std::uint16_t format_code = gl_to_driver_renderbuffer_format(format);
    const std::uint16_t type_code = pixel_type_code(type);
    if (!rgba_bytes) {
        // An unknown enum is reported as such; a known pair that merely does not suit the window
        // surface gets GL_INVALID_OPERATION below.
        if (format_code == 0 || type_code == 0) {
            return error(gl_invalid_enum);
        }
        if (!fb) {
            return error(gl_invalid_operation);
        }
    }
    // An empty rectangle succeeds with nothing read, but only after the arguments were checked. It
    // must end here: with a height of 0, the `height - 1` below would turn into a huge row count.
    if (width == 0 || height == 0) {
        return;
    }
    // The guest's rows, at its pack alignment, must all be writable before anything is read.
    const std::uint32_t bpp = bytes_per_pixel(format, type);
    const auto alignment = static_cast<std::uint64_t>(std::max(ctx->pack_alignment, 1));
    // Rows are rounded up to the pack alignment, but the last one is not padded. With 5 pixels of
    // 2 bytes, an alignment of 4 and 3 rows, 10 rounds up to 12 and the extent is 2 * 12 + 10 = 34
    // bytes. The guest's buffer may end right there, so asking for 36 would refuse a valid call.
    const std::uint64_t row = (std::uint64_t(width) * bpp + alignment - 1) / alignment * alignment;
    const std::uint64_t extent = row * std::uint64_t(height - 1) + std::uint64_t(width) * bpp;
    const guest_call guest(process);
    const guest_span<std::uint8_t> destination = guest.span<std::uint8_t>(pixels.address);
    if (!pixels || !guest.writable(destination, extent)) {
        return error(gl_invalid_value);
    }
    // Draws recorded so far must reach the driver before the read, or the guest would get the
    // picture from before them.
    ctx->flush(controller, driver, false);
    // Scaled targets are read at their scaled rectangle and brought back to the guest's size.
    const float scale = fb ? fb->colour_scale() : (ctx->read_surface ? ctx->read_surface->scale : 1.0f);
    const auto scaled = [scale](int v) { return static_cast<std::int32_t>(static_cast<float>(v) * scale); };
    const vec2 origin(scaled(x), scaled(y));
    // Scaling truncates, so a narrow rectangle on a reduced target could vanish: a width of 1 at a
    // scale of 0.5 gives 0. At least one pixel is read so that there is something to sample.
    const vec2 size(std::max(scaled(width), 1), std::max(scaled(height), 1));
    // The host buffer has its own row size, rounded up to 4 bytes whatever the guest's alignment:
    // 7 pixels of 2 bytes are 14 bytes, stored in 16. The copy below must step through the source
    // by this and through the destination by `row`.
    const std::uint64_t host_row = (std::uint64_t(size.x) * bpp + 3) / 4 * 4;
    std::vector<std::uint8_t> host(static_cast<std::size_t>(host_row * size.y));
    if (fb) {
        drivers::read_pixels(driver, fb->driver_handle, origin, size, format_code, type_code, host.data());
    } else {
        // Only RGBA bytes get this far without a framebuffer, so the 32 bits per pixel asked for
        // here agree with a `bpp` of 4.
        if (!ctx->read_surface ||
            !drivers::read_bitmap(driver, ctx->read_surface->bitmap, origin, size, 32, host.data())) {
            return error(gl_invalid_operation);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(extent));
    for (std::int32_t j = 0; j < height; j++) {
        // Picks the nearest source row by truncation. For 4 guest rows out of 6 host rows, j = 0,
        // 1, 2, 3 reads rows 0, 1, 3 and 4. At equal sizes rows map one to one. The product is
        // taken in 64 bits so that it cannot overflow.
        const std::int64_t sy = size.y == height ? j : std::min<std::int64_t>((std::int64_t(j) * size.y) / height, size.y - 1);
        for (std::int32_t i = 0; i < width; i++) {
            const std::int64_t sx = size.x == width ? i : std::min<std::int64_t>((std::int64_t(i) * size.x) / width, size.x - 1);
            std::memcpy(out.data() + j * row + std::uint64_t(i) * bpp,
                host.data() + sy * host_row + static_cast<std::uint64_t>(sx) * bpp, bpp);
        }
    }
    guest.write(destination, std::span<const std::uint8_t>(out));
}

// Generic vertex attributes.

void glEnableVertexAttribArray(system *sys, unsigned index) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    // The layout is marked as changed only when the bit flips, so a guest that enables the same
    // arrays before each draw does not cause needless work.
    if (!((gl->enabled_attributes >> index) & 1)) {
        gl->enabled_attributes |= 1u << index;
        gl->vertex_layout_changed = true;
    }
}

void glDisableVertexAttribArray(system *sys, unsigned index) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    if ((gl->enabled_attributes >> index) & 1) {
        gl->enabled_attributes &= ~(1u << index);
        gl->vertex_layout_changed = true;
    }
}

void glVertexAttrib1f(system *sys, unsigned index, float x) {
    // The address of the parameter serves as an array of one; `attribute_value` copies from it
    // before returning.
    attribute_value(sys, index, &x, 1);
}
void glVertexAttrib2f(system *sys, unsigned index, float x, float y) {
    const float v[2] = {x, y};
    attribute_value(sys, index, v, 2);
}
void glVertexAttrib3f(system *sys, unsigned index, float x, float y, float z) {
    const float v[3] = {x, y, z};
    attribute_value(sys, index, v, 3);
}
void glVertexAttrib4f(system *sys, unsigned index, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    attribute_value(sys, index, v, 4);
}
void glVertexAttrib1fv(system *sys, unsigned index, ptr<const float> values) {
    attribute_vector(sys, index, values, 1);
}
void glVertexAttrib2fv(system *sys, unsigned index, ptr<const float> values) {
    attribute_vector(sys, index, values, 2);
}
void glVertexAttrib3fv(system *sys, unsigned index, ptr<const float> values) {
    attribute_vector(sys, index, values, 3);
}
void glVertexAttrib4fv(system *sys, unsigned index, ptr<const float> values) {
    attribute_vector(sys, index, values, 4);
}

void glVertexAttribPointer(system *sys, unsigned index, int size, unsigned type, bool normalized, int stride,
    unsigned pointer) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    gles2_vertex_attrib &a = gl->attributes[index];
    // The buffer bound at this moment goes in with the pointer, as GL ties the two together:
    // binding another buffer later does not move this array. On refusal the call returns before it
    // touches `normalized` or the layout flag.
    if (!a.array.assign(size, type, stride, pointer, gl->array_buffer_binding)) {
        return gl.error(gl_invalid_enum);
    }
    a.normalized = normalized ? 1 : 0;
    gl->vertex_layout_changed = true;
}

void glGetVertexAttribiv(system *sys, unsigned index, unsigned pname, ptr<int> params) {
    attribute_query<std::int32_t>(sys, index, pname, params.address);
}

void glGetVertexAttribfv(system *sys, unsigned index, unsigned pname, ptr<float> params) {
    attribute_query<float>(sys, index, pname, params.address);
}

void glGetVertexAttribPointerv(system *sys, unsigned index, unsigned pname, ptr<unsigned> pointer) {
    es2_call gl(sys);
    if (!gl) {
        return;
    }
    if (index >= gles2_max_vertex_attribs) {
        return gl.error(gl_invalid_value);
    }
    if (pname != 0x8645) {
        return gl.error(gl_invalid_enum);
    }
    if (pointer) {
        // This is the value last given to `glVertexAttribPointer`, so it may be an offset into a
        // buffer and not a guest address. A null destination is ignored, but only after the index
        // and `pname` were checked.
        gl.guest.write(pointer, static_cast<unsigned>(gl->attributes[index].array.pointer));
    }
}

}  // namespace ulmaro::dispatch
