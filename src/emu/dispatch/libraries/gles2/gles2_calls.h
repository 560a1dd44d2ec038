/*
 * Declares the guest-facing side of the shader pipeline as free functions that keep nothing here:
 * whatever they share is reached through the system pointer. Data flows from shader source to a
 * compiled shader, to a linked program, to the program in use, which the uniform setters then
 * write to. ptr<T> marks guest memory the call itself reads or fills, while object names and
 * locations travel as plain integers.
 */
#pragma once

// The OpenGL ES 2.0 entry points: shaders, programs and uniforms, renderbuffers and
// framebuffers, generic vertex attributes, and glReadPixels (which ES 1.1 contexts share). Each
// takes the system first and the guest's arguments after it. Without a current context a call
// does nothing (queries answer 0, or -1 for locations); with a context of another version it
// records GL_INVALID_OPERATION. Strings, arrays and result buffers are guest addresses whose
// whole extent is checked in the calling process before anything is read, written or changed; a
// range that does not resolve is GL_INVALID_VALUE.

#include "kernel/ptr.h"

namespace ulmaro {
// A forward declaration is enough because system is only passed by pointer here, which spares
// includers its full definition.
class system;
}

namespace ulmaro::dispatch {

// Shaders.
unsigned glCreateShader(system *sys, unsigned type);
// Each element of strings is itself a guest address, hence unsigned and not a host pointer. Under
// OpenGL ES rules a null lengths, or a negative entry in it, means the string ends at its NUL:
// count 2 with lengths {5, -1} takes five characters of the first string and all of the second.
void glShaderSource(system *sys, unsigned shader, int count, ptr<const unsigned> strings, ptr<const int> lengths);
void glCompileShader(system *sys, unsigned shader);
void glGetShaderiv(system *sys, unsigned shader, unsigned pname, ptr<int> params);
// In OpenGL ES, size counts the terminating NUL but the value stored in length does not, so a size
// of 8 yields at most 7 characters.
void glGetShaderInfoLog(system *sys, unsigned shader, int size, ptr<int> length, ptr<char> log);
void glGetShaderSource(system *sys, unsigned shader, int size, ptr<int> length, ptr<char> source);
void glDeleteShader(system *sys, unsigned shader);
bool glIsShader(system *sys, unsigned name);
void glShaderBinary(system *sys);
void glReleaseShaderCompiler(system *sys);

// Programs.
unsigned glCreateProgram(system *sys);
void glAttachShader(system *sys, unsigned program, unsigned shader);
void glDetachShader(system *sys, unsigned program, unsigned shader);
// By the OpenGL ES rules a binding takes effect at the next glLinkProgram, so it has to come
// before the link that should use it.
void glBindAttribLocation(system *sys, unsigned program, unsigned index, ptr<const char> name);
void glLinkProgram(system *sys, unsigned program);
void glUseProgram(system *sys, unsigned program);
void glValidateProgram(system *sys, unsigned program);
void glDeleteProgram(system *sys, unsigned program);
bool glIsProgram(system *sys, unsigned name);
void glGetProgramiv(system *sys, unsigned program, unsigned pname, ptr<int> params);
void glGetProgramInfoLog(system *sys, unsigned program, int size, ptr<int> length, ptr<char> log);
void glGetAttachedShaders(system *sys, unsigned program, int max_count, ptr<int> count, ptr<unsigned> shaders);
int glGetUniformLocation(system *sys, unsigned program, ptr<const char> name);
int glGetAttribLocation(system *sys, unsigned program, ptr<const char> name);
// Two sizes meet here: size is the capacity of name in characters, and array_size receives the
// uniform's element count.
void glGetActiveUniform(system *sys, unsigned program, unsigned index, int size, ptr<int> length, ptr<int> array_size,
    ptr<unsigned> type, ptr<char> name);
void glGetActiveAttrib(system *sys, unsigned program, unsigned index, int size, ptr<int> length, ptr<int> array_size,
    ptr<unsigned> type, ptr<char> name);

// Uniforms of the current program.
void glUniform1f(system *sys, int location, float x);
void glUniform2f(system *sys, int location, float x, float y);
void glUniform3f(system *sys, int location, float x, float y, float z);
void glUniform4f(system *sys, int location, float x, float y, float z, float w);
void glUniform1i(system *sys, int location, int x);
void glUniform2i(system *sys, int location, int x, int y);
void glUniform3i(system *sys, int location, int x, int y, int z);
void glUniform4i(system *sys, int location, int x, int y, int z, int w);
// In the vector forms count is a number of array elements, not of floats: glUniform3fv with count
// 4 covers 12 floats, or 48 bytes of guest memory.
void glUniform1fv(system *sys, int location, int count, ptr<const float> values);
void glUniform2fv(system *sys, int location, int count, ptr<const float> values);
void glUniform3fv(system *sys, int location, int count, ptr<const float> values);
void glUniform4fv(system *sys, int location, int count, ptr<const float> values);
void glUniform1iv(system *sys, int location, int count, ptr<const int> values);
void glUniform2iv(system *sys, int location, int count, ptr<const int> values);
void glUniform3iv(system *sys, int location, int count, ptr<const int> values);
void glUniform4iv(system *sys, int location, int count, ptr<const int> values);
// Here count is in whole matrices, so count 3 covers 12 floats for 2x2 matrices, 27 for 3x3 and 48
// for 4x4.
void glUniformMatrix2fv(system *sys, int location, int count, bool transpose, ptr<const float> values);
void glUniformMatrix3fv(system *sys, int location, int count, bool transpose, ptr<const float> values);
void glUniformMatrix4fv(system *sys, int location, int count, bool transpose, ptr<const float> values);

// Renderbuffers and framebuffers.
void glGenRenderbuffers(system *sys, int count, ptr<unsigned> names);
void glGenFramebuffers(system *sys, int count, ptr<unsigned> names);
void glBindRenderbuffer(system *sys, unsigned target, unsigned name);
void glBindFramebuffer(system *sys, unsigned target, unsigned name);
void glDeleteRenderbuffers(system *sys, int count, ptr<const unsigned> names);
void glDeleteFramebuffers(system *sys, int count, ptr<const unsigned> names);
bool glIsRenderbuffer(system *sys, unsigned name);
bool glIsFramebuffer(system *sys, unsigned name);
void glRenderbufferStorage(system *sys, unsigned target, unsigned format, int width, int height);
void glFramebufferTexture2D(system *sys, unsigned target, unsigned attachment, unsigned textarget, unsigned texture);
void glFramebufferRenderbuffer(system *sys, unsigned target, unsigned attachment, unsigned rb_target,
    unsigned renderbuffer);
unsigned glCheckFramebufferStatus(system *sys, unsigned target);
// The extent of pixels depends on the pack alignment as well as the arguments: at the default of
// 4, a GL_RGB, GL_UNSIGNED_BYTE row 3 pixels wide holds 9 bytes and the next row starts at byte
// 12.
void glReadPixels(system *sys, int x, int y, int width, int height, unsigned format, unsigned type, ptr<void> pixels);

// Generic vertex attributes.
void glEnableVertexAttribArray(system *sys, unsigned index);
void glDisableVertexAttribArray(system *sys, unsigned index);
// In OpenGL ES the components a shorter form leaves out become 0 for y and z and 1 for w.
void glVertexAttrib1f(system *sys, unsigned index, float x);
void glVertexAttrib2f(system *sys, unsigned index, float x, float y);
void glVertexAttrib3f(system *sys, unsigned index, float x, float y, float z);
void glVertexAttrib4f(system *sys, unsigned index, float x, float y, float z, float w);
void glVertexAttrib1fv(system *sys, unsigned index, ptr<const float> values);
void glVertexAttrib2fv(system *sys, unsigned index, ptr<const float> values);
void glVertexAttrib3fv(system *sys, unsigned index, ptr<const float> values);
void glVertexAttrib4fv(system *sys, unsigned index, ptr<const float> values);
// pointer is a plain unsigned because OpenGL ES reads it as a byte offset when a buffer is bound
// to GL_ARRAY_BUFFER, and as a client address otherwise. The call carries no vertex count, so the
// array's extent can't be known until a draw. A stride of 0 means tightly packed: size 3 of
// GL_FLOAT steps 12 bytes.
void glVertexAttribPointer(system *sys, unsigned index, int size, unsigned type, bool normalized, int stride,
    unsigned pointer);
void glGetVertexAttribiv(system *sys, unsigned index, unsigned pname, ptr<int> params);
void glGetVertexAttribfv(system *sys, unsigned index, unsigned pname, ptr<float> params);
void glGetVertexAttribPointerv(system *sys, unsigned index, unsigned pname, ptr<unsigned> pointer);

}  // namespace ulmaro::dispatch
