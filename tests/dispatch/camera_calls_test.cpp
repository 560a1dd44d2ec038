// The guest camera calls on the real dispatcher, first with the null collection (a phone
// without cameras), then with the test back end that delivers one picture from its own thread:
// handles, the five held frames read newest first, still captures, refused modes and formats,
// receive buffers that run into memory that is not mapped, and a stop that joins the back end's
// thread while a frame waits for the kernel lock.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/camera/camera_calls.h"
#include "dispatch_fixture.h"
#include "support/image_camera.h"

using namespace ulmaro;

namespace {

// The same bit pattern that pending_status writes, cast to signed because word() returns
// std::int32_t. A status word that still equals it has not been completed.
constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

// Builds rows from the top down, four bytes a pixel, with alpha fixed at 255. Pixel (3, 2) becomes
// 21, 10, 5, 255. At 16 by 12 the products stay below 256 (at most 105 and 55), so no two pixels
// are equal and a swapped row or column shows in a comparison.
test::camera_picture gradient_picture(std::int32_t width, std::int32_t height) {
    test::camera_picture picture{width, height, {}};
    for (std::int32_t y = 0; y < height; y++) {
        for (std::int32_t x = 0; x < width; x++) {
            picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                                        static_cast<std::uint8_t>(x + y), 255});
        }
    }
    return picture;
}

struct camera_calls_test : ::testing::Test {
    camera_calls_test()
        : m("camera_calls") {}
    // The camera objects go first, under their mutex, and only then is the collection they came
    // from replaced. The inner scope releases the mutex before set_collection runs. The collection
    // is not part of the fixture, so without the reset this test's back end would still be
    // installed for the next one.
    ~camera_calls_test() override {
        {
            const std::lock_guard guard(m.d->cameras_mutex);
            m.d->cameras.clear();
        }
        drivers::camera::set_collection(nullptr);
    }

    // Installs the test back end; frames come only on pulses.
    test::image_camera_collection &install() {
        auto settings = std::make_shared<test::image_camera_settings>();
        settings->picture = gradient_picture(16, 12);
        auto made = std::make_unique<test::image_camera_collection>(settings);
        // Taken before the move, which leaves `made` empty. The pointer owns nothing and is good
        // only while this collection stays installed.
        collection = made.get();
        drivers::camera::set_collection(std::move(made));
        return *collection;
    }

    // Runs one call under the kernel lock. The result is returned by value and is complete before
    // the guard lets go, so callers can check it without the lock.
    template <typename F>
    auto locked(F &&f) {
        const std::lock_guard guard(m.kern().lock());
        return f();
    }
    // Opens camera index 0. The result is a handle counted from 1, or a negative error, so tests
    // cast it to unsigned only where they expect success.
    std::int32_t create(guest_span<drivers::camera::info> out = {}) {
        return locked([&] { return dispatch::ecam_create(m.sys(), 0x61, 0, out); });
    }
    // Writes the size into guest memory at offset 0x380 before the call, overwriting what was
    // there. `sts` is the address of a status word that the caller has already made pending.
    std::int32_t start(std::uint32_t handle, std::int32_t mode, std::uint32_t sts, vec2 size = {8, 6}) {
        return locked([&] {
            return dispatch::ecam_start_viewfinder(m.sys(), 0x72, handle, m.put(0x380, size), mode,
                dispatch::camera_status(sts));
        });
    }
    std::int32_t stop(std::uint32_t handle) {
        return locked([&] { return dispatch::ecam_stop_viewfinder(m.sys(), 0x74, handle); });
    }
    // 0x6b with the length word at `length_at` holding `room`; the length afterwards.
    std::int32_t receive(std::uint32_t handle, std::uint32_t buffer, std::int32_t room, std::int32_t selector,
        std::int32_t *result = nullptr, std::uint32_t length_at = 0) {
        // Zero stands for the default length word at offset 0x10, below the statuses and buffers
        // the tests place from 0x100 upwards.
        const std::uint32_t at = length_at ? length_at : m.data + 0x10;
        EXPECT_TRUE(m.pr->get_memory().write_value(at, room));
        const std::int32_t code = locked([&] {
            return dispatch::ecam_receive_image(m.sys(), 0x6b, handle, guest_span<std::int32_t>(m.pr, at),
                guest_span<std::uint8_t>(m.pr, buffer), selector);
        });
        if (result) {
            *result = code;
        }
        // The length word works both ways: it carries the room in and the length out. The call's
        // own code goes to `result`, so a test of a refusal has to pass that pointer.
        return m.word(at);
    }
    // Lets the back end offer one frame and waits until it has.
    void frame() {
        // Call this without the kernel lock. The frame's callback takes that lock on the back
        // end's thread, so settling while holding it would wait for a callback that cannot
        // proceed.
        collection->last->pulse();
        collection->last->settle();
    }
    // The index of the newest held frame, not a count: -1 means none and 4 means five. Handles
    // start at 1, hence the subtraction, and handle 0 must not be passed.
    std::int32_t held(std::uint32_t handle) {
        const std::lock_guard guard(m.d->cameras_mutex);
        return m.d->cameras[handle - 1]->latest_frame.load();
    }

    test::dispatch_machine m;
    // Null until install() runs, so frame() and the checks on the record need install() first.
    test::image_camera_collection *collection = nullptr;
};

}  // namespace

TEST_F(camera_calls_test, the_null_collection_has_no_cameras) {
    EXPECT_EQ(locked([&] { return dispatch::ecam_number_of_cameras(m.sys(), 0x60); }), 0);
    drivers::camera::info filled;
    // A recognisable pattern in every byte, so that a refused create which still wrote to the
    // structure would change value_18 from 0x33333333.
    std::memset(static_cast<void *>(&filled), 0x33, sizeof(filled));
    const guest_span<drivers::camera::info> out = m.put(0x300, filled);
    EXPECT_EQ(create(out), -2);
    EXPECT_EQ(out.read()->value_18, 0x33333333) << "nothing written";
    EXPECT_EQ(locked([&] { return dispatch::ecam_create(m.sys(), 0x61, -1, {}); }), -6);
    // Before any camera every handle is bad; 0x63 answers nothing.
    for (const std::uint32_t handle : {0u, 1u, 2u}) {
        EXPECT_EQ(locked([&] { return dispatch::ecam_reserve(m.sys(), 0x62, handle); }), -8);
        EXPECT_EQ(locked([&] { return dispatch::ecam_query_info(m.sys(), 0x71, handle, {}); }), -8);
        EXPECT_EQ(stop(handle), -8);
        locked([&] {
            dispatch::ecam_release(m.sys(), 0x63, handle);
            return 0;
        });
    }
}

TEST_F(camera_calls_test, handles_info_and_still_sizes) {
    install();
    const guest_span<drivers::camera::info> at = m.put(0x300, drivers::camera::info{});
    // Both calls open the same camera index, yet each gets its own handle, 1 and then 2. That
    // makes 3 the first bad handle below.
    EXPECT_EQ(create(at), 1);
    EXPECT_EQ(create(), 2);
    const drivers::camera::info out = *at.read();
    EXPECT_EQ(out.still_image_formats, drivers::camera::format_24bpp | drivers::camera::format_32bpp);
    EXPECT_EQ(out.factors[0], 1.0f);
    EXPECT_EQ(locked([&] { return dispatch::ecam_query_info(m.sys(), 0x71, 2, {}); }), 2);
    EXPECT_EQ(locked([&] { return dispatch::ecam_reserve(m.sys(), 0x62, 3); }), -8) << "one past the objects";
    EXPECT_EQ(locked([&] { return dispatch::ecam_reserve(m.sys(), 0x62, 1); }), 0);
    // Handle 1 was reserved successfully just above, so the -14 comes from the back end's refusal
    // and not from the handle.
    collection->record->refuse_reserve = true;
    EXPECT_EQ(locked([&] { return dispatch::ecam_reserve(m.sys(), 0x62, 1); }), -14);
    EXPECT_EQ(locked([&] { return dispatch::ecam_set_parameter(m.sys(), 0x66, 1, 5, 1); }), 0);
    EXPECT_EQ(locked([&] { return dispatch::ecam_set_parameter(m.sys(), 0x66, 1, 9, 1); }), -5);

    struct size_case {
        std::uint32_t format;
        std::int32_t index;
        std::int32_t result;
        vec2 size;
    };
    // Two sizes exist, so indices 0 and 1 succeed while 2 and -1 give -6. Format 0x40 gives -5
    // although its index is valid, which keeps the two kinds of refusal apart.
    const size_case table[] = {
        {0x100, 0, 0, {640, 480}}, {0x100, 1, 0, {160, 120}}, {0x100, 2, -6, {}}, {0x100, -1, -6, {}},
        {0x40, 0, -5, {}}, {0x10000, 1, 0, {160, 120}},
    };
    for (const size_case &c : table) {
        // Reset for each case, so a size left by an earlier case cannot pass for this one's
        // answer.
        const guest_span<vec2> at_size = m.put(0x380, vec2{-1, -1});
        EXPECT_EQ(locked([&] { return dispatch::ecam_get_still_image_size(m.sys(), 0x68, 1, c.format, c.index, at_size); }),
            c.result);
        const vec2 got = *at_size.read();
        if (c.result == 0) {
            EXPECT_EQ(got.x, c.size.x);
            EXPECT_EQ(got.y, c.size.y);
        }
    }
    EXPECT_EQ(locked([&] { return dispatch::ecam_get_still_image_size(m.sys(), 0x68, 1, 0x100, 0, {}); }), -6);
}

TEST_F(camera_calls_test, five_frames_are_held_and_read_newest_first) {
    install();
    const std::uint32_t handle = static_cast<std::uint32_t>(create());
    const std::uint32_t sts = m.pending_status(0x100);
    EXPECT_EQ(start(handle, 9, sts), -5) << "mode 9 has no format";
    EXPECT_EQ(m.word(sts), request_pending);
    // Reuses the status of the refused start, which must still be pending and free for another
    // request.
    ASSERT_EQ(start(handle, 7, sts), 0) << "no request was left pending by the refusal";
    EXPECT_EQ(collection->record->viewfinder_format, drivers::camera::format_16bpp);
    EXPECT_EQ(start(handle, 7, sts), -14);
    // Seven pulses against five places: the first five frames take indices 0 to 4, and the last
    // two find no room.
    for (int i = 0; i < 7; i++) {
        frame();
    }
    EXPECT_EQ(held(handle), 4) << "frames six and seven were dropped";
    EXPECT_EQ(collection->last->delivered.load(), 5) << "the readiness predicate refused the rest";
    EXPECT_EQ(m.word(sts), 0);

    const std::uint32_t frame_bytes = test::camera_frame_stride(drivers::camera::format_16bpp, 8) * 6;
    std::int32_t code = 1;
    EXPECT_EQ(receive(handle, 0, 0, 1, &code), static_cast<std::int32_t>(frame_bytes)) << "a null buffer asks the size";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(held(handle), 4) << "nothing consumed";
    const std::uint32_t buffer = m.data + 0x200;
    // Ten bytes of room return ten bytes, but the whole frame is used up. The rest of it cannot be
    // fetched by a second call, and the newest index drops from 4 to 3.
    EXPECT_EQ(receive(handle, buffer, 10, 1), 10) << "a partial read";
    EXPECT_EQ(held(handle), 3) << "consumes the frame";
    const std::vector<std::uint8_t> expected =
        test::camera_frame(collection->settings->picture, drivers::camera::format_16bpp, 8, 6);
    std::vector<std::uint8_t> got(frame_bytes);
    EXPECT_EQ(receive(handle, buffer, 4096, 1), static_cast<std::int32_t>(frame_bytes));
    ASSERT_TRUE(m.pr->get_memory().read(buffer, got.data(), frame_bytes));
    EXPECT_EQ(got, expected);
    // Room for a frame again: the next one is taken.
    frame();
    // The full read took the index from 3 to 2, and the new frame brings it back to 3.
    EXPECT_EQ(held(handle), 3);

    // A request for a frame while one is held completes at once.
    const std::uint32_t next = m.pending_status(0x108);
    EXPECT_EQ(locked([&] { return dispatch::ecam_request_frame(m.sys(), 0x73, handle, dispatch::camera_status(next)); }), 0);
    EXPECT_EQ(m.word(next), 0);
    // A stop cancels a pending request and drops the frames.
    for (int i = 0; i < 4; i++) {
        // Index 3 means four frames, so four reads empty the store and the fifth reports length 0.
        // The request made next therefore has nothing to complete it and stays pending until the
        // stop.
        receive(handle, buffer, 4096, 1);
    }
    EXPECT_EQ(receive(handle, buffer, 4096, 1), 0) << "none held";
    const std::uint32_t waiting = m.pending_status(0x110);
    EXPECT_EQ(locked([&] { return dispatch::ecam_request_frame(m.sys(), 0x73, handle, dispatch::camera_status(waiting)); }),
        0);
    EXPECT_EQ(m.word(waiting), request_pending);
    EXPECT_EQ(stop(handle), 0);
    EXPECT_EQ(m.word(waiting), -3);
    EXPECT_EQ(held(handle), -1);
    EXPECT_EQ(collection->record->viewfinder_stops, 1);
}

TEST_F(camera_calls_test, receive_ranges_must_lie_in_mapped_memory) {
    install();
    const std::uint32_t handle = static_cast<std::uint32_t>(create());
    ASSERT_EQ(start(handle, 11, m.pending_status(0x100)), 0);
    frame();
    ASSERT_EQ(held(handle), 0);
    // Only the first 0x1000 bytes of the 0x10000 reserved are mapped, so `edge` is the first
    // address that is not.
    auto *c = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), m.pr, "part", 0, 0x1000, 0x10000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t edge = c->base(m.pr) + 0x1000;
    const std::vector<std::uint8_t> fill(16, 0x77);
    ASSERT_TRUE(m.pr->get_memory().write(edge - 16, fill.data(), 16));
    std::int32_t code = 0;
    // 16 of the 64 bytes are mapped and 48 are not. The range has to be refused before any
    // copying, or the guest would get part of a frame and lose the rest.
    receive(handle, edge - 16, 64, 1, &code);
    EXPECT_EQ(code, -6) << "a buffer crossing into the unmapped page";
    std::vector<std::uint8_t> after(16);
    ASSERT_TRUE(m.pr->get_memory().read(edge - 16, after.data(), 16));
    EXPECT_EQ(after, fill) << "nothing written";
    EXPECT_EQ(held(handle), 0) << "nothing consumed";
    EXPECT_EQ(locked([&] {
        // Two bytes of the length word lie on each side of the edge. The call is made directly
        // because receive() would first try to write the room there, and its own check would fail.
        return dispatch::ecam_receive_image(m.sys(), 0x6b, handle, guest_span<std::int32_t>(m.pr, edge - 2),
            m.at<std::uint8_t>(0x200), 1);
    }),
        -6)
        << "a length word crossing into it";
    // Zero room is an error only with a real buffer. With a null buffer the same zero is a
    // question about the size.
    receive(handle, m.data + 0x200, 0, 1, &code);
    EXPECT_EQ(code, -6) << "a buffer with no room";
    EXPECT_EQ(stop(handle), 0);
}

TEST_F(camera_calls_test, still_captures_complete_from_the_back_end) {
    install();
    const std::uint32_t handle = static_cast<std::uint32_t>(create());
    const std::uint32_t sts = m.pending_status(0x100);
    // Every capture shares one status word, so it has to be made pending again before a capture
    // whose completion is awaited.
    const auto take = [&](std::int32_t index, std::int32_t format) {
        return locked([&] {
            return dispatch::ecam_take_image(m.sys(), 0x69, handle, index, format, {}, dispatch::camera_status(sts));
        });
    };
    EXPECT_EQ(take(-1, 0x100), -6);
    EXPECT_EQ(take(0, 0x80), -5);
    ASSERT_EQ(take(1, 0x100), 0);
    // The capture completes later, from the back end, so the status is polled. wait_until takes
    // the kernel lock only for each look and releases it between them, which leaves the completion
    // a chance to run.
    ASSERT_TRUE(m.wait_until([&] { return m.word(sts) != request_pending; }));
    EXPECT_EQ(m.word(sts), 0);
    const std::uint32_t bytes = test::camera_frame_stride(0x100, 160) * 120;
    EXPECT_EQ(receive(handle, 0, 0, 0), static_cast<std::int32_t>(bytes));
    // Selector 0 reads the still image, where 1 reads viewfinder frames. The length is cut to the
    // room, 0x3000, and this partial read uses up the image just as it does a frame.
    EXPECT_EQ(receive(handle, m.data + 0x400, 0x3000, 0), static_cast<std::int32_t>(0x3000));
    EXPECT_EQ(receive(handle, m.data + 0x400, 0x3000, 0), 0) << "read once";
    // A failed capture completes with -2.
    m.pending_status(0x100);
    // Unlike index -1, which the call refuses at once, index 5 is accepted and fails later through
    // the status. Had the status not been made pending again, the wait would end immediately on
    // the old 0.
    ASSERT_EQ(take(5, 0x100), 0);
    ASSERT_TRUE(m.wait_until([&] { return m.word(sts) != request_pending; }));
    EXPECT_EQ(m.word(sts), -2);
}

TEST_F(camera_calls_test, stop_joins_the_back_end_while_a_frame_waits) {
    install();
    const std::uint32_t handle = static_cast<std::uint32_t>(create());
    ASSERT_EQ(start(handle, 12, m.pending_status(0x100)), 0);
    // The frame's callback waits for the kernel lock, which the stop call holds until it reaches
    // the back end; stopping joins the thread the callback runs on.
    std::int32_t stopped = 1;
    {
        // Held across both the pulse and the stop, so the callback cannot finish in between. The
        // dispatch function is called directly because stop() would take the lock again.
        const std::lock_guard guard(m.kern().lock());
        collection->last->pulse();
        // Nothing reports that the callback has reached the lock, so the pause gives the back
        // end's thread time to get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The stop has to give up the kernel lock before it joins. Otherwise it would wait for the
        // thread while the thread's callback waited for the lock, and neither would end.
        stopped = dispatch::ecam_stop_viewfinder(m.sys(), 0x74, handle);
    }
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(held(handle), -1) << "the stopped viewfinder's frame was not kept";
    // Started again, it delivers.
    ASSERT_EQ(start(handle, 12, m.pending_status(0x100)), 0);
    // A frame kept at index 0 shows that the earlier stop left neither the camera nor its thread
    // unusable.
    frame();
    EXPECT_EQ(held(handle), 0);
    EXPECT_EQ(stop(handle), 0);
}
