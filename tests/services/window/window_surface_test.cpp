// Window surfaces: frames handed over by a producer and uploaded by the screen's composition
// (only the newest of several, into one texture that follows the frame size), copies of
// driver images into the surface's bitmap, the release of the image, teardown while a frame
// waits, and a producer thread handing frames while another thread composes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/graphics/graphics_command.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_surface.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Packed 32-bit pixels, every one the same word.
std::vector<std::uint8_t> frame_of(vec2 size, std::uint32_t word) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y) * 4);
    for (std::size_t at = 0; at < out.size(); at += 4) {
        std::memcpy(out.data() + at, &word, 4);
    }
    return out;
}

bool hand_over(window_surface &surface, vec2 size, std::uint32_t word) {
    const std::vector<std::uint8_t> pixels = frame_of(size, word);
    return surface.update_data(pixels.data(), pixels.size(), size);
}

// The word every pixel of an upload holds; 0 when they differ (a torn frame).
std::uint32_t uniform_word(const std::vector<std::uint8_t> &pixels) {
    if (pixels.size() < 4) {
        return 0;
    }
    std::uint32_t first = 0;
    std::memcpy(&first, pixels.data(), 4);
    for (std::size_t at = 4; at < pixels.size(); at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, pixels.data() + at, 4);
        if (word != first) {
            return 0;
        }
    }
    return first;
}

std::vector<std::uint32_t> opcodes_of(const std::vector<drivers::graphics_command> &commands) {
    std::vector<std::uint32_t> out;
    for (const auto &c : commands) {
        out.push_back(c.opcode);
    }
    return out;
}

std::vector<std::uint32_t> opcodes_of(const drivers::graphics_command_builder &builder) {
    return opcodes_of(std::vector<drivers::graphics_command>(builder.commands(), builder.commands() + builder.size()));
}

std::vector<drivers::handle> handles_with(const std::vector<drivers::graphics_command> &commands, std::uint32_t opcode) {
    std::vector<drivers::handle> out;
    for (const auto &c : commands) {
        if (c.opcode == opcode) {
            out.push_back(drivers::read_payload<drivers::payload::handle_arg>(c).object);
        }
    }
    return out;
}

// A client window at (20, 30), 200 x 200, fully visible, composed into screen 0 through a
// recording driver under the kernel lock and the screen's mutex, as the timing thread does.
struct surface_world {
    surface_world() {
        canvas = w.make(w.top.get(), 0xA);
        EXPECT_EQ(w.run(14, canvas), 0);
        EXPECT_EQ(w.run(1, canvas, test::words({20, 30, 200, 200})), 0);
        canvas->visible_region.add_rect(canvas->absolute_rect());
        w.clear_screen_flags();
    }
    void compose() {
        const std::lock_guard kernel_guard(w.m.machine.kern->lock());
        const std::lock_guard screen_guard(w.scr->screen_mutex);
        w.scr->flags |= screen_flag_full_redraw;
        w.scr->redraw_and_notify(&driver);
    }
    void destroy_canvas() {
        ASSERT_TRUE(w.client->delete_object(w.handle_of(canvas)));
        canvas = nullptr;
    }

    test::recording_graphics_driver driver;
    test::canvas_world w;
    test::test_canvas *canvas = nullptr;
};

// A producer as the video player and EGL surfaces are: it owns its surface and lets go of its
// window when the window goes.
struct fake_producer : canvas_observer {
    explicit fake_producer(canvas_base *window)
        : window(window) {
        window->add_observer(this);
    }
    ~fake_producer() {
        if (window) {
            window->remove_observer(this);
        }
    }
    void on_window_size_changed(canvas_base *) override {}
    void on_window_destroyed(canvas_base *) override { window = nullptr; }

    canvas_base *window;
    std::shared_ptr<window_surface> surface = std::make_shared<window_surface>();
};

}  // namespace

TEST(window_surface_frames, bad_frames_are_refused_and_change_nothing) {
    struct bad_case {
        const char *name;
        bool null_pixels;
        vec2 size;
        std::uint64_t bytes;
    };
    const bad_case cases[] = {
        {"null pixels", true, vec2(2, 2), 16},
        {"zero width", false, vec2(0, 2), 16},
        {"negative height", false, vec2(2, -1), 16},
        {"one byte short", false, vec2(2, 2), 15},
        // 2^31 - 1 squared times 4 needs all 64 bits: a 32-bit product would wrap to a small
        // count and let the copy run past the buffer.
        {"huge size", false, vec2(0x7FFFFFFF, 0x7FFFFFFF), 64},
    };
    const std::vector<std::uint8_t> pixels(64, 0xAB);
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        window_surface surface;
        EXPECT_FALSE(surface.update_data(c.null_pixels ? nullptr : pixels.data(), c.bytes, c.size));
        EXPECT_EQ(surface.content_version.load(), 0u);
        EXPECT_FALSE(surface.pending_frame);
    }
    // Extra bytes past width x height x 4 are not part of the frame.
    window_surface surface;
    ASSERT_TRUE(surface.update_data(pixels.data(), pixels.size(), vec2(2, 3)));
    ASSERT_TRUE(surface.pending_frame);
    EXPECT_EQ(surface.pending_frame->byte_count, 24u);
    EXPECT_EQ(surface.pending_frame->version, 1u);
}

TEST(window_surface_frames, of_two_frames_before_a_redraw_only_the_second_uploads) {
    surface_world s;
    auto surface = std::make_shared<window_surface>();
    s.canvas->attach_surface(surface, surface_placement{}, false);
    // An empty surface draws nothing and uploads nothing.
    s.compose();
    EXPECT_TRUE(s.driver.uploads.empty());
    EXPECT_TRUE(s.driver.created_textures.empty());

    ASSERT_TRUE(hand_over(*surface, vec2(8, 4), 0x11111111));
    ASSERT_TRUE(hand_over(*surface, vec2(8, 4), 0x22222222));
    EXPECT_EQ(surface->content_version.load(), 2u);
    EXPECT_TRUE(s.canvas->background_surface.content_changed());
    s.compose();
    ASSERT_EQ(s.driver.uploads.size(), 1u);
    EXPECT_EQ(uniform_word(s.driver.uploads[0].pixels), 0x22222222u);
    EXPECT_EQ(s.driver.created_textures, std::vector<drivers::handle>{1});
    EXPECT_EQ(s.driver.uploads[0].texture, 1u);
    EXPECT_EQ(surface->texture_version, 2u);
    EXPECT_EQ(surface->texture_size, vec2(8, 4));
    EXPECT_FALSE(s.canvas->background_surface.content_changed());
    EXPECT_FALSE(surface->pending_frame);
    // The window draws the texture: the whole surface into the whole window.
    const auto blits = std::count_if(s.driver.commands.begin(), s.driver.commands.end(), [](const auto &c) {
        if (c.opcode != drivers::opcode_draw_bitmap) {
            return false;
        }
        const auto p = drivers::read_payload<drivers::payload::draw_bitmap>(c);
        return p.source == 1 && p.dest_rect == rect(20, 30, 200, 200) && p.source_rect == rect(0, 0, 8, 4);
    });
    EXPECT_GE(blits, 1);

    // Nothing new: no upload, the same texture drawn again.
    s.compose();
    EXPECT_EQ(s.driver.uploads.size(), 1u);
    // A frame of the same size reuses the texture.
    ASSERT_TRUE(hand_over(*surface, vec2(8, 4), 0x33333333));
    s.compose();
    ASSERT_EQ(s.driver.uploads.size(), 2u);
    EXPECT_EQ(s.driver.uploads[1].texture, 1u);
    EXPECT_EQ(uniform_word(s.driver.uploads[1].pixels), 0x33333333u);
    EXPECT_EQ(s.driver.created_textures.size(), 1u);

    // After a detach and a new attach the drawn version is 0 again: content reports changed.
    s.canvas->detach_surface(surface.get());
    EXPECT_FALSE(s.canvas->background_surface.content_changed());
    s.canvas->attach_surface(surface, surface_placement{}, false);
    EXPECT_TRUE(s.canvas->background_surface.content_changed());
}

TEST(window_surface_frames, a_new_size_replaces_the_texture_in_the_same_list) {
    test::recording_graphics_driver driver;
    window_surface surface;
    drivers::graphics_command_builder first;
    ASSERT_TRUE(hand_over(surface, vec2(4, 4), 1));
    EXPECT_EQ(surface.get_texture(&driver, first), 1u);
    EXPECT_EQ(opcodes_of(first), std::vector<std::uint32_t>{drivers::opcode_update_texture});
    const auto upload = drivers::read_payload<drivers::payload::update_texture>(first.commands()[0]);
    // The payload is packed: its fields are copied out before they are compared.
    const std::uint64_t bytes = upload.size;
    const std::uint16_t format = upload.format;
    const std::uint16_t data_type = upload.data_type;
    const std::uint32_t width = upload.dimensions[0], height = upload.dimensions[1], alignment = upload.alignment;
    EXPECT_EQ(bytes, 64u);
    EXPECT_EQ(format, drivers::texture_format_rgba);
    EXPECT_EQ(data_type, drivers::texture_data_type_ubyte);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 4u);
    EXPECT_EQ(alignment, 4u);

    ASSERT_TRUE(hand_over(surface, vec2(8, 2), 2));
    drivers::graphics_command_builder second;
    EXPECT_EQ(surface.get_texture(&driver, second), 2u);
    ASSERT_EQ(opcodes_of(second),
        (std::vector<std::uint32_t>{drivers::opcode_destroy_object, drivers::opcode_update_texture}));
    EXPECT_EQ(drivers::read_payload<drivers::payload::handle_arg>(second.commands()[0]).object, 1u);
    EXPECT_EQ(drivers::read_payload<drivers::payload::update_texture>(second.commands()[1]).texture, 2u);
    EXPECT_EQ(surface.texture_size, vec2(8, 2));
    EXPECT_EQ(surface.texture_version, 2u);

    // A driver that cannot make the texture: nothing to draw, the frame is gone.
    driver.fail_creation = true;
    ASSERT_TRUE(hand_over(surface, vec2(3, 3), 3));
    drivers::graphics_command_builder failed;
    EXPECT_EQ(surface.get_texture(&driver, failed), 0u);
    EXPECT_EQ(opcodes_of(failed), std::vector<std::uint32_t>{drivers::opcode_destroy_object});
    EXPECT_FALSE(surface.pending_frame);
    EXPECT_EQ(surface.texture_version, 2u);
}

TEST(window_surface_frames, colour_buffer_copies_draw_into_the_surface_bitmap) {
    test::recording_graphics_driver driver;
    window_surface surface;
    // Refused: no source, sizes that are not positive, a bitmap the driver cannot make.
    EXPECT_FALSE(surface.update_texture(&driver, 0, vec2(4, 4)));
    EXPECT_FALSE(surface.update_texture(&driver, 0x77, vec2(0, 4)));
    driver.fail_creation = true;
    EXPECT_FALSE(surface.update_texture(&driver, 0x77, vec2(4, 4)));
    driver.fail_creation = false;
    EXPECT_EQ(surface.texture, 0u);
    EXPECT_EQ(surface.content_version.load(), 0u);
    EXPECT_TRUE(driver.commands.empty());

    ASSERT_TRUE(surface.update_texture(&driver, 0x77, vec2(4, 4)));
    ASSERT_EQ(driver.created.size(), 1u);
    const drivers::handle bitmap = driver.created[0];
    EXPECT_EQ(surface.texture, bitmap);
    EXPECT_TRUE(surface.texture_is_bitmap);
    EXPECT_EQ(surface.content_version.load(), 1u);
    EXPECT_EQ(surface.texture_version, 1u);
    const std::vector<std::uint32_t> copy = {drivers::opcode_bind_bitmap, drivers::opcode_set_feature,
        drivers::opcode_set_feature, drivers::opcode_set_feature, drivers::opcode_set_feature,
        drivers::opcode_set_feature, drivers::opcode_set_color_mask, drivers::opcode_draw_bitmap,
        drivers::opcode_bind_bitmap};
    ASSERT_EQ(opcodes_of(driver.commands), copy);
    EXPECT_EQ(drivers::read_payload<drivers::payload::bind_bitmap>(driver.commands[0]).draw_bitmap, bitmap);
    // Scissor, stencil, depth, blending and culling off, in that order.
    const std::uint32_t features[] = {2, 1, 0, 3, 4};
    for (int i = 0; i < 5; i++) {
        const auto f = drivers::read_payload<drivers::payload::set_feature>(driver.commands[1 + i]);
        EXPECT_EQ(f.feature, features[i]) << i;
        EXPECT_FALSE(f.enable) << i;
    }
    const auto blit = drivers::read_payload<drivers::payload::draw_bitmap>(driver.commands[7]);
    EXPECT_EQ(blit.source, 0x77u);
    EXPECT_EQ(blit.mask, 0u);
    EXPECT_EQ(blit.dest_rect, rect(0, 0, 4, 4));
    EXPECT_EQ(blit.source_rect, rect(0, 0, 4, 4));
    EXPECT_EQ(blit.flags, 4u);
    EXPECT_EQ(drivers::read_payload<drivers::payload::bind_bitmap>(driver.commands[8]).draw_bitmap, 0x77u);

    // Another size resizes the same bitmap.
    driver.commands.clear();
    ASSERT_TRUE(surface.update_texture(&driver, 0x77, vec2(6, 2)));
    EXPECT_EQ(driver.created.size(), 1u);
    ASSERT_FALSE(driver.commands.empty());
    EXPECT_EQ(driver.commands[0].opcode, drivers::opcode_resize_bitmap);
    EXPECT_EQ(drivers::read_payload<drivers::payload::resize_bitmap>(driver.commands[0]).new_size, vec2(6, 2));
    EXPECT_EQ(surface.texture_size, vec2(6, 2));
    EXPECT_EQ(surface.texture_version, 2u);

    // A snapshot restore gives the size back and counts as new content.
    surface.set_texture_size(vec2(5, 5));
    EXPECT_EQ(surface.texture_size, vec2(5, 5));
    EXPECT_EQ(surface.content_version.load(), 3u);
    EXPECT_EQ(surface.texture_version, 3u);
}

TEST(window_surface_frames, the_image_is_released_through_the_driver_that_made_it) {
    test::recording_graphics_driver driver;
    drivers::handle bitmap = 0;
    {
        window_surface never_drawn;
        ASSERT_TRUE(hand_over(never_drawn, vec2(2, 2), 5));
    }
    EXPECT_TRUE(driver.commands.empty());
    {
        window_surface video;
        drivers::graphics_command_builder builder;
        ASSERT_TRUE(hand_over(video, vec2(2, 2), 5));
        ASSERT_EQ(video.get_texture(&driver, builder), 1u);
    }
    EXPECT_EQ(opcodes_of(driver.commands), std::vector<std::uint32_t>{drivers::opcode_destroy_object});
    EXPECT_EQ(handles_with(driver.commands, drivers::opcode_destroy_object), std::vector<drivers::handle>{1});
    driver.commands.clear();
    {
        window_surface egl;
        ASSERT_TRUE(egl.update_texture(&driver, 0x77, vec2(2, 2)));
        bitmap = egl.texture;
        driver.commands.clear();
    }
    EXPECT_EQ(opcodes_of(driver.commands), std::vector<std::uint32_t>{drivers::opcode_destroy_bitmap});
    EXPECT_EQ(handles_with(driver.commands, drivers::opcode_destroy_bitmap), std::vector<drivers::handle>{bitmap});

    // A texture and a bitmap never both stay: a copy after a video frame replaces the texture.
    window_surface mixed;
    drivers::graphics_command_builder builder;
    ASSERT_TRUE(hand_over(mixed, vec2(2, 2), 5));
    const drivers::handle texture = mixed.get_texture(&driver, builder);
    driver.commands.clear();
    ASSERT_TRUE(mixed.update_texture(&driver, 0x77, vec2(2, 2)));
    EXPECT_EQ(handles_with(driver.commands, drivers::opcode_destroy_object), std::vector<drivers::handle>{texture});
    EXPECT_TRUE(mixed.texture_is_bitmap);
}

TEST(window_surface_slots, placements_follow_the_surface_into_each_slot_that_holds_it) {
    surface_world s;
    auto shown = std::make_shared<window_surface>();
    auto other = std::make_shared<window_surface>();
    surface_placement first;
    first.extent = rect(1, 2, 3, 4);
    first.clip = rect(5, 6, 7, 8);
    s.canvas->attach_surface(shown, first, false);
    s.canvas->attach_surface(shown, first, true);
    EXPECT_FALSE(s.canvas->has_active_surface());
    shown->active = true;
    EXPECT_TRUE(s.canvas->has_active_surface());

    // A surface the window does not hold: neither slot changes and no redraw is asked for.
    s.w.clear_screen_flags();
    s.w.redraws.calls.clear();
    surface_placement moved;
    moved.viewport = rect(0, 0, 16, 16);
    moved.rotation = 90;
    moved.caller_rotation = true;
    s.canvas->update_surface_placement(other.get(), moved);
    s.canvas->detach_surface(other.get());
    s.canvas->detach_surface(nullptr);
    EXPECT_EQ(s.canvas->background_surface.placement.extent, first.extent);
    EXPECT_EQ(s.w.scr->flags & screen_flag_full_redraw, 0u);
    EXPECT_TRUE(s.w.redraws.calls.empty());

    // The held one: both slots take the new placement whole (absent rectangles clear), and
    // the screen is redrawn in full at the next frame.
    s.canvas->update_surface_placement(shown.get(), moved);
    for (const window_surface_attachment *slot : {&s.canvas->background_surface, &s.canvas->overlay_surface}) {
        EXPECT_FALSE(slot->placement.extent);
        EXPECT_FALSE(slot->placement.clip);
        EXPECT_EQ(slot->placement.viewport, moved.viewport);
        EXPECT_EQ(slot->placement.rotation, 90);
        EXPECT_TRUE(slot->placement.caller_rotation);
    }
    EXPECT_NE(s.w.scr->flags & screen_flag_full_redraw, 0u);
    EXPECT_EQ(s.w.redraws.calls.size(), 1u);

    // Detaching takes the surface out of both slots; a transparent background marks the
    // visible regions stale, since the windows below show through again.
    s.canvas->surface_alpha = true;
    EXPECT_TRUE(s.canvas->is_transparent());
    s.w.clear_screen_flags();
    s.canvas->detach_surface(shown.get());
    EXPECT_TRUE(s.canvas->background_surface.empty());
    EXPECT_TRUE(s.canvas->overlay_surface.empty());
    EXPECT_FALSE(s.canvas->is_transparent());
    EXPECT_FALSE(s.canvas->has_active_surface());
    EXPECT_NE(s.w.scr->flags & screen_flag_visible_regions_stale, 0u);
}

TEST(window_surface_teardown, a_surface_detached_or_destroyed_with_a_frame_pending) {
    surface_world s;
    fake_producer producer(s.canvas);
    s.canvas->attach_surface(producer.surface, surface_placement{}, false);
    ASSERT_TRUE(hand_over(*producer.surface, vec2(4, 4), 1));
    s.compose();
    ASSERT_EQ(s.driver.uploads.size(), 1u);

    // Detached with a frame waiting: the window draws nothing of it, the frame stays with the
    // producer's surface and goes up once the surface is attached again.
    ASSERT_TRUE(hand_over(*producer.surface, vec2(4, 4), 2));
    s.canvas->detach_surface(producer.surface.get());
    s.compose();
    EXPECT_EQ(s.driver.uploads.size(), 1u);
    EXPECT_TRUE(producer.surface->pending_frame);
    s.canvas->attach_surface(producer.surface, surface_placement{}, false);
    s.compose();
    ASSERT_EQ(s.driver.uploads.size(), 2u);
    EXPECT_EQ(uniform_word(s.driver.uploads[1].pixels), 2u);

    // The producer lets go while a frame waits and the window still shows the surface: the
    // window's slot keeps it alive; detaching the last owner destroys its texture.
    ASSERT_TRUE(hand_over(*producer.surface, vec2(4, 4), 3));
    const std::weak_ptr<window_surface> watch = producer.surface;
    producer.surface.reset();
    EXPECT_FALSE(watch.expired());
    s.driver.commands.clear();
    s.canvas->detach_surface(watch.lock().get());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(handles_with(s.driver.commands, drivers::opcode_destroy_object), std::vector<drivers::handle>{1});
    s.compose();
    EXPECT_EQ(s.driver.uploads.size(), 2u);
}

TEST(window_surface_teardown, a_window_destroyed_with_a_surface_attached) {
    // The producer keeps the surface: it hears of the window's end, goes on handing frames,
    // and nothing draws or uploads them.
    {
        surface_world s;
        fake_producer producer(s.canvas);
        s.canvas->attach_surface(producer.surface, surface_placement{}, false);
        ASSERT_TRUE(hand_over(*producer.surface, vec2(4, 4), 1));
        s.compose();
        ASSERT_TRUE(hand_over(*producer.surface, vec2(4, 4), 2));
        s.destroy_canvas();
        EXPECT_EQ(producer.window, nullptr);
        EXPECT_EQ(producer.surface.use_count(), 1);
        EXPECT_TRUE(hand_over(*producer.surface, vec2(4, 4), 3));
        s.compose();
        EXPECT_EQ(s.driver.uploads.size(), 1u);
        s.driver.commands.clear();
        producer.surface.reset();
        EXPECT_EQ(handles_with(s.driver.commands, drivers::opcode_destroy_object), std::vector<drivers::handle>{1});
    }
    // The window held the last reference: its teardown destroys the surface and its texture.
    {
        surface_world s;
        auto surface = std::make_shared<window_surface>();
        s.canvas->attach_surface(surface, surface_placement{}, true);
        ASSERT_TRUE(hand_over(*surface, vec2(4, 4), 1));
        s.compose();
        ASSERT_EQ(s.driver.uploads.size(), 1u);
        ASSERT_TRUE(hand_over(*surface, vec2(4, 4), 2));
        const std::weak_ptr<window_surface> watch = surface;
        surface.reset();
        s.driver.commands.clear();
        s.destroy_canvas();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(handles_with(s.driver.commands, drivers::opcode_destroy_object), std::vector<drivers::handle>{1});
    }
}

TEST(window_surface_threads, a_producer_thread_hands_frames_while_another_composes) {
    surface_world s;
    auto surface = std::make_shared<window_surface>();
    s.canvas->attach_surface(surface, surface_placement{}, false);
    constexpr std::uint32_t frames = 300;
    const vec2 size(32, 16);
    std::atomic<bool> produced{false};
    std::atomic<std::uint32_t> composed{0};
    // Both loops are bounded, and every wait also by a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> in_time{true};
    const auto late = [&] {
        if (std::chrono::steady_clock::now() > deadline) {
            in_time = false;
        }
        return !in_time.load();
    };
    std::thread producer([&] {
        for (std::uint32_t i = 1; i <= frames; i++) {
            EXPECT_TRUE(hand_over(*surface, size, i));
            // Every third frame waits for a composition to finish, so that the two threads
            // overlap for the whole run and most frames are replaced before an upload.
            if (i % 3 == 0) {
                const std::uint32_t seen = composed.load();
                while (composed.load() == seen && !late()) {
                    std::this_thread::yield();
                }
            }
        }
        produced = true;
    });
    // The composition runs on a thread of its own, as the timing thread's redraws do.
    std::thread compositor([&] {
        while (!produced.load() && !late()) {
            s.compose();
            composed++;
        }
        s.compose();
    });
    producer.join();
    compositor.join();
    ASSERT_TRUE(in_time.load());

    // Every upload is one whole frame, newer than the one before, and the last frame is the
    // one on the screen.
    ASSERT_FALSE(s.driver.uploads.empty());
    std::uint32_t previous = 0;
    for (const auto &upload : s.driver.uploads) {
        const std::uint32_t word = uniform_word(upload.pixels);
        ASSERT_GT(word, previous);
        previous = word;
    }
    EXPECT_GT(s.driver.uploads.size(), 10u);
    EXPECT_EQ(previous, frames);
    EXPECT_EQ(surface->content_version.load(), frames);
    EXPECT_EQ(surface->texture_version, frames);
    EXPECT_EQ(s.driver.created_textures.size(), 1u);
    EXPECT_FALSE(s.canvas->background_surface.content_changed());
}
