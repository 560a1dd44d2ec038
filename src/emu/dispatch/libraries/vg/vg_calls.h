#pragma once

// The host functions of the OpenVG calls that work on the context itself: parameters, matrices,
// object parameters, strings, errors, hardware queries, clearing and flushing. Each takes the
// system first and the guest's arguments after it; arrays arrive as guest addresses and are
// read and written through the calling process's memory, so that a short or unmapped array is
// an error for the guest (VG_ILLEGAL_ARGUMENT_ERROR) and never a host fault.

#include <cstdint>

#include "dispatch/stub_records.h"
#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

class row_list;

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

// Binds every OpenVG host function built so far to its dispatch number, each through the entry
// wrapper that turns an exception leaving the OpenVG code into an error of the call.
void register_vg_rows(row_list &rows);

}  // namespace ulmaro::dispatch
