// The OpenGL ES 2.0 calls: shaders, programs, uniforms, renderbuffers, framebuffers, generic vertex
// attributes, and glReadPixels, which both versions use. Strings, arrays and result buffers are guest
// addresses, whose whole extent the calls check, where the published rows take host pointers.

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/gles2/gles2_calls.h"

namespace ulmaro::dispatch {

// Fills the given list with the rows for shader-based drawing, each joining a dispatch number to
// its function and the function's name as text. Nearly all the numbers follow on from 0x11c0,
// above the ES 1.1 rows, while glReadPixels keeps a number that lies among them. Each row states
// its number in full, so neither the order of the lines nor a gap between numbers shifts another
// call.
void register_gles2_rows(row_list &rows) {
    // The bytes written depend on the size, the format and the pack alignment: three RGB byte
    // pixels make 9 bytes, padded to 12 at the default alignment of 4.
    rows.add(0x116b, glReadPixels, "glReadPixels");
    rows.add(0x11c0, glAttachShader, "glAttachShader");
    rows.add(0x11c1, glBindAttribLocation, "glBindAttribLocation");
    // A binding takes effect at the next glLinkProgram, not in a program that is already linked.
    rows.add(0x11c2, glBindFramebuffer, "glBindFramebuffer");
    rows.add(0x11c3, glBindRenderbuffer, "glBindRenderbuffer");
    rows.add(0x11c8, glCheckFramebufferStatus, "glCheckFramebufferStatus");
    rows.add(0x11c9, glCompileShader, "glCompileShader");
    rows.add(0x11ca, glCreateProgram, "glCreateProgram");
    rows.add(0x11cb, glCreateShader, "glCreateShader");
    rows.add(0x11cc, glDeleteFramebuffers, "glDeleteFramebuffers");
    rows.add(0x11cd, glDeleteProgram, "glDeleteProgram");
    rows.add(0x11ce, glDeleteRenderbuffers, "glDeleteRenderbuffers");
    rows.add(0x11cf, glDeleteShader, "glDeleteShader");
    rows.add(0x11d0, glDetachShader, "glDetachShader");
    rows.add(0x11d1, glDisableVertexAttribArray, "glDisableVertexAttribArray");
    rows.add(0x11d2, glEnableVertexAttribArray, "glEnableVertexAttribArray");
    rows.add(0x11d3, glFramebufferRenderbuffer, "glFramebufferRenderbuffer");
    rows.add(0x11d4, glFramebufferTexture2D, "glFramebufferTexture2D");
    rows.add(0x11d5, glGenFramebuffers, "glGenFramebuffers");
    rows.add(0x11d6, glGenRenderbuffers, "glGenRenderbuffers");
    rows.add(0x11d8, glGetActiveAttrib, "glGetActiveAttrib");
    rows.add(0x11d9, glGetActiveUniform, "glGetActiveUniform");
    rows.add(0x11da, glGetAttachedShaders, "glGetAttachedShaders");
    rows.add(0x11db, glGetAttribLocation, "glGetAttribLocation");
    // The guest passes the size of its buffer, and the text written, with its ending zero, is cut
    // to fit it.
    rows.add(0x11dd, glGetProgramInfoLog, "glGetProgramInfoLog");
    rows.add(0x11de, glGetProgramiv, "glGetProgramiv");
    rows.add(0x11e0, glGetShaderInfoLog, "glGetShaderInfoLog");
    rows.add(0x11e2, glGetShaderSource, "glGetShaderSource");
    rows.add(0x11e3, glGetShaderiv, "glGetShaderiv");
    rows.add(0x11e4, glGetVertexAttribPointerv, "glGetVertexAttribPointerv");
    rows.add(0x11e5, glGetVertexAttribfv, "glGetVertexAttribfv");
    rows.add(0x11e6, glGetVertexAttribiv, "glGetVertexAttribiv");
    rows.add(0x11e7, glIsFramebuffer, "glIsFramebuffer");
    rows.add(0x11e8, glIsProgram, "glIsProgram");
    rows.add(0x11e9, glIsRenderbuffer, "glIsRenderbuffer");
    rows.add(0x11ea, glIsShader, "glIsShader");
    rows.add(0x11eb, glLinkProgram, "glLinkProgram");
    rows.add(0x11ec, glReleaseShaderCompiler, "glReleaseShaderCompiler");
    rows.add(0x11ed, glRenderbufferStorage, "glRenderbufferStorage");
    // This number is one above that of the next row; the pair stands out of numeric order, and
    // each function must keep the number beside it.
    rows.add(0x11ef, glShaderSource, "glShaderSource");
    rows.add(0x11ee, glShaderBinary, "glShaderBinary");
    rows.add(0x11f3, glUniform1f, "glUniform1f");
    // The vector forms take a count of array elements, not of numbers: glUniform3fv with a count
    // of 4 reads 12 floats, 48 bytes.
    rows.add(0x11f4, glUniform1fv, "glUniform1fv");
    rows.add(0x11f5, glUniform1i, "glUniform1i");
    rows.add(0x11f6, glUniform1iv, "glUniform1iv");
    rows.add(0x11f7, glUniform2f, "glUniform2f");
    rows.add(0x11f8, glUniform2fv, "glUniform2fv");
    rows.add(0x11f9, glUniform2i, "glUniform2i");
    rows.add(0x11fa, glUniform2iv, "glUniform2iv");
    rows.add(0x11fb, glUniform3f, "glUniform3f");
    rows.add(0x11fc, glUniform3fv, "glUniform3fv");
    rows.add(0x11fd, glUniform3i, "glUniform3i");
    rows.add(0x11fe, glUniform3iv, "glUniform3iv");
    rows.add(0x11ff, glUniform4f, "glUniform4f");
    rows.add(0x1200, glUniform4fv, "glUniform4fv");
    rows.add(0x1201, glUniform4i, "glUniform4i");
    rows.add(0x1202, glUniform4iv, "glUniform4iv");
    rows.add(0x1203, glUniformMatrix2fv, "glUniformMatrix2fv");
    // Matrices are counted whole, so a count of 2 here reads 18 floats, 72 bytes.
    rows.add(0x1204, glUniformMatrix3fv, "glUniformMatrix3fv");
    rows.add(0x1205, glUniformMatrix4fv, "glUniformMatrix4fv");
    rows.add(0x1206, glUseProgram, "glUseProgram");
    rows.add(0x1207, glValidateProgram, "glValidateProgram");
    rows.add(0x1208, glVertexAttrib1f, "glVertexAttrib1f");
    // Unlike the uniform vectors these take no count; the digit in the name fixes how many floats
    // are read, from one to four.
    rows.add(0x1209, glVertexAttrib1fv, "glVertexAttrib1fv");
    rows.add(0x120a, glVertexAttrib2f, "glVertexAttrib2f");
    rows.add(0x120b, glVertexAttrib2fv, "glVertexAttrib2fv");
    rows.add(0x120c, glVertexAttrib3f, "glVertexAttrib3f");
    rows.add(0x120d, glVertexAttrib3fv, "glVertexAttrib3fv");
    rows.add(0x120e, glVertexAttrib4f, "glVertexAttrib4f");
    rows.add(0x120f, glVertexAttrib4fv, "glVertexAttrib4fv");
    rows.add(0x1210, glVertexAttribPointer, "glVertexAttribPointer");
    // Gives -1 for a name that is no active uniform, a location that the glUniform calls accept
    // and ignore.
    rows.add(0x1211, glGetUniformLocation, "glGetUniformLocation");
}

}  // namespace ulmaro::dispatch
