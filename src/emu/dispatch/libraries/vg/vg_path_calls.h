#pragma once

// The host functions of the OpenVG paint and path calls and of the VGU shapes. Guest arrays
// (segment bytes, coordinates, polygon points, outputs) are read and written through the calling
// process's memory after a range check, so that a null, short or unmapped array is the call's
// illegal-argument error and never a host fault.

#include <cstdint>

#include "dispatch/stub_records.h"
#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

class row_list;

unsigned vgCreatePaint(system *sys);
void vgDestroyPaint(system *sys, unsigned paint);
void vgSetPaint(system *sys, unsigned paint, unsigned modes);
unsigned vgGetPaint(system *sys, VGPaintMode mode);
void vgSetColor(system *sys, unsigned paint, unsigned rgba);
unsigned vgGetColor(system *sys, unsigned paint);
void vgPaintPattern(system *sys, unsigned paint, unsigned image);

unsigned vgCreatePath(system *sys, int format, VGPathDatatype datatype, float scale, float bias, int segment_hint,
    int coordinate_hint, unsigned capabilities);
void vgDestroyPath(system *sys, unsigned path);
void vgClearPath(system *sys, unsigned path, unsigned capabilities);
unsigned vgGetPathCapabilities(system *sys, unsigned path);
void vgAppendPath(system *sys, unsigned destination, unsigned source);
void vgAppendPathData(system *sys, unsigned path, int count, ptr<const std::uint8_t> segments, ptr<const void> data);
void vgModifyPathCoords(system *sys, unsigned path, int start, int count, ptr<const void> data);
void vgTransformPath(system *sys, unsigned destination, unsigned source);
bool vgInterpolatePath(system *sys, unsigned destination, unsigned start, unsigned end, float amount);
float vgPathLength(system *sys, unsigned path, int start, int count);
void vgPointAlongPath(system *sys, unsigned path, int start, int count, float distance, ptr<float> x, ptr<float> y,
    ptr<float> tangent_x, ptr<float> tangent_y);
void vgPathBounds(system *sys, unsigned path, ptr<float> min_x, ptr<float> min_y, ptr<float> width,
    ptr<float> height);
void vgPathTransformedBounds(system *sys, unsigned path, ptr<float> min_x, ptr<float> min_y, ptr<float> width,
    ptr<float> height);
void vgDrawPath(system *sys, unsigned path, unsigned modes);

unsigned vguLine(system *sys, unsigned path, float x0, float y0, float x1, float y1);
unsigned vguPolygon(system *sys, unsigned path, ptr<const float> points, int count, bool closed);
unsigned vguRect(system *sys, unsigned path, float x, float y, float width, float height);
unsigned vguRoundRect(system *sys, unsigned path, float x, float y, float width, float height, float arc_width,
    float arc_height);
unsigned vguEllipse(system *sys, unsigned path, float cx, float cy, float width, float height);
unsigned vguArc(system *sys, unsigned path, float x, float y, float width, float height, float start_angle,
    float angle_extent, VGUArcType type);

// Binds the paint, path and VGU shape calls to their dispatch numbers.
void register_vg_path_rows(row_list &rows);

}  // namespace ulmaro::dispatch
