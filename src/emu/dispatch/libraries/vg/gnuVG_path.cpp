/*
 * Stores OpenVG paths as segment bytes with user-space coordinates, and transforms, measures,
 * bounds and draws them. An append passes make_room, which charges the budget for the worst case,
 * fills the segment, start and coordinate arrays, marks the path changed and settles the charge
 * with charge_data. Measuring, bounds and drawing begin with refresh, which rebuilds the
 * simplified contours only after a change. A fill gathers its contour points in buffers shared by
 * all paths, weighs their cost, then goes to the GLU tessellator, whose callbacks collect vertices
 * and triangle indices, or to the stencil.
 */
#include "dispatch/libraries/vg/gnuVG_path.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_tessellation_cost.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

std::int32_t segment_coordinates(std::uint8_t segment) {
    // The low bit only says relative or absolute, so masking it gives both forms the same count. A
    // close (0) and an unknown command take no coordinates, so neither moves the read position of
    // a loop that walks the data.
    switch (segment & 0xFE) {
    case 2:
    case 4:
    case 14:
        return 2;
    case 6:
    case 8:
        return 1;
    case 10:
    case 16:
        return 4;
    case 12:
        return 6;
    case 18:
    case 20:
    case 22:
    case 24:
        return 5;
    default:
        return 0;
    }
}

// With an 8-bit type, scale 0.5 and bias 1, c = 3.3 gives v = 4.6, which rounds to 5 and returns
// 3.5; c = 100 gives v = 198, which saturates at 127 and returns 64.5. The result is in user space
// again, limited to values the datatype could have held.
float grid_coordinate(VGuint datatype, float scale, float bias, float c) {
    const float v = (c - bias) / scale;
    double limit = 0;
    switch (datatype) {
    case VG_PATH_DATATYPE_S_8:
        limit = 127;
        break;
    case VG_PATH_DATATYPE_S_16:
        limit = 32767;
        break;
    case VG_PATH_DATATYPE_S_32:
        limit = 2147483647.0;
        break;
    default:
        // Any other datatype, such as float, has no grid: the value goes through unrounded and
        // unsaturated.
        return v * scale + bias;
    }
    const float rounded = std::floor(v + 0.5f);
    // NaN is replaced before the clamp, because std::clamp would pass it on and converting it to
    // an integer is undefined. A NaN coordinate of an integer path therefore ends up as the bias.
    double value = std::isnan(rounded) ? 0.0 : std::clamp(static_cast<double>(rounded), -limit - 1, limit);
    if (datatype == VG_PATH_DATATYPE_S_32) {
        // The largest float below 2^31 keeps the value an int32.
        value = static_cast<double>(static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483520.0)));
    }
    return static_cast<float>(value) * scale + bias;
}

Path::Path(Context *context, VGuint datatype, VGuint capabilities, float scale, float bias)
    : Object(context, sizeof(Path))
    , datatype(datatype)
    , scale(scale)
    , bias(bias)
    , capabilities(capabilities)
    , simplified(context) {}

Path::~Path() {
    // Clearing first brings the charge down to that of an empty path; the capabilities are passed
    // back only because the call needs a value.
    vgClearPath(capabilities);
    if (tessellator) {
        gluDeleteTess(tessellator);
    }
}

void Path::refuse() {
    context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

// Parameters.

void Path::vgSetParameterf(std::int32_t param, float value) {
    // A new scale or bias affects only later appends and modifications, since stored coordinates
    // already have the old ones applied. The derived values (format, datatype and counts) are
    // refused, and an unknown parameter is ignored without an error.
    switch (static_cast<VGuint>(param)) {
    case VG_PATH_SCALE:
        scale = value;
        return;
    case VG_PATH_BIAS:
        bias = value;
        return;
    case VG_PATH_FORMAT:
    case VG_PATH_DATATYPE:
    case VG_PATH_NUM_SEGMENTS:
    case VG_PATH_NUM_COORDS:
        refuse();
        return;
    default:
        return;
    }
}

// No path parameter can be set as an integer, not even scale or bias, which are set only through
// the float calls.
void Path::vgSetParameteri(std::int32_t, std::int32_t) {
    refuse();
}

void Path::vgSetParameterfv(std::int32_t param, std::int32_t count, const float *values) {
    if (count == 1) {
        vgSetParameterf(param, values[0]);
        return;
    }
    refuse();
}

void Path::vgSetParameteriv(std::int32_t param, std::int32_t count, const std::int32_t *values) {
    if (count == 1) {
        vgSetParameteri(param, values[0]);
        return;
    }
    refuse();
}

float Path::vgGetParameterf(std::int32_t param) {
    switch (static_cast<VGuint>(param)) {
    case VG_PATH_SCALE:
        return scale;
    case VG_PATH_BIAS:
        return bias;
    default:
        refuse();
        return 0.0f;
    }
}

std::int32_t Path::vgGetParameteri(std::int32_t param) {
    // The counts come straight from the arrays, so they are right after each change without a
    // refresh. Scale and bias are refused here and read through vgGetParameterf.
    switch (static_cast<VGuint>(param)) {
    case VG_PATH_FORMAT:
        return static_cast<std::int32_t>(VG_PATH_FORMAT_STANDARD);
    case VG_PATH_DATATYPE:
        return static_cast<std::int32_t>(datatype);
    case VG_PATH_NUM_SEGMENTS:
        return static_cast<std::int32_t>(segments.size());
    case VG_PATH_NUM_COORDS:
        return static_cast<std::int32_t>(coordinates.size());
    default:
        refuse();
        return 0;
    }
}

std::int32_t Path::vgGetParameterVectorSize(std::int32_t param) {
    // The range test relies on the OpenVG path parameters being consecutive codes, from the format
    // to the number of coordinates. Each of them is a single value.
    if (param >= static_cast<std::int32_t>(VG_PATH_FORMAT) && param <= static_cast<std::int32_t>(VG_PATH_NUM_COORDS)) {
        return 1;
    }
    refuse();
    return 0;
}

void Path::vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) {
    // A wrong count leaves the caller's array untouched, while a wrong parameter with the right
    // count records the error and still writes 0.
    if (count != 1) {
        refuse();
        return;
    }
    const auto p = static_cast<VGuint>(param);
    if (p == VG_PATH_SCALE || p == VG_PATH_BIAS) {
        values[0] = vgGetParameterf(param);
        return;
    }
    refuse();
    values[0] = 0;
}

void Path::vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) {
    if (count != 1) {
        refuse();
        return;
    }
    values[0] = vgGetParameteri(param);
}

// The order of these calls is the layout of the saved state, so saving and loading share one
// sequence. Simplified contours, corners and tessellator are left out because they can be rebuilt:
// loading marks the path changed, and the next refresh makes the contours from the restored
// arrays.
void Path::do_state(kernel::state_archive &archive) {
    archive.value(segments);
    archive.value(coordinates);
    archive.value(segment_starts);
    archive.raw(datatype);
    archive.raw(scale);
    archive.raw(bias);
    archive.raw(capabilities);
    if (archive.loading) {
        changed = true;
        charge_data();
    }
}

// Changes.

namespace {

// The largest count segment_coordinates returns, that of a cubic. make_room uses it as a bound
// because it knows how many segments come but not which commands they are.
constexpr std::uint64_t most_segment_coordinates = 6;

std::uint64_t path_bytes(std::uint64_t segments, std::uint64_t coordinates) {
    return sizeof(Path) + object_overhead + segments * path_segment_bytes + coordinates * path_coordinate_bytes;
}

}  // namespace

bool Path::make_room(std::int64_t count) {
    if (count <= 0) {
        return true;
    }
    // Comparing with the room left, instead of adding, keeps a huge count from overflowing the
    // sum. With 262,000 segments held, 144 more reach the limit of 262,144 and 145 are refused.
    if (static_cast<std::uint64_t>(count) > max_path_segments - segments.size()) {
        context->set_error(VG_OUT_OF_MEMORY_ERROR);
        return false;
    }
    const auto more = static_cast<std::uint64_t>(count);
    // Charged before anything is stored, so a refused append leaves the path as it was. Ten new
    // segments are charged as 60 coordinates even if they are all lines that take 20; charge_data
    // gives the difference back afterwards.
    return charge(path_bytes(segments.size() + more, coordinates.size() + more * most_segment_coordinates));
}

void Path::charge_data() {
    // Never more than make_room charged, so the budget takes it.
    charge(path_bytes(segments.size(), coordinates.size()));
}

void Path::append_user(std::int32_t count, const std::uint8_t *segment_bytes, const float *user) {
    if (!make_room(count)) {
        return;
    }
    // Set even when count is zero, which costs one needless rebuild at most.
    changed = true;
    for (std::int32_t i = 0; i < count; i++) {
        segments.push_back(segment_bytes[i]);
        // Recorded before the segment's coordinates are pushed, so it is the index of the first
        // one. A segment without coordinates gets the same start as the one after it, which lets
        // vgModifyPathCoords find each segment's end from the next start.
        segment_starts.push_back(coordinates.size());
        const std::int32_t n = segment_coordinates(segment_bytes[i]);
        for (std::int32_t k = 0; k < n; k++) {
            coordinates.push_back(grid_coordinate(datatype, scale, bias, *user++));
        }
    }
    charge_data();
}

// The range must lie within the stored segments: the array is indexed without a check.
std::size_t Path::coordinates_of(std::int32_t start, std::int32_t count) const {
    std::size_t n = 0;
    for (std::int32_t i = start; i < start + count; i++) {
        n += static_cast<std::size_t>(segment_coordinates(segments[static_cast<std::size_t>(i)]));
    }
    return n;
}

// The three arrays are emptied together because segment_starts holds one entry per segment and
// points into coordinates. Datatype, scale and bias stay, so the path can be filled again under
// the same grid.
void Path::vgClearPath(VGuint new_capabilities) {
    segments.clear();
    coordinates.clear();
    segment_starts.clear();
    changed = true;
    capabilities = new_capabilities;
    charge_data();
}

void Path::vgAppendPath(const Path &source) {
    // Checked before the copies are made, so a source that does not fit costs no allocation.
    // append_user asks again for the same amount, which replaces the charge rather than adding to
    // it.
    if (!make_room(static_cast<std::int64_t>(source.segments.size()))) {
        return;
    }
    // A copy first: the source may be this path.
    const std::vector<std::uint8_t> bytes = source.segments;
    const std::vector<float> values = source.coordinates;
    // The source's values are in user space, so they are put on this path's own grid here: a 300
    // from a float path becomes 127 in an 8-bit path with scale 1 and bias 0.
    append_user(static_cast<std::int32_t>(bytes.size()), bytes.data(), values.data());
}

// Collects the mapped segments in local arrays and appends them in one go at the end, so the
// source may be this path itself. The current point is followed in the source's coordinates,
// before the matrix, since that is what the source's own commands refer to.
void Path::vgTransformPath(const Path &source, const Matrix &m) {
    if (!make_room(static_cast<std::int64_t>(source.segments.size()))) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<float> values;
    bytes.reserve(source.segments.size());
    values.reserve(source.coordinates.size());
    // The matrix is stored by rows: these four are its linear part, and m[2] and m[5] its
    // translation.
    const float a = m.m[0], b = m.m[1], c = m.m[3], d = m.m[4];
    auto map_point = [&](float x, float y) {
        values.push_back(a * x + b * y + m.m[2]);
        values.push_back(c * x + d * y + m.m[5]);
    };
    // Relative coordinates are differences between points, so the translation must not be added to
    // them; it would shift each segment once more.
    auto map_vector = [&](float x, float y) {
        values.push_back(a * x + b * y);
        values.push_back(c * x + d * y);
    };
    // Horizontal and vertical lines need the current point to become general lines.
    float cx = 0, cy = 0, sx = 0, sy = 0;
    std::size_t at = 0;
    const float *v = source.coordinates.data();
    for (const std::uint8_t byte : source.segments) {
        const bool relative = byte & 1;
        const std::uint8_t command = byte & 0xFE;
        const std::int32_t n = segment_coordinates(byte);
        const float *s = v + at;
        at += static_cast<std::size_t>(n);
        auto point = [&](int k) {
            if (relative) {
                map_vector(s[k], s[k + 1]);
            } else {
                map_point(s[k], s[k + 1]);
            }
        };
        float ex = cx, ey = cy;
        switch (command) {
        case 0:
            bytes.push_back(byte);
            // A close returns the current point to the start of the subpath, from which a
            // following horizontal or vertical line takes its missing coordinate.
            ex = sx;
            ey = sy;
            break;
        case 6:
        case 8: {
            const bool horizontal = command == 6;
            // The missing coordinate is the current point's for an absolute line and 0 for a
            // relative one. After a move to (2, 5), an absolute horizontal line to 7 becomes a
            // line to (7, 5), and a relative one by 7 becomes a line by (7, 0). Both can then be
            // rotated.
            float x = horizontal ? s[0] : (relative ? 0 : cx);
            float y = horizontal ? (relative ? 0 : cy) : s[0];
            bytes.push_back(static_cast<std::uint8_t>(4 | (relative ? 1 : 0)));
            if (relative) {
                map_vector(x, y);
                ex = cx + x;
                ey = cy + y;
            } else {
                map_point(x, y);
                ex = x;
                ey = y;
            }
            break;
        }
        case 18:
        case 20:
        case 22:
        case 24: {
            // The ellipse (rh, rv, rotation) under the linear part: its new axes are the singular
            // values of M R(rotation) S(rh, rv); a reflecting matrix turns the arc's direction.
            const double rot = static_cast<double>(s[2]) * 3.141592653589793 / 180.0;
            const double cr = std::cos(rot), sr = std::sin(rot);
            const double rh = std::fabs(s[0]), rv = std::fabs(s[1]);
            const double e00 = (a * cr + b * sr) * rh, e01 = (-a * sr + b * cr) * rv;
            const double e10 = (c * cr + d * sr) * rh, e11 = (-c * sr + d * cr) * rv;
            // A closed form for the singular values of a 2x2 matrix. Scaling by 2 with radii 3 and
            // 1 and no rotation gives e00 = 6 and e11 = 2, so p = 4, q = 2, big = 4 and small = 2;
            // the new radii are big + small = 6 and big - small = 2, and the angle is 0.
            const double p = (e00 + e11) * 0.5, q = (e00 - e11) * 0.5;
            const double r = (e10 + e01) * 0.5, t = (e10 - e01) * 0.5;
            const double big = std::hypot(p, t), small = std::hypot(q, r);
            const double angle = (std::atan2(t, p) + std::atan2(r, q)) * 0.5;
            std::uint8_t out = byte;
            // A negative determinant means the matrix mirrors. Adding or subtracting 2 swaps the
            // direction while keeping the small or large arc choice and the relative bit: 19
            // becomes 21, and 24 becomes 22.
            if (static_cast<double>(a) * d - static_cast<double>(b) * c < 0) {
                // Counter-clockwise and clockwise pairs are 18/20 and 22/24.
                out = static_cast<std::uint8_t>(command == 18 || command == 22 ? byte + 2 : byte - 2);
            }
            bytes.push_back(out);
            values.push_back(static_cast<float>(big + small));
            values.push_back(static_cast<float>(std::fabs(big - small)));
            values.push_back(static_cast<float>(angle * 180.0 / 3.141592653589793));
            point(3);
            ex = relative ? cx + s[3] : s[3];
            ey = relative ? cy + s[4] : s[4];
            break;
        }
        default:
            bytes.push_back(byte);
            for (std::int32_t k = 0; k + 1 < n; k += 2) {
                point(k);
            }
            if (n >= 2) {
                // The last pair of a segment is its end point, whatever control points come before
                // it.
                ex = relative ? cx + s[n - 2] : s[n - 2];
                ey = relative ? cy + s[n - 1] : s[n - 1];
            }
            break;
        }
        // Only a move starts a subpath, so only it changes the point a close returns to.
        if (command == 2) {
            sx = ex;
            sy = ey;
        }
        cx = ex;
        cy = ey;
    }
    append_user(static_cast<std::int32_t>(bytes.size()), bytes.data(), values.data());
}

bool Path::vgInterpolatePath(const Path &, const Path &, float) {
    changed = true;
    return false;
}

// Measuring.

void Path::measure_polyline(std::int32_t start, std::int32_t count, std::vector<float> &points,
    std::vector<std::uint8_t> &starts_piece) {
    // The simplified segments and their origins may be out of date until this runs.
    refresh();
    points.clear();
    starts_piece.clear();
    const Tolerance fine{1e-4f, 1e-4f};
    Point current;
    Point sub_start;
    bool first = true;
    auto add = [&](const Point &p, bool new_piece) {
        points.push_back(p.x);
        points.push_back(p.y);
        starts_piece.push_back(new_piece || first ? 1 : 0);
        first = false;
    };
    const auto end = static_cast<std::uint32_t>(start + count);
    // One split depth is worked out for all curves of the range, with a limit on the points they
    // may produce, before any curve is flattened.
    const int depth = simplified.split_depth(fine, max_measured_curve_points, static_cast<std::uint32_t>(start), end);
    // The walk begins at the first segment even when the range starts later, because the current
    // point and subpath start at the range depend on all that came before.
    for (std::size_t i = 0; i < simplified.segments.size(); i++) {
        const SimplifiedPath::Segment &s = simplified.segments[i];
        const std::uint32_t origin = simplified.origins[i];
        const bool inside = origin >= static_cast<std::uint32_t>(start) && origin < end;
        if (inside) {
            switch (s.kind) {
            case SimplifiedPath::move:
                add(s.p, true);
                break;
            case SimplifiedPath::line:
                // A range that begins in the middle of a subpath has no move of its own, so the
                // current point opens the polyline. For a move to (0, 0) and lines to (3, 0) and
                // (3, 4), measuring only the last line yields (3, 0) and (3, 4), a length of 4.
                if (first) {
                    add(current, true);
                }
                add(s.p, false);
                break;
            case SimplifiedPath::cubic:
                if (first) {
                    add(current, true);
                }
                flatten_cubic(fine, current, s.c1, s.c2, s.p, [&](const Point &p) { add(p, false); }, depth);
                break;
            default:
                if (first) {
                    add(current, true);
                }
                add(sub_start, false);
                break;
            }
        }
        switch (s.kind) {
        case SimplifiedPath::move:
            sub_start = current = s.p;
            break;
        case SimplifiedPath::close:
            current = sub_start;
            break;
        default:
            current = s.p;
            break;
        }
    }
}

float Path::vgPathLength(std::int32_t start, std::int32_t count) {
    std::vector<float> points;
    std::vector<std::uint8_t> starts;
    measure_polyline(start, count, points, starts);
    double total = 0;
    for (std::size_t i = 1; i < starts.size(); i++) {
        // A point that starts a piece is reached by a jump, so the gap before it does not count.
        // Fewer than two points leave the total at 0.
        if (!starts[i]) {
            total += std::hypot(static_cast<double>(points[2 * i]) - points[2 * i - 2],
                static_cast<double>(points[2 * i + 1]) - points[2 * i - 1]);
        }
    }
    return static_cast<float>(total);
}

void Path::vgPointAlongPath(std::int32_t start, std::int32_t count, float distance, float (&point)[2],
    float (&tangent)[2]) {
    std::vector<float> points;
    std::vector<std::uint8_t> starts;
    measure_polyline(start, count, points, starts);
    // The answer for a range without any points: the origin, with a tangent along x.
    point[0] = point[1] = 0;
    tangent[0] = 1;
    tangent[1] = 0;
    if (starts.empty()) {
        return;
    }
    point[0] = points[0];
    point[1] = points[1];
    bool have_tangent = false;
    double travelled = 0;
    for (std::size_t i = 1; i < starts.size(); i++) {
        if (starts[i]) {
            continue;
        }
        const double dx = static_cast<double>(points[2 * i]) - points[2 * i - 2];
        const double dy = static_cast<double>(points[2 * i + 1]) - points[2 * i - 1];
        const double len = std::hypot(dx, dy);
        // A piece of no length has no direction and would divide by zero. Skipping it leaves the
        // tangent of the last real piece in place.
        if (len == 0) {
            continue;
        }
        tangent[0] = static_cast<float>(dx / len);
        tangent[1] = static_cast<float>(dy / len);
        // A distance of zero or less gives the first point, but only once a piece with a length
        // has supplied the tangent.
        if (!have_tangent && distance <= 0) {
            return;
        }
        have_tangent = true;
        // For points (0, 0), (3, 0), (3, 4) and distance 5, the first piece ends at 3; in the
        // second t = (5 - 3) / 4 = 0.5, so the point is (3, 2) and the tangent (0, 1). A distance
        // exactly on a corner takes the tangent of the piece that ends there.
        if (travelled + len >= distance) {
            const double t = (distance - travelled) / len;
            point[0] = static_cast<float>(points[2 * i - 2] + dx * t);
            point[1] = static_cast<float>(points[2 * i - 1] + dy * t);
            return;
        }
        travelled += len;
        // Kept up to date so that a distance past the end returns the last point with the last
        // tangent.
        point[0] = points[2 * i];
        point[1] = points[2 * i + 1];
    }
}

// Bounds and drawing.

void Path::refresh() {
    if (!changed) {
        return;
    }
    simplified.simplify_path(segments.data(), coordinates.data(), coordinates.size(), segments.size());
    large_fill_log.reset();
    corners[0] = Point(simplified.min_x, simplified.min_y);
    corners[1] = Point(simplified.max_x, simplified.max_y);
    corners[2] = Point(simplified.max_x, simplified.min_y);
    corners[3] = Point(simplified.min_x, simplified.max_y);
    changed = false;
}

void Path::vgPathBounds(float (&out)[4]) {
    refresh();
    out[0] = simplified.min_x;
    out[1] = simplified.min_y;
    out[2] = simplified.max_x - simplified.min_x;
    out[3] = simplified.max_y - simplified.min_y;
}

void Path::vgPathTransformedBounds(float (&out)[4]) {
    refresh();
    // All four corners are mapped, not just two, because under a rotation any of them can become
    // an extreme. The box comes back as minimum and maximum, and is turned into origin and size
    // here.
    const auto box = context->transformed_bounds(corners);
    out[0] = box[0];
    out[1] = box[1];
    out[2] = box[2] - box[0];
    out[3] = box[3] - box[1];
}

namespace {

// What one tessellation collects: the vertices (the contour points, then every vertex the
// tessellator made at crossings) and three indices per triangle.
struct FillOutput {
    std::vector<double> input;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    bool failed = false;
};

void GLAPIENTRY on_begin(GLenum, void *) {}
void GLAPIENTRY on_end(void *) {}
// With an edge-flag callback the tessellator gives separate triangles only.
void GLAPIENTRY on_edge_flag(GLboolean, void *) {}

// The vertex pointer is never dereferenced: it carries an index into the vertices, put there by
// vgDrawPath for contour points and by on_combine for crossings.
void GLAPIENTRY on_vertex(void *vertex, void *data) {
    auto *out = static_cast<FillOutput *>(data);
    out->indices.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(vertex)));
}

void GLAPIENTRY on_combine(GLdouble coords[3], void *[4], GLfloat[4], void **result, void *data) {
    auto *out = static_cast<FillOutput *>(data);
    // Taken before the push, so it is the new vertex's own index: after four contour points the
    // array has 8 floats and the first crossing becomes vertex 4. The weights and neighbours are
    // ignored because a vertex is only a position.
    const auto index = static_cast<std::uintptr_t>(out->vertices.size() / 2);
    out->vertices.push_back(static_cast<float>(coords[0]));
    out->vertices.push_back(static_cast<float>(coords[1]));
    *result = reinterpret_cast<void *>(index);
}

void GLAPIENTRY on_error(GLenum, void *data) {
    static_cast<FillOutput *>(data)->failed = true;
}

// The fill contours and the tessellation's output, shared by all fills (emulator thread only).
std::vector<float> fill_points;
// Points per contour; the contours lie one after another in fill_points, so this is the only
// record of where each ends.
std::vector<std::uint32_t> fill_contour_sizes;
FillOutput fill_output;

// Whether the fill contours go to the tessellator: when it would take them within the budget.
bool tessellates(const Context &context) {
    // Small fills skip the cost estimate, but only while the context's budget is at least the
    // standard one; with a lower budget even a small fill is estimated.
    const std::uint64_t budget = context.fill_tessellation_budget;
    if (fill_points.size() / 2 <= tessellation_free_points && budget >= tessellation_budget) {
        return true;
    }
    return tessellation_cost(fill_points.data(), fill_contour_sizes.data(), fill_contour_sizes.size(), budget) <=
           budget;
}

}  // namespace

void Path::vgDrawPath(GraphicState &env, VGbitfield modes) {
    refresh();
    if (modes & VG_FILL_PATH) {
        if (!tessellator) {
            // Made on the first fill and kept until the path is destroyed. The callbacks ending in
            // DATA receive the pointer given to gluTessBeginPolygon, which is how they reach the
            // output.
            tessellator = gluNewTess();
            if (tessellator) {
                using callback = _GLUfuncptr;
                gluTessCallback(tessellator, GLU_TESS_BEGIN_DATA, reinterpret_cast<callback>(&on_begin));
                gluTessCallback(tessellator, GLU_TESS_END_DATA, reinterpret_cast<callback>(&on_end));
                gluTessCallback(tessellator, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<callback>(&on_edge_flag));
                gluTessCallback(tessellator, GLU_TESS_VERTEX_DATA, reinterpret_cast<callback>(&on_vertex));
                gluTessCallback(tessellator, GLU_TESS_COMBINE_DATA, reinterpret_cast<callback>(&on_combine));
                gluTessCallback(tessellator, GLU_TESS_ERROR_DATA, reinterpret_cast<callback>(&on_error));
                // The contours are flat in z = 0, so the normal is given instead of being computed
                // from the points.
                gluTessNormal(tessellator, 0, 0, 1);
            }
        }
        simplified.fill_contours(fill_points, fill_contour_sizes);
        if (!fill_contour_sizes.empty() && !tessellates(*context)) {
            // Past the budget the stencil fills the path, in time linear in its points.
            if (!context->stencil_fill(env, fill_points, fill_contour_sizes)) {
                if (const common::log_turn turn = large_fill_log.note()) {
                    LOG_WARN(hle_dispatcher,
                        "A path of {} fill points would take the tessellator too long and the target has no "
                        "stencil; it is not filled{}",
                        fill_points.size() / 2, turn.end());
                }
                context->set_error(VG_OUT_OF_MEMORY_ERROR);
            }
            // Emptied whether or not the stencil filled the path, so the tessellation below finds
            // no contours and nothing is drawn twice.
            fill_points.clear();
            fill_contour_sizes.clear();
        }
        FillOutput &out = fill_output;
        out.failed = !tessellator;
        out.indices.clear();
        // The contour points come first and in order, so point number at is also vertex number at,
        // and crossings are added behind them. The input gets three doubles per point and takes
        // its full size now, so no vertex moves while the polygon is open.
        out.vertices.assign(fill_points.begin(), fill_points.end());
        out.input.resize(fill_points.size() / 2 * 3);
        if (tessellator && !fill_contour_sizes.empty()) {
            // Set for each fill, because the context's fill rule can change while the tessellator
            // is kept.
            gluTessProperty(tessellator, GLU_TESS_WINDING_RULE,
                context->fill_rule == VG_NON_ZERO ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
            gluTessBeginPolygon(tessellator, &out);
            std::size_t at = 0;
            for (const std::uint32_t n : fill_contour_sizes) {
                gluTessBeginContour(tessellator);
                for (std::uint32_t k = 0; k < n; k++, at++) {
                    double *xyz = &out.input[3 * at];
                    xyz[0] = fill_points[2 * at];
                    xyz[1] = fill_points[2 * at + 1];
                    xyz[2] = 0;
                    gluTessVertex(tessellator, xyz, reinterpret_cast<void *>(static_cast<std::uintptr_t>(at)));
                }
                gluTessEndContour(tessellator);
            }
            gluTessEndPolygon(tessellator);
        }
        // After an error the output may be incomplete, so nothing of it is drawn.
        if (!out.failed && !out.indices.empty() && out.indices.size() % 3 == 0) {
            context->use_paint_program(env, 0, 2, 0);
            context->draw_triangles(env, out.vertices.data(), static_cast<std::uint32_t>(out.vertices.size() / 2),
                out.indices.data(), static_cast<std::uint32_t>(out.indices.size()));
        }
    }
    // Stroked after the fill, so the stroke lies on top where they overlap.
    if (modes & VG_STROKE_PATH) {
        bool program_ready = false;
        simplified.get_stroke_shape([&](const SimplifiedPath::StrokeData &data) {
            if (data.vertex_count == 0) {
                return;
            }
            // The stroke may arrive in several batches. The program is set up for the first one
            // with vertices, so a stroke without any leaves the current program alone.
            if (!program_ready) {
                context->use_paint_program(env, 0, 1, 0);
                program_ready = true;
            }
            context->draw_triangles(env, data.vertices, data.vertex_count, data.indices, data.index_count);
        });
    }
}

}  // namespace ulmaro::gnuVG
