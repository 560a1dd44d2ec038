/*
 * Gives compile-time integer values and fixed-width type aliases to code that exchanges raw 32-bit
 * parameters with a guest, so it holds no state and runs nothing. A value arrives as a plain
 * number and is matched against the group its call expects. Groups must not be mixed, because
 * small numbers recur: 0 is at once the null handle, the success code, the close command and an
 * image format. Most groups are plain alternatives compared for equality, while those typed
 * VGbitfield are single bits that can be combined with OR. The numbers are a binary interface, so
 * none can be renumbered for convenience.
 */
#pragma once

// The OpenVG 1.1 and VGU 1.1 values the guest passes and receives, written from the OpenVG 1.1
// text (the host has no OpenVG headers). Names are those of the API, kept in upper case so that
// code reads like the calls it serves.

#include <cstdint>

namespace ulmaro::gnuVG {

using VGint = std::int32_t;
using VGuint = std::uint32_t;
using VGfloat = float;
using VGbitfield = std::uint32_t;
using VGHandle = std::uint32_t;

// Handles are 32-bit integers even where host pointers are 64 bits wide, so a host object has to
// be found from its handle, not by casting it. Zero is reserved for "no object" and must not be
// handed out for a real one.
inline constexpr VGHandle VG_INVALID_HANDLE = 0;
inline constexpr std::int32_t VG_MAXSHORT = 0x7FFF;
inline constexpr std::int32_t VG_MAXINT = 0x7FFFFFFF;

// VGErrorCode
inline constexpr VGuint VG_NO_ERROR = 0;
inline constexpr VGuint VG_BAD_HANDLE_ERROR = 0x1000;
inline constexpr VGuint VG_ILLEGAL_ARGUMENT_ERROR = 0x1001;
inline constexpr VGuint VG_OUT_OF_MEMORY_ERROR = 0x1002;
inline constexpr VGuint VG_PATH_CAPABILITY_ERROR = 0x1003;
inline constexpr VGuint VG_UNSUPPORTED_IMAGE_FORMAT_ERROR = 0x1004;
inline constexpr VGuint VG_UNSUPPORTED_PATH_FORMAT_ERROR = 0x1005;
inline constexpr VGuint VG_IMAGE_IN_USE_ERROR = 0x1006;
inline constexpr VGuint VG_NO_CONTEXT_ERROR = 0x1007;

// VGParamType
inline constexpr VGuint VG_MATRIX_MODE = 0x1100;
inline constexpr VGuint VG_FILL_RULE = 0x1101;
inline constexpr VGuint VG_IMAGE_QUALITY = 0x1102;
inline constexpr VGuint VG_RENDERING_QUALITY = 0x1103;
inline constexpr VGuint VG_BLEND_MODE = 0x1104;
inline constexpr VGuint VG_IMAGE_MODE = 0x1105;
inline constexpr VGuint VG_SCISSOR_RECTS = 0x1106;
// The two colour transform parameters sit at 0x1170 and 0x1171, beyond the limits that end at
// 0x116A, although they are listed here among the drawing state. Listing order is therefore no
// guide to numeric order, and a range test over parameters has to use the values.
inline constexpr VGuint VG_COLOR_TRANSFORM = 0x1170;
inline constexpr VGuint VG_COLOR_TRANSFORM_VALUES = 0x1171;
inline constexpr VGuint VG_STROKE_LINE_WIDTH = 0x1110;
inline constexpr VGuint VG_STROKE_CAP_STYLE = 0x1111;
inline constexpr VGuint VG_STROKE_JOIN_STYLE = 0x1112;
inline constexpr VGuint VG_STROKE_MITER_LIMIT = 0x1113;
inline constexpr VGuint VG_STROKE_DASH_PATTERN = 0x1114;
inline constexpr VGuint VG_STROKE_DASH_PHASE = 0x1115;
inline constexpr VGuint VG_STROKE_DASH_PHASE_RESET = 0x1116;
inline constexpr VGuint VG_TILE_FILL_COLOR = 0x1120;
inline constexpr VGuint VG_CLEAR_COLOR = 0x1121;
inline constexpr VGuint VG_GLYPH_ORIGIN = 0x1122;
inline constexpr VGuint VG_MASKING = 0x1130;
inline constexpr VGuint VG_SCISSORING = 0x1131;
inline constexpr VGuint VG_PIXEL_LAYOUT = 0x1140;
inline constexpr VGuint VG_SCREEN_LAYOUT = 0x1141;
inline constexpr VGuint VG_FILTER_FORMAT_LINEAR = 0x1150;
inline constexpr VGuint VG_FILTER_FORMAT_PREMULTIPLIED = 0x1151;
inline constexpr VGuint VG_FILTER_CHANNEL_MASK = 0x1152;
// From here to 0x116A the parameters are limits that a guest queries rather than state it sets.
// Several are answered by the vg_max constants at the end of the file.
inline constexpr VGuint VG_MAX_SCISSOR_RECTS = 0x1160;
inline constexpr VGuint VG_MAX_DASH_COUNT = 0x1161;
inline constexpr VGuint VG_MAX_KERNEL_SIZE = 0x1162;
inline constexpr VGuint VG_MAX_SEPARABLE_KERNEL_SIZE = 0x1163;
inline constexpr VGuint VG_MAX_COLOR_RAMP_STOPS = 0x1164;
inline constexpr VGuint VG_MAX_IMAGE_WIDTH = 0x1165;
inline constexpr VGuint VG_MAX_IMAGE_HEIGHT = 0x1166;
inline constexpr VGuint VG_MAX_IMAGE_PIXELS = 0x1167;
inline constexpr VGuint VG_MAX_IMAGE_BYTES = 0x1168;
inline constexpr VGuint VG_MAX_FLOAT = 0x1169;
inline constexpr VGuint VG_MAX_GAUSSIAN_STD_DEVIATION = 0x116A;

// VGRenderingQuality, VGPixelLayout
inline constexpr VGuint VG_RENDERING_QUALITY_NONANTIALIASED = 0x1200;
inline constexpr VGuint VG_RENDERING_QUALITY_FASTER = 0x1201;
inline constexpr VGuint VG_RENDERING_QUALITY_BETTER = 0x1202;
inline constexpr VGuint VG_PIXEL_LAYOUT_UNKNOWN = 0x1300;
inline constexpr VGuint VG_PIXEL_LAYOUT_RGB_VERTICAL = 0x1301;
inline constexpr VGuint VG_PIXEL_LAYOUT_BGR_VERTICAL = 0x1302;
inline constexpr VGuint VG_PIXEL_LAYOUT_RGB_HORIZONTAL = 0x1303;
inline constexpr VGuint VG_PIXEL_LAYOUT_BGR_HORIZONTAL = 0x1304;

// VGMatrixMode
inline constexpr VGuint VG_MATRIX_PATH_USER_TO_SURFACE = 0x1400;
inline constexpr VGuint VG_MATRIX_IMAGE_USER_TO_SURFACE = 0x1401;
inline constexpr VGuint VG_MATRIX_FILL_PAINT_TO_USER = 0x1402;
inline constexpr VGuint VG_MATRIX_STROKE_PAINT_TO_USER = 0x1403;
inline constexpr VGuint VG_MATRIX_GLYPH_USER_TO_SURFACE = 0x1404;

// VGMaskOperation
inline constexpr VGuint VG_CLEAR_MASK = 0x1500;
inline constexpr VGuint VG_FILL_MASK = 0x1501;
inline constexpr VGuint VG_SET_MASK = 0x1502;
inline constexpr VGuint VG_UNION_MASK = 0x1503;
inline constexpr VGuint VG_INTERSECT_MASK = 0x1504;
inline constexpr VGuint VG_SUBTRACT_MASK = 0x1505;

// VGPathDatatype, VGPathAbsRel, VGPathSegment, VGPathCommand are the path code's.
inline constexpr VGuint VG_PATH_FORMAT_STANDARD = 0;
// The type fixes the size of one stored coordinate: 1, 2, 4 and 4 bytes for values 0 to 3. Stored
// values become user coordinates as value * scale + bias, so with scale 0.5 and bias 10 a stored 6
// means 13.
inline constexpr VGuint VG_PATH_DATATYPE_S_8 = 0;
inline constexpr VGuint VG_PATH_DATATYPE_S_16 = 1;
inline constexpr VGuint VG_PATH_DATATYPE_S_32 = 2;
inline constexpr VGuint VG_PATH_DATATYPE_F = 3;
// Segment commands (with VG_RELATIVE, 1, in the lowest bit for relative coordinates).
inline constexpr std::uint8_t VG_CLOSE_PATH = 0;
inline constexpr std::uint8_t VG_MOVE_TO = 2;
inline constexpr std::uint8_t VG_LINE_TO = 4;
inline constexpr std::uint8_t VG_HLINE_TO = 6;
inline constexpr std::uint8_t VG_VLINE_TO = 8;
inline constexpr std::uint8_t VG_QUAD_TO = 10;
inline constexpr std::uint8_t VG_CUBIC_TO = 12;
inline constexpr std::uint8_t VG_SQUAD_TO = 14;
inline constexpr std::uint8_t VG_SCUBIC_TO = 16;
// The four arcs each take five values and differ only in two choices. With the index (command >>
// 1) - 9, bit 0 means clockwise and bit 1 means the large arc: 22 gives 2, large and
// counter-clockwise. The relative flag affects only the end point, not the radii or the rotation.
inline constexpr std::uint8_t VG_SCCWARC_TO = 18;
inline constexpr std::uint8_t VG_SCWARC_TO = 20;
inline constexpr std::uint8_t VG_LCCWARC_TO = 22;
inline constexpr std::uint8_t VG_LCWARC_TO = 24;

// VGPathParamType
inline constexpr VGuint VG_PATH_FORMAT = 0x1600;
inline constexpr VGuint VG_PATH_DATATYPE = 0x1601;
inline constexpr VGuint VG_PATH_SCALE = 0x1602;
inline constexpr VGuint VG_PATH_BIAS = 0x1603;
inline constexpr VGuint VG_PATH_NUM_SEGMENTS = 0x1604;
inline constexpr VGuint VG_PATH_NUM_COORDS = 0x1605;

// VGCapStyle, VGJoinStyle, VGFillRule, VGPaintMode
inline constexpr VGuint VG_CAP_BUTT = 0x1700;
inline constexpr VGuint VG_CAP_ROUND = 0x1701;
inline constexpr VGuint VG_CAP_SQUARE = 0x1702;
inline constexpr VGuint VG_JOIN_MITER = 0x1800;
inline constexpr VGuint VG_JOIN_ROUND = 0x1801;
inline constexpr VGuint VG_JOIN_BEVEL = 0x1802;
inline constexpr VGuint VG_EVEN_ODD = 0x1900;
inline constexpr VGuint VG_NON_ZERO = 0x1901;
// Paint modes are bits, so one draw call can ask for both: 1 | 2 = 3 fills and strokes. Test them
// with AND, not equality.
inline constexpr VGbitfield VG_STROKE_PATH = 1 << 0;
inline constexpr VGbitfield VG_FILL_PATH = 1 << 1;

// VGPaintParamType, VGPaintType, VGColorRampSpreadMode, VGTilingMode
inline constexpr VGuint VG_PAINT_TYPE = 0x1A00;
inline constexpr VGuint VG_PAINT_COLOR = 0x1A01;
inline constexpr VGuint VG_PAINT_COLOR_RAMP_SPREAD_MODE = 0x1A02;
// This value is 0x1A07, after the tiling mode, though it is listed beside the spread mode.
inline constexpr VGuint VG_PAINT_COLOR_RAMP_PREMULTIPLIED = 0x1A07;
// A stop is five floats, its offset and then red, green, blue and alpha, so the limit of 32 stops
// below amounts to 160 floats.
inline constexpr VGuint VG_PAINT_COLOR_RAMP_STOPS = 0x1A03;
inline constexpr VGuint VG_PAINT_LINEAR_GRADIENT = 0x1A04;
inline constexpr VGuint VG_PAINT_RADIAL_GRADIENT = 0x1A05;
inline constexpr VGuint VG_PAINT_PATTERN_TILING_MODE = 0x1A06;
inline constexpr VGuint VG_PAINT_TYPE_COLOR = 0x1B00;
inline constexpr VGuint VG_PAINT_TYPE_LINEAR_GRADIENT = 0x1B01;
inline constexpr VGuint VG_PAINT_TYPE_RADIAL_GRADIENT = 0x1B02;
inline constexpr VGuint VG_PAINT_TYPE_PATTERN = 0x1B03;
inline constexpr VGuint VG_COLOR_RAMP_SPREAD_PAD = 0x1C00;
inline constexpr VGuint VG_COLOR_RAMP_SPREAD_REPEAT = 0x1C01;
inline constexpr VGuint VG_COLOR_RAMP_SPREAD_REFLECT = 0x1C02;
inline constexpr VGuint VG_TILE_FILL = 0x1D00;
inline constexpr VGuint VG_TILE_PAD = 0x1D01;
inline constexpr VGuint VG_TILE_REPEAT = 0x1D02;
inline constexpr VGuint VG_TILE_REFLECT = 0x1D03;

// VGImageFormat
inline constexpr VGuint VG_sRGBX_8888 = 0;
inline constexpr VGuint VG_sRGBA_8888 = 1;
inline constexpr VGuint VG_sRGBA_8888_PRE = 2;
inline constexpr VGuint VG_sRGB_565 = 3;
inline constexpr VGuint VG_sRGBA_5551 = 4;
inline constexpr VGuint VG_sRGBA_4444 = 5;
inline constexpr VGuint VG_sL_8 = 6;
inline constexpr VGuint VG_lRGBX_8888 = 7;
inline constexpr VGuint VG_lRGBA_8888 = 8;
inline constexpr VGuint VG_lRGBA_8888_PRE = 9;
inline constexpr VGuint VG_lL_8 = 10;
inline constexpr VGuint VG_A_8 = 11;
inline constexpr VGuint VG_BW_1 = 12;
inline constexpr VGuint VG_A_1 = 13;
inline constexpr VGuint VG_A_4 = 14;
// Bits 6 and 7 change only the channel order of a base format, so masking them off recovers it:
// VG_sBGRA_8888 is 129, and 129 & 63 = 1, VG_sRGBA_8888. A table indexed directly by format would
// need room for these larger values.
inline constexpr VGuint VG_sXRGB_8888 = 0 | (1 << 6);
inline constexpr VGuint VG_sARGB_8888 = 1 | (1 << 6);
inline constexpr VGuint VG_sARGB_8888_PRE = 2 | (1 << 6);
inline constexpr VGuint VG_sBGRX_8888 = 0 | (1 << 7);
inline constexpr VGuint VG_sBGRA_8888 = 1 | (1 << 7);
inline constexpr VGuint VG_sBGRA_8888_PRE = 2 | (1 << 7);

// VGImageQuality, VGImageParamType, VGImageMode, VGImageChannel
inline constexpr VGbitfield VG_IMAGE_QUALITY_NONANTIALIASED = 1 << 0;
inline constexpr VGbitfield VG_IMAGE_QUALITY_FASTER = 1 << 1;
inline constexpr VGbitfield VG_IMAGE_QUALITY_BETTER = 1 << 2;
inline constexpr VGuint VG_IMAGE_FORMAT = 0x1E00;
inline constexpr VGuint VG_IMAGE_WIDTH = 0x1E01;
inline constexpr VGuint VG_IMAGE_HEIGHT = 0x1E02;
inline constexpr VGuint VG_DRAW_IMAGE_NORMAL = 0x1F00;
inline constexpr VGuint VG_DRAW_IMAGE_MULTIPLY = 0x1F01;
inline constexpr VGuint VG_DRAW_IMAGE_STENCIL = 0x1F02;
// Red is the highest bit and alpha the lowest, so a mask of all four channels is 15 and one of
// colour without alpha is 14.
inline constexpr VGbitfield VG_RED = 1 << 3;
inline constexpr VGbitfield VG_GREEN = 1 << 2;
inline constexpr VGbitfield VG_BLUE = 1 << 1;
inline constexpr VGbitfield VG_ALPHA = 1 << 0;

// VGBlendMode
inline constexpr VGuint VG_BLEND_SRC = 0x2000;
inline constexpr VGuint VG_BLEND_SRC_OVER = 0x2001;
inline constexpr VGuint VG_BLEND_DST_OVER = 0x2002;
inline constexpr VGuint VG_BLEND_SRC_IN = 0x2003;
inline constexpr VGuint VG_BLEND_DST_IN = 0x2004;
inline constexpr VGuint VG_BLEND_MULTIPLY = 0x2005;
inline constexpr VGuint VG_BLEND_SCREEN = 0x2006;
inline constexpr VGuint VG_BLEND_DARKEN = 0x2007;
inline constexpr VGuint VG_BLEND_LIGHTEN = 0x2008;
inline constexpr VGuint VG_BLEND_ADDITIVE = 0x2009;

// VGFontParamType
inline constexpr VGuint VG_FONT_NUM_GLYPHS = 0x2F00;

// VGHardwareQueryType, VGHardwareQueryResult
inline constexpr VGuint VG_IMAGE_FORMAT_QUERY = 0x2100;
inline constexpr VGuint VG_PATH_DATATYPE_QUERY = 0x2101;
inline constexpr VGuint VG_HARDWARE_ACCELERATED = 0x2200;
inline constexpr VGuint VG_HARDWARE_UNACCELERATED = 0x2201;

// VGStringID
inline constexpr VGuint VG_VENDOR = 0x2300;
inline constexpr VGuint VG_RENDERER = 0x2301;
inline constexpr VGuint VG_VERSION = 0x2302;
inline constexpr VGuint VG_EXTENSIONS = 0x2303;

// VGU: VGUErrorCode, VGUArcType
inline constexpr VGuint VGU_NO_ERROR = 0;
// VGU calls return their error directly and use their own range. The first four match the VG codes
// at the same offset (0xF003 and 0x1003), but 0xF004 is a bad warp while 0x1004 is an unsupported
// image format, so adding a constant does not convert between them.
inline constexpr VGuint VGU_BAD_HANDLE_ERROR = 0xF000;
inline constexpr VGuint VGU_ILLEGAL_ARGUMENT_ERROR = 0xF001;
inline constexpr VGuint VGU_OUT_OF_MEMORY_ERROR = 0xF002;
inline constexpr VGuint VGU_PATH_CAPABILITY_ERROR = 0xF003;
inline constexpr VGuint VGU_BAD_WARP_ERROR = 0xF004;
inline constexpr VGuint VGU_ARC_OPEN = 0xF100;
inline constexpr VGuint VGU_ARC_CHORD = 0xF101;
inline constexpr VGuint VGU_ARC_PIE = 0xF102;

// Limits this implementation reports.
inline constexpr VGint vg_max_scissor_rects = 32;
inline constexpr VGint vg_max_dash_count = 128;
// Kernel limits apply per dimension: a full convolution kernel has up to 7 * 7 = 49 entries, a
// separable one up to 15 + 15 = 30.
inline constexpr VGint vg_max_kernel_size = 7;
inline constexpr VGint vg_max_separable_kernel_size = 15;
inline constexpr VGint vg_max_color_ramp_stops = 32;
inline constexpr VGint vg_max_gaussian_std_deviation = 16;

}  // namespace ulmaro::gnuVG
