// The font and bitmap server's bitmap side: initialisation per OS version, the session's
// requests, the guest bitmap record, shared bitmaps and loading from MBM files. The MBM files
// and the bytes each bitmap must hold come from make_mbm.py, written from the file layout with
// its own run-length encoders.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fbs_machine.h"
#include "kernel/mutex.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/display_mode.h"

namespace ulmaro::test {
namespace {

// These are the numbers a client of the newer versions sends. The epoc6 and epoc81a tests send the
// older numbering instead, which fbs_request_for_eka1 maps first: 19 becomes 55 and 17 becomes 15.
// Sending request_duplicate (16) from such a client would therefore arrive as 14, so these
// constants can't be reused there unchecked.
constexpr std::int32_t request_handshake = 0;
constexpr std::int32_t request_close = 2;
constexpr std::int32_t request_pixel_twips = 11;
constexpr std::int32_t request_duplicate = 16;
constexpr std::int32_t request_load = 17;
constexpr std::int32_t request_load_by_name = 55;

// The offset is the address_offset a request answered, counted from the base of the shared chunk,
// where the record lies even when its pixels are in the large chunk. It is added as it stands, so
// check the answer's code before calling this.
epoc::bitwise_bitmap *record_at(fbs_machine &m, std::uint32_t offset) {
    return reinterpret_cast<epoc::bitwise_bitmap *>(m.fbs->shared_chunk_base + offset);
}

// The generated files, placed in C:\Data\.
struct mbm_files {
    // The files are generated anew for each machine, so python3 must be on the path. A failing
    // script is reported through EXPECT and does not stop the test; the loads after it then fail
    // too, and the first message, which carries the script's output including its error stream, is
    // the one to read.
    explicit mbm_files(fbs_machine &m) {
        folder = m.host(drive_c, "Data");
        std::filesystem::create_directories(folder);
        int status = -1;
        const std::string output = run_command(std::string("python3 ") + ULMARO_SOURCE_DIR +
            "/tests/services/fbs/make_mbm.py --out " + folder + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
    }
    // The expected bytes lie beside the MBM file under its full name and the bitmap's index:
    // raw("plain.mbm", 1) reads plain.mbm.1.raw.
    std::vector<std::uint8_t> raw(const std::string &name, int index) const {
        return read_host_file(folder + "/" + name + "." + std::to_string(index) + ".raw");
    }
    std::string folder;
};

// Loads by name with the 12-byte record of layout levels 0-2; the answer.
struct load_answer {
    std::int32_t code = 0;
    bitmap_handle_info info;
};
// The three words of the record are the index, the share flag and a zero. A record_size of 8 drops
// the last word, which is how the short record test uses it; more than 12 would read past the
// array.
load_answer load_by_name(fbs_machine &m, fbs_client &c, const std::u16string &name, std::uint32_t index,
    bool share, std::uint32_t record_size = 12) {
    const std::uint32_t record[3] = {index, share ? 1u : 0u, 0};
    const std::uint32_t out = m.answer(c);
    const std::uint32_t in = m.des8(c.fs, std::string(reinterpret_cast<const char *>(record), record_size), 12);
    load_answer a;
    a.code = m.send_fbs(c, request_load_by_name,
        kernel::ipc_arg(out, in, m.des16(c.fs, name), 0, fs_flags(arg_des8, arg_desc8, arg_desc16)));
    // The answer is read back whatever the code was, so info means something only when code is 0.
    // Tests of failures look at code alone.
    a.info = m.read_record<bitmap_handle_info>(c.fs, out);
    return a;
}

// The pixel bytes of the loaded bitmap equal the generator's, with the record's header.
void expect_loaded(fbs_machine &m, const load_answer &a, const std::vector<std::uint8_t> &raw,
    std::uint32_t width, std::uint32_t height) {
    // ASSERT in a helper leaves just the helper: the calling test goes on after a failure here. It
    // also needs a void return type, so this function can't be made to return a result while it
    // uses ASSERT.
    ASSERT_EQ(a.code, 0);
    epoc::bitwise_bitmap *record = record_at(m, a.info.address_offset);
    EXPECT_EQ(record->uid, epoc::bitwise_bitmap_uid);
    EXPECT_EQ(record->header.compression, 0u);
    EXPECT_EQ(record->compressed_in_ram, 0);
    // The size in the header counts its own 40 bytes and the unpacked pixels. A file stored with
    // run-length encoding must give the unpacked count here, not the packed one.
    EXPECT_EQ(record->header.bitmap_size, 40 + raw.size());
    EXPECT_EQ(record->header.size_pixels_x, width);
    EXPECT_EQ(record->header.size_pixels_y, height);
    const std::uint8_t *pixels = record->data_pointer(*m.fbs);
    // The bound is checked before the pixels are copied. chunk_bytes_after answers 0 for an
    // address outside the chunks, so a wrong data pointer ends the helper here instead of making
    // the next line read stray memory.
    ASSERT_GE(m.fbs->chunk_bytes_after(pixels), raw.size());
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + raw.size()), raw);
}

// Initialisation

struct version_case {
    epocver version;
    std::uint64_t shared_max;
    std::uint64_t large_max;
    // The layout level while the server alone holds the large bitmap mutex. A guest opening that
    // mutex can change it, as the next test shows for epoc94.
    std::int32_t level;
    // Whether request 0 answers with a new connection id, or answers 0 and takes the session's
    // handle as the id.
    bool handshake_gives_id;
};

TEST(fbs_server, first_connect_makes_chunks_and_mutex_per_version) {
    const version_case cases[] = {
        {epoc6, 0x600000, 0x6000000, 5, false},
        {epoc7, 0x600000, 0x6000000, 4, false},
        {epoc81a, 0x600000, 0x6000000, 3, false},
        {epoc81b, 0x200000, 0x6000000, 3, false},
        {epoc93fp1, 0x200000, 0x6000000, 2, false},
        {epoc93fp2, 0x200000, 0x6000000, 0, false},
        {epoc94, 0x200000, 0x6000000, 0, true},
        {epoc95, 0x200000, 0x8000000, 0, true},
    };
    // Each row gets its own machine, because initialisation happens once per server and depends on
    // the version. Before the first connect there are no chunks, so a general allocation must
    // answer null and not reach for an allocator.
    for (const version_case &t : cases) {
        SCOPED_TRACE(static_cast<int>(t.version));
        fbs_machine m(t.version);
        EXPECT_FALSE(m.fbs->initialised());
        EXPECT_EQ(m.fbs->allocate_general_data(4), nullptr);
        fbs_client c = m.make_fbs_client();
        fbscli *cli = m.connect_fbs(c);
        ASSERT_NE(cli, nullptr);
        ASSERT_TRUE(m.fbs->initialised());
        EXPECT_EQ(m.fbs->shared_chunk->object_name(), "FbsSharedChunk");
        EXPECT_EQ(m.fbs->large_chunk->object_name(), "FbsLargeChunk");
        EXPECT_EQ(m.fbs->shared_chunk->max_size(), t.shared_max);
        EXPECT_EQ(m.fbs->large_chunk->max_size(), t.large_max);
        EXPECT_EQ(m.fbs->shared_chunk->committed(), 0x10000u);
        EXPECT_EQ(m.fbs->large_data_header_size, t.version >= epoc95 ? 8u : 0u);
        EXPECT_EQ(m.fbs->legacy_level(), t.level);
        // The count runs to the end of the committed memory, not of the reserved range: 0x10000
        // bytes here, though the chunk may grow to 0x200000 or 0x600000. The address just past the
        // committed part, and a host variable outside the chunks, both give 0.
        EXPECT_EQ(m.fbs->chunk_bytes_after(m.fbs->shared_chunk_base), 0x10000u);
        EXPECT_EQ(m.fbs->chunk_bytes_after(m.fbs->shared_chunk_base + 0x10000), 0u);
        EXPECT_EQ(m.fbs->chunk_bytes_after(&c), 0u);
        ASSERT_NE(m.fbs->large_bitmap_access_mutex, nullptr);
        EXPECT_EQ(m.fbs->large_bitmap_access_mutex->object_name(), "FbsLargeBitmapAccess");
        // The one access is the server's own. Layout detection relies on this starting count, so
        // another handle held by the server would look like a guest's open.
        EXPECT_EQ(m.fbs->large_bitmap_access_mutex->get_access_count(), 1);
        // The session's glyph record exists only for the oldest layouts.
        EXPECT_EQ(cli->glyph_record != nullptr, t.level > 2);

        // The handle is set before the handshake because the older versions copy it into
        // connection_id. The versions that give ids ignore it and count up, so two handshakes on
        // one session answer 0x1235 and then 0x1236.
        c.ss->set_handle(0x4321);
        const std::int32_t first = m.send_fbs(c, request_handshake);
        if (t.handshake_gives_id) {
            EXPECT_EQ(first, 0x1235);
            EXPECT_EQ(m.send_fbs(c, request_handshake), 0x1236);
        } else {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(cli->connection_id, 0x4321u);
        }
    }
}

TEST(fbs_server, layout_level_follows_guest_opens_of_the_mutex) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    bool current = true;
    bool dirty = true;
    EXPECT_EQ(m.fbs->bitmap_layout_flags(current, dirty), 0);
    // The extra handle stands for a guest opening the mutex by itself. The level moves from 0 to 1
    // although the server was initialised long before, so it must be worked out when asked for and
    // not stored at the first connect.
    m.kern().add_handle_for_thread(c.fs.thr, m.fbs->large_bitmap_access_mutex, kernel::owner_process);
    EXPECT_EQ(m.fbs->legacy_level(), 1);
    EXPECT_EQ(m.fbs->bitmap_layout_flags(current, dirty), 1);
    EXPECT_TRUE(current);
    EXPECT_TRUE(dirty);
}

TEST(fbs_server, session_requests_and_unhandled_numbers) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    // Handle 0 names no object and answers -8. Numbers with no handler answer -5, so a client can
    // tell a bad handle from a request the server doesn't have.
    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(0, 0)), -8);
    EXPECT_EQ(m.send_fbs(c, request_pixel_twips, kernel::ipc_arg(11, 12, 0)), 0);
    EXPECT_EQ(m.fbs->pixel_size_in_twips[0], 11);
    EXPECT_EQ(m.fbs->pixel_size_in_twips[1], 12);
    EXPECT_EQ(m.send_fbs(c, 59), -5);
    EXPECT_EQ(m.send_fbs(c, 1), -5);
    EXPECT_EQ(m.send_fbs(c, 75), -5);
}

TEST(fbs_server, eka1_request_numbers) {
    // The mapping is no single shift. 11 and below stay in the rows here, 12, 13 and 19 go to
    // newer numbers of their own, and 14 to 18 and 20 to 34 drop by two, as 27 becomes 25. 35 and
    // 60 stay as they are, so 13 and 35 both end at 35.
    const std::pair<std::int32_t, std::int32_t> table[] = {
        {0, 0}, {11, 11}, {12, 33}, {13, 35}, {14, 12}, {15, 13}, {16, 14}, {17, 15}, {18, 16}, {19, 55},
        {20, 18}, {27, 25}, {33, 31}, {34, 32}, {35, 35}, {60, 60},
    };
    for (const auto &[eka1, mapped] : table) {
        EXPECT_EQ(fbs_request_for_eka1(eka1), mapped) << eka1;
    }
}

// Records and shared bitmaps

TEST(fbs_bitmap, record_of_a_small_16_bit_bitmap) {
    // No client connects in this test: create_bitmap has to initialise the server itself. The
    // sizes follow from the depth: 10 pixels of 16 bits make a row of 20 bytes, and 10 rows with
    // the 40-byte header make 240.
    fbs_machine m(epoc94);
    fbsbitmap_create_info info;
    info.width = 10;
    info.height = 10;
    info.display_mode = 7;
    fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
    ASSERT_NE(bmp, nullptr);
    ASSERT_TRUE(m.fbs->initialised());
    const epoc::bitwise_bitmap *r = bmp->bitmap;
    EXPECT_EQ(r->uid, epoc::bitwise_bitmap_uid);
    EXPECT_EQ(r->heap, 0xDEADFB88u);
    EXPECT_EQ(r->pile, 0xDEADFB55u);
    EXPECT_EQ(r->byte_width, 20);
    EXPECT_EQ(r->header.bitmap_size, 240u);
    EXPECT_EQ(r->header.header_len, 40u);
    EXPECT_EQ(r->header.size_twips_x, 90u);
    EXPECT_EQ(r->header.bit_per_pixels, 16u);
    EXPECT_EQ(r->header.color, 1u);
    EXPECT_EQ(r->settings_.initial_display_mode(), 7);
    EXPECT_EQ(r->settings_.current_display_mode(), 7);
    // A bitmap made directly has no reference yet. It can be found by its id, but the first handle
    // or reference is what brings it under counting; the window server's port differs in answering
    // with a count of 1.
    EXPECT_EQ(bmp->count, 0);
    EXPECT_EQ(m.fbs->find_object_by_id(bmp->id), bmp);
}

TEST(fbs_bitmap, reserved_rows_and_white_pixels_of_a_large_bitmap) {
    for (const epocver version : {epoc94, epoc95}) {
        SCOPED_TRACE(static_cast<int>(version));
        fbs_machine m(version);
        fbsbitmap_create_info info;
        info.width = 100;
        info.height = 100;
        info.display_mode = 11;
        fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
        ASSERT_NE(bmp, nullptr);
        // Rows are 400 bytes, so 15 reserved rows take 6,000. The block of at least 52,000 bytes
        // holds those 6,000, the 40,000 bytes of pixels and as much room again behind them. On
        // epoc95 another 8 bytes of header come first, which gives 52,008 and a distance of 6,008.
        EXPECT_EQ(bmp->reserved_height, 15u);
        const epoc::bitwise_bitmap *r = bmp->bitmap;
        EXPECT_EQ(r->offset_from_me, 0);
        EXPECT_EQ(r->byte_width, 400);
        std::uint8_t *pixels = bmp->bitmap->data_pointer(*m.fbs);
        // With offset_from_me at 0 the data offset counts from the base of the large chunk. It
        // doesn't include the 8 header bytes of epoc95, so whoever turns it into a pointer must
        // add them, as data_pointer does.
        EXPECT_EQ(pixels, m.fbs->large_chunk_base + r->data_offset + (version >= epoc95 ? 8 : 0));
        // The block the pixels lie in starts 6,000 bytes (plus the 8 header bytes) before them.
        const auto &allocator = *m.fbs->large_chunk_allocator;
        const std::uint8_t *start = nullptr;
        for (const auto &block : allocator.blocks) {
            const std::uint8_t *b = allocator.base + block.offset;
            // Blocks no longer in use stay in the allocator's list, so the address range alone
            // would not show that the pixels have a block of their own.
            if (block.active && pixels >= b && pixels < b + block.size) {
                start = b;
                EXPECT_GE(block.size, version >= epoc95 ? 52008u : 52000u);
            }
        }
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(pixels - start, version >= epoc95 ? 6008 : 6000);
        EXPECT_EQ(std::count(pixels, pixels + 40000, 0xFF), 40000);
    }
}

TEST(fbs_bitmap, placement_and_reserved_rows_by_size) {
    fbs_machine m(epoc81a);
    // At one byte per pixel these take 4,000, 70,000 and 600 bytes, and the middle one goes to the
    // large chunk. The reserved rows don't simply grow with the height: 6 of 40 is 15 per cent,
    // the same share of 700 would be 105 but the answer is 50, and 6 rows get none.
    const struct {
        std::int32_t width, height;
        bool shared_heap;
        std::uint32_t reserved;
    } cases[] = {{100, 40, true, 6}, {100, 700, false, 50}, {100, 6, true, 0}};
    for (const auto &t : cases) {
        fbsbitmap_create_info info;
        info.width = t.width;
        info.height = t.height;
        info.display_mode = 4;
        fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, false);
        ASSERT_NE(bmp, nullptr);
        // offset_from_me tells how to read data_offset: 1 for data in the shared heap, counted
        // from the record, and 0 for data in the large chunk, counted from its base. A wrong flag
        // would send data_pointer into the wrong chunk.
        EXPECT_EQ(bmp->bitmap->offset_from_me, t.shared_heap ? 1 : 0) << t.height;
        EXPECT_EQ(bmp->reserved_height, t.reserved) << t.height;
        // Level 3 keeps the width in the settings' high half.
        EXPECT_EQ(bmp->bitmap->settings_.flags >> 16, static_cast<std::uint32_t>(t.width));
        const std::uint8_t *pixels = bmp->bitmap->data_pointer(*m.fbs);
        EXPECT_GE(m.fbs->chunk_bytes_after(pixels), static_cast<std::uint64_t>(t.width * t.height));
    }
}

TEST(fbs_bitmap, empty_bitmaps_initial_data_and_refused_sizes) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    fbsbitmap_create_info empty;
    empty.display_mode = 12;
    // Width and height stay at their defaults, so there is a record but no pixel data: the data
    // offset is 0 and the size is the 40-byte header alone. Code that reads pixels must allow for
    // such bitmaps.
    fbsbitmap *none = m.fbs->create_bitmap(empty, true, true, true);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->bitmap->data_offset, 0);
    EXPECT_EQ(none->bitmap->header.bitmap_size, 40u);

    const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    fbsbitmap_create_info given;
    given.width = 1;
    given.height = 1;
    given.display_mode = 12;
    given.initial_data = data;
    // One pixel of 32 bits needs 4 bytes, so the last two of the six given lie outside the initial
    // data and are not compared.
    given.initial_data_size = 4;
    fbsbitmap *with = m.fbs->create_bitmap(given, true, true, true);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(with->reserved_height, 0u);
    EXPECT_EQ(std::memcmp(with->bitmap->data_pointer(*m.fbs), data, 4), 0);

    // Larger than the large chunk: nothing is left allocated.
    const std::size_t before = m.active_blocks();
    fbsbitmap_create_info huge;
    huge.width = 20000;
    huge.height = 20000;
    // 20,000 x 20,000 pixels of 4 bytes come to 1,600,000,000 bytes, while the large chunk of
    // epoc94 ends at 0x6000000, about 100 million. The record may be allocated before the data
    // fails, so the block count is compared with the one taken just before, when the two earlier
    // bitmaps already existed.
    huge.display_mode = 12;
    EXPECT_EQ(m.fbs->create_bitmap(huge, true, true, true), nullptr);
    huge.width = -1;
    EXPECT_EQ(m.fbs->create_bitmap(huge, true, true, true), nullptr);
    EXPECT_EQ(m.active_blocks(), before);
}

TEST(fbs_bitmap, duplicate_answers_and_release_by_the_last_handle) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const std::size_t baseline = m.active_blocks();
    fbsbitmap_create_info info;
    info.width = 8;
    info.height = 8;
    info.display_mode = 12;
    fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
    ASSERT_NE(bmp, nullptr);
    // The id and the offset are copied while the bitmap lives. The last close destroys it, and bmp
    // must not be read after that.
    const std::uint32_t id = bmp->id;
    const std::uint32_t offset = m.fbs->record_offset(bmp->bitmap);

    const std::uint32_t narrow = m.answer(c, 12);
    EXPECT_EQ(m.send_fbs(c, request_duplicate, kernel::ipc_arg(id, narrow, 0, 0, fs_flags(arg_int, arg_des8))), 0);
    const bitmap_handle_info first = m.read_record<bitmap_handle_info>(c.fs, narrow);
    EXPECT_EQ(first.server_handle, id);
    EXPECT_EQ(first.address_offset, offset);

    // In the wide layout the answer fills the last 12 bytes of the 544, so it starts at 532. The
    // server picks the place by the length of the descriptor, and the same request serves both
    // layouts.
    const std::uint32_t wide = m.answer(c, 544, 544);
    EXPECT_EQ(m.send_fbs(c, request_duplicate, kernel::ipc_arg(id, wide, 0, 0, fs_flags(arg_int, arg_des8))), 0);
    const std::string bytes = m.read8(c.fs, wide);
    ASSERT_EQ(bytes.size(), 544u);
    bitmap_handle_info second;
    std::memcpy(&second, bytes.data() + 532, sizeof(second));
    EXPECT_EQ(second.server_handle, id);
    EXPECT_EQ(second.address_offset, offset);
    EXPECT_NE(second.handle, first.handle);
    EXPECT_EQ(bmp->count, 2);

    EXPECT_EQ(m.send_fbs(c, request_duplicate, kernel::ipc_arg(id + 100, narrow, 0, 0, fs_flags(arg_int, arg_des8))), -8);
    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(first.handle, 0)), 0);
    // The second close of one handle fails and must leave the count alone; otherwise the bitmap
    // would go while the second handle still holds it. The object and its blocks disappear with
    // the close that follows.
    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(first.handle, 0)), -8);
    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(second.handle, 0)), 0);
    EXPECT_EQ(m.fbs->find_object_by_id(id), nullptr);
    EXPECT_EQ(m.active_blocks(), baseline);
}

TEST(fbs_bitmap, window_server_port_creates_and_reads_bitmaps) {
    fbs_machine m(epoc94);
    epoc::fbs_object_lookup &lookup = *m.fbs;
    epoc::ref_count_object *made = lookup.create_bitmap(4, 3, 12);
    ASSERT_NE(made, nullptr);
    // The port hands over one reference, which the caller gives back with release at the end of
    // the test. Nothing else holds this bitmap, so that release destroys it.
    EXPECT_EQ(made->count, 1);
    const std::uint8_t *record = lookup.bitmap_record(made);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(epoc::bitmap_record::field<std::int32_t>(record, epoc::bitmap_record::width_offset), 4);
    const epoc::fbs_bitmap_rows rows = lookup.bitmap_rows(made);
    EXPECT_EQ(rows.data, m.fbs->bitmap_data_pointer(record));
    EXPECT_EQ(rows.width, 4);
    EXPECT_EQ(rows.height, 3);
    EXPECT_EQ(rows.byte_width, 16);
    EXPECT_EQ(rows.display_mode, 12);
    EXPECT_EQ(lookup.find_object_by_id(made->id), made);
    EXPECT_EQ(lookup.get_bitmap_from_guest_address(0x1234), nullptr);
    EXPECT_EQ(m.fbs->default_palette()[0], epoc::builtin_palette(epoc94)[0]);

    // The layout the port answers is the server's own: the guest rewriting the record's data
    // offset and byte width moves nothing, and a freed bitmap's record answers none.
    auto *writable = const_cast<std::uint8_t *>(record);
    // The rows read before the forging are the measure for what follows. Followed literally, the
    // new values would put the data 0x100 bytes before its base with rows of almost 2 GB, so a
    // layout still equal to the old rows can't have come from the record.
    const std::int32_t forged[] = {-0x100, 0x7FFFFFF0};
    std::memcpy(writable + epoc::bitmap_record::data_offset_offset, &forged[0], 4);
    std::memcpy(writable + epoc::bitmap_record::byte_width_offset, &forged[1], 4);
    epoc::fbs_live_bitmap live;
    ASSERT_TRUE(m.fbs->live_bitmap(record, live));
    EXPECT_EQ(live.id, made->id);
    const epoc::fbs_bitmap_layout &layout = live.layout;
    EXPECT_EQ(layout.data, rows.data);
    // Three rows of 16 bytes need 48. The capacity may be larger, since it describes the room
    // available and not the size of the picture.
    EXPECT_GE(layout.capacity, 48u);
    EXPECT_EQ(layout.width, 4u);
    EXPECT_EQ(layout.height, 3u);
    EXPECT_EQ(layout.byte_width, 16u);
    EXPECT_EQ(layout.bits_per_pixel, 32u);
    EXPECT_EQ(layout.display_mode, 12);
    EXPECT_FALSE(layout.compressed);
    // The lookup takes the address of a record. An address inside the same bitmap's pixels is no
    // match, nor is the record's own address once the bitmap has been released, although the
    // memory there can still be compared.
    EXPECT_FALSE(m.fbs->live_bitmap(rows.data, live));
    made->release();
    EXPECT_FALSE(m.fbs->live_bitmap(record, live));
}

TEST(fbs_bitmap, rom_records_are_wrapped_only_when_whole) {
    fbs_machine m(epoc94);
    constexpr std::uint32_t rom_base = 0x80000000;
    constexpr std::uint32_t rom_size = 0x2000;
    std::string image(rom_size, '\0');
    const std::uint32_t uid = epoc::bitwise_bitmap_uid;
    std::memcpy(image.data() + 0x100, &uid, 4);
    // A record whose first word is the last word of the ROM.
    std::memcpy(image.data() + rom_size - 4, &uid, 4);
    const std::string path = m.root / "rom.img";
    write_file(path, image);
    ASSERT_TRUE(m.kern().map_rom(rom_base, path));
    // The mapping supplies the memory, while the header gives the range in which the server looks
    // for ROM addresses. Both must be set and agree before an address is resolved.
    m.machine->rom_image.header.rom_base = rom_base;
    m.machine->rom_image.header.uncompressed_size = rom_size;

    epoc::ref_count_object *wrapped = m.fbs->get_bitmap_from_guest_address(rom_base + 0x100);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->count, 1);
    // The wrapper is kept: a second lookup of the address gives the same object, so its identity
    // stays stable for callers that hold it.
    EXPECT_EQ(m.fbs->get_bitmap_from_guest_address(rom_base + 0x100), wrapped);
    const std::uint8_t *record = m.fbs->bitmap_record(wrapped);
    EXPECT_EQ(m.fbs->chunk_bytes_after(record), rom_size - 0x100);
    // A header that claims more than was mapped names no block at all: nothing past the mapping
    // is reached through it.
    m.machine->rom_image.header.uncompressed_size = rom_size * 16;
    EXPECT_EQ(m.fbs->chunk_bytes_after(record), 0u);
    EXPECT_EQ(m.fbs->chunk_bytes_after(record + (rom_size - 0x100)), 0u);
    // The true size goes back before the refusals below, so that each is refused for its own
    // reason: a record cut off after its first 4 bytes, a word that isn't the bitmap uid, the
    // address just past the ROM and one far outside it.
    m.machine->rom_image.header.uncompressed_size = rom_size;
    // A ROM record has no data the server laid out.
    epoc::fbs_live_bitmap live;
    EXPECT_FALSE(m.fbs->live_bitmap(record, live));
    EXPECT_EQ(m.fbs->get_bitmap_from_guest_address(rom_base + rom_size - 4), nullptr);
    EXPECT_EQ(m.fbs->get_bitmap_from_guest_address(rom_base + 0x200), nullptr);
    EXPECT_EQ(m.fbs->get_bitmap_from_guest_address(rom_base + rom_size), nullptr);
    EXPECT_EQ(m.fbs->get_bitmap_from_guest_address(0x1000), nullptr);
}

TEST(fbs_bitmap, create_request_replies_by_record_length) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const auto flags = fs_flags(arg_des8, arg_des8);
    // Width, height and display mode go in; the other three words are room for the handle, the
    // server handle and the record offset. In this layout the server answers in the same
    // descriptor it read, which is why argument 1 is 0.
    std::int32_t spec[6] = {10, 4, 12, 0, 0, 0};
    const std::uint32_t short_record = m.des8(c.fs, std::string(reinterpret_cast<char *>(spec), 24), 24);
    ASSERT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(short_record, 0, flags)), 0);
    std::int32_t reply[6] = {};
    std::memcpy(reply, m.read8(c.fs, short_record).data(), 24);
    EXPECT_EQ(reply[0], 10);
    EXPECT_EQ(reply[2], 12);
    epoc::bitwise_bitmap *r = record_at(m, static_cast<std::uint32_t>(reply[5]));
    EXPECT_EQ(r->header.size_pixels_x, 10u);
    // Ten pixels of 32 bits make a row of 40 bytes, so four rows take 160 beside the 40-byte
    // header.
    EXPECT_EQ(r->header.bitmap_size, 40u + 160u);
    EXPECT_EQ(m.fbs->obj_container.get<fbsbitmap>(static_cast<std::uint32_t>(reply[4]))->bitmap, r);
    EXPECT_NE(reply[3], 0);

    // A 20-byte record is the short layout, clamped.
    const std::uint32_t shorter = m.des8(c.fs, std::string(reinterpret_cast<char *>(spec), 20), 24);
    EXPECT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(shorter, 0, flags)), 0);

    // The extended layout answers in argument 1 and gives an extended bitmap room for its pixels.
    const std::int32_t ext[7] = {8, 8, 0, 0, 12, static_cast<std::int32_t>(epoc::extended_bitmap_uid), 16};
    const std::uint32_t out = m.answer(c);
    ASSERT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(m.des8(c.fs, std::string(reinterpret_cast<const char *>(ext), 28), 28),
        out, flags)), 0);
    const bitmap_handle_info info = m.read_record<bitmap_handle_info>(c.fs, out);
    epoc::bitwise_bitmap *er = record_at(m, info.address_offset);
    EXPECT_EQ(er->uid, epoc::extended_bitmap_uid);
    // Rendered at 32 bits, 8 x 8 pixels need 256 bytes. The room follows from these and not from
    // the last word of the request, 16; with that little, request 16 could not later turn the
    // bitmap into plain pixels in place.
    EXPECT_EQ(er->header.bitmap_size, 40u + 256u);

    // The wide layout comes back whole with the answer at its end.
    std::string wide(544, '\x5A');
    std::memcpy(wide.data(), spec, 12);
    const std::uint32_t wide_record = m.des8(c.fs, wide, 544);
    ASSERT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(wide_record, 0, flags)), 0);
    const std::string back = m.read8(c.fs, wide_record);
    ASSERT_EQ(back.size(), 544u);
    // The middle 520 bytes belong to the client and must return unchanged. The answer may be
    // written from byte 532 on and nowhere before it.
    EXPECT_EQ(back.substr(12, 520), wide.substr(12, 520));
    bitmap_handle_info wide_info;
    std::memcpy(&wide_info, back.data() + 532, 12);
    EXPECT_EQ(record_at(m, wide_info.address_offset)->header.size_pixels_y, 4u);

    const std::size_t before = m.active_blocks();
    const std::int32_t negative[6] = {-5, 4, 12, 0, 0, 0};
    EXPECT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(m.des8(c.fs, std::string(reinterpret_cast<const char *>(negative), 24), 24), 0,
        flags)), -6);
    // 30,000 x 30,000 x 4 is 3,600,000,000 bytes, more than a signed 32-bit integer holds. The
    // refusal as too large, -4, and not as a bad argument, -6, needs a size that doesn't turn
    // negative on the way.
    const std::int32_t huge[6] = {30000, 30000, 12, 0, 0, 0};
    EXPECT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(m.des8(c.fs, std::string(reinterpret_cast<const char *>(huge), 24), 24), 0,
        flags)), -4);
    EXPECT_EQ(m.active_blocks(), before);
    EXPECT_EQ(m.send_fbs(c, 14, kernel::ipc_arg(0, 0, 0)), -6);
}

// Resizing

// Rows of a 20-pixel 1-bpp bitmap: the first word of each row with bits above 19 clear.
void write_rows(fbs_machine &m, epoc::bitwise_bitmap *r, std::uint32_t first, std::uint32_t second) {
    // A row of 20 pixels at one bit takes one 32-bit word. The second row is found through the
    // record's byte width, so the helper works on a bitmap of at least two rows, not on an empty
    // one.
    std::uint8_t *pixels = r->data_pointer(*m.fbs);
    std::memcpy(pixels, &first, 4);
    std::memcpy(pixels + r->byte_width, &second, 4);
}
// The word counts 32-bit columns within the row. In a bitmap of 40 pixels word 1 holds pixels 32
// to 39 and the padding after them.
std::uint32_t row_word(fbs_machine &m, epoc::bitwise_bitmap *r, int row, int word = 0) {
    std::uint32_t value = 0;
    std::memcpy(&value, r->data_pointer(*m.fbs) + row * r->byte_width + 4 * word, 4);
    return value;
}

TEST(fbs_resize, newest_layout_replaces_the_bitmap) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const bitmap_handle_info old = m.create(c, 20, 2, 1);
    epoc::bitwise_bitmap *old_record = m.record_of(old);
    write_rows(m, old_record, 0x000ABCDE, 0x00012345);
    const std::uint32_t out = m.answer(c);
    // The new handle can replace the old one only if the client learns of it, so the size of the
    // reply descriptor matters here: 12 bytes hold the answer, and the 11 bytes given further down
    // leave the handle as it was.
    ASSERT_EQ(m.send_fbs(c, 15, kernel::ipc_arg(old.handle, 40, 2, out, fs_flags(arg_int, arg_int, arg_int, arg_des8))), 0);
    const bitmap_handle_info made = m.read_record<bitmap_handle_info>(c.fs, out);
    EXPECT_NE(made.server_handle, old.server_handle);
    epoc::bitwise_bitmap *r = m.record_of(made);
    EXPECT_EQ(r->header.size_pixels_x, 40u);
    // The 20 old pixels stay in the low bits and the pixels gained are white: 0x000ABCDE becomes
    // 0xFFFABCDE. Copying the whole old word would leave bits 20 to 31 black, and the check of
    // word 1 covers the part that had no source at all.
    EXPECT_EQ(row_word(m, r, 0), 0xFFFABCDEu);
    EXPECT_EQ(row_word(m, r, 1), 0xFFF12345u);
    EXPECT_EQ(row_word(m, r, 1, 1), 0xFFFFFFFFu);
    EXPECT_TRUE(old_record->settings_.flag_bit());
    // The old handle went; the old bitmap lives on in the chain while the new one is held.
    EXPECT_EQ(m.send_fbs(c, 2, kernel::ipc_arg(old.handle, 0)), -8);
    // An unknown handle answers -19 here, where closing one answers -8. Clients see the
    // difference, so the two must not be merged into one lookup with one error.
    EXPECT_EQ(m.send_fbs(c, 15, kernel::ipc_arg(0x7777, 1, 1, 0, 0)), -19);
    EXPECT_EQ(m.send_fbs(c, 15, kernel::ipc_arg(made.handle, -1, 1, 0, 0)), -6);
    // Too short a reply keeps the handle, which leads to the newest bitmap.
    ASSERT_EQ(m.send_fbs(c, 15, kernel::ipc_arg(made.handle, 0, 0, m.answer(c, 11), fs_flags(arg_int, arg_int, arg_int, arg_des8))), 0);
    // The handle the client still holds leads to the replaced bitmap, and final_clean follows the
    // chain from there to the newest. Reading the table's entry alone would show the bitmap from
    // before the resize.
    fbsbitmap *held = fbscli::final_clean(static_cast<fbscli *>(m.fbs->find_session(c.ss->unique_id()))->obj_table.get(made.handle));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->bitmap->data_offset, 0);
}

TEST(fbs_resize, in_place_resize_keeps_the_bitmap_and_frees_the_old_data) {
    fbs_machine m(epoc93fp1);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const bitmap_handle_info old = m.create(c, 20, 2, 1);
    epoc::bitwise_bitmap *r = m.record_of(old);
    write_rows(m, r, 0x000ABCDE, 0x00012345);
    const std::size_t blocks = m.active_blocks();
    ASSERT_EQ(m.send_fbs(c, 15, kernel::ipc_arg(old.handle, 40, 2, 0, 0)), 0);
    EXPECT_EQ(m.record_of(old), r);
    EXPECT_EQ(r->header.size_pixels_x, 40u);
    // 40 pixels at one bit are 5 bytes, rounded up to 8 so that rows end on a 32-bit word. Two
    // such rows and the header give 56.
    EXPECT_EQ(r->byte_width, 8);
    EXPECT_EQ(r->header.bitmap_size, 40u + 16u);
    // The layout the server keeps must change together with the record. If only the record were
    // updated, later drawing would go by the old width and the block that has just been freed.
    epoc::fbs_live_bitmap live;
    ASSERT_TRUE(m.fbs->live_bitmap(reinterpret_cast<const std::uint8_t *>(r), live));
    EXPECT_EQ(live.layout.width, 40u);
    EXPECT_EQ(live.layout.byte_width, 8u);
    EXPECT_EQ(row_word(m, r, 0), 0xFFFABCDEu);
    EXPECT_EQ(row_word(m, r, 1), 0xFFF12345u);
    // One block was taken for the new data and one given back, so the count is unchanged. A higher
    // count would mean that the old data was left behind.
    EXPECT_EQ(m.active_blocks(), blocks);
}

TEST(fbs_resize, compressed_in_place_resize_equals_the_plain_one) {
    fbs_machine m(epoc81a);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    // 8 x 4 pixels at 8 bits: rows of distinct bytes.
    std::vector<std::uint8_t> rows(32);
    for (std::size_t i = 0; i < rows.size(); i++) {
        // The largest value is 31 x 7 + 1 = 218, so no byte wraps round and the 32 are distinct. A
        // row or column copied from the wrong place therefore shows.
        rows[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    const bitmap_handle_info plain = m.create(c, 8, 4, 4);
    const bitmap_handle_info packed = m.create(c, 8, 4, 4);
    std::memcpy(m.record_of(plain)->data_pointer(*m.fbs), rows.data(), rows.size());
    // Literal runs of 16 bytes: count byte -16 then the bytes.
    epoc::bitwise_bitmap *pr = m.record_of(packed);
    std::uint8_t *at = pr->data_pointer(*m.fbs);
    for (int half = 0; half < 2; half++) {
        *at++ = static_cast<std::uint8_t>(-16);
        std::memcpy(at, rows.data() + 16 * half, 16);
        at += 16;
    }
    // The server learns of packed data from these fields of the record. The 34 bytes are two runs
    // of one count byte and 16 pixels each. After the resize both marks must be 0 again, because
    // the new data is stored unpacked.
    pr->header.compression = 1;
    pr->compressed_in_ram = 1;
    pr->header.bitmap_size = 40 + 34;
    for (const bitmap_handle_info &b : {plain, packed}) {
        // Request 15 as EKA1 numbers it.
        ASSERT_EQ(m.send_fbs(c, 17, kernel::ipc_arg(b.handle, 4, 3, 0, 0)), 0);
    }
    epoc::bitwise_bitmap *a = m.record_of(plain);
    EXPECT_EQ(pr->header.compression, 0u);
    EXPECT_EQ(pr->compressed_in_ram, 0);
    EXPECT_EQ(std::memcmp(a->data_pointer(*m.fbs), pr->data_pointer(*m.fbs), 12), 0);
    // The new rows are 4 bytes long, so byte 4 begins the second row and must be the first pixel
    // of the old second row, rows[8], which is 8 x 7 + 1 = 57. Copying without regard to the two
    // row lengths would give rows[4] there.
    EXPECT_EQ(a->data_pointer(*m.fbs)[4], rows[8]);
}

// Compression without the queue

TEST(fbs_compress, requests_without_a_queue) {
    fbs_machine m(epoc94);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const bitmap_handle_info b = m.create(c, 16, 16, 12);
    // With no queue there is nothing to do the packing, so both requests succeed and the record
    // stays uncompressed. The handle is still looked up: an unknown one answers -8.
    EXPECT_EQ(m.send_fbs(c, 31, kernel::ipc_arg(b.handle, 0)), 0);
    EXPECT_EQ(m.send_fbs(c, 43, kernel::ipc_arg(b.handle, 0)), 0);
    EXPECT_EQ(m.record_of(b)->header.compression, 0u);
    EXPECT_EQ(m.send_fbs(c, 31, kernel::ipc_arg(0x999, 0)), -8);

    EXPECT_EQ(m.send_fbs(c, 74, kernel::ipc_arg(b.handle, 100, 200, 0)), 0);
    EXPECT_EQ(m.record_of(b)->header.size_twips_x, 100u);
    EXPECT_EQ(m.record_of(b)->header.size_twips_y, 200u);
    EXPECT_EQ(m.send_fbs(c, 74, kernel::ipc_arg(0x999, 1, 1, 0)), -19);

    // Request 56 stays pending, and first receives the address of its status word. A second one on
    // the session is turned away with -14 without touching the first; request 57 then completes
    // the waiting one with -3. Cancelling when nothing waits also answers 0.
    std::uint32_t first = 0;
    EXPECT_EQ(m.send_fbs(c, 56, {}, &first), status_pending);
    EXPECT_EQ(m.send_fbs(c, 56), -14);
    EXPECT_EQ(m.word(c.fs, first), status_pending);
    EXPECT_EQ(m.send_fbs(c, 57), 0);
    EXPECT_EQ(m.word(c.fs, first), -3);
    EXPECT_EQ(m.send_fbs(c, 57), 0);

    const std::uint32_t out = m.answer(c);
    EXPECT_EQ(m.send_fbs(c, 54, kernel::ipc_arg(b.handle, out, fs_flags(arg_int, arg_des8))), 0);
    const bitmap_handle_info moved = m.read_record<bitmap_handle_info>(c.fs, out);
    // Request 54 gives a fresh handle to the same bitmap and drops the old one, so the count of
    // holders doesn't grow. A repeat with the old handle fails with -8, as does a close.
    EXPECT_EQ(moved.server_handle, b.server_handle);
    EXPECT_NE(moved.handle, b.handle);
    EXPECT_EQ(m.send_fbs(c, 2, kernel::ipc_arg(b.handle, 0)), -8);
    EXPECT_EQ(m.send_fbs(c, 54, kernel::ipc_arg(b.handle, out, fs_flags(arg_int, arg_des8))), -8);
}

// Loading from MBM files

TEST(fbs_load, every_bitmap_by_name_matches_the_generator) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    // Both names point at one file: the guest's path for the request and the bare name for the
    // generator's bytes. Index 4 of rle.mbm is left out here because it cannot be loaded; the test
    // of failures has it.
    const struct {
        const char16_t *name;
        std::string file;
        int index;
        std::uint32_t width, height;
    } cases[] = {
        {u"C:\\Data\\plain.mbm", "plain.mbm", 0, 16, 16}, {u"C:\\Data\\plain.mbm", "plain.mbm", 1, 10, 7},
        {u"C:\\Data\\plain.mbm", "plain.mbm", 2, 5, 3}, {u"C:\\Data\\rle.mbm", "rle.mbm", 0, 20, 9},
        {u"C:\\Data\\rle.mbm", "rle.mbm", 1, 9, 6}, {u"C:\\Data\\rle.mbm", "rle.mbm", 2, 13, 5},
        {u"C:\\Data\\rle.mbm", "rle.mbm", 3, 7, 8}, {u"C:\\Data\\rle.mbm", "rle.mbm", 5, 11, 10},
        {u"C:\\Data\\wrapped.mbm", "wrapped.mbm", 0, 20, 9}, {u"C:\\Data\\big.mbm", "big.mbm", 0, 160, 120},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.file + " " + std::to_string(t.index));
        expect_loaded(m, load_by_name(m, c, t.name, t.index, false), files.raw(t.file, t.index), t.width, t.height);
    }
}

TEST(fbs_load, failures_free_what_they_took) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    // The baseline is taken after the connect, so what the session itself allocated doesn't count
    // as a leak. Both the blocks and the object container are checked after each failure, since a
    // record could be freed while its object stayed listed.
    const std::size_t baseline = m.active_blocks();
    const struct {
        const char16_t *name;
        std::uint32_t index;
        std::int32_t code;
    } cases[] = {
        {u"C:\\Data\\rle.mbm", 4, -20},          // type 5 cannot be loaded as stored pixels
        {u"C:\\Data\\wrapped_past.mbm", 0, -20}, // read from 0, where no multi-bitmap starts
        {u"C:\\Data\\huge.mbm", 0, -20},         // a width no bitmap can have
        {u"C:\\Data\\plain.mbm", 3, -1},
        {u"C:\\Data\\absent.mbm", 0, -1},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(load_by_name(m, c, t.name, t.index, false).code, t.code) << t.index;
        EXPECT_EQ(m.active_blocks(), baseline);
        EXPECT_EQ(m.fbs->obj_container.size(), 0u);
    }
    EXPECT_EQ(m.send_fbs(c, request_load_by_name, kernel::ipc_arg(m.answer(c), m.answer(c), 0, 0,
        fs_flags(arg_des8, arg_desc8, arg_int))), -6);
}

TEST(fbs_load, shared_loads_share_one_bitmap_until_the_last_close) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    const load_answer a = load_by_name(m, c, u"C:\\Data\\plain.mbm", 1, true);
    // The same file under other letter case must find the shared bitmap, so the key of the cache
    // can't depend on how the path is spelled in that respect. The two loads still get a handle
    // each.
    const load_answer b = load_by_name(m, c, u"C:\\DATA\\PLAIN.MBM", 1, true);
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(a.info.server_handle, b.info.server_handle);
    EXPECT_EQ(a.info.address_offset, b.info.address_offset);
    EXPECT_NE(a.info.handle, b.info.handle);
    const load_answer own = load_by_name(m, c, u"C:\\Data\\plain.mbm", 1, false);
    EXPECT_NE(own.info.server_handle, a.info.server_handle);

    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(a.info.handle, 0)), 0);
    // The cache holds no reference of its own: its entry lasts as long as a client's handle and
    // goes with the last close. An entry left behind would lead the next shared load to a
    // destroyed bitmap.
    EXPECT_EQ(m.fbs->bitmap_cache.size(), 1u);
    EXPECT_EQ(m.send_fbs(c, request_close, kernel::ipc_arg(b.info.handle, 0)), 0);
    EXPECT_TRUE(m.fbs->bitmap_cache.empty());
    const load_answer again = load_by_name(m, c, u"C:\\Data\\plain.mbm", 1, true);
    EXPECT_NE(again.info.server_handle, a.info.server_handle);
    expect_loaded(m, again, files.raw("plain.mbm", 1), 10, 7);
}

TEST(fbs_load, through_a_file_server_handle) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    fbs_client c = m.make_fbs_client();
    // The file server session must be connected before the file is opened on it. The load then
    // receives both handles, the client's for the session and the session's for the file, and
    // either one being unknown answers -6.
    m.connect(c.fs);
    m.connect_fbs(c);
    const std::int32_t file = m.open(c.fs, 30, u"C:\\Data\\rle.mbm", 0);
    ASSERT_GT(file, 0);
    const std::uint32_t record[3] = {5, 0, 0};
    const std::uint32_t out = m.answer(c);
    const auto flags = fs_flags(arg_des8, arg_desc8);
    load_answer a;
    a.code = m.send_fbs(c, request_load, kernel::ipc_arg(out, m.des8_of(c.fs, record), c.fs_handle,
        static_cast<std::uint32_t>(file), flags));
    a.info = m.read_record<bitmap_handle_info>(c.fs, out);
    expect_loaded(m, a, files.raw("rle.mbm", 5), 11, 10);
    // A handle that names no session, and a file handle the session does not have.
    EXPECT_EQ(m.send_fbs(c, request_load, kernel::ipc_arg(out, m.des8_of(c.fs, record), 0x1234,
        static_cast<std::uint32_t>(file), flags)), -6);
    EXPECT_EQ(m.send_fbs(c, request_load, kernel::ipc_arg(out, m.des8_of(c.fs, record), c.fs_handle, 0x7777, flags)),
        -6);
}

TEST(fbs_load, another_process_private_folder_is_refused) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    for (const char *folder : {"private/11111111", "private/10203040"}) {
        // The file is put into both folders, so the refusal below comes from the check and not
        // from a missing file, which would answer -1. The client's own folder is the one named
        // after the id it is made with.
        std::filesystem::create_directories(m.host(drive_c, folder));
        std::filesystem::copy_file(files.folder + "/plain.mbm", m.host(drive_c, std::string(folder) + "/p.mbm"));
    }
    fbs_client c = m.make_fbs_client(0x10203040);
    m.connect_fbs(c);
    EXPECT_EQ(load_by_name(m, c, u"C:\\private\\11111111\\p.mbm", 0, false).code, -46);
    // The path starts in a public folder and climbs out again, so the check must look at the
    // resolved path and not at the text it was given.
    EXPECT_EQ(load_by_name(m, c, u"C:\\Data\\..\\private\\11111111\\p.mbm", 0, false).code, -46);
    expect_loaded(m, load_by_name(m, c, u"C:\\private\\10203040\\p.mbm", 0, false), files.raw("plain.mbm", 0), 16,
        16);
}

TEST(fbs_load, short_record_is_clamped) {
    fbs_machine m(epoc94);
    mbm_files files(m);
    fbs_client c = m.make_fbs_client();
    m.connect_fbs(c);
    // Eight bytes hold the index and the share flag. The missing third word must count as absent,
    // and the server may not demand the full 12.
    expect_loaded(m, load_by_name(m, c, u"C:\\Data\\plain.mbm", 2, false, 8), files.raw("plain.mbm", 2), 5, 3);
}

TEST(fbs_load, oldest_layouts_take_the_name_and_index_where_they_put_them) {
    {
        // EKA1 request 19 is the load by name; level 5 takes the index from argument 2.
        fbs_machine m(epoc6);
        mbm_files files(m);
        fbs_client c = m.make_fbs_client();
        m.connect_fbs(c);
        const std::uint32_t out = m.answer(c);
        load_answer a;
        // Here the name is argument 1 and the index, 1, is argument 2; there is no record, so the
        // arguments must be told apart by the layout level before they are read.
        a.code = m.send_fbs(c, 19, kernel::ipc_arg(out, m.des16(c.fs, u"C:\\Data\\plain.mbm"), 1, 0));
        a.info = m.read_record<bitmap_handle_info>(c.fs, out);
        expect_loaded(m, a, files.raw("plain.mbm", 1), 10, 7);
    }
    {
        // Level 3: the 532-byte record; a small bitmap lies in the shared heap.
        fbs_machine m(epoc81a);
        mbm_files files(m);
        fbs_client c = m.make_fbs_client();
        m.connect_fbs(c);
        std::string record(532, '\0');
        const std::u16string name = u"C:\\Data\\plain.mbm";
        // The record begins with a descriptor: a word with the length in its low 28 bits and the
        // type above them, then the maximum length. The 17 characters of this path give
        // 0x30000011. The 8 bytes and 256 characters of two bytes each end at 520, where the index
        // is written below.
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(name.size()) | (3u << 28), 256};
        std::memcpy(record.data(), header, 8);
        std::memcpy(record.data() + 8, name.data(), name.size() * 2);
        const std::uint32_t index = 0;
        std::memcpy(record.data() + 520, &index, 4);
        const std::uint32_t out = m.answer(c);
        load_answer a;
        a.code = m.send_fbs(c, 19, kernel::ipc_arg(out, m.des8(c.fs, record, 532), 0));
        a.info = m.read_record<bitmap_handle_info>(c.fs, out);
        expect_loaded(m, a, files.raw("plain.mbm", 0), 16, 16);
        EXPECT_EQ(record_at(m, a.info.address_offset)->offset_from_me, 1);
    }
}

} // namespace
} // namespace ulmaro::test
