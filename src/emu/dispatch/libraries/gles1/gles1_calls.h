#pragma once

// The OpenGL ES 1.1 entry points that only an ES 1.1 context has: matrices and their stacks,
// current values, client arrays, alpha test, shading, logic operation, points, lights,
// material, fog, texture environments, the matrix palette and clip planes. Each takes the system
// first and the guest's arguments after it and only stores into the context; the next draw
// picks the state up. Without a current context a call does nothing; with a current context
// of another version it records GL_INVALID_OPERATION. A rejected argument records one GL error
// and changes nothing. Vector arguments are guest addresses: a null or unreadable one is
// GL_INVALID_VALUE, as are output pointers that cannot take the values.

#include <cstdint>

#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// Matrices.
void glMatrixMode(system *sys, unsigned mode);
void glLoadIdentity(system *sys);
void glLoadMatrixf(system *sys, ptr<const float> m);
void glLoadMatrixx(system *sys, ptr<const int> m);
void glMultMatrixf(system *sys, ptr<const float> m);
void glMultMatrixx(system *sys, ptr<const int> m);
void glOrthof(system *sys, float left, float right, float bottom, float top, float near_plane, float far_plane);
void glOrthox(system *sys, int left, int right, int bottom, int top, int near_plane, int far_plane);
void glFrustumf(system *sys, float left, float right, float bottom, float top, float near_plane, float far_plane);
void glFrustumx(system *sys, int left, int right, int bottom, int top, int near_plane, int far_plane);
void glRotatef(system *sys, float angle, float x, float y, float z);
void glRotatex(system *sys, int angle, int x, int y, int z);
void glScalef(system *sys, float x, float y, float z);
void glScalex(system *sys, int x, int y, int z);
void glTranslatef(system *sys, float x, float y, float z);
void glTranslatex(system *sys, int x, int y, int z);
void glPushMatrix(system *sys);
void glPopMatrix(system *sys);
void glCurrentPaletteMatrixOES(system *sys, unsigned index);
void glLoadPaletteFromModelViewMatrixOES(system *sys);

// Current values.
void glColor4f(system *sys, float r, float g, float b, float a);
void glColor4x(system *sys, int r, int g, int b, int a);
void glColor4ub(system *sys, unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void glNormal3f(system *sys, float x, float y, float z);
void glNormal3x(system *sys, int x, int y, int z);
void glMultiTexCoord4f(system *sys, unsigned target, float s, float t, float r, float q);
void glMultiTexCoord4x(system *sys, unsigned target, int s, int t, int r, int q);
void glClientActiveTexture(system *sys, unsigned texture);

// Client arrays.
void glEnableClientState(system *sys, unsigned array);
void glDisableClientState(system *sys, unsigned array);
void glVertexPointer(system *sys, int size, unsigned type, int stride, unsigned pointer);
void glColorPointer(system *sys, int size, unsigned type, int stride, unsigned pointer);
void glNormalPointer(system *sys, unsigned type, int stride, unsigned pointer);
void glTexCoordPointer(system *sys, int size, unsigned type, int stride, unsigned pointer);
void glPointSizePointerOES(system *sys, unsigned type, int stride, unsigned pointer);
void glWeightPointerOES(system *sys, int size, unsigned type, int stride, unsigned pointer);
void glMatrixIndexPointerOES(system *sys, int size, unsigned type, int stride, unsigned pointer);
void glGetPointerv(system *sys, unsigned pname, ptr<unsigned> params);

// Fragment and miscellaneous state.
void glAlphaFunc(system *sys, unsigned func, float ref);
void glAlphaFuncx(system *sys, unsigned func, int ref);
void glShadeModel(system *sys, unsigned mode);
void glLogicOp(system *sys, unsigned opcode);
void glHint(system *sys);

// Points.
void glPointSize(system *sys, float size);
void glPointSizex(system *sys, int size);
void glPointParameterf(system *sys, unsigned pname, float param);
void glPointParameterx(system *sys, unsigned pname, int param);
void glPointParameterfv(system *sys, unsigned pname, ptr<const float> params);
void glPointParameterxv(system *sys, unsigned pname, ptr<const int> params);

// Lights and material.
void glLightf(system *sys, unsigned light, unsigned pname, float param);
void glLightx(system *sys, unsigned light, unsigned pname, int param);
void glLightfv(system *sys, unsigned light, unsigned pname, ptr<const float> params);
void glLightxv(system *sys, unsigned light, unsigned pname, ptr<const int> params);
void glLightModelf(system *sys, unsigned pname, float param);
void glLightModelx(system *sys, unsigned pname, int param);
void glLightModelfv(system *sys, unsigned pname, ptr<const float> params);
void glLightModelxv(system *sys, unsigned pname, ptr<const int> params);
void glMaterialf(system *sys, unsigned face, unsigned pname, float param);
void glMaterialx(system *sys, unsigned face, unsigned pname, int param);
void glMaterialfv(system *sys, unsigned face, unsigned pname, ptr<const float> params);
void glMaterialxv(system *sys, unsigned face, unsigned pname, ptr<const int> params);

// Fog.
void glFogf(system *sys, unsigned pname, float param);
void glFogx(system *sys, unsigned pname, int param);
void glFogfv(system *sys, unsigned pname, ptr<const float> params);
void glFogxv(system *sys, unsigned pname, ptr<const int> params);

// Texture environment of the active unit.
void glTexEnvi(system *sys, unsigned target, unsigned pname, int param);
void glTexEnvf(system *sys, unsigned target, unsigned pname, float param);
void glTexEnvx(system *sys, unsigned target, unsigned pname, int param);
void glTexEnviv(system *sys, unsigned target, unsigned pname, ptr<const int> params);
void glTexEnvfv(system *sys, unsigned target, unsigned pname, ptr<const float> params);
void glTexEnvxv(system *sys, unsigned target, unsigned pname, ptr<const int> params);
void glGetTexEnvfv(system *sys, unsigned target, unsigned pname, ptr<float> params);
void glGetTexEnviv(system *sys, unsigned target, unsigned pname, ptr<int> params);
void glGetTexEnvxv(system *sys, unsigned target, unsigned pname, ptr<int> params);

// Clip planes.
void glClipPlanef(system *sys, unsigned plane, ptr<const float> equation);
void glClipPlanex(system *sys, unsigned plane, ptr<const int> equation);

}  // namespace ulmaro::dispatch
