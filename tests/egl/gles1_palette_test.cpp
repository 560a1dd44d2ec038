// Matrix-palette skinning through the dispatcher's OpenGL ES 1.1 entry points on llvmpipe,
// beside a numpy reference of the transformed vertices (Mesa's own OpenGL ES 1.1 has no
// GL_OES_matrix_palette): each vertex, drawn as a one-pixel point of its own colour, blends two
// or three palette matrices by its own weights, and lands on the pixel that the reference's
// window coordinates fall in.

#include <gtest/gtest.h>

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "support/command_output.h"
#include "llvmpipe_host.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

// Width and height of the pbuffer. The projection maps -1 to 1 onto it, so one unit is 24 pixels
// and window x is (x + 1) * 24.
constexpr int side = 48;

// Three index and weight pairs go with each position. The weights of every row in the table add up
// to 1, which keeps w at 1 under these affine matrices; a pair of weight 0 adds nothing, whatever
// its index.
struct skinned_vertex {
    std::array<float, 3> position;
    std::array<std::uint8_t, 3> indices;
    std::array<float, 3> weights;
};

// Three palette matrices given as column-major floats, and a fourth loaded from a model-view
// matrix of a translation and a rotation.
const std::vector<std::array<float, 16>> loaded = {
    {0.9f, 0.2f, 0, 0, -0.2f, 0.9f, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1},
    {1, 0, 0.3f, 0, 0, 1.1f, 0, 0, -0.3f, 0, 1, 0, 0, -0.2f, -0.3f, 1},
    {0.6f, 0, 0, 0, 0, 0.7f, 0, 0, 0, 0, 1, 0, -0.35f, 0.25f, 0, 1},
};
constexpr std::array<float, 3> translation = {0.2f, -0.1f, 0.0f};
// The angle in degrees, then the axis, in the order glRotatef takes them.
constexpr std::array<float, 4> rotation = {35.0f, 0.0f, 0.0f, 1.0f};

// Worked for the first row: matrix 0 takes (-0.6, -0.6, 0) to x -0.32, y -0.66 and matrix 1 takes
// it to x -0.6, y -0.86. Weighted 0.3 and 0.7 that makes (-0.516, -0.8), window position (11.616,
// 4.8), so the point belongs on pixel (11, 4).
const std::vector<skinned_vertex> vertices = {
    {{-0.6f, -0.6f, 0.0f}, {0, 1, 0}, {0.3f, 0.7f, 0.0f}},
    {{0.5f, -0.55f, 0.1f}, {1, 2, 0}, {0.5f, 0.5f, 0.0f}},
    {{-0.45f, 0.5f, -0.2f}, {2, 3, 0}, {0.8f, 0.2f, 0.0f}},
    {{0.62f, 0.58f, 0.0f}, {3, 0, 1}, {0.25f, 0.25f, 0.5f}},
    {{0.05f, 0.1f, 0.3f}, {0, 3, 2}, {0.1f, 0.6f, 0.3f}},
    {{-0.8f, 0.05f, 0.0f}, {1, 3, 0}, {1.0f, 0.0f, 0.0f}},
    {{0.3f, -0.2f, 0.0f}, {3, 2, 1}, {0.0f, 0.4f, 0.6f}},
};

// Neighbouring vertices differ by 25 in red and 30 in green, far beyond the tolerance of the pixel
// search, so a colour identifies its vertex. Indices up to 7 work (red 235, green 40); at 8 red
// would be 260 and wrap to 4.
std::array<std::uint8_t, 4> colour_of(std::size_t i) {
    return {static_cast<std::uint8_t>(60 + 25 * i), static_cast<std::uint8_t>(250 - 30 * i), 200, 255};
}

// The reference's window coordinates of every vertex, for the scene in JSON.
std::vector<std::pair<double, double>> reference_positions() {
    std::ostringstream json;
    json << "{\"size\": [" << side << ", " << side << "], \"projection\": [-1, 1, -1, 1, -2, 2], \"palette\": [";
    for (const auto &m : loaded) {
        json << "[";
        for (std::size_t i = 0; i < m.size(); i++) {
            json << (i ? ", " : "") << m[i];
        }
        // The comma is unconditional because the translate and rotate entry always follows as the
        // last of the palette.
        json << "], ";
    }
    json << "{\"translate\": [" << translation[0] << ", " << translation[1] << ", " << translation[2]
         << "], \"rotate\": [" << rotation[0] << ", " << rotation[1] << ", " << rotation[2] << ", " << rotation[3]
         << "]}], \"vertices\": [";
    for (std::size_t i = 0; i < vertices.size(); i++) {
        const skinned_vertex &v = vertices[i];
        // The indices are cast to int because a stream would write a std::uint8_t as a character,
        // not as a number.
        json << (i ? ", " : "") << "{\"position\": [" << v.position[0] << ", " << v.position[1] << ", "
             << v.position[2] << "], \"indices\": [" << int(v.indices[0]) << ", " << int(v.indices[1]) << ", "
             << int(v.indices[2]) << "], \"weights\": [" << v.weights[0] << ", " << v.weights[1] << ", "
             << v.weights[2] << "]}";
    }
    json << "]}";
    // The process id keeps test processes that run at the same time from sharing one scene file.
    const std::string path = ::testing::TempDir() + "/palette_" + std::to_string(getpid()) + ".json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(path) << json.str();
    std::istringstream lines(command_output(std::string(ULMARO_PYTHON) + " " + ULMARO_SOURCE_DIR +
                                            "/tests/egl/palette_reference.py " + path));
    std::remove(path.c_str());
    std::vector<std::pair<double, double>> out;
    double x = 0;
    double y = 0;
    // Reading stops at the first text that is not a pair of numbers, so a script that fails yields
    // too few pairs, or none, and the caller sees it by the count.
    while (lines >> x >> y) {
        out.emplace_back(x, y);
    }
    return out;
}

}  // namespace

TEST(gles1_palette_on_llvmpipe, skinned_vertices_land_where_the_numpy_reference_puts_them) {
    const std::vector<std::pair<double, double>> expected = reference_positions();
    // The final loop indexes expected by vertex number, so a short result has to end the test
    // here.
    ASSERT_EQ(expected.size(), vertices.size()) << "the numpy reference gave no positions";

    auto host = make_llvmpipe_host(vec2(64, 64), "gles1_palette");
    egl_world w;
    w.egl().set_graphics_driver(&host->driver());
    host->make_current();
    const unsigned surface =
        d::eglCreatePbufferSurface(w.m.sys(), 1, 0x6, w.attributes(0x200, {0x3057, side, 0x3056, side, 0x3038}));
    ASSERT_NE(surface, 0u);
    const unsigned context = w.egl().add_context(std::make_unique<d::egl_context_es1>());
    ASSERT_TRUE(w.make_current(context, surface));
    system *sys = w.m.sys();
    std::uint32_t next = 0x800;
    // Gives each block guest memory of its own and moves on to the next multiple of 16: 28 bytes
    // of indices take 32. Blocks are not reused because client arrays are read at the draw, not
    // when their pointer is set.
    const auto put = [&](const void *data, std::uint32_t size) {
        const std::uint32_t at = next;
        w.write(at, data, size);
        next += (size + 15) & ~15u;
        return w.m.data + at;
    };

    d::glClearColor(sys, 0.0f, 0.0f, 0.0f, 1.0f);
    d::glClear(sys, GL_COLOR_BUFFER_BIT);
    d::glMatrixMode(sys, GL_PROJECTION);
    d::glLoadIdentity(sys);
    d::glOrthof(sys, -1.0f, 1.0f, -1.0f, 1.0f, -2.0f, 2.0f);
    // The palette: three matrices loaded as they are, the fourth copied from the model-view
    // matrix, which skinning itself then leaves out.
    d::glEnable(sys, GL_MATRIX_PALETTE_OES);
    d::glMatrixMode(sys, GL_MATRIX_PALETTE_OES);
    for (std::size_t i = 0; i < loaded.size(); i++) {
        // In this matrix mode a load replaces the palette entry selected here, so the selection
        // has to come before it.
        d::glCurrentPaletteMatrixOES(sys, static_cast<unsigned>(i));
        d::glLoadMatrixf(sys, ptr<const float>(put(loaded[i].data(), 64)));
    }
    d::glMatrixMode(sys, GL_MODELVIEW);
    d::glLoadIdentity(sys);
    d::glTranslatef(sys, translation[0], translation[1], translation[2]);
    d::glRotatef(sys, rotation[0], rotation[1], rotation[2], rotation[3]);
    d::glMatrixMode(sys, GL_MATRIX_PALETTE_OES);
    d::glCurrentPaletteMatrixOES(sys, 3);
    d::glLoadPaletteFromModelViewMatrixOES(sys);
    d::glMatrixMode(sys, GL_MODELVIEW);
    // Changes the model-view matrix after it was copied. Were this translation to reach the drawn
    // vertices, through the palette entry or through the model-view matrix itself, they would miss
    // the reference's pixels.
    d::glTranslatef(sys, 0.5f, 0.5f, 0.0f);

    std::vector<float> positions;
    std::vector<std::uint8_t> indices;
    std::vector<float> weights;
    std::vector<std::uint8_t> colours;
    for (std::size_t i = 0; i < vertices.size(); i++) {
        positions.insert(positions.end(), vertices[i].position.begin(), vertices[i].position.end());
        indices.insert(indices.end(), vertices[i].indices.begin(), vertices[i].indices.end());
        // A padding byte makes each vertex's indices 4 bytes long, matching the stride of 4 given
        // with 3 components below: the second vertex starts at byte 4.
        indices.push_back(0);
        weights.insert(weights.end(), vertices[i].weights.begin(), vertices[i].weights.end());
        const auto c = colour_of(i);
        colours.insert(colours.end(), c.begin(), c.end());
    }
    d::glEnableClientState(sys, GL_VERTEX_ARRAY);
    d::glEnableClientState(sys, GL_COLOR_ARRAY);
    d::glEnableClientState(sys, GL_MATRIX_INDEX_ARRAY_OES);
    d::glEnableClientState(sys, GL_WEIGHT_ARRAY_OES);
    d::glVertexPointer(sys, 3, GL_FLOAT, 0, put(positions.data(), static_cast<std::uint32_t>(positions.size() * 4)));
    d::glColorPointer(sys, 4, GL_UNSIGNED_BYTE, 0, put(colours.data(), static_cast<std::uint32_t>(colours.size())));
    d::glMatrixIndexPointerOES(sys, 3, GL_UNSIGNED_BYTE, 4, put(indices.data(), static_cast<std::uint32_t>(indices.size())));
    d::glWeightPointerOES(sys, 3, GL_FLOAT, 0, put(weights.data(), static_cast<std::uint32_t>(weights.size() * 4)));
    // No point size is set, so GL's initial size of 1 applies and each vertex should colour a
    // single pixel.
    d::glDrawArrays(sys, GL_POINTS, 0, static_cast<int>(vertices.size()));
    EXPECT_EQ(d::glGetError(sys), 0u);

    auto *ctx = static_cast<d::egl_context_es1 *>(w.egl().get_context(context));
    // The flush has to precede the read, which goes to the driver directly and not through the
    // context. The cast above holds because this handle was made from an egl_context_es1.
    ctx->flush(&w.egl(), &host->driver(), false);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
    ASSERT_TRUE(drivers::read_bitmap(&host->driver(), w.egl().get_surface(surface)->bitmap, vec2(0, 0),
        vec2(side, side), 32, pixels.data()));
    host->make_current();

    // Rows from the bottom, as GL's window coordinates count them.
    for (std::size_t i = 0; i < vertices.size(); i++) {
        const auto c = colour_of(i);
        const auto [x, y] = expected[i];
        int found = 0;
        for (int py = 0; py < side; py++) {
            for (int px = 0; px < side; px++) {
                const std::uint8_t *p = &pixels[(static_cast<std::size_t>(py) * side + px) * 4];
                // Up to 2 steps per channel are allowed for rounding, and alpha is not compared.
                // The black background never matches, as every vertex colour has blue 200.
                if (std::abs(p[0] - c[0]) > 2 || std::abs(p[1] - c[1]) > 2 || std::abs(p[2] - c[2]) > 2) {
                    continue;
                }
                found++;
                // The pixel whose square holds the point's centre, within float rounding.
                EXPECT_LE(std::abs(px + 0.5 - x), 0.51) << "vertex " << i << " at pixel (" << px << ", " << py << ")";
                // Pixel centres lie at half coordinates. For the first vertex, row 4 has its
                // centre at 4.5, which is 0.3 from the expected 4.8 and within the limit.
                EXPECT_LE(std::abs(py + 0.5 - y), 0.51) << "vertex " << i << " at pixel (" << px << ", " << py << ")";
            }
        }
        // Zero means that the point was not drawn or has the wrong colour; more than one means
        // that it covers too many pixels. The position checks above run only for matches, so they
        // alone would pass an empty image.
        EXPECT_EQ(found, 1) << "vertex " << i << ", expected near (" << x << ", " << y << ")";
    }
}

}  // namespace ulmaro::test
