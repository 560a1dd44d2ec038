// OpenVG images on llvmpipe: pixel data in every transfer format written and read back, beside
// pixman's (cairo's) conversions where it has the format; premultiplying both ways; refused
// formats, odd and negative strides; child images sharing and clipping their parent's pixels;
// the Gaussian blur beside a numpy convolution. Then, on the recording driver, the guest's
// buffer: a transfer reaching past it moves nothing.

#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/vg_image_calls.h"
#include "dispatch/libraries/vg/vg_path_calls.h"
#include "support/captured_log.h"
#include "vg_gl_world.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace ulmaro::test {
namespace {

using namespace gnuVG;

// Creation returns a handle, so the object is fetched from the context's table. The returned
// pointer shares ownership, which matters to tests that destroy the handle and expect the image to
// go.
std::shared_ptr<Image> make_image(Context &ctx, GraphicState &env, VGuint format, int width, int height) {
    const std::uint32_t handle =
        Object::create<Image>(ctx, env, format, width, height, static_cast<VGbitfield>(VG_IMAGE_QUALITY_NONANTIALIASED));
    return std::static_pointer_cast<Image>(ctx.objects.at(handle));
}

// Reads into tightly packed rows. The buffer starts as 0xEE, so bytes that the transfer left alone
// can be told from pixels that were read as zero.
std::vector<std::uint8_t> read(Image &image, GraphicState &env, VGuint format, int x, int y, int width, int height) {
    const int stride = width * bytes_per_pixel(format);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * height, 0xEE);
    image.vgGetImageSubData(env, PixelData{out.data(), 0}, stride, format, x, y, width, height);
    return out;
}

void write(Image &image, GraphicState &env, const std::vector<std::uint8_t> &data, VGuint format, int x, int y,
    int width, int height) {
    // PixelData also serves reads, so it holds a writable pointer, which the const vector cannot
    // give. The copy supplies one.
    std::vector<std::uint8_t> copy = data;
    image.vgImageSubData(env, PixelData{copy.data(), 0}, width * bytes_per_pixel(format), format, x, y, width,
        height);
}

// Random pixel bytes of the format; premultiplied formats get colours no larger than alpha.
std::vector<std::uint8_t> random_pixels(VGuint format, int count, std::mt19937 &random) {
    // The count is in pixels and the random bytes are independent, so for unpremultiplied formats
    // a colour may well exceed its alpha.
    const int bpp = bytes_per_pixel(format);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * bpp);
    for (auto &b : out) {
        b = static_cast<std::uint8_t>(random());
    }
    if (premultiplied_format(format)) {
        const int alpha = 3;
        for (int i = 0; i < count; i++) {
            std::uint8_t *p = &out[4 * i];
            for (int k = 0; k < 3; k++) {
                // The remainder lies between 0 and alpha: a byte of 230 with alpha 99 becomes 230
                // % 100 = 30. Adding 1 keeps the divisor from being zero when alpha is 0, and
                // leaves the byte as it is when alpha is 255.
                p[k] = static_cast<std::uint8_t>(p[k] % (p[alpha] + 1));
            }
        }
    }
    return out;
}

// Image and data share one format here, so what is written must come back bit for bit, with no
// rounding allowed for.
TEST(vg_image, every_transfer_format_round_trips) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(81);
    // Five pixels make rows of 5 or 10 bytes in the 8-bit and 16-bit formats. Those are not
    // multiples of four, so code that assumes rows aligned to four bytes would shift them.
    constexpr int width = 5, height = 3;
    for (const VGuint format : {VG_sRGBA_8888, VG_sRGBA_8888_PRE, VG_sRGB_565, VG_sRGBA_5551, VG_A_8, VG_sXRGB_8888,
             VG_sARGB_8888, VG_sARGB_8888_PRE, VG_sBGRA_8888}) {
        SCOPED_TRACE(format);
        auto image = make_image(ctx, env, format, width, height);
        // A new image reads as zero (with the opaque alpha an XRGB image forces).
        const auto fresh = read(*image, env, format, 0, 0, width, height);
        for (std::size_t i = 0; i < fresh.size(); i++) {
            ASSERT_EQ(fresh[i], format == VG_sXRGB_8888 && i % 4 == 3 ? 255 : 0) << i;
        }
        auto data = random_pixels(format, width * height, random);
        write(*image, env, data, format, 0, 0, width, height);
        auto expected = data;
        if (format == VG_sXRGB_8888) {
            // The random fourth byte of an XRGB pixel does not survive the trip: it reads back as
            // 255, as in a new image.
            for (std::size_t i = 3; i < expected.size(); i += 4) {
                expected[i] = 255;
            }
        }
        EXPECT_EQ(read(*image, env, format, 0, 0, width, height), expected);
        // A part, with the request reaching outside the image: only the inside moves.
        const int bpp = bytes_per_pixel(format);
        const auto part = read(*image, env, format, -1, 1, 3, 4);
        for (int row = 0; row < 4; row++) {
            for (int column = 0; column < 3; column++) {
                const int x = column - 1, y = row + 1;
                // Two edges are enough to test: x runs from -1 to 1 and y from 1 to 4 in an image
                // of 5 by 3. Four of the twelve requested pixels are inside, and the other eight
                // must keep their 0xEE bytes.
                const bool inside = x >= 0 && y < height;
                for (int k = 0; k < bpp; k++) {
                    // Clipping does not pack the pixels together: each stays at its place in the
                    // request. Image pixel (0, 1) lands in column 1 of row 0, after one untouched
                    // pixel.
                    const std::uint8_t want = inside ? expected[(y * width + x) * bpp + k] : 0xEE;
                    ASSERT_EQ(part[(row * 3 + column) * bpp + k], want) << column << "," << row;
                }
            }
        }
        EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
    }
}

// Pixels of a cairo surface of the format, painted onto ARGB32 by pixman: 0xAARRGGBB words.
std::vector<std::uint32_t> pixman_expanded(cairo_format_t format, std::vector<std::uint8_t> &data, int width,
    int height, int stride) {
    // Cairo uses the caller's memory here without copying it, so the data must outlive this
    // surface.
    cairo_surface_t *source = cairo_image_surface_create_for_data(data.data(), format, width, height, stride);
    cairo_surface_t *target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(target);
    // The source operator replaces colour and alpha in the target instead of blending with what is
    // there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo requires pending drawing to be flushed before the pixels are read directly.
    cairo_surface_flush(target);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    const unsigned char *p = cairo_image_surface_get_data(target);
    const int target_stride = cairo_image_surface_get_stride(target);
    for (int y = 0; y < height; y++) {
        // Copied row by row, because the stride cairo picked for the target may be larger than the
        // width times four bytes.
        std::memcpy(&out[static_cast<std::size_t>(y) * width], p + y * target_stride, 4ull * width);
    }
    // The pixels have been copied out by now, and destroying the target frees its memory.
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    return out;
}

TEST(vg_image, conversions_agree_with_pixman) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    std::mt19937 random(7);
    // Eight pixels of 565 make a stride of 16 bytes. Cairo refuses strides that are not a multiple
    // of four, as a width of 5 would give.
    constexpr int width = 8, height = 4;
    struct conversion {
        VGuint data_format;
        cairo_format_t cairo_format;
        VGuint image_format;
    };
    // 565 into an 8-bit image (the driver's expansion); cairo's premultiplied ARGB32 words are
    // VG_sARGB_8888_PRE data and its RGB24 words VG_sXRGB_8888 data.
    for (const conversion c : {conversion{VG_sRGB_565, CAIRO_FORMAT_RGB16_565, VG_sRGBA_8888},
             conversion{VG_sARGB_8888_PRE, CAIRO_FORMAT_ARGB32, VG_sRGBA_8888_PRE},
             conversion{VG_sXRGB_8888, CAIRO_FORMAT_RGB24, VG_sRGBA_8888}}) {
        SCOPED_TRACE(c.data_format);
        auto data = random_pixels(c.data_format, width * height, random);
        auto image = make_image(ctx, env, c.image_format, width, height);
        write(*image, env, data, c.data_format, 0, 0, width, height);
        const auto expanded =
            pixman_expanded(c.cairo_format, data, width, height, width * bytes_per_pixel(c.data_format));
        // Read back in the image's own format, so that the write is the one conversion compared
        // with pixman.
        const auto got = read(*image, env, c.image_format, 0, 0, width, height);
        for (int i = 0; i < width * height; i++) {
            const std::uint32_t want = expanded[i];
            // Takes the word apart into the byte order of the RGBA images: 0x80402010 becomes red
            // 64, green 32, blue 16, alpha 128. For the 565 and RGB24 sources pixman fills in an
            // alpha of 255, so the image must do the same.
            const std::array<int, 4> rgba = {static_cast<int>((want >> 16) & 0xFF), static_cast<int>((want >> 8) & 0xFF),
                static_cast<int>(want & 0xFF), static_cast<int>(want >> 24)};
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(got[4 * i + k], rgba[k]) << "pixel " << i << " channel " << k;
            }
        }
    }
}

// Checks the rounding in both directions with single pixels whose results can be worked out by
// hand.
TEST(vg_image, premultiplying_rounds_both_ways) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    struct premultiply_case {
        VGuint image_format;
        std::vector<std::uint8_t> written;
        VGuint read_format;
        std::vector<std::uint8_t> read;
    };
    // Premultiplying 255 by alpha 128 gives 128. Dividing back, 100 * 255 / 128 is 199.2 and
    // rounds to 199. With alpha 0 there is nothing to divide by, and the colours become 0. In the
    // last case 64 is stored as about 127.5, and whichever way that rounds it returns as 64.
    const std::vector<premultiply_case> cases = {
        {VG_sRGBA_8888, {255, 0, 0, 128}, VG_sRGBA_8888_PRE, {128, 0, 0, 128}},
        {VG_sRGBA_8888_PRE, {100, 0, 0, 128}, VG_sRGBA_8888, {199, 0, 0, 128}},
        {VG_sRGBA_8888_PRE, {100, 50, 9, 0}, VG_sRGBA_8888, {0, 0, 0, 0}},
        // Written premultiplied into a plain image, as ARGB words.
        {VG_sRGBA_8888, {64, 32, 128, 128}, VG_sARGB_8888_PRE, {64, 32, 128, 128}},
    };
    for (const premultiply_case &c : cases) {
        auto image = make_image(ctx, env, c.image_format, 1, 1);
        // Picks out the last case, the one that is written in a format other than its image's. The
        // others are written in the image's format, so their conversion happens on reading.
        const VGuint write_format = c.image_format == VG_sRGBA_8888 && c.read_format == VG_sARGB_8888_PRE
                                        ? VG_sARGB_8888_PRE
                                        : c.image_format;
        write(*image, env, c.written, write_format, 0, 0, 1, 1);
        EXPECT_EQ(read(*image, env, c.read_format, 0, 0, 1, 1), c.read);
    }
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
}

TEST(vg_image, refused_formats_odd_and_negative_strides) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    auto image = make_image(ctx, env, VG_sRGBA_8888, 2, 3);
    // The bytes are not zero, so a refused write that still reached the image would show in the
    // comparison with zeros below.
    std::vector<std::uint8_t> data(64, 9);
    for (const VGuint refused : {VG_sRGBX_8888, VG_sRGBA_4444}) {
        image->vgImageSubData(env, PixelData{data.data(), 0}, 8, refused, 0, 0, 2, 2);
        EXPECT_EQ(ctx.get_error(), VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        image->vgGetImageSubData(env, PixelData{data.data(), 0}, 8, refused, 0, 0, 2, 2);
        EXPECT_EQ(ctx.get_error(), VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
    }
    EXPECT_EQ(read(*image, env, VG_sRGBA_8888, 0, 0, 2, 3), std::vector<std::uint8_t>(24, 0));
    // Rows 10 bytes apart (not a whole number of pixels): a warning, and the rows land whole.
    std::vector<std::uint8_t> rows(30);
    for (std::size_t i = 0; i < rows.size(); i++) {
        // Gives the 30 bytes distinct values from 1 to 30. Bytes 9, 10, 19, 20, 29 and 30 are
        // padding between rows, and any of them turning up in the image would reveal a wrong row
        // start.
        rows[i] = static_cast<std::uint8_t>(i + 1);
    }
    {
        // The log is captured for this block alone, so the count of one belongs to this single
        // transfer.
        captured_log log;
        image->vgImageSubData(env, PixelData{rows.data(), 0}, 10, VG_sRGBA_8888, 0, 0, 2, 3);
        EXPECT_TRUE(log.count("Stride byte count is odd compare to pixel size!") == 1);
    }
    std::vector<std::uint8_t> expected;
    for (int row = 0; row < 3; row++) {
        // Keeps 8 bytes of each 10-byte row: 1 to 8, 11 to 18 and 21 to 28.
        expected.insert(expected.end(), rows.begin() + 10 * row, rows.begin() + 10 * row + 8);
    }
    EXPECT_EQ(read(*image, env, VG_sRGBA_8888, 0, 0, 2, 3), expected);
    // A negative stride: the data pointer at the last row of the buffer walks upwards, so the
    // buffer's first row is the image's top.
    std::vector<std::uint8_t> flipped(24);
    // The second member of PixelData is a byte offset. With 16 and a stride of -8, image rows 0, 1
    // and 2 go to bytes 16, 8 and 0, which fills the buffer exactly.
    image->vgGetImageSubData(env, PixelData{flipped.data(), 16}, -8, VG_sRGBA_8888, 0, 0, 2, 3);
    for (int row = 0; row < 3; row++) {
        EXPECT_TRUE(std::equal(flipped.begin() + 8 * row, flipped.begin() + 8 * row + 8,
            expected.begin() + 8 * (2 - row)))
            << row;
    }
    // Writing with the same offset and stride turns the rows over a second time, so the image must
    // end up unchanged.
    image->vgImageSubData(env, PixelData{flipped.data(), 16}, -8, VG_sRGBA_8888, 0, 0, 2, 3);
    EXPECT_EQ(read(*image, env, VG_sRGBA_8888, 0, 0, 2, 3), expected);
    // The errors provoked earlier were taken by get_error, so this covers the transfers made since
    // then.
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
}

TEST(vg_image, children_share_and_clip_their_parents_pixels) {
    vg_gl_world w(vec2(16, 16));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    auto root = make_image(ctx, env, VG_sRGBA_8888, 16, 16);
    const std::uint32_t child_handle = root->vgChildImage(4, 4, 8, 8);
    // Asking again for the same rectangle gives the existing child, not a second one.
    EXPECT_EQ(root->vgChildImage(4, 4, 8, 8), child_handle);
    auto child = std::static_pointer_cast<Image>(ctx.objects.at(child_handle));
    auto grandchild = std::static_pointer_cast<Image>(ctx.objects.at(child->vgChildImage(2, 2, 4, 4)));
    // A region is kept relative to the root, not to the direct parent: 4 + 2 = 6 on both axes.
    EXPECT_EQ(grandchild->region.x, 6);
    EXPECT_EQ(grandchild->region.y, 6);
    EXPECT_EQ(grandchild->vgGetParameteri(VG_IMAGE_WIDTH), 4);
    EXPECT_EQ(child->vgGetParameteri(VG_IMAGE_WIDTH), 8);
    // Outside the child: refused.
    EXPECT_THROW(child->vgChildImage(5, 0, 4, 4), Image::FailedToCreateImageException);
    EXPECT_EQ(ctx.get_error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Written through the grandchild, clipped to it, read through the root.
    write(*grandchild, env, std::vector<std::uint8_t>(6 * 6 * 4, 200), VG_sRGBA_8888, -1, -1, 6, 6);
    // The child's clear stays inside the child.
    const float blue[4] = {0, 0, 1, 1};
    ctx.vgSetfv(VG_CLEAR_COLOR, 4, blue);
    // In the child's coordinates the clear covers x from -3 to 27 and y from 6 to 36. Clipped to 8
    // by 8, that leaves two full rows, which are x 4 to 11 and y 10 to 11 in the root.
    child->vgClearImage(env, -3, 6, 30, 30);
    auto whole = read(*root, env, VG_sRGBA_8888, 0, 0, 16, 16);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            std::array<int, 4> want = {0, 0, 0, 0};
            // The grandchild is 4 by 4 at (6, 6) in the root. The write of 6 by 6 from (-1, -1)
            // has a border of one pixel, which is clipped away.
            if (x >= 6 && x < 10 && y >= 6 && y < 10) {
                want = {200, 200, 200, 200};
            }
            if (x >= 4 && x < 12 && y >= 10 && y < 12) {
                want = {0, 0, 255, 255};
            }
            const std::uint8_t *p = &whole[(y * 16 + x) * 4];
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
        }
    }
    // The parent's handle destroyed (and the object gone at the next flush): the children keep
    // the pixels and have no parent.
    ctx.destroy_object(env, root->get_handle());
    // The test holds a reference of its own, which would keep the root alive after its handle is
    // destroyed, so it has to go as well.
    root.reset();
    const auto kept = read(*grandchild, env, VG_sRGBA_8888, 0, 0, 4, 4);
    EXPECT_EQ(kept, std::vector<std::uint8_t>(64, 200));
    EXPECT_EQ(child->vgGetParent(), nullptr);
    // The grandchild's parent is the child, which still exists, so losing the root changes nothing
    // for it.
    EXPECT_EQ(grandchild->vgGetParent(), child.get());
    EXPECT_EQ(ctx.get_error(), VG_NO_ERROR);
}

// Compares the blur with values computed by the script, then covers the refused deviations and the
// plain copy.
TEST(vg_image, gaussian_blur_matches_the_convolution) {
    constexpr int side = 16;
    constexpr int cell = 4;
    vg_gl_world w(vec2(side, side));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    auto source = make_image(ctx, env, VG_sRGBA_8888, side, side);
    auto target = make_image(ctx, env, VG_sRGBA_8888, side, side);
    std::vector<std::uint8_t> board(side * side * 4);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            // Squares of 4 by 4 pixels alternate between white and black, starting with white at
            // (0, 0). Pixel (4, 0) is black and pixel (4, 4) is white again.
            const std::uint8_t v = ((x / cell) + (y / cell)) % 2 == 0 ? 255 : 0;
            std::uint8_t *p = &board[(y * side + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    write(*source, env, board, VG_sRGBA_8888, 0, 0, side, side);
    // A deviation of 1.5 is a kernel of 13 taps.
    target->vgGaussianBlur(env, *source, 1.5f, 1.5f);
    const auto got = read(*target, env, VG_sRGBA_8888, 0, 0, side, side);
    // The arguments repeat the kernel size, the side and the cell as plain numbers, so a change to
    // side, cell or the deviation has to be made here too.
    const auto expected = reference("blur 13 13 16 16 4");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(side));
    int worst = 0;
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            // The board is grey, so comparing the red channel is enough.
            worst = std::max(worst, std::abs(got[(y * side + x) * 4] - static_cast<int>(expected[y][x])));
        }
    }
    // Allows for the rounding of 8-bit pixels and for the cast above, which cuts off the fraction
    // of the expected value.
    EXPECT_LE(worst, 3);
    // Deviations the kernels cannot take are refused and draw nothing.
    write(*target, env, std::vector<std::uint8_t>(side * side * 4, 0), VG_sRGBA_8888, 0, 0, side, side);
    // Each pair has one bad deviation beside a good one, so both axes need their own check. NaN
    // compares false with everything, so a test for values that are too small or too large does
    // not catch it unless it is written to.
    for (const auto &[dx, dy] : {std::pair{20.0f, 1.0f}, std::pair{1.0f, -1.0f}, std::pair{std::nanf(""), 1.0f}}) {
        target->vgGaussianBlur(env, *source, dx, dy);
        EXPECT_EQ(ctx.get_error(), VG_ILLEGAL_ARGUMENT_ERROR) << dx << " " << dy;
    }
    EXPECT_EQ(read(*target, env, VG_sRGBA_8888, 0, 0, side, side), std::vector<std::uint8_t>(side * side * 4, 0));
    // A deviation of 0 copies the source unblurred.
    target->vgGaussianBlur(env, *source, 0, 0);
    EXPECT_EQ(read(*target, env, VG_sRGBA_8888, 0, 0, side, side), board);
}

// Draws a repeated pattern over the whole surface, then a child image as a glyph, and checks all
// 64 pixels after each draw.
TEST(vg_image, patterns_repeat_and_child_glyphs_keep_their_region) {
    vg_gl_world w(vec2(8, 8));
    Context &ctx = w.ctx();
    GraphicState env = w.env();
    // A 2 x 2 tile: red, green on row 0; blue, white on row 1.
    auto tile = make_image(ctx, env, VG_sRGBA_8888, 2, 2);
    const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    write(*tile, env, texels, VG_sRGBA_8888, 0, 0, 2, 2);
    const std::uint32_t paint_handle = Object::create<Paint>(ctx);
    auto paint = std::static_pointer_cast<Paint>(ctx.objects.at(paint_handle));
    paint->vgSetParameteri(VG_PAINT_TYPE, static_cast<std::int32_t>(VG_PAINT_TYPE_PATTERN));
    paint->vgSetParameteri(VG_PAINT_PATTERN_TILING_MODE, static_cast<std::int32_t>(VG_TILE_REPEAT));
    paint->vgPaintPattern(tile);
    ctx.set_paint(paint, VG_FILL_PATH);
    const std::uint32_t path_handle = Object::create<Path>(ctx, VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
    auto path = std::static_pointer_cast<Path>(ctx.objects.at(path_handle));
    const std::uint8_t segments[5] = {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO, VG_HLINE_TO, VG_CLOSE_PATH};
    // A move takes two coordinates, each horizontal or vertical line takes one and the close takes
    // none, so five values describe the square from (0, 0) to (8, 8).
    const float coordinates[5] = {0, 0, 8, 8, 0};
    path->vgAppendPathData(5, segments, coordinates);
    // The draw is made on the Path object itself, so the test prepares the matrices, resets the
    // glyph adjustment and applies the pending state before it.
    ctx.prepare_matrices(0);
    ctx.reset_glyph_adjustment();
    ctx.apply_pending_state(env);
    path->vgDrawPath(env, VG_FILL_PATH);
    auto pixels = w.read();
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // The tile repeats every two pixels: pixel (3, 2) takes column 1 of row 0, which is
            // green.
            const std::uint8_t *t = &texels[((y % 2) * 2 + x % 2) * 4];
            ASSERT_EQ(w.at(pixels, x, y), (std::array<int, 4>{t[0], t[1], t[2], t[3]})) << x << "," << y;
        }
    }
    // The right half of a red and green image, as a glyph at (3, 2): green only.
    auto halves = make_image(ctx, env, VG_sRGBA_8888, 4, 4);
    std::vector<std::uint8_t> split(64);
    for (int i = 0; i < 16; i++) {
        // Columns 0 and 1 get the red byte, columns 2 and 3 the green one. Any red in the result
        // would mean that the child sampled outside its own region.
        split[4 * i + (i % 4 < 2 ? 0 : 1)] = 255;
        split[4 * i + 3] = 255;
    }
    write(*halves, env, split, VG_sRGBA_8888, 0, 0, 4, 4);
    auto right = std::static_pointer_cast<Image>(ctx.objects.at(halves->vgChildImage(2, 0, 2, 4)));
    const float black[4] = {0, 0, 0, 1};
    ctx.vgSetfv(VG_CLEAR_COLOR, 4, black);
    // Clears away the pattern, so that pixels outside the glyph must be opaque black.
    ctx.vgClear(env, 0, 0, 8, 8);
    const float at[2] = {3, 2};
    ctx.vgSetfv(VG_GLYPH_ORIGIN, 2, at);
    ctx.prepare_matrices(4);
    ctx.set_glyph_adjustment(Point(0, 0));
    right->vgDrawImage(env, true);
    pixels = w.read();
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // The child is 2 wide and 4 high, so from the origin (3, 2) it covers x 3 to 4 and y 2
            // to 5.
            const bool inside = x >= 3 && x < 5 && y >= 2 && y < 6;
            ASSERT_EQ(w.at(pixels, x, y), (std::array<int, 4>{0, inside ? 255 : 0, 0, 255})) << x << "," << y;
        }
    }
}

// Each test gets a new world, so handles, errors and recorded commands do not carry over from one
// to the next.
struct guest_images : ::testing::Test {
    vg_world w;
    ulmaro::system *sys() { return w.sys(); }
    VGuint error() { return w.ctx().get_error(); }
};

TEST_F(guest_images, transfers_past_the_guest_buffer_move_nothing) {
    namespace d = dispatch;
    const unsigned image = d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 8, 8, VG_IMAGE_QUALITY_FASTER);
    ASSERT_NE(image, 0u);
    // The test data ends at 0x4000 with nothing mapped after it.
    auto memory = w.m.pr->get_memory();
    // The cases below depend on this boundary: if the byte after the data were readable, a request
    // running past the end would be valid.
    ASSERT_FALSE(memory.accessible(w.address(0x4000), 1, mem::permission_read));
    const std::uint32_t end = w.address(0x4000);
    // Texture uploads reach the driver when the context flushes.
    auto uploaded = [&] {
        // The flush comes before the count, since otherwise an upload still waiting in the context
        // would be missed.
        GraphicState env = w.env();
        w.ctx().flush(env, false);
        return w.driver.uploads.size();
    };
    // Taken after a flush, so uploads left over from creating the image are part of the baseline.
    const std::size_t uploads = uploaded();
    // Row r starts at data + r * stride. In the first case row 1 starts exactly at the end. In the
    // third, 5 pixels need 20 bytes and 16 are left. In the fourth, row 1 lies 32 bytes before the
    // data. In the fifth, 7 * 40 + 32 = 312 bytes are needed and 256 are left. In the last, row 0
    // is clipped and row 1 starts at the end.
    struct request {
        std::uint32_t data;
        int stride, x, y, width, height;
    };
    // Each reaches one byte or more past the buffer's end, or before its start.
    const std::vector<request> past = {
        {end - 32, 32, 0, 0, 8, 2},
        {end - 64, 32, 0, 0, 8, 8},
        {end - 16, 16, 0, 0, 5, 1},
        {w.address(0), -32, 0, 0, 8, 2},
        {end - 256, 40, 0, 0, 8, 8},
        // Clipped, the first row that moves starts past the end.
        {end - 8, 8, 0, -1, 2, 2},
    };
    for (const request &r : past) {
        SCOPED_TRACE(r.data - w.address(0));
        // The same request is tried in both directions, because a read writes to guest memory and
        // needs the same bounds.
        d::vgImageSubData(sys(), image, ptr<const void>(r.data), r.stride, dispatch::VGImageFormat(VG_sRGBA_8888), r.x, r.y,
            r.width, r.height);
        EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
        d::vgGetImageSubData(sys(), image, ptr<void>(r.data), r.stride, dispatch::VGImageFormat(VG_sRGBA_8888), r.x, r.y,
            r.width, r.height);
        EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    }
    EXPECT_EQ(uploaded(), uploads);
    // Exactly to the end, and a request clipped to fit: uploaded.
    d::vgImageSubData(sys(), image, ptr<const void>(end - 64), 32, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0, 8, 2);
    // Of the four rows from y = 7 just the first lies inside the image, and its 32 bytes end
    // exactly at the boundary. The other three would run past it, but they are clipped and so do
    // not count.
    d::vgImageSubData(sys(), image, ptr<const void>(end - 32), 32, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 7, 8, 4);
    EXPECT_EQ(error(), VG_NO_ERROR);
    EXPECT_EQ(uploaded(), uploads + 2);
    // Null data, misaligned data, an empty rectangle: illegal; other formats unsupported.
    d::vgImageSubData(sys(), image, ptr<const void>(0), 32, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0, 8, 2);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // An offset of 2 is not a multiple of the four bytes that a pixel of this format takes.
    d::vgImageSubData(sys(), image, ptr<const void>(w.address(2)), 32, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0, 8, 2);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgImageSubData(sys(), image, ptr<const void>(w.address(0)), 32, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0, 0, 2);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    d::vgImageSubData(sys(), image, ptr<const void>(w.address(0)), 32, dispatch::VGImageFormat(VG_sL_8), 0, 0, 8, 2);
    EXPECT_EQ(error(), VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
    EXPECT_EQ(uploaded(), uploads + 2);
    // Reading back from the drawing surface writes nothing and records nothing.
    const std::uint32_t out = w.put<std::uint8_t>(0x200, std::vector<std::uint8_t>(16, 0xAB));
    // The 16 bytes at the address are the whole 2 by 2 result. The call reports no error, so the
    // untouched 0xAB bytes are what shows that nothing was written.
    d::vgReadPixels(sys(), ptr<void>(out), 8, dispatch::VGImageFormat(VG_sRGBA_8888), 0, 0, 2, 2);
    EXPECT_EQ(error(), VG_NO_ERROR);
    EXPECT_EQ(w.get<std::uint8_t>(0x200, 16), std::vector<std::uint8_t>(16, 0xAB));
}

TEST_F(guest_images, handles_sizes_and_parents) {
    namespace d = dispatch;
    {
        captured_log log;
        // A format that cannot be drawn to gives handle 0 and a log line but no error, unlike the
        // bad sizes below, which set one.
        EXPECT_EQ(d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBX_8888), 16, 16, 0), 0u);
        EXPECT_EQ(error(), VG_NO_ERROR);
        EXPECT_TRUE(log.count("vgCreateImage() - Failed to prepare framebuffer.") == 1);
    }
    EXPECT_EQ(d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 0, 16, 0), 0u);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits, so a size check on a 32-bit product
    // would let it through.
    EXPECT_EQ(d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 0x10000, 0x10000, 0), 0u);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    const unsigned parent = d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 16, 16, 0);
    const unsigned child = d::vgChildImage(sys(), parent, 8, 0, 8, 8);
    EXPECT_NE(child, 0u);
    EXPECT_EQ(d::vgChildImage(sys(), parent, 8, 0, 8, 8), child);
    // One pixel further right, the rectangle ends at 9 + 8 = 17, outside the width of 16.
    EXPECT_EQ(d::vgChildImage(sys(), parent, 9, 0, 8, 8), 0u);
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(d::vgGetParent(sys(), child), parent);
    EXPECT_EQ(d::vgGetParameteri(sys(), child, static_cast<int>(VG_IMAGE_WIDTH)), 8);
    d::vgDestroyImage(sys(), child);
    // The child with this rectangle was just destroyed, so the request has to make a new one
    // instead of returning the old entry.
    const unsigned again = d::vgChildImage(sys(), parent, 8, 0, 8, 8);
    EXPECT_NE(again, 0u);
    // A parent whose handle went answers as none, even while a paint keeps it alive.
    const unsigned paint = d::vgCreatePaint(sys());
    d::vgPaintPattern(sys(), paint, parent);
    EXPECT_EQ(error(), VG_NO_ERROR);
    d::vgDestroyImage(sys(), parent);
    // An image without a parent answers with its own handle, which is how the guest sees that the
    // parent is gone.
    EXPECT_EQ(d::vgGetParent(sys(), again), again);
    // The handle exists but names a paint, so the error shows that the kind of object is checked
    // as well.
    d::vgPaintPattern(sys(), paint, paint);
    EXPECT_EQ(error(), VG_BAD_HANDLE_ERROR);
    d::vgGaussianBlur(sys(), again, again, std::nanf(""), 1, dispatch::VGTilingMode(VG_TILE_PAD));
    EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    // Images sharing one storage overlap for the blur, which draws the whole of it: refused
    // with nothing drawn; a separate image blurs.
    const unsigned sibling = d::vgChildImage(sys(), again, 0, 0, 4, 4);
    const unsigned other = d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 8, 8, 0);
    // Flushed before counting, so that draws already waiting do not appear later and look like the
    // work of a refused blur.
    d::vgFlush(sys());
    const std::size_t draws = w.driver.count(drivers::opcode_draw_indexed);
    // Covers an image blurred onto itself, a destination inside the source and a source inside the
    // destination.
    for (const auto &[destination, source] : {std::pair{again, again}, {sibling, again}, {again, sibling}}) {
        d::vgGaussianBlur(sys(), destination, source, 1, 1, dispatch::VGTilingMode(VG_TILE_PAD));
        EXPECT_EQ(error(), VG_ILLEGAL_ARGUMENT_ERROR);
    }
    // Draws are recorded at a flush, so without this one the unchanged count would prove nothing.
    d::vgFlush(sys());
    EXPECT_EQ(w.driver.count(drivers::opcode_draw_indexed), draws);
    // This image has storage of its own, so the same deviations are accepted and draws appear
    // after the flush.
    d::vgGaussianBlur(sys(), other, again, 1, 1, dispatch::VGTilingMode(VG_TILE_PAD));
    EXPECT_EQ(error(), VG_NO_ERROR);
    d::vgFlush(sys());
    EXPECT_GT(w.driver.count(drivers::opcode_draw_indexed), draws);
}

// Uses many children at once, so that finding, removing and replacing entries is tested among
// neighbours with similar rectangles.
TEST_F(guest_images, children_are_found_by_their_rectangle) {
    namespace d = dispatch;
    const unsigned parent = d::vgCreateImage(sys(), dispatch::VGImageFormat(VG_sRGBA_8888), 64, 64, 0);
    std::vector<unsigned> children;
    for (int i = 0; i < 1024; i++) {
        // The position alone makes the 1024 rectangles distinct: i = 37 gives (5, 1) with width 2.
        // None reaches further than 31 + 3 = 34, so they all fit in the parent of 64 by 64.
        children.push_back(d::vgChildImage(sys(), parent, i % 32, i / 32, 1 + i % 3, 2));
    }
    // Every other one destroyed: the rest are found again, the destroyed ones made anew.
    for (std::size_t i = 0; i < children.size(); i += 2) {
        d::vgDestroyImage(sys(), children[i]);
    }
    for (int i = 0; i < 1024; i++) {
        const unsigned found = d::vgChildImage(sys(), parent, i % 32, i / 32, 1 + i % 3, 2);
        if (i % 2 == 1) {
            EXPECT_EQ(found, children[static_cast<std::size_t>(i)]) << i;
        } else {
            // Stores the new handle in place of the destroyed one, so that the list is current for
            // the checks further down.
            children[static_cast<std::size_t>(i)] = found;
        }
    }
    EXPECT_EQ(error(), VG_NO_ERROR);
    // A destroyed child that a paint keeps alive stands beside its successor and is not found.
    const unsigned paint = d::vgCreatePaint(sys());
    // Child 5 has an odd index, so it survived the first round. Its rectangle is (5, 0) with width
    // 1 + 5 % 3 = 3, the one requested again below.
    d::vgPaintPattern(sys(), paint, children[5]);
    d::vgDestroyImage(sys(), children[5]);
    const unsigned successor = d::vgChildImage(sys(), parent, 5, 0, 3, 2);
    EXPECT_NE(successor, 0u);
    EXPECT_EQ(d::vgChildImage(sys(), parent, 5, 0, 3, 2), successor);
    // The destroyed child was put off last, so it is at the back. This has to be read before
    // anything else is destroyed.
    auto kept = std::dynamic_pointer_cast<Image>(w.ctx().deferred_objects.back());
    ASSERT_TRUE(kept);
    // Losing its handle did not detach the kept child: it still points to its parent, which is
    // alive.
    EXPECT_EQ(kept->vgGetParent(), w.ctx().objects.at(parent).get());
    // The successor goes; the kept one lets go of its parent when the paint lets go of it.
    d::vgDestroyImage(sys(), successor);
    d::vgDestroyPaint(sys(), paint);
    // The paint and this pointer both hold the old child, so both must let go before the flush can
    // free it.
    kept.reset();
    d::vgFlush(sys());
    EXPECT_TRUE(w.ctx().deferred_objects.empty());
    EXPECT_NE(d::vgChildImage(sys(), parent, 5, 0, 3, 2), 0u);
    // Removing the two children at (5, 0) must leave their neighbour alone. Child 6 has width 1 +
    // 6 % 3 = 1, and its handle is the one stored in the second round.
    EXPECT_EQ(d::vgChildImage(sys(), parent, 6, 0, 1, 2), children[6]);
    EXPECT_EQ(error(), VG_NO_ERROR);
}

}  // namespace
}  // namespace ulmaro::test
