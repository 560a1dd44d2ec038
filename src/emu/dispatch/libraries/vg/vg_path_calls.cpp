/*
 * Carries out the guest's OpenVG paint and path calls and the VGU shape calls on host objects. A
 * call takes the current context from the calling system, and those given a handle turn it into a
 * Paint, Path or Image through find before handing the work to that object. Coordinate arrays are
 * copied out of guest memory in full before a path sees them, and results go back only after the
 * output addresses have been tested. The VGU shapes share vgu_call, which orders the checks, and
 * build their figures from path commands appended to the caller's path. register_vg_path_rows ties
 * the functions to their dispatch numbers.
 */
#include "dispatch/libraries/vg/vg_path_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

using namespace gnuVG;

namespace {

// The object the handle names when it is a T; otherwise VG_BAD_HANDLE_ERROR and null.
template <typename T>
std::shared_ptr<T> find(Context *ctx, std::uint32_t handle) {
    // Two kinds of failure end in null: no object under the handle, and an object of another type.
    // Callers test the result rather than the context's error.
    auto object = ctx->get_object(handle);
    if (!object) {
        return nullptr;
    }
    // The cast looks at the object's real type, so an image handle given to a path call yields
    // null here and is never treated as a Path.
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) {
        ctx->set_error(VG_BAD_HANDLE_ERROR);
    }
    return typed;
}

// Gives the bytes of one coordinate. The default covers the two 4-byte types, S_32 and F; the
// callers refuse a datatype above VG_PATH_DATATYPE_F before they get here.
std::uint32_t datatype_size(VGuint datatype) {
    switch (datatype) {
    case VG_PATH_DATATYPE_S_8:
        return 1;
    case VG_PATH_DATATYPE_S_16:
        return 2;
    default:
        return 4;
    }
}

// Reads `count` coordinates of the path's datatype into floats before scale and bias; false
// for an array the process cannot read.
template <typename Apply>
bool with_coordinates(const guest_call &guest, VGuint datatype, ptr<const void> address, std::size_t count,
    Apply &&apply) {
    // The byte count is formed in 64 bits so that it cannot wrap for a large count: 6 coordinates
    // of S_16 read 12 bytes, of S_32 or F 24.
    const std::uint32_t size = datatype_size(datatype);
    std::vector<std::uint8_t> raw;
    if (!guest.read(vg_array(guest, address.cast<const std::uint8_t>(), size), static_cast<std::uint64_t>(count) * size,
            raw)) {
        return false;
    }
    // Copies the bytes into a vector of the real type, which gives apply a correctly aligned,
    // typed array. The sample argument only carries the type; its value is not used.
    auto as = [&](auto sample) {
        using T = decltype(sample);
        std::vector<T> values(count);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes. apply still runs, with zero values, for a path segment list that takes no
        // coordinates.
        if (count) {
            std::memcpy(values.data(), raw.data(), count * sizeof(T));
        }
        apply(values.data());
    };
    switch (datatype) {
    case VG_PATH_DATATYPE_S_8:
        as(std::int8_t{});
        break;
    case VG_PATH_DATATYPE_S_16:
        as(std::int16_t{});
        break;
    case VG_PATH_DATATYPE_S_32:
        as(std::int32_t{});
        break;
    default:
        as(float{});
        break;
    }
    return true;
}

}  // namespace

// Paints.

unsigned vgCreatePaint(system *sys) {
    Context *ctx = get_current_context(sys);
    return ctx ? Object::create<Paint>(*ctx) : 0;
}

// Destruction needs the graphic state as well as the context, so this call asks
// get_current_context to fill env, unlike the paint calls that only read or set values.
void vgDestroyPaint(system *sys, unsigned paint) {
    GraphicState env;
    if (Context *ctx = get_current_context(sys, &env)) {
        ctx->destroy_object(env, paint);
    }
}

void vgSetPaint(system *sys, unsigned paint, unsigned modes) {
    if (Context *ctx = get_current_context(sys)) {
        // A lookup that fails passes its null on to set_paint, so the call reaches the context
        // whether or not the handle names a paint.
        ctx->set_paint(find<Paint>(ctx, paint), modes);
    }
}

unsigned vgGetPaint(system *sys, VGPaintMode mode) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return 0;
    }
    // The paint is held as an object, so its handle is read back from it; a mode with no paint set
    // answers 0.
    const auto paint = ctx->get_paint(static_cast<VGuint>(mode));
    return paint ? paint->get_handle() : 0;
}

void vgSetColor(system *sys, unsigned paint, unsigned rgba) {
    Context *ctx = get_current_context(sys);
    if (auto p = ctx ? find<Paint>(ctx, paint) : nullptr) {
        p->vgSetColor(rgba);
    }
}

unsigned vgGetColor(system *sys, unsigned paint) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Paint>(ctx, paint) : nullptr;
    return p ? p->vgGetColor() : 0;
}

void vgPaintPattern(system *sys, unsigned paint, unsigned image) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Paint>(ctx, paint) : nullptr;
    if (!p) {
        return;
    }
    // VG_INVALID_HANDLE takes the pattern away; another handle must name an image.
    std::shared_ptr<Image> pattern;
    // The assignment inside the condition runs only for a handle other than VG_INVALID_HANDLE. If
    // it finds no image, the call ends and the paint keeps the pattern it had.
    if (image != VG_INVALID_HANDLE && !(pattern = find<Image>(ctx, image))) {
        return;
    }
    p->vgPaintPattern(pattern);
}

// Paths.

unsigned vgCreatePath(system *sys, int, VGPathDatatype datatype, float scale, float bias, int, int,
    unsigned capabilities) {
    // The three unnamed int parameters have no effect on the path that is created; only datatype,
    // scale, bias and capabilities reach it.
    Context *ctx = get_current_context(sys);
    return ctx ? Object::create<Path>(*ctx, static_cast<VGuint>(datatype), capabilities, scale, bias) : 0;
}

void vgDestroyPath(system *sys, unsigned path) {
    GraphicState env;
    if (Context *ctx = get_current_context(sys, &env)) {
        ctx->destroy_object(env, path);
    }
}

void vgClearPath(system *sys, unsigned path, unsigned capabilities) {
    Context *ctx = get_current_context(sys);
    if (auto p = ctx ? find<Path>(ctx, path) : nullptr) {
        p->vgClearPath(capabilities);
    }
}

unsigned vgGetPathCapabilities(system *sys, unsigned path) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Path>(ctx, path) : nullptr;
    return p ? p->capabilities : 0;
}

void vgAppendPath(system *sys, unsigned destination, unsigned source) {
    Context *ctx = get_current_context(sys);
    auto d = ctx ? find<Path>(ctx, destination) : nullptr;
    // The source is looked up only once the destination is known to be a path, so the first bad
    // handle ends the call and nothing is appended.
    auto s = d ? find<Path>(ctx, source) : nullptr;
    if (s) {
        d->vgAppendPath(*s);
    }
}

// Works in two reads, because the length of the coordinate array is not passed in: it follows from
// the command bytes, which therefore have to be fetched first. If either read fails, the path
// stays as it was.
void vgAppendPathData(system *sys, unsigned path, int count, ptr<const std::uint8_t> segments, ptr<const void> data) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Path>(ctx, path) : nullptr;
    if (!p || p->datatype > VG_PATH_DATATYPE_F || count <= 0) {
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    std::vector<std::uint8_t> bytes;
    if (!guest.read(vg_array(guest, segments, 1), static_cast<std::uint32_t>(count), bytes)) {
        return;
    }
    // Adds up what each command consumes. A move_to and a line_to take 2 coordinates each, so
    // those two bytes give n = 4, which is 8 bytes of S_16 data.
    std::size_t n = 0;
    for (const std::uint8_t b : bytes) {
        n += static_cast<std::size_t>(segment_coordinates(b));
    }
    with_coordinates(guest, p->datatype, data, n,
        [&](const auto *values) { p->vgAppendPathData(count, bytes.data(), values); });
}

void vgModifyPathCoords(system *sys, unsigned path, int start, int count, ptr<const void> data) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Path>(ctx, path) : nullptr;
    // A count of zero is a silent no-op, even with a start outside the path; it never reaches the
    // range check below.
    if (!p || p->datatype > VG_PATH_DATATYPE_F || count == 0) {
        return;
    }
    // The sum is made unsigned because signed overflow is undefined. With start 2147483647 and
    // count 1 it becomes 0x80000000, negative once cast back, and is refused by end < 0. Two
    // non-negative ints cannot wrap any further than that.
    const auto end = static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(count));
    if (start < 0 || end < 0 || count < 0 || end > static_cast<std::int32_t>(p->segments.size())) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // coordinates_of turns the segment range into a number of coordinates, which relies on the
    // range having been checked above.
    with_coordinates(vg_guest(sys, ctx), p->datatype, data, p->coordinates_of(start, count),
        [&](const auto *values) { p->vgModifyPathCoords(start, count, values); });
}

void vgTransformPath(system *sys, unsigned destination, unsigned source) {
    Context *ctx = get_current_context(sys);
    auto d = ctx ? find<Path>(ctx, destination) : nullptr;
    auto s = d ? find<Path>(ctx, source) : nullptr;
    if (s) {
        // Uses the context's matrix 0 as it stands at the time of the call, the same index that
        // vgDrawPath prepares.
        d->vgTransformPath(*s, ctx->user_matrix[0]);
    }
}

bool vgInterpolatePath(system *sys, unsigned destination, unsigned start, unsigned end, float amount) {
    Context *ctx = get_current_context(sys);
    auto d = ctx ? find<Path>(ctx, destination) : nullptr;
    auto s = d ? find<Path>(ctx, start) : nullptr;
    auto e = s ? find<Path>(ctx, end) : nullptr;
    // The three lookups are chained, so e is set only if d and s are too; testing e alone covers
    // all three handles.
    return e ? d->vgInterpolatePath(*s, *e, amount) : false;
}

namespace {

// The path of a measuring call with a valid segment range; VG_ILLEGAL_ARGUMENT_ERROR otherwise.
std::shared_ptr<Path> measured(Context *ctx, unsigned path, int start, int count) {
    auto p = find<Path>(ctx, path);
    if (!p) {
        return nullptr;
    }
    // Widening to 64 bits before adding keeps the sum exact: start 2147483647 with count 1 gives
    // 2147483648, which exceeds the segment count and is refused. Unlike vgModifyPathCoords, a
    // count of zero is an error here.
    const std::int64_t end = static_cast<std::int64_t>(start) + count;
    if (start < 0 || count <= 0 || end > static_cast<std::int64_t>(p->segments.size())) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return nullptr;
    }
    return p;
}

}  // namespace

// Has two failure answers: 0 when there is no current context, and -1 when the path or the segment
// range is refused.
float vgPathLength(system *sys, unsigned path, int start, int count) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return 0.0f;
    }
    auto p = measured(ctx, path, start, count);
    return p ? p->vgPathLength(start, count) : -1.0f;
}

void vgPointAlongPath(system *sys, unsigned path, int start, int count, float distance, ptr<float> x, ptr<float> y,
    ptr<float> tangent_x, ptr<float> tangent_y) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return;
    }
    auto p = measured(ctx, path, start, count);
    if (!p) {
        return;
    }
    // Each output may be null; a given one must be writable.
    const guest_call guest = vg_guest(sys, ctx);
    const guest_span<float> outputs[4] = {vg_array(guest, x), vg_array(guest, y), vg_array(guest, tangent_x),
        vg_array(guest, tangent_y)};
    const ptr<float> given[4] = {x, y, tangent_x, tangent_y};
    // The outputs are all tested before the first write, so an unwritable tangent_y leaves x, y
    // and tangent_x untouched.
    for (int i = 0; i < 4; i++) {
        if (given[i] && !guest.writable(outputs[i], 1)) {
            return;
        }
    }
    float point[2];
    float tangent[2];
    // Point and tangent are both computed whichever outputs were given; the loop below drops the
    // values whose address is null.
    p->vgPointAlongPath(start, count, distance, point, tangent);
    const float values[4] = {point[0], point[1], tangent[0], tangent[1]};
    for (int i = 0; i < 4; i++) {
        if (given[i]) {
            guest.write(outputs[i], values[i]);
        }
    }
}

namespace {

// Shared body of the two bounds calls; the template flag picks the measurement at compile time. In
// contrast to vgPointAlongPath there is no skipping of outputs: one that fails the writable test
// ends the call before anything is measured or written.
template <bool Transformed>
void path_bounds(system *sys, unsigned path, ptr<float> min_x, ptr<float> min_y, ptr<float> width,
    ptr<float> height) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Path>(ctx, path) : nullptr;
    if (!p) {
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    const guest_span<float> outputs[4] = {vg_array(guest, min_x), vg_array(guest, min_y), vg_array(guest, width),
        vg_array(guest, height)};
    for (const guest_span<float> &output : outputs) {
        if (!guest.writable(output, 1)) {
            return;
        }
    }
    float box[4];
    if constexpr (Transformed) {
        p->vgPathTransformedBounds(box);
    } else {
        p->vgPathBounds(box);
    }
    // box[i] goes to outputs[i], so the measuring methods have to fill box in the order min x, min
    // y, width, height.
    for (int i = 0; i < 4; i++) {
        guest.write(outputs[i], box[i]);
    }
}

}  // namespace

void vgPathBounds(system *sys, unsigned path, ptr<float> min_x, ptr<float> min_y, ptr<float> width,
    ptr<float> height) {
    path_bounds<false>(sys, path, min_x, min_y, width, height);
}

void vgPathTransformedBounds(system *sys, unsigned path, ptr<float> min_x, ptr<float> min_y, ptr<float> width,
    ptr<float> height) {
    path_bounds<true>(sys, path, min_x, min_y, width, height);
}

void vgDrawPath(system *sys, unsigned path, unsigned modes) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto p = ctx ? find<Path>(ctx, path) : nullptr;
    // Modes with neither the fill nor the stroke bit draw nothing, and the context's matrices and
    // pending state are then left alone.
    if (!p || !(modes & (VG_FILL_PATH | VG_STROKE_PATH))) {
        return;
    }
    // These three steps settle the context's matrices, glyph adjustment and pending state, and
    // must come before the draw, which works from them and from env.
    ctx->prepare_matrices(0);
    ctx->reset_glyph_adjustment();
    ctx->apply_pending_state(env);
    p->vgDrawPath(env, modes);
}

// VGU shapes.

namespace {

// Steps 1, 2 and 4 of every shape: the context, its error cleared, and the path, or the VGU
// error to answer. `valid` is the result of the argument checks, which come before the lookup.
struct vgu_call {
    // path is set only when error is VGU_NO_ERROR, so a shape must test error before it calls
    // segment or finish.
    Context *ctx = nullptr;
    std::shared_ptr<Path> path;
    VGuint error = VGU_NO_ERROR;

    vgu_call(system *sys, unsigned handle, bool valid) {
        ctx = get_current_context(sys);
        if (!ctx) {
            error = VGU_OUT_OF_MEMORY_ERROR;
            return;
        }
        // Reading the error also clears it. Without this, a VG_PATH_CAPABILITY_ERROR left by an
        // earlier call would be picked up in finish and reported as this shape's result.
        ctx->get_error();
        // When both the arguments and the handle are bad, the answer is
        // VGU_ILLEGAL_ARGUMENT_ERROR, because the handle has not been looked up yet.
        if (!valid) {
            error = VGU_ILLEGAL_ARGUMENT_ERROR;
            return;
        }
        path = find<Path>(ctx, handle);
        if (!path) {
            error = VGU_BAD_HANDLE_ERROR;
        }
    }

    // Appends a single command. The list carries no length to append_user, so it must hold exactly
    // what the command takes: none for close_path, 2 for move_to and line_to, 5 for an arc.
    void segment(std::uint8_t command, std::initializer_list<float> values) {
        path->append_user(1, &command, values.begin());
    }

    // Translates whatever the appends raised on the context into a VGU code, clearing it there.
    // Errors outside the three listed cases count as success.
    VGuint finish() {
        switch (ctx->get_error()) {
        case VG_BAD_HANDLE_ERROR:
            return VGU_BAD_HANDLE_ERROR;
        case VG_PATH_CAPABILITY_ERROR:
            return VGU_PATH_CAPABILITY_ERROR;
        case VG_OUT_OF_MEMORY_ERROR:
            return VGU_OUT_OF_MEMORY_ERROR;
        default:
            return VGU_NO_ERROR;
        }
    }
};

// OpenVG path commands in their absolute form. The lowest bit of a command selects relative
// coordinates, so 4 is a line to a given point while 5 would be a line by an offset.
constexpr std::uint8_t close_path = 0, move_to = 2, line_to = 4, hline_to = 6, vline_to = 8, sccwarc_to = 18,
                       scwarc_to = 20;

}  // namespace

unsigned vguLine(system *sys, unsigned path, float x0, float y0, float x1, float y1) {
    // Any four floats make a line, so there is no argument to refuse; only the context or the
    // handle can fail here.
    vgu_call call(sys, path, true);
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    call.segment(move_to, {x0, y0});
    call.segment(line_to, {x1, y1});
    return call.finish();
}

unsigned vguPolygon(system *sys, unsigned path, ptr<const float> points, int count, bool closed) {
    // The points are read before the call's checks: an unreadable array is VGU_ILLEGAL_ARGUMENT_ERROR.
    const guest_call guest(sys);
    std::vector<float> values;
    // The tests run left to right: count > 0 comes before the read, since a negative count cast to
    // 64 bits would ask for an enormous array. Three points read 6 floats.
    const bool valid = points && count > 0 &&
                       guest.read(vg_array(guest, points), 2 * static_cast<std::uint64_t>(count), values);
    vgu_call call(sys, path, valid);
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    // One command per point: a count of 3 gives move_to, line_to, line_to. Writing commands[0]
    // relies on count being positive, which the validity check has established.
    std::vector<std::uint8_t> commands(static_cast<std::size_t>(count), line_to);
    commands[0] = move_to;
    call.path->append_user(count, commands.data(), values.data());
    if (closed) {
        call.segment(close_path, {});
    }
    return call.finish();
}

unsigned vguRect(system *sys, unsigned path, float x, float y, float width, float height) {
    // Zero and negative sizes are refused. A NaN size is accepted, because both comparisons are
    // then false.
    vgu_call call(sys, path, !(width <= 0 || height <= 0));
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    static constexpr std::uint8_t commands[5] = {move_to, hline_to, vline_to, hline_to, close_path};
    // Each side changes one axis, so five numbers are enough. For x 1, y 2, width 10, height 5
    // they are 1, 2, 11, 7, 1: start at (1,2), across to x 11, up to y 7, back to x 1, and
    // close_path draws the last side.
    const float values[5] = {x, y, x + width, y + height, x};
    call.path->append_user(5, commands, values);
    return call.finish();
}

unsigned vguRoundRect(system *sys, unsigned path, float x, float y, float width, float height, float arc_width,
    float arc_height) {
    vgu_call call(sys, path, !(width <= 0 || height <= 0));
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    // The arc sizes are full diameters, halved into radii and limited to the rectangle. With width
    // 100, an arc_width of 30 gives rx 15, one of 300 gives 50, and a negative one gives 0.
    const float rx = arc_width < 0 ? 0 : (arc_width > width ? width * 0.5f : arc_width * 0.5f);
    const float ry = arc_height < 0 ? 0 : (arc_height > height ? height * 0.5f : arc_height * 0.5f);
    static constexpr std::uint8_t commands[10] = {move_to, hline_to, sccwarc_to, vline_to, sccwarc_to, hline_to,
        sccwarc_to, vline_to, sccwarc_to, close_path};
    // The order must follow the commands: 2 for the move, then four pairs of a straight side (1)
    // and a corner arc (5), 26 in all. An arc's five are rx, ry, rotation 0 and its end point. The
    // outline starts at (x + rx, y) and the last arc returns there.
    const float values[26] = {x + rx, y, (x + width) - rx, rx, ry, 0, x + width, y + ry, (y + height) - ry, rx, ry,
        0, (x + width) - rx, y + height, x + rx, rx, ry, 0, x, (y + height) - ry, y + ry, rx, ry, 0, x + rx, y};
    call.path->append_user(10, commands, values);
    return call.finish();
}

unsigned vguEllipse(system *sys, unsigned path, float cx, float cy, float width, float height) {
    vgu_call call(sys, path, !(width <= 0 || height <= 0));
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    // Two half turns are used because an arc that ends where it starts does not determine an
    // ellipse. The outline runs from the rightmost point to the leftmost and back.
    static constexpr std::uint8_t commands[4] = {move_to, sccwarc_to, sccwarc_to, close_path};
    const float values[12] = {cx + rx, cy, rx, ry, 0, cx - rx, cy, rx, ry, 0, cx + rx, cy};
    call.path->append_user(4, commands, values);
    return call.finish();
}

unsigned vguArc(system *sys, unsigned path, float x, float y, float width, float height, float start_angle,
    float angle_extent, VGUArcType type) {
    const auto kind = static_cast<VGuint>(type);
    // Rejects a type outside the range from VGU_ARC_OPEN to VGU_ARC_PIE along with the sizes,
    // before the path is looked up. Here x and y are the centre of the ellipse, not a corner.
    const bool valid = kind >= VGU_ARC_OPEN && kind <= VGU_ARC_PIE && !(width <= 0 || height <= 0);
    vgu_call call(sys, path, valid);
    if (call.error != VGU_NO_ERROR) {
        return call.error;
    }
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    // More than a full turn draws the same figure: the extent is clamped to one turn, and the
    // half turns are counted, so that huge angles cost no more than small ones.
    const float extent = std::isnan(angle_extent) ? angle_extent : std::clamp(angle_extent, -360.0f, 360.0f);
    const auto a0 = static_cast<float>(static_cast<double>(start_angle) * 0.017453292519943295);
    const auto e = static_cast<float>(static_cast<double>(extent) * 0.017453292519943295);
    // The figure starts with a move_to, so it does not connect to what the path already holds.
    call.segment(move_to, {std::cos(a0) * rx + x, std::sin(a0) * ry + y});
    const float a_end = a0 + e;
    const bool counter_clockwise = e >= 0;
    // The sign of the extent sets the direction; both commands draw the smaller arc, which is why
    // no single piece may span more than half a turn.
    const std::uint8_t command = counter_clockwise ? sccwarc_to : scwarc_to;
    const double step = counter_clockwise ? 3.141592653589793 : -3.141592653589793;
    // At most two intermediate half turns, each compared with the end in single precision.
    for (int k = 1; k <= 2; k++) {
        // The half-turn point is computed in double and then rounded to float like a_end. From 0,
        // an extent of 180 makes the two equal, so no intermediate arc is added; 270 adds one at
        // 180 degrees, and the arc after the loop covers the remaining 90.
        const auto a = static_cast<float>(static_cast<double>(a0) + k * step);
        if (!(counter_clockwise ? a < a_end : a > a_end)) {
            break;
        }
        call.segment(command, {rx, ry, 0, std::cos(a) * rx + x, std::sin(a) * ry + y});
    }
    call.segment(command, {rx, ry, 0, std::cos(a_end) * rx + x, std::sin(a_end) * ry + y});
    // An open arc stops here. A chord closes straight back to the start of the arc; a pie first
    // draws a line to the centre, so that closing adds the second radius.
    if (kind == VGU_ARC_CHORD) {
        call.segment(close_path, {});
    } else if (kind == VGU_ARC_PIE) {
        call.segment(line_to, {x, y});
        call.segment(close_path, {});
    }
    return call.finish();
}

// Each number is a template argument paired with the function that serves it, so a number must
// stay with its function. The rows need not ascend: 0x1458 stands before 0x144d.
void register_vg_path_rows(row_list &rows) {
    add_vg_row<0x1456, vgCreatePaint>(rows, "vgCreatePaint");
    add_vg_row<0x142a, vgDestroyPaint>(rows, "vgDestroyPaint");
    add_vg_row<0x142b, vgSetPaint>(rows, "vgSetPaint");
    add_vg_row<0x142c, vgGetPaint>(rows, "vgGetPaint");
    add_vg_row<0x142d, vgSetColor>(rows, "vgSetColor");
    add_vg_row<0x142e, vgGetColor>(rows, "vgGetColor");
    add_vg_row<0x142f, vgPaintPattern>(rows, "vgPaintPattern");
    add_vg_row<0x1436, vgCreatePath>(rows, "vgCreatePath");
    add_vg_row<0x1437, vgDestroyPath>(rows, "vgDestroyPath");
    add_vg_row<0x1438, vgClearPath>(rows, "vgClearPath");
    add_vg_row<0x143a, vgGetPathCapabilities>(rows, "vgGetPathCapabilities");
    add_vg_row<0x143b, vgAppendPath>(rows, "vgAppendPath");
    add_vg_row<0x143c, vgAppendPathData>(rows, "vgAppendPathData");
    add_vg_row<0x143d, vgModifyPathCoords>(rows, "vgModifyPathCoords");
    add_vg_row<0x143f, vgTransformPath>(rows, "vgTransformPath");
    add_vg_row<0x1440, vgInterpolatePath>(rows, "vgInterpolatePath");
    add_vg_row<0x1441, vgPathLength>(rows, "vgPathLength");
    add_vg_row<0x1442, vgPointAlongPath>(rows, "vgPointAlongPath");
    add_vg_row<0x1443, vgPathBounds>(rows, "vgPathBounds");
    add_vg_row<0x1444, vgPathTransformedBounds>(rows, "vgPathTransformedBounds");
    add_vg_row<0x1458, vgDrawPath>(rows, "vgDrawPath");
    add_vg_row<0x144d, vguLine>(rows, "vguLine");
    add_vg_row<0x144e, vguPolygon>(rows, "vguPolygon");
    add_vg_row<0x144f, vguRect>(rows, "vguRect");
    add_vg_row<0x1450, vguRoundRect>(rows, "vguRoundRect");
    add_vg_row<0x1451, vguEllipse>(rows, "vguEllipse");
    add_vg_row<0x1452, vguArc>(rows, "vguArc");
}

}  // namespace ulmaro::dispatch
