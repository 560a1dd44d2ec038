/*
 * Carries out the guest's OpenVG calls on the current context and on the parameters of objects
 * named by handle. A typical call looks up the calling thread's context, gives up quietly when
 * there is none, moves any guest array through a host copy, and lets the gnuVG context or object
 * do the work. The guest_call that vg_guest builds ties the two sides together: a guest range that
 * does not resolve becomes an error in that same context, so callers just return after a failed
 * read. register_vg_rows binds the functions to their dispatch numbers through the entry wrapper,
 * which catches the exceptions they let through.
 */
#include "dispatch/libraries/vg/vg_calls.h"

#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "common/fuzz_oracle.h"
#include "common/log.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/dispatcher.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

using namespace gnuVG;

namespace {

// Runs a getter that fills a vector of count values into a host copy, then writes the copy back
// when the getter changed it (a getter that erred writes nothing). An array that does not
// resolve is the guest call's range error.
template <typename T, typename Fill>
void get_vector(const guest_call &guest, Context *ctx, ptr<T> address, std::int32_t count, Fill &&fill) {
    // The sign is tested before the casts below, where -1 would turn into 4294967295 elements.
    if (count < 0) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const guest_span<T> array = vg_array(guest, address);
    // Start from what the guest has, so that a getter that writes nothing leaves it as it was;
    // nothing is taken for the copy before the whole array is known writable.
    std::vector<T> values;
    if (!guest.writable(array, static_cast<std::uint32_t>(count)) ||
        !guest.read(array, static_cast<std::uint32_t>(count), values)) {
        return;
    }
    // The snapshot is what tells a getter that wrote from one that refused, since the getter
    // itself reports nothing here. Values compare with ==, so an array holding a NaN differs from
    // its own copy and is written back even when the getter left it alone.
    const std::vector<T> before(values);
    // The getter works on host memory with room for count values. Should a count of 0 get this
    // far, data() may be null, and two empty vectors compare equal, so nothing is written.
    fill(values.data());
    if (values != before) {
        guest.write(array, std::span<const T>(values));
    }
}

}  // namespace

void vgSetf(system *sys, VGParamType param, float value) {
    // Without a current context the value is dropped: there is no context to keep an error in, and
    // vgGetError answers VG_NO_CONTEXT_ERROR by itself in that state.
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgSetf(param, value);
    }
}

void vgSeti(system *sys, VGParamType param, int value) {
    GraphicState env;
    if (Context *ctx = get_current_context(sys, &env)) {
        ctx->vgSeti(env, param, value);
    }
}

void vgSetfv(system *sys, VGParamType param, int count, ptr<const float> values) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return;
    }
    // Refused before std::min and the cast to unsigned: a count of -1 would pass the minimum
    // unchanged and then ask for 4294967295 values.
    if (count < 0) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // A scalar parameter set through the vector call takes its one value, as vgSetf would.
    if (count == 1 && ctx->vgGetVectorSize(param) == 1 && param != VG_STROKE_DASH_PATTERN) {
        const guest_call guest = vg_guest(sys, ctx);
        // An empty optional means the value could not be read; the error is already recorded
        // through guest, and the parameter keeps its old value.
        if (const std::optional<float> one = guest.read(vg_array(guest, values))) {
            ctx->vgSetf(param, *one);
        }
        return;
    }
    // Only the values the parameter keeps are read: at most VG_MAX_DASH_COUNT of a dash pattern,
    // exactly the size of a vector parameter; a parameter that takes no vector reads nothing.
    int read = 0;
    switch (param) {
    case VG_STROKE_DASH_PATTERN:
        read = std::min(count, vg_max_dash_count);
        break;
    case VG_CLEAR_COLOR:
    case VG_GLYPH_ORIGIN:
    case VG_COLOR_TRANSFORM_VALUES:
        // VG_CLEAR_COLOR has four components, so a count of 4 reads four floats, while a count of
        // 3 gives 0 and takes the branch below that touches no guest memory.
        read = count == ctx->vgGetVectorSize(param) ? count : 0;
        break;
    default:
        break;
    }
    // The context receives the guest's own count with a null array, so it can judge the parameter
    // and the count itself but has no values to use. A dash pattern with a count of 0 is kept out
    // of this branch, because an empty pattern is a valid setting in OpenVG: it turns dashing off.
    if (read == 0 && param != VG_STROKE_DASH_PATTERN) {
        ctx->vgSetfv(param, count, nullptr);
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    std::vector<float> host;
    if (!guest.read(vg_array(guest, values), static_cast<std::uint32_t>(read), host)) {
        return;
    }
    // The clamped number is passed on, not the guest's count, so that the context never looks past
    // the end of host. A dash pattern longer than the limit is cut to its first vg_max_dash_count
    // entries.
    ctx->vgSetfv(param, read, host.data());
}

void vgSetiv(system *sys, VGParamType param, int count, ptr<const int> values) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        return;
    }
    if (count < 0) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // A scalar parameter set through the vector call takes its one value, as vgSeti would.
    if (count == 1 && param != VG_SCISSOR_RECTS && ctx->vgGetVectorSize(param) == 1) {
        const guest_call guest = vg_guest(sys, ctx);
        if (const std::optional<int> one = guest.read(vg_array(guest, values))) {
            ctx->vgSeti(env, param, *one);
        }
        return;
    }
    // At most 32 rectangles are kept, so at most 128 values are read.
    const int read = param == VG_SCISSOR_RECTS ? std::min(count, 128) : 0;
    const guest_call guest = vg_guest(sys, ctx);
    std::vector<int> host;
    if (param == VG_SCISSOR_RECTS && !guest.read(vg_array(guest, values), static_cast<std::uint32_t>(read), host)) {
        return;
    }
    // Here too the clamped count goes on: 200 scissor values arrive as 128. For any other
    // parameter nothing was read, so the context gets a count of 0 and an empty vector's pointer.
    ctx->vgSetiv(param, read, host.data());
}

float vgGetf(system *sys, VGParamType param) {
    Context *ctx = get_current_context(sys);
    return ctx ? ctx->vgGetf(param) : 0.0f;
}

int vgGeti(system *sys, VGParamType param) {
    Context *ctx = get_current_context(sys);
    // The -1 matches what vg_no_context_value gives for 0x1406, so a call without a context and a
    // call ended by an exception look alike to the guest. Change the two together.
    return ctx ? ctx->vgGeti(param) : -1;
}

int vgGetVectorSize(system *sys, VGParamType param) {
    Context *ctx = get_current_context(sys);
    return ctx ? ctx->vgGetVectorSize(param) : -1;
}

void vgGetfv(system *sys, VGParamType param, int count, ptr<float> values) {
    if (Context *ctx = get_current_context(sys)) {
        // A scalar parameter read through the vector call gives its one value, as vgGetf would.
        const bool scalar = count == 1 && ctx->vgGetVectorSize(param) == 1 && param != VG_STROKE_DASH_PATTERN;
        // get_vector has turned away a negative count before the lambda runs, and scalar implies a
        // count of 1, so out[0] exists whenever it is written.
        get_vector<float>(vg_guest(sys, ctx), ctx, values, count, [&](float *out) {
            if (scalar) {
                out[0] = ctx->vgGetf(param);
            } else {
                ctx->vgGetfv(param, count, out);
            }
        });
    }
}

void vgGetiv(system *sys, VGParamType param, int count, ptr<int> values) {
    // The context is still handed to get_vector, so a negative count records
    // VG_ILLEGAL_ARGUMENT_ERROR even though an unresolved array records nothing.
    if (Context *ctx = get_current_context(sys)) {
        // An array that does not resolve makes the call do nothing, recording no error.
        get_vector<int>(guest_call(sys), ctx, values, count, [&](int *out) { ctx->vgGetiv(param, count, out); });
    }
}

void vgSetParameterf(system *sys, unsigned object, int param, float value) {
    if (Context *ctx = get_current_context(sys)) {
        // The object may be of any kind: no type is checked here, and the virtual or own setter of
        // whatever the handle names decides what param means.
        if (auto o = ctx->get_object(object)) {
            o->vgSetParameterf(param, value);
        }
    }
}

void vgSetParameteri(system *sys, unsigned object, int param, int value) {
    if (Context *ctx = get_current_context(sys)) {
        if (auto o = ctx->get_object(object)) {
            o->vgSetParameteri(param, value);
        }
    }
}

void vgSetParameterfv(system *sys, unsigned object, int param, int count, ptr<const float> values) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return;
    }
    auto o = ctx->get_object(object);
    const guest_call guest = vg_guest(sys, ctx);
    std::vector<float> host;
    // The order of the tests matters. The object comes first, then the sign of count, and only
    // then the read, so that neither a bad handle nor a negative count touches guest memory or
    // reaches the cast.
    if (!o || count < 0 || !guest.read(vg_array(guest, values), static_cast<std::uint32_t>(count), host)) {
        // Just the negative count is recorded here. A failed read has already put its error in the
        // context through guest, and a missing object is not an array error.
        if (o && count < 0) {
            ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        }
        return;
    }
    o->vgSetParameterfv(param, count, host.data());
}

void vgSetParameteriv(system *sys, unsigned object, int param, int count, ptr<const int> values) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return;
    }
    auto o = ctx->get_object(object);
    const guest_call guest = vg_guest(sys, ctx);
    std::vector<int> host;
    // The same order as in vgSetParameterfv: object, sign, then read.
    if (!o || count < 0 || !guest.read(vg_array(guest, values), static_cast<std::uint32_t>(count), host)) {
        if (o && count < 0) {
            ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        }
        return;
    }
    o->vgSetParameteriv(param, count, host.data());
}

float vgGetParameterf(system *sys, unsigned object, int param) {
    Context *ctx = get_current_context(sys);
    auto o = ctx ? ctx->get_object(object) : nullptr;
    return o ? o->vgGetParameterf(param) : 0.0f;
}

int vgGetParameteri(system *sys, unsigned object, int param) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return -1;
    }
    auto o = ctx->get_object(object);
    // A missing object answers 0 while a missing context answers -1 above; the float getter gives
    // 0.0 for both.
    return o ? o->vgGetParameteri(param) : 0;
}

int vgGetParameterVectorSize(system *sys, unsigned object, int param) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return -1;
    }
    auto o = ctx->get_object(object);
    return o ? o->vgGetParameterVectorSize(param) : 0;
}

void vgGetParameterfv(system *sys, unsigned object, int param, int count, ptr<float> values) {
    Context *ctx = get_current_context(sys);
    auto o = ctx ? ctx->get_object(object) : nullptr;
    // o shares ownership of the object, so the object stays alive while the lambda, which holds o
    // by reference, runs inside get_vector.
    if (o) {
        get_vector<float>(
            vg_guest(sys, ctx), ctx, values, count, [&](float *out) { o->vgGetParameterfv(param, count, out); });
    }
}

void vgGetParameteriv(system *sys, unsigned object, int param, int count, ptr<int> values) {
    Context *ctx = get_current_context(sys);
    auto o = ctx ? ctx->get_object(object) : nullptr;
    if (o) {
        get_vector<int>(
            vg_guest(sys, ctx), ctx, values, count, [&](int *out) { o->vgGetParameteriv(param, count, out); });
    }
}

namespace {

// The nine values of a guest matrix; false (the error recorded) when they cannot be read.
bool read_matrix(system *sys, Context *ctx, ptr<const float> m, float (&host)[9]) {
    const guest_call guest = vg_guest(sys, ctx);
    // The length comes from the fixed array, so nine floats (36 bytes) must be readable. On false
    // the callers must not use host, which they leave uninitialised.
    return guest.read(vg_array(guest, m), std::span<float>(host));
}

}  // namespace

void vgLoadMatrix(system *sys, ptr<const float> m) {
    Context *ctx = get_current_context(sys);
    float host[9];
    // The context is tested first because read_matrix records its failure there.
    if (ctx && read_matrix(sys, ctx, m, host)) {
        ctx->vgLoadMatrix(host);
    }
}

void vgGetMatrix(system *sys, ptr<float> m) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    const guest_span<float> array = vg_array(guest, m);
    // Writability is settled before the matrix is fetched, so a bad array records its error and
    // nothing else happens. Unlike get_vector, the values are then written without comparing them,
    // as there is no refused case to tell apart.
    if (guest.writable(array, 9)) {
        float host[9];
        ctx->vgGetMatrix(host);
        guest.write(array, std::span<const float>(host));
    }
}

void vgMultMatrix(system *sys, ptr<const float> m) {
    Context *ctx = get_current_context(sys);
    float host[9];
    if (ctx && read_matrix(sys, ctx, m, host)) {
        ctx->vgMultMatrix(host);
    }
}

void vgTranslate(system *sys, float tx, float ty) {
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgTranslate(tx, ty);
    }
}

void vgScale(system *sys, float sx, float sy) {
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgScale(sx, sy);
    }
}

void vgShear(system *sys, float shx, float shy) {
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgShear(shx, shy);
    }
}

void vgRotate(system *sys, float angle) {
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgRotate(angle);
    }
}

void vgClear(system *sys, int x, int y, int width, int height) {
    GraphicState env;
    if (Context *ctx = get_current_context(sys, &env)) {
        ctx->vgClear(env, x, y, width, height);
    }
}

unsigned vgGetString(system *sys, unsigned name) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return 0;
    }
    // One range test is enough because OpenVG numbers its four string names consecutively, from
    // VG_VENDOR through VG_RENDERER and VG_VERSION to VG_EXTENSIONS.
    if (name < VG_VENDOR || name > VG_EXTENSIONS) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return 0;
    }
    // The strings belong to the dispatcher, and the guest takes the returned number as a string
    // address, with 0 as null. The cast can fail when another kind of dispatcher is installed,
    // which also answers 0.
    auto *owner = dynamic_cast<dispatcher *>(sys->get_dispatcher());
    return owner ? owner->get_static_string(name) : 0;
}

void vgLoadIdentity(system *sys) {
    if (Context *ctx = get_current_context(sys)) {
        ctx->vgLoadIdentity();
    }
}

void vgFlush(system *sys) {
    GraphicState env;
    if (Context *ctx = get_current_context(sys, &env)) {
        ctx->flush(env, false);
    }
}

void vgFinish(system *sys) {
    // The flush has to come first: finishing a pixmap surface copies its pixels out, and drawing
    // still waiting in the context's list would be absent from the copy.
    vgFlush(sys);
    // An OpenVG context's list has run before the call returns; the draw surface of whatever
    // context is current finishes: a pixmap surface copies its pixels into its guest bitmap.
    finish_current_context(sys, false, true);
}

int vgGetError(system *sys) {
    Context *ctx = get_current_context(sys);
    return ctx ? static_cast<int>(ctx->get_error()) : static_cast<int>(VG_NO_CONTEXT_ERROR);
}

int vgHardwareQuery(system *sys, VGHardwareQueryType key, int setting) {
    Context *ctx = get_current_context(sys);
    if (!ctx) {
        return static_cast<int>(VG_HARDWARE_UNACCELERATED);
    }
    // The low six bits of an image format select the pixel layout, 0 to 14, and the two bits above
    // them the channel order. So 65 passes, as 65 & 0x3F is 1, while 79 leaves 15 and is refused.
    if (key == VG_IMAGE_FORMAT_QUERY && setting >= 0 && setting <= 255 && (setting & 0x3F) <= 14) {
        return static_cast<int>(VG_HARDWARE_ACCELERATED);
    }
    // The cast lets one comparison cover both ends: -1 becomes 4294967295 and fails, while 0 to 3,
    // the four path data types, pass.
    if (key == VG_PATH_DATATYPE_QUERY && static_cast<unsigned>(setting) <= 3) {
        return static_cast<int>(VG_HARDWARE_ACCELERATED);
    }
    // Reached by an unknown key as well as by a known key whose setting is out of range.
    ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
    return static_cast<int>(VG_HARDWARE_UNACCELERATED);
}

guest_call vg_guest(system *sys, Context *ctx) {
    // The lambda captures nothing; the context travels beside it as an untyped pointer, so the
    // type in the cast must stay the type of ctx. The guest_call holds that bare pointer and must
    // not outlive the context.
    return guest_call(sys, range_error{[](void *target, std::uint32_t code) {
        static_cast<Context *>(target)->set_error(code);
    }, ctx, VG_ILLEGAL_ARGUMENT_ERROR});
}

void record_vg_error(system *sys, std::uint32_t code) {
    egl_controller *controller = get_egl_controller(sys);
    egl_context *current = controller ? controller->current_context(current_thread_id(sys)) : nullptr;
    // The type test protects the static_cast: the thread's current context may be of another kind,
    // and then nothing is recorded.
    if (current && current->context_type() == egl_context_type_vg) {
        static_cast<Context *>(current)->set_error(code);
    }
}

void log_vg_failure(system *sys, std::uint32_t number, const char *what) {
    // Only a NaN and an exhausted handle space are the guest's doing; anything else is a host fault.
    common::fuzz_oracle::expect(false, "an exception left the OpenVG code");
    dispatcher *disp = dispatcher_of(sys);
    // Repeats are counted per call number in the dispatcher, so that one call failing over and
    // over does not use up the log lines of another. Without a dispatcher the common limit
    // applies.
    const common::log_turn turn = disp ? disp->failed_rows().note(number) : common::log_limit().note();
    if (turn) {
        LOG_ERROR(hle_dispatcher, "OpenVG call {:#x} failed: {}{}", number, what, turn.end());
    }
}

void register_vg_rows(row_list &rows) {
    // The number does more than place the row: it is also a template argument that picks the
    // fallback answer in vg_no_context_value. Moving vgGeti away from 0x1406, for example, would
    // change its fallback from -1 to 0.
    add_vg_row<0x1401, vgSetf>(rows, "vgSetf");
    add_vg_row<0x1402, vgSeti>(rows, "vgSeti");
    add_vg_row<0x1403, vgSetfv>(rows, "vgSetfv");
    add_vg_row<0x1404, vgSetiv>(rows, "vgSetiv");
    add_vg_row<0x1405, vgGetf>(rows, "vgGetf");
    add_vg_row<0x1406, vgGeti>(rows, "vgGeti");
    add_vg_row<0x1407, vgGetVectorSize>(rows, "vgGetVectorSize");
    add_vg_row<0x1408, vgGetfv>(rows, "vgGetfv");
    add_vg_row<0x1409, vgGetiv>(rows, "vgGetiv");
    add_vg_row<0x140a, vgSetParameterf>(rows, "vgSetParameterf");
    add_vg_row<0x140b, vgSetParameteri>(rows, "vgSetParameteri");
    add_vg_row<0x140c, vgSetParameterfv>(rows, "vgSetParameterfv");
    add_vg_row<0x140e, vgSetParameteriv>(rows, "vgSetParameteriv");
    add_vg_row<0x140f, vgGetParameterf>(rows, "vgGetParameterf");
    add_vg_row<0x1410, vgGetParameteri>(rows, "vgGetParameteri");
    add_vg_row<0x1411, vgGetParameterVectorSize>(rows, "vgGetParameterVectorSize");
    add_vg_row<0x1412, vgGetParameterfv>(rows, "vgGetParameterfv");
    add_vg_row<0x1413, vgGetParameteriv>(rows, "vgGetParameteriv");
    add_vg_row<0x1414, vgLoadMatrix>(rows, "vgLoadMatrix");
    add_vg_row<0x1415, vgGetMatrix>(rows, "vgGetMatrix");
    add_vg_row<0x1416, vgMultMatrix>(rows, "vgMultMatrix");
    add_vg_row<0x1417, vgTranslate>(rows, "vgTranslate");
    add_vg_row<0x1418, vgScale>(rows, "vgScale");
    add_vg_row<0x1419, vgShear>(rows, "vgShear");
    add_vg_row<0x141a, vgRotate>(rows, "vgRotate");
    add_vg_row<0x141b, vgClear>(rows, "vgClear");
    // The numbers jump here because image, mask and font calls take numbers in between, such as
    // 0x141c for vgCreateImage; the two calls at the end add the path and image rows.
    add_vg_row<0x144c, vgGetString>(rows, "vgGetString");
    add_vg_row<0x1457, vgLoadIdentity>(rows, "vgLoadIdentity");
    add_vg_row<0x145a, vgFlush>(rows, "vgFlush");
    add_vg_row<0x145b, vgFinish>(rows, "vgFinish");
    add_vg_row<0x145c, vgGetError>(rows, "vgGetError");
    add_vg_row<0x145d, vgHardwareQuery>(rows, "vgHardwareQuery");
    register_vg_path_rows(rows);
    register_vg_image_rows(rows);
}

}  // namespace ulmaro::dispatch
