// The OpenGL ES calls that both versions share. Name and value arrays are guest addresses, whose
// whole extent the calls check, where the published rows take host pointers.

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"

namespace ulmaro::dispatch {

// Binds each shared OpenGL ES call once, with its name beside it, however many libraries export
// it. The numbers must match the runs in patch_libraries.cpp: 0x111c is reached from ordinal 29 of
// libgles_cm, 6 of libglesv1_cm and 8 of libglesv2, and a different number here would break all
// three. Numbers left out, such as 0x111a, are not bound by this function.
void register_gles_rows(row_list &rows) {
    rows.add(0x1119, glActiveTexture, "glActiveTexture");
    rows.add(0x111c, glBindTexture, "glBindTexture");
    rows.add(0x111d, glBlendFunc, "glBlendFunc");
    rows.add(0x111e, glClear, "glClear");
    rows.add(0x111f, glClearColor, "glClearColor");
    // The fixed-point forms, ending in x, have rows of their own. The libglesv2 table skips 0x1120
    // and 0x1122, so these two are reached through the version 1 and combined libraries.
    rows.add(0x1120, glClearColorx, "glClearColorx");
    rows.add(0x1121, glClearDepthf, "glClearDepthf");
    rows.add(0x1122, glClearDepthx, "glClearDepthx");
    rows.add(0x1123, glClearStencil, "glClearStencil");
    rows.add(0x1127, glColorMask, "glColorMask");
    rows.add(0x1129, glCompressedTexImage2D, "glCompressedTexImage2D");
    rows.add(0x112c, glCopyTexSubImage2D, "glCopyTexSubImage2D");
    rows.add(0x112d, glCullFace, "glCullFace");
    rows.add(0x112e, glDeleteTextures, "glDeleteTextures");
    rows.add(0x112f, glDepthFunc, "glDepthFunc");
    rows.add(0x1130, glDepthMask, "glDepthMask");
    rows.add(0x1131, glDepthRangef, "glDepthRangef");
    rows.add(0x1132, glDepthRangex, "glDepthRangex");
    rows.add(0x1133, glDisable, "glDisable");
    rows.add(0x1135, glDrawArrays, "glDrawArrays");
    rows.add(0x1136, glDrawElements, "glDrawElements");
    rows.add(0x1137, glEnable, "glEnable");
    rows.add(0x1139, glFinish, "glFinish");
    rows.add(0x113a, glFlush, "glFlush");
    rows.add(0x113f, glFrontFace, "glFrontFace");
    rows.add(0x1142, glGenTextures, "glGenTextures");
    rows.add(0x1143, glGetError, "glGetError");
    rows.add(0x1144, glGetIntegerv, "glGetIntegerv");
    rows.add(0x1145, glGetString, "glGetString");
    rows.add(0x114f, glLineWidth, "glLineWidth");
    rows.add(0x1150, glLineWidthx, "glLineWidthx");
    rows.add(0x1163, glPixelStorei, "glPixelStorei");
    rows.add(0x1166, glPolygonOffset, "glPolygonOffset");
    rows.add(0x1167, glPolygonOffsetx, "glPolygonOffsetx");
    rows.add(0x1172, glScissor, "glScissor");
    rows.add(0x1174, glStencilFunc, "glStencilFunc");
    rows.add(0x1175, glStencilMask, "glStencilMask");
    rows.add(0x1176, glStencilOp, "glStencilOp");
    rows.add(0x117c, glTexImage2D, "glTexImage2D");
    // The texture parameter setters are split: the single float and fixed-point forms are here,
    // and the integer and array forms are at 0x11a8 to 0x11ab.
    rows.add(0x117d, glTexParameterf, "glTexParameterf");
    rows.add(0x117e, glTexParameterx, "glTexParameterx");
    rows.add(0x117f, glTexSubImage2D, "glTexSubImage2D");
    rows.add(0x1183, glViewport, "glViewport");
    // The number before this one, 0x1184, is eglSwapInterval, which the EGL rows bind in the
    // middle of the OpenGL ES range.
    rows.add(0x1185, glBindBuffer, "glBindBuffer");
    rows.add(0x1186, glBufferData, "glBufferData");
    rows.add(0x1187, glBufferSubData, "glBufferSubData");
    rows.add(0x118b, glDeleteBuffers, "glDeleteBuffers");
    rows.add(0x118c, glGenBuffers, "glGenBuffers");
    rows.add(0x118d, glGetBooleanv, "glGetBooleanv");
    rows.add(0x1191, glGetFixedv, "glGetFixedv");
    rows.add(0x1192, glGetFloatv, "glGetFloatv");
    rows.add(0x119b, glGetTexParameterfv, "glGetTexParameterfv");
    rows.add(0x119c, glGetTexParameteriv, "glGetTexParameteriv");
    // Fixed-point again: the libglesv2 table leads to 0x119b and 0x119c but not to 0x119d.
    rows.add(0x119d, glGetTexParameterxv, "glGetTexParameterxv");
    rows.add(0x119e, glIsBuffer, "glIsBuffer");
    rows.add(0x119f, glIsEnabled, "glIsEnabled");
    rows.add(0x11a0, glIsTexture, "glIsTexture");
    rows.add(0x11a8, glTexParameterfv, "glTexParameterfv");
    rows.add(0x11a9, glTexParameteri, "glTexParameteri");
    rows.add(0x11aa, glTexParameteriv, "glTexParameteriv");
    rows.add(0x11ab, glTexParameterxv, "glTexParameterxv");
    // From here on the numbers lie past the last one in the libgles_cm and libglesv1_cm tables,
    // 0x11BF, so among the patched libraries libglesv2 alone leads to them.
    rows.add(0x11c4, glBlendColor, "glBlendColor");
    rows.add(0x11c5, glBlendEquation, "glBlendEquation");
    rows.add(0x11c6, glBlendEquationSeparate, "glBlendEquationSeparate");
    rows.add(0x11c7, glBlendFuncSeparate, "glBlendFuncSeparate");
    rows.add(0x11d7, glGenerateMipmap, "glGenerateMipmap");
    // The separate front and back stencil calls keep their own numbers beside the plain forms at
    // 0x1174 to 0x1176; the libglesv2 table leads to both sets.
    rows.add(0x11f0, glStencilFuncSeparate, "glStencilFuncSeparate");
    rows.add(0x11f1, glStencilMaskSeparate, "glStencilMaskSeparate");
    rows.add(0x11f2, glStencilOpSeparate, "glStencilOpSeparate");
}

}  // namespace ulmaro::dispatch
