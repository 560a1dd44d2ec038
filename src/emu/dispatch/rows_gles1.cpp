// The OpenGL ES 1.1 calls that only an ES 1.1 context has. Vector arguments are guest
// addresses, which the calls check, where the published rows take host pointers; client-array
// pointers stay guest addresses or buffer offsets.

#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/gles1/gles1_calls.h"

namespace ulmaro::dispatch {

// Fills the given list with rows that each tie a dispatch number to the function that carries out
// the call, together with that function's name as text. The numbers rise down the list but leave
// gaps, and some numbers in those gaps are taken by the ES 2.0 rows, such as 0x116b for
// glReadPixels. The number is what identifies a call, so a new row needs one that no other group
// uses, and an existing row must keep its own.
void register_gles1_rows(row_list &rows) {
    rows.add(0x111a, glAlphaFunc, "glAlphaFunc");
    // Forms ending in x take 16.16 fixed-point numbers where the f forms take floats, so 1.0
    // arrives as 0x10000 and 0.5 as 0x8000. The same argument bits mean different values in the
    // two forms, hence a row for each.
    rows.add(0x111b, glAlphaFuncx, "glAlphaFuncx");
    // Chooses the texture unit that later glTexCoordPointer calls set up, a selection separate
    // from the active unit for texture binding.
    rows.add(0x1124, glClientActiveTexture, "glClientActiveTexture");
    rows.add(0x1125, glColor4f, "glColor4f");
    rows.add(0x1126, glColor4x, "glColor4x");
    rows.add(0x1128, glColorPointer, "glColorPointer");
    rows.add(0x1134, glDisableClientState, "glDisableClientState");
    rows.add(0x1138, glEnableClientState, "glEnableClientState");
    rows.add(0x113b, glFogf, "glFogf");
    // The count of values behind the address depends on the parameter name: four for the fog
    // colour, one for the others.
    rows.add(0x113c, glFogfv, "glFogfv");
    rows.add(0x113d, glFogx, "glFogx");
    rows.add(0x113e, glFogxv, "glFogxv");
    rows.add(0x1140, glFrustumf, "glFrustumf");
    rows.add(0x1141, glFrustumx, "glFrustumx");
    rows.add(0x1146, glHint, "glHint");
    rows.add(0x1147, glLightModelf, "glLightModelf");
    rows.add(0x1148, glLightModelfv, "glLightModelfv");
    rows.add(0x1149, glLightModelx, "glLightModelx");
    rows.add(0x114a, glLightModelxv, "glLightModelxv");
    rows.add(0x114b, glLightf, "glLightf");
    rows.add(0x114c, glLightfv, "glLightfv");
    rows.add(0x114d, glLightx, "glLightx");
    rows.add(0x114e, glLightxv, "glLightxv");
    rows.add(0x1151, glLoadIdentity, "glLoadIdentity");
    // Both matrix forms read sixteen 4-byte values, 64 bytes, in column order.
    rows.add(0x1152, glLoadMatrixf, "glLoadMatrixf");
    rows.add(0x1153, glLoadMatrixx, "glLoadMatrixx");
    rows.add(0x1154, glLogicOp, "glLogicOp");
    rows.add(0x1155, glMaterialf, "glMaterialf");
    rows.add(0x1156, glMaterialfv, "glMaterialfv");
    rows.add(0x1157, glMaterialx, "glMaterialx");
    rows.add(0x1158, glMaterialxv, "glMaterialxv");
    // Selects the matrix stack on which the load, multiply, push, pop, rotate, scale and translate
    // rows then work.
    rows.add(0x1159, glMatrixMode, "glMatrixMode");
    rows.add(0x115a, glMultMatrixf, "glMultMatrixf");
    rows.add(0x115b, glMultMatrixx, "glMultMatrixx");
    rows.add(0x115c, glMultiTexCoord4f, "glMultiTexCoord4f");
    rows.add(0x115d, glMultiTexCoord4x, "glMultiTexCoord4x");
    rows.add(0x115e, glNormal3f, "glNormal3f");
    rows.add(0x115f, glNormal3x, "glNormal3x");
    rows.add(0x1160, glNormalPointer, "glNormalPointer");
    rows.add(0x1161, glOrthof, "glOrthof");
    rows.add(0x1162, glOrthox, "glOrthox");
    rows.add(0x1164, glPointSize, "glPointSize");
    rows.add(0x1165, glPointSizex, "glPointSizex");
    rows.add(0x1168, glPopMatrix, "glPopMatrix");
    rows.add(0x1169, glPushMatrix, "glPushMatrix");
    rows.add(0x116c, glRotatef, "glRotatef");
    rows.add(0x116d, glRotatex, "glRotatex");
    rows.add(0x1170, glScalef, "glScalef");
    rows.add(0x1171, glScalex, "glScalex");
    rows.add(0x1173, glShadeModel, "glShadeModel");
    rows.add(0x1177, glTexCoordPointer, "glTexCoordPointer");
    rows.add(0x1178, glTexEnvf, "glTexEnvf");
    rows.add(0x1179, glTexEnvfv, "glTexEnvfv");
    rows.add(0x117a, glTexEnvx, "glTexEnvx");
    rows.add(0x117b, glTexEnvxv, "glTexEnvxv");
    rows.add(0x1180, glTranslatef, "glTranslatef");
    rows.add(0x1181, glTranslatex, "glTranslatex");
    rows.add(0x1182, glVertexPointer, "glVertexPointer");
    rows.add(0x1188, glClipPlanef, "glClipPlanef");
    rows.add(0x1189, glClipPlanex, "glClipPlanex");
    rows.add(0x118a, glColor4ub, "glColor4ub");
    // Gives back a client-array pointer, which is meaningful to the guest only in the form in
    // which the guest set it.
    rows.add(0x1197, glGetPointerv, "glGetPointerv");
    rows.add(0x1198, glGetTexEnvfv, "glGetTexEnvfv");
    rows.add(0x1199, glGetTexEnviv, "glGetTexEnviv");
    rows.add(0x119a, glGetTexEnvxv, "glGetTexEnvxv");
    rows.add(0x11a1, glPointParameterf, "glPointParameterf");
    rows.add(0x11a2, glPointParameterfv, "glPointParameterfv");
    rows.add(0x11a3, glPointParameterx, "glPointParameterx");
    rows.add(0x11a4, glPointParameterxv, "glPointParameterxv");
    rows.add(0x11a5, glPointSizePointerOES, "glPointSizePointerOES");
    rows.add(0x11a6, glTexEnvi, "glTexEnvi");
    rows.add(0x11a7, glTexEnviv, "glTexEnviv");
    rows.add(0x11b4, glCurrentPaletteMatrixOES, "glCurrentPaletteMatrixOES");
    // Copies the current model-view matrix into the palette entry that glCurrentPaletteMatrixOES
    // selected, so that call has to come first.
    rows.add(0x11bd, glLoadPaletteFromModelViewMatrixOES, "glLoadPaletteFromModelViewMatrixOES");
    rows.add(0x11be, glMatrixIndexPointerOES, "glMatrixIndexPointerOES");
    rows.add(0x11bf, glWeightPointerOES, "glWeightPointerOES");
}

}  // namespace ulmaro::dispatch
