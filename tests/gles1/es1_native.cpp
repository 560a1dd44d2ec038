// The reference side of the comparison: Mesa's own OpenGL ES 1.1 (libGLESv1_CM) on the headless
// fixture's pbuffer, drawing an es1_scene with the fixed-function API.

#include "es1_scene.h"

#include "support/headless_gl.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace ulmaro::test {
namespace {

// Draws a scene by setting fixed-function state on a context that is kept between calls, then
// reads the pixels back. Because state survives from one scene to the next, features are switched
// off explicitly as well as on. Order matters for matrices: lights and clip planes come first
// under an identity model-view, then the real model-view and projection are loaded, and only then
// does set_unit run, as it leaves the matrix mode on GL_TEXTURE. Vertex arrays are read from
// client memory, so the vertices stay in scope until the draw.
void set_unit(const es1_scene &scene, int u, GLuint texture) {
    const scene_unit &unit = scene.units[u];
    // Two selectors are needed: this one directs texture, environment and matrix calls, the client
    // one below directs the coordinate array's enable and pointer.
    glActiveTexture(GL_TEXTURE0 + u);
    glClientActiveTexture(GL_TEXTURE0 + u);
    if (!unit.enabled) {
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::vector<std::uint8_t> texels = texels_in_format(scene.texture_rgba, unit.format);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(unit.format), 4, 4, 0, unit.format, GL_UNSIGNED_BYTE,
        texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(unit.env_mode));
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, unit.env_color.data());
    // The combiner settings are sent in every mode but take effect only when the mode is
    // GL_COMBINE.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLint>(unit.combine_rgb));
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, static_cast<GLint>(unit.combine_alpha));
    for (int i = 0; i < 3; i++) {
        // The enums for the three arguments are consecutive, so i = 2 turns GL_SRC0_RGB into
        // GL_SRC2_RGB; the same holds for the alpha sources and the operands.
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB + i, static_cast<GLint>(unit.src_rgb[i]));
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA + i, static_cast<GLint>(unit.src_alpha[i]));
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB + i, static_cast<GLint>(unit.operand_rgb[i]));
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA + i, static_cast<GLint>(unit.operand_alpha[i]));
    }
    // Matters only while GL_POINT_SPRITE_OES is enabled, which the caller does just for point
    // scenes.
    glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, unit.coord_replace ? GL_TRUE : GL_FALSE);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(unit.matrix.data());
    if (unit.coordinate_array) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY); // the pointer is set with the other arrays
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        const vec4f &c = unit.current_coordinate;
        glMultiTexCoord4f(GL_TEXTURE0 + u, c[0], c[1], c[2], c[3]);
    }
}

} // namespace

// Returns an empty picture if the context cannot be made current, otherwise scene_size *
// scene_size * 4 bytes. A caller has to check for the empty case before comparing.
picture draw_native_es1(const es1_scene &scene) {
    static headless_gl context(headless_gl::api::gles1, vec2(scene_size, scene_size));
    if (!context.make_current()) {
        return {};
    }
    glViewport(0, 0, scene_size, scene_size);
    glDisable(GL_DITHER);
    glClearColor(scene.clear_color[0], scene.clear_color[1], scene.clear_color[2], scene.clear_color[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    // Lights and clip planes are given in eye space: set them under the identity.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (int j = 0; j < 8; j++) {
        const scene_light &light = scene.lights[j];
        const GLenum name = GL_LIGHT0 + j;
        // Parameters of a disabled light may be left over from an earlier scene, but GL ignores
        // them.
        if (!light.enabled) {
            glDisable(name);
            continue;
        }
        glEnable(name);
        glLightfv(name, GL_AMBIENT, light.ambient.data());
        glLightfv(name, GL_DIFFUSE, light.diffuse.data());
        glLightfv(name, GL_SPECULAR, light.specular.data());
        // GL multiplies the position by the model-view matrix current at this call, and the spot
        // direction by its upper 3 by 3 part. Under the identity both stay as given, matching the
        // values set_uniforms uploads directly.
        glLightfv(name, GL_POSITION, light.position.data());
        glLightfv(name, GL_SPOT_DIRECTION, light.spot_direction.data());
        glLightf(name, GL_SPOT_EXPONENT, light.spot_exponent);
        glLightf(name, GL_SPOT_CUTOFF, light.spot_cutoff);
        glLightf(name, GL_CONSTANT_ATTENUATION, light.attenuation[0]);
        glLightf(name, GL_LINEAR_ATTENUATION, light.attenuation[1]);
        glLightf(name, GL_QUADRATIC_ATTENUATION, light.attenuation[2]);
    }
    for (int k = 0; k < 6; k++) {
        if (scene.clip_enabled[k]) {
            // The plane is transformed by the inverse of the current model-view at this call, so
            // it too must precede the load of the scene's matrix.
            glClipPlanef(GL_CLIP_PLANE0 + k, scene.clip_planes[k].data());
            glEnable(GL_CLIP_PLANE0 + k);
        } else {
            glDisable(GL_CLIP_PLANE0 + k);
        }
    }
    mat4f model_view = scene.model_view;
    // Stands in for matrix palette skinning. All vertices share the same two weights, so one
    // blended matrix gives the same positions: with weights 0.25 and 0.75, elements 4 and 8 become
    // 0.25 * 4 + 0.75 * 8 = 7. The scene's own model-view is not used then.
    if (scene.palette) {
        for (int i = 0; i < 16; i++) {
            model_view[i] = scene.palette_weights[0] * scene.palette_matrices[0][i] +
                            scene.palette_weights[1] * scene.palette_matrices[1][i];
        }
    }
    // The matrix mode is still GL_MODELVIEW from the light setup.
    glLoadMatrixf(model_view.data());
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(scene.projection.data());

    GLuint textures[3] = {};
    glGenTextures(3, textures);
    // Same condition as in words_of, so a triangle scene ignores point_sprite on both sides.
    if (scene.points && scene.point_sprite) {
        glEnable(GL_POINT_SPRITE_OES);
    } else {
        glDisable(GL_POINT_SPRITE_OES);
    }
    for (int u = 0; u < 3; u++) {
        set_unit(scene, u, textures[u]);
    }
    glPointSize(scene.point_size);

    scene.lighting ? glEnable(GL_LIGHTING) : glDisable(GL_LIGHTING);
    scene.color_material ? glEnable(GL_COLOR_MATERIAL) : glDisable(GL_COLOR_MATERIAL);
    scene.normalize ? glEnable(GL_NORMALIZE) : glDisable(GL_NORMALIZE);
    glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, scene.two_side ? 1.0f : 0.0f);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene.light_model_ambient.data());
    // Sent for every scene, since color material can replace the ambient and diffuse values in the
    // kept context with a vertex colour.
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, scene.material_ambient.data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, scene.material_diffuse.data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, scene.material_specular.data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, scene.material_emission.data());
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, scene.material_shininess);

    scene.fog ? glEnable(GL_FOG) : glDisable(GL_FOG);
    // The mode is an enum passed as a float, which is exact: 0x2601 arrives as 9729.
    glFogf(GL_FOG_MODE, static_cast<GLfloat>(scene.fog_mode));
    glFogf(GL_FOG_DENSITY, scene.fog_density);
    glFogf(GL_FOG_START, scene.fog_start);
    glFogf(GL_FOG_END, scene.fog_end);
    glFogfv(GL_FOG_COLOR, scene.fog_color.data());

    scene.alpha_test ? glEnable(GL_ALPHA_TEST) : glDisable(GL_ALPHA_TEST);
    glAlphaFunc(scene.alpha_func, scene.alpha_ref);
    scene.logic_op ? glEnable(GL_COLOR_LOGIC_OP) : glDisable(GL_COLOR_LOGIC_OP);
    // GL_COPY needs no exception here, because the fixed-function stage then simply writes the
    // source colour.
    glLogicOp(scene.logic_op_mode);

    const scene_vertices v = vertices_of(scene);
    for (int u = 0; u < 3; u++) {
        if (scene.units[u].enabled && scene.units[u].coordinate_array) {
            // The pointer call applies to the client-active unit, which after the set_unit loop is
            // still unit 2. The arrays themselves were already enabled there.
            glClientActiveTexture(GL_TEXTURE0 + u);
            glTexCoordPointer(2, GL_FLOAT, 0, v.texcoords.data());
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.positions.data());
    if (scene.color_array) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, v.colors.data());
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
        // Set again for each scene without a colour array, because a draw that used one leaves the
        // current colour undefined.
        glColor4f(scene.current_color[0], scene.current_color[1], scene.current_color[2], scene.current_color[3]);
    }
    if (scene.normal_array) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, v.normals.data());
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
        glNormal3f(scene.current_normal[0], scene.current_normal[1], scene.current_normal[2]);
    }
    // Here GL reads v through the client pointers, so v must not be destroyed or moved before this
    // call.
    glDrawArrays(scene.points ? GL_POINTS : GL_TRIANGLE_STRIP, 0, 4);

    picture pixels(static_cast<std::size_t>(scene_size) * scene_size * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, scene_size, scene_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDeleteTextures(3, textures);
    glFinish();
    return pixels;
}

} // namespace ulmaro::test
