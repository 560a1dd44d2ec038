// EGL snapshots: what a snapshot copies and frees on a recording driver, when a restore is
// refused, that an archive which does not read back whole fails the restore, and on llvmpipe
// that a restore brings back the frame, the textures and the state of an ES 1.1 context, and
// the programs, uniforms, buffers, textures and framebuffers of an ES 2.0 one.

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/libraries/egl/egl_snapshot.h"
#include "dispatch/libraries/egl/egl_surface_calls.h"
#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles2/gles2_calls.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "drivers/graphics/graphics_driver_shared.h"
#include "services/window/tree/window.h"
#include "services/window/tree/window_surface.h"
#include "support/captured_log.h"
#include "gles1_program_driver.h"
#include "llvmpipe_host.h"
#include "egl_fixture.h"

namespace ulmaro::test {

namespace {

namespace d = dispatch;

// An ES 1.1 context, current on a pbuffer or on a window surface over the world's window, on the
// driver given.
struct es1_snapshot_world {
    egl_world w;
    std::uint32_t next = 0x800;
    std::uint32_t surface = 0;
    std::uint32_t context = 0;
    d::egl_context_es1 *ctx = nullptr;

    enum class kind { pbuffer, window };
    explicit es1_snapshot_world(drivers::graphics_driver &driver, int side = 16, kind surface_kind = kind::pbuffer) {
        w.egl().set_graphics_driver(&driver);
        if (surface_kind == kind::window) {
            w.canvas->set_extent(vec2(0, 0), vec2(side, side));
            surface = d::eglCreateWindowSurface(w.m.sys(), 1, 0x6, w.window_object(), {});
        } else {
            surface =
                d::eglCreatePbufferSurface(w.m.sys(), 1, 0x6, w.attributes(0x200, {0x3057, side, 0x3056, side, 0x3038}));
        }
        EXPECT_NE(surface, 0u);
        auto owned = std::make_unique<d::egl_context_es1>();
        ctx = owned.get();
        context = w.egl().add_context(std::move(owned));
        EXPECT_TRUE(w.make_current(context, surface));
    }
    system *sys() { return w.m.sys(); }
    d::egl_surface &egl_surface() { return *w.egl().get_surface(surface); }
    template <typename T> std::uint32_t put(const std::vector<T> &v) {
        const auto size = static_cast<std::uint32_t>(v.size() * sizeof(T));
        const std::uint32_t at = next;
        w.write(at, v.data(), size);
        next += (size + 15) & ~15u;
        return w.m.data + at;
    }
    // A 2x2 RGBA texture of one colour, bound on unit 0.
    unsigned texture(std::vector<std::uint8_t> colour) {
        const std::uint32_t at = put(std::vector<unsigned>{0});
        d::glGenTextures(sys(), 1, ptr<unsigned>(at));
        unsigned name = 0;
        EXPECT_TRUE(w.m.pr->get_memory().read(at, &name, 4));
        d::glBindTexture(sys(), 0x0DE1, name);
        fill(colour);
        d::glTexParameteri(sys(), 0x0DE1, 0x2801, 0x2600);
        d::glTexParameteri(sys(), 0x0DE1, 0x2800, 0x2600);
        return name;
    }
    void fill(const std::vector<std::uint8_t> &colour) {
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < 4; i++) {
            texels.insert(texels.end(), colour.begin(), colour.end());
        }
        d::glTexImage2D(sys(), 0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, ptr<const void>(put(texels)));
    }
    // A clear, then a quad of the bound texture from -extent to extent on both axes.
    void draw_textured_quad(float extent) {
        const float e = extent;
        d::glClear(sys(), 0x4000);
        d::glEnable(sys(), 0x0DE1);
        d::glEnableClientState(sys(), 0x8074);
        d::glEnableClientState(sys(), 0x8078);
        d::glVertexPointer(sys(), 2, 0x1406, 0, put(std::vector<float>{-e, -e, e, -e, -e, e, e, e}));
        d::glTexCoordPointer(sys(), 2, 0x1406, 0, put(std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
        d::glDrawArrays(sys(), 5, 0, 4);
    }
    int modelview_depth() {
        d::glGetIntegerv(sys(), 0x0BA3, ptr<int>(w.m.data + 0x300));
        int depth = 0;
        EXPECT_TRUE(w.m.pr->get_memory().read(w.m.data + 0x300, &depth, 4));
        return depth;
    }
};

std::vector<drivers::handle> destroyed_objects(const recording_graphics_driver &driver) {
    std::vector<drivers::handle> out;
    for (const auto &c : driver.commands) {
        if (c.opcode == drivers::opcode_destroy_object) {
            out.push_back(drivers::read_payload<drivers::payload::handle_arg>(c).object);
        }
    }
    return out;
}

}  // namespace

TEST(egl_snapshot, an_empty_controller_gives_a_snapshot_without_copies) {
    program_recording_driver driver;
    egl_controller egl(&driver);
    EXPECT_EQ(egl.snapshot_identity(), std::vector<std::uint64_t>{~0ull});
    const auto snapshot = egl.make_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->contexts.empty());
    EXPECT_TRUE(driver.copied.empty());
    EXPECT_TRUE(egl.restore_snapshot(*snapshot));
}

TEST(egl_snapshot, copies_textures_and_bitmaps_and_frees_them_when_dropped) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    t.texture({10, 20, 30, 255});
    auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    // The texture (kind 0) and the pbuffer's bitmap (kind 3).
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].kind, d::copy_kind_texture);
    EXPECT_EQ(driver.copied[1].kind, d::copy_kind_bitmap);
    EXPECT_EQ(snapshot->namespaces.size(), 1u);
    const std::size_t destroyed_before = destroyed_objects(driver).size();
    const std::size_t bitmaps_before = driver.destroyed().size();
    snapshot.reset();
    const auto objects = destroyed_objects(driver);
    EXPECT_EQ(objects.size(), destroyed_before + 1);
    EXPECT_EQ(objects.back(), 0x9001u);
    ASSERT_EQ(driver.destroyed().size(), bitmaps_before + 1);
    EXPECT_EQ(driver.destroyed().back(), 0x9002u);
}

TEST(egl_snapshot, a_failed_copy_gives_no_snapshot) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    driver.fail_copies = true;
    EXPECT_FALSE(t.w.egl().make_snapshot());
}

TEST(egl_snapshot, a_new_context_or_driver_refuses_the_restore) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(t.w.egl().snapshot_matches(*snapshot));
    const std::uint32_t extra = t.w.egl().add_context(std::make_unique<d::egl_context_es1>());
    EXPECT_FALSE(t.w.egl().snapshot_matches(*snapshot));
    EXPECT_FALSE(t.w.egl().restore_snapshot(*snapshot));
    // Freeing the slot again is not enough: a slot reused later has a new identity.
    t.w.egl().destroy_context(extra);
    t.w.egl().add_context(std::make_unique<d::egl_context_es1>());
    EXPECT_FALSE(t.w.egl().snapshot_matches(*snapshot));
    program_recording_driver other;
    t.w.egl().set_graphics_driver(&other);
    EXPECT_FALSE(t.w.egl().snapshot_matches(*snapshot));
    t.w.egl().set_graphics_driver(&driver);
}

TEST(egl_snapshot, a_four_deep_model_view_stack_comes_back) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    for (int i = 0; i < 3; i++) {
        d::glTranslatef(t.sys(), 1.0f + i, 0.0f, 0.0f);
        d::glPushMatrix(t.sys());
    }
    d::glRotatef(t.sys(), 30.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<glm::mat4> saved = t.ctx->modelview_stack.matrices;
    ASSERT_EQ(t.modelview_depth(), 4);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    d::glPopMatrix(t.sys());
    d::glPopMatrix(t.sys());
    d::glLoadIdentity(t.sys());
    d::glClearColor(t.sys(), 1.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(t.modelview_depth(), 2);
    EXPECT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(t.modelview_depth(), 4);
    EXPECT_EQ(t.ctx->modelview_stack.matrices, saved);
    EXPECT_EQ(t.ctx->clear_colour[0], 0.0f);
}

TEST(egl_snapshot, an_openvg_context_gets_its_textures_back_where_it_keeps_them) {
    program_recording_driver driver;
    egl_world w;
    w.egl().set_graphics_driver(&driver);
    const std::uint32_t surface =
        d::eglCreatePbufferSurface(w.m.sys(), 1, 0x6, w.attributes(0x200, {0x3057, 16, 0x3056, 16, 0x3038}));
    ASSERT_NE(surface, 0u);
    auto owned = std::make_unique<gnuVG::Context>(&w.egl().vg_shader_cache);
    gnuVG::Context &ctx = *owned;
    ASSERT_TRUE(w.make_current(w.egl().add_context(std::move(owned)), surface));
    gnuVG::GraphicState env{&driver, &w.egl().vg_shader_cache};
    // An image with a child sharing its record, and the textures of the mask and its two scratch
    // targets.
    const std::uint32_t image_handle =
        gnuVG::Object::create<gnuVG::Image>(ctx, env, gnuVG::VG_sRGBA_8888, 8, 8, 0u);
    auto image = std::static_pointer_cast<gnuVG::Image>(ctx.objects.at(image_handle));
    ASSERT_NE(image->vgChildImage(0, 0, 4, 4), 0u);
    for (gnuVG::FrameBuffer *record : {&ctx.mask_record, &ctx.temporary_a, &ctx.temporary_b}) {
        ASSERT_TRUE(ctx.allocate_texture(env, *record, gnuVG::VG_sRGBA_8888, 16, 16, gnuVG::VG_IMAGE_QUALITY_FASTER, false));
    }
    auto snapshot = w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->contexts.size(), 1u);
    // The mask, the scratch targets and the image's record, once.
    const std::vector<std::uint64_t> copies = snapshot->contexts[0].texture_copies;
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(std::count(copies.begin(), copies.end(), 0u), 0);

    // The mask's texture went since, as a failed remake leaves it; the image keeps its own. The
    // restore copies into the image's texture and makes the mask a new one, where it keeps it.
    const drivers::handle image_texture = image->storage->color_texture;
    ctx.mask_record.color_texture = 0;
    driver.copied.clear();
    EXPECT_TRUE(w.egl().restore_snapshot(*snapshot));
    ASSERT_GE(driver.copied.size(), 4u);
    EXPECT_EQ(driver.copied[0].source, copies[0]);
    EXPECT_EQ(driver.copied[0].destination, 0u);
    EXPECT_EQ(ctx.mask_record.color_texture, 0x9001u);
    EXPECT_EQ(driver.copied[3].source, copies[3]);
    EXPECT_EQ(driver.copied[3].destination, image_texture);
    EXPECT_EQ(image->storage->color_texture, image_texture);

    // Objects made or destroyed since leave the snapshot matching: the restore puts the destroyed
    // image back under its handle, with its texture, and frees what was made since, whose
    // texture goes back to the context's spares.
    const std::uint32_t path = gnuVG::Object::create<gnuVG::Path>(ctx, gnuVG::VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
    const std::uint32_t later = gnuVG::Object::create<gnuVG::Image>(ctx, env, gnuVG::VG_sRGBA_8888, 4, 4, 0u);
    const drivers::handle later_texture =
        std::static_pointer_cast<gnuVG::Image>(ctx.objects.at(later))->storage->color_texture;
    ASSERT_NE(later_texture, 0u);
    ctx.destroy_object(env, image_handle);
    EXPECT_TRUE(w.egl().snapshot_matches(*snapshot));
    EXPECT_TRUE(w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(ctx.objects.count(path), 0u);
    EXPECT_EQ(ctx.objects.count(later), 0u);
    ASSERT_EQ(ctx.objects.count(image_handle), 1u);
    EXPECT_EQ(ctx.objects.at(image_handle), image);
    EXPECT_EQ(image->storage->color_texture, image_texture);
    EXPECT_NE(std::find(ctx.free_textures.begin(), ctx.free_textures.end(), later_texture), ctx.free_textures.end());
    image.reset();
    snapshot.reset();
}

TEST(egl_snapshot, an_archive_that_does_not_read_back_whole_fails_the_restore) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    t.texture({1, 2, 3, 4});
    struct damage {
        const char *what;
        void (*apply)(d::egl_snapshot &);
    };
    const std::vector<damage> damages = {
        {"a context archive cut short", [](d::egl_snapshot &s) { s.contexts[0].archive.bytes.resize(12); }},
        {"a context archive with more", [](d::egl_snapshot &s) { s.contexts[0].archive.bytes.push_back(0); }},
        {"a matrix stack of another type", [](d::egl_snapshot &s) { s.contexts[0].archive.values.back() = 7; }},
        {"a missing object item", [](d::egl_snapshot &s) { s.contexts[0].archive.values.pop_back(); }},
        {"a texture's state cut short",
            [](d::egl_snapshot &s) { s.namespaces.begin()->second.table[0].own_state.bytes.resize(3); }},
        {"a surface archive of another type",
            [](d::egl_snapshot &s) { s.surfaces[0].archive.values[0] = std::string("size"); }},
    };
    for (const damage &dmg : damages) {
        auto snapshot = t.w.egl().make_snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(t.w.egl().restore_snapshot(*snapshot)) << dmg.what;
        dmg.apply(*snapshot);
        EXPECT_FALSE(t.w.egl().restore_snapshot(*snapshot)) << dmg.what;
    }
}

// A value of another type than its field reads, met in the surfaces' step, fails the restore, but
// every later step still runs: the copies, the error maps and the context's own state.
TEST(egl_snapshot, a_value_of_another_type_fails_the_restore_after_every_step_ran) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    t.texture({1, 2, 3, 4});
    d::glClearColor(t.sys(), 0.0f, 0.5f, 0.0f, 1.0f);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    snapshot->surfaces[0].archive.values[0] = std::string("size");
    d::glClearColor(t.sys(), 1.0f, 0.0f, 0.0f, 1.0f);
    t.w.egl().set_egl_error(t.w.thread_id(), egl_bad_match);
    driver.copied.clear();
    test::captured_log log;
    EXPECT_FALSE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_TRUE(log.has("A graphics snapshot holds values of another kind than its objects read back"));
    EXPECT_EQ(driver.copied.size(), 2u) << "the texture and the pbuffer's bitmap";
    EXPECT_EQ(t.w.take_egl_error(), egl_success);
    EXPECT_EQ(t.ctx->clear_colour[0], 0.0f);
    EXPECT_EQ(t.ctx->clear_colour[1], 0.5f);
}

// A record of an object type past the known ones leaves its slot empty and is skipped; the
// others come back and the restore succeeds.
TEST(egl_snapshot, an_object_record_of_an_unknown_type_empties_its_slot) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    const unsigned first = t.texture({1, 2, 3, 4});
    const unsigned second = t.texture({5, 6, 7, 8});
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    auto &table = snapshot->namespaces.begin()->second.table;
    ASSERT_GE(table.size(), 2u);
    table[first - 1].type = 7;
    driver.copied.clear();
    EXPECT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    d::gles_object_namespace &objects = *t.ctx->objects;
    EXPECT_EQ(objects.get_object(first), nullptr);
    ASSERT_NE(objects.get_object(second), nullptr);
    EXPECT_EQ(objects.get_object(second)->object_type(), d::gles_object_texture);
    ASSERT_EQ(driver.copied.size(), 2u) << "the second texture and the pbuffer's bitmap";
    EXPECT_EQ(driver.copied[0].source, table[second - 1].handle_copy);
}

// A window surface: the snapshot copies its bitmap and the one its window shows, with the size
// the window shows it at. The restore copies both back into place, gives the window surface its
// size again with a new content version, and tells the window of new content; dropping the
// snapshot frees both copies.
TEST(egl_snapshot, a_window_surface_and_what_its_window_shows_come_back) {
    program_recording_driver driver;
    es1_snapshot_world t(driver, 16, es1_snapshot_world::kind::window);
    ASSERT_EQ(d::eglSwapBuffers(t.sys(), 1, t.surface), 1u);
    d::egl_surface &s = t.egl_surface();
    epoc::window_surface &shown = *s.window_surface;
    ASSERT_TRUE(shown.texture_is_bitmap);
    const drivers::handle window_bitmap = shown.texture;
    ASSERT_NE(window_bitmap, 0u);
    ASSERT_EQ(shown.texture_size, vec2(16, 16));
    driver.copied.clear();
    auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->surfaces.size(), 1u);
    const d::egl_snapshot::surface_record &record = snapshot->surfaces[0];
    EXPECT_EQ(record.window_content_size, 16u | (16ull << 32));
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].kind, d::copy_kind_bitmap);
    EXPECT_EQ(driver.copied[0].source, s.bitmap);
    EXPECT_EQ(driver.copied[1].kind, d::copy_kind_bitmap);
    EXPECT_EQ(driver.copied[1].source, window_bitmap);
    const drivers::handle bitmap_copy = record.bitmap_copy;
    const drivers::handle window_copy = record.window_bitmap_copy;
    EXPECT_EQ(window_copy, 0x9002u);

    // Shown at another size since, and drawn by the window.
    shown.set_texture_size(vec2(4, 4));
    t.w.canvas->flags &= ~epoc::window_flag_new_content;
    const std::uint64_t version = shown.content_version.load();
    driver.copied.clear();
    EXPECT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].source, bitmap_copy);
    EXPECT_EQ(driver.copied[0].destination, s.bitmap);
    EXPECT_EQ(driver.copied[1].kind, d::copy_kind_bitmap);
    EXPECT_EQ(driver.copied[1].source, window_copy);
    EXPECT_EQ(driver.copied[1].destination, window_bitmap);
    EXPECT_EQ(shown.texture, window_bitmap);
    EXPECT_EQ(shown.texture_size, vec2(16, 16));
    EXPECT_EQ(shown.content_version.load(), version + 1);
    EXPECT_EQ(shown.texture_version, version + 1);
    EXPECT_TRUE(t.w.canvas->flags & epoc::window_flag_new_content);

    const std::size_t bitmaps_before = driver.destroyed().size();
    snapshot.reset();
    const std::vector<drivers::handle> freed = driver.destroyed();
    ASSERT_EQ(freed.size(), bitmaps_before + 2);
    EXPECT_EQ(freed[freed.size() - 2], bitmap_copy);
    EXPECT_EQ(freed.back(), window_copy);
}

// The handles a failed copy command made still land where they belong. A snapshot whose texture
// copy failed frees the bitmap copy made beside it; a restore whose bitmap copy fails answers
// false, and the texture remade since the snapshot keeps the driver object made for it.
TEST(egl_snapshot, handles_made_by_a_failed_copy_are_stored) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    const unsigned name = t.texture({10, 20, 30, 255});
    d::gles_object_namespace &objects = *t.ctx->objects;
    const drivers::handle texture = objects.get_object(name)->driver_handle;
    ASSERT_NE(texture, 0u);
    driver.failing_source = texture;
    EXPECT_FALSE(t.w.egl().make_snapshot());
    ASSERT_EQ(driver.copied.size(), 2u);
    const std::vector<drivers::handle> bitmaps_freed = driver.destroyed();
    ASSERT_FALSE(bitmaps_freed.empty());
    EXPECT_EQ(bitmaps_freed.back(), 0x9002u) << "the partial snapshot's bitmap copy";
    const std::vector<drivers::handle> objects_freed = destroyed_objects(driver);
    EXPECT_EQ(std::count(objects_freed.begin(), objects_freed.end(), 0x9001u), 0) << "no texture copy was made";

    driver.failing_source = 0;
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    const drivers::handle live_bitmap = t.egl_surface().bitmap;
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{name})));
    ASSERT_EQ(objects.get_object(name), nullptr);
    driver.failing_source = snapshot->surfaces[0].bitmap_copy;
    driver.copied.clear();
    EXPECT_FALSE(t.w.egl().restore_snapshot(*snapshot));
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].destination, 0u) << "a new texture asked for";
    ASSERT_NE(objects.get_object(name), nullptr);
    EXPECT_EQ(objects.get_object(name)->driver_handle, 0x9001u);
    EXPECT_EQ(t.egl_surface().bitmap, live_bitmap);
}

// A renderbuffer's driver object is copied as one (kind 1), put back into the live renderbuffer,
// and the copy goes with the snapshot.
TEST(egl_snapshot, renderbuffer_copies_are_made_restored_and_freed) {
    program_recording_driver driver;
    es1_snapshot_world t(driver);
    constexpr drivers::handle live = 0x4242;
    auto made = std::make_unique<d::gles_renderbuffer_object>(t.ctx->objects.get());
    made->driver_handle = live;
    const std::uint32_t name = t.ctx->objects->add_object(std::move(made));
    ASSERT_NE(name, 0u);
    driver.copied.clear();
    auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].kind, d::copy_kind_renderbuffer);
    EXPECT_EQ(driver.copied[0].source, live);
    const drivers::handle copy = snapshot->namespaces.begin()->second.table[name - 1].handle_copy;
    EXPECT_EQ(copy, 0x9001u);

    driver.copied.clear();
    EXPECT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    ASSERT_EQ(driver.copied.size(), 2u);
    EXPECT_EQ(driver.copied[0].kind, d::copy_kind_renderbuffer);
    EXPECT_EQ(driver.copied[0].source, copy);
    EXPECT_EQ(driver.copied[0].destination, live);
    EXPECT_EQ(t.ctx->objects->get_object(name)->driver_handle, live);

    snapshot.reset();
    const std::vector<drivers::handle> freed = destroyed_objects(driver);
    EXPECT_EQ(std::count(freed.begin(), freed.end(), copy), 1);
}

// On llvmpipe: draw a textured quad over a clear, snapshot, change the texture, the clear colour
// and the matrices and draw again, restore: the pbuffer shows the first frame, and the same draw
// with the restored state makes the same frame again.
TEST(egl_snapshot_on_llvmpipe, a_restore_brings_back_the_frame_textures_and_state) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot");
    constexpr int side = 16;
    es1_snapshot_world t(host->driver(), side);
    auto draw = [&] { t.draw_textured_quad(0.5f); };
    auto read = [&] {
        t.ctx->flush(&t.w.egl(), &host->driver(), false);
        std::vector<std::uint8_t> pixels(side * side * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host->driver(), t.w.egl().get_surface(t.surface)->bitmap, vec2(0, 0),
            vec2(side, side), 32, pixels.data()));
        return pixels;
    };
    d::glClearColor(t.sys(), 0.0f, 0.0f, 1.0f, 1.0f);
    t.texture({0, 255, 0, 255});
    draw();
    const std::vector<std::uint8_t> first = read();
    EXPECT_EQ(first[(8 * side + 8) * 4 + 1], 255);
    EXPECT_EQ(first[2], 255);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);

    t.fill({255, 0, 0, 255});
    d::glClearColor(t.sys(), 1.0f, 1.0f, 0.0f, 1.0f);
    d::glMatrixMode(t.sys(), 0x1700);
    d::glScalef(t.sys(), 0.5f, 0.5f, 1.0f);
    draw();
    ASSERT_NE(read(), first);

    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(read(), first) << "the pbuffer's bitmap";
    draw();
    EXPECT_EQ(read(), first) << "the restored texture, clear colour and matrix";
    host->make_current();
}

// On llvmpipe, a window surface: a red frame swapped into the window, the snapshot, then a blue
// one. The restore brings the red frame back into what the window shows and into the surface.
TEST(egl_snapshot_on_llvmpipe, a_restore_brings_back_what_a_window_shows) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_window");
    constexpr int side = 16;
    es1_snapshot_world t(host->driver(), side, es1_snapshot_world::kind::window);
    const auto frame = [&](float r, float g, float b) {
        d::glClearColor(t.sys(), r, g, b, 1.0f);
        d::glClear(t.sys(), 0x4000);
        EXPECT_EQ(d::eglSwapBuffers(t.sys(), 1, t.surface), 1u);
    };
    const auto pixels_of = [&](drivers::handle bitmap) {
        std::vector<std::uint8_t> pixels(side * side * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host->driver(), bitmap, vec2(0, 0), vec2(side, side), 32, pixels.data()));
        return pixels;
    };
    frame(1.0f, 0.0f, 0.0f);
    epoc::window_surface &shown = *t.egl_surface().window_surface;
    ASSERT_TRUE(shown.texture_is_bitmap);
    const std::vector<std::uint8_t> red = pixels_of(shown.texture);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[2], 0);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    frame(0.0f, 0.0f, 1.0f);
    ASSERT_NE(pixels_of(shown.texture), red);

    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(pixels_of(shown.texture), red) << "what the window shows";
    t.ctx->flush(&t.w.egl(), &host->driver(), false);
    EXPECT_EQ(pixels_of(t.egl_surface().bitmap), red) << "the surface's bitmap";
    host->make_current();
}

// On llvmpipe, a restore whose copy of the pbuffer's bitmap fails answers false; the texture
// deleted since the snapshot still comes back with the driver texture made for it, and draws.
TEST(egl_snapshot_on_llvmpipe, a_failed_copy_still_gives_back_the_texture_made_for_the_restore) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_failed_copy");
    constexpr int side = 16;
    es1_snapshot_world t(host->driver(), side);
    d::glClearColor(t.sys(), 0.0f, 0.0f, 1.0f, 1.0f);
    const unsigned name = t.texture({0, 255, 0, 255});
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{name})));
    d::gles_object_namespace &objects = *t.ctx->objects;
    ASSERT_EQ(objects.get_object(name), nullptr);
    // The bitmap copy's handle names no bitmap for this restore.
    drivers::handle &bitmap_copy = snapshot->surfaces[0].bitmap_copy;
    const drivers::handle kept = bitmap_copy;
    bitmap_copy = kept + 0x1000;
    EXPECT_FALSE(t.w.egl().restore_snapshot(*snapshot));
    bitmap_copy = kept;
    ASSERT_NE(objects.get_object(name), nullptr);
    EXPECT_NE(objects.get_object(name)->driver_handle, 0u);

    t.draw_textured_quad(1.0f);
    t.ctx->flush(&t.w.egl(), &host->driver(), false);
    std::uint8_t pixel[4] = {};
    ASSERT_TRUE(drivers::read_bitmap(&host->driver(), t.egl_surface().bitmap, vec2(8, 8), vec2(1, 1), 32, pixel));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
    host->make_current();
}

// On llvmpipe, an ES 2.0 context: a textured quad drawn by a program whose positions come from
// a buffer, with a uniform gain, first into a texture through a framebuffer and then from that
// texture onto the pbuffer. After the snapshot the texture, the buffer and the uniform change,
// the program and its shaders are deleted and another takes their names' place, the
// framebuffer is deleted; the restore brings back the pbuffer's frame, and the same draw with
// the restored state makes it again.
struct es2_snapshot_world {
    egl_world w;
    std::uint32_t next = 0x800;
    std::uint32_t surface = 0;
    std::uint32_t context = 0;

    explicit es2_snapshot_world(drivers::graphics_driver &driver, int side) {
        w.egl().set_graphics_driver(&driver);
        surface = d::eglCreatePbufferSurface(w.m.sys(), 1, 0xE, w.attributes(0x200, {0x3057, side, 0x3056, side, 0x3038}));
        EXPECT_NE(surface, 0u);
        context = w.egl().add_context(w.egl().make_context(d::egl_context_type_es2, nullptr));
        EXPECT_TRUE(w.make_current(context, surface));
    }
    system *sys() { return w.m.sys(); }
    d::egl_context *ctx() { return w.egl().get_context(context); }
    std::uint32_t put(const void *data, std::uint32_t n) {
        const std::uint32_t at = next;
        w.write(at, data, n);
        next += (n + 15) & ~15u;
        EXPECT_LT(next, 0x4000u);
        return w.m.data + at;
    }
    template <typename T> std::uint32_t put(const std::vector<T> &v) {
        return put(v.data(), static_cast<std::uint32_t>(v.size() * sizeof(T)));
    }
    std::uint32_t put_string(const std::string &text) {
        return put(text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    }
    unsigned name_from(void (*gen)(system *, int, ptr<unsigned>)) {
        const std::uint32_t at = put(std::vector<unsigned>{0});
        gen(sys(), 1, ptr<unsigned>(at));
        unsigned name = 0;
        EXPECT_TRUE(w.m.pr->get_memory().read(at, &name, 4));
        return name;
    }
    unsigned shader(unsigned type, const std::string &text) {
        const unsigned s = d::glCreateShader(sys(), type);
        const std::uint32_t str = put_string(text);
        d::glShaderSource(sys(), s, 1, ptr<const unsigned>(put(std::vector<std::uint32_t>{str})), ptr<const int>(0));
        d::glCompileShader(sys(), s);
        return s;
    }
    unsigned program(const std::string &fragment) {
        const unsigned p = d::glCreateProgram(sys());
        d::glAttachShader(sys(), p,
            shader(0x8B31, "attribute vec2 a_pos;\nattribute vec2 a_uv;\nvarying vec2 v_uv;\n"
                           "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n"));
        d::glAttachShader(sys(), p, shader(0x8B30, fragment));
        d::glBindAttribLocation(sys(), p, 0, ptr<const char>(put_string("a_pos")));
        d::glBindAttribLocation(sys(), p, 1, ptr<const char>(put_string("a_uv")));
        d::glLinkProgram(sys(), p);
        return p;
    }
    int uniform(unsigned p, const std::string &name) {
        return d::glGetUniformLocation(sys(), p, ptr<const char>(put_string(name)));
    }
    // A 2x2 RGBA texture of one colour into the bound texture.
    void fill(std::vector<std::uint8_t> colour, int side = 2) {
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < side * side; i++) {
            texels.insert(texels.end(), colour.begin(), colour.end());
        }
        d::glTexImage2D(sys(), 0x0DE1, 0, 0x1908, side, side, 0, 0x1908, 0x1401, ptr<const void>(put(texels)));
    }
    void nearest() {
        d::glTexParameteri(sys(), 0x0DE1, 0x2801, 0x2600);
        d::glTexParameteri(sys(), 0x0DE1, 0x2800, 0x2600);
    }
    unsigned error() { return d::glGetError(sys()); }
};

const char *const textured_gain =
    "precision mediump float;\nvarying vec2 v_uv;\nuniform sampler2D u_texture;\nuniform float u_gain;\n"
    "void main() { gl_FragColor = vec4(texture2D(u_texture, v_uv).rgb * u_gain, 1.0); }\n";

TEST(egl_snapshot_on_llvmpipe, a_restore_brings_back_es2_programs_uniforms_buffers_and_framebuffers) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_es2");
    constexpr int side = 16;
    es2_snapshot_world t(host->driver(), side);
    // The program, its uniforms and the position buffer.
    const unsigned program = t.program(textured_gain);
    d::glUseProgram(t.sys(), program);
    const int u_gain = t.uniform(program, "u_gain");
    ASSERT_GE(u_gain, 0);
    d::glUniform1f(t.sys(), u_gain, 0.5f);
    d::glUniform1i(t.sys(), t.uniform(program, "u_texture"), 0);
    const unsigned buffer = t.name_from(d::glGenBuffers);
    d::glBindBuffer(t.sys(), 0x8892, buffer);
    const std::vector<float> half_quad = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    d::glBufferData(t.sys(), 0x8892, 32, ptr<const void>(t.put(half_quad)), 0x88E4);
    d::glVertexAttribPointer(t.sys(), 0, 2, 0x1406, false, 0, 0);
    d::glBindBuffer(t.sys(), 0x8892, 0);
    d::glVertexAttribPointer(t.sys(), 1, 2, 0x1406, false, 0, t.put(std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
    d::glEnableVertexAttribArray(t.sys(), 0);
    d::glEnableVertexAttribArray(t.sys(), 1);
    // A green source texture, and a target texture that a framebuffer draws the quad into.
    const unsigned source = t.name_from(d::glGenTextures);
    d::glBindTexture(t.sys(), 0x0DE1, source);
    t.fill({0, 255, 0, 255});
    t.nearest();
    const unsigned target = t.name_from(d::glGenTextures);
    d::glBindTexture(t.sys(), 0x0DE1, target);
    t.fill({0, 0, 0, 255}, 8);
    t.nearest();
    const unsigned framebuffer = t.name_from(d::glGenFramebuffers);
    d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
    d::glFramebufferTexture2D(t.sys(), 0x8D40, 0x8CE0, 0x0DE1, target);
    ASSERT_EQ(d::glCheckFramebufferStatus(t.sys(), 0x8D40), 0x8CD5u);
    d::glBindFramebuffer(t.sys(), 0x8D40, 0);
    ASSERT_EQ(t.error(), 0u);

    // Into the target texture through the framebuffer (a gain of 0.5 over green), then from it
    // onto the pbuffer over a blue clear: the middle shows green at a quarter.
    auto draw = [&] {
        d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
        d::glViewport(t.sys(), 0, 0, 8, 8);
        d::glClearColor(t.sys(), 0.0f, 0.0f, 0.0f, 1.0f);
        d::glClear(t.sys(), 0x4000);
        d::glBindTexture(t.sys(), 0x0DE1, source);
        d::glDrawArrays(t.sys(), 5, 0, 4);
        d::glBindFramebuffer(t.sys(), 0x8D40, 0);
        d::glViewport(t.sys(), 0, 0, side, side);
        d::glClearColor(t.sys(), 0.0f, 0.0f, 1.0f, 1.0f);
        d::glClear(t.sys(), 0x4000);
        d::glBindTexture(t.sys(), 0x0DE1, target);
        d::glDrawArrays(t.sys(), 5, 0, 4);
    };
    auto read = [&] {
        t.ctx()->flush(&t.w.egl(), &host->driver(), false);
        std::vector<std::uint8_t> pixels(side * side * 4);
        EXPECT_TRUE(drivers::read_bitmap(&host->driver(), t.w.egl().get_surface(t.surface)->bitmap, vec2(0, 0),
            vec2(side, side), 32, pixels.data()));
        return pixels;
    };
    draw();
    ASSERT_EQ(t.error(), 0u);
    const std::vector<std::uint8_t> first = read();
    const std::size_t middle = (8 * side + 8) * 4;
    EXPECT_NEAR(first[middle + 1], 64, 2);
    EXPECT_EQ(first[middle + 2], 0);
    EXPECT_EQ(first[2], 255);
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);

    // Everything changes: the source is red, the buffer covers the whole target, the gain is 1,
    // the program and its shaders and the framebuffer are gone, and another program is current.
    d::glBindTexture(t.sys(), 0x0DE1, source);
    t.fill({255, 0, 0, 255});
    d::glBindBuffer(t.sys(), 0x8892, buffer);
    d::glBufferData(t.sys(), 0x8892, 32, ptr<const void>(t.put(std::vector<float>{-1, -1, 1, -1, -1, 1, 1, 1})), 0x88E4);
    d::glBindBuffer(t.sys(), 0x8892, 0);
    d::glUniform1f(t.sys(), u_gain, 1.0f);
    const std::uint32_t attached = t.put(std::vector<unsigned>{0, 0});
    d::glGetAttachedShaders(t.sys(), program, 2, ptr<int>(0), ptr<unsigned>(attached));
    unsigned shaders[2] = {};
    ASSERT_TRUE(t.w.m.pr->get_memory().read(attached, shaders, 8));
    d::glDeleteShader(t.sys(), shaders[0]);
    d::glDeleteShader(t.sys(), shaders[1]);
    d::glUseProgram(t.sys(), 0);
    d::glDeleteProgram(t.sys(), program);
    d::glDeleteFramebuffers(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{framebuffer})));
    const unsigned other = t.program("precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    d::glUseProgram(t.sys(), other);
    d::glClearColor(t.sys(), 1.0f, 1.0f, 0.0f, 1.0f);
    d::glClear(t.sys(), 0x4000);
    d::glDrawArrays(t.sys(), 5, 0, 4);
    ASSERT_EQ(t.error(), 0u);
    ASSERT_NE(read(), first);

    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(read(), first) << "the pbuffer's bitmap";
    draw();
    EXPECT_EQ(t.error(), 0u);
    EXPECT_EQ(read(), first) << "the restored program, uniforms, buffer, textures and framebuffer";
    host->make_current();
}

// What bindings and attachments hold after its name was deleted comes back with them: a texture
// whose name went while a framebuffer not bound attaches it, and a buffer whose name another
// context of the group deleted while attribute 0 draws from it. After the snapshot the framebuffer lets go of the texture, a new
// texture takes its name and the attribute another buffer; the restore brings back the
// framebuffer drawing into the old texture's pixels and attribute 0 drawing from the old buffer,
// and the name free.
TEST(egl_snapshot_on_llvmpipe, objects_no_name_reaches_come_back_with_what_holds_them) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_unnamed");
    constexpr int side = 8;
    es2_snapshot_world t(host->driver(), side);
    const unsigned program = t.program("precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    d::glUseProgram(t.sys(), program);
    const unsigned buffer = t.name_from(d::glGenBuffers);
    d::glBindBuffer(t.sys(), 0x8892, buffer);
    const std::vector<float> left_half = {-1, -1, 0, -1, -1, 1, 0, 1};
    d::glBufferData(t.sys(), 0x8892, 32, ptr<const void>(t.put(left_half)), 0x88E4);
    d::glVertexAttribPointer(t.sys(), 0, 2, 0x1406, false, 0, 0);
    d::glEnableVertexAttribArray(t.sys(), 0);
    d::glBindBuffer(t.sys(), 0x8892, 0);
    const std::uint32_t second = t.w.egl().add_context(t.w.egl().make_context(d::egl_context_type_es2,
        dynamic_cast<d::egl_context_es_shared &>(*t.ctx()).objects));
    ASSERT_TRUE(t.w.make_current(second, t.surface));
    d::glDeleteBuffers(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{buffer})));
    ASSERT_TRUE(t.w.make_current(t.context, t.surface));
    const unsigned texture = t.name_from(d::glGenTextures);
    d::glBindTexture(t.sys(), 0x0DE1, texture);
    t.fill({0, 0, 255, 255}, side);
    t.nearest();
    d::glBindTexture(t.sys(), 0x0DE1, 0);
    const unsigned framebuffer = t.name_from(d::glGenFramebuffers);
    d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
    d::glFramebufferTexture2D(t.sys(), 0x8D40, 0x8CE0, 0x0DE1, texture);
    d::glBindFramebuffer(t.sys(), 0x8D40, 0);
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{texture})));
    ASSERT_EQ(t.error(), 0u);
    // The framebuffer's texture with the left half drawn green over its blue: the bytes read.
    auto drawn = [&] {
        d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
        EXPECT_EQ(d::glCheckFramebufferStatus(t.sys(), 0x8D40), 0x8CD5u);
        d::glViewport(t.sys(), 0, 0, side, side);
        d::glDrawArrays(t.sys(), 5, 0, 4);
        const std::uint32_t at = t.put(std::vector<std::uint8_t>(side * side * 4, 0));
        d::glReadPixels(t.sys(), 0, 0, side, side, 0x1908, 0x1401, ptr<void>(at));
        std::vector<std::uint8_t> pixels(side * side * 4);
        EXPECT_TRUE(t.w.m.pr->get_memory().read(at, pixels.data(), static_cast<std::uint32_t>(pixels.size())));
        d::glBindFramebuffer(t.sys(), 0x8D40, 0);
        return pixels;
    };
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    const std::vector<std::uint8_t> before = drawn();
    EXPECT_EQ(before[(side * 4 + 1) * 4 + 1], 255) << "the left half green";
    EXPECT_EQ(before[(side * 4 + 6) * 4 + 2], 255) << "the right half blue";

    d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
    d::glFramebufferTexture2D(t.sys(), 0x8D40, 0x8CE0, 0x0DE1, 0);
    d::glBindFramebuffer(t.sys(), 0x8D40, 0);
    EXPECT_EQ(t.name_from(d::glGenTextures), texture);
    const unsigned other = t.name_from(d::glGenBuffers);
    d::glBindBuffer(t.sys(), 0x8892, other);
    d::glVertexAttribPointer(t.sys(), 0, 2, 0x1406, false, 0, 0);
    d::glBindBuffer(t.sys(), 0x8892, 0);
    ASSERT_EQ(t.error(), 0u);

    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_FALSE(d::glIsTexture(t.sys(), texture));
    EXPECT_FALSE(d::glIsBuffer(t.sys(), other));
    const std::uint32_t at = t.put(std::vector<int>{-1});
    d::glGetVertexAttribiv(t.sys(), 0, 0x889F, ptr<int>(at));
    int held = -1;
    ASSERT_TRUE(t.w.m.pr->get_memory().read(at, &held, 4));
    EXPECT_EQ(static_cast<unsigned>(held), buffer) << "the deleted buffer's name, as attribute 0 holds it";
    EXPECT_EQ(drawn(), before);
    EXPECT_EQ(t.error(), 0u);
    host->make_current();
}

// A framebuffer bound in one context and its texture, both deleted by the other context of the
// group, are reached by no name: the framebuffer is the texture's last hold. Every snapshot
// gives back the copies it made of them, and a restore puts both back whole (the framebuffer's
// references dropped first must not take the texture with them).
TEST(egl_snapshot_on_llvmpipe, a_framebuffer_and_texture_no_name_reaches_come_back_and_their_copies_go) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_unnamed_chain");
    constexpr int side = 8;
    es2_snapshot_world t(host->driver(), side);
    const unsigned texture = t.name_from(d::glGenTextures);
    d::glBindTexture(t.sys(), 0x0DE1, texture);
    t.fill({0, 0, 255, 255}, side);
    t.nearest();
    d::glBindTexture(t.sys(), 0x0DE1, 0);
    const unsigned framebuffer = t.name_from(d::glGenFramebuffers);
    d::glBindFramebuffer(t.sys(), 0x8D40, framebuffer);
    d::glFramebufferTexture2D(t.sys(), 0x8D40, 0x8CE0, 0x0DE1, texture);
    const std::uint32_t second = t.w.egl().add_context(t.w.egl().make_context(d::egl_context_type_es2,
        dynamic_cast<d::egl_context_es_shared &>(*t.ctx()).objects));
    ASSERT_TRUE(t.w.make_current(second, t.surface));
    d::glDeleteFramebuffers(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{framebuffer})));
    d::glDeleteTextures(t.sys(), 1, ptr<const unsigned>(t.put(std::vector<unsigned>{texture})));
    ASSERT_TRUE(t.w.make_current(t.context, t.surface));
    ASSERT_EQ(t.error(), 0u);
    ASSERT_EQ(d::glCheckFramebufferStatus(t.sys(), 0x8D40), 0x8CD5u);
    auto &driver = dynamic_cast<drivers::shared_graphics_driver &>(host->driver());
    // The first snapshot's copies leave the driver's pools as they will stay.
    ASSERT_TRUE(t.w.egl().make_snapshot());
    d::glFinish(t.sys());
    const std::uint64_t held = driver.memory_in_use();
    for (int round = 0; round < 32; round++) {
        ASSERT_TRUE(t.w.egl().make_snapshot()) << round;
    }
    d::glFinish(t.sys());
    EXPECT_LE(driver.memory_in_use(), held) << "the snapshots' copies stayed";
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(d::glCheckFramebufferStatus(t.sys(), 0x8D40), 0x8CD5u);
    const std::uint32_t at = t.put(std::vector<std::uint8_t>(side * side * 4, 0));
    d::glReadPixels(t.sys(), 0, 0, side, side, 0x1908, 0x1401, ptr<void>(at));
    std::vector<std::uint8_t> pixels(side * side * 4);
    ASSERT_TRUE(t.w.m.pr->get_memory().read(at, pixels.data(), static_cast<std::uint32_t>(pixels.size())));
    EXPECT_EQ(pixels[2], 255) << "the texture's blue, read through the framebuffer";
    EXPECT_EQ(t.error(), 0u);
    host->make_current();
}

// Shaders and programs that have no driver object are put back as they were, and the restore
// succeeds: a shader never compiled, one whose compile failed (with its log), a program never
// linked. Compiled and linked in between, they come back uncompiled and unlinked; a fragment
// shader whose name went to a vertex shader comes back a fragment shader.
TEST(egl_snapshot_on_llvmpipe, shaders_and_programs_without_driver_objects_come_back_as_they_were) {
    auto host = make_llvmpipe_host(vec2(64, 64), "egl_snapshot_unlinked");
    es2_snapshot_world t(host->driver(), 8);
    const auto shader_value = [&](unsigned shader, unsigned pname) {
        const std::uint32_t at = t.put(std::vector<int>{-1});
        d::glGetShaderiv(t.sys(), shader, pname, ptr<int>(at));
        int value = -1;
        EXPECT_TRUE(t.w.m.pr->get_memory().read(at, &value, 4));
        return value;
    };
    const auto linked = [&](unsigned program) {
        const std::uint32_t at = t.put(std::vector<int>{-1});
        d::glGetProgramiv(t.sys(), program, 0x8B82, ptr<int>(at));
        int value = -1;
        EXPECT_TRUE(t.w.m.pr->get_memory().read(at, &value, 4));
        return value;
    };
    const auto log_of = [&](unsigned shader) {
        const std::uint32_t at = t.put(std::vector<char>(256, 0));
        d::glGetShaderInfoLog(t.sys(), shader, 256, ptr<int>(0), ptr<char>(at));
        std::vector<char> text(256);
        EXPECT_TRUE(t.w.m.pr->get_memory().read(at, text.data(), 256));
        return std::string(text.data());
    };
    constexpr unsigned compile_status = 0x8B81;
    constexpr unsigned shader_type = 0x8B4F;
    const char *const white = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";

    const unsigned never_compiled = d::glCreateShader(t.sys(), 0x8B30);
    const unsigned failed = t.shader(0x8B30, "precision mediump float;\nvoid main() { no such thing; }\n");
    const unsigned never_linked = d::glCreateProgram(t.sys());
    ASSERT_EQ(shader_value(failed, compile_status), 0);
    const std::string failed_log = log_of(failed);
    ASSERT_FALSE(failed_log.empty());
    const auto snapshot = t.w.egl().make_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->namespaces.size(), 1u);
    const auto &table = snapshot->namespaces.begin()->second.table;
    ASSERT_GE(table.size(), static_cast<std::size_t>(failed));
    EXPECT_EQ(table[never_compiled - 1].fragment_shader, 1u);
    EXPECT_EQ(table[failed - 1].fragment_shader, 1u);
    EXPECT_EQ(table[never_linked - 1].fragment_shader, 0u);
    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot)) << "right after the snapshot";

    // Compiled, linked, and the failed shader's name taken by a vertex shader.
    const std::uint32_t text = t.put_string(white);
    d::glShaderSource(t.sys(), never_compiled, 1, ptr<const unsigned>(t.put(std::vector<std::uint32_t>{text})),
        ptr<const int>(0));
    d::glCompileShader(t.sys(), never_compiled);
    ASSERT_EQ(shader_value(never_compiled, compile_status), 1);
    d::glDeleteShader(t.sys(), failed);
    const unsigned vertex = t.shader(0x8B31, "void main() { gl_Position = vec4(0.0); }\n");
    ASSERT_EQ(vertex, failed);
    d::glAttachShader(t.sys(), never_linked, vertex);
    d::glAttachShader(t.sys(), never_linked, never_compiled);
    d::glLinkProgram(t.sys(), never_linked);
    ASSERT_EQ(linked(never_linked), 1);
    ASSERT_EQ(t.error(), 0u);

    ASSERT_TRUE(t.w.egl().restore_snapshot(*snapshot));
    EXPECT_EQ(shader_value(never_compiled, compile_status), 0);
    EXPECT_EQ(shader_value(failed, compile_status), 0);
    EXPECT_EQ(shader_value(failed, shader_type), 0x8B30);
    EXPECT_EQ(log_of(failed), failed_log);
    EXPECT_EQ(linked(never_linked), 0);
    EXPECT_EQ(t.error(), 0u);
    host->make_current();
}

}  // namespace ulmaro::test
