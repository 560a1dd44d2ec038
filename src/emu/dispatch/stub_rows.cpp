// The rows whose host functions are not built yet, by range. Each is bound to a stand-in of
// the row's exact signature (stub.h). A range that gets its host functions moves its rows from
// here into its own registration file.

#include "dispatch/stub.h"
#include "dispatch/stub_records.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "common/vecx.h"
#include "utils/des.h"
#include "utils/window_client.h"

namespace ulmaro::dispatch {

namespace {

// The handle of a media object, the 1-based slot its create call returned.
using handle = ptr<void>;
using status = ptr<epoc::request_status>;
using u64 = std::uint64_t;

// In the ranges 0x1 to 0xe3 the first parameter is the dispatch number itself (r0 of the
// supervisor call), which the host functions do not use.

// The player handle is the first parameter of every row but the two create calls.
void video_rows(row_list &r) {
    stub<0x80, handle(unsigned)>(r);
    stub<0x81, int(unsigned, unsigned, unsigned, unsigned)>(r);
    stub<0x82, int(unsigned, unsigned, int, const rect *)>(r);
    stub<0x83, int(unsigned, unsigned, epoc::desc<char16_t> *)>(r);
    stub<0x85, int(unsigned, unsigned, const u64 *)>(r);
    stub<0x86, int(unsigned, unsigned)>(r);
    stub<0x87, int(unsigned, unsigned)>(r);
    stub<0x88, int(unsigned, unsigned)>(r);
    stub<0x8c, int(unsigned, unsigned, status)>(r);
    stub<0x8d, int(unsigned, unsigned)>(r);
    stub<0x8e, int(unsigned, unsigned)>(r);
    stub<0x8f, int(unsigned, unsigned, const u64 *)>(r);
    stub<0x90, int(unsigned, unsigned, u64 *)>(r);
    stub<0x91, int(unsigned, unsigned, u64 *)>(r);
    stub<0x92, int(unsigned, unsigned)>(r);
    stub<0x93, int(unsigned, unsigned)>(r);
    stub<0x94, int(unsigned, unsigned, int)>(r);
    stub<0x95, int(unsigned, unsigned, int)>(r);
    stub<0x96, int(unsigned, unsigned, int)>(r);
    stub<0x97, int(unsigned, unsigned, int, const video_window_geometry *)>(r);
    stub<0x98, handle(unsigned, unsigned)>(r);
    stub<0x99, int(unsigned, unsigned, const rect *)>(r);
    stub<0x9a, int(unsigned, unsigned, vec2 *)>(r);
    stub<0x9b, int(unsigned, unsigned, int, int)>(r);
    stub<0x9c, int(unsigned, unsigned, unsigned *)>(r);
}

void tls_rows(row_list &r) {
    stub<0xc0, int(unsigned, epoc::desc<char> *, epoc::desc<char> *)>(r);
    stub<0xc1, int(unsigned, unsigned)>(r);
    stub<0xc2, int(unsigned, unsigned, unsigned, epoc::desc<char> *, epoc::des<char> *)>(r);
}

// OpenGL ES: enumerations, bitfields and object names are unsigned words; integers,
// sizes and fixed-point values are int; booleans and colour bytes are unsigned char. The
// client-array pointers and glDrawElements' indices stay guest addresses. Arrays are const as
// the published prototypes have them, but the name arrays of the delete calls, which share the
// generate calls' signature.
using uchar = unsigned char;

void gles_rows(row_list &r) {
    stub<0x116b, void(int, int, int, int, unsigned, unsigned, void *)>(r, "glReadPixels");
}

void gles2_rows(row_list &r) {
    stub<0x11c0, void(unsigned, unsigned)>(r, "glAttachShader");
    stub<0x11c1, void(unsigned, unsigned, const char *)>(r, "glBindAttribLocation");
    stub<0x11c2, void(unsigned, unsigned)>(r, "glBindFramebuffer");
    stub<0x11c3, void(unsigned, unsigned)>(r, "glBindRenderbuffer");
    stub<0x11c8, unsigned(unsigned)>(r, "glCheckFramebufferStatus");
    stub<0x11c9, void(unsigned)>(r, "glCompileShader");
    stub<0x11ca, unsigned()>(r, "glCreateProgram");
    stub<0x11cb, unsigned(unsigned)>(r, "glCreateShader");
    stub<0x11cc, void(int, unsigned *)>(r, "glDeleteFramebuffers");
    stub<0x11cd, void(unsigned)>(r, "glDeleteProgram");
    stub<0x11ce, void(int, unsigned *)>(r, "glDeleteRenderbuffers");
    stub<0x11cf, void(unsigned)>(r, "glDeleteShader");
    stub<0x11d0, void(unsigned, unsigned)>(r, "glDetachShader");
    stub<0x11d1, void(unsigned)>(r, "glDisableVertexAttribArray");
    stub<0x11d2, void(unsigned)>(r, "glEnableVertexAttribArray");
    stub<0x11d3, void(unsigned, unsigned, unsigned, unsigned)>(r, "glFramebufferRenderbuffer");
    stub<0x11d4, void(unsigned, unsigned, unsigned, unsigned)>(r, "glFramebufferTexture2D");
    stub<0x11d5, void(int, unsigned *)>(r, "glGenFramebuffers");
    stub<0x11d6, void(int, unsigned *)>(r, "glGenRenderbuffers");
    stub<0x11d8, void(unsigned, unsigned, int, int *, int *, unsigned *, char *)>(r, "glGetActiveAttrib");
    stub<0x11d9, void(unsigned, unsigned, int, int *, int *, unsigned *, char *)>(r, "glGetActiveUniform");
    stub<0x11da, void(unsigned, int, int *, unsigned *)>(r, "glGetAttachedShaders");
    stub<0x11db, int(unsigned, const char *)>(r, "glGetAttribLocation");
    stub<0x11dd, void(unsigned, int, int *, char *)>(r, "glGetProgramInfoLog");
    stub<0x11de, void(unsigned, unsigned, int *)>(r, "glGetProgramiv");
    stub<0x11e0, void(unsigned, int, int *, char *)>(r, "glGetShaderInfoLog");
    stub<0x11e2, void(unsigned, int, int *, char *)>(r, "glGetShaderSource");
    stub<0x11e3, void(unsigned, unsigned, int *)>(r, "glGetShaderiv");
    stub<0x11e4, void(unsigned, unsigned, unsigned *)>(r, "glGetVertexAttribPointerv");
    stub<0x11e5, void(unsigned, unsigned, float *)>(r, "glGetVertexAttribfv");
    stub<0x11e6, void(unsigned, unsigned, int *)>(r, "glGetVertexAttribiv");
    stub<0x11e7, bool(unsigned)>(r, "glIsFramebuffer");
    stub<0x11e8, bool(unsigned)>(r, "glIsProgram");
    stub<0x11e9, bool(unsigned)>(r, "glIsRenderbuffer");
    stub<0x11ea, bool(unsigned)>(r, "glIsShader");
    stub<0x11eb, void(unsigned)>(r, "glLinkProgram");
    stub<0x11ec, void()>(r, "glReleaseShaderCompiler");
    stub<0x11ed, void(unsigned, unsigned, int, int)>(r, "glRenderbufferStorage");
    stub<0x11ee, void()>(r, "glShaderBinary");
    stub<0x11ef, void(unsigned, int, ptr<const char> *, const int *)>(r, "glShaderSource");
    stub<0x11f3, void(int, float)>(r, "glUniform1f");
    stub<0x11f4, void(int, int, const float *)>(r, "glUniform1fv");
    stub<0x11f5, void(int, int)>(r, "glUniform1i");
    stub<0x11f6, void(int, int, const int *)>(r, "glUniform1iv");
    stub<0x11f7, void(int, float, float)>(r, "glUniform2f");
    stub<0x11f8, void(int, int, const float *)>(r, "glUniform2fv");
    stub<0x11f9, void(int, int, int)>(r, "glUniform2i");
    stub<0x11fa, void(int, int, const int *)>(r, "glUniform2iv");
    stub<0x11fb, void(int, float, float, float)>(r, "glUniform3f");
    stub<0x11fc, void(int, int, const float *)>(r, "glUniform3fv");
    stub<0x11fd, void(int, int, int, int)>(r, "glUniform3i");
    stub<0x11fe, void(int, int, const int *)>(r, "glUniform3iv");
    stub<0x11ff, void(int, float, float, float, float)>(r, "glUniform4f");
    stub<0x1200, void(int, int, const float *)>(r, "glUniform4fv");
    stub<0x1201, void(int, int, int, int, int)>(r, "glUniform4i");
    stub<0x1202, void(int, int, const int *)>(r, "glUniform4iv");
    stub<0x1203, void(int, int, bool, float *)>(r, "glUniformMatrix2fv");
    stub<0x1204, void(int, int, bool, float *)>(r, "glUniformMatrix3fv");
    stub<0x1205, void(int, int, bool, float *)>(r, "glUniformMatrix4fv");
    stub<0x1206, void(unsigned)>(r, "glUseProgram");
    stub<0x1207, void(unsigned)>(r, "glValidateProgram");
    stub<0x1208, void(unsigned, float)>(r, "glVertexAttrib1f");
    stub<0x1209, void(unsigned, const float *)>(r, "glVertexAttrib1fv");
    stub<0x120a, void(unsigned, float, float)>(r, "glVertexAttrib2f");
    stub<0x120b, void(unsigned, const float *)>(r, "glVertexAttrib2fv");
    stub<0x120c, void(unsigned, float, float, float)>(r, "glVertexAttrib3f");
    stub<0x120d, void(unsigned, const float *)>(r, "glVertexAttrib3fv");
    stub<0x120e, void(unsigned, float, float, float, float)>(r, "glVertexAttrib4f");
    stub<0x120f, void(unsigned, const float *)>(r, "glVertexAttrib4fv");
    stub<0x1210, void(unsigned, int, unsigned, bool, int, unsigned)>(r, "glVertexAttribPointer");
    stub<0x1211, int(unsigned, const char *)>(r, "glGetUniformLocation");
}

}  // namespace

void register_stub_rows(row_list &rows) {
    video_rows(rows);
    tls_rows(rows);
    gles_rows(rows);
    gles2_rows(rows);
}

}  // namespace ulmaro::dispatch
