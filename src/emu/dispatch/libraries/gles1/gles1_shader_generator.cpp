/*
 * Builds the two GLSL texts of a fixed-function draw by testing state bits and appending lines to
 * one string per section (declarations, functions, main body), which join then concatenates.
 * Deciding on a feature often writes to several sections at once, so a statement and the
 * declarations it needs are added side by side. Inside the fragment text oColor is the running
 * value: it starts as the face colour, passes through clip planes, texture units, fog, alpha test
 * and logic op in that order, and each stage reads what the one before left. The vertex text hands
 * over colours, eye-space position and texture coordinates under names that both generators spell
 * out, so a rename has to be made in both. The same texture mask has to go to both generators,
 * because it decides which coordinates are written and which are read.
 */
#include "dispatch/libraries/gles1/gles1_shader_generator.h"

#include "dispatch/libraries/gles1/gles1_shader_interface.h"
#include "dispatch/libraries/gles1/gles1_state_words.h"

#include <fmt/format.h>

#include <initializer_list>
#include <iterator>
#include <utility>

namespace ulmaro::dispatch {

namespace {

// GLSL requires the version directive to come before any other statement, so this text must open
// the first section joined. The precision line is needed because ES fragment shaders have no
// default precision for float.
constexpr const char *gles_header = "#version 300 es\nprecision highp float;\n";

// The inverse of a 4x4 matrix by cofactors, for desktop GLSL 1.40, which has no inverse().
// aCR is column C, row R; the bNN are the 2x2 minors of columns 0-1 and of columns 2-3.
constexpr const char *inverse_function =
    "mat4 ulmaroInverse(mat4 m) {\n"
    "\tfloat a00 = m[0][0], a01 = m[0][1], a02 = m[0][2], a03 = m[0][3];\n"
    "\tfloat a10 = m[1][0], a11 = m[1][1], a12 = m[1][2], a13 = m[1][3];\n"
    "\tfloat a20 = m[2][0], a21 = m[2][1], a22 = m[2][2], a23 = m[2][3];\n"
    "\tfloat a30 = m[3][0], a31 = m[3][1], a32 = m[3][2], a33 = m[3][3];\n"
    "\tfloat b00 = a00 * a11 - a01 * a10;\n"
    "\tfloat b01 = a00 * a12 - a02 * a10;\n"
    "\tfloat b02 = a00 * a13 - a03 * a10;\n"
    "\tfloat b03 = a01 * a12 - a02 * a11;\n"
    "\tfloat b04 = a01 * a13 - a03 * a11;\n"
    "\tfloat b05 = a02 * a13 - a03 * a12;\n"
    "\tfloat b06 = a20 * a31 - a21 * a30;\n"
    "\tfloat b07 = a20 * a32 - a22 * a30;\n"
    "\tfloat b08 = a20 * a33 - a23 * a30;\n"
    "\tfloat b09 = a21 * a32 - a22 * a31;\n"
    "\tfloat b10 = a21 * a33 - a23 * a31;\n"
    "\tfloat b11 = a22 * a33 - a23 * a32;\n"
    "\tfloat det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;\n"
    "\treturn mat4(\n"
    "\t\ta11 * b11 - a12 * b10 + a13 * b09, a02 * b10 - a01 * b11 - a03 * b09,\n"
    "\t\ta31 * b05 - a32 * b04 + a33 * b03, a22 * b04 - a21 * b05 - a23 * b03,\n"
    "\t\ta12 * b08 - a10 * b11 - a13 * b07, a00 * b11 - a02 * b08 + a03 * b07,\n"
    "\t\ta32 * b02 - a30 * b05 - a33 * b01, a20 * b05 - a22 * b02 + a23 * b01,\n"
    "\t\ta10 * b10 - a11 * b08 + a13 * b06, a01 * b08 - a00 * b10 - a03 * b06,\n"
    "\t\ta30 * b04 - a31 * b02 + a33 * b00, a21 * b02 - a20 * b04 - a23 * b00,\n"
    "\t\ta11 * b07 - a10 * b09 - a12 * b06, a00 * b09 - a01 * b07 + a02 * b06,\n"
    "\t\ta31 * b01 - a30 * b03 - a32 * b00, a20 * b03 - a21 * b01 + a22 * b00) / det;\n"
    "}\n";

// One light's contribution: a viewer at infinity, attenuation for positional lights only,
// and the spot cone of positional lights with a cutoff other than 180 degrees.
constexpr const char *light_function =
    "vec4 calculateLight(TLightInfo info, vec3 normal, vec4 explicitAmbient, vec4 explicitDiffuse) {\n"
    "\tvec3 lightDir = vec3(0.0);\n"
    "\tfloat attenuation = 1.0;\n"
    "\tif (info.mDirOrPosition.w == 0.0) {\n"
    "\t\tlightDir = normalize(info.mDirOrPosition.xyz);\n"
    "\t} else {\n"
    "\t\tlightDir = normalize(info.mDirOrPosition.xyz - mMyPos.xyz);\n"
    "\t\tfloat dist = length(info.mDirOrPosition.xyz - mMyPos.xyz);\n"
    "\t\tattenuation = 1.0 / (info.mAttenuation.x + dist * info.mAttenuation.y + dist * dist * "
    "info.mAttenuation.z);\n"
    "\t}\n"
    "\tfloat diffuseFactor = max(dot(normal, lightDir), 0.0);\n"
    "\tfloat specularFactor = max(dot(normal, normalize(lightDir + vec3(0.0, 0.0, 1.0))), 0.0);\n"
    "\tif ((diffuseFactor > 0.0) && (specularFactor > 0.0))\n"
    "\t\tspecularFactor = exp(uMaterialShininess * log(specularFactor));\n"
    "\telse\n"
    "\t\tspecularFactor = 0.0;\n"
    "\tvec4 ambient = info.mAmbient * explicitAmbient;\n"
    "\tvec4 diffuse = info.mDiffuse * diffuseFactor * explicitDiffuse;\n"
    "\tvec4 specular = info.mSpecular * specularFactor * uMaterialSpecular;\n"
    "\tfloat spotAngle = dot(lightDir, normalize(info.mSpotDir));\n"
    "\tfloat spotConstant = 1.0;\n"
    "\tif ((info.mDirOrPosition.w == 0.0) || (info.mSpotCutoff == 180.0)) spotConstant = 1.0;\n"
    "\telse {\n"
    "\t\tif (spotAngle < cos(radians(info.mSpotCutoff))) spotConstant = 0.0;\n"
    "\t\telse spotConstant = pow(spotAngle, info.mSpotExponent);\n"
    "\t}\n"
    "\treturn attenuation * spotConstant * (ambient + diffuse + specular);\n"
    "}\n";

// The format string is checked against its arguments at compile time, so it must be a constant.
// Braces in it are placeholders: GLSL text with literal braces either doubles them or is added
// with += instead.
template <typename... Args> void append(std::string &section, fmt::format_string<Args...> text, Args &&...args) {
    fmt::format_to(std::back_inserter(section), text, std::forward<Args>(args)...);
}

// The location is written into the shader itself, so attribute bindings come from the table and do
// not depend on what the linker would assign.
void declare(std::string &section, const gles1_attribute &attribute) {
    append(section, "layout (location = {}) in {} {};\n", attribute.location, attribute.type, attribute.name);
}

void declare(std::string &section, gles1_uniform_id id) {
    const gles1_uniform &uniform = gles1_uniforms[id];
    // An array_size of zero marks a plain uniform; any other value becomes the bracketed length.
    if (uniform.array_size) {
        append(section, "uniform {} {}[{}];\n", uniform.type, uniform.name, uniform.array_size);
    } else {
        append(section, "uniform {} {};\n", uniform.type, uniform.name);
    }
}

// Works only while the enumerators of a per-unit or per-plane family are consecutive: unit 2 of a
// family is the first enumerator plus 2. Inserting another enumerator inside a family would make
// this pick the wrong uniform.
gles1_uniform_id unit_uniform(gles1_uniform_id first, int unit) { return static_cast<gles1_uniform_id>(first + unit); }

// Generates the struct from the same member table that gles1_light_uniform_name reads, so the
// declared fields and the names used to look them up stay in step. The doubled brace in the format
// string comes out as one.
std::string light_struct_declaration() {
    std::string text = fmt::format("\nstruct {} {{\n", gles1_light_struct);
    for (const gles1_light_member &member : gles1_light_members) {
        append(text, "\t{} {};\n", member.type, member.name);
    }
    text += "};\n";
    return text;
}

// Takes pointers so that no section is copied before the final text, and adds up the sizes first
// so that the result is allocated once. The order of the list is the order of the text, and GLSL
// needs a name declared before its use, so callers put declarations ahead of functions and
// functions ahead of main.
std::string join(std::initializer_list<const std::string *> sections) {
    std::size_t size = 0;
    for (const std::string *section : sections) {
        size += section->size();
    }
    std::string text;
    text.reserve(size);
    for (const std::string *section : sections) {
        text += *section;
    }
    return text;
}

// The channels a fixed environment works on: all four for a texture with alpha, alpha alone
// for GL_ALPHA, colour alone for GL_RGB and GL_LUMINANCE.
const char *swizzle_of(texture_format format) {
    switch (format) {
    case texture_format_alpha:
        return ".a";
    case texture_format_rgb:
        return ".rgb";
    default:
        return "";
    }
}

// Must agree with the number of arguments make_texenv_combine really uses for a function. Too high
// a count would disable a unit over a source that has no effect; too low a count would let a texel
// variable be named that was not declared.
int combine_argument_count(unsigned function) {
    switch (function) {
    case combine_replace:
        return 1;
    case combine_interpolate:
        return 3;
    default:
        return 2;
    }
}

// A GL_COMBINE unit that reads a texture unit taking no part in the draw is disabled, as the
// crossbar rule of desktop GL has it: its incoming colour passes through. Only the arguments
// its functions use count.
bool combine_reads_inactive_unit(std::uint64_t word, std::int32_t texture_mask) {
    for (const bool rgb : {true, false}) {
        // With GL_DOT3_RGBA the alpha function is not emitted, so its sources must not count here
        // either.
        if (!rgb && tex_env_combine_of(word, true) == combine_dot3_rgba) {
            break;
        }
        const int count = combine_argument_count(tex_env_combine_of(word, rgb));
        for (int i = 0; i < count; i++) {
            const unsigned source = tex_env_source_of(word, i, rgb);
            // The subtraction turns a source code into a unit number, which needs the three codes
            // to be consecutive. source_texture, the unit's own texel, needs no test, because
            // environments are appended only for units that have a texture format.
            if (source >= source_texture0 && source <= source_texture2 &&
                texture_format_of(texture_mask, static_cast<int>(source - source_texture0)) == texture_format_none) {
                return true;
            }
        }
    }
    return false;
}

void append_combine(std::string &body, int unit, std::uint64_t word) {
    // Colour must come before alpha. A colour argument may read the previous alpha through
    // oColor.a, and an alpha statement emitted first would already have replaced it; the colour
    // statement leaves oColor.a alone, so the alpha statement still sees the previous value.
    for (const bool rgb : {true, false}) {
        // GL_DOT3_RGBA writes all four channels and GL_COMBINE_ALPHA is ignored.
        if (!rgb && tex_env_combine_of(word, true) == combine_dot3_rgba) {
            break;
        }
        // All three arguments are built even when the function uses fewer. The spare texts are
        // dropped by make_texenv_combine, so an unused source that names an undeclared variable
        // does not reach the shader.
        std::string arguments[3];
        for (int i = 0; i < 3; i++) {
            arguments[i] = make_texenv_argument(static_cast<std::uint64_t>(unit), tex_env_source_of(word, i, rgb),
                tex_env_operand_of(word, i, rgb), rgb);
        }
        body += make_texenv_combine(arguments[0], arguments[1], arguments[2], rgb, tex_env_combine_of(word, rgb));
    }
}

// Appends the statements that fold one unit's texel into oColor. The unit must be active, since
// the text reads its pixelTex variable, which is declared only for units with a texture format.
// Channels the format lacks are left as the previous stage had them.
void append_environment(std::string &body, int unit, std::uint64_t word, texture_format format,
    std::int32_t texture_mask) {
    const char *w = swizzle_of(format);
    switch (tex_env_mode_of(word)) {
    // Colours add but alphas multiply. The sum can exceed 1, as 0.75 + 0.5 = 1.25 does, and the
    // caller appends the clamp after this returns.
    case env_add:
        if (format != texture_format_alpha) {
            append(body, "\toColor.rgb += pixelTex{}.rgb;\n", unit);
        }
        if (format != texture_format_rgb) {
            append(body, "\toColor.a *= pixelTex{}.a;\n", unit);
        }
        break;
    case env_modulate:
        append(body, "\toColor{} *= pixelTex{}{};\n", w, unit, w);
        break;
    case env_decal:
        // GL_DECAL keeps the fragment's alpha; it is undefined for alpha-only textures, which
        // take the texel's alpha.
        if (format == texture_format_alpha) {
            append(body, "\toColor.a = pixelTex{}.a;\n", unit);
        } else {
            append(body, "\toColor.rgb = oColor.rgb * (vec3(1.0) - pixelTex{0}.a) + pixelTex{0}.rgb * pixelTex{0}.a;\n",
                unit);
        }
        break;
    // Each colour channel of the texel is a mixing weight between the incoming colour and the
    // unit's constant colour. With a texel red of 0.25, an incoming 0.8 and a constant 0.4, red
    // becomes 0.8 * 0.75 + 0.4 * 0.25 = 0.7.
    case env_blend:
        if (format != texture_format_alpha) {
            append(body,
                "\toColor.rgb = oColor.rgb * (vec3(1.0) - pixelTex{0}.rgb) + uTextureEnvColor{0}.rgb * "
                "pixelTex{0}.rgb;\n",
                unit);
        }
        if (format != texture_format_rgb) {
            append(body, "\toColor.a *= pixelTex{}.a;\n", unit);
        }
        break;
    case env_replace:
        append(body, "\toColor{} = pixelTex{}{};\n", w, unit, w);
        break;
    case env_combine:
        if (!combine_reads_inactive_unit(word, texture_mask)) {
            append_combine(body, unit, word);
        }
        break;
    default:
        break;
    }
}

} // namespace

std::string generate_es1_vertex_shader(std::uint64_t vertex_flags, std::int32_t texture_mask, bool is_gles) {
    namespace vf = vertex_flag;
    const auto bit = [vertex_flags](int b) { return flag_set(vertex_flags, b); };
    std::string attributes, uniforms, outputs, functions, body;

    if (is_gles) {
        attributes += gles_header;
    } else {
        // GLSL 1.40 has no layout locations for vertex inputs of its own; the extension supplies
        // them for the attribute declarations that follow.
        attributes += "#version 140\n#extension GL_ARB_explicit_attrib_location : require\n";
        functions += inverse_function;
    }
    declare(attributes, gles1_attributes::position);
    // Only one of the two is declared globally: with a palette, uViewModelMat exists as a local of
    // main instead.
    declare(uniforms, bit(vf::matrix_palette) ? uniform_palette_matrices : uniform_view_model_matrix);
    declare(uniforms, uniform_projection_matrix);
    declare(uniforms, uniform_position_scale);
    outputs += "out vec4 mMyPos;\n";
    body += "void main() {\n";

    if (bit(vf::matrix_palette)) {
        // The skinned model-view matrix is a local that takes the uniform's name, so the rest of
        // the text reads the same with and without a palette.
        declare(attributes, gles1_attributes::matrix_indices);
        declare(attributes, gles1_attributes::weights);
        declare(uniforms, uniform_weight_scale);
        body += "\tmat4 uViewModelMat = mat4(0.0);\n";
        // The field stores the number of matrices less one, so a stored 0 means one term and a
        // stored 2 gives three terms, with k running from 0 to 2. Each k indexes a component of
        // the weight and index attributes, so the count must not exceed their component count.
        const unsigned terms = word_field(vertex_flags, vf::matrix_count_shift, vf::matrix_count_width) + 1;
        for (unsigned k = 0; k < terms; k++) {
            append(body,
                "\tuViewModelMat += (inWeights[{0}] * uWeightScale) * uPaletteMat[int(inMatrixIndices[{0}])];\n", k);
        }
    }
    // mMyPos is the position in eye space, before projection. Point attenuation and positional
    // lights read it later in this shader, and the fragment shader uses it for clip planes and
    // fog, so it must be set before any of the blocks below.
    body += "\tvec4 position = inPosition * uPositionScale;\n"
            "\tgl_Position = uProjMat * uViewModelMat * position;\n"
            "\tmMyPos = uViewModelMat * position;\n";

    if (bit(vf::points)) {
        declare(uniforms, uniform_point_scale);
        declare(uniforms, uniform_point_size_factor);
        declare(uniforms, uniform_point_attenuation);
        declare(uniforms, uniform_point_range);
        if (bit(vf::point_size_array)) {
            declare(attributes, gles1_attributes::point_size);
            body += "\tfloat pointSize = inPointSize * uPointSizeFactor;\n";
        } else {
            declare(uniforms, uniform_point_size);
            body += "\tfloat pointSize = uPointSize;\n";
        }
        // The size is divided by the square root of the attenuation polynomial in the eye
        // distance: with coefficients (0, 0, 1), a size of 8 at distance 4 becomes 8 / sqrt(16) =
        // 2. The range clamp comes before uPointScale, so the limits apply to the unscaled size.
        body += "\tfloat pointDistance = length(mMyPos.xyz);\n"
                "\tpointSize *= inversesqrt(dot(uPointAttenuation, vec3(1.0, pointDistance, pointDistance * "
                "pointDistance)));\n"
                "\tgl_PointSize = clamp(pointSize, uPointRange.x, uPointRange.y) * uPointScale;\n";
    }

    if (bit(vf::color_array)) {
        declare(attributes, gles1_attributes::color);
        body += "\tmFrontColor = mBackColor = inColor;\n";
    } else {
        declare(uniforms, uniform_color);
        body += "\tmFrontColor = mBackColor = uColor;\n";
    }
    // The flat copies carry the provoking (last) vertex's colours, which GL_FLAT shading uses; the
    // fragment key decides which pair the fragment shader reads.
    outputs += "out vec4 mFrontColor;\nout vec4 mBackColor;\nflat out vec4 mFrontColorFlat;\nflat out vec4 mBackColorFlat;\n";
    body += "\tvec3 mNormal;\n";

    if (bit(vf::normal_array)) {
        declare(attributes, gles1_attributes::normal);
        body += "\tmNormal = inNormal;\n";
    } else {
        declare(attributes, uniform_normal);
        body += "\tmNormal = uNormal;\n";
    }
    // Normals need the inverse transpose, or a non-uniform scale would tilt them off the surface.
    // Reducing to mat3 after inverting drops the translation: for an affine matrix the upper 3x3
    // block of the result depends only on the upper 3x3 block of the input.
    append(body, "\tmat3 modelViewTrInv = mat3({}(transpose(uViewModelMat)));\n", is_gles ? "inverse" : "ulmaroInverse");
    body += "\tmNormal = modelViewTrInv * mNormal;\n";
    // Undoes a uniform scale without normalising each normal. If the model-view matrix scales by
    // 2, the inverse transpose scales by 0.5, the column length is 0.5 and the factor becomes 2,
    // so a unit normal is of unit length again. The length test avoids a division by zero.
    if (bit(vf::rescale_normal)) {
        body += "\tfloat lenRescale = length(vec3(modelViewTrInv[2]));\n"
                "\tfloat rescale = 1.0;\n"
                "\tif (lenRescale > 0.0) rescale = 1.0 / lenRescale;\n"
                "\tmNormal *= rescale;\n";
    }
    if (bit(vf::normalize)) {
        body += "\tmNormal = normalize(mNormal);\n";
    }

    // The output is declared for every unit, active or not, but written only for active ones. The
    // fragment shader declares the matching input only where it reads it, which GLSL allows,
    // whereas an input that is read without a matching output would fail to link.
    for (int u = 0; u < gles1_texture_units; u++) {
        append(outputs, "out vec4 mTexCoord{};\n", u);
        declare(uniforms, unit_uniform(uniform_texture_matrix0, u));
        if (texture_format_of(texture_mask, u) == texture_format_none) {
            continue;
        }
        // A disabled coordinate array falls back to a uniform that holds one coordinate for the
        // whole draw. The texture matrix applies in both cases.
        if (bit(vf::texcoord_array(u))) {
            declare(attributes, gles1_attributes::texcoord[u]);
            append(body, "\tmTexCoord{0} = uTextureMat{0} * inTexCoord{0};\n", u);
        } else {
            declare(uniforms, unit_uniform(uniform_texcoord0, u));
            append(body, "\tmTexCoord{0} = uTextureMat{0} * uTexCoord{0};\n", u);
        }
    }

    for (const gles1_uniform_id id : {uniform_material_ambient, uniform_material_diffuse, uniform_material_specular,
             uniform_material_emission, uniform_material_shininess, uniform_global_ambient}) {
        declare(uniforms, id);
    }

    // Relies on the colour block above having run, since colour material takes its input from
    // mFrontColor. The light struct goes into the uniforms section and calculateLight into
    // functions, because the function names the struct, the material uniforms and mMyPos, all of
    // which have to be declared ahead of it.
    if (bit(vf::lighting)) {
        uniforms += light_struct_declaration();
        functions += light_function;
        body += "\tvec4 gActualMaterialAmbient;\n\tvec4 gActualMaterialDiffuse;\n";
        // The material is copied into locals before the next statement overwrites mFrontColor with
        // the emission and global ambient sum. Swapping the two would feed that sum back in as the
        // vertex colour.
        if (bit(vf::color_material)) {
            body += "\tgActualMaterialAmbient = mFrontColor;\n\tgActualMaterialDiffuse = mFrontColor;\n";
        } else {
            body += "\tgActualMaterialAmbient = uMaterialAmbient;\n\tgActualMaterialDiffuse = uMaterialDiffuse;\n";
        }
        body += "\t// Clear color to make way for lighting\n"
                "\tmFrontColor = mBackColor = uMaterialEmission + uGlobalAmbient * gActualMaterialAmbient;\n";
        for (int j = 0; j < gles1_lights; j++) {
            // A light that is off costs nothing: it gets neither a uniform nor a call.
            if (!bit(vf::light(j))) {
                continue;
            }
            append(uniforms, "uniform {} {};\n", gles1_light_struct, gles1_light_uniform_name(j));
            append(body,
                "\tmFrontColor += calculateLight(uLight{}, mNormal, gActualMaterialAmbient, "
                "gActualMaterialDiffuse);\n",
                j);
            // The back face is lit with the normal reversed, so a light in front of the surface
            // adds its diffuse term to one side only.
            if (bit(vf::two_side)) {
                append(body,
                    "\tmBackColor += calculateLight(uLight{}, -mNormal, gActualMaterialAmbient, "
                    "gActualMaterialDiffuse);\n",
                    j);
            }
        }
        // Without two-sided lighting the back colour has so far received only the emission and
        // ambient terms, so it takes the finished front colour. The copy must follow the loop over
        // the lights.
        if (!bit(vf::two_side)) {
            body += "\tmBackColor = mFrontColor;\n";
        }
        body += "\tmBackColor = clamp(mBackColor, 0.0, 1.0);\n"
                "\tmFrontColor = clamp(mFrontColor, 0.0, 1.0);\n"
                "\t//Alpha is always the diffuse of the material (as far as I know!)\n"
                "\tmFrontColor.a = mBackColor.a = gActualMaterialDiffuse.a;\n";
    }
    // The flat copies come last so that they hold the lit and clamped colours, not the raw vertex
    // colour.
    body += "\tmFrontColorFlat = mFrontColor;\n\tmBackColorFlat = mBackColor;\n}";
    return join({&attributes, &uniforms, &outputs, &functions, &body});
}

std::string generate_es1_fragment_shader(std::uint64_t fragment_flags, std::int32_t texture_mask,
    std::span<const std::uint64_t, 3> tex_env_words, bool is_gles) {
    namespace ff = fragment_flag;
    const auto bit = [fragment_flags](int b) { return flag_set(fragment_flags, b); };
    std::string attributes, uniforms, body;

    attributes += is_gles ? gles_header : "#version 140\n";
    const bool flat = bit(ff::flat_shading);
    attributes += "in vec4 mFrontColor;\nin vec4 mBackColor;\nin vec4 mMyPos;\n";
    // The smooth inputs are declared in either case; the flat pair is added only when the first
    // statement of main reads it.
    if (flat) {
        attributes += "flat in vec4 mFrontColorFlat;\nflat in vec4 mBackColorFlat;\n";
    }
    body += flat ? "void main() {\n\toColor = gl_FrontFacing ? mFrontColorFlat : mBackColorFlat;\n"
                 : "void main() {\n\toColor = gl_FrontFacing ? mFrontColor : mBackColor;\n";
    // primColor keeps the interpolated colour for combiners that ask for the primary colour, since
    // oColor is overwritten by each unit. tempResult is declared once here because the DOT3
    // statements of several units may assign it.
    body += "\tvec4 primColor = oColor;\n"
            "\tfloat tempResult = 0.0;\n";

    for (int k = 0; k < gles1_clip_planes; k++) {
        // The plane must be given in eye space, like mMyPos. For the plane (0, 0, -1, -5) a point
        // at z = -3 gives 3 - 5 = -2 and is discarded, while one at z = -8 gives 3 and is kept.
        if (bit(ff::clip_plane(k))) {
            declare(uniforms, unit_uniform(uniform_clip_plane0, k));
            append(body, "\tfloat uClipDistResult{0} = dot(mMyPos, uClipPlane{0});\n"
                         "\tif (uClipDistResult{0} < 0.0) discard;\n", k);
        }
    }

    // Every fetch comes before the first environment, so any unit's environment can read the
    // texel of any active unit.
    for (int u = 0; u < gles1_texture_units; u++) {
        if (texture_format_of(texture_mask, u) == texture_format_none) {
            continue;
        }
        declare(uniforms, unit_uniform(uniform_texture0, u));
        declare(uniforms, unit_uniform(uniform_texture_env_color0, u));
        std::string coordinate;
        // Point sprites take the coordinate the rasteriser generates across the point, so the
        // interpolated coordinate is not declared and its texture matrix has no effect.
        if (bit(ff::coord_replace(u))) {
            coordinate = "gl_PointCoord";
        } else {
            // The texture matrix may make q other than 1: the lookup is at (s/q, t/q).
            append(attributes, "in vec4 mTexCoord{};\n", u);
            coordinate = fmt::format("mTexCoord{0}.xy / mTexCoord{0}.w", u);
        }
        append(body, "\tvec4 pixelTex{0} = texture(uTexture{0}, {1});\n", u, coordinate);
    }
    // Units run in ascending order because each reads the oColor left by the one before; an
    // inactive unit passes it on unchanged. The words come as a span of exactly three, so
    // gles1_texture_units must not exceed that.
    for (int u = 0; u < gles1_texture_units; u++) {
        const texture_format format = texture_format_of(texture_mask, u);
        if (format != texture_format_none) {
            append_environment(body, u, tex_env_words[u], format, texture_mask);
            // Each stage's result is clamped before the next reads it; only the functions that
            // add or subtract can leave the range.
            const std::uint64_t w = tex_env_words[u];
            auto leaves_range = [](tex_env_combine f) {
                return f == combine_add || f == combine_add_signed || f == combine_subtract ||
                       f == combine_dot3_rgb || f == combine_dot3_rgba;
            };
            // Both channels are checked, as either function can leave the range: a subtraction of
            // 0.7 from 0.2 gives -0.5 and is clamped to 0. Modulate, replace and interpolate of
            // values within 0 to 1 stay within it.
            if (tex_env_mode_of(w) == env_add ||
                (tex_env_mode_of(w) == env_combine &&
                    (leaves_range(tex_env_combine_of(w, true)) || leaves_range(tex_env_combine_of(w, false))))) {
                body += "\toColor = clamp(oColor, 0.0, 1.0);\n";
            }
        }
    }

    // fogF is the share of the fragment's own colour that survives: 1 means no fog and 0 means fog
    // colour only. Visible points have a negative eye z, which is why the texts add or multiply z
    // where the usual formulas subtract a distance. In the linear mode, with start 10, end 50 and
    // z = -20, the factor is (50 - 20) / 40 = 0.75. Alpha is left alone, so the alpha test below
    // sees the value from the texture stages.
    if (bit(ff::fog)) {
        declare(uniforms, uniform_fog_color);
        switch (word_field(fragment_flags, ff::fog_mode_shift, ff::fog_mode_width)) {
        case fog_exp:
            declare(uniforms, uniform_fog_density);
            body += "\tfloat fogF = exp(uFogDensity * mMyPos.z);\n";
            break;
        case fog_exp2:
            declare(uniforms, uniform_fog_density);
            body += "\tfloat fogF = exp(-(uFogDensity * uFogDensity * mMyPos.z * mMyPos.z));\n";
            break;
        case fog_linear:
            declare(uniforms, uniform_fog_start);
            declare(uniforms, uniform_fog_end);
            body += "\tfloat fogF = (uFogEnd + mMyPos.z) / (uFogEnd - uFogStart);\n";
            break;
        default:
            break;
        }
        body += "\tfogF = clamp(fogF, 0.0, 1.0);\n"
                "\toColor.rgb = mix(uFogColor.rgb, oColor.rgb, fogF);\n";
    }

    if (bit(ff::alpha_test)) {
        declare(uniforms, uniform_alpha_test_ref);
        // Each line discards the fragments that fail the test.
        static constexpr const char *discards[8] = {
            "\tdiscard;\n",
            "\tif (oColor.a >= uAlphaTestRef) discard;\n",
            "\tif (oColor.a != uAlphaTestRef) discard;\n",
            "\tif (oColor.a > uAlphaTestRef) discard;\n",
            "\tif (oColor.a <= uAlphaTestRef) discard;\n",
            "\tif (oColor.a == uAlphaTestRef) discard;\n",
            "\tif (oColor.a < uAlphaTestRef) discard;\n",
            "",
        };
        // The field indexes the table directly, so its value must stay below 8 and the entries
        // must keep the order of the stored function codes. Entry 0 discards every fragment and
        // entry 7 adds no text.
        body += discards[word_field(fragment_flags, ff::alpha_func_shift, ff::alpha_func_width)];
    }

    if (bit(ff::logic_op)) {
        // Source and destination quantised to the surface's bit depths, combined as the OR of
        // the terms of the operation's truth table, and scaled back.
        declare(uniforms, uniform_logic_op_destination);
        declare(uniforms, uniform_logic_op_mask);
        // Adding 0.5 before the conversion rounds to the nearest step, since uvec4 truncates. With
        // a mask value of 31, a channel of 0.5 becomes 15.5 + 0.5 = 16. The destination is fetched
        // at the fragment's own pixel, so that texture must match the render target pixel for
        // pixel.
        body += "\tuvec4 s = uvec4(clamp(oColor, 0.0, 1.0) * uLogicOpMask + 0.5);\n"
                "\tuvec4 d = uvec4(texelFetch(uLogicOpDestination, ivec2(gl_FragCoord.xy), 0) * uLogicOpMask + 0.5);\n"
                "\tuvec4 r = uvec4(0u);\n";
        static constexpr const char *terms[4] = {"s & d", "s & ~d", "~s & d", "~s & ~d"};
        for (int t = 0; t < 4; t++) {
            // Four consecutive bits of the key select the terms, the lowest one being s & d. A
            // field of 6 sets the two middle terms, (s & ~d) | (~s & d), which is XOR; a field of
            // 0 leaves r at zero, which is clear.
            if (bit(ff::logic_op_shift + t)) {
                append(body, "\tr |= {};\n", terms[t]);
            }
        }
        // The inverted terms set high bits beyond the channel's depth, and the AND with the mask
        // removes them. The max avoids a division by zero for a channel without bits, and a
        // surface without alpha bits gets an alpha of 1.
        body += "\toColor = vec4(r & uvec4(uLogicOpMask)) / max(uLogicOpMask, vec4(1.0));\n"
                "\tif (uLogicOpMask.a == 0.0) oColor.a = 1.0;\n";
    }
    body += "}";
    // join takes addresses, so this line needs a named string that outlives the call; being
    // constant, it can be shared by all calls.
    static const std::string output = "out vec4 oColor;\n";
    return join({&attributes, &uniforms, &output, &body});
}

std::string make_texenv_argument(std::uint64_t unit, unsigned source, unsigned operand, bool rgb) {
    std::string base;
    switch (source) {
    case source_texture:
        base = fmt::format("pixelTex{}", unit);
        break;
    case source_texture0:
    case source_texture1:
    case source_texture2:
        base = fmt::format("pixelTex{}", source - source_texture0);
        break;
    case source_constant:
        base = fmt::format("uTextureEnvColor{}", unit);
        break;
    case source_primary_color:
        base = "primColor";
        break;
    case source_previous:
        // oColor still holds the result of the preceding active unit when the statement runs. For
        // the first active unit that is the face colour, the same value as primColor.
        base = "oColor";
        break;
    default:
        // No shader declares this name: the program fails to compile rather than draw
        // something arbitrary.
        base = "iWasNotSupposedToReachHereButIWillJustBeHereToThrowThisShaderToHellMakingItInvalid";
        break;
    }
    // The two colour operands yield a vec3 whatever rgb says, so an alpha argument must come with
    // an alpha operand, as OpenGL ES requires. Alpha operands are widened to vec3 for the colour
    // channel so that the argument types match.
    switch (operand) {
    case operand_src_color:
        return base + ".rgb";
    case operand_one_minus_src_color:
        return "(vec3(1.0) - " + base + ".rgb)";
    case operand_src_alpha:
        return rgb ? "vec3(" + base + ".a)" : base + ".a";
    default:
        return rgb ? "vec3((1.0 - " + base + ".a))" : "(1.0 - " + base + ".a)";
    }
}

std::string make_texenv_combine(const std::string &argument0, const std::string &argument1,
    const std::string &argument2, bool rgb, unsigned function) {
    const char *head = rgb ? "\toColor.rgb = " : "\toColor.a = ";
    const char *half = rgb ? "vec3(0.5)" : "0.5";
    const char *one = rgb ? "vec3(1.0)" : "1.0";
    const std::string &a0 = argument0;
    const std::string &a1 = argument1;
    const std::string &a2 = argument2;
    switch (function) {
    case combine_replace:
        return fmt::format("{}{};\n", head, a0);
    case combine_modulate:
        return fmt::format("{}{} * {};\n", head, a0, a1);
    case combine_add:
        return fmt::format("{}{} + {};\n", head, a0, a1);
    case combine_add_signed:
        return fmt::format("{}{} + {} - {};\n", head, a0, a1, half);
    // The third argument is the weight of the first: 1.0 and 0.0 mixed with a weight of 0.25 give
    // 0.25.
    case combine_interpolate:
        return fmt::format("{}{} * {} + {} * ({} - {});\n", head, a0, a2, a1, one, a2);
    case combine_subtract:
        return fmt::format("{}{} - {};\n", head, a0, a1);
    // Maps both colours from 0..1 to -1..1 before the dot product, with the two factors of 2
    // gathered into the 4.0. Two arguments of (0.5, 0.5, 1.0) give 4 * 0.5 * 0.5 = 1. The text
    // assigns tempResult, which the fragment generator declares at the start of main.
    default: {
        // 4.0, not 4: "#version 300 es" has no implicit conversion of an int literal to float.
        std::string dot = fmt::format(
            "tempResult = 4.0 * (({0}.r - 0.5) * ({1}.r - 0.5) + ({0}.g - 0.5) * ({1}.g - 0.5) + ({0}.b - 0.5) * "
            "({1}.b - 0.5));\n",
            a0, a1);
        dot += function == combine_dot3_rgb ? "\toColor.rgb = vec3(tempResult);\n" : "\toColor.rgba = vec4(tempResult);\n";
        return dot;
    }
    }
}

// A negative member asks for the name of the whole struct, as the declaration and the
// calculateLight calls need it; any other value indexes gles1_light_members, must lie within that
// table, and gives the dotted name of one field.
std::string gles1_light_uniform_name(int light, int member) {
    if (member < 0) {
        return fmt::format("uLight{}", light);
    }
    return fmt::format("uLight{}.{}", light, gles1_light_members[static_cast<std::size_t>(member)].name);
}

} // namespace ulmaro::dispatch
