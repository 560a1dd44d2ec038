#pragma once

// The OpenGL ES entry points that versions 1.1 and 2.0 share: GL object names, fixed-function
// state setters, texture parameters, capability switches, flushes and the state queries. Each
// takes the system first and the guest's arguments after it. Without a current OpenGL ES
// context a call does nothing (queries answer 0); a call whose check fails records one GL error
// for the calling thread and changes nothing. Name and value arrays are guest addresses: the
// whole range a count gives is checked in the calling process before anything is read, written
// or changed, and a range that does not resolve is GL_INVALID_VALUE.

#include <cstdint>

#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// Object names.
void glGenTextures(system *sys, int count, ptr<unsigned> names);
void glDeleteTextures(system *sys, int count, ptr<const unsigned> names);
bool glIsTexture(system *sys, unsigned name);
void glGenBuffers(system *sys, int count, ptr<unsigned> names);
void glBindBuffer(system *sys, unsigned target, unsigned name);
void glDeleteBuffers(system *sys, int count, ptr<const unsigned> names);
bool glIsBuffer(system *sys, unsigned name);
// The deletion both calls and the ES 2.0 renderbuffer and framebuffer deletions share: names of
// another type, 0, or past the table are skipped.
void delete_gl_objects(system *sys, std::uint32_t object_type, int count, ptr<const unsigned> names);

// State setters.
void glClearColor(system *sys, float r, float g, float b, float a);
void glClearColorx(system *sys, int r, int g, int b, int a);
void glClearDepthf(system *sys, float depth);
void glClearDepthx(system *sys, int depth);
void glClearStencil(system *sys, int s);
void glCullFace(system *sys, unsigned mode);
void glFrontFace(system *sys, unsigned mode);
void glScissor(system *sys, int x, int y, int width, int height);
void glViewport(system *sys, int x, int y, int width, int height);
void glColorMask(system *sys, unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void glBlendFunc(system *sys, unsigned sfactor, unsigned dfactor);
void glBlendFuncSeparate(system *sys, unsigned src_rgb, unsigned dst_rgb, unsigned src_alpha, unsigned dst_alpha);
void glBlendEquation(system *sys, unsigned mode);
void glBlendEquationSeparate(system *sys, unsigned mode_rgb, unsigned mode_alpha);
void glBlendColor(system *sys, float r, float g, float b, float a);
void glStencilMask(system *sys, unsigned mask);
void glStencilMaskSeparate(system *sys, unsigned face, unsigned mask);
void glDepthMask(system *sys, unsigned flag);
void glDepthFunc(system *sys, unsigned func);
void glStencilFuncSeparate(system *sys, unsigned face, unsigned func, int ref, unsigned mask);
void glStencilFunc(system *sys, unsigned func, int ref, unsigned mask);
void glStencilOpSeparate(system *sys, unsigned face, unsigned fail, unsigned zfail, unsigned zpass);
void glStencilOp(system *sys, unsigned fail, unsigned zfail, unsigned zpass);
void glLineWidth(system *sys, float width);
void glLineWidthx(system *sys, int width);
void glPolygonOffset(system *sys, float factor, float units);
void glPolygonOffsetx(system *sys, int factor, int units);
void glDepthRangef(system *sys, float near_value, float far_value);
void glDepthRangex(system *sys, int near_value, int far_value);
void glPixelStorei(system *sys, unsigned pname, int param);
void glActiveTexture(system *sys, unsigned texture);
void glBindTexture(system *sys, unsigned target, unsigned name);
void glEnable(system *sys, unsigned cap);
void glDisable(system *sys, unsigned cap);
void glFlush(system *sys);
void glFinish(system *sys);
// The calling thread's current context, when it is of an API asked for (OpenGL ES, OpenVG),
// submits its list and waits until the driver has run it; then the finishing step of its draw
// surface runs, when it has one (pixmap surfaces copy their pixels back). True.
bool finish_current_context(system *sys, bool gl, bool vg);
// The same for a context of either API: eglWaitGL.
bool finish_current_surface(system *sys);

// Texture parameters of the active unit's texture.
void glTexParameteri(system *sys, unsigned target, unsigned pname, int param);
void glTexParameterf(system *sys, unsigned target, unsigned pname, float param);
void glTexParameterx(system *sys, unsigned target, unsigned pname, int param);
void glTexParameteriv(system *sys, unsigned target, unsigned pname, ptr<const int> params);
void glTexParameterfv(system *sys, unsigned target, unsigned pname, ptr<const float> params);
void glTexParameterxv(system *sys, unsigned target, unsigned pname, ptr<const int> params);
void glGetTexParameteriv(system *sys, unsigned target, unsigned pname, ptr<int> params);
void glGetTexParameterfv(system *sys, unsigned target, unsigned pname, ptr<float> params);
void glGetTexParameterxv(system *sys, unsigned target, unsigned pname, ptr<int> params);

// Queries.
unsigned glGetError(system *sys);
unsigned glGetString(system *sys, unsigned name);
int glIsEnabled(system *sys, unsigned cap);
void glGetIntegerv(system *sys, unsigned pname, ptr<int> params);
void glGetFloatv(system *sys, unsigned pname, ptr<float> params);
void glGetFixedv(system *sys, unsigned pname, ptr<int> params);
void glGetBooleanv(system *sys, unsigned pname, ptr<unsigned char> params);

}  // namespace ulmaro::dispatch
