// The bitmap cache over hand-made guest bitmap records in a fake server chunk: content hashes
// against python3-xxhash, uploads only on change, retained textures, eviction, display-mode
// conversions against a plain Python reference, rejected records, vector icons against
// rsvg-convert, and random records.

#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/display_mode.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/fbs_bitmap_port.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"

#include <cairo/cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace ulmaro::epoc {
namespace {

namespace rec = bitmap_record;
using drivers::graphics_command_builder;

// The path is built from the source directory given by the build, not from the directory the test
// is started in.
const std::string reference_script = std::string(ULMARO_SOURCE_DIR) + "/tests/services/window/bitmap_reference.py";

// The server's shared chunk as the cache sees it.
struct fake_fbs : fbs_bitmap_port {
    // The vector is never resized here, because records are handed out as raw pointers into it.
    std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(8 << 20);
    std::size_t used = 0;
    std::array<std::uint32_t, 256> palette{};

    fake_fbs() {
        // Multiplying and then flipping fixed bits gives 256 different entries, so a wrong index
        // always gives a different entry. Entry 1 is 0x010307 ^ 0xA55A00 = 0xA45907. Entries 254
        // and 255 carry into bit 24, above the three colour bytes: 255 gives 0x01A759F9.
        for (std::uint32_t i = 0; i < 256; i++) {
            palette[i] = (i * 0x010307u) ^ 0x00A55A00u;
        }
    }
    // Gives the number of bytes from the pointer to the end of the chunk, the bound that a record
    // or its pixels must fit in. The last byte gives 1; the end itself and anything outside give
    // 0.
    std::uint64_t chunk_bytes_after(const void *host) const override {
        const auto *p = static_cast<const std::uint8_t *>(host);
        return p >= chunk.data() && p < chunk.data() + chunk.size() ? chunk.data() + chunk.size() - p : 0;
    }
    // The offset is signed, counts from the start of the record and is used unchecked. A spoiled
    // record therefore yields a pointer outside the chunk, which has to be tested with
    // chunk_bytes_after() before it is read.
    const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override {
        std::int32_t offset;
        std::memcpy(&offset, record + rec::data_offset_offset, 4);
        return record + offset;
    }
    std::span<const std::uint32_t, 256> default_palette() const override { return palette; }
};

using test::bitmap_spec;
using test::guest_byte_width;

class window_bitmap_cache : public ::testing::Test {
protected:
    fake_fbs fbs;
    test::recording_graphics_driver driver;
    // The cache keeps a pointer to the fake server, so it is declared last and destroyed first.
    bitmap_cache cache{&fbs, epoc94};

    // A record followed by its data, 4-byte aligned in the chunk.
    std::uint8_t *make_bitmap(const bitmap_spec &s, const std::vector<std::uint8_t> &data) {
        // Rounds up to the next multiple of 4: 41 becomes 44, and 44 stays. Nothing here compares
        // the new end with the size of the chunk, so a test that makes many records has to mind
        // the space itself.
        fbs.used = (fbs.used + 3) & ~std::size_t{3};
        std::uint8_t *record = fbs.chunk.data() + fbs.used;
        fbs.used += rec::size + data.size();
        test::write_bitmap_record(record, s, data);
        return record;
    }

    // Fills as many whole rows as the height asks for, padding included. Eight pixels of 32 bits
    // give rows of 32 bytes, so 8 rows take 256 bytes.
    std::uint8_t *make_plain(const bitmap_spec &s, std::uint8_t fill = 0x11) {
        const std::int32_t bw = test::byte_width_of(s);
        return make_bitmap(s, std::vector<std::uint8_t>(static_cast<std::size_t>(bw) * s.height, fill));
    }

    // Holds only for records from make_bitmap(), which puts the data directly behind the header.
    // It does not look at the offset stored in the record.
    static std::uint8_t *data_of(std::uint8_t *record) { return record + rec::size; }

    // The buffer an upload command received.
    static std::vector<std::uint8_t> uploaded(const gdi_store_command &upload) {
        // The command carries a bare pointer and a size. Copying the bytes lets a test keep them
        // while the command is filled again by a later lookup.
        const auto &p = upload.payload.bitmap_upload;
        return {p.buffer, p.buffer + p.buffer_size};
    }

    static std::size_t count_of(const graphics_command_builder &builder, std::uint32_t opcode) {
        std::size_t n = 0;
        for (std::uint64_t i = 0; i < builder.size(); i++) {
            n += builder.commands()[i].opcode == opcode;
        }
        return n;
    }

    // Runs the reference script on the bytes of a record and its data.
    static std::string reference(const std::string &mode, const std::uint8_t *record, std::size_t data_size,
        const std::array<std::uint32_t, 256> *palette = nullptr) {
        // The process id in the name keeps test processes that run side by side from overwriting
        // each other's input. The directory is removed again as soon as the script has answered.
        const auto dir = std::filesystem::temp_directory_path() / ("ulmaro_bitmap_cache_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const auto blob = dir / "bitmap.bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // script, started later, then finds the whole file.
        std::ofstream(blob, std::ios::binary).write(reinterpret_cast<const char *>(record),
            static_cast<std::streamsize>(rec::size + data_size));
        std::string command = "/usr/bin/python3 '" + reference_script + "' " + mode + " '" + blob.string() + "'";
        if (palette) {
            const auto pal = dir / "palette.bin";
            // The palette file holds 256 entries of 4 bytes, 1024 in all, in the byte order of the
            // host.
            std::ofstream(pal, std::ios::binary).write(reinterpret_cast<const char *>(palette->data()), 1024);
            command += " '" + pal.string() + "'";
        }
        std::string out = test::command_output(command);
        std::filesystem::remove_all(dir);
        // The script ends its line with a newline that the strings compared with it do not have.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    static std::string hex(const std::vector<std::uint8_t> &bytes) {
        std::string out;
        char digits[3];
        for (auto b : bytes) {
            // Two digits and the closing zero fill the three characters exactly. Each byte takes
            // two digits, so a difference in the middle of a buffer does not shift the rest.
            std::snprintf(digits, sizeof(digits), "%02x", b);
            out += digits;
        }
        return out;
    }
};

TEST_F(window_bitmap_cache, hashes_equal_python_xxhash) {
    std::mt19937 rng(5);
    // The second number is the count of data bytes: 3 * 2 pixels of 4 bytes are 24, and 17
    // one-byte pixels are padded to rows of 20. The 1x1 case has no data at all, and the last case
    // gives the hash a long input.
    const std::vector<std::pair<bitmap_spec, std::size_t>> cases = {
        {{3, 2, 12, 32}, 24}, {{17, 9, 6, 8}, 20 * 9}, {{1, 1, 11, 32}, 0}, {{64, 64, 12, 32}, 64 * 64 * 4}};
    for (const auto &[spec, size] : cases) {
        std::vector<std::uint8_t> data(size);
        for (auto &b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        auto *record = make_bitmap(spec, data);
        std::ostringstream ours;
        char text[17];
        // The hash is compared as text, so it is padded with zeros to 16 digits. Without the
        // padding a hash with a zero first digit would differ from the script's answer.
        std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(cache.hash_bitmap(bitmap_source::of_server(record))));
        EXPECT_EQ(reference("hash", record, size), text) << spec.width << "x" << spec.height;
    }
    // A bitmap size below 40 hashes the header alone.
    auto *tiny = make_bitmap({2, 2, 12, 32}, {});
    // 12 is less than the header's own 40 bytes. Taking 40 from it in 32 unsigned bits would give
    // 0xFFFFFFE4, so the length of the data must not come from a plain subtraction.
    test::put_field(tiny, rec::bitmap_size_offset, 12u);
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(cache.hash_bitmap(bitmap_source::of_server(tiny))));
    EXPECT_EQ(reference("hash", tiny, 0), text);
}

TEST_F(window_bitmap_cache, an_unchanged_bitmap_uploads_nothing) {
    auto *record = make_plain({8, 8, 12, 32});
    graphics_command_builder first;
    // The first lookup both creates the driver bitmap and puts the upload into the builder. No
    // holder is asked for, which is what later lets changed pixels go into the same bitmap.
    const auto handle = cache.get_texture(&driver, bitmap_source::of_server(record), &first, nullptr, nullptr);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(driver.created.size(), 1u);
    EXPECT_EQ(count_of(first, drivers::opcode_update_bitmap), 1u);

    graphics_command_builder second;
    gdi_store_command upload;
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(record), &second, &upload, nullptr), handle);
    // An unchanged hash leaves both outputs alone: the builder stays empty and the stored upload
    // keeps the kind none.
    EXPECT_EQ(second.size(), 0u);
    EXPECT_EQ(upload.kind, gdi_store_command_kind::none);
    EXPECT_EQ(driver.created.size(), 1u);

    // New pixels of the same size: the same driver bitmap, uploaded again.
    data_of(record)[5] ^= 0xFF;
    graphics_command_builder third;
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(record), &third, &upload, nullptr), handle);
    EXPECT_EQ(count_of(third, drivers::opcode_update_bitmap), 1u);
    EXPECT_EQ(upload.kind, gdi_store_command_kind::bitmap_upload);
    EXPECT_EQ(upload.payload.bitmap_upload.target, handle);
    // The changed byte arrives as 0x11 ^ 0xFF = 0xEE, so the upload carries the new pixels and not
    // those of the first lookup.
    EXPECT_EQ(uploaded(upload)[5], 0x11 ^ 0xFF);
    EXPECT_EQ(driver.created.size(), 1u);

    // A new size makes a new driver bitmap and retires the old one.
    test::put_field(record, rec::width_offset, 4);
    // Only the width in the record changes. The rows stay 32 bytes long, more than 4 pixels need,
    // so the record is still valid.
    const auto resized = cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, nullptr, nullptr);
    EXPECT_NE(resized, handle);
    // The old bitmap is put on a list instead of being destroyed in the lookup. Its destroy
    // command is written when destroy_retired_textures() is given a builder, and that call also
    // empties the list.
    EXPECT_EQ(cache.retired()->handles, (std::vector<std::uint64_t>{handle}));
    graphics_command_builder drain;
    cache.destroy_retired_textures(drain);
    EXPECT_EQ(count_of(drain, drivers::opcode_destroy_bitmap), 1u);
    EXPECT_TRUE(cache.retired()->handles.empty());
}

TEST_F(window_bitmap_cache, a_failed_creation_gives_0_and_is_tried_again) {
    auto *record = make_plain({8, 8, 12, 32});
    driver.fail_creation = true;
    graphics_command_builder builder;
    std::shared_ptr<std::uint64_t> holder;
    // A failed creation gives out nothing: no commands and no holder that would stand for a bitmap
    // 0.
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(record), &builder, nullptr, &holder), 0u);
    EXPECT_EQ(builder.size(), 0u);
    EXPECT_FALSE(holder);
    driver.fail_creation = false;
    // The pixels are the same as in the failed lookup. If that lookup had stored its hash, this
    // one would find the bitmap unchanged and never upload it.
    EXPECT_NE(cache.get_texture(&driver, bitmap_source::of_server(record), &builder, nullptr, nullptr), 0u);
    EXPECT_EQ(count_of(builder, drivers::opcode_update_bitmap), 1u);
    EXPECT_TRUE(cache.retired()->handles.empty());
}

TEST_F(window_bitmap_cache, changed_pixels_under_a_retained_holder_give_a_new_bitmap) {
    auto *record = make_plain({8, 8, 12, 32});
    std::shared_ptr<std::uint64_t> holder;
    // The holder is shared between the cache and its callers, and its value is the driver handle.
    // Extra owners tell the cache that something else still draws this texture.
    const auto old_handle = cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, nullptr, &holder);
    ASSERT_TRUE(holder);
    EXPECT_EQ(*holder, old_handle);
    // A stored command keeps the texture it draws.
    gdi_store_command stored;
    stored.retained.push_back(holder);
    holder.reset();

    // One flipped bit is enough for a new hash. Uploading into the old bitmap would also change
    // what the stored command shows, so the lookup must create a second one.
    data_of(record)[0] ^= 1;
    std::shared_ptr<std::uint64_t> next;
    const auto new_handle = cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, nullptr, &next);
    EXPECT_NE(new_handle, old_handle);
    EXPECT_EQ(*next, new_handle);
    EXPECT_TRUE(cache.retired()->handles.empty()) << "the stored command still shows the old one";

    // This drops the last reference to the old holder. Its end, and not the lookup that replaced
    // it, puts the handle on the retired list.
    stored.retained.clear();
    EXPECT_EQ(cache.retired()->handles, (std::vector<std::uint64_t>{old_handle}));

    // Unchanged, with only the cache and one caller holding it: nothing new.
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, nullptr, &next), new_handle);

    // Clean: the retained slot lets go through its holder, the others are destroyed at once.
    auto *plain = make_plain({2, 2, 12, 32});
    const auto plain_handle = cache.get_texture(&driver, bitmap_source::of_server(plain), nullptr, nullptr, nullptr);
    cache.clean(&driver);
    // clean() destroys the bitmap that had no holder and also the one already waiting on the
    // retired list. The handle that next still holds is left out.
    EXPECT_EQ(driver.destroyed(), (std::vector<drivers::handle>{plain_handle, old_handle}));
    // The holder still works after clean(): letting it go puts its handle on the retired list.
    next.reset();
    EXPECT_EQ(cache.retired()->handles, (std::vector<std::uint64_t>{new_handle}));
}

TEST_F(window_bitmap_cache, holders_retire_from_any_thread) {
    // Stored commands of several windows let go of their textures on other threads while the
    // screen redraw drains the retired list.
    std::vector<std::shared_ptr<std::uint64_t>> holders;
    // The handles are plain numbers with no driver bitmap behind them, since only their way
    // through the retired list is tested.
    for (std::uint64_t h = 1; h <= 400; h++) {
        holders.push_back(bitmap_cache::retain_texture(cache.retired(), h));
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; t++) {
        // Thread t takes the holders t, t + 4, t + 8 and so on, 100 each. No holder is touched by
        // two threads, so what they share is the retired list alone.
        threads.emplace_back([&holders, t] {
            for (std::size_t i = t; i < holders.size(); i += 4) {
                holders[i].reset();
            }
        });
    }
    std::size_t destroyed = 0;
    // Draining runs while the threads are still letting go, so one pass may find any number of
    // handles, or none. The destroy commands are added up over the passes until there are 400.
    while (destroyed < holders.size()) {
        graphics_command_builder builder;
        cache.destroy_retired_textures(builder);
        destroyed += count_of(builder, drivers::opcode_destroy_bitmap);
        if (destroyed == holders.size()) {
            break;
        }
        std::this_thread::yield();
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(destroyed, holders.size());
    EXPECT_TRUE(cache.retired()->handles.empty());
}

TEST_F(window_bitmap_cache, the_1025th_bitmap_evicts_the_least_recently_used) {
    std::uint64_t tick = 1000;
    // Every reading of the clock is one higher than the last, so no two uses have the same time
    // and the oldest slot is never a matter of chance.
    cache.clock = [&] { return tick++; };
    std::vector<std::uint8_t *> records;
    std::vector<std::uint64_t> handles;
    for (std::size_t i = 0; i < bitmap_cache::slot_count; i++) {
        // The fill repeats after 256 records, so many bitmaps have the same pixels. Each still
        // takes a slot and a driver bitmap of its own: slots go by record, not by content.
        records.push_back(make_plain({1, 1, 12, 32}, static_cast<std::uint8_t>(i)));
        handles.push_back(cache.get_texture(&driver, bitmap_source::of_server(records.back()), nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(cache.slots_used(), bitmap_cache::slot_count);
    // Bitmap 0 is used again, so bitmap 1 is now the oldest.
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(records[0]), nullptr, nullptr, nullptr), handles[0]);
    auto *newcomer = make_plain({1, 1, 12, 32}, 0xEE);
    const auto newcomer_handle = cache.get_texture(&driver, bitmap_source::of_server(newcomer), nullptr, nullptr, nullptr);
    // The evicted bitmap is retired like any replaced one, so commands already written for it can
    // still be drawn before it is destroyed.
    EXPECT_EQ(cache.retired()->handles, (std::vector<std::uint64_t>{handles[1]}));
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(records[0]), nullptr, nullptr, nullptr), handles[0]);
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(newcomer), nullptr, nullptr, nullptr), newcomer_handle);
    // The count is that of the full cache plus the newcomer. The two lookups before this line
    // therefore found their slots and created nothing.
    EXPECT_EQ(driver.created.size(), bitmap_cache::slot_count + 1);
}

TEST_F(window_bitmap_cache, conversions_match_the_python_reference) {
    std::mt19937 rng(11);
    // The generator has a fixed seed, so a mismatch comes back with the same bytes in the next
    // run.
    const auto random_bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (auto &b : out) {
            b = static_cast<std::uint8_t>(rng());
        }
        return out;
    };
    struct conversion_case {
        const char *name;
        bitmap_spec spec;
    };
    // The four numbers are width, height, display mode and bits per pixel. Odd widths make the
    // last byte of a row partly used, and 33 one-bit pixels run one pixel past a 32-bit word. The
    // last case pairs mode 12 with a depth of 1.
    const conversion_case cases[] = {
        {"16 colours", {6, 3, 5, 4}},
        {"16 colours, odd width", {5, 2, 5, 4}},
        {"256 colours", {7, 4, 6, 8}},
        {"16 greys", {9, 3, 3, 4}},
        {"1 bit, 33 wide", {33, 3, 1, 1}},
        {"1 bit in a colour mode", {40, 2, 12, 1}},
    };
    for (const auto &c : cases) {
        const std::int32_t bw = guest_byte_width(c.spec.width, c.spec.bpp);
        const auto data = random_bytes(static_cast<std::size_t>(bw) * c.spec.height);
        auto *record = make_bitmap(c.spec, data);
        gdi_store_command upload;
        ASSERT_NE(cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, &upload, nullptr), 0u) << c.name;
        // Converted rows follow from the width alone, so no row length is given. Bitmaps uploaded
        // as they are carry one, as the next test shows.
        EXPECT_EQ(upload.payload.bitmap_upload.row_length, 0u) << c.name;
        EXPECT_EQ(hex(uploaded(upload)), reference("convert", record, data.size(), &fbs.palette)) << c.name;
    }

    // The first pixel of a 16-colour byte is its low nibble.
    auto *pair = make_bitmap({2, 1, 5, 4}, {0x21, 0, 0, 0});
    gdi_store_command upload;
    cache.get_texture(&driver, bitmap_source::of_server(pair), nullptr, &upload, nullptr);
    // Reads pixel i as three bytes with the highest first, the way the palette entries are
    // written. It steps 3 bytes a pixel and knows nothing of row padding, so it is right for the
    // first row only.
    const auto entry = [](const gdi_store_command &u, std::size_t i) {
        const std::uint8_t *p = u.payload.bitmap_upload.buffer + i * 3;
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    // The byte 0x21 holds index 1 in its low half and index 2 in its high half, so pixel 0 takes
    // entry 1. Swapped halves would exchange the two expected colours.
    EXPECT_EQ(entry(upload, 0), fbs.palette[1] & 0xFFFFFF);
    EXPECT_EQ(entry(upload, 1), fbs.palette[2] & 0xFFFFFF);

    // Rows of 33 one-bit pixels become 100-byte rows.
    auto *wide = make_plain({33, 2, 1, 1}, 0xFF);
    cache.get_texture(&driver, bitmap_source::of_server(wide), nullptr, &upload, nullptr);
    // 33 pixels of 3 bytes are 99, rounded up to 100, and two rows give 200. The source rows were
    // far shorter, so the size cannot come from the record's own byte width.
    EXPECT_EQ(upload.payload.bitmap_upload.buffer_size, 200u);

    // Byte-run compressed 256-colour data decodes into the rows first.
    const std::vector<std::uint8_t> runs = {0x05, 0x07, static_cast<std::uint8_t>(-2), 0x01, 0x02, 0x08, 0x09};
    auto *packed = make_bitmap({4, 4, 6, 8, 0, 1}, runs);
    cache.get_texture(&driver, bitmap_source::of_server(packed), nullptr, &upload, nullptr);
    // The script receives the compressed bytes and unpacks them itself, so this checks the
    // unpacking as well as the colours. The line below fixes one pixel by hand: the first run is
    // made of index 7.
    EXPECT_EQ(hex(uploaded(upload)), reference("convert", packed, runs.size(), &fbs.palette));
    EXPECT_EQ(entry(upload, 0), fbs.palette[7] & 0xFFFFFF);
}

TEST_F(window_bitmap_cache, depths_and_swizzles_follow_the_display_mode) {
    graphics_command_builder builder;
    gdi_store_command upload;
    auto *opaque = make_plain({2, 2, 11, 32});
    cache.get_texture(&driver, bitmap_source::of_server(opaque), &builder, &upload, nullptr);
    // The swizzle is given twice, as a command in the builder and as fields of the stored upload,
    // because a caller may use either.
    EXPECT_EQ(count_of(builder, drivers::opcode_set_swizzle), 1u);
    EXPECT_EQ(upload.payload.bitmap_upload.apply_swizzle, 1);
    EXPECT_EQ(upload.payload.bitmap_upload.swizzle[3], 5) << "alpha forced to one";
    // The row length counts pixels, not bytes: rows of 8 bytes at 4 bytes a pixel give 2.
    EXPECT_EQ(upload.payload.bitmap_upload.row_length, 2u);

    graphics_command_builder keeps;
    gdi_store_command upload2;
    // Mode 12 differs from the mode 11 bitmap above only in keeping its alpha, so neither the
    // builder nor the stored upload may ask for a swizzle.
    cache.get_texture(&driver, bitmap_source::of_server(make_plain({2, 2, 12, 32})), &keeps, &upload2, nullptr);
    EXPECT_EQ(count_of(keeps, drivers::opcode_set_swizzle), 0u);
    EXPECT_EQ(upload2.payload.bitmap_upload.apply_swizzle, 0);

    // Palette, 1-bit and 4-bit bitmaps become 24-bit driver bitmaps; others keep their depth.
    cache.get_texture(&driver, bitmap_source::of_server(make_plain({3, 3, 7, 16})), nullptr, nullptr, nullptr);
    cache.get_texture(&driver, bitmap_source::of_server(make_plain({3, 3, 6, 8})), nullptr, nullptr, nullptr);
    // Four different records were looked up, and each made one driver bitmap.
    EXPECT_EQ(driver.created.size(), 4u);
}

TEST_F(window_bitmap_cache, icons_with_a_solid_colour_skip_rendering) {
    // The pixel data of an icon begins with 20 bytes, and byte 3 holds that 20. A colour at byte
    // 16 that is not 0 fills the whole bitmap; the rendering test further down leaves it 0 and
    // puts a drawing behind the 20 bytes.
    std::vector<std::uint8_t> icon(24, 0);
    icon[3] = 20;
    const std::uint32_t colour = 0x00336699;
    std::memcpy(icon.data() + 16, &colour, 4);
    bitmap_spec spec{3, 2, 12, 32};
    spec.uid = rec::uid_vector_icon;
    gdi_store_command upload;
    ASSERT_NE(cache.get_texture(&driver, bitmap_source::of_server(make_bitmap(spec, icon)), nullptr, &upload, nullptr), 0u);
    const auto pixels = uploaded(upload);
    // The output has the size of the bitmap, 3 * 2 pixels of 4 bytes, and not that of the icon
    // data. Both happen to be 24 bytes here.
    ASSERT_EQ(pixels.size(), 3u * 2 * 4);
    std::uint32_t first;
    std::memcpy(&first, pixels.data(), 4);
    // The colour moves up one byte and full alpha fills the lowest: 0x00336699 becomes 0x336699FF.
    EXPECT_EQ(first, (colour << 8) | 0xFF);
    EXPECT_EQ(upload.payload.bitmap_upload.row_length, 3u);
    EXPECT_EQ(upload.payload.bitmap_upload.swizzle[3], 3) << "mode 12 keeps its alpha";

    // The same icon in mode 2 goes through a new record, so the result cannot come from the slot
    // of the first one.
    spec.mode = 2;
    cache.get_texture(&driver, bitmap_source::of_server(make_bitmap(spec, icon)), nullptr, &upload, nullptr);
    EXPECT_EQ(upload.payload.bitmap_upload.swizzle[0], 3) << "grey modes take alpha everywhere";
}

// Straight RGBA of a PNG file through cairo.
std::vector<std::uint8_t> png_rgba(const std::string &path, int &w, int &h) {
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    std::vector<std::uint8_t> out;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return out;
    }
    w = cairo_image_surface_get_width(surface);
    h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            std::uint32_t p;
            std::memcpy(&p, data + y * stride + x * 4, 4);
            const std::uint32_t a = p >> 24;
            const auto straight = [&](std::uint32_t c) {
                // Divides with rounding to the nearest: alpha 128 and a stored 64 give (64 * 255 +
                // 64) / 128 = 128. Alpha 0 has no colour to recover and gives 0, which also avoids
                // dividing by zero. The limit of 255 catches a colour stored larger than its
                // alpha.
                return static_cast<std::uint8_t>(a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0);
            };
            out.push_back(straight((p >> 16) & 0xFF));
            out.push_back(straight((p >> 8) & 0xFF));
            out.push_back(straight(p & 0xFF));
            out.push_back(static_cast<std::uint8_t>(a));
        }
    }
    cairo_surface_destroy(surface);
    return out;
}

TEST_F(window_bitmap_cache, vector_icons_render_like_rsvg_convert) {
    const std::string icons = ULMARO_TEST_ICON_DIR;
    const auto dir = std::filesystem::temp_directory_path() / ("ulmaro_icons_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const std::string name : {"square", "stroke", "gradient"}) {
        std::ifstream in(icons + "/nvg/" + name + ".nvg", std::ios::binary);
        const std::vector<std::uint8_t> nvg((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(nvg.empty()) << name;
        // The 20 bytes in front are zero apart from byte 3, so there is no solid colour and the
        // drawing behind them has to be rendered.
        std::vector<std::uint8_t> data(20, 0);
        data[3] = 20;
        data.insert(data.end(), nvg.begin(), nvg.end());
        bitmap_spec spec{32, 32, 12, 32};
        spec.uid = rec::uid_vector_icon;
        gdi_store_command upload;
        ASSERT_NE(cache.get_texture(&driver, bitmap_source::of_server(make_bitmap(spec, data)), nullptr, &upload, nullptr), 0u);
        const auto ours = uploaded(upload);
        ASSERT_EQ(ours.size(), 32u * 32 * 4);

        const std::string png = (dir / (name + ".png")).string();
        test::command_output("rsvg-convert -w 32 -h 32 -o '" + png + "' '" + icons + "/ref/" + name + ".nvg.svg'");
        // The sizes start at 0, so a missing converter or an unreadable picture fails at the size
        // checks and the pixel loop is never reached with an empty reference.
        int w = 0, h = 0;
        const auto ref = png_rgba(png, w, h);
        ASSERT_EQ(w, 32) << name;
        ASSERT_EQ(h, 32) << name;
        int off = 0;
        for (std::size_t i = 0; i < 32 * 32; i++) {
            // Ours is blue, green, red, alpha in memory; the reference red, green, blue, alpha.
            const int alpha_diff = std::abs(ours[i * 4 + 3] - ref[i * 4 + 3]);
            int colour_diff = 0;
            // Colours are compared only above alpha 16. In fainter pixels dividing by alpha
            // magnifies rounding: at alpha 4, one step in the stored colour is about 64 steps in
            // the result.
            if (ref[i * 4 + 3] > 16) {
                for (int c = 0; c < 3; c++) {
                    colour_diff = std::max(colour_diff, std::abs(ours[i * 4 + 2 - c] - ref[i * 4 + c]));
                }
            }
            // A pixel counts once, whether its alpha, its colours or both are off by more than 8
            // of 255.
            off += alpha_diff > 8 || colour_diff > 8;
        }
        // 1024 / 100 is 10 in whole numbers, so up to ten pixels may differ, which leaves room for
        // two renderers smoothing edges differently.
        EXPECT_LE(off, 32 * 32 / 100) << name << ": pixels off";
    }
    std::filesystem::remove_all(dir);
}

TEST_F(window_bitmap_cache, bad_records_are_dropped) {
    test::captured_log log;
    struct bad_case {
        const char *name;
        // Each case starts from a valid record and overwrites one or two fields, so the message
        // can be traced to that change.
        std::function<void(std::uint8_t *)> spoil;
        const char *message;
    };
    const char *outside = "points its pixel data outside the bitmap chunks";
    // The record being spoiled has 8 rows of 16 bytes, 128 in all. A ninth row would need 144, and
    // a byte width of 4 is less than the 16 its pixels take. 8000 rows would have to unpack 128000
    // bytes from those 128.
    const bad_case cases[] = {
        {"bitmap smaller than its header", [](std::uint8_t *r) { test::put_field(r, rec::bitmap_size_offset, 30u); },
            "is smaller than its header"},
        {"data beyond the chunk", [](std::uint8_t *r) { test::put_field(r, rec::data_offset_offset, 0x7FFFFFF0); }, outside},
        {"size beyond the chunk", [](std::uint8_t *r) { test::put_field(r, rec::bitmap_size_offset, 0xFFFFFFF0u); }, outside},
        {"no width", [](std::uint8_t *r) { test::put_field(r, rec::width_offset, 0); }, "has no pixels"},
        {"negative height", [](std::uint8_t *r) { test::put_field(r, rec::height_offset, -3); }, "has no pixels"},
        {"no byte width", [](std::uint8_t *r) { test::put_field(r, rec::byte_width_offset, 0); }, "has no row layout"},
        {"short rows", [](std::uint8_t *r) { test::put_field(r, rec::byte_width_offset, 4); }, "rows too short"},
        {"too tall", [](std::uint8_t *r) { test::put_field(r, rec::height_offset, 9); }, "needs more data than it holds"},
        {"runs too long", [](std::uint8_t *r) { test::put_field(r, rec::compression_offset, 1u); test::put_field(r, rec::height_offset, 8000); },
            "needs more data than it holds"},
        {"huge icon", [](std::uint8_t *r) { test::put_field(r, rec::uid_offset, rec::uid_vector_icon); test::put_field(r, rec::width_offset, 9000); },
            "larger than a driver bitmap"},
        {"long rows", [](std::uint8_t *r) { test::put_field(r, rec::byte_width_offset, 40000); }, "rows longer"},
    };
    for (const auto &c : cases) {
        auto *record = make_plain({4, 8, 12, 32});
        c.spoil(record);
        // The log is shared by all cases and some messages are expected twice, so each case
        // compares with the count just before it.
        const int before = log.count(c.message);
        EXPECT_EQ(cache.get_texture(&driver, bitmap_source::of_server(record), nullptr, nullptr, nullptr), 0u) << c.name;
        EXPECT_EQ(log.count(c.message), before + 1) << c.name;
    }
    // Every refusal has to come before the driver is asked for a bitmap; otherwise a bad record
    // would leave one behind.
    EXPECT_TRUE(driver.created.empty());
    EXPECT_EQ(cache.slots_used(), 0u) << "the cache is unchanged";

    // An unknown compression still uploads, zero-filled.
    auto *odd = make_plain({2, 2, 12, 32}, 0x55);
    test::put_field(odd, rec::compression_offset, 9u);
    gdi_store_command upload;
    EXPECT_NE(cache.get_texture(&driver, bitmap_source::of_server(odd), nullptr, &upload, nullptr), 0u);
    EXPECT_EQ(log.count("Unsupported bitmap format to decode 9"), 1);
    // The source bytes are 0x55, so the 16 zeros show that data which could not be unpacked is not
    // passed on as pixels.
    EXPECT_EQ(uploaded(upload), std::vector<std::uint8_t>(16, 0));
}

// Without a server a record names its pixels by an offset from itself, in guest memory the guest
// may change or free at any time: the record and all of its data are read through guest memory
// at each lookup, and what cannot be read is dropped (this used to read far outside any chunk).
TEST_F(window_bitmap_cache, guest_records_are_read_whole_through_guest_memory_or_dropped) {
    test::captured_log log;
    test::bitmap_record_store guest;
    // With no server port there is no chunk to measure against. The bounds come from guest memory
    // itself, so the cache is given that memory here.
    bitmap_cache serverless(nullptr, epoc94, &guest.memory);
    const auto lookup = [&](std::uint32_t address) {
        return serverless.get_texture(&driver, bitmap_source::at_guest(address), nullptr, nullptr, nullptr);
    };
    const std::uint32_t good = guest.make_plain({4, 8, 12, 32}, 0x33);
    EXPECT_NE(lookup(good), 0u);
    EXPECT_TRUE(serverless.resolves(bitmap_source::at_guest(good)));

    struct bad_case {
        const char *name;
        std::function<void(std::uint8_t *)> spoil;
        const char *message;
    };
    // The record itself stays readable in each case and only what it points to is wrong. The
    // offsets lead far forward and back below address 0, and the size asks for nearly the whole
    // address space.
    const bad_case cases[] = {
        {"data offset far past the record",
            [](std::uint8_t *r) { test::put_field(r, rec::data_offset_offset, 0x40000000); }, "cannot be read"},
        {"data offset before address 0",
            [](std::uint8_t *r) { test::put_field(r, rec::data_offset_offset, std::int32_t{-0x7FFFFFFF}); },
            "outside the address space"},
        {"bitmap size near 4 GB", [](std::uint8_t *r) { test::put_field(r, rec::bitmap_size_offset, 0xFFFFFFF0u); },
            "cannot be read"},
    };
    for (const auto &c : cases) {
        const std::uint32_t record = guest.make_plain({4, 8, 12, 32}, 0x33);
        c.spoil(guest.host(record));
        const int before = log.count(c.message);
        EXPECT_FALSE(serverless.resolves(bitmap_source::at_guest(record))) << c.name;
        EXPECT_EQ(lookup(record), 0u) << c.name;
        // The count is taken before both calls, so resolves() and the lookup may add only one
        // message between them.
        EXPECT_EQ(log.count(c.message), before + 1) << c.name;
    }

    // The guest frees the pages of a record it drew before: the next lookup drops it.
    const std::uint32_t freed = guest.make_plain({64, 64, 12, 32}, 0x44);
    EXPECT_NE(lookup(freed), 0u);
    // Takes away the header and all 64 * 64 * 4 bytes of pixels. The cache already holds a texture
    // for this address, and it must not hand that out for a record that can no longer be read.
    guest.decommit(freed, rec::size + 64 * 64 * 4);
    EXPECT_FALSE(serverless.resolves(bitmap_source::at_guest(freed)));
    EXPECT_EQ(lookup(freed), 0u);
    std::uint8_t copy[rec::size];
    EXPECT_FALSE(serverless.read_record(bitmap_source::at_guest(freed), copy));
    // A cache given no guest memory reads no guest record.
    EXPECT_EQ(cache.get_texture(&driver, bitmap_source::at_guest(good), nullptr, nullptr, nullptr), 0u);
}

TEST_F(window_bitmap_cache, update_callbacks_run_before_the_lookup) {
    auto *record = make_plain({2, 2, 12, 32});
    int calls = 0;
    // The callback changes a pixel each time it runs. If the lookup took its hash before running
    // it, the change would be seen one lookup late.
    auto update = std::make_shared<std::function<void()>>([&] {
        calls++;
        data_of(record)[0]++;
    });
    EXPECT_TRUE(cache.retain_bitmap_texture(bitmap_source::of_server(record), update));
    // A second registration is refused while the first callback is alive, and it does not make the
    // callback run twice per lookup, as the count of 2 shows.
    EXPECT_FALSE(cache.retain_bitmap_texture(bitmap_source::of_server(record), update));
    graphics_command_builder builder;
    cache.get_texture(&driver, bitmap_source::of_server(record), &builder, nullptr, nullptr);
    cache.get_texture(&driver, bitmap_source::of_server(record), &builder, nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(count_of(builder, drivers::opcode_update_bitmap), 2u) << "each update changed the pixels";
    // The test holds the only owning pointer. After this the cache can no longer run the callback,
    // so the count stays at 2 and the bitmap is free to take a new one.
    update.reset();
    cache.get_texture(&driver, bitmap_source::of_server(record), &builder, nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(cache.retain_bitmap_texture(bitmap_source::of_server(record), std::make_shared<std::function<void()>>([] {})));
}

TEST_F(window_bitmap_cache, built_in_palettes_serve_without_a_server) {
    // The same index means different colours in the two palettes: entry 1 is 0xCCFFFF in one and
    // 0x000033 in the other. The version given to a cache therefore decides what its pixels look
    // like.
    EXPECT_EQ(builtin_palette(epoc6)[1], 0xCCFFFFu);
    EXPECT_EQ(builtin_palette(epoc6)[214], 0x330000u);
    EXPECT_EQ(builtin_palette(epoc6)[255], 0xFFFFFFu);
    EXPECT_EQ(builtin_palette(epoc95)[1], 0x000033u);
    EXPECT_EQ(builtin_palette(epoc95)[108], 0x111111u);
    EXPECT_EQ(builtin_palette(epoc95)[148], 0x990000u);
    EXPECT_EQ(builtin_palette(epoc95)[253], 0xFFFF99u);

    // A guest record in guest memory, with no server to give a palette.
    test::bitmap_record_store guest;
    bitmap_cache serverless(nullptr, epoc6, &guest.memory);
    // The single pixel has index 1, and its row is padded to 4 bytes. It comes out as entry 1 of
    // the epoc6 palette, 0xCCFFFF with its highest byte first, and one zero of padding.
    const std::uint32_t record = guest.make({1, 1, 6, 8}, {1, 0, 0, 0});
    gdi_store_command upload;
    ASSERT_NE(serverless.get_texture(&driver, bitmap_source::at_guest(record), nullptr, &upload, nullptr), 0u);
    EXPECT_EQ(uploaded(upload), (std::vector<std::uint8_t>{0xCC, 0xFF, 0xFF, 0}));
}

// Random records of every geometry and compression, with random data: nothing may read or
// write outside the chunk or the buffers (run under AddressSanitizer).
TEST_F(window_bitmap_cache, random_records_are_handled_safely) {
    test::captured_log log;
    // Modes whose conversion reads more of a row than the record's depth gives it: the rows
    // past the data read as zeros.
    for (const bitmap_spec &mismatched : {bitmap_spec{64, 3, 5, 1, 8}, bitmap_spec{64, 3, 6, 1, 8},
             bitmap_spec{64, 3, 3, 1, 8}, bitmap_spec{33, 2, 6, 2, 12}}) {
        // The data is what the byte width gives, 8 * 3 = 24 bytes. Mode 5 takes half a byte for
        // each pixel, so 64 pixels would read 32 bytes a row and 96 in all, well past the end.
        const std::size_t size = static_cast<std::size_t>(mismatched.byte_width) * mismatched.height;
        gdi_store_command upload;
        ASSERT_NE(cache.get_texture(&driver, bitmap_source::of_server(make_bitmap(mismatched, std::vector<std::uint8_t>(size, 0xFF))), nullptr,
                      &upload, nullptr),
            0u);
        // The size of the output follows the width alone: 64 pixels give rows of 192 bytes and 576
        // for three rows, while 33 pixels give 100 and 200 for two.
        EXPECT_EQ(upload.payload.bitmap_upload.buffer_size,
            ((static_cast<std::size_t>(mismatched.width) * 3 + 3) & ~3u) * mismatched.height);
    }
    std::mt19937 rng(2024);
    // The values are 64 bits wide so that -1 and 0xFFFFFFFF can stand in such lists side by side;
    // the caller then casts to the type of the field.
    const auto pick = [&](std::initializer_list<std::int64_t> values) {
        return *(values.begin() + rng() % values.size());
    };
    for (int round = 0; round < 400; round++) {
        std::vector<std::uint8_t> data(rng() % 600);
        for (auto &b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        bitmap_spec spec;
        spec.width = static_cast<std::int32_t>(pick({-1, 0, 1, 3, 17, 33, 64, 0x7FFFFFFF}));
        // The extremes are there for the arithmetic: 0x40000000 rows of 4 bytes are 0 in 32 bits,
        // which would pass any size check done in that width.
        spec.height = static_cast<std::int32_t>(pick({-5, 0, 1, 2, 9, 40, 0x40000000}));
        spec.mode = static_cast<std::uint32_t>(pick({0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 200}));
        spec.bpp = static_cast<std::uint32_t>(pick({0, 1, 2, 4, 8, 12, 16, 24, 32, 33, 0xFFFFFFFF}));
        spec.byte_width = static_cast<std::int32_t>(pick({-4, 1, 4, 8, 12, 100, 0x7FFFFFFF}));
        spec.compression = static_cast<std::uint32_t>(pick({0, 1, 2, 3, 4, 5, 51, 54}));
        spec.uid = rng() % 4 == 0 ? rec::uid_vector_icon : rec::uid_bitmap;
        auto *record = make_bitmap(spec, data);
        if (rng() % 3 == 0) {
            // One record in three loses the size that matched its data, so the size may now be
            // below the header, past the chunk or anything between.
            test::put_field(record, rec::bitmap_size_offset, static_cast<std::uint32_t>(rng()));
        }
        if (rng() % 5 == 0) {
            // Header sizes from 0 to 79 fall on both sides of the 40 bytes that the hash test
            // takes for a header.
            test::put_field(record, rec::header_size_offset, static_cast<std::uint32_t>(rng() % 80));
        }
        graphics_command_builder builder;
        gdi_store_command upload;
        cache.get_texture(&driver, bitmap_source::of_server(record), &builder, &upload, nullptr);
        // Starting over keeps room for the next record, whose data is at most 599 bytes. Old
        // records are then overwritten in place, which the cache has to notice from their
        // contents.
        if (fbs.used > fbs.chunk.size() - 4096) {
            fbs.used = 0;
        }
    }
    // No result is compared in the random rounds. Getting here without a crash or a sanitizer
    // report is what they check.
    SUCCEED();
}

} // namespace
} // namespace ulmaro::epoc
