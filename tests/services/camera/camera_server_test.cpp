// The camera server over the font and bitmap server, with the null collection and with the test
// back end delivering one picture from its own thread: opening, the two modes, captures into
// bitmaps the server makes (both modes, checked against numpy's nearest-neighbour scaling) or
// the client gives, refusals, a close that cancels, a mode switch that restarts the feed, and a
// close that joins the back end while a frame waits for the kernel lock.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "../fbs/fbs_machine.h"
#include "services/camera/camera_server.h"
#include "support/command_output.h"
#include "support/image_camera.h"
#include "support/process_folder.h"

namespace ulmaro::test {
namespace {

// Status words are read as signed, so the constant is cast to match them. Any other value in a
// status word counts as a finished request.
constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

// Pseudo-random RGBA bytes, four a pixel, so 64 by 48 gives 12288. The fixed seed makes each run
// scale the same picture, and noise shows up a wrongly chosen source pixel that a flat colour
// would hide.
camera_picture noise_picture(std::int32_t width, std::int32_t height) {
    camera_picture picture{width, height, {}};
    std::uint32_t seed = 12345;
    for (std::int32_t i = 0; i < width * height * 4; i++) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The byte comes
        // from bits 16 to 23 because the low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        picture.rgba.push_back(static_cast<std::uint8_t>(seed >> 16));
    }
    return picture;
}

struct camera_server_test : ::testing::Test {
    camera_server_test() {
        camera = m.kern().create<service::camera_server>(nullptr);
        client = m.make_fbs_client();
        m.connect_fbs(client);
        session = m.kern().create<service::session>(camera, 0);
        EXPECT_EQ(send(service::connect_function, kernel::ipc_arg(0x00000004, 0)), 0);
    }
    // The body runs while the machine and its kernel are still alive. The close comes first, since
    // it stops the back end and joins its thread; only then is the shared collection dropped, so
    // that the next test starts without one.
    ~camera_server_test() override {
        camera->for_each_session([](service::typical_session &) {});
        {
            const std::lock_guard guard(m.kern().lock());
            send_locked(1, {});
        }
        drivers::camera::set_collection(nullptr);
    }

    // Call this before opening the camera. No test here passes a period; they bring on their
    // frames with pulse().
    image_camera_collection &install(std::chrono::milliseconds period = std::chrono::milliseconds(0)) {
        auto settings = std::make_shared<image_camera_settings>();
        settings->picture = noise_picture(64, 48);
        settings->period = period;
        auto made = std::make_unique<image_camera_collection>(settings);
        // Ownership moves to the driver below, so the plain pointer has to be taken first. It is
        // good only until the destructor replaces the collection.
        backend = made.get();
        drivers::camera::set_collection(std::move(made));
        return *backend;
    }

    // Sends and serves the request under the kernel lock, as the emulator thread does.
    std::int32_t send_locked(std::int32_t function, kernel::ipc_arg args, std::uint32_t *status_out = nullptr) {
        // Tests go on reading an earlier request's status after sending others, so each request
        // needs a status address of its own.
        const std::uint32_t at = m.status(client.fs);
        if (status_out) {
            *status_out = at;
        }
        EXPECT_TRUE(m.machine->become(client.fs.thr));
        // Sending only queues the message; the next call makes the server handle it. The word
        // returned is therefore final for a request answered at once, and still request_pending
        // for a capture that waits for a frame.
        EXPECT_EQ(session->send_receive_sync(function, args, at), 0);
        camera->process_accepted_msg();
        return m.word(client.fs, at);
    }
    // Takes the kernel lock itself; code that already holds it calls send_locked.
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}, std::uint32_t *status_out = nullptr) {
        const std::lock_guard guard(m.kern().lock());
        return send_locked(function, args, status_out);
    }
    // A capture into a new bitmap through a descriptor of `max` bytes; its status address.
    std::uint32_t capture_new(std::uint32_t max, std::uint32_t *descriptor = nullptr) {
        // The first argument is the descriptor that receives the new bitmap's handle, and the zero
        // handle makes the server create that bitmap. The handle takes four bytes, so a smaller
        // `max` is refused.
        const std::uint32_t d = m.des8(client.fs, "", max);
        if (descriptor) {
            *descriptor = d;
        }
        std::uint32_t at = 0;
        send(4, kernel::ipc_arg(d, 0, 0, 0, 4), &at);
        return at;
    }
    std::int32_t status_word(std::uint32_t at) {
        const std::lock_guard guard(m.kern().lock());
        return m.word(client.fs, at);
    }
    // Call without the kernel lock, which the frame needs to complete the request. The lock is
    // held only for each read and is free during the sleep. Returns false if the request is still
    // pending after ten seconds.
    bool wait_for(std::uint32_t at) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (status_word(at) != request_pending) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Needs install() and a successful open first, and must run without the kernel lock. Tests
    // still follow it with wait_for before they trust the status.
    void frame() {
        backend->last->pulse();
        backend->last->settle();
    }
    // Has the Python script scale the installed picture and returns the bytes it wrote. The folder
    // is static, so calls share it, and both files are deleted after each use.
    std::vector<std::uint8_t> reference(std::int32_t width, std::int32_t height, std::uint32_t format) {
        static const test::process_folder folder("camera_reference");
        const std::string dir = folder.path().string() + "/";
        const std::string picture = dir + "camera_picture.rgba";
        const std::string out = dir + "camera_expected.bin";
        {
            // The inner block closes the file, so that all its bytes are on disk before the script
            // opens it.
            std::ofstream file(picture, std::ios::binary);
            // Width and height, which must agree with the picture made in install().
            const std::uint32_t header[2] = {64, 48};
            file.write(reinterpret_cast<const char *>(header), 8);
            file.write(reinterpret_cast<const char *>(backend->settings->picture.rgba.data()),
                static_cast<std::streamsize>(backend->settings->picture.rgba.size()));
        }
        // A successful script prints nothing, so any captured output fails the test and appears in
        // its message.
        EXPECT_EQ(command_output(std::string(ULMARO_PYTHON) + " " +
                      shell_quoted(std::string(ULMARO_SOURCE_DIR) + "/tests/services/camera/camera_reference.py") +
                      " --picture " + shell_quoted(picture) + " --width " + std::to_string(width) + " --height " +
                      std::to_string(height) + " --format " + std::to_string(format) + " --out " + shell_quoted(out)),
            "");
        std::vector<std::uint8_t> bytes = read_host_file(out);
        std::remove(picture.c_str());
        std::remove(out.c_str());
        return bytes;
    }
    // Null for a handle the server no longer knows, which is how the close test sees that a bitmap
    // has gone.
    epoc::bitwise_bitmap *bitmap_record(std::uint32_t handle) {
        fbsbitmap *bmp = m.fbs->obj_container.get<fbsbitmap>(handle);
        return bmp ? bmp->bitmap : nullptr;
    }
    // Copies at most four bytes over a zero, so an empty descriptor gives handle 0.
    std::uint32_t written_handle(std::uint32_t descriptor) {
        const std::string bytes = m.read8(client.fs, descriptor);
        std::uint32_t handle = 0;
        std::memcpy(&handle, bytes.data(), std::min<std::size_t>(4, bytes.size()));
        return handle;
    }

    fbs_machine m;
    fbs_client client;
    service::camera_server *camera = nullptr;
    service::session *session = nullptr;
    image_camera_collection *backend = nullptr;
};

}  // namespace

TEST_F(camera_server_test, without_cameras) {
    EXPECT_EQ(send(4, kernel::ipc_arg(0, 0, 0)), -18) << "no camera open";
    EXPECT_EQ(send(0), -5);
    EXPECT_EQ(send(9), -5);
    // Closing succeeds even though no open did.
    EXPECT_EQ(send(1), 0);
}

TEST_F(camera_server_test, open_once_and_the_modes) {
    install();
    EXPECT_EQ(send(2, kernel::ipc_arg(2, 0)), -6);
    EXPECT_EQ(send(3, kernel::ipc_arg(static_cast<std::uint32_t>(-1), 0)), -6);
    // A mode set before opening is kept and reaches the back end on open, as the single recorded
    // pair {5, 1} shows. Once the camera is open, a change is passed on directly.
    EXPECT_EQ(send(2, kernel::ipc_arg(1, 0)), 0);
    EXPECT_EQ(send(0), 0);
    // A second open succeeds without opening or reserving again, hence the counts of one below.
    EXPECT_EQ(send(0), 0);
    EXPECT_EQ(backend->record->opened, 1);
    EXPECT_EQ(backend->record->reserves, 1);
    ASSERT_EQ(backend->record->parameters.size(), 1u);
    EXPECT_EQ(backend->record->parameters[0], (std::pair<std::uint32_t, std::uint32_t>{5, 1}));
    EXPECT_EQ(send(2, kernel::ipc_arg(0, 0)), 0);
    EXPECT_EQ(backend->record->parameters.back(), (std::pair<std::uint32_t, std::uint32_t>{5, 0}));
    EXPECT_EQ(send(1), 0);
    EXPECT_EQ(backend->record->releases, 1);
    // The camera had to be closed first, because opening an open one returns 0 without trying to
    // reserve.
    backend->record->refuse_reserve = true;
    EXPECT_EQ(send(0), -14);
}

TEST_F(camera_server_test, captures_into_new_bitmaps_in_both_modes) {
    install();
    ASSERT_EQ(send(0), 0);
    EXPECT_EQ(send(4, kernel::ipc_arg(0, static_cast<std::uint32_t>(-3), 0)), -3);
    // Three bytes cannot hold the handle. Neither refusal may start the feed or leave a capture
    // outstanding, since the first round below expects exactly one start and a pending status.
    EXPECT_EQ(status_word(capture_new(3)), -38);

    struct mode_case {
        std::uint32_t low;
        std::int32_t width;
        std::int32_t height;
        std::int32_t mode;
        std::uint32_t format;
    };
    // The third row returns to the first size, so the feed must restart in both directions.
    const mode_case table[] = {{0, 640, 480, 8, 0x100}, {1, 160, 120, 10, 0x40}, {0, 640, 480, 8, 0x100}};
    int starts = 0;
    for (const mode_case &c : table) {
        SCOPED_TRACE(c.low);
        ASSERT_EQ(send(3, kernel::ipc_arg(c.low, 0)), 0);
        std::uint32_t d = 0;
        const std::uint32_t at = capture_new(4, &d);
        EXPECT_EQ(status_word(at), request_pending);
        EXPECT_EQ(send(4, kernel::ipc_arg(0, 0, 0)), -14) << "one capture at a time";
        starts++;
        EXPECT_EQ(backend->record->viewfinder_starts, starts) << "a new size restarts the feed";
        EXPECT_EQ(backend->record->viewfinder_format, c.format);
        // The handle is written while the request is served, before any picture arrives.
        const std::uint32_t handle = written_handle(d);
        epoc::bitwise_bitmap *record = bitmap_record(handle);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(static_cast<std::int32_t>(record->header.size_pixels_x), c.width);
        EXPECT_EQ(static_cast<std::int32_t>(record->header.size_pixels_y), c.height);
        EXPECT_EQ(record->display_mode(), c.mode);
        frame();
        ASSERT_TRUE(wait_for(at));
        EXPECT_EQ(status_word(at), 0);
        const std::vector<std::uint8_t> expected = reference(c.width, c.height, c.format);
        // Rows are compared at their full byte width, padding included. The sizes must match
        // first, because std::equal below reads as many bitmap bytes as were expected.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(record->byte_width) * c.height);
        const std::uint8_t *pixels = record->data_pointer(*m.fbs);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels)) << "pixels differ from numpy's";
    }
    // Three starts and two stops: the last feed is still running.
    EXPECT_EQ(backend->record->viewfinder_stops, 2);
    // The same size again keeps the feed running.
    const std::uint32_t at = capture_new(4);
    EXPECT_EQ(backend->record->viewfinder_starts, 3);
    frame();
    ASSERT_TRUE(wait_for(at));
    EXPECT_EQ(status_word(at), 0);
}

TEST_F(camera_server_test, a_client_bitmap_of_another_size_is_refused) {
    install();
    ASSERT_EQ(send(0), 0);
    const bitmap_handle_info small = m.create(client, 32, 32, 8);
    // The refusal must not occupy the single capture slot, or the next capture would fail.
    EXPECT_EQ(send(4, kernel::ipc_arg(small.server_handle, 0, 0)), -6);
    const bitmap_handle_info right = m.create(client, 640, 480, 8);
    std::uint32_t at = 0;
    send(4, kernel::ipc_arg(right.server_handle, 0, 0), &at);
    frame();
    ASSERT_TRUE(wait_for(at));
    EXPECT_EQ(status_word(at), 0);
}

TEST_F(camera_server_test, close_cancels_a_pending_capture_and_joins_the_back_end) {
    install();
    ASSERT_EQ(send(0), 0);
    std::uint32_t d = 0;
    const std::uint32_t at = capture_new(4, &d);
    const std::uint32_t handle = written_handle(d);
    // Without this check, the null record after the close would prove nothing.
    ASSERT_NE(bitmap_record(handle), nullptr);
    // The frame waits for the kernel lock, which the close holds while it stops the back end,
    // which joins the thread the frame runs on.
    std::int32_t closed = 1;
    {
        const std::lock_guard guard(m.kern().lock());
        backend->last->pulse();
        // Gives the back end's thread time to reach the kernel lock. A close that joined it
        // without letting go of the lock would then never return.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        closed = send_locked(1, {});
    }
    EXPECT_EQ(closed, 0);
    // The late frame must not turn the cancelled capture into a successful one.
    EXPECT_EQ(status_word(at), -3);
    EXPECT_EQ(bitmap_record(handle), nullptr) << "the server's bitmap went with the cancelled capture";
    EXPECT_EQ(backend->record->viewfinder_stops, 1);
    EXPECT_EQ(backend->record->releases, 1);
}

}  // namespace ulmaro::test
