// OpenGL ES 1.1 scenes drawn through the generated programs on llvmpipe beside the same client
// code on Mesa's own OpenGL ES 1.1 (an EGL pbuffer of the same size): every channel of every
// pixel agrees within 4/255. The scenes are written once against a small call surface that each
// side implements: ours passes every vector through guest memory to the dispatcher's entry
// points, Mesa's passes host pointers.

#include <gtest/gtest.h>

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "support/headless_gl.h"
#include "llvmpipe_host.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

// Width and height of both render targets. The pixel buffers (32 * 32 * 4 = 4096 bytes) and the
// pixel coordinates in the failure message are worked out from it, so both sides have to use the
// same value.
constexpr int side = 32;

using floats = std::vector<float>;
using bytes = std::vector<std::uint8_t>;

// Our side: the dispatcher's entry points, vectors bumped into guest memory.
struct ours {
    egl_world &w;
    // Offset in the guest data of the next free byte. It only grows, and each scene gets a fresh
    // ours, so a scene has 0x3F00 - 0x800 = 14080 bytes for everything it passes.
    std::uint32_t next = 0x800;
    system *sys() { return w.m.sys(); }
    // Copies the vector to the next free offset and returns its guest address. Nothing is reused
    // within a scene, because gl*Pointer only records an address and the array has to keep its
    // bytes until the draws that use it are done.
    template <typename T> std::uint32_t put(const std::vector<T> &v) {
        const auto size = static_cast<std::uint32_t>(v.size() * sizeof(T));
        const std::uint32_t at = next;
        w.write(at, v.data(), size);
        // Rounds the size up to a multiple of 16, so that each vector starts aligned: 36 bytes
        // advance next by 48, and 48 bytes also by 48.
        next += (size + 15) & ~15u;
        // next is one past the last byte used, so being equal to in_place still means that the two
        // areas do not overlap.
        EXPECT_LE(next, in_place);
        return w.m.data + at;
    }
    void ClearColor(float r, float g, float b, float a) { d::glClearColor(sys(), r, g, b, a); }
    void Clear(unsigned m) { d::glClear(sys(), m); }
    void Enable(unsigned c) { d::glEnable(sys(), c); }
    void Disable(unsigned c) { d::glDisable(sys(), c); }
    void EnableClientState(unsigned a) { d::glEnableClientState(sys(), a); }
    void DisableClientState(unsigned a) { d::glDisableClientState(sys(), a); }
    void VertexPointer(int n, const floats &v) { d::glVertexPointer(sys(), n, GL_FLOAT, 0, put(v)); }
    // The vertices written over the same memory every time.
    void VertexPointerInPlace(int n, const floats &v) {
        // The address handed over is the same on every call and only the bytes behind it change.
        // That is what array_rewritten depends on; put would give the second array an address of
        // its own. The area holds 64 floats.
        w.write(in_place, v.data(), static_cast<std::uint32_t>(v.size() * sizeof(float)));
        d::glVertexPointer(sys(), n, GL_FLOAT, 0, w.m.data + in_place);
    }
    // The last 256 bytes of the guest data, which put never reaches.
    static constexpr std::uint32_t in_place = 0x3F00;
    void VertexPointerx(int n, const std::vector<int> &v) { d::glVertexPointer(sys(), n, GL_FIXED, 0, put(v)); }
    void ColorPointer(const bytes &v) { d::glColorPointer(sys(), 4, GL_UNSIGNED_BYTE, 0, put(v)); }
    void NormalPointer(const floats &v) { d::glNormalPointer(sys(), GL_FLOAT, 0, put(v)); }
    void TexCoordPointer(int n, const floats &v) { d::glTexCoordPointer(sys(), n, GL_FLOAT, 0, put(v)); }
    void PointSizePointer(const floats &v) { d::glPointSizePointerOES(sys(), GL_FLOAT, 0, put(v)); }
    void DrawArrays(unsigned m, int first, int n) { d::glDrawArrays(sys(), m, first, n); }
    void DrawElements(unsigned m, const bytes &i) {
        d::glDrawElements(sys(), m, static_cast<int>(i.size()), GL_UNSIGNED_BYTE, put(i));
    }
    void MatrixMode(unsigned m) { d::glMatrixMode(sys(), m); }
    void LoadIdentity() { d::glLoadIdentity(sys()); }
    void Frustumf(float l, float r, float b, float t, float n, float f) { d::glFrustumf(sys(), l, r, b, t, n, f); }
    void Orthof(float l, float r, float b, float t, float n, float f) { d::glOrthof(sys(), l, r, b, t, n, f); }
    void Translatef(float x, float y, float z) { d::glTranslatef(sys(), x, y, z); }
    void Rotatef(float a, float x, float y, float z) { d::glRotatef(sys(), a, x, y, z); }
    // Parameter vectors take the same route through guest memory as the arrays, but arrive as a
    // typed guest pointer, where the gl*Pointer calls take the plain address.
    void Lightfv(unsigned l, unsigned p, const floats &v) { d::glLightfv(sys(), l, p, ptr<const float>(put(v))); }
    void Lightf(unsigned l, unsigned p, float v) { d::glLightf(sys(), l, p, v); }
    void LightModelf(unsigned p, float v) { d::glLightModelf(sys(), p, v); }
    void LightModelfv(unsigned p, const floats &v) { d::glLightModelfv(sys(), p, ptr<const float>(put(v))); }
    void Materialfv(unsigned p, const floats &v) {
        d::glMaterialfv(sys(), GL_FRONT_AND_BACK, p, ptr<const float>(put(v)));
    }
    void Materialf(unsigned p, float v) { d::glMaterialf(sys(), GL_FRONT_AND_BACK, p, v); }
    void Fogf(unsigned p, float v) { d::glFogf(sys(), p, v); }
    void Fogfv(unsigned p, const floats &v) { d::glFogfv(sys(), p, ptr<const float>(put(v))); }
    void Color4f(float r, float g, float b, float a) { d::glColor4f(sys(), r, g, b, a); }
    void Normal3f(float x, float y, float z) { d::glNormal3f(sys(), x, y, z); }
    void AlphaFunc(unsigned f, float r) { d::glAlphaFunc(sys(), f, r); }
    void ShadeModel(unsigned m) { d::glShadeModel(sys(), m); }
    void ClipPlanef(unsigned p, const floats &v) { d::glClipPlanef(sys(), p, ptr<const float>(put(v))); }
    void TexEnvi(unsigned t, unsigned p, int v) { d::glTexEnvi(sys(), t, p, v); }
    void TexEnvfv(unsigned t, unsigned p, const floats &v) { d::glTexEnvfv(sys(), t, p, ptr<const float>(put(v))); }
    void ActiveTexture(unsigned u) { d::glActiveTexture(sys(), u); }
    void ClientActiveTexture(unsigned u) { d::glClientActiveTexture(sys(), u); }
    void PointSize(float s) { d::glPointSize(sys(), s); }
    void PointParameterfv(unsigned p, const floats &v) { d::glPointParameterfv(sys(), p, ptr<const float>(put(v))); }
    void LogicOp(unsigned o) { d::glLogicOp(sys(), o); }
    void BlendFunc(unsigned s, unsigned t) { d::glBlendFunc(sys(), s, t); }
    // A new nearest-filtered texture of the format (GL_UNSIGNED_BYTE texels), bound on the active unit.
    void Texture(unsigned format, int width, int height, const bytes &texels) {
        TextureOf(format, GL_UNSIGNED_BYTE, width, height, texels);
    }
    void TextureOf(unsigned format, unsigned type, int width, int height, const bytes &texels) {
        unsigned name = 0;
        // glGenTextures writes the name through a guest pointer, so a zeroed word is set aside for
        // it and the result is read back into the host variable.
        const std::uint32_t at = put(std::vector<unsigned>{0});
        d::glGenTextures(sys(), 1, ptr<unsigned>(at));
        EXPECT_TRUE(w.m.pr->get_memory().read(at, &name, 4));
        d::glBindTexture(sys(), GL_TEXTURE_2D, name);
        // The internal format repeats the format, as OpenGL ES 1.1 requires the two to match. The
        // unpack alignment is left at its default of 4, so texel rows have to be padded to
        // multiples of 4 bytes.
        d::glTexImage2D(sys(), GL_TEXTURE_2D, 0, static_cast<int>(format), width, height, 0, format, type,
            ptr<const void>(put(texels)));
        // The default minifying filter uses mipmaps, and with level 0 alone the texture would be
        // incomplete and the unit would act as if texturing were off. Nearest filtering also keeps
        // blending between texels out of the comparison.
        d::glTexParameteri(sys(), GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        d::glTexParameteri(sys(), GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    unsigned Error() { return d::glGetError(sys()); }
};

// Mesa's side.
struct theirs {
    // Copies of the arrays handed to GL, which keeps the bare host pointer until the draw. Scenes
    // often pass temporaries that die at the end of the statement, so the bytes have to live here
    // as long as the scene runs. A deque does not move its elements when it grows.
    std::deque<bytes> kept;
    // Stores the vector as raw bytes, so that one container serves floats, ints and bytes, and
    // returns the copy's address as the original element type.
    template <typename T> const T *keep(const std::vector<T> &v) {
        kept.emplace_back(reinterpret_cast<const std::uint8_t *>(v.data()),
            reinterpret_cast<const std::uint8_t *>(v.data()) + v.size() * sizeof(T));
        return reinterpret_cast<const T *>(kept.back().data());
    }
    void ClearColor(float r, float g, float b, float a) { glClearColor(r, g, b, a); }
    void Clear(unsigned m) { glClear(m); }
    void Enable(unsigned c) { glEnable(c); }
    void Disable(unsigned c) { glDisable(c); }
    void EnableClientState(unsigned a) { glEnableClientState(a); }
    void DisableClientState(unsigned a) { glDisableClientState(a); }
    void VertexPointer(int n, const floats &v) { glVertexPointer(n, GL_FLOAT, 0, keep(v)); }
    // Counterpart of the guest's 256-byte area: 64 floats. The vector is never resized, so data()
    // stays the same from one call to the next. Longer input would run past its end.
    floats in_place = floats(64);
    void VertexPointerInPlace(int n, const floats &v) {
        std::copy(v.begin(), v.end(), in_place.begin());
        glVertexPointer(n, GL_FLOAT, 0, in_place.data());
    }
    void VertexPointerx(int n, const std::vector<int> &v) { glVertexPointer(n, GL_FIXED, 0, keep(v)); }
    void ColorPointer(const bytes &v) { glColorPointer(4, GL_UNSIGNED_BYTE, 0, keep(v)); }
    void NormalPointer(const floats &v) { glNormalPointer(GL_FLOAT, 0, keep(v)); }
    void TexCoordPointer(int n, const floats &v) { glTexCoordPointer(n, GL_FLOAT, 0, keep(v)); }
    void PointSizePointer(const floats &v) { glPointSizePointerOES(GL_FLOAT, 0, keep(v)); }
    void DrawArrays(unsigned m, int first, int n) { glDrawArrays(m, first, n); }
    void DrawElements(unsigned m, const bytes &i) {
        glDrawElements(m, static_cast<int>(i.size()), GL_UNSIGNED_BYTE, keep(i));
    }
    void MatrixMode(unsigned m) { glMatrixMode(m); }
    void LoadIdentity() { glLoadIdentity(); }
    void Frustumf(float l, float r, float b, float t, float n, float f) { glFrustumf(l, r, b, t, n, f); }
    void Orthof(float l, float r, float b, float t, float n, float f) { glOrthof(l, r, b, t, n, f); }
    void Translatef(float x, float y, float z) { glTranslatef(x, y, z); }
    void Rotatef(float a, float x, float y, float z) { glRotatef(a, x, y, z); }
    // The parameter calls read their vector before they return, so unlike the gl*Pointer calls
    // they need no kept copy.
    void Lightfv(unsigned l, unsigned p, const floats &v) { glLightfv(l, p, v.data()); }
    void Lightf(unsigned l, unsigned p, float v) { glLightf(l, p, v); }
    void LightModelf(unsigned p, float v) { glLightModelf(p, v); }
    void LightModelfv(unsigned p, const floats &v) { glLightModelfv(p, v.data()); }
    void Materialfv(unsigned p, const floats &v) { glMaterialfv(GL_FRONT_AND_BACK, p, v.data()); }
    void Materialf(unsigned p, float v) { glMaterialf(GL_FRONT_AND_BACK, p, v); }
    void Fogf(unsigned p, float v) { glFogf(p, v); }
    void Fogfv(unsigned p, const floats &v) { glFogfv(p, v.data()); }
    void Color4f(float r, float g, float b, float a) { glColor4f(r, g, b, a); }
    void Normal3f(float x, float y, float z) { glNormal3f(x, y, z); }
    void AlphaFunc(unsigned f, float r) { glAlphaFunc(f, r); }
    void ShadeModel(unsigned m) { glShadeModel(m); }
    void ClipPlanef(unsigned p, const floats &v) { glClipPlanef(p, v.data()); }
    void TexEnvi(unsigned t, unsigned p, int v) { glTexEnvi(t, p, v); }
    void TexEnvfv(unsigned t, unsigned p, const floats &v) { glTexEnvfv(t, p, v.data()); }
    void ActiveTexture(unsigned u) { glActiveTexture(u); }
    void ClientActiveTexture(unsigned u) { glClientActiveTexture(u); }
    void PointSize(float s) { glPointSize(s); }
    void PointParameterfv(unsigned p, const floats &v) { glPointParameterfv(p, v.data()); }
    void LogicOp(unsigned o) { glLogicOp(o); }
    void BlendFunc(unsigned s, unsigned t) { glBlendFunc(s, t); }
    void Texture(unsigned format, int w, int h, const bytes &texels) { TextureOf(format, GL_UNSIGNED_BYTE, w, h, texels); }
    void TextureOf(unsigned format, unsigned type, int w, int h, const bytes &texels) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Rows start at multiples of 4 bytes, the same layout our side gets from the default. It
        // matters for the 2x2 GL_RGB texture, whose 6-byte rows take 8 bytes each.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // GL copies the texels during the call, so the caller's vector may go away afterwards.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, type, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    unsigned Error() { return glGetError(); }
};

// A quad over most of the target as a triangle strip, with normals facing the viewer.
const floats quad = {-0.8f, -0.8f, 0.0f, 0.8f, -0.8f, 0.0f, -0.8f, 0.8f, 0.0f, 0.8f, 0.8f, 0.0f};
const floats quad_uv = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
const floats facing = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

// A 4x4 checker of two colours, RGBA.
bytes checker(std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b) {
    bytes out;
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            const auto &c = ((x + y) & 1) ? a : b;
            out.insert(out.end(), c.begin(), c.end());
        }
    }
    return out;
}

// Puts the z = 0 plane 2 units before the eye. The frustum is 0.5 wide to each side at distance 1,
// hence 1.0 at distance 2, so that plane still shows -1 to 1 and quad keeps its size. It leaves
// GL_MODELVIEW current: later rotations go there, and light positions set afterwards are moved by
// the same translation as the vertices.
template <typename G> void perspective(G &g) {
    g.MatrixMode(GL_PROJECTION);
    g.LoadIdentity();
    g.Frustumf(-0.5f, 0.5f, -0.5f, 0.5f, 1.0f, 10.0f);
    g.MatrixMode(GL_MODELVIEW);
    g.LoadIdentity();
    g.Translatef(0.0f, 0.0f, -2.0f);
}

// A sphere-ish fan: a centre vertex and a ring, normals tilted outwards, so that lights and fog
// vary over the image.
struct fan {
    // Two parallel arrays of three floats per vertex; entry i of one belongs to entry i of the
    // other.
    floats positions;
    floats normals;
};
// The ring normals have length 1, as 0.8 * 0.8 + 0.6 * 0.6 = 1, and the scene that draws the fan
// only translates, so lighting needs no GL_NORMALIZE.
fan make_fan() {
    fan f;
    f.positions = {0.0f, 0.0f, 0.3f};
    f.normals = {0.0f, 0.0f, 1.0f};
    // The steps are 30 degrees, and i = 12 lands on the full circle, repeating the first ring
    // vertex to close the fan. With the centre that makes 1 + 13 = 14 vertices, the count draw_fan
    // passes.
    for (int i = 0; i <= 12; i++) {
        const float a = static_cast<float>(i) * 3.14159265f / 6.0f;
        const float x = 0.9f * std::cos(a);
        const float y = 0.9f * std::sin(a);
        f.positions.insert(f.positions.end(), {x, y, -0.6f});
        f.normals.insert(f.normals.end(), {0.8f * std::cos(a), 0.8f * std::sin(a), 0.6f});
    }
    return f;
}

template <typename G> void draw_fan(G &g) {
    // Built on the first call and once for each side, as every instantiation of the template has
    // its own static.
    static const fan f = make_fan();
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_NORMAL_ARRAY);
    g.VertexPointer(3, f.positions);
    g.NormalPointer(f.normals);
    g.DrawArrays(GL_TRIANGLE_FAN, 0, 14);
}

// One scene as two callables. A function template cannot be stored as such, so the body is
// instantiated for each side and both results are kept under one name.
struct scene {
    const char *name;
    std::function<void(ours &)> run_ours;
    std::function<void(theirs &)> run_theirs;
};

// body has to be the bare name of a function template with the surface as its one parameter; each
// lambda's argument type picks the instantiation. Scenes with more parameters write their lambdas
// out or use TEXEL_SCENE.
#define SCENE(name, body)                                                                                             \
    scene {                                                                                                            \
        name, [](ours &g) { body(g); }, [](theirs &g) { body(g); }                                                     \
    }

// Gives every light its own colours and a direction about 45 degrees from the last one, so that a
// light dropped, swapped or given another's values changes the picture.
template <typename G> void eight_lights(G &g) {
    perspective(g);
    g.Enable(GL_LIGHTING);
    // The material's specular colour is black by default, which would cancel the specular part of
    // all eight lights.
    g.Materialfv(GL_SPECULAR, {0.6f, 0.6f, 0.6f, 1.0f});
    g.Materialf(GL_SHININESS, 12.0f);
    for (unsigned i = 0; i < 8; i++) {
        const float a = static_cast<float>(i) * 0.785f;
        g.Enable(GL_LIGHT0 + i);
        g.Lightfv(GL_LIGHT0 + i, GL_DIFFUSE,
            {0.15f + 0.1f * static_cast<float>(i % 3), 0.1f * static_cast<float>(i % 4), 0.12f, 1.0f});
        g.Lightfv(GL_LIGHT0 + i, GL_SPECULAR, {0.1f, 0.1f, 0.05f * static_cast<float>(i), 1.0f});
        g.Lightfv(GL_LIGHT0 + i, GL_AMBIENT, {0.02f, 0.01f, 0.03f, 1.0f});
        // Odd lights are directional (w = 0), so neither the translation nor attenuation touches
        // them. Even lights are positional, and with the default constant term of 1 a vertex at
        // distance 2 gets 1 / (1 + 0.3 * 2) = 0.625 of the light.
        if (i % 2) {
            g.Lightfv(GL_LIGHT0 + i, GL_POSITION, {std::cos(a), std::sin(a), 1.0f, 0.0f});
        } else {
            g.Lightfv(GL_LIGHT0 + i, GL_POSITION, {1.5f * std::cos(a), 1.5f * std::sin(a), 1.0f, 1.0f});
            g.Lightf(GL_LIGHT0 + i, GL_LINEAR_ATTENUATION, 0.3f);
        }
    }
    // Light 2 is positional, at about (0, 1.5, 1), and the cone points into the picture. At the
    // ring's depth, 1.6 further on, a 40 degree cutoff gives a radius of about 1.34, so the cone
    // reaches down to y = 0.16 and the lower ring vertices stay outside it.
    g.Lightfv(GL_LIGHT2, GL_SPOT_DIRECTION, {0.0f, 0.0f, -1.0f});
    g.Lightf(GL_LIGHT2, GL_SPOT_CUTOFF, 40.0f);
    g.Lightf(GL_LIGHT2, GL_SPOT_EXPONENT, 4.0f);
    draw_fan(g);
}

template <typename G> void two_sided(G &g) {
    perspective(g);
    g.Enable(GL_LIGHTING);
    g.Enable(GL_LIGHT0);
    // With this on, back faces are lit with the normal reversed; with it off, both faces would use
    // the front's result.
    g.LightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1.0f);
    // w = 0 makes this a direction: the light comes from -z. Against the normal (0, 0, 1) the dot
    // product is -1, clamped to 0, and against the reversed normal it is 1.
    g.Lightfv(GL_LIGHT0, GL_POSITION, {0.0f, 0.0f, -1.0f, 0.0f});
    g.Materialfv(GL_DIFFUSE, {0.9f, 0.4f, 0.1f, 1.0f});
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.VertexPointer(3, quad);
    g.Normal3f(0.0f, 0.0f, 1.0f);
    // The light shines on the back: only the back face's colour lights the quad.
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Shared by the three fog scenes. Density matters to the two exponential modes and start and end
// to the linear one; all are set each time, so that the mode is the one difference between the
// scenes.
template <typename G> void fog_mode(G &g, unsigned mode) {
    perspective(g);
    g.Enable(GL_FOG);
    g.Fogf(GL_FOG_MODE, static_cast<float>(mode));
    g.Fogfv(GL_FOG_COLOR, {0.2f, 0.5f, 0.9f, 1.0f});
    g.Fogf(GL_FOG_DENSITY, 0.45f);
    g.Fogf(GL_FOG_START, 1.0f);
    g.Fogf(GL_FOG_END, 3.5f);
    g.Color4f(1.0f, 0.8f, 0.2f, 1.0f);
    // Tilts the plane so that the fog varies over it. The edge at y = -1.5 goes to z = -1.3, which
    // is 3.3 from the eye: linear fog leaves (3.5 - 3.3) / 2.5 = 0.08 of the colour there, GL_EXP
    // about 0.23 and GL_EXP2 about 0.11. The opposite edge comes nearer than the near plane and is
    // clipped.
    g.Rotatef(60.0f, 1.0f, 0.0f, 0.0f);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.VertexPointer(3, {-1.5f, -1.5f, 0.0f, 1.5f, -1.5f, 0.0f, -1.5f, 1.5f, 0.0f, 1.5f, 1.5f, 0.0f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Two triangles of constant alpha, so that no fragment lies near the reference: the first
// fails GL_GREATER 0.5, the second passes.
template <typename G> void alpha_test(G &g) {
    g.Enable(GL_ALPHA_TEST);
    g.AlphaFunc(GL_GREATER, 0.5f);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_COLOR_ARRAY);
    g.VertexPointer(2, {-0.9f, -0.9f, 0.9f, -0.9f, -0.9f, 0.9f, 0.9f, 0.9f, -0.9f, 0.9f, 0.9f, -0.9f});
    // Alpha is the same at all three corners of a triangle: 70 / 255 = 0.27 for the first and 230
    // / 255 = 0.90 for the second. Varying it would put pixels close to 0.5, where a tiny rounding
    // difference decides between drawn and dropped.
    g.ColorPointer({255, 0, 0, 70, 0, 255, 0, 70, 0, 0, 255, 70, 255, 255, 0, 230, 0, 255, 255, 230, 255, 0, 255, 230});
    g.DrawArrays(GL_TRIANGLES, 0, 6);
}

template <typename G> void flat_shading(G &g) {
    // In flat shading a triangle takes the colour of its last vertex, so the first is plain blue
    // and the second plain magenta. Taking the first vertex instead would give red and yellow.
    g.ShadeModel(GL_FLAT);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_COLOR_ARRAY);
    g.VertexPointer(2, {-0.9f, -0.9f, 0.9f, -0.9f, 0.0f, 0.9f, -0.9f, 0.9f, 0.9f, 0.9f, 0.0f, -0.9f});
    g.ColorPointer({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255,
        255});
    g.DrawArrays(GL_TRIANGLES, 0, 6);
}

template <typename G> void clip_planes(G &g) {
    // A plane keeps the points where a * x + b * y + c * z + d >= 0. This one keeps x >= -0.3 and
    // the next x + y <= 0.5, so the quad loses its left part and its top right corner. The
    // modelview matrix is still the identity when they are set, so eye and object coordinates are
    // the same.
    g.ClipPlanef(GL_CLIP_PLANE0, {1.0f, 0.0f, 0.0f, 0.3f});
    g.ClipPlanef(GL_CLIP_PLANE1, {-1.0f, -1.0f, 0.0f, 0.5f});
    g.Enable(GL_CLIP_PLANE0);
    g.Enable(GL_CLIP_PLANE1);
    g.Color4f(0.3f, 0.9f, 0.6f, 1.0f);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.VertexPointer(3, quad);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Three units: a checker modulated by the colour, an alpha texture added, and a GL_COMBINE
// interpolation with the constant colour.
template <typename G> void combine_three_units(G &g) {
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.VertexPointer(3, quad);
    g.Color4f(0.9f, 0.7f, 0.5f, 1.0f);
    const bytes rgba = checker({255, 40, 40, 255}, {40, 40, 255, 200});
    const bytes alpha = {0, 60, 120, 180, 240, 200, 160, 120, 80, 40, 0, 30, 60, 90, 120, 150};
    // Two rows of 8 bytes: 6 for two texels and 2 of padding. The texels are (200, 30, 30), (30,
    // 200, 30) and then (200, 200, 200), (30, 0, 0); the bytes 30, 30 and the final 0, 0 are
    // skipped.
    const bytes rgb = {200, 30, 30, 30, 200, 30, 30, 30, 200, 200, 200, 30, 0, 0, 0, 0};
    for (unsigned unit = 0; unit < 3; unit++) {
        g.ActiveTexture(GL_TEXTURE0 + unit);
        // Both selectors have to move together: glEnable and the texture calls follow the active
        // unit, while the coordinate array and its enable follow the client's active unit.
        g.ClientActiveTexture(GL_TEXTURE0 + unit);
        g.Enable(GL_TEXTURE_2D);
        g.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        g.TexCoordPointer(2, quad_uv);
    }
    g.ActiveTexture(GL_TEXTURE0);
    g.Texture(GL_RGBA, 4, 4, rgba);
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    g.ActiveTexture(GL_TEXTURE1);
    g.Texture(GL_ALPHA, 4, 4, alpha);
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // Gives previous + texture - 0.5, clamped to 0..1. A texel of 180 adds 0.706 - 0.5 = 0.206 and
    // a texel of 0 takes away 0.5.
    g.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD_SIGNED);
    g.TexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PREVIOUS);
    g.TexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE);
    // A GL_ALPHA texture has black for its colour, so the default colour operand would make the
    // second argument 0 everywhere; its alpha has to be used instead.
    g.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_ALPHA);
    g.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    g.ActiveTexture(GL_TEXTURE2);
    g.Texture(GL_RGB, 2, 2, rgb);
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // Computes source0 * source2 + source1 * (1 - source2). Source 2 is the constant's alpha, 0.4,
    // so the result is 0.4 of the texel and 0.6 of the previous unit: a texel of 200 over a
    // previous 0.5 gives 0.4 * 0.784 + 0.6 * 0.5 = 0.61.
    g.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    g.TexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_TEXTURE);
    g.TexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
    g.TexEnvi(GL_TEXTURE_ENV, GL_SRC2_RGB, GL_CONSTANT);
    g.TexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    g.TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, {0.1f, 0.2f, 0.3f, 0.4f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

template <typename G> void point_sprites(G &g) {
    // No matrix mode has been chosen, so this goes to the initial one, modelview. It scales z by
    // -0.2, which brings z = 3 to -0.6 and inside the clip volume, and the scaled depth is also
    // what the attenuation below works from.
    g.Orthof(-1.0f, 1.0f, -1.0f, 1.0f, -5.0f, 5.0f);
    g.Enable(GL_TEXTURE_2D);
    g.Texture(GL_RGBA, 4, 4, checker({255, 255, 255, 255}, {255, 0, 0, 255}));
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    g.Enable(GL_POINT_SPRITE_OES);
    // Makes the coordinates run over each point. Without it a whole point would take one
    // coordinate and show a single texel.
    g.TexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
    // The size is divided by sqrt(1 + 0.25 * d * d). Taking d as the eye depth, the vertex at z =
    // 3 has d = 0.6 and gets 8 / sqrt(1.09) = 7.66 pixels, and the one at z = 0 keeps 8.
    g.PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, {1.0f, 0.0f, 0.25f});
    g.PointSize(8.0f);
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.VertexPointer(3, {-0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 1.0f, -0.5f, 0.5f, 2.0f, 0.5f, 0.5f, 3.0f});
    g.DrawArrays(GL_POINTS, 0, 4);
}

template <typename G> void fixed_point_vertices(G &g) {
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.Color4f(0.4f, 0.2f, 0.8f, 1.0f);
    // GL_FIXED has 16 fraction bits, so 65536 is 1.0: -52000 is -0.79, 60000 is 0.92 and 62000 is
    // 0.95. Read as plain integers the triangle would lie far outside the view.
    g.VertexPointerx(2, {-52000, -60000, 60000, -30000, 0, 62000});
    g.DrawElements(GL_TRIANGLES, {0, 1, 2});
}

template <typename G> void xor_draw(G &g) {
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.Color4f(1.0f, 0.0f, 1.0f, 1.0f);
    g.VertexPointer(3, quad);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Switched on after the first draw, so the magenta quad is stored as it is and gives the
    // second draw known bits to combine with.
    g.Enable(GL_COLOR_LOGIC_OP);
    g.LogicOp(GL_XOR);
    g.Color4f(1.0f, 1.0f, 0.0f, 1.0f);
    // Where the two overlap, (255, 0, 255) XOR (255, 255, 0) gives (0, 255, 255). Over the clear
    // colour, 26 in each channel, it gives (229, 229, 26).
    g.VertexPointer(2, {-1.0f, -1.0f, 0.5f, -1.0f, -1.0f, 0.5f, 0.5f, 0.5f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// A 4x4 texture of the format over the quad, modulating a colour, so that every channel the
// format has (and the ones it lacks, as GL ES defines them) reaches the picture.
template <typename G> void texel_format(G &g, unsigned format, unsigned type, const bytes &texels) {
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    g.VertexPointer(3, quad);
    g.TexCoordPointer(2, quad_uv);
    g.Color4f(1.0f, 0.75f, 0.5f, 1.0f);
    g.Enable(GL_TEXTURE_2D);
    // Lets the texel's alpha show in the colour channels too: the lower it is, the more of the
    // clear colour comes through. The vertex colour has alpha 1, so the fragment's alpha is the
    // texture's, or 1 for a format that has none.
    g.Enable(GL_BLEND);
    g.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g.TextureOf(format, type, 4, 4, texels);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Sixteen 16-bit texels of distinct values, little-endian.
bytes words16(std::uint16_t seed) {
    bytes out;
    for (int i = 0; i < 16; i++) {
        // The cast keeps the low 16 bits. For the seed 0x2345 the first texel is 0x2345, stored as
        // 45 23, and the second is 0x468A + 0x1357 = 0x59E1, stored as E1 59.
        const auto v = static_cast<std::uint16_t>(seed * (i + 1) + 0x1357 * i);
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

// n bytes rising by step from 17, so that neighbouring channels differ and a swapped order shows:
// ramp(64, 3) starts with the BGRA texel 17, 20, 23, 26. The two uses end at 234 and 206, below
// the point where the cast would wrap.
bytes ramp(std::size_t n, int step) {
    bytes out(n);
    for (std::size_t i = 0; i < n; i++) {
        out[i] = static_cast<std::uint8_t>(17 + step * static_cast<int>(i));
    }
    return out;
}

// Draws of one list whose programs alternate, the later ones with the values the earlier ones
// of the other program were given: each program needs its own values, whatever the last draw
// of the list sent.
template <typename G> void programs_alternate(G &g) {
    const floats left = {-0.9f, -0.9f, 0.0f, -0.1f, -0.9f, 0.0f, -0.9f, 0.9f, 0.0f, -0.1f, 0.9f, 0.0f};
    const floats right = {0.1f, -0.9f, 0.0f, 0.9f, -0.9f, 0.0f, 0.1f, 0.9f, 0.0f, 0.9f, 0.9f, 0.0f};
    const floats middle = {-0.4f, -0.3f, 0.0f, 0.4f, -0.3f, 0.0f, -0.4f, 0.3f, 0.0f, 0.4f, 0.3f, 0.0f};
    g.EnableClientState(GL_VERTEX_ARRAY);
    // Fog is set up before the first draw, while it is still off. All vertices have depth 0, so
    // the factor is (1.5 - 0) / 2.5 = 0.6 and a fogged quad is 0.6 of its colour plus 0.4 of the
    // fog's.
    g.Fogf(GL_FOG_MODE, GL_LINEAR);
    g.Fogf(GL_FOG_START, -1.0f);
    g.Fogf(GL_FOG_END, 1.5f);
    g.Fogfv(GL_FOG_COLOR, {0.2f, 0.2f, 0.9f, 1.0f});
    g.Color4f(0.9f, 0.3f, 0.2f, 1.0f);
    g.VertexPointer(3, left);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g.Enable(GL_FOG);
    g.VertexPointer(3, right);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g.Disable(GL_FOG);
    // The colour changes while fog is off, so the fogged program's last draw still had the old
    // one. The fourth quad has to come out with red 0.6 * 0.1 + 0.4 * 0.2 = 0.14; with the old
    // colour kept it would be 0.62.
    g.Color4f(0.1f, 0.8f, 0.3f, 1.0f);
    g.VertexPointer(3, middle);
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    g.Enable(GL_FOG);
    g.VertexPointer(3, {0.3f, 0.5f, 0.0f, 0.8f, 0.5f, 0.0f, 0.3f, 0.8f, 0.0f, 0.8f, 0.8f, 0.0f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// A client array drawn, written over in place with other vertices and drawn again in the same
// list: the second draw reads the new bytes.
template <typename G> void array_rewritten(G &g) {
    g.EnableClientState(GL_VERTEX_ARRAY);
    g.Color4f(0.8f, 0.6f, 0.1f, 1.0f);
    g.VertexPointerInPlace(3, {-0.9f, -0.9f, 0.0f, -0.1f, -0.9f, 0.0f, -0.9f, 0.9f, 0.0f, -0.1f, 0.9f, 0.0f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Same address, size and format as before, so nothing but the bytes tells the two draws apart.
    // If the first draw's vertices were fetched only after this write, both would land on the
    // right and the left quad would be missing.
    g.VertexPointerInPlace(3, {0.1f, -0.9f, 0.0f, 0.9f, -0.9f, 0.0f, 0.1f, 0.9f, 0.0f, 0.9f, 0.9f, 0.0f});
    g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Takes the remaining arguments as __VA_ARGS__, so that format, type and texels pass through with
// their commas. The texel expression sits inside the lambdas and is evaluated when a scene runs,
// once for each side.
#define TEXEL_SCENE(name, ...)                                                                                        \
    scene {                                                                                                            \
        name, [](ours &g) { texel_format(g, __VA_ARGS__); }, [](theirs &g) { texel_format(g, __VA_ARGS__); }           \
    }

// The index in this table is the test parameter. Names also become test names with every other
// character turned into an underscore, so they have to stay distinct after that.
const std::vector<scene> scenes = {
    TEXEL_SCENE("RGB565 texels", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, words16(0x2345)),
    TEXEL_SCENE("RGBA4444 texels", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, words16(0x1F3D)),
    TEXEL_SCENE("LUMINANCE_ALPHA texels", GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, ramp(32, 7)),
    TEXEL_SCENE("BGRA texels", GL_BGRA_EXT, GL_UNSIGNED_BYTE, ramp(64, 3)),
    SCENE("eight lights", eight_lights),
    SCENE("two-sided lighting", two_sided),
    scene{"linear fog", [](ours &g) { fog_mode(g, GL_LINEAR); }, [](theirs &g) { fog_mode(g, GL_LINEAR); }},
    scene{"exp fog", [](ours &g) { fog_mode(g, GL_EXP); }, [](theirs &g) { fog_mode(g, GL_EXP); }},
    scene{"exp2 fog", [](ours &g) { fog_mode(g, GL_EXP2); }, [](theirs &g) { fog_mode(g, GL_EXP2); }},
    SCENE("alpha test", alpha_test),
    SCENE("flat shading", flat_shading),
    SCENE("clip planes", clip_planes),
    SCENE("combine on three units", combine_three_units),
    SCENE("point sprites with attenuation", point_sprites),
    SCENE("fixed-point vertices, indexed", fixed_point_vertices),
    SCENE("XOR logic op", xor_draw),
    SCENE("programs alternating in one list", programs_alternate),
    SCENE("a client array written over between draws", array_rewritten),
};

// The fixture is built anew for every scene, so both sides start from a new context with default
// GL state. The scenes rely on this: they never switch off what they enabled or reset their
// matrices.
struct es1_render : ::testing::TestWithParam<std::size_t> {
    // The world goes first, with the driver's context current: its teardown frees the EGL
    // state on the driver.
    std::unique_ptr<llvmpipe_host> host = make_llvmpipe_host(vec2(64, 64), "gles1_render");
    headless_gl mesa{headless_gl::api::gles1, vec2(side, side)};
    // Declared last and so destroyed first, while host and the driver it was given in the
    // constructor still exist.
    egl_world w;

    es1_render() { w.egl().set_graphics_driver(&host->driver()); }
    ~es1_render() override { host->make_current(); }

    // Draws the scene through the dispatcher into a pbuffer and returns its pixels. The test
    // compares them byte by byte with glReadPixels output, so rows and channels have to come in
    // that same order: bottom row first, RGBA.
    std::vector<std::uint8_t> render_ours(const scene &s) {
        // Two GL implementations' contexts share this thread, and the other side may have been
        // made current last.
        host->make_current();
        const unsigned surface = d::eglCreatePbufferSurface(w.m.sys(), 1, 0x6,
            w.attributes(0x200, {0x3057, side, 0x3056, side, 0x3038}));
        EXPECT_NE(surface, 0u);
        const unsigned context = w.egl().add_context(std::make_unique<d::egl_context_es1>());
        EXPECT_TRUE(w.make_current(context, surface));
        ours g{w};
        g.ClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        g.Clear(GL_COLOR_BUFFER_BIT);
        s.run_ours(g);
        EXPECT_EQ(g.Error(), 0u) << s.name;
        auto *ctx = static_cast<d::egl_context_es1 *>(w.egl().get_context(context));
        // Draws are gathered in a command list, so the list has to be sent to the driver before
        // the bitmap is read.
        ctx->flush(&w.egl(), &host->driver(), false);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host->driver(), w.egl().get_surface(surface)->bitmap, vec2(0, 0),
            vec2(side, side), 32, pixels.data()));
        return pixels;
    }

    std::vector<std::uint8_t> render_theirs(const scene &s) {
        mesa.make_current();
        // Owns the client arrays, so it has to live until the draws are done. glReadPixels below
        // waits for them, and nothing draws with this context after the return.
        theirs g;
        // The same clear as on our side, since the pixels a scene leaves untouched are compared as
        // well.
        g.ClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        g.Clear(GL_COLOR_BUFFER_BIT);
        s.run_theirs(g);
        EXPECT_EQ(g.Error(), 0u) << s.name;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

}  // namespace

TEST_P(es1_render, matches_mesas_opengl_es_1_1_within_4_of_255) {
    const scene &s = scenes[GetParam()];
    const std::vector<std::uint8_t> expected = render_theirs(s);
    const std::vector<std::uint8_t> actual = render_ours(s);
    int worst = 0;
    int worst_at = 0;
    for (std::size_t i = 0; i < expected.size(); i++) {
        const int diff = std::abs(int(expected[i]) - int(actual[i]));
        // A strict comparison, so among equal differences the first one is reported.
        if (diff > worst) {
            worst = diff;
            worst_at = static_cast<int>(i);
        }
    }
    // Four bytes per pixel: index 654 is pixel 163, channel 2, which is x = 163 % 32 = 3 and y =
    // 163 / 32 = 5, counted from the bottom row.
    const int px = worst_at / 4;
    EXPECT_LE(worst, 4) << s.name << ": pixel (" << px % side << ", " << px / side << ") channel " << worst_at % 4
                        << " is " << int(actual[worst_at]) << ", Mesa has " << int(expected[worst_at]);
    // The scene drew something: not every pixel keeps the clear colour.
    int drawn = 0;
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        // 26 is the clear colour's 0.1 * 255 = 25.5 rounded to a byte. A pixel counts when red,
        // green or blue differs from it. Without this check a scene that draws nothing on either
        // side would pass.
        drawn += expected[i] != 26 || expected[i + 1] != 26 || expected[i + 2] != 26;
    }
    EXPECT_GT(drawn, 8) << s.name;
}

INSTANTIATE_TEST_SUITE_P(scenes, es1_render, ::testing::Range<std::size_t>(0, scenes.size()),
    [](const ::testing::TestParamInfo<std::size_t> &info) {
        std::string name = scenes[info.param].name;
        for (char &c : name) {
            // Test names may hold only letters, digits and underscores: "exp2 fog" becomes
            // exp2_fog. The cast is needed because isalnum is undefined for a negative char.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

}  // namespace ulmaro::test
