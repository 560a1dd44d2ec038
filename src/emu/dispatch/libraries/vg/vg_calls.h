#pragma once

// The host functions of the OpenVG calls that work on the context itself: parameters, matrices,
// object parameters, strings, errors, hardware queries, clearing and flushing. Each takes the
// system first and the guest's arguments after it; arrays arrive as guest addresses and are
// read and written through the calling process's memory, so that a short or unmapped array is
// an error for the guest (VG_ILLEGAL_ARGUMENT_ERROR) and never a host fault.

#include <cstdint>
#include <exception>
#include <type_traits>

#include "common/log.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/vg/gnuVG_matrix.h"
#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/openvg_values.h"
#include "dispatch/stub_records.h"
#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {


void vgSetf(system *sys, VGParamType param, float value);
void vgSeti(system *sys, VGParamType param, int value);
void vgSetfv(system *sys, VGParamType param, int count, ptr<const float> values);
void vgSetiv(system *sys, VGParamType param, int count, ptr<const int> values);
float vgGetf(system *sys, VGParamType param);
int vgGeti(system *sys, VGParamType param);
int vgGetVectorSize(system *sys, VGParamType param);
void vgGetfv(system *sys, VGParamType param, int count, ptr<float> values);
void vgGetiv(system *sys, VGParamType param, int count, ptr<int> values);
void vgSetParameterf(system *sys, unsigned object, int param, float value);
void vgSetParameteri(system *sys, unsigned object, int param, int value);
void vgSetParameterfv(system *sys, unsigned object, int param, int count, ptr<const float> values);
void vgSetParameteriv(system *sys, unsigned object, int param, int count, ptr<const int> values);
float vgGetParameterf(system *sys, unsigned object, int param);
int vgGetParameteri(system *sys, unsigned object, int param);
int vgGetParameterVectorSize(system *sys, unsigned object, int param);
void vgGetParameterfv(system *sys, unsigned object, int param, int count, ptr<float> values);
void vgGetParameteriv(system *sys, unsigned object, int param, int count, ptr<int> values);
void vgLoadMatrix(system *sys, ptr<const float> m);
void vgGetMatrix(system *sys, ptr<float> m);
void vgMultMatrix(system *sys, ptr<const float> m);
void vgTranslate(system *sys, float tx, float ty);
void vgScale(system *sys, float sx, float sy);
void vgShear(system *sys, float shx, float shy);
void vgRotate(system *sys, float angle);
void vgClear(system *sys, int x, int y, int width, int height);
unsigned vgGetString(system *sys, unsigned name);
void vgLoadIdentity(system *sys);
void vgFlush(system *sys);
void vgFinish(system *sys);
int vgGetError(system *sys);
int vgHardwareQuery(system *sys, VGHardwareQueryType key, int setting);

// Records the code in the calling thread's current OpenVG context, when it has one.
void record_vg_error(system *sys, std::uint32_t code);
// Logs, the first few times for each call, a host failure that left the OpenVG code.
void log_vg_failure(system *sys, std::uint32_t number, const char *what);

// The guest call of an OpenVG call on the context: a guest range that does not resolve is
// VG_ILLEGAL_ARGUMENT_ERROR there.
guest_call vg_guest(system *sys, gnuVG::Context *ctx);

// A guest array of an OpenVG call, whose values must lie at addresses aligned to their size: a
// misaligned array is the null one, at which no value resolves, so that reading or writing any
// of it is the call's range error.
template <typename T>
guest_span<std::remove_const_t<T>> vg_array(const guest_call &call, ptr<T> at, std::uint32_t align = 4) {
    return call.span<std::remove_const_t<T>>(at.address % align == 0 ? at.address : 0);
}

// What a call answers without a context, which is also its answer when an exception left it.
template <std::uint32_t Number, typename R>
R vg_no_context_value() {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (Number == 0x1406 || Number == 0x1407 || Number == 0x1410 || Number == 0x1411) {
        return -1;
    } else if constexpr (Number == 0x145c) {
        return static_cast<R>(gnuVG::VG_NO_CONTEXT_ERROR);
    } else if constexpr (Number == 0x145d) {
        return static_cast<R>(gnuVG::VG_HARDWARE_UNACCELERATED);
    } else if constexpr (Number >= 0x144d && Number <= 0x1455) {
        return static_cast<R>(gnuVG::VGU_BAD_HANDLE_ERROR);
    } else {
        return R{};
    }
}

// The entry wrapper of every OpenVG and VGU host function. The OpenVG code throws for NaN
// coordinates, for an exhausted handle space and for broken handle bookkeeping; none of that may
// leave a guest call. A NaN becomes VG_ILLEGAL_ARGUMENT_ERROR, exhaustion
// VG_OUT_OF_MEMORY_ERROR, anything else is logged, and the call answers what it answers without
// a context.
template <std::uint32_t Number, auto Host>
struct vg_entry;

template <std::uint32_t Number, typename R, typename... Args, R (*Host)(system *, Args...)>
struct vg_entry<Number, Host> {
    static R call(system *sys, Args... args) {
        try {
            return Host(sys, args...);
        } catch (const gnuVG::CoordinateIsNaN &) {
            record_vg_error(sys, gnuVG::VG_ILLEGAL_ARGUMENT_ERROR);
        } catch (const gnuVG::IDAllocator<std::uint32_t>::NoIDAvailable &) {
            record_vg_error(sys, gnuVG::VG_OUT_OF_MEMORY_ERROR);
        } catch (const std::exception &e) {
            log_vg_failure(sys, Number, e.what());
        }
        return vg_no_context_value<Number, R>();
    }
};

// Binds one host function to its dispatch number through the entry wrapper.
template <std::uint32_t Number, auto Host>
void add_vg_row(row_list &rows, const char *name) {
    rows.add(Number, &vg_entry<Number, Host>::call, name);
}

// Binds every OpenVG host function built so far to its dispatch number, each through the entry
// wrapper that turns an exception leaving the OpenVG code into an error of the call.
void register_vg_rows(row_list &rows);

}  // namespace ulmaro::dispatch
