#pragma once

// The shader generator of the OpenGL ES 1.1 fixed-function pipeline: pure functions from the
// context's state words (gles1_state_words.h) to GLSL texts that the program cache compiles
// and links on a miss. Equal inputs give equal texts. `is_gles` picks the dialect of the host
// context: "#version 300 es" on OpenGL ES hosts, "#version 140" on desktop ones.

#include <cstdint>
#include <span>
#include <string>

namespace ulmaro::dispatch {

// The vertex shader: skinning, eye-space position, point size, colour and lighting, normals
// and the texture coordinates of the units that take part in the draw.
std::string generate_es1_vertex_shader(std::uint64_t vertex_flags, std::int32_t texture_mask, bool is_gles);

// The fragment shader: face colour, clip planes, texel fetches, the texture environments of
// the active units, fog, alpha test and logic op. `tex_env_words` holds the `tex_env_word` of
// units 0 to 2; only the words of active units are read.
std::string generate_es1_fragment_shader(std::uint64_t fragment_flags, std::int32_t texture_mask,
    std::span<const std::uint64_t, 3> tex_env_words, bool is_gles);

// One argument of a GL_COMBINE function for texture unit `unit`: the source code
// (tex_env_source) seen through the operand code (tex_env_operand), a vec3 for the RGB channel
// and a float for alpha.
std::string make_texenv_argument(std::uint64_t unit, unsigned source, unsigned operand, bool rgb);

// The statement of one GL_COMBINE function (tex_env_combine) over the argument texts, writing
// oColor.rgb for the RGB channel or oColor.a for alpha; the DOT3 functions write their own
// channels whichever channel asks.
std::string make_texenv_combine(const std::string &argument0, const std::string &argument1,
    const std::string &argument2, bool rgb, unsigned function);

} // namespace ulmaro::dispatch
