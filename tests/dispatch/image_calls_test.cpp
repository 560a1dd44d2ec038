// The guest image decoding calls against PIL's decoding of the same files (image_reference.py):
// every layout of PNG (RGB, RGBA, grey), BMP, GIF and JPEG (within a tolerance), the BMP size and
// stride table, refusals, data or output ranges that run into memory that is not mapped, and
// PNG image data held to the size its header declares, JPEGs to the scans an encoder writes and
// what their decoding costs, GIF codes to the pixels of their frame.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/image/image_calls.h"
#include "loader/image_limits.h"
#include "support/costly_images.h"
#include "dispatch_fixture.h"
#include "support/allocation_watch.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/process_folder.h"

using namespace ulmaro;
using test::put_be32;
using test::put_chunk;

namespace {

std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct reference_image {
    std::vector<std::uint8_t> encoded;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The reference files, written once per test program into the build tree.
const std::string &reference_dir() {
    static const std::string dir = [] {
        static const test::process_folder folder("image_reference");
        const std::string path = folder.path().string() + "/";
        const std::string out = test::command_output(std::string(ULMARO_PYTHON) + " " +
            test::shell_quoted(ULMARO_IMAGE_REFERENCE) + " --out " + test::shell_quoted(path));
        EXPECT_EQ(out, "ok\n");
        return path;
    }();
    return dir;
}

reference_image load_reference(const std::string &name, const std::string &extension) {
    reference_image image;
    image.encoded = read_file(reference_dir() + name + "." + extension);
    const std::vector<std::uint8_t> raw = read_file(reference_dir() + name + ".rgba");
    EXPECT_GE(raw.size(), 8u);
    if (raw.size() >= 8) {
        std::memcpy(&image.width, raw.data(), 4);
        std::memcpy(&image.height, raw.data() + 4, 4);
        image.rgba.assign(raw.begin() + 8, raw.end());
    }
    return image;
}

struct image_calls_test : ::testing::Test {
    image_calls_test()
        : m("image_calls") {
        base = test::make_guest_data(m.kern(), m.pr, 0x400000);
    }

    // The image at the base, the output after it.
    std::uint32_t put(const std::vector<std::uint8_t> &bytes) {
        EXPECT_TRUE(m.pr->get_memory().write(base, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        return base;
    }
    // The record goes through the process's data; a null `out` is a null record.
    std::int32_t info(std::uint32_t data, std::uint32_t size, dispatch::image_decode_info *out) {
        const guest_span<dispatch::image_decode_info> record =
            out ? m.put(0x10, *out) : guest_span<dispatch::image_decode_info>();
        const std::lock_guard guard(m.kern().lock());
        const std::int32_t result = dispatch::eimage_get_info(m.sys(), 0xb0, ptr<const std::uint8_t>(data), size, record);
        if (out) {
            *out = *record.read();
        }
        return result;
    }
    std::int32_t decode(std::uint32_t data, std::uint32_t size, std::uint32_t out, std::uint32_t out_size,
        std::uint32_t stride, std::uint32_t format) {
        const std::lock_guard guard(m.kern().lock());
        return dispatch::eimage_decode(m.sys(), 0xb1, ptr<const std::uint8_t>(data), size, ptr<std::uint8_t>(out),
            out_size, stride, format);
    }
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t size) {
        std::vector<std::uint8_t> out(size);
        EXPECT_TRUE(m.pr->get_memory().read(address, out.data(), size));
        return out;
    }
    // A chunk whose first `committed` bytes are mapped and the rest of `reserved` not.
    std::uint32_t part_mapped(std::uint32_t committed, std::uint32_t reserved) {
        auto *c = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), m.pr, "part", 0, committed, reserved, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        return c->base(m.pr);
    }

    test::dispatch_machine m;
    std::uint32_t base = 0;
};

// A 3 x 2 BMP of 24 bits: rows bottom up, padded to 4 bytes.
std::vector<std::uint8_t> small_bmp() {
    std::vector<std::uint8_t> file = {'B', 'M'};
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const auto u16 = [&](std::uint16_t v) {
        file.push_back(static_cast<std::uint8_t>(v));
        file.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u32(54 + 24);
    u32(0);
    u32(54);
    u32(40);
    u32(3);
    u32(2);
    u16(1);
    u16(24);
    u32(0);
    u32(24);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // Bottom row: red, green, blue (stored blue, green, red); top row: white, black, grey.
    const std::uint8_t bottom[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    const std::uint8_t top[] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
    file.insert(file.end(), std::begin(bottom), std::end(bottom));
    file.insert(file.end(), std::begin(top), std::end(top));
    return file;
}

}  // namespace

TEST_F(image_calls_test, pixels_equal_pil_in_every_layout) {
    struct file_case {
        const char *name;
        const char *extension;
        int tolerance;
    };
    const file_case files[] = {
        {"rgb_png", "png", 0}, {"rgba_png", "png", 0}, {"grey_png", "png", 0}, {"rgb_bmp", "bmp", 0},
        {"palette_gif", "gif", 0}, {"photo_jpeg", "jpeg", 6}, {"large_jpeg", "jpeg", 12}, {"large_png", "png", 0},
    };
    for (const file_case &f : files) {
        SCOPED_TRACE(f.name);
        const reference_image ref = load_reference(f.name, f.extension);
        ASSERT_EQ(ref.rgba.size(), std::size_t{ref.width} * ref.height * 4);
        const std::uint32_t data = put(ref.encoded);
        const auto size = static_cast<std::uint32_t>(ref.encoded.size());
        dispatch::image_decode_info found{-1, -1, -1};
        ASSERT_EQ(info(data, size, &found), 0);
        EXPECT_EQ(found.width, static_cast<std::int32_t>(ref.width));
        EXPECT_EQ(found.height, static_cast<std::int32_t>(ref.height));
        for (std::uint32_t format = 0; format < 3; format++) {
            SCOPED_TRACE(format);
            const std::uint32_t bpp = format == 2 ? 3 : 4;
            const std::uint32_t stride = ref.width * bpp + 5;
            const std::uint32_t out = (data + size + 15) & ~15u;
            const std::uint32_t out_size = (ref.height - 1) * stride + ref.width * bpp;
            ASSERT_EQ(decode(data, size, out, out_size, stride, format), 0);
            const std::vector<std::uint8_t> got = read(out, out_size);
            int worst = 0;
            for (std::uint32_t y = 0; y < ref.height; y++) {
                for (std::uint32_t x = 0; x < ref.width; x++) {
                    const std::uint8_t *want = &ref.rgba[(std::size_t{y} * ref.width + x) * 4];
                    const std::uint8_t *have = &got[std::size_t{y} * stride + x * bpp];
                    const int order[3][4] = {{2, 1, 0, 3}, {0, 1, 2, 3}, {0, 1, 2, -1}};
                    for (std::uint32_t c = 0; c < bpp; c++) {
                        worst = std::max(worst, std::abs(int(have[c]) - int(want[order[format][c]])));
                    }
                }
            }
            EXPECT_LE(worst, f.tolerance);
        }
    }
}

TEST_F(image_calls_test, small_bmp_sizes_strides_and_gaps) {
    const std::vector<std::uint8_t> bmp = small_bmp();
    const std::uint32_t data = put(bmp);
    const auto size = static_cast<std::uint32_t>(bmp.size());
    const std::uint32_t out = base + 0x1000;
    struct size_case {
        std::uint32_t out_size;
        std::uint32_t stride;
        std::uint32_t format;
        std::int32_t result;
    };
    const size_case table[] = {
        {21, 12, 2, 0}, {20, 12, 2, -9}, {21, 8, 2, -6}, {21, 9, 2, 0}, {28, 16, 0, 0}, {27, 16, 0, -9},
        {28, 16, 3, -5}, {0, 12, 2, -6},
    };
    {
        test::captured_log log;
        EXPECT_EQ(decode(data, size, out, 28, 16, 3), -5);
        EXPECT_EQ(log.text(), "") << "format 3 is refused before decoding";
    }
    for (const size_case &c : table) {
        SCOPED_TRACE(testing::Message() << c.out_size << " " << c.stride << " " << c.format);
        const std::vector<std::uint8_t> fill(32, 0xEE);
        ASSERT_TRUE(m.pr->get_memory().write(out, fill.data(), 32));
        EXPECT_EQ(decode(data, size, out, c.out_size, c.stride, c.format), c.result);
        const std::vector<std::uint8_t> got = read(out, 32);
        if (c.result != 0) {
            EXPECT_EQ(got, fill) << "nothing written";
        }
    }
    // Stride 12, RGB: the top row first; the three bytes between the rows keep the guest's.
    const std::vector<std::uint8_t> fill(32, 0xEE);
    ASSERT_TRUE(m.pr->get_memory().write(out, fill.data(), 32));
    ASSERT_EQ(decode(data, size, out, 21, 12, 2), 0);
    const std::vector<std::uint8_t> expected = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0xEE, 0xEE, 0xEE, 255, 0, 0,
        0, 255, 0, 0, 0, 255, 0xEE};
    EXPECT_EQ(read(out, 22), expected);
    // BGRA puts blue first: the red pixel's first byte is 0 and its third 0xFF.
    ASSERT_EQ(decode(data, size, out, 28, 16, 0), 0);
    EXPECT_EQ(read(out + 16, 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    ASSERT_EQ(decode(data, size, out, 28, 16, 1), 0);
    EXPECT_EQ(read(out + 16, 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST_F(image_calls_test, unknown_and_damaged_data_are_refused) {
    // A TGA header: no reader of the four takes it.
    std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    tga.resize(tga.size() + 12, 0x40);
    const reference_image jpeg = load_reference("photo_jpeg", "jpeg");
    const std::vector<std::uint8_t> cut(jpeg.encoded.begin(), jpeg.encoded.begin() + 40);
    const std::vector<const std::vector<std::uint8_t> *> inputs = {&tga, &cut};
    for (const std::vector<std::uint8_t> *bytes : inputs) {
        const std::uint32_t data = put(*bytes);
        const auto size = static_cast<std::uint32_t>(bytes->size());
        dispatch::image_decode_info found{7, 8, 9};
        EXPECT_EQ(info(data, size, &found), -5);
        EXPECT_EQ(found.width, 7) << "the record is left alone";
        EXPECT_EQ(found.components, 9);
        test::captured_log log;
        EXPECT_EQ(decode(data, size, base + 0x10000, 0x10000, 0x100, 1), -20);
        EXPECT_EQ(log.count("Unable to decode a " + std::to_string(size) + " byte image"), 1) << log.text();
    }
    dispatch::image_decode_info found{};
    EXPECT_EQ(info(base, 0, &found), -6);
    EXPECT_EQ(info(0, 10, &found), -6);
    EXPECT_EQ(info(base, 10, nullptr), -6);
    EXPECT_EQ(decode(0, 10, base, 10, 10, 1), -6);
    EXPECT_EQ(decode(base, 10, 0, 10, 10, 1), -6);
}

TEST_F(image_calls_test, ranges_past_the_mapping_give_argument_errors) {
    const reference_image png = load_reference("rgb_png", "png");
    const auto size = static_cast<std::uint32_t>(png.encoded.size());
    // The data's last bytes lie past the committed page.
    const std::uint32_t part = part_mapped(0x1000, 0x10000);
    const std::uint32_t data = part + 0x1000 - size + 16;
    ASSERT_TRUE(m.pr->get_memory().write(data, png.encoded.data(), size - 16));
    dispatch::image_decode_info found{};
    EXPECT_EQ(info(data, size, &found), -6);
    EXPECT_EQ(decode(data, size, base, 0x100000, png.width * 4, 1), -6);
    // The output runs past the committed page: nothing is written at its mapped start.
    const std::uint32_t whole = put(png.encoded);
    const std::uint32_t out_size = png.width * 4 * png.height;
    const std::uint32_t out = part + 0x1000 - 64;
    const std::vector<std::uint8_t> fill(64, 0x5A);
    ASSERT_TRUE(m.pr->get_memory().write(out, fill.data(), 64));
    EXPECT_EQ(decode(whole, size, out, out_size, png.width * 4, 1), -6);
    EXPECT_EQ(read(out, 64), fill);
}

namespace {

// An 8-bit RGBA PNG whose image data is `raw` (filter bytes and pixels as the rows and passes
// hold them) compressed by zlib, in IDAT chunks of at most `chunk` bytes, behind an empty one
// with `empty_first`.
std::vector<std::uint8_t> rgba_png(std::uint32_t width, std::uint32_t height, bool interlaced,
    const std::vector<std::uint8_t> &raw, std::size_t chunk = 1 << 20, bool empty_first = false) {
    std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    put_chunk(out, "IHDR", header);
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    packed.resize(packed_size);
    if (empty_first) {
        put_chunk(out, "IDAT", {});
    }
    for (std::size_t at = 0; at < packed.size(); at += chunk) {
        put_chunk(out, "IDAT",
            std::vector<std::uint8_t>(packed.begin() + static_cast<std::ptrdiff_t>(at),
                packed.begin() + static_cast<std::ptrdiff_t>(std::min(packed.size(), at + chunk))));
    }
    put_chunk(out, "IEND", {});
    return out;
}

std::uint8_t channel(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return static_cast<std::uint8_t>(x * 40 + y * 7 + c * 60 + 1);
}

// The image data of a picture whose pixel (x, y) is channel(x, y, 0..3): the rows in order, or
// the seven interlace passes, every row behind filter 0.
std::vector<std::uint8_t> raw_rows(std::uint32_t width, std::uint32_t height, bool interlaced) {
    struct pass {
        std::uint32_t x, y, dx, dy;
    };
    const std::vector<pass> passes = interlaced
        ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : std::vector<pass>{{0, 0, 1, 1}};
    std::vector<std::uint8_t> raw;
    for (const pass &p : passes) {
        if (p.x >= width || p.y >= height) {
            continue;
        }
        for (std::uint32_t y = p.y; y < height; y += p.dy) {
            raw.push_back(0);
            for (std::uint32_t x = p.x; x < width; x += p.dx) {
                for (std::uint32_t c = 0; c < 4; c++) {
                    raw.push_back(channel(x, y, c));
                }
            }
        }
    }
    return raw;
}

} // namespace

// The image data must inflate to no more than the header declares: a small picture whose data
// inflates far past it is refused as corrupt before the reader grows a buffer for it, and so is
// data that is no deflate stream; exactly the declared data decodes, interlaced or not, in one
// IDAT chunk or many, empty ones among them.
TEST(image_png_data, inflates_to_at_most_what_the_header_declares) {
    struct png_case {
        const char *name;
        std::uint32_t width;
        std::uint32_t height;
        bool interlaced;
        std::size_t extra;
        std::size_t chunk;
        int result;
        bool empty_first = false;
    };
    const png_case cases[] = {
        {"1x1", 1, 1, false, 0, 1 << 20, 0},
        {"5x3 interlaced", 5, 3, true, 0, 1 << 20, 0},
        {"9x10 interlaced, chunks of 7", 9, 10, true, 0, 7, 0},
        {"3x2 behind an empty chunk", 3, 2, false, 0, 1 << 20, 0, true},
        {"1x1 with 16 MiB more", 1, 1, false, 16 << 20, 1 << 20, -20},
        {"1x1 with 16 MiB more, chunks of 100", 1, 1, false, 16 << 20, 100, -20},
        {"5x3 interlaced with one byte more", 5, 3, true, 1, 1 << 20, -20},
    };
    for (const png_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> raw = raw_rows(c.width, c.height, c.interlaced);
        raw.resize(raw.size() + c.extra, 0);
        const std::vector<std::uint8_t> png = rgba_png(c.width, c.height, c.interlaced, raw, c.chunk, c.empty_first);
        std::vector<std::uint8_t> out(std::size_t{c.width} * c.height * 4, 0xEE);
        test::captured_log log;
        ASSERT_EQ(dispatch::image_decode(png.data(), static_cast<std::uint32_t>(png.size()), out.data(),
                      static_cast<std::uint32_t>(out.size()), c.width * 4, 1),
            c.result);
        if (c.result != 0) {
            EXPECT_EQ(log.count("image data inflates past the"), 1) << log.text();
            EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xEE)) << "nothing written";
            continue;
        }
        for (std::uint32_t y = 0; y < c.height; y++) {
            for (std::uint32_t x = 0; x < c.width; x++) {
                for (std::uint32_t k = 0; k < 4; k++) {
                    ASSERT_EQ(out[(std::size_t{y} * c.width + x) * 4 + k], channel(x, y, k)) << x << "," << y;
                }
            }
        }
    }

    // Image data that is no deflate stream.
    std::vector<std::uint8_t> png = rgba_png(2, 2, false, raw_rows(2, 2, false));
    const std::vector<std::uint8_t> header(png.begin(), png.begin() + 33);
    std::vector<std::uint8_t> broken = header;
    put_chunk(broken, "IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put_chunk(broken, "IEND", {});
    std::vector<std::uint8_t> out(16);
    test::captured_log log;
    EXPECT_EQ(dispatch::image_decode(broken.data(), static_cast<std::uint32_t>(broken.size()), out.data(), 16, 8, 1), -20);
    EXPECT_EQ(log.count("is not a deflate stream"), 1) << log.text();

    // A last image data chunk that claims 500 MB where 8 bytes follow: refused before the reader
    // grows its buffer to the claim.
    std::vector<std::uint8_t> claiming = header;
    put_chunk(claiming, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x04});
    const std::size_t length_at = claiming.size() - 20;
    const std::uint32_t claim = 500u << 20;
    for (int i = 0; i < 4; i++) {
        claiming[length_at + i] = static_cast<std::uint8_t>(claim >> (24 - 8 * i));
    }
    const test::allocation_watch watch;
    EXPECT_EQ(dispatch::image_decode(claiming.data(), static_cast<std::uint32_t>(claiming.size()), out.data(), 16, 8, 1),
        -20);
    EXPECT_LT(watch.largest(), std::size_t{1} << 20);
    EXPECT_EQ(log.count("claims 524288000 bytes, more than the 12 that follow"), 1) << log.text();

    // The same chunk cut three bytes into its data, its checksum missing: the reader still takes
    // its length and type and grows its buffer for it.
    claiming.resize(length_at + 8 + 3);
    const test::allocation_watch cut_watch;
    EXPECT_EQ(dispatch::image_decode(claiming.data(), static_cast<std::uint32_t>(claiming.size()), out.data(), 16, 8, 1),
        -20);
    EXPECT_LT(cut_watch.largest(), std::size_t{1} << 20);
    EXPECT_EQ(log.count("claims 524288000 bytes, more than the 3 that follow"), 1) << log.text();
}

// Each scan of a JPEG costs the reader a pass over the whole picture, however few bytes it holds:
// a JPEG of more scans than encoders write is refused as corrupt, and one of a few scans decodes
// as before (its scans repeated here decode to the same picture).
TEST(image_jpeg_scans, more_than_encoders_write_are_refused) {
    const reference_image photo = load_reference("photo_jpeg", "jpeg");
    const std::string bytes(photo.encoded.begin(), photo.encoded.end());
    const std::size_t scan = bytes.find("\xFF\xDA");
    const std::size_t end = bytes.rfind("\xFF\xD9");
    ASSERT_NE(scan, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const auto repeated = [&](std::uint32_t copies) {
        std::string out = bytes.substr(0, end);
        for (std::uint32_t i = 0; i < copies; i++) {
            out += bytes.substr(scan, end - scan);
        }
        out += bytes.substr(end);
        return std::vector<std::uint8_t>(out.begin(), out.end());
    };
    const std::uint32_t stride = photo.width * 4;
    const std::uint32_t out_size = photo.height * stride;
    const auto decode = [&](const std::vector<std::uint8_t> &jpeg, std::vector<std::uint8_t> &out) {
        out.assign(out_size, 0xEE);
        return dispatch::image_decode(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), out.data(), out_size, stride, 1);
    };
    std::vector<std::uint8_t> once;
    ASSERT_EQ(decode(photo.encoded, once), 0);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(decode(repeated(3), got), 0);
    EXPECT_EQ(got, once);
    test::captured_log log;
    EXPECT_EQ(decode(repeated(loader::max_jpeg_scans), got), -20);
    EXPECT_EQ(log.count("A JPEG of more than 256 scans is refused"), 1) << log.text();
    EXPECT_EQ(got, std::vector<std::uint8_t>(out_size, 0xEE)) << "nothing written";
}

// The reader stores as many symbols as a Huffman table's sixteen counts add up to, in arrays of
// 256: a table of more is refused before the reader sees it, by the record call too; the photo's
// own tables (and a table of exactly 256) pass.
TEST(image_jpeg_tables, more_than_256_symbols_are_refused) {
    const reference_image photo = load_reference("photo_jpeg", "jpeg");
    EXPECT_TRUE(loader::jpeg_within_bounds(photo.encoded.data(), static_cast<std::uint32_t>(photo.encoded.size())));
    const auto table = [](std::uint32_t symbols) {
        // SOI, then one DHT segment: class 0, table 0, its counts and its symbols.
        std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4};
        const std::uint32_t length = 2 + 17 + symbols;
        jpeg.push_back(static_cast<std::uint8_t>(length >> 8));
        jpeg.push_back(static_cast<std::uint8_t>(length));
        jpeg.push_back(0);
        std::uint32_t left = symbols;
        for (int i = 0; i < 16; i++) {
            const std::uint32_t count = std::min<std::uint32_t>(left, 255);
            jpeg.push_back(static_cast<std::uint8_t>(count));
            left -= count;
        }
        jpeg.resize(jpeg.size() + symbols, 0);
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        return jpeg;
    };
    EXPECT_TRUE(loader::jpeg_within_bounds(table(256).data(), static_cast<std::uint32_t>(table(256).size())));
    for (const std::uint32_t symbols : {257u, 4080u}) {
        SCOPED_TRACE(symbols);
        std::vector<std::uint8_t> jpeg = table(symbols);
        if (symbols == 4080) {
            // Fill bytes before the start marker, which the reader skips.
            jpeg.insert(jpeg.begin(), {0xFF, 0xFF});
        }
        test::captured_log log;
        dispatch::image_decode_info info{-7, -7, -7};
        EXPECT_EQ(dispatch::image_info(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), info), -5);
        std::vector<std::uint8_t> out(16);
        EXPECT_EQ(dispatch::image_decode(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), out.data(), 16, 8, 1), -20);
        const std::string at = symbols == 4080 ? "8" : "6";
        EXPECT_EQ(log.count("Huffman table at " + at + " holds " + std::to_string(symbols) + " symbols, more than 256"), 2)
            << log.text();
    }
}

// The reader takes a CgBI chunk (raw deflate, no zlib header) wherever it comes before the end,
// and inflates all the image data only at the end: the data is counted as the reader will read
// it. Data that reads as 65,279 bytes with a zlib header and as 32 MiB raw is refused before the
// reader sees it, with nothing decoded and little allocated; raw data within the declared size
// decodes, with the chunk first or after the data.
TEST(image_png_data, is_read_raw_once_a_cgbi_chunk_comes_anywhere) {
    const std::vector<std::uint8_t> bomb = test::cgbi_after_data_png(32);
    std::vector<std::uint8_t> out(128 * 128 * 4, 0xEE);
    test::captured_log log;
    const test::allocation_watch watch;
    EXPECT_EQ(dispatch::image_decode(bomb.data(), static_cast<std::uint32_t>(bomb.size()), out.data(),
                  static_cast<std::uint32_t>(out.size()), 128 * 4, 1),
        -20);
    EXPECT_LT(watch.largest(), std::size_t{8} << 20);
    EXPECT_EQ(log.count("image data inflates past the 65664 bytes its header declares"), 1) << log.text();
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xEE)) << "nothing written";

    // Raw data of exactly the declared rows, its chunk first (as Apple writes it) or after the data.
    const std::vector<std::uint8_t> raw = raw_rows(3, 2, false);
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = const_cast<Bytef *>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    for (const bool chunk_first : {true, false}) {
        SCOPED_TRACE(chunk_first);
        std::vector<std::uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
        if (chunk_first) {
            put_chunk(png, "CgBI", {0x50, 0x00, 0x20, 0x06});
        }
        const std::vector<std::uint8_t> header = test::png_header(3, 2, 8, 6, false);
        png.insert(png.end(), header.begin() + 8, header.end());
        put_chunk(png, "IDAT", packed);
        if (!chunk_first) {
            put_chunk(png, "CgBI", {0x50, 0x00, 0x20, 0x06});
        }
        put_chunk(png, "IEND", {});
        std::vector<std::uint8_t> pixels(3 * 2 * 4);
        EXPECT_EQ(dispatch::image_decode(png.data(), static_cast<std::uint32_t>(png.size()), pixels.data(),
                      static_cast<std::uint32_t>(pixels.size()), 12, 1),
            0);
    }
}

// What a PNG's image data may declare is bounded by the work it costs the reader: the data of a
// 4096 x 4096 picture at four bytes a pixel (8-bit RGBA, interlaced) is taken, more is refused
// before anything is inflated (16-bit RGBA at that size, or 16-bit RGB past 2896 x 2896).
TEST(image_png_data, declared_past_the_largest_picture_is_refused) {
    struct declared_case {
        std::uint32_t width, height;
        std::uint8_t depth, colour;
        bool interlaced;
        bool taken;
    };
    const declared_case cases[] = {
        {4096, 4096, 8, 6, true, true},
        {2896, 2896, 16, 6, true, true},
        {4096, 4096, 16, 6, false, false},
        {4096, 4096, 16, 2, false, false},
        {3344, 3344, 16, 2, true, true},
        {3345, 3345, 16, 2, true, false},
        // Rows of 16-bit RGBA whose bytes pass 64 bits and would wrap to 2.4 MB.
        {1559232512, 1478832048, 16, 6, false, false},
    };
    for (const declared_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " depth " + std::to_string(c.depth));
        // The header and a start of image data: only the declared size is looked at here.
        std::vector<std::uint8_t> png = test::png_header(c.width, c.height, c.depth, c.colour, c.interlaced);
        put_chunk(png, "IDAT", {0x78, 0x9C, 0x62, 0x60});
        put_chunk(png, "IEND", {});
        test::captured_log log;
        EXPECT_EQ(loader::png_data_within_declared(png.data(), static_cast<std::uint32_t>(png.size())), c.taken);
        EXPECT_EQ(log.count("a decode takes on"), c.taken ? 0 : 1) << log.text();
    }
}

// A JPEG's scans are bounded by what they cost the reader in coefficient decodes, counted from the
// frame and the scan headers as the reader covers them: a 4096 x 4096 baseline picture of three
// full components and a second scan of one, or a grey progressive one of a DC scan and four of
// every AC coefficient, is taken, and one scan more of either is refused before decoding, as are
// 256 baseline or progressive scans of a grey 4096 x 4096 picture; a photo of the reference set
// and a progressive one of PIL's pass.
TEST(image_jpeg_scans, what_they_cost_the_reader_is_bounded) {
    const std::vector<test::jpeg_scan> grey_baseline(256, test::jpeg_scan{{1}, 0, 63});
    std::vector<test::jpeg_scan> grey_progressive = {{{1}, 0, 0}};
    grey_progressive.resize(256, test::jpeg_scan{{1}, 1, 63});
    const std::vector<test::jpeg_scan> full = {{{1, 2, 3}, 0, 63}, {{1}, 0, 63}};
    std::vector<test::jpeg_scan> full_and_more = full;
    full_and_more.push_back({{3}, 0, 63});
    const std::vector<test::jpeg_scan> bands = {{{1}, 0, 0}, {{1}, 1, 63}, {{1}, 1, 63}, {{1}, 1, 63}, {{1}, 1, 63}};
    std::vector<test::jpeg_scan> bands_and_more = bands;
    bands_and_more.push_back({{1}, 5, 5});
    struct budget_case {
        const char *name;
        std::vector<std::uint8_t> jpeg;
        bool taken;
    };
    const budget_case cases[] = {
        {"4096x4096 4:4:4 baseline, a second scan of one", test::jpeg_of_scans(4096, 4096, 3, 0x11, false, full), true},
        {"and a third", test::jpeg_of_scans(4096, 4096, 3, 0x11, false, full_and_more), false},
        {"4096x4096 grey progressive, DC and four full bands", test::jpeg_of_scans(4096, 4096, 1, 0x11, true, bands),
            true},
        {"and one coefficient more", test::jpeg_of_scans(4096, 4096, 1, 0x11, true, bands_and_more), false},
        {"4096x4096 grey, 256 baseline scans", test::jpeg_of_scans(4096, 4096, 1, 0x11, false, grey_baseline), false},
        {"4096x4096 grey, 256 progressive scans", test::jpeg_of_scans(4096, 4096, 1, 0x11, true, grey_progressive),
            false},
        {"photo", load_reference("photo_jpeg", "jpeg").encoded, true},
        {"progressive photo", load_reference("progressive_jpeg", "jpeg").encoded, true},
    };
    for (const budget_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::captured_log log;
        EXPECT_TRUE(loader::jpeg_within_bounds(c.jpeg.data(), static_cast<std::uint32_t>(c.jpeg.size())));
        EXPECT_EQ(loader::jpeg_decode_within_budget(c.jpeg.data(), static_cast<std::uint32_t>(c.jpeg.size())), c.taken);
        EXPECT_EQ(log.count("whose scans cost more than 67108864 coefficient decodes is refused"), c.taken ? 0 : 1)
            << log.text();
    }

    // Refused through the call, with nothing written.
    const std::vector<std::uint8_t> scans = test::jpeg_of_scans(4096, 4096, 1, 0x11, false, grey_baseline);
    std::vector<std::uint8_t> picture(std::size_t{4096} * 4096 * 4, 0xEE);
    EXPECT_EQ(dispatch::image_decode(scans.data(), static_cast<std::uint32_t>(scans.size()), picture.data(),
                  static_cast<std::uint32_t>(picture.size()), 4096 * 4, 1),
        -20);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xEE), static_cast<std::ptrdiff_t>(picture.size()));
}

// The reader walks the chain behind every code it reads, also once its frame is full: a 1 x 1
// GIF of a megabyte of codes that each repeat a 4,095-long string (seconds of work) is refused
// before it decodes, and a GIF of the reference set still decodes.
TEST(image_gif_codes, strings_past_the_frame_are_refused) {
    const std::vector<std::uint8_t> gif = test::gif_of_long_strings(1, 1, ~std::uint64_t{0}, 1 << 20);
    std::vector<std::uint8_t> out(4, 0xEE);
    test::captured_log log;
    EXPECT_EQ(dispatch::image_decode(gif.data(), static_cast<std::uint32_t>(gif.size()), out.data(), 4, 4, 1), -20);
    EXPECT_EQ(log.count("A GIF's image data decodes to more than the 1 pixels of its frame"), 1) << log.text();
    EXPECT_EQ(out, std::vector<std::uint8_t>(4, 0xEE));
    const reference_image palette = load_reference("palette_gif", "gif");
    EXPECT_TRUE(loader::gif_data_within_declared(palette.encoded.data(), static_cast<std::uint32_t>(palette.encoded.size())));
}
