#pragma once

// The driver codes that the OpenVG library's draws put into their context's command builder.

#include <cstdint>

namespace ulmaro::gnuVG::driver_codes {

// Driver codes of the set-feature, blend, stencil and clear commands.
inline constexpr std::uint32_t feature_depth_test = 0;
inline constexpr std::uint32_t feature_stencil_test = 1;
inline constexpr std::uint32_t feature_scissor_test = 2;
inline constexpr std::uint32_t feature_blend = 3;
inline constexpr std::uint32_t feature_cull_face = 4;
inline constexpr std::uint32_t blend_add = 0;
inline constexpr std::uint32_t factor_one = 0;
inline constexpr std::uint32_t factor_zero = 1;
inline constexpr std::uint32_t factor_src_alpha = 2;
inline constexpr std::uint32_t factor_one_minus_src_alpha = 3;
inline constexpr std::uint32_t factor_dst_alpha = 4;
inline constexpr std::uint16_t stencil_both_faces = 0;
inline constexpr std::uint16_t stencil_back_faces = 1;
inline constexpr std::uint16_t stencil_front_faces = 2;
inline constexpr std::uint16_t compare_less = 1;
inline constexpr std::uint16_t compare_equal = 5;
inline constexpr std::uint16_t compare_always = 7;
inline constexpr std::uint16_t action_keep = 0;
inline constexpr std::uint16_t action_replace = 1;
inline constexpr std::uint16_t action_invert = 2;
inline constexpr std::uint16_t action_increment_wrap = 4;
inline constexpr std::uint16_t action_decrement_wrap = 6;
// The stencil's top bit marks the scissor rectangles; a stencil fill counts its winding in the
// seven bits below (increments carry upwards only, so the count wraps without touching the top
// bit), or its parity in the lowest.
inline constexpr std::uint32_t stencil_scissor_bit = 0x80;
inline constexpr std::uint32_t stencil_winding_bits = 0x7F;
inline constexpr std::uint32_t stencil_parity_bit = 1;
inline constexpr std::uint8_t clear_colour_bit = 1;
inline constexpr std::uint8_t clear_stencil_bit = 4;

}  // namespace ulmaro::gnuVG::driver_codes
