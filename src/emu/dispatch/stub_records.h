#pragma once

// Guest records and enumeration types that rows of the dispatch table take but whose calls are
// not built yet. Each has the size the guest gives it, so that a stub row resolves its pointer
// arguments over the same bytes as the real row will; the calls that read them bring their own
// types in their place.

#include <cstddef>
#include <cstdint>

namespace ulmaro::dispatch {

// An EGL configuration as the guest holds it: one 32-bit value.
struct egl_config_word {
    std::uint32_t value;
};
static_assert(sizeof(egl_config_word) == 4);

// The guest's client-side bitmap object, as far as EGL reads it: the word at offset 8 names
// the server-side bitmap.
struct fbs_bitmap_object {
    std::uint32_t words[3];
};
static_assert(sizeof(fbs_bitmap_object) == 12);

// The OpenVG enumerations that the OpenVG rows take by type; their values belong to OpenVG.
enum VGParamType : std::uint32_t {};
enum VGImageFormat : std::uint32_t {};
enum VGMaskOperation : std::uint32_t {};
enum VGTilingMode : std::uint32_t {};
enum VGPaintMode : std::uint32_t {};
enum VGPathDatatype : std::uint32_t {};
enum VGUArcType : std::uint32_t {};
enum VGHardwareQueryType : std::uint32_t {};

}  // namespace ulmaro::dispatch
