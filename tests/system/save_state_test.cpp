// In-memory save states on a started system with a stand-in dispatcher: the record limit and
// ids, loading and the records it drops, the pause state a save leaves, the graphics part and
// its refusals, a load whose graphics restore fails going back to the kernel state before it
// byte for byte, and the screen thumbnail read from a stand-in graphics driver.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/semaphore.h"
#include "kernel/server.h"
#include "kernel/snapshot.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "support/test_window_server.h"
#include "system/window_server_port.h"
#include "system_test_support.h"

using namespace ulmaro;
using namespace ulmaro::system_test;

namespace {

// The screen image every read of the driver bitmap gives.
std::uint8_t screen_byte(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    switch (channel) {
    case 0:
        return static_cast<std::uint8_t>(x * 7 + y * 3);
    case 1:
        return static_cast<std::uint8_t>(x ^ y);
    case 2:
        return static_cast<std::uint8_t>(y * 5 + 1);
    default:
        return 9;
    }
}

// Answers reads of one bitmap on the calling thread with the image above.
struct bitmap_graphics_driver final : drivers::graphics_driver {
    bitmap_graphics_driver()
        : graphics_driver(drivers::backend_opengl) {}
    void run() override {}
    void abort() override {}
    void set_surface(void *) override {}
    void set_surface_size(const vec2 &) override {}
    void submit_command_list(drivers::graphics_command_list &list) override {
        drivers::graphics_command_list taken(std::move(list));
        for (std::uint64_t i = 0; i < taken.size; i++) {
            drivers::graphics_command &command = taken.commands[i];
            if (command.opcode != drivers::opcode_read_bitmap) {
                continue;
            }
            const auto p = drivers::read_payload<drivers::payload::read_bitmap>(command);
            reads.push_back({p.size.x, p.size.y});
            if (p.bitmap != bitmap || p.bits_per_pixel != 32) {
                complete(command.status, 0);
                continue;
            }
            auto *out = static_cast<std::uint8_t *>(p.destination);
            for (std::int32_t y = 0; y < p.size.y; y++) {
                for (std::int32_t x = 0; x < p.size.x; x++) {
                    for (std::uint32_t c = 0; c < 4; c++) {
                        *out++ = screen_byte(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), c);
                    }
                }
            }
            complete(command.status, 1);
        }
    }
    void set_upscale_shader(const std::string &) override {}
    std::string get_active_upscale_shader() override { return {}; }
    bool is_feature_supported(std::uint32_t) override { return false; }
    bool query_feature_value(std::uint32_t, void *) override { return false; }

    drivers::handle bitmap = drivers::bitmap_handle_bit | 1;
    std::vector<std::pair<std::int32_t, std::int32_t>> reads;
};

struct state_system {
    explicit state_system(const std::string &name)
        : t(name) {
        t.sys->startup();
        t.sys->set_symbian_version_use(epoc94);
        auto made = std::make_unique<fake_dispatcher>(t.log);
        dispatcher = made.get();
        test::system_peer::set_dispatcher(*t.sys, std::move(made));
        kernel_system &k = kern();
        pr = test::make_guest_process(k, "saved");
        data = test::make_guest_data(k, pr);
        sema = k.create<kernel::semaphore>(pr, "sema", 0, kernel::local_access);
    }

    kernel_system &kern() { return *t.sys->get_kernel_system(); }

    // Kernel state that each step changes: the semaphore's count and a word of chunk memory.
    void set_state(std::int32_t value) {
        const std::lock_guard guard(kern().lock());
        sema->signal(value - sema->count());
        EXPECT_TRUE(pr->get_memory().write_value(data, static_cast<std::uint32_t>(value * 0x1111)));
    }
    std::int32_t state() {
        std::uint32_t word = 0;
        EXPECT_TRUE(pr->get_memory().read_value(data, word));
        EXPECT_EQ(word, static_cast<std::uint32_t>(sema->count() * 0x1111));
        return sema->count();
    }

    // Everything a kernel capture records, as bytes.
    std::vector<std::uint8_t> fingerprint() {
        t.sys->pause();
        const std::lock_guard guard(kern().lock());
        kernel::snapshot_status status = kernel::snapshot_status::none;
        const std::shared_ptr<kernel::snapshot> snap = kernel::capture(kern(), status);
        EXPECT_NE(snap, nullptr);
        std::vector<std::uint8_t> out = snap->archive.bytes;
        for (const auto &block : snap->memory) {
            out.insert(out.end(), block.page_states.begin(), block.page_states.end());
            out.insert(out.end(), block.page_data.begin(), block.page_data.end());
        }
        return out;
    }

    std::vector<std::uint64_t> ids() {
        std::vector<std::uint64_t> out;
        for (const snapshot_info &info : t.sys->list_snapshots()) {
            out.push_back(info.id);
        }
        return out;
    }

    system_under_test t;
    fake_dispatcher *dispatcher = nullptr;
    kernel::process *pr = nullptr;
    std::uint32_t data = 0;
    kernel::semaphore *sema = nullptr;
};

using ids = std::vector<std::uint64_t>;

}  // namespace

TEST(save_state, limit_ids_and_loading) {
    state_system s("state_ids");
    for (std::int32_t i = 1; i <= 4; i++) {
        s.set_state(i);
        test::captured_log log;
        ASSERT_EQ(s.t.sys->save_state(), state_done);
        EXPECT_TRUE((log.count("State saved, ") > 0));
    }
    EXPECT_EQ(s.ids(), (ids{2, 3, 4}));

    // The oldest record went: loading it changes nothing.
    s.set_state(7);
    EXPECT_EQ(s.t.sys->load_state(1), state_stale);
    EXPECT_EQ(s.state(), 7);

    // Loading 3 brings its state back and drops 4; it can be loaded again.
    ASSERT_EQ(s.t.sys->load_state(3), state_done);
    EXPECT_EQ(s.state(), 3);
    EXPECT_EQ(s.ids(), (ids{2, 3}));
    s.set_state(8);
    ASSERT_EQ(s.t.sys->load_state(3), state_done);
    EXPECT_EQ(s.state(), 3);
    ASSERT_EQ(s.t.sys->load_state(2), state_done);
    EXPECT_EQ(s.state(), 2);
    EXPECT_EQ(s.ids(), (ids{2}));

    // The counter never goes back; a limit of 0 keeps one record.
    ASSERT_EQ(s.t.sys->save_state(), state_done);
    EXPECT_EQ(s.ids(), (ids{2, 5}));
    s.t.sys->set_snapshot_limit(0);
    EXPECT_EQ(s.ids(), (ids{2, 5}));
    ASSERT_EQ(s.t.sys->save_state(), state_done);
    EXPECT_EQ(s.ids(), (ids{6}));

    // A kernel reset makes the records unusable.
    {
        s.t.sys->pause();
        const std::lock_guard guard(s.kern().lock());
        s.kern().reset();
    }
    EXPECT_EQ(s.t.sys->load_state(6), state_stale);
}

TEST(save_state, pause_state_and_machines_without_parts) {
    state_system s("state_pause");
    // A running system keeps running, a paused one stays paused.
    EXPECT_EQ(s.t.sys->save_state(), state_done);
    EXPECT_FALSE(test::system_peer::paused(*s.t.sys));
    EXPECT_FALSE(s.t.sys->get_ntimer()->is_paused());
    EXPECT_EQ(s.t.sys->load_state(1), state_done);
    EXPECT_FALSE(test::system_peer::paused(*s.t.sys));
    s.t.sys->pause();
    EXPECT_EQ(s.t.sys->save_state(), state_done);
    EXPECT_EQ(s.t.sys->load_state(2), state_done);
    EXPECT_TRUE(test::system_peer::paused(*s.t.sys));
    EXPECT_TRUE(s.t.sys->get_ntimer()->is_paused());

    // Before start-up there is no kernel: nothing is saved.
    system_under_test fresh("state_fresh");
    EXPECT_EQ(fresh.sys->save_state(), state_busy);
    EXPECT_EQ(fresh.sys->load_state(1), state_busy);
    EXPECT_TRUE(fresh.sys->list_snapshots().empty());
    EXPECT_FALSE(test::system_peer::paused(*fresh.sys));
}

TEST(save_state, graphics_part) {
    state_system s("state_graphics");
    // No graphics driver: no EGL copy and no thumbnail, and the EGL controller is not asked.
    s.dispatcher->egl_available = false;
    ASSERT_EQ(s.t.sys->save_state(), state_done);
    std::vector<snapshot_info> listed = s.t.sys->list_snapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].thumbnail, nullptr);
    EXPECT_EQ(listed[0].thumbnail_width, 0);
    EXPECT_EQ(listed[0].thumbnail_height, 0);
    EXPECT_NE(listed[0].time, 0);

    // With a driver, a missing EGL copy fails the save and leaves the list alone.
    idle_graphics_driver first;
    s.t.sys->set_graphics_driver(&first);
    EXPECT_TRUE(s.t.sys->list_snapshots().empty());
    s.dispatcher->egl_available = true;
    ASSERT_EQ(s.t.sys->save_state(), state_done);
    s.dispatcher->egl_available = false;
    EXPECT_EQ(s.t.sys->save_state(), state_graphics_failed);
    EXPECT_EQ(s.ids(), (ids{2}));

    // Graphics objects that changed since: refused before anything changes.
    s.dispatcher->egl_available = true;
    s.dispatcher->egl_objects = 3;
    s.dispatcher->state = 5;
    s.set_state(4);
    EXPECT_EQ(s.t.sys->load_state(2), state_mismatch);
    EXPECT_EQ(s.state(), 4);
    EXPECT_EQ(s.dispatcher->state, 5);
    EXPECT_EQ(s.dispatcher->egl_restores, 0);

    // The same driver again keeps the records; another one empties the list.
    s.t.sys->set_graphics_driver(&first);
    EXPECT_EQ(s.ids(), (ids{2}));
    idle_graphics_driver second;
    s.t.sys->set_graphics_driver(&second);
    EXPECT_TRUE(s.t.sys->list_snapshots().empty());
    s.t.sys->set_graphics_driver(nullptr);
}

TEST(save_state, failed_graphics_restore_goes_back) {
    state_system s("state_rollback");
    idle_graphics_driver driver;
    s.t.sys->set_graphics_driver(&driver);
    s.set_state(1);
    s.dispatcher->state = 1;
    ASSERT_EQ(s.t.sys->save_state(), state_done);
    ASSERT_EQ(s.t.sys->save_state(), state_done);

    for (const int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        s.set_state(6);
        s.dispatcher->state = 6;
        const std::vector<std::uint8_t> before = s.fingerprint();
        s.t.sys->unpause();
        s.dispatcher->egl_restore_failures = failures;
        test::captured_log log;
        EXPECT_EQ(s.t.sys->load_state(1), state_graphics_failed);
        EXPECT_TRUE((log.count("The graphics state can't be restored, going back") > 0));
        EXPECT_EQ((log.count("The state before the load can't be restored either") > 0), failures == 2);
        // The kernel as it was before the load, byte for byte; the dispatcher's part too.
        EXPECT_EQ(s.state(), 6);
        EXPECT_EQ(s.fingerprint(), before);
        s.t.sys->unpause();
        EXPECT_EQ(s.dispatcher->state, 6);
        // A failed load drops nothing.
        EXPECT_EQ(s.ids(), (ids{1, 2}));
    }
    ASSERT_EQ(s.t.sys->load_state(1), state_done);
    EXPECT_EQ(s.state(), 1);
    EXPECT_EQ(s.dispatcher->state, 1);
    EXPECT_EQ(s.ids(), (ids{1}));
}

TEST(save_state, thumbnail_of_the_screen) {
    struct thumbnail_case {
        std::uint32_t width;
        std::uint32_t height;
        float scale;
        std::int32_t thumb_width;
        std::int32_t thumb_height;
    };
    state_system s("state_thumbnail");
    bitmap_graphics_driver driver;
    s.t.sys->set_graphics_driver(&driver);
    test::window_server *ws = nullptr;
    {
        const std::lock_guard guard(s.kern().lock());
        ws = s.kern().create<test::window_server>(s.t.sys.get(), epoc::get_window_server_name(epoc94));
    }
    for (const thumbnail_case &k : {thumbnail_case{352, 416, 1.0f, 176, 208}, thumbnail_case{640, 360, 2.0f, 320, 180},
             thumbnail_case{240, 320, 1.0f, 240, 320}, thumbnail_case{321, 10, 1.0f, 160, 5}}) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        screen_facts screen;
        screen.width = k.width;
        screen.height = k.height;
        screen.scale_factor = k.scale;
        screen.driver_bitmap = driver.bitmap;
        ws->screens[0] = screen;
        ASSERT_EQ(s.t.sys->save_state(), state_done);
        const snapshot_info info = s.t.sys->list_snapshots().back();
        ASSERT_EQ(info.thumbnail_width, k.thumb_width);
        ASSERT_EQ(info.thumbnail_height, k.thumb_height);
        ASSERT_NE(info.thumbnail, nullptr);
        ASSERT_EQ(info.thumbnail->size(), static_cast<std::size_t>(k.thumb_width * k.thumb_height * 4));
        // Each pixel the mean of its block of the screen, alpha opaque.
        const std::uint32_t block = k.width * static_cast<std::uint32_t>(k.scale) / static_cast<std::uint32_t>(k.thumb_width);
        std::size_t wrong = 0;
        for (std::int32_t y = 0; y < k.thumb_height; y++) {
            for (std::int32_t x = 0; x < k.thumb_width; x++) {
                for (std::uint32_t c = 0; c < 4; c++) {
                    std::uint32_t sum = 0;
                    for (std::uint32_t dy = 0; dy < block; dy++) {
                        for (std::uint32_t dx = 0; dx < block; dx++) {
                            sum += screen_byte(x * block + dx, y * block + dy, c);
                        }
                    }
                    const std::uint8_t expected = c == 3 ? 255 : static_cast<std::uint8_t>(sum / (block * block));
                    wrong += (*info.thumbnail)[(static_cast<std::size_t>(y) * k.thumb_width + x) * 4 + c] != expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }

    // A screen not drawn yet, and a read the driver refuses: no thumbnail, the save still done.
    for (const drivers::handle bitmap : {drivers::handle{0}, drivers::bitmap_handle_bit | 7}) {
        screen_facts screen;
        screen.width = 176;
        screen.height = 208;
        screen.driver_bitmap = bitmap;
        ws->screens[0] = screen;
        const std::size_t reads = driver.reads.size();
        ASSERT_EQ(s.t.sys->save_state(), state_done);
        EXPECT_EQ(driver.reads.size(), reads + (bitmap ? 1 : 0));
        const snapshot_info info = s.t.sys->list_snapshots().back();
        EXPECT_EQ(info.thumbnail, nullptr);
        EXPECT_EQ(info.thumbnail_width, 0);
        EXPECT_EQ(info.thumbnail_height, 0);
    }
    s.t.sys->set_graphics_driver(nullptr);
}
