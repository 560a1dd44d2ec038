/*
 * Carries out the fixed-function calls of OpenGL ES 1.1 as changes to the calling thread's
 * context: matrices, current vertex values, array layouts, lights, material, fog and texture
 * environment. Nothing is drawn here. Entry points that take floats, fixed-point numbers or guest
 * addresses convert their arguments and meet in shared helpers, which work through a gl1_call.
 * Without a current context a call does nothing; otherwise arguments are checked and a failure is
 * recorded as a GL error. The matrix mode and the client texture unit set by one call decide what
 * later calls change.
 */
#include "dispatch/libraries/gles1/gles1_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include <glm/mat4x4.hpp>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gl_call.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_texture0 = 0x84C0;
constexpr std::uint32_t gl_point_sprite_oes = 0x8861;
constexpr std::uint32_t gl_texture_env = 0x2300;
constexpr std::uint32_t gl_texture_env_color = 0x2201;
constexpr std::uint32_t gl_rgb_scale = 0x8573;
constexpr std::uint32_t gl_alpha_scale = 0x0D1C;
constexpr std::uint32_t gl_float = 0x1406;
constexpr std::uint32_t gl_fixed = 0x140C;

// The input has 16 fraction bits: 65536 gives 1.0, 98304 gives 1.5 and -32768 gives -0.5. A float
// holds 24 significant bits, so large inputs with many bits set are rounded.
float fixed_to_float(int v) {
    return static_cast<float>(v) * (1.0f / 65536.0f);
}

// A float taken to an integer toward zero, saturated (NaN gives 0).
std::int32_t truncate(float v) {
    // NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
    // it is dealt with first.
    if (std::isnan(v)) {
        return 0;
    }
    // The clamp works in double because 2147483647 has no exact float. As a float the upper bound
    // would round up to 2147483648, which does not fit the result.
    return static_cast<std::int32_t>(std::clamp(static_cast<double>(v), -2147483648.0, 2147483647.0));
}

// The calling thread's ES 1.1 context with what a call needs of the system.
struct gl1_call : gl_call_of<egl_context_es1> {
    // The current context may be missing. Callers therefore test the object before they use the
    // arrow operator on it.
    explicit gl1_call(system *sys)
        : gl_call_of(sys, get_current_es1_context(sys)) {}

    // Records a non-zero code; true when there was none.
    bool check(std::uint32_t code) const {
        if (code != 0) {
            error(code);
        }
        return code == 0;
    }
    // The count 32-bit values at the address; GL_INVALID_VALUE for a null or unreadable range.
    template <typename T> bool read(std::uint32_t address, T *values, std::uint32_t count) const {
        return guest.read(address, std::span<T>(values, count));
    }
    // Fixed-point values read and converted.
    bool read_fixed(std::uint32_t address, float *values, std::uint32_t count) const {
        // The buffer holds one 4x4 matrix, so count must not be above 16. The caller's values are
        // written only after the whole read has succeeded.
        std::int32_t raw[16] = {};
        if (!read(address, raw, count)) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; i++) {
            values[i] = fixed_to_float(raw[i]);
        }
        return true;
    }
};

// glm indexes the column first, so m[3] is the translation column. With l = 0 and r = 320, x is
// multiplied by 2/320 and moved by -1, which takes 0 to -1 and 320 to 1.
glm::mat4 ortho_matrix(float l, float r, float b, float t, float n, float f) {
    glm::mat4 m(1.0f);
    m[0][0] = 2.0f / (r - l);
    m[1][1] = 2.0f / (t - b);
    m[2][2] = -2.0f / (f - n);
    m[3][0] = -(r + l) / (r - l);
    m[3][1] = -(t + b) / (t - b);
    m[3][2] = -(f + n) / (f - n);
    return m;
}

// The -1 in m[2][3] puts -z into w, which makes the later division by w a perspective one. With n
// = 1 and f = 3, m[2][2] is -2 and m[3][2] is -3: a point at z = -1 gets depth -1 with w 1, and
// one at z = -3 gets 3 with w 3, so the planes land on -1 and 1.
glm::mat4 frustum_matrix(float l, float r, float b, float t, float n, float f) {
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f * n / (r - l);
    m[1][1] = 2.0f * n / (t - b);
    m[2][0] = (r + l) / (r - l);
    m[2][1] = (t + b) / (t - b);
    m[2][2] = -(f + n) / (f - n);
    m[2][3] = -1.0f;
    m[3][2] = -2.0f * f * n / (f - n);
    return m;
}

// The new matrix goes on the right, so it acts on a vertex before everything the current matrix
// already holds. Swapping the operands would reverse the effect of a chain of matrix calls. The
// caller must have tested gl.
void multiply(gl1_call &gl, const glm::mat4 &m) {
    glm::mat4 &current = gl->current_matrix();
    current = current * m;
}

void rotate(system *sys, float angle, float x, float y, float z) {
    gl1_call gl(sys);
    // A zero axis has no direction and its length would be a divisor of 0 below, so the current
    // matrix is left as it is.
    if (!gl || (x == 0.0f && y == 0.0f && z == 0.0f)) {
        return;
    }
    // The angle comes in degrees and the factor is pi / 180, so 90 becomes about 1.5708.
    const float radians = angle * 0.017453292f;
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float length = std::sqrt(x * x + y * y + z * z);
    // The formula below holds for an axis of length 1 only; with a longer one it would scale as
    // well as rotate.
    x /= length;
    y /= length;
    z /= length;
    const float d = 1.0f - c;
    // Each assignment fills one column. For 90 degrees about z, c is 0 and s and d are 1, so the
    // first column becomes (0, 1, 0) and the second (-1, 0, 0): x turns onto y.
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(x * x * d + c, x * y * d + z * s, x * z * d - y * s, 0.0f);
    m[1] = glm::vec4(x * y * d - z * s, y * y * d + c, y * z * d + x * s, 0.0f);
    m[2] = glm::vec4(x * z * d + y * s, y * z * d - x * s, z * z * d + c, 0.0f);
    multiply(gl, m);
}

void scale(system *sys, float x, float y, float z) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    glm::mat4 &m = gl->current_matrix();
    // Multiplying the first three columns equals a multiplication by a scale matrix on the right.
    // The fourth column, the translation so far, must stay as it is.
    m[0] *= x;
    m[1] *= y;
    m[2] *= z;
}

void translate(system *sys, float x, float y, float z) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    glm::mat4 &m = gl->current_matrix();
    // Only the last column changes when a translation matrix is multiplied in on the right. The
    // offset is measured along the current axes: after a scale of 2, a translation by 3 in x moves
    // the column by 6.
    m[3] += x * m[0] + y * m[1] + z * m[2];
}

void load_matrix(gl1_call &gl, const float *values, bool multiply_in) {
    glm::mat4 m;
    for (int i = 0; i < 16; i++) {
        // The guest's array is stored column by column, as glm's is. Index 13 goes to column 3,
        // row 1, which is the y translation.
        m[i / 4][i % 4] = values[i];
    }
    glm::mat4 &current = gl->current_matrix();
    current = multiply_in ? current * m : m;
}

void matrix_from_guest(system *sys, std::uint32_t address, bool fixed, bool multiply_in) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    float values[16];
    // All 16 values are read before the current matrix is touched, so an unreadable address leaves
    // it unchanged.
    if (fixed ? gl.read_fixed(address, values, 16) : gl.read(address, values, 16)) {
        load_matrix(gl, values, multiply_in);
    }
}

void set_colour(system *sys, float r, float g, float b, float a) {
    gl1_call gl(sys);
    if (gl) {
        gl->current_colour[0] = r;
        gl->current_colour[1] = g;
        gl->current_colour[2] = b;
        gl->current_colour[3] = a;
    }
}

void set_normal(system *sys, float x, float y, float z) {
    gl1_call gl(sys);
    if (gl) {
        gl->current_normal[0] = x;
        gl->current_normal[1] = y;
        gl->current_normal[2] = z;
    }
}

void set_texcoord(system *sys, unsigned target, float s, float t, float r, float q) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The subtraction is unsigned: a target below gl_texture0 wraps to a huge number and fails the
    // same test as one that is too high. The light and clip plane lookups work the same way.
    const std::uint32_t unit = target - gl_texture0;
    if (unit >= gles1_texture_units) {
        gl.error(gl_invalid_enum);
        return;
    }
    float *c = gl->units[unit].current_texcoord;
    c[0] = s;
    c[1] = t;
    c[2] = r;
    c[3] = q;
}

void client_state(system *sys, unsigned array, bool on) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    int bit = -1;
    switch (array) {
    case 0x8074:
        bit = vertex_flag::vertex_array;
        break;
    case 0x8076:
        bit = vertex_flag::color_array;
        break;
    case 0x8075:
        bit = vertex_flag::normal_array;
        break;
    // Texture coordinate arrays have a flag for each unit, so the unit last chosen with
    // glClientActiveTexture decides which one is switched.
    case 0x8078:
        bit = vertex_flag::texcoord_array(static_cast<int>(gl->client_active_texture));
        break;
    case 0x8844:
        bit = vertex_flag::matrix_index_array;
        break;
    case 0x86AD:
        bit = vertex_flag::weight_array;
        break;
    case 0x8B9C:
        bit = vertex_flag::point_size_array;
        break;
    default:
        gl.error(gl_invalid_enum);
        return;
    }
    // Any array switched on or off changes the layout, even one whose data lives in a buffer.
    gl->vertex_layout_changed = true;
    gl->set_vertex_flag(bit, on);
}

// The checks of the pointer calls, then the assignment: GL_INVALID_VALUE for a bad size or
// stride, GL_INVALID_ENUM for a type the record does not take.
void set_pointer(gl1_call &gl, gles_vertex_array &array, bool size_ok, int size, unsigned type, int stride,
    unsigned pointer) {
    // Size and stride are judged before assign is called, so a call with both a bad stride and a
    // bad type reports the stride.
    if (stride < 0 || !size_ok) {
        gl.error(gl_invalid_value);
        return;
    }
    // As in OpenGL ES, an array belongs to the buffer bound when its pointer is set, so the
    // present binding is passed along with the pointer.
    if (!array.assign(size, type, stride, pointer, gl->array_buffer_binding)) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl->vertex_layout_changed = true;
}

void set_alpha_func(system *sys, unsigned func, float ref) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (func < 0x0200 || func > 0x0207) {
        gl.error(gl_invalid_enum);
        return;
    }
    // The eight functions become 0 to 7 in a field of three bits, so 0x0204 is stored as 4. The
    // old value must be cleared first: or-ing 4 onto an old 3 would give 7.
    const std::uint64_t mask = 7ull << fragment_flag::alpha_func_shift;
    gl->fragment_flags = (gl->fragment_flags & ~mask) | (static_cast<std::uint64_t>(func - 0x0200)
                                                            << fragment_flag::alpha_func_shift);
    gl->alpha_test_ref = ref;
}

void set_point_size(system *sys, float size) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (size <= 0.0f) {
        gl.error(gl_invalid_value);
        return;
    }
    gl->point_size = size;
}

void point_parameter(system *sys, unsigned pname, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    float values[3] = {};
    // One pname takes three values and the rest are read as one. Reading three for each could run
    // past the guest's variable and fail a valid call.
    const std::uint32_t count = pname == 0x8129 ? 3 : 1;
    if (fixed ? gl.read_fixed(address, values, count) : gl.read(address, values, count)) {
        // The name itself is judged by the context, after the read, and check records the code it
        // returns.
        gl.check(gl->set_point_parameter(pname, values));
    }
}

void point_parameter_one(system *sys, unsigned pname, float value) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // This pname takes three values and only one is at hand here, so it must not reach
    // set_point_parameter with a pointer to a single float.
    if (pname == 0x8129) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl.check(gl->set_point_parameter(pname, &value));
}

// The record of light, or null with GL_INVALID_ENUM recorded.
egl_context_es1::light *light_of(gl1_call &gl, unsigned light) {
    const std::uint32_t index = light - 0x4000;
    if (index >= gles1_lights) {
        gl.error(gl_invalid_enum);
        return nullptr;
    }
    return &gl->lights[index];
}

// The values a light pname takes: 0 for a pname it does not take.
std::uint32_t light_value_count(unsigned pname, bool vector) {
    // These names take one value and are accepted by both forms of the call. The names below need
    // an array, so the single-value form gets 0 for them and reports an error.
    if (pname >= 0x1205 && pname <= 0x1209) {
        return 1;
    }
    if (!vector) {
        return 0;
    }
    if (pname >= 0x1200 && pname <= 0x1203) {
        return 4;
    }
    return pname == 0x1204 ? 3 : 0;
}

void set_light(gl1_call &gl, egl_context_es1::light &l, unsigned pname, const float *v) {
    switch (pname) {
    case 0x1200:
        std::copy(v, v + 4, l.ambient);
        break;
    case 0x1201:
        std::copy(v, v + 4, l.diffuse);
        break;
    case 0x1202:
        std::copy(v, v + 4, l.specular);
        break;
    case 0x1203:
        // OpenGL ES transforms positions and spot directions by the modelview matrix in force at
        // the call. These two therefore go through the context, while the colours are plain
        // copies.
        gl->set_light_position(l, v);
        break;
    case 0x1204:
        gl->set_light_spot_direction(l, v);
        break;
    case 0x1205:
        l.spot_exponent = v[0];
        break;
    case 0x1206:
        l.spot_cutoff = v[0];
        break;
    default:
        // Callers have checked the name with light_value_count, so only 0x1207 to 0x1209 get here
        // and the index is 0 to 2. An unchecked name would write outside the array.
        l.attenuation[pname - 0x1207] = v[0];
        break;
    }
}

void light_one(system *sys, unsigned light, unsigned pname, float value) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The light is checked before the name, and light_of has already recorded the error when it
    // returns null.
    egl_context_es1::light *l = light_of(gl, light);
    if (!l) {
        return;
    }
    if (light_value_count(pname, false) == 0) {
        gl.error(gl_invalid_enum);
        return;
    }
    set_light(gl, *l, pname, &value);
}

void light_vector(system *sys, unsigned light, unsigned pname, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    egl_context_es1::light *l = light_of(gl, light);
    if (!l) {
        return;
    }
    const std::uint32_t count = light_value_count(pname, true);
    if (count == 0) {
        gl.error(gl_invalid_enum);
        return;
    }
    float values[4] = {};
    if (fixed ? gl.read_fixed(address, values, count) : gl.read(address, values, count)) {
        set_light(gl, *l, pname, values);
    }
}

void light_model_one(system *sys, unsigned pname, float value) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The other light model name, 0x0B53, needs four values and is taken by light_model_vector
    // only.
    if (pname != 0x0B52) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl->set_vertex_flag(vertex_flag::two_side, value != 0.0f);
}

void light_model_vector(system *sys, unsigned pname, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (pname != 0x0B52 && pname != 0x0B53) {
        gl.error(gl_invalid_enum);
        return;
    }
    // The colour takes four values and the two-sided switch one, so only that much guest memory
    // has to be readable.
    const std::uint32_t count = pname == 0x0B53 ? 4 : 1;
    float values[4] = {};
    if (!(fixed ? gl.read_fixed(address, values, count) : gl.read(address, values, count))) {
        return;
    }
    if (pname == 0x0B52) {
        gl->set_vertex_flag(vertex_flag::two_side, values[0] != 0.0f);
    } else {
        std::copy(values, values + 4, gl->light_model_ambient);
    }
}

void material_one(system *sys, unsigned face, unsigned pname, float value) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (face != 0x0408 || pname != 0x1601) {
        gl.error(gl_invalid_enum);
        return;
    }
    // Both ends of the range are allowed: 0 and 128 pass.
    if (value < 0.0f || value > 128.0f) {
        gl.error(gl_invalid_value);
        return;
    }
    gl->material_shininess = value;
}

void material_vector(system *sys, unsigned pname, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    float *target = nullptr;
    switch (pname) {
    case 0x1200:
        target = gl->material_ambient;
        break;
    case 0x1201:
        target = gl->material_diffuse;
        break;
    case 0x1202:
        target = gl->material_specular;
        break;
    case 0x1600:
        target = gl->material_emission;
        break;
    // These two leave target null. The first sets a single float and the second sets two arrays,
    // so both are handled separately after the read and never use target.
    case 0x1601:
    case 0x1602:
        break;
    default:
        gl.error(gl_invalid_enum);
        return;
    }
    const std::uint32_t count = pname == 0x1601 ? 1 : 4;
    float values[4] = {};
    if (!(fixed ? gl.read_fixed(address, values, count) : gl.read(address, values, count))) {
        return;
    }
    // The name was checked before the read, so the last branch is reached only with a target set
    // above.
    if (pname == 0x1601) {
        gl->material_shininess = values[0];
    } else if (pname == 0x1602) {
        std::copy(values, values + 4, gl->material_ambient);
        std::copy(values, values + 4, gl->material_diffuse);
    } else {
        std::copy(values, values + 4, target);
    }
}

// A fog parameter of one value; the mode as the integer the call gives.
void set_fog(gl1_call &gl, unsigned pname, float value, std::int32_t mode) {
    // value and mode are two readings of the same argument, and only the mode name uses the
    // second. Callers work out both because the fixed-point form scales numbers but passes the
    // mode as a plain integer.
    switch (pname) {
    case 0x0B62:
        gl->fog_density = value;
        break;
    case 0x0B63:
        gl->fog_start = value;
        break;
    case 0x0B64:
        gl->fog_end = value;
        break;
    case 0x0B65: {
        unsigned code = 0;
        // The mode numbers of the API do not fit the two bits kept in fragment_flags, so they are
        // first mapped to the context's own small codes. An unknown mode returns before the flags
        // are changed.
        if (mode == 0x2601) {
            code = fog_linear;
        } else if (mode == 0x0800) {
            code = fog_exp;
        } else if (mode == 0x0801) {
            code = fog_exp2;
        } else {
            gl.error(gl_invalid_enum);
            return;
        }
        // The old code is cleared before the new one is put in; otherwise the bits of both modes
        // would mix.
        const std::uint64_t mask = 3ull << fragment_flag::fog_mode_shift;
        gl->fragment_flags = (gl->fragment_flags & ~mask) | (static_cast<std::uint64_t>(code)
                                                                << fragment_flag::fog_mode_shift);
        break;
    }
    default:
        gl.error(gl_invalid_enum);
        break;
    }
}

// Covers the four names with a single value. The fog colour comes right after them and is accepted
// by fog_vector only; in glFogf or glFogx it ends in the default case of set_fog.
bool fog_single(unsigned pname) {
    return pname >= 0x0B62 && pname <= 0x0B65;
}

void fog_vector(system *sys, unsigned pname, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (pname == 0x0B66) {
        float colour[4];
        if (fixed ? gl.read_fixed(address, colour, 4) : gl.read(address, colour, 4)) {
            std::copy(colour, colour + 4, gl->fog_colour);
        }
        return;
    }
    // The name is tested before the read, so an unknown one is reported as such even if the
    // address is bad too.
    if (!fog_single(pname)) {
        gl.error(gl_invalid_enum);
        return;
    }
    // The word is fetched once as raw bits and interpreted afterwards. In fixed form the mode is
    // the integer itself, so 0x2601 stays 0x2601. In float form the guest stores 9729.0, which
    // truncate turns into the same 0x2601.
    std::uint32_t raw = 0;
    if (!gl.read(address, &raw, 1)) {
        return;
    }
    float value = 0.0f;
    std::int32_t mode = 0;
    if (fixed) {
        mode = static_cast<std::int32_t>(raw);
        value = fixed_to_float(mode);
    } else {
        std::memcpy(&value, &raw, 4);
        mode = truncate(value);
    }
    set_fog(gl, pname, value, mode);
}

void tex_env(system *sys, unsigned target, unsigned pname, std::int32_t value) {
    gl1_call gl(sys);
    if (gl) {
        gl.check(gl->set_tex_env(target, pname, value));
    }
}

// The integer the float forms give to a point-sprite target: 0.0 and 1.0, else a refused value.
std::int32_t sprite_value(float v) {
    // Truncation would turn 0.5 into 0 and let it pass as a valid switch value; here it becomes
    // -1.
    return v == 0.0f ? 0 : (v == 1.0f ? 1 : -1);
}

void tex_env_vector(system *sys, unsigned target, unsigned pname, std::uint32_t address, int form) {
    // form: 0 integer, 1 float, 2 fixed.
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (target != gl_point_sprite_oes && target != gl_texture_env) {
        gl.error(gl_invalid_enum);
        return;
    }
    const bool colour = target == gl_texture_env && pname == gl_texture_env_color;
    // The words are kept untyped because form decides only later whether they are integers, floats
    // or fixed-point numbers.
    std::uint32_t raw[4] = {};
    if (!gl.read(address, raw, colour ? 4 : 1)) {
        return;
    }
    const auto as_float = [&](int i) {
        float f;
        // Copying the bytes reads the bits as a float without breaking the language's aliasing
        // rules, which a pointer cast would do.
        std::memcpy(&f, &raw[i], 4);
        return f;
    };
    const auto as_int = [&](int i) { return static_cast<std::int32_t>(raw[i]); };
    if (colour) {
        float c[4];
        for (int i = 0; i < 4; i++) {
            c[i] = form == 0 ? static_cast<float>(as_int(i) / 255.0) : form == 1 ? as_float(i)
                                                                                 : fixed_to_float(as_int(i));
        }
        gl.check(gl->set_tex_env_colour(target, c));
        return;
    }
    // The plain integer serves the integer form and most fixed-point cases, since modes and other
    // enumerated values are passed unscaled there. Only the two scale names carry a real number:
    // 0x20000 becomes 2.0 and then 2. Converting a mode in the same way would reduce it to a
    // useless small number.
    std::int32_t value = as_int(0);
    if (form == 1) {
        value = target == gl_point_sprite_oes ? sprite_value(as_float(0)) : truncate(as_float(0));
    } else if (form == 2 && target == gl_texture_env && (pname == gl_rgb_scale || pname == gl_alpha_scale)) {
        value = truncate(fixed_to_float(value));
    }
    gl.check(gl->set_tex_env(target, pname, value));
}

void get_tex_env(system *sys, unsigned target, unsigned pname, std::uint32_t address, std::uint32_t kind) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    gles_query_values values;
    // On an error the function returns before the write, so the guest's memory keeps what it held.
    // The unit asked is the active texture unit, not the client one that the array calls use.
    if (!gl.check(gl->get_tex_env(gl->active_texture_unit, target, pname, values, kind))) {
        return;
    }
    std::uint8_t bytes[64];
    values.pack(kind, bytes);
    // Only the bytes that the answer takes in the requested kind are written, not the whole
    // buffer, so the guest's memory behind the result is left alone.
    gl.guest.write(address, std::span<const std::uint8_t>(bytes, values.byte_size(kind)));
}

void clip_plane(system *sys, unsigned plane, std::uint32_t address, bool fixed) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    const std::uint32_t index = plane - 0x3000;
    if (index >= gles1_clip_planes) {
        gl.error(gl_invalid_enum);
        return;
    }
    float equation[4];
    // All four coefficients must be readable before the plane is replaced; a failed read leaves
    // the old plane in place.
    if (fixed ? gl.read_fixed(address, equation, 4) : gl.read(address, equation, 4)) {
        gl->set_clip_plane(index, equation);
    }
}

}  // namespace

void glMatrixMode(system *sys, unsigned mode) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (mode != gl_modelview && mode != gl_projection && mode != gl_texture && mode != gl_matrix_palette_oes) {
        gl.error(gl_invalid_operation);
        return;
    }
    // Only the choice is stored. The load, multiply, push and pop calls find what they work on
    // through current_matrix and current_stack, so this call has to come before them.
    gl->matrix_mode = mode;
}

void glLoadIdentity(system *sys) {
    gl1_call gl(sys);
    if (gl) {
        gl->current_matrix() = glm::mat4(1.0f);
    }
}

// The four calls that take a matrix from the guest differ only in the two flags they pass: whether
// the values are fixed-point, and whether the matrix is multiplied in or replaces the current one.
void glLoadMatrixf(system *sys, ptr<const float> m) {
    matrix_from_guest(sys, m.address, false, false);
}

void glLoadMatrixx(system *sys, ptr<const int> m) {
    matrix_from_guest(sys, m.address, true, false);
}

void glMultMatrixf(system *sys, ptr<const float> m) {
    matrix_from_guest(sys, m.address, false, true);
}

void glMultMatrixx(system *sys, ptr<const int> m) {
    matrix_from_guest(sys, m.address, true, true);
}

void glOrthof(system *sys, float left, float right, float bottom, float top, float near_plane, float far_plane) {
    gl1_call gl(sys);
    if (gl) {
        multiply(gl, ortho_matrix(left, right, bottom, top, near_plane, far_plane));
    }
}

void glOrthox(system *sys, int left, int right, int bottom, int top, int near_plane, int far_plane) {
    // The values are converted before any arithmetic, so the differences and quotients of the
    // matrix are worked out in float and cannot overflow an integer.
    glOrthof(sys, fixed_to_float(left), fixed_to_float(right), fixed_to_float(bottom), fixed_to_float(top),
        fixed_to_float(near_plane), fixed_to_float(far_plane));
}

void glFrustumf(system *sys, float left, float right, float bottom, float top, float near_plane, float far_plane) {
    gl1_call gl(sys);
    if (gl) {
        multiply(gl, frustum_matrix(left, right, bottom, top, near_plane, far_plane));
    }
}

void glFrustumx(system *sys, int left, int right, int bottom, int top, int near_plane, int far_plane) {
    glFrustumf(sys, fixed_to_float(left), fixed_to_float(right), fixed_to_float(bottom), fixed_to_float(top),
        fixed_to_float(near_plane), fixed_to_float(far_plane));
}

void glRotatef(system *sys, float angle, float x, float y, float z) {
    rotate(sys, angle, x, y, z);
}

void glRotatex(system *sys, int angle, int x, int y, int z) {
    // The angle is fixed-point degrees like the other arguments: 90 degrees arrives as 5898240.
    rotate(sys, fixed_to_float(angle), fixed_to_float(x), fixed_to_float(y), fixed_to_float(z));
}

void glScalef(system *sys, float x, float y, float z) {
    scale(sys, x, y, z);
}

void glScalex(system *sys, int x, int y, int z) {
    scale(sys, fixed_to_float(x), fixed_to_float(y), fixed_to_float(z));
}

void glTranslatef(system *sys, float x, float y, float z) {
    translate(sys, x, y, z);
}

void glTranslatex(system *sys, int x, int y, int z) {
    translate(sys, fixed_to_float(x), fixed_to_float(y), fixed_to_float(z));
}

void glPushMatrix(system *sys) {
    gl1_call gl(sys);
    if (gl) {
        gles1_matrix_stack *stack = gl->current_stack();
        // current_stack gives null when the matrix mode has no stack to push on, which is reported
        // as an invalid operation. Otherwise the code from push is recorded, and 0 means success.
        gl.check(stack ? stack->push() : gl_invalid_operation);
    }
}

void glPopMatrix(system *sys) {
    gl1_call gl(sys);
    if (gl) {
        gles1_matrix_stack *stack = gl->current_stack();
        gl.check(stack ? stack->pop() : gl_invalid_operation);
    }
}

void glCurrentPaletteMatrixOES(system *sys, unsigned index) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The mode is tested first, so a call in the wrong mode reports that even if the index is bad
    // as well. The range test matters later: glLoadPaletteFromModelViewMatrixOES uses the stored
    // index without checking it again.
    if (gl->matrix_mode != gl_matrix_palette_oes) {
        gl.error(gl_invalid_operation);
    } else if (index >= gles1_palette_matrices) {
        gl.error(gl_invalid_value);
    } else {
        gl->current_palette_matrix = index;
    }
}

void glLoadPaletteFromModelViewMatrixOES(system *sys) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (gl->matrix_mode != gl_matrix_palette_oes) {
        gl.error(gl_invalid_operation);
        return;
    }
    // The top of the modelview stack is copied, whatever the matrix mode selects. Later changes to
    // the modelview matrix do not reach the palette until this is called again.
    gl->palette[gl->current_palette_matrix] = gl->modelview_stack.top();
}

void glColor4f(system *sys, float r, float g, float b, float a) {
    set_colour(sys, r, g, b, a);
}

void glColor4x(system *sys, int r, int g, int b, int a) {
    set_colour(sys, fixed_to_float(r), fixed_to_float(g), fixed_to_float(b), fixed_to_float(a));
}

void glColor4ub(system *sys, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    // The full range of a byte maps onto 0 to 1: 255 gives exactly 1.0 and 51 gives 0.2.
    set_colour(sys, static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0),
        static_cast<float>(a / 255.0));
}

void glNormal3f(system *sys, float x, float y, float z) {
    // The vector is stored as given and is not brought to length 1 here.
    set_normal(sys, x, y, z);
}

void glNormal3x(system *sys, int x, int y, int z) {
    set_normal(sys, fixed_to_float(x), fixed_to_float(y), fixed_to_float(z));
}

void glMultiTexCoord4f(system *sys, unsigned target, float s, float t, float r, float q) {
    set_texcoord(sys, target, s, t, r, q);
}

void glMultiTexCoord4x(system *sys, unsigned target, int s, int t, int r, int q) {
    set_texcoord(sys, target, fixed_to_float(s), fixed_to_float(t), fixed_to_float(r), fixed_to_float(q));
}

void glClientActiveTexture(system *sys, unsigned texture) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    const std::uint32_t unit = texture - gl_texture0;
    if (unit >= gles1_texture_units) {
        gl.error(gl_invalid_enum);
        return;
    }
    // Stored as an index from 0, not as the API's number. It is kept apart from
    // active_texture_unit, so choosing a unit for arrays does not change the unit that the texture
    // environment queries use.
    gl->client_active_texture = unit;
}

void glEnableClientState(system *sys, unsigned array) {
    client_state(sys, array, true);
}

void glDisableClientState(system *sys, unsigned array) {
    client_state(sys, array, false);
}

void glVertexPointer(system *sys, int size, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (gl) {
        // Positions have two to four components; one is refused through the size flag with
        // GL_INVALID_VALUE.
        set_pointer(gl, gl->vertex_array, size >= 2 && size <= 4, size, type, stride, pointer);
    }
}

void glColorPointer(system *sys, int size, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (gl) {
        // Colours must have four components; a size of 3 is refused.
        set_pointer(gl, gl->colour_array, size == 4, size, type, stride, pointer);
    }
}

void glNormalPointer(system *sys, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (gl) {
        // A normal has three components and the call has no size argument, so the size test is
        // passed by a constant.
        set_pointer(gl, gl->normal_array, true, 3, type, stride, pointer);
    }
}

void glTexCoordPointer(system *sys, int size, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (gl) {
        // The array belongs to the unit that glClientActiveTexture last selected, so that call has
        // to come first when several units are set up.
        set_pointer(gl, gl->client_unit().texcoord_array, size >= 2 && size <= 4, size, type, stride, pointer);
    }
}

void glPointSizePointerOES(system *sys, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The type is tested ahead of set_pointer, so for this array a wrong type is reported before a
    // negative stride.
    if (type != gl_float && type != gl_fixed) {
        gl.error(gl_invalid_enum);
        return;
    }
    set_pointer(gl, gl->point_size_array, true, 1, type, stride, pointer);
}

void glWeightPointerOES(system *sys, int size, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (gl) {
        // The type test is part of the size flag, so a wrong type here is recorded as
        // GL_INVALID_VALUE, as in glMatrixIndexPointerOES.
        set_pointer(gl, gl->weight_array, (type == gl_float || type == gl_fixed) && size >= 1 && size <= 4, size,
            type, stride, pointer);
    }
}

void glMatrixIndexPointerOES(system *sys, int size, unsigned type, int stride, unsigned pointer) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (stride < 0 || type != 0x1401 || size < 1 || size > 4) {
        gl.error(gl_invalid_value);
        return;
    }
    set_pointer(gl, gl->matrix_index_array, true, size, type, stride, pointer);
    // The number of matrices for each vertex is also kept in vertex_flags, less one, so that 1 to
    // 4 fit two bits; a size of 3 is stored as 2. The size check above is what keeps the shifted
    // value from spilling into the neighbouring flags.
    const std::uint64_t mask = 3ull << vertex_flag::matrix_count_shift;
    gl->vertex_flags = (gl->vertex_flags & ~mask) | (static_cast<std::uint64_t>(size - 1)
                                                        << vertex_flag::matrix_count_shift);
}

void glGetPointerv(system *sys, unsigned pname, ptr<unsigned> params) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    std::uint32_t pointer = 0;
    switch (pname) {
    case 0x808E:
        pointer = gl->vertex_array.pointer;
        break;
    case 0x808F:
        pointer = gl->normal_array.pointer;
        break;
    case 0x8090:
        pointer = gl->colour_array.pointer;
        break;
    case 0x8092:
        // Texture coordinates have an array for each unit; the answer is for the client unit
        // selected at present.
        pointer = gl->client_unit().texcoord_array.pointer;
        break;
    case 0x898C:
        pointer = gl->point_size_array.pointer;
        break;
    default:
        gl.error(gl_invalid_enum);
        return;
    }
    // The guest gets back the value it passed to the pointer call. An unknown name has returned
    // before this, so nothing is written for it.
    gl.guest.write(params.cast<std::uint32_t>(), pointer);
}

void glAlphaFunc(system *sys, unsigned func, float ref) {
    set_alpha_func(sys, func, ref);
}

void glAlphaFuncx(system *sys, unsigned func, int ref) {
    set_alpha_func(sys, func, fixed_to_float(ref));
}

void glShadeModel(system *sys, unsigned mode) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    if (mode != 0x1D00 && mode != 0x1D01) {
        gl.error(gl_invalid_enum);
        return;
    }
    // Two modes pass the check, so one flag is enough: 0x1D00 sets it and 0x1D01 clears it.
    gl->set_fragment_flag(fragment_flag::flat_shading, mode == 0x1D00);
}

void glLogicOp(system *sys, unsigned opcode) {
    gl1_call gl(sys);
    if (!gl) {
        return;
    }
    // The sixteen operations are numbered without gaps, so a range test is enough, and the number
    // is stored unchanged.
    if (opcode < 0x1500 || opcode > 0x150F) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl->logic_op = opcode;
}

// OpenGL ES lets an implementation ignore hints, so the arguments are not even taken.
void glHint(system *) {}

void glPointSize(system *sys, float size) {
    set_point_size(sys, size);
}

void glPointSizex(system *sys, int size) {
    set_point_size(sys, fixed_to_float(size));
}

void glPointParameterf(system *sys, unsigned pname, float param) {
    // The single-value forms pass the number itself and the vector forms below pass a guest
    // address, so only the latter can fail on unreadable memory.
    point_parameter_one(sys, pname, param);
}

void glPointParameterx(system *sys, unsigned pname, int param) {
    point_parameter_one(sys, pname, fixed_to_float(param));
}

void glPointParameterfv(system *sys, unsigned pname, ptr<const float> params) {
    point_parameter(sys, pname, params.address, false);
}

void glPointParameterxv(system *sys, unsigned pname, ptr<const int> params) {
    point_parameter(sys, pname, params.address, true);
}

void glLightf(system *sys, unsigned light, unsigned pname, float param) {
    light_one(sys, light, pname, param);
}

void glLightx(system *sys, unsigned light, unsigned pname, int param) {
    light_one(sys, light, pname, fixed_to_float(param));
}

void glLightfv(system *sys, unsigned light, unsigned pname, ptr<const float> params) {
    // The last argument tells light_vector how to read the guest's words: false for floats, true
    // for fixed-point numbers.
    light_vector(sys, light, pname, params.address, false);
}

void glLightxv(system *sys, unsigned light, unsigned pname, ptr<const int> params) {
    light_vector(sys, light, pname, params.address, true);
}

void glLightModelf(system *sys, unsigned pname, float param) {
    light_model_one(sys, pname, param);
}

void glLightModelx(system *sys, unsigned pname, int param) {
    light_model_one(sys, pname, fixed_to_float(param));
}

void glLightModelfv(system *sys, unsigned pname, ptr<const float> params) {
    light_model_vector(sys, pname, params.address, false);
}

void glLightModelxv(system *sys, unsigned pname, ptr<const int> params) {
    light_model_vector(sys, pname, params.address, true);
}

void glMaterialf(system *sys, unsigned face, unsigned pname, float param) {
    material_one(sys, face, pname, param);
}

void glMaterialx(system *sys, unsigned face, unsigned pname, int param) {
    material_one(sys, face, pname, fixed_to_float(param));
}

void glMaterialfv(system *sys, unsigned, unsigned pname, ptr<const float> params) {
    material_vector(sys, pname, params.address, false);
}

void glMaterialxv(system *sys, unsigned, unsigned pname, ptr<const int> params) {
    material_vector(sys, pname, params.address, true);
}

void glFogf(system *sys, unsigned pname, float param) {
    gl1_call gl(sys);
    if (gl) {
        // The argument is passed twice, as a number and as a possible mode. A mode given as a
        // float, such as 2048.0, becomes the integer 0x0800 again.
        set_fog(gl, pname, param, truncate(param));
    }
}

void glFogx(system *sys, unsigned pname, int param) {
    gl1_call gl(sys);
    if (gl) {
        // The mode is the raw argument, because enumerated values are not scaled in fixed-point
        // calls. Converted, 0x0801 would be about 0.03 and match no mode.
        set_fog(gl, pname, fixed_to_float(param), param);
    }
}

void glFogfv(system *sys, unsigned pname, ptr<const float> params) {
    fog_vector(sys, pname, params.address, false);
}

void glFogxv(system *sys, unsigned pname, ptr<const int> params) {
    fog_vector(sys, pname, params.address, true);
}

void glTexEnvi(system *sys, unsigned target, unsigned pname, int param) {
    tex_env(sys, target, pname, param);
}

void glTexEnvf(system *sys, unsigned target, unsigned pname, float param) {
    // Point sprite switches must be exactly 0.0 or 1.0, so they go through sprite_value; for other
    // targets the fraction is dropped.
    tex_env(sys, target, pname, target == gl_point_sprite_oes ? sprite_value(param) : truncate(param));
}

void glTexEnvx(system *sys, unsigned target, unsigned pname, int param) {
    const bool scale_pname = pname == gl_rgb_scale || pname == gl_alpha_scale;
    // Only the two scales are real numbers in fixed-point form: 0x40000 becomes 4. Other values
    // are enumerated and go through unchanged.
    tex_env(sys, target, pname, scale_pname ? truncate(fixed_to_float(param)) : param);
}

void glTexEnviv(system *sys, unsigned target, unsigned pname, ptr<const int> params) {
    // The last argument is the form of the guest's words, which decides in tex_env_vector how they
    // are converted.
    tex_env_vector(sys, target, pname, params.address, 0);
}

void glTexEnvfv(system *sys, unsigned target, unsigned pname, ptr<const float> params) {
    tex_env_vector(sys, target, pname, params.address, 1);
}

void glTexEnvxv(system *sys, unsigned target, unsigned pname, ptr<const int> params) {
    tex_env_vector(sys, target, pname, params.address, 2);
}

void glGetTexEnvfv(system *sys, unsigned target, unsigned pname, ptr<float> params) {
    // The three queries share one lookup; the kind decides only in what format, and in how many
    // bytes, the answer is written to the guest.
    get_tex_env(sys, target, pname, params.address, gles_query_float);
}

void glGetTexEnviv(system *sys, unsigned target, unsigned pname, ptr<int> params) {
    get_tex_env(sys, target, pname, params.address, gles_query_integer);
}

void glGetTexEnvxv(system *sys, unsigned target, unsigned pname, ptr<int> params) {
    get_tex_env(sys, target, pname, params.address, gles_query_fixed);
}

void glClipPlanef(system *sys, unsigned plane, ptr<const float> equation) {
    clip_plane(sys, plane, equation.address, false);
}

void glClipPlanex(system *sys, unsigned plane, ptr<const int> equation) {
    clip_plane(sys, plane, equation.address, true);
}

}  // namespace ulmaro::dispatch
