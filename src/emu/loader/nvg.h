#pragma once

// NVG, the guest's compact vector format, turned into SVG text for the SVG
// renderer. Flavour 0 is a list of drawing commands whose operands are reached
// through an offset table; flavour 1 (nvg_tlv.h) is a recording of OpenVG calls.
// Converters log nothing: problems go into the caller's error list.

#include <cstdint>
#include <map>
#include <vector>

namespace ulmaro::common {
class ro_stream;
class wo_stream;
} // namespace ulmaro::common

namespace ulmaro::loader {

enum nvg_convert_error_code : std::int32_t {
    nvg_error_not_nvg = 1,
    nvg_error_header = 2,
    nvg_error_operand = 3,
    nvg_error_unknown_opcode = 4,
    nvg_error_paint_type = 5,
    nvg_error_write = 6,
    nvg_error_path_command = 7,
    nvg_error_flavour = 8,
    // The conversion would cost more than nvg_work_limit allows.
    nvg_error_too_large = 9,
};

struct nvg_convert_error_description {
    nvg_convert_error_code reason;
    // A byte offset in the input, or in the output for write errors.
    std::int64_t position;
    // The offending opcode, paint type or segment command, where the reason has one.
    std::uint64_t detail;
};

using nvg_error_list = std::vector<nvg_convert_error_description>;

// The size the caller wants; values of 0 or less mean none. aspect_mode 1, 2
// and 3 choose a preserveAspectRatio (flavour 0 only).
struct nvg_convert_hint {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t aspect_mode = 0;
};

// Converts the NVG data at the stream's start; true when SVG text was produced
// (errors may be recorded even then). Output written before a failure stays.
bool nvg_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors, const nvg_convert_hint *hint);
bool nvg_commands_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors,
    const nvg_convert_hint *hint);
bool nvg_tlv_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors, const nvg_convert_hint *hint);

// The most bytes a conversion of input_size bytes may read and write. Commands reach shared
// operands through the offset table and drawing states stay set for later paths, so each
// small command may read or repeat a large part of the file: unbounded, a file costs the
// square of its size. Icons of the phones convert to a few times their size.
std::uint64_t nvg_work_limit(std::uint64_t input_size);

// Flavour-0 conversion state.

struct nvg_ramp_stop {
    float offset;
    float red;
    float green;
    float blue;
    float opacity;
};
static_assert(sizeof(nvg_ramp_stop) == 20);

struct nvg_paint {
    std::int32_t type = 1; // 1 colour, 2 linear gradient, 3 radial gradient
    std::int32_t red = 255;
    std::int32_t green = 255;
    std::int32_t blue = 255;
    std::int32_t alpha = 255;
    float gradient[5] = {};        // linear x1 y1 x2 y2, radial cx cy fx fy r
    float gradient_matrix[6] = {}; // row-major 2x3: m00 m01 m02 m10 m11 m12
    bool has_gradient_matrix = false;
    bool gradient_written = false;
    // Gradient elements written for this paint so far; the last one is gradient_id - 1.
    std::uint32_t gradient_id = 0;
    std::vector<nvg_ramp_stop> stops;
};

struct nvg_state {
    nvg_paint fill;
    nvg_paint stroke;
    std::uint16_t path_datatype = 0;
    // a b c d e f of an SVG matrix transform.
    float transform[6] = {1, 0, 0, 1, 0, 0};
    bool transform_identity = true;
    float stroke_width = 1.0f;
    float miter_limit = 4.0f;
};

using nvg_command_handler = bool (*)(nvg_state &state, std::uint32_t command, common::ro_stream &in,
    common::wo_stream &out, nvg_error_list &errors);

struct nvg_command {
    nvg_command_handler handler;
    // Operands lie at the offset the offset table gives for the command's index.
    bool indirect;
};

// Opcode to handler; built once and only read afterwards.
const std::map<std::uint8_t, nvg_command> &nvg_command_table();

bool nvg_set_fill_paint(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_set_stroke_paint(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_set_fill_ramp(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_draw_path(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_set_transform(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_set_stroke_width(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);
bool nvg_set_miter_limit(nvg_state &, std::uint32_t, common::ro_stream &, common::wo_stream &, nvg_error_list &);

// Shared by both flavours and the binary SVG converter.
inline constexpr const char *svg_namespace = "http://www.w3.org/2000/svg";
inline constexpr const char *xlink_namespace = "http://www.w3.org/1999/xlink";

// A float to int truncated toward zero, saturating instead of undefined outside
// the int range; NaN gives 0.
std::int32_t nvg_truncate(float value);

} // namespace ulmaro::loader
