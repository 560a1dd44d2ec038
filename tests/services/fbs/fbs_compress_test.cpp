// Bitmap compression with the compression queue: compressing now and in the background at every
// layout level, what the allocators hold afterwards, the clean chain of dirty bitmaps, and the
// sessions' compression notifications. Compressed data is checked by decoding it again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/stream.h"
#include "fbs_machine.h"
#include "kernel/kernel.h"
#include "services/fbs/requests/compress_queue.h"
#include "services/window/display_mode.h"

namespace ulmaro::test {
namespace {

constexpr std::int32_t request_compress = 31;
constexpr std::int32_t request_compress_background = 43;
constexpr std::int32_t request_clean_bitmap = 54;
constexpr std::int32_t request_notify = 56;
constexpr std::int32_t request_cancel_notify = 57;
constexpr std::int32_t request_twips = 74;

// A server whose first connect makes the queue and its worker. Requests go in under the kernel
// lock, as the emulator thread sends them.
struct queue_machine : fbs_machine {
    explicit queue_machine(epocver version)
        : fbs_machine(version) {
        machine->conf.fbs_enable_compression_queue = true;
        client = make_fbs_client();
        connect_fbs(client);
    }

    // send_fbs with the request itself under the kernel lock (making the client current takes
    // the lock on its own).
    std::int32_t locked_send(std::int32_t function, kernel::ipc_arg args, std::uint32_t *status_out) {
        const std::uint32_t at = status(client.fs);
        if (status_out) {
            *status_out = at;
        }
        EXPECT_TRUE(machine->become(client.fs.thr));
        std::lock_guard guard(kern().lock());
        EXPECT_EQ(client.ss->send_receive_sync(function, args, at), 0);
        fbs->process_accepted_msg();
        return word(client.fs, at);
    }

    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}, std::uint32_t *status_out = nullptr) {
        // Clients before the newest numbering send 31 as 33.
        if (kern().get_epoc_version() < epoc81b && function >= 14 && function <= 32) {
            function += 2;
        }
        return locked_send(function, args, status_out);
    }

    // A bitmap made by request 14 (short layout); its handle info.
    bitmap_handle_info make(std::int32_t width, std::int32_t height, std::int32_t mode) {
        const std::int32_t spec[6] = {width, height, mode, 0, 0, 0};
        const std::uint32_t d = des8(client.fs, std::string(reinterpret_cast<const char *>(spec), 24), 24);
        EXPECT_EQ(send(14, kernel::ipc_arg(d, 0, 4)), 0);
        std::int32_t reply[6] = {};
        std::memcpy(reply, read8(client.fs, d).data(), 24);
        return {static_cast<std::uint32_t>(reply[3]), static_cast<std::uint32_t>(reply[4]),
            static_cast<std::uint32_t>(reply[5])};
    }

    // The request status once the worker has answered it (a thread that never answers leaves
    // it pending; the bound only keeps a broken build from hanging the suite).
    std::int32_t settled(std::uint32_t at) {
        for (int i = 0; i < 100000; i++) {
            {
                std::lock_guard guard(kern().lock());
                const std::int32_t value = word(client.fs, at);
                if (value != status_pending) {
                    return value;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return status_pending;
    }

    // Waits until the worker has taken every signal.
    void drained() {
        for (int i = 0; i < 100000 && fbs->compressor->pending.load() != 0; i++) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::lock_guard guard(kern().lock());
    }

    std::vector<std::uint8_t> decoded(epoc::bitwise_bitmap *record) {
        std::vector<std::uint8_t> out(std::size_t{record->header.size_pixels_x} * record->header.size_pixels_y * 4);
        common::wo_buf_stream stream(out.data(), out.size());
        EXPECT_TRUE(fbs->decode_shared_bitmap(record, stream, false));
        return out;
    }

    fbs_client client;
};

// Rows of short runs: compressible at every depth, and different from row to row.
void fill_runs(fbs_machine &m, epoc::bitwise_bitmap *record) {
    std::uint8_t *pixels = record->data_pointer(*m.fbs);
    const std::uint32_t bytes = static_cast<std::uint32_t>(record->byte_width);
    const std::uint32_t pixel_bytes = record->header.bit_per_pixels / 8;
    for (std::uint32_t y = 0; y < record->header.size_pixels_y; y++) {
        for (std::uint32_t x = 0; x < record->header.size_pixels_x; x++) {
            for (std::uint32_t b = 0; b < pixel_bytes; b++) {
                pixels[y * bytes + x * pixel_bytes + b] = static_cast<std::uint8_t>((x / 7) * 31 + y * 3 + b * 70);
            }
        }
    }
}

struct level_case {
    epocver version;
    bool new_clean_bitmap;
};

TEST(fbs_compress, every_depth_and_level_round_trips_and_keeps_the_allocators_balanced) {
    const level_case levels[] = {{epoc94, true}, {epoc93fp1, false}, {epoc81a, false}, {epoc7, false}, {epoc6, false}};
    const std::pair<std::int32_t, std::uint32_t> depths[] = {
        {epoc::gray256, 1}, {epoc::color64k, 3}, {epoc::color16m, 4}, {epoc::color16mu, 6}, {epoc::color16ma, 6}};
    for (const level_case &level : levels) {
        queue_machine m(level.version);
        for (const auto &[mode, type] : depths) {
            SCOPED_TRACE(::testing::Message() << "version " << level.version << " mode " << mode);
            const std::size_t baseline = m.active_blocks();
            // Large enough for the large chunk at the oldest levels too.
            const bitmap_handle_info b = m.make(120, 90, mode);
            epoc::bitwise_bitmap *record = m.record_of(b);
            fill_runs(m, record);
            const std::vector<std::uint8_t> before = m.decoded(record);
            const std::size_t created = m.active_blocks();

            std::uint32_t at = 0;
            EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0), &at), 0);
            fbsbitmap *bmp = m.fbs->obj_container.get<fbsbitmap>(b.server_handle);
            ASSERT_NE(bmp, nullptr);
            fbsbitmap *clean = bmp->final_clean();
            EXPECT_EQ(clean != bmp, level.new_clean_bitmap);
            epoc::bitwise_bitmap *packed = clean->bitmap;
            EXPECT_EQ(packed->compression_type(), type);
            EXPECT_EQ(packed->compressed_in_ram, 1);
            EXPECT_LT(packed->header.bitmap_size, record->byte_width * 90u + 40);
            EXPECT_EQ(clean->reserved_height, 0u);
            EXPECT_EQ(m.decoded(packed), before);
            if (level.new_clean_bitmap) {
                // The old bitmap keeps its data for clients still reading it, and is dirty.
                EXPECT_TRUE(record->settings_.flag_bit());
                EXPECT_EQ(record->header.compression, 0u);
                EXPECT_EQ(m.decoded(record), before);
                EXPECT_EQ(m.active_blocks(), created + 2);
            } else {
                // In place the old block went back: one block for one.
                EXPECT_EQ(m.active_blocks(), created);
            }
            EXPECT_EQ(m.send(2, kernel::ipc_arg(b.handle, 0)), 0);
            EXPECT_EQ(m.active_blocks(), baseline);
        }
    }
}

// In place the old data goes back to its allocator by what the server allocated, whatever the
// guest wrote into the record: a data offset naming another bitmap's block, or a byte width that
// puts the reserved rows anywhere.
TEST(fbs_compress, in_place_frees_only_the_bitmaps_own_block) {
    for (const bool other_block : {true, false}) {
        SCOPED_TRACE(other_block ? "data offset of another bitmap" : "huge byte width");
        queue_machine m(epoc93fp1);
        const bitmap_handle_info other = m.make(4, 4, epoc::color16mu);
        fbsbitmap *other_bmp = m.fbs->obj_container.get<fbsbitmap>(other.server_handle);
        const bitmap_handle_info b = m.make(64, 32, epoc::color16mu);
        fbsbitmap *bmp = m.fbs->obj_container.get<fbsbitmap>(b.server_handle);
        const fbsbitmap_block before = bmp->block;
        const std::size_t blocks = m.active_blocks();
        epoc::bitwise_bitmap *record = m.record_of(b);
        if (other_block) {
            record->data_offset = m.record_of(other)->data_offset +
                static_cast<std::int32_t>(bmp->reserved_height) * record->byte_width;
        } else {
            record->byte_width = 0x7FFFFFF0;
        }
        EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0)), 0);
        EXPECT_TRUE(bmp->layout.compressed);
        EXPECT_NE(bmp->block.start, before.start);
        // One block for one: the bitmap's own went, the other bitmap's stays.
        EXPECT_EQ(m.active_blocks(), blocks);
        const auto in_use = [&m](const std::uint8_t *block) {
            for (const auto &entry : m.fbs->large_chunk_allocator->blocks) {
                if (entry.active && m.fbs->large_chunk_base + entry.offset == block) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_FALSE(in_use(before.start));
        EXPECT_TRUE(in_use(other_bmp->block.start));
    }
}

TEST(fbs_compress, what_is_never_compressed) {
    queue_machine m(epoc94);
    // Solid 32-bit colour: one run of 128 pixels is 5 bytes.
    const bitmap_handle_info solid = m.make(64, 32, epoc::color16mu);
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(solid.handle, 0)), 0);
    epoc::bitwise_bitmap *packed = m.fbs->obj_container.get<fbsbitmap>(solid.server_handle)->final_clean()->bitmap;
    EXPECT_EQ(packed->header.compression, 6u);
    EXPECT_EQ(packed->header.bitmap_size, 40u + 5 * 64 * 32 / 128);
    const std::vector<std::uint8_t> once(packed->data_pointer(*m.fbs), packed->data_pointer(*m.fbs) + 80);
    // Compressed data is not compressed again.
    const std::size_t blocks = m.active_blocks();
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(solid.handle, 0)), 0);
    EXPECT_EQ(m.active_blocks(), blocks);
    EXPECT_EQ(std::vector<std::uint8_t>(packed->data_pointer(*m.fbs), packed->data_pointer(*m.fbs) + 80), once);

    for (const std::int32_t mode : {epoc::color4k, epoc::gray2}) {
        const bitmap_handle_info b = m.make(64, 32, mode);
        EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0)), 0);
        EXPECT_EQ(m.record_of(b)->header.compression, 0u) << mode;
        EXPECT_EQ(m.fbs->obj_container.get<fbsbitmap>(b.server_handle)->clean_bitmap, nullptr);
    }
    // Data that does not shrink stays as it is.
    const bitmap_handle_info noise = m.make(16, 16, epoc::gray256);
    std::uint8_t *pixels = m.record_of(noise)->data_pointer(*m.fbs);
    for (int i = 0; i < 256; i++) {
        pixels[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
    }
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(noise.handle, 0)), 0);
    EXPECT_EQ(m.record_of(noise)->header.compression, 0u);
    // A header with palette entries would be marked with a type nothing decodes.
    const bitmap_handle_info paletted = m.make(64, 32, epoc::color16mu);
    m.record_of(paletted)->header.palette_size = 4;
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(paletted.handle, 0)), 0);
    EXPECT_EQ(m.record_of(paletted)->header.compression, 0u);
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(0x999, 0)), -8);
    EXPECT_EQ(m.send(request_compress_background, kernel::ipc_arg(0x999, 0)), -8);
}

TEST(fbs_compress, a_size_beyond_the_chunk_is_refused) {
    queue_machine m(epoc93fp1);
    const bitmap_handle_info b = m.make(64, 32, epoc::color16mu);
    epoc::bitwise_bitmap *record = m.record_of(b);
    const std::size_t blocks = m.active_blocks();
    record->header.bitmap_size = 0x7FFFFFF0;
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0)), -2);
    EXPECT_EQ(record->header.compression, 0u);
    EXPECT_EQ(m.active_blocks(), blocks);
}

TEST(fbs_compress, the_clean_chain_leads_every_request_to_the_compressed_bitmap) {
    queue_machine m(epoc94);
    const bitmap_handle_info b = m.make(64, 32, epoc::color16mu);
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0)), 0);
    fbsbitmap *old = m.fbs->obj_container.get<fbsbitmap>(b.server_handle);
    fbsbitmap *clean = old->final_clean();
    ASSERT_NE(clean, old);
    EXPECT_EQ(m.send(request_twips, kernel::ipc_arg(b.handle, 300, 400, 0)), 0);
    EXPECT_EQ(clean->bitmap->header.size_twips_x, 300u);
    EXPECT_EQ(clean->bitmap->header.size_twips_y, 400u);

    const std::uint32_t out = m.answer(m.client);
    EXPECT_EQ(m.send(request_clean_bitmap, kernel::ipc_arg(b.handle, out, fs_flags(arg_int, arg_des8))), 0);
    const bitmap_handle_info moved = m.read_record<bitmap_handle_info>(m.client.fs, out);
    EXPECT_EQ(moved.server_handle, clean->id);
    EXPECT_EQ(moved.address_offset, m.fbs->record_offset(clean->bitmap));
    EXPECT_EQ(m.send(2, kernel::ipc_arg(b.handle, 0)), -8);
}

TEST(fbs_compress, background_requests_and_notifications) {
    queue_machine m(epoc94);
    std::uint32_t note = 0;
    EXPECT_EQ(m.send(request_notify, {}, &note), status_pending);
    EXPECT_EQ(m.send(request_notify), -14) << "a second request while one waits";

    const bitmap_handle_info b = m.make(64, 32, epoc::color16mu);
    // Two background requests before the worker runs: both are answered, once compressed.
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    EXPECT_EQ(m.send(request_compress_background, kernel::ipc_arg(b.handle, 0), &first), status_pending);
    EXPECT_EQ(m.send(request_compress_background, kernel::ipc_arg(b.handle, 0), &second), status_pending);
    EXPECT_EQ(m.settled(first), 0);
    EXPECT_EQ(m.settled(second), 0);
    m.drained();
    EXPECT_EQ(m.settled(note), 0);
    {
        std::lock_guard guard(m.kern().lock());
        EXPECT_EQ(m.fbs->obj_container.get<fbsbitmap>(b.server_handle)->final_clean()->bitmap->header.compression, 6u);
    }

    // A completed notification: cancelling it changes nothing, a new one waits for the next
    // compression.
    EXPECT_EQ(m.send(request_cancel_notify), 0);
    EXPECT_EQ(m.word(m.client.fs, note), 0);
    std::uint32_t again = 0;
    EXPECT_EQ(m.send(request_notify, {}, &again), status_pending);
    const bitmap_handle_info c = m.make(64, 32, epoc::color16m);
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(c.handle, 0)), 0);
    EXPECT_EQ(m.word(m.client.fs, again), 0);

    // A level-0 resize into a new bitmap answers notifications too; a cancel answers -3.
    std::uint32_t third = 0;
    EXPECT_EQ(m.send(request_notify, {}, &third), status_pending);
    EXPECT_EQ(m.send(15, kernel::ipc_arg(c.handle, 20, 20, 0)), 0);
    EXPECT_EQ(m.word(m.client.fs, third), 0);
    std::uint32_t fourth = 0;
    EXPECT_EQ(m.send(request_notify, {}, &fourth), status_pending);
    EXPECT_EQ(m.send(request_cancel_notify), 0);
    EXPECT_EQ(m.word(m.client.fs, fourth), -3);
}

TEST(fbs_compress, queued_bitmaps_outlive_their_handles_and_the_server_stops_its_worker) {
    for (int round = 0; round < 20; round++) {
        queue_machine m(epoc93fp1);
        std::vector<std::uint32_t> statuses;
        for (int i = 0; i < 8; i++) {
            const bitmap_handle_info b = m.make(96, 64, epoc::color16mu);
            std::uint32_t at = 0;
            m.send(request_compress_background, kernel::ipc_arg(b.handle, 0), &at);
            statuses.push_back(at);
            // The client lets go at once; the queue still holds the bitmap.
            m.send(2, kernel::ipc_arg(b.handle, 0));
        }
        if (round % 2 == 0) {
            for (const std::uint32_t at : statuses) {
                EXPECT_EQ(m.settled(at), 0);
            }
        }
        // The machine goes with bitmaps possibly still queued: the worker is stopped and joined.
    }
}

// A writer that read a bitmap's layout before a compression (as a pixmap surface's write-back
// does before its read-back) gets the pixels only while the server still lays the bitmap out
// so: once the block went back to its allocator, nothing is written.
TEST(fbs_compress, pixels_are_written_only_while_the_layout_holds) {
    queue_machine m(epoc93fp1);
    const bitmap_handle_info b = m.make(64, 32, epoc::color16mu);
    epoc::bitwise_bitmap *record = m.record_of(b);
    fill_runs(m, record);
    const auto *at = reinterpret_cast<const std::uint8_t *>(record);
    epoc::fbs_live_bitmap live;
    ASSERT_TRUE(m.fbs->live_bitmap(at, live));
    int runs = 0;
    const auto write = [](std::uint8_t *pixels, void *context) {
        pixels[0] = 0x5A;
        ++*static_cast<int *>(context);
    };
    EXPECT_TRUE(m.fbs->with_bitmap_pixels(at, live, write, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(live.layout.data[0], 0x5A);
    // A layout of other rows (a resize) does not match either.
    epoc::fbs_live_bitmap other = live;
    other.layout.byte_width += 4;
    EXPECT_FALSE(m.fbs->with_bitmap_pixels(at, other, write, &runs));
    EXPECT_EQ(m.send(request_compress, kernel::ipc_arg(b.handle, 0)), 0);
    ASSERT_TRUE(m.fbs->obj_container.get<fbsbitmap>(b.server_handle)->layout.compressed);
    epoc::fbs_live_bitmap after;
    ASSERT_TRUE(m.fbs->live_bitmap(at, after));
    ASSERT_TRUE(after.layout.compressed);
    EXPECT_FALSE(m.fbs->with_bitmap_pixels(at, live, write, &runs));
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace ulmaro::test
