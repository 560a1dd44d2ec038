// The OpenVG context's state through the host functions of its calls: the parameter table, the
// matrix calls beside a numpy reference, arrays read and written through guest memory, handles,
// and what the entry wrapper makes of exceptions.

#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace ulmaro::test {
namespace {

using namespace gnuVG;
namespace d = dispatch;

// The cast checks nothing, so a row can hand the host functions a number that is in no table, such
// as 0x1199, and test their refusal.
d::VGParamType P(VGuint v) {
    return static_cast<d::VGParamType>(v);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own world and
// context. Within one test, state set by one call is still there for the next.
struct vg_state : testing::Test {
    vg_world w;
    system *sys() { return w.sys(); }
    // Reading the error also clears it: a second call in a row answers VG_NO_ERROR. Read it once
    // for each call under test.
    VGuint error() { return static_cast<VGuint>(d::vgGetError(sys())); }
};

// One row: a call, what it answers (for getters) and the error it leaves.
struct row {
    const char *what;
    std::function<double(system *)> call;
    // A double holds int, float and bool results alike, the largest float included, so one
    // comparison serves every getter. Rows that only set return 0 and put 0 here, so their error
    // is the real check.
    double answer;
    VGuint error;
};

TEST_F(vg_state, parameters_follow_the_table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (void)nan;
    // The rows share one context and run in order, and some need the row before them: "matrix mode
    // kept" reads the 0x1403 that the first row set, and "blend mode past additive" expects the
    // VG_BLEND_SRC_IN left by "blend mode". Where a row sets and then gets, a successful getter
    // must not wipe the setter's error. Flags are stored as 0 or 1, so 7 and 2 read back as 1.
    const std::vector<row> rows = {
        {"matrix mode stroke paint", [](system *s) { d::vgSeti(s, P(VG_MATRIX_MODE), 0x1403); return d::vgGeti(s, P(VG_MATRIX_MODE)); }, 0x1403, VG_NO_ERROR},
        {"matrix mode past the last", [](system *s) { d::vgSeti(s, P(VG_MATRIX_MODE), 0x1405); return 0; }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"matrix mode kept", [](system *s) { return d::vgGeti(s, P(VG_MATRIX_MODE)); }, 0x1403, VG_NO_ERROR},
        {"matrix mode as float", [](system *s) { d::vgSetf(s, P(VG_MATRIX_MODE), 1); return 0; }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"miter limit at least 1", [](system *s) { d::vgSetf(s, P(VG_STROKE_MITER_LIMIT), 0.5f); return d::vgGetf(s, P(VG_STROKE_MITER_LIMIT)); }, 1.0, VG_NO_ERROR},
        {"line width as int", [](system *s) { d::vgSeti(s, P(VG_STROKE_LINE_WIDTH), 3); return 0; }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"line width", [](system *s) { d::vgSetf(s, P(VG_STROKE_LINE_WIDTH), 2.5f); return d::vgGetf(s, P(VG_STROKE_LINE_WIDTH)); }, 2.5, VG_NO_ERROR},
        {"line width read as int", [](system *s) { return d::vgGeti(s, P(VG_STROKE_LINE_WIDTH)); }, -1, VG_ILLEGAL_ARGUMENT_ERROR},
        {"fill rule as float ignored", [](system *s) { d::vgSetf(s, P(VG_FILL_RULE), 1); return d::vgGeti(s, P(VG_FILL_RULE)); }, VG_EVEN_ODD, VG_NO_ERROR},
        {"fill rule", [](system *s) { d::vgSeti(s, P(VG_FILL_RULE), VG_NON_ZERO); return d::vgGeti(s, P(VG_FILL_RULE)); }, VG_NON_ZERO, VG_NO_ERROR},
        {"blend mode", [](system *s) { d::vgSeti(s, P(VG_BLEND_MODE), VG_BLEND_SRC_IN); return d::vgGeti(s, P(VG_BLEND_MODE)); }, VG_BLEND_SRC_IN, VG_NO_ERROR},
        {"blend mode past additive", [](system *s) { d::vgSeti(s, P(VG_BLEND_MODE), 0x200A); return d::vgGeti(s, P(VG_BLEND_MODE)); }, VG_BLEND_SRC_IN, VG_ILLEGAL_ARGUMENT_ERROR},
        {"image mode", [](system *s) { d::vgSeti(s, P(VG_IMAGE_MODE), VG_DRAW_IMAGE_STENCIL); return d::vgGeti(s, P(VG_IMAGE_MODE)); }, VG_DRAW_IMAGE_STENCIL, VG_NO_ERROR},
        {"cap style", [](system *s) { d::vgSeti(s, P(VG_STROKE_CAP_STYLE), VG_CAP_SQUARE); return d::vgGeti(s, P(VG_STROKE_CAP_STYLE)); }, VG_CAP_SQUARE, VG_NO_ERROR},
        {"join style out of range", [](system *s) { d::vgSeti(s, P(VG_STROKE_JOIN_STYLE), 0x1803); return d::vgGeti(s, P(VG_STROKE_JOIN_STYLE)); }, VG_JOIN_MITER, VG_ILLEGAL_ARGUMENT_ERROR},
        {"dash phase reset", [](system *s) { d::vgSeti(s, P(VG_STROKE_DASH_PHASE_RESET), 7); return d::vgGeti(s, P(VG_STROKE_DASH_PHASE_RESET)); }, 1, VG_NO_ERROR},
        {"scissoring", [](system *s) { d::vgSeti(s, P(VG_SCISSORING), 2); return d::vgGeti(s, P(VG_SCISSORING)); }, 1, VG_NO_ERROR},
        {"colour transform", [](system *s) { d::vgSeti(s, P(VG_COLOR_TRANSFORM), 1); return d::vgGeti(s, P(VG_COLOR_TRANSFORM)); }, 1, VG_NO_ERROR},
        {"max scissor rects", [](system *s) { return d::vgGeti(s, P(VG_MAX_SCISSOR_RECTS)); }, 32, VG_NO_ERROR},
        {"max dash count as float", [](system *s) { return d::vgGetf(s, P(VG_MAX_DASH_COUNT)); }, 128, VG_NO_ERROR},
        {"max kernel size", [](system *s) { return d::vgGeti(s, P(VG_MAX_KERNEL_SIZE)); }, 7, VG_NO_ERROR},
        {"max separable kernel", [](system *s) { return d::vgGetf(s, P(VG_MAX_SEPARABLE_KERNEL_SIZE)); }, 15, VG_NO_ERROR},
        {"max ramp stops", [](system *s) { return d::vgGeti(s, P(VG_MAX_COLOR_RAMP_STOPS)); }, 32, VG_NO_ERROR},
        {"max image width from the driver", [](system *s) { return d::vgGeti(s, P(VG_MAX_IMAGE_WIDTH)); }, 2048, VG_NO_ERROR},
        {"max image pixels", [](system *s) { return d::vgGeti(s, P(VG_MAX_IMAGE_PIXELS)); }, 2048.0 * 2048, VG_NO_ERROR},
        {"max image bytes", [](system *s) { return d::vgGeti(s, P(VG_MAX_IMAGE_BYTES)); }, 4.0 * 2048 * 2048, VG_NO_ERROR},
        {"max float", [](system *s) { return d::vgGetf(s, P(VG_MAX_FLOAT)); }, std::numeric_limits<float>::max(), VG_NO_ERROR},
        {"max float as int", [](system *s) { return d::vgGeti(s, P(VG_MAX_FLOAT)); }, -1, VG_ILLEGAL_ARGUMENT_ERROR},
        {"max gaussian deviation", [](system *s) { return d::vgGetf(s, P(VG_MAX_GAUSSIAN_STD_DEVIATION)); }, 16, VG_NO_ERROR},
        {"max value not settable", [](system *s) { d::vgSeti(s, P(VG_MAX_KERNEL_SIZE), 9); return 0; }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"vector size of clear colour", [](system *s) { return d::vgGetVectorSize(s, P(VG_CLEAR_COLOR)); }, 4, VG_NO_ERROR},
        {"vector size of transform values", [](system *s) { return d::vgGetVectorSize(s, P(VG_COLOR_TRANSFORM_VALUES)); }, 8, VG_NO_ERROR},
        {"vector size of an unknown parameter", [](system *s) { return d::vgGetVectorSize(s, P(0x1199)); }, 0, VG_NO_ERROR},
        {"unknown parameter", [](system *s) { return d::vgGetf(s, P(0x1199)); }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"vendor string", [](system *s) { return d::vgGetString(s, VG_VENDOR) != 0; }, 1, VG_NO_ERROR},
        {"string past extensions", [](system *s) { return d::vgGetString(s, 0x2304); }, 0, VG_ILLEGAL_ARGUMENT_ERROR},
        {"image format query, format 15", [](system *s) { return d::vgHardwareQuery(s, static_cast<d::VGHardwareQueryType>(VG_IMAGE_FORMAT_QUERY), 15); }, VG_HARDWARE_UNACCELERATED, VG_ILLEGAL_ARGUMENT_ERROR},
        {"image format query, 0x40", [](system *s) { return d::vgHardwareQuery(s, static_cast<d::VGHardwareQueryType>(VG_IMAGE_FORMAT_QUERY), 0x40); }, VG_HARDWARE_ACCELERATED, VG_NO_ERROR},
        {"path datatype query, -1", [](system *s) { return d::vgHardwareQuery(s, static_cast<d::VGHardwareQueryType>(VG_PATH_DATATYPE_QUERY), -1); }, VG_HARDWARE_UNACCELERATED, VG_ILLEGAL_ARGUMENT_ERROR},
        {"bad handle", [](system *s) { return d::vgGetParameteri(s, 77, VG_PAINT_TYPE); }, 0, VG_BAD_HANDLE_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_DOUBLE_EQ(r.call(sys()), r.answer);
        // This runs after the call and takes its error, so the next row starts with none pending.
        EXPECT_EQ(error(), r.error);
    }
}

TEST_F(vg_state, the_latest_error_is_kept_and_taken) {
    // Line width is a float parameter, so the integer setter leaves VG_ILLEGAL_ARGUMENT_ERROR. It
    // is deliberately not read here: the bad handle 99 on the next line must replace it.
    d::vgSeti(sys(), P(VG_STROKE_LINE_WIDTH), 1);
    d::vgGetParameteri(sys(), 99, 0);
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
    // The first read took the error, and the older one it replaced does not come back.
    EXPECT_EQ(error(), VG_NO_ERROR);
}

TEST_F(vg_state, the_vendor_to_extensions_strings_are_the_dispatchers) {
    // The loop relies on the string names being consecutive numbers from VG_VENDOR to
    // VG_EXTENSIONS.
    for (VGuint name = VG_VENDOR; name <= VG_EXTENSIONS; name++) {
        // This compares the values returned, not the text: the call must hand out the dispatcher's
        // own string rather than a copy placed elsewhere.
        EXPECT_EQ(d::vgGetString(sys(), name), w.m.d->get_static_string(name));
        EXPECT_NE(d::vgGetString(sys(), name), 0u);
    }
}

// Column-major nine floats, as the guest passes them.
std::string json_floats(const std::vector<float> &v) {
    std::string out;
    for (const float f : v) {
        // std::to_string writes six decimals, so 0.001f becomes 0.001000. Test values need to be
        // exact enough at that precision, since anything below about 1e-6 would reach the
        // reference as zero.
        out += (out.empty() ? "" : ",") + std::to_string(f);
    }
    return out;
}

TEST_F(vg_state, matrix_calls_match_numpy) {
    // In column-major order the third row sits at indices 2, 5 and 8, here 0.001, 0.002 and 1.1,
    // which makes this matrix projective.
    const std::vector<float> loaded = {1.5f, 0.25f, 0.001f, -0.5f, 2, 0.002f, 7, -3, 1.1f};
    const std::vector<float> multiplied = {0.5f, 1, 0, 2, 0.75f, 0, -4, 9, 1};
    // Each step pairs the operation as JSON for the reference with the same operation as a call on
    // the context. The two must be changed together.
    struct step {
        std::string op;
        std::function<void(system *, std::uint32_t)> call;
    };
    const std::vector<step> steps = {
        {"[\"translate\",10,20]", [](system *s, std::uint32_t) { d::vgTranslate(s, 10, 20); }},
        {"[\"scale\",2,3]", [](system *s, std::uint32_t) { d::vgScale(s, 2, 3); }},
        {"[\"rotate\",30]", [](system *s, std::uint32_t) { d::vgRotate(s, 30); }},
        {"[\"shear\",0.5,-0.25]", [](system *s, std::uint32_t) { d::vgShear(s, 0.5f, -0.25f); }},
        {"[\"mult\"," + json_floats(multiplied) + "]",
            [&](system *s, std::uint32_t) { d::vgMultMatrix(s, ptr<const float>(w.put<float>(0x400, multiplied))); }},
    };
    for (const VGuint mode : {VG_MATRIX_PATH_USER_TO_SURFACE, VG_MATRIX_IMAGE_USER_TO_SURFACE}) {
        SCOPED_TRACE(mode);
        d::vgSeti(sys(), P(VG_MATRIX_MODE), static_cast<int>(mode));
        // The list grows with each step, because the reference is given the whole history each
        // time: after the scale it gets the translate and the scale. The path matrix starts as the
        // identity and needs no entry for it, while the image matrix starts with its load.
        std::string ops;
        if (mode == VG_MATRIX_IMAGE_USER_TO_SURFACE) {
            // A projective image matrix: the elementary transforms keep its third row.
            d::vgLoadMatrix(sys(), ptr<const float>(w.put<float>(0x300, loaded)));
            ops = "[\"load\"," + json_floats(loaded) + "]";
        }
        for (const step &s : steps) {
            s.call(sys(), 0);
            ops += (ops.empty() ? "" : ",") + s.op;
            d::vgGetMatrix(sys(), ptr<float>(w.address(0x500)));
            const std::vector<float> got = w.get<float>(0x500, 9);
            // The JSON contains brackets, commas and double quotes, so it is quoted to stay a
            // single argument of the command.
            const auto expected = reference("matrix " + shell_quoted("[" + ops + "]"));
            // An assertion rather than an expectation, because expected[0] is indexed below and an
            // empty answer would be read out of bounds.
            ASSERT_EQ(expected.size(), 1u);
            for (int r = 0; r < 3; r++) {
                for (int c = 0; c < 3; c++) {
                    // The guest's array is column-major and the reference's is row-major, so the
                    // indices are swapped: after translate(10, 20) on the identity, the 10 is
                    // got[6] and expected[0][2]. The tolerance grows with the value, from 0.001
                    // near zero to 0.101 for an entry of 100.
                    EXPECT_NEAR(got[c * 3 + r], expected[0][r * 3 + c], 1e-3 * (1 + std::fabs(expected[0][r * 3 + c])))
                        << ops << " at " << r << "," << c;
                }
            }
        }
        EXPECT_EQ(error(), VG_NO_ERROR);
    }
    // Every other matrix stayed the identity, and loading the identity resets the current one.
    d::vgSeti(sys(), P(VG_MATRIX_MODE), VG_MATRIX_GLYPH_USER_TO_SURFACE);
    // No step ran in glyph mode, so this shows that the mode alone decides which matrix the calls
    // change.
    d::vgGetMatrix(sys(), ptr<float>(w.address(0x500)));
    EXPECT_EQ(w.get<float>(0x500, 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // The path matrix still holds the five steps of the first pass, so loading the identity has
    // something to undo.
    d::vgSeti(sys(), P(VG_MATRIX_MODE), VG_MATRIX_PATH_USER_TO_SURFACE);
    d::vgLoadIdentity(sys());
    d::vgGetMatrix(sys(), ptr<float>(w.address(0x500)));
    EXPECT_EQ(w.get<float>(0x500, 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST_F(vg_state, arrays_go_through_guest_memory) {
    // Null, unaligned and unmapped arrays are the guest's error, never read.
    d::vgLoadMatrix(sys(), ptr<const float>(0));
    // Each refusal is read at once; otherwise an error left by one call could pass for that of the
    // next.
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // 0x402 is not a multiple of four, so it cannot be the address of a float array.
    d::vgSetfv(sys(), P(VG_CLEAR_COLOR), 4, ptr<const float>(w.address(0x402)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Nine floats take 36 bytes and only 8 remain before 0x4000, so the array starts in mapped
    // memory and runs out of it. Checking the first address alone would not catch this.
    d::vgGetMatrix(sys(), ptr<float>(w.address(0x4000 - 8)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // A count far past the guest's data is refused before anything is read or allocated.
    d::vgSetParameterfv(sys(), 1, VG_PAINT_COLOR, 0x7FFFFFFF, ptr<const float>(w.address(0x400)));
    // Handle 1 is the default fill paint, so the handle is valid and the count is what gets
    // refused. Four times 0x7FFFFFFF does not fit in 32 bits, so a byte size computed in that
    // width would wrap.
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgSetfv(sys(), P(VG_STROKE_LINE_WIDTH), 0x7FFFFFFF, ptr<const float>(0));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);

    // vgGetiv answers as vgGeti does, and refuses a count that does not fit.
    w.put<std::int32_t>(0x600, {-5, -5});
    d::vgGetiv(sys(), P(VG_MAX_KERNEL_SIZE), 1, ptr<int>(w.address(0x600)));
    // The second -5 is a guard: a count of 1 must write one integer and leave the next untouched.
    EXPECT_EQ(w.get<std::int32_t>(0x600, 2), (std::vector<std::int32_t>{7, -5}));
    d::vgGetiv(sys(), P(VG_MAX_KERNEL_SIZE), 2, ptr<int>(w.address(0x600)));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgSetfv(sys(), P(VG_GLYPH_ORIGIN), 2, ptr<const float>(w.put<float>(0x610, {2.5f, -1.5f})));
    d::vgGetiv(sys(), P(VG_GLYPH_ORIGIN), 2, ptr<int>(w.address(0x600)));
    // 2.5 reads as 2 and -1.5 as -2. A plain cast to int truncates toward zero and would give -1
    // for the second.
    EXPECT_EQ(w.get<std::int32_t>(0x600, 2), (std::vector<std::int32_t>{2, -2}));

    // Scissor rectangles: six values keep one rectangle; one of width 0 gives its place away.
    d::vgSetiv(sys(), P(VG_SCISSOR_RECTS), 6, ptr<const int>(w.put<std::int32_t>(0x620, {1, 2, 3, 4, 5, 6})));
    // Six values hold one whole rectangle of four; the trailing 5 and 6 are dropped without an
    // error.
    EXPECT_EQ(d::vgGetVectorSize(sys(), P(VG_SCISSOR_RECTS)), 4);
    d::vgSetiv(sys(), P(VG_SCISSOR_RECTS), 8,
        ptr<const int>(w.put<std::int32_t>(0x620, {1, 2, 0, 4, 5, 6, 7, -8})));
    d::vgGetiv(sys(), P(VG_SCISSOR_RECTS), 4, ptr<int>(w.address(0x600)));
    // The second rectangle has moved to the front. Its width of 7 keeps it in the list, and its
    // height of -8 reads back unchanged.
    EXPECT_EQ(w.get<std::int32_t>(0x600, 4), (std::vector<std::int32_t>{5, 6, 7, -8}));
    EXPECT_EQ(error(), VG_NO_ERROR);

    // Dash patterns: at most 128 values; none positive in sum, or a value that is not finite,
    // disables dashing.
    std::vector<float> long_pattern(300, 1.0f);
    d::vgSetfv(sys(), P(VG_STROKE_DASH_PATTERN), 300, ptr<const float>(w.put<float>(0x1000, long_pattern)));
    // The excess is cut off silently: 300 values go in, 128 stay, and the error check at the end
    // of the test finds nothing.
    EXPECT_EQ(d::vgGetVectorSize(sys(), P(VG_STROKE_DASH_PATTERN)), 128);
    d::vgSetfv(sys(), P(VG_STROKE_DASH_PATTERN), 2, ptr<const float>(w.put<float>(0x700, {0, 0})));
    EXPECT_EQ(d::vgGetVectorSize(sys(), P(VG_STROKE_DASH_PATTERN)), 0);
    const float inf = std::numeric_limits<float>::infinity();
    d::vgSetfv(sys(), P(VG_STROKE_DASH_PATTERN), 3, ptr<const float>(w.put<float>(0x700, {1, inf, 2})));
    EXPECT_EQ(d::vgGetVectorSize(sys(), P(VG_STROKE_DASH_PATTERN)), 0);
    d::vgSetfv(sys(), P(VG_STROKE_DASH_PATTERN), 2, ptr<const float>(w.put<float>(0x700, {4, 2})));
    // A valid pattern works again after the two that disabled dashing. It is read from the context
    // itself, not through guest memory.
    EXPECT_EQ(w.ctx().get_dash_pattern(), (std::vector<float>{4, 2}));
    EXPECT_EQ(error(), VG_NO_ERROR);
}

TEST_F(vg_state, handles_start_after_the_default_paints_and_reuse_the_smallest) {
    Context &ctx = w.ctx();
    EXPECT_EQ(ctx.default_fill_paint->get_handle(), 1u);
    EXPECT_EQ(ctx.default_stroke_paint->get_handle(), 2u);
    // While the default paint is in use the getter answers null, even though that paint has a
    // handle of its own.
    EXPECT_EQ(ctx.get_paint(VG_FILL_PATH), nullptr);
    const std::uint32_t a = Object::create<Paint>(ctx);
    const std::uint32_t b = Object::create<Paint>(ctx);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 4u);
    // A destroyed paint still in use keeps painting, but its handle is free at once.
    auto paint = std::static_pointer_cast<Paint>(ctx.get_object(a));
    ctx.set_paint(paint, VG_FILL_PATH);
    // The test gives up its own reference, so from here the context's fill slot is what keeps the
    // paint in use.
    paint.reset();
    GraphicState env = w.env();
    ctx.destroy_object(env, a);
    EXPECT_EQ(ctx.get_object(a), nullptr);
    EXPECT_EQ(ctx.get_error(), VG_BAD_HANDLE_ERROR);
    // The handle is gone but the object waits in this list, as it is still the fill paint.
    EXPECT_EQ(ctx.deferred_objects.size(), 1u);
    // The new paint gets 3, the smallest free handle, rather than 5, although the old paint that
    // had it is still waiting for release.
    EXPECT_EQ(Object::create<Paint>(ctx), a);
    // Once replaced, a flush releases it.
    ctx.set_paint(nullptr, VG_FILL_PATH | VG_STROKE_PATH);
    EXPECT_EQ(ctx.fill_paint, ctx.default_fill_paint);
    ctx.flush(env, false);
    EXPECT_TRUE(ctx.deferred_objects.empty());
    ctx.destroy_object(env, 1234);
    EXPECT_EQ(ctx.get_error(), VG_BAD_HANDLE_ERROR);
}

// Host functions that throw as the OpenVG code may, bound through the entry wrapper.
float throws_nan(system *sys, float x) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // Under the identity matrix the transformed origin adds 0, so an ordinary x comes back
    // unchanged, while a NaN makes an exception leave the function.
    return ctx->transform_point(Point(0, 0)).x + Point(x, x).x;
}
unsigned creates_object(system *sys) {
    return Object::create<Paint>(*get_current_context(sys));
}
int breaks_bookkeeping(system *sys) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // next_id has not been handed out yet, so freeing it breaks the allocator's bookkeeping, and
    // the 5 below is never returned.
    ctx->ids.free(ctx->ids.next_id);
    return 5;
}

TEST_F(vg_state, exceptions_leaving_the_code_become_errors) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. A float function that throws answers 0.
    EXPECT_EQ((d::vg_entry<0x1405, throws_nan>::call(sys(), nan)), 0.0f);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ((d::vg_entry<0x1405, throws_nan>::call(sys(), 2.0f)), 2.0f);

    // With no freed ids to reuse, creation has to draw on next_id, which the next line puts at the
    // largest 32-bit value. No new handle can follow, and the call answers 0.
    w.ctx().ids.free_ids.clear();
    w.ctx().ids.next_id = 0xFFFFFFFFu;
    EXPECT_EQ((d::vg_entry<0x1456, creates_object>::call(sys())), 0u);
    EXPECT_EQ(error(), VG_OUT_OF_MEMORY_ERROR);

    // An int function that throws answers -1. Unlike the two cases above, a broken internal rule
    // leaves no OpenVG error for the guest to see.
    EXPECT_EQ((d::vg_entry<0x1406, breaks_bookkeeping>::call(sys())), -1);
    EXPECT_EQ(error(), VG_NO_ERROR);
    // The context goes on serving calls.
    d::vgSetf(sys(), P(VG_STROKE_LINE_WIDTH), 4);
    EXPECT_EQ(d::vgGetf(sys(), P(VG_STROKE_LINE_WIDTH)), 4.0f);
}

TEST_F(vg_state, without_a_context_calls_answer_their_defaults) {
    // Context 0 unbinds the thread's current one. If this failed, everything below would test a
    // live context, so the test stops here.
    ASSERT_TRUE(w.egl().make_current(w.thread_id(), 0));
    // The default depends on the call: -1 from an integer getter, 0 from a float getter, and
    // unaccelerated from the hardware query even for a valid image format.
    EXPECT_EQ(d::vgGeti(sys(), P(VG_MAX_KERNEL_SIZE)), -1);
    EXPECT_EQ(d::vgGetf(sys(), P(VG_STROKE_LINE_WIDTH)), 0.0f);
    EXPECT_EQ(d::vgHardwareQuery(sys(), static_cast<d::VGHardwareQueryType>(VG_IMAGE_FORMAT_QUERY), 1),
        static_cast<int>(VG_HARDWARE_UNACCELERATED));
    // With no context to hold an error, vgGetError answers the missing context itself, and the
    // thread's error is still there for the check below.
    EXPECT_EQ(d::vgGetError(sys()), static_cast<int>(VG_NO_CONTEXT_ERROR));
    // The missing context is the thread's client-API error, which glGetError would take.
    EXPECT_EQ(w.egl().pop_api_error(w.thread_id()), VG_NO_CONTEXT_ERROR);
}

}  // namespace
}  // namespace ulmaro::test
