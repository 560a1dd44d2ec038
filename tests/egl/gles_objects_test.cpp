// The GL objects of a share group: texture and buffer names and their reuse, the retired driver
// handles (their storage let go, their queues bounded), deferred sampler changes, texture
// targets, the mip chain and the index shadow.

#include <gtest/gtest.h>

#include <tuple>

#include "dispatch/libraries/gles_shared/gles_objects.h"
#include "egl_fixture.h"

using namespace ulmaro;
using namespace ulmaro::dispatch;

namespace {

struct objects : ::testing::Test {
    gles_object_namespace names{std::make_shared<common::memory_budget>(1ull << 30)};
    test::test_context ctx;

    objects() { names.current_context = &ctx; }
    // The namespace outlives the context (it is declared first): what it frees as it goes is
    // recorded nowhere, and what the tests recorded and never submitted goes with the test.
    ~objects() override {
        names.current_context = nullptr;
        drivers::graphics_command_list left = ctx.builder.retrieve_command_list();
    }
    gles_driver_texture *texture(std::uint32_t name) {
        return static_cast<gles_driver_texture *>(names.get_object(name, gles_object_texture));
    }
};

// The namespace's retirement: a controller's, with a context of its own current and the
// namespace's context, so that what is retired goes into that context's list.
struct retiring {
    explicit retiring(gles_object_namespace &names)
        : names(names) {
        auto made = std::make_unique<test::test_context>();
        ctx = made.get();
        w.egl().add_context(std::move(made));
        names.current_context = ctx;
        names.retirement = &w.egl().retirement;
    }
    ~retiring() {
        names.retirement = nullptr;
        names.current_context = nullptr;
    }
    test::egl_world w;
    test::test_context *ctx = nullptr;
    gles_object_namespace &names;
};

// Another kind of object in the same table, as the ES 2.0 shaders are.
struct shader_stand_in final : gles_driver_object {
    using gles_driver_object::gles_driver_object;
    std::uint32_t object_type() const override { return gles_object_shader; }
};

}  // namespace

TEST_F(objects, names_are_reused_lowest_first) {
    EXPECT_EQ(names.generate_texture(), 1u);
    EXPECT_EQ(names.generate_texture(), 2u);
    EXPECT_EQ(names.generate_texture(), 3u);
    names.release(2);
    EXPECT_EQ(names.get_object(2), nullptr);
    EXPECT_EQ(names.generate_texture(), 2u);
    EXPECT_EQ(names.add_object(std::make_unique<shader_stand_in>(&names)), 4u);
    EXPECT_EQ(names.get_object(4, gles_object_texture), nullptr);
    EXPECT_NE(names.get_object(4, gles_object_shader), nullptr);
    EXPECT_EQ(names.name_of(names.get_object(3)), 3u);
    for (const std::uint32_t nothing : {0u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(names.get_object(nothing), nullptr);
    }

    EXPECT_EQ(names.generate_buffer(), 1u);
    EXPECT_EQ(names.generate_buffer(), 2u);
    EXPECT_TRUE(names.erase_buffer(1));
    EXPECT_FALSE(names.erase_buffer(1));
    EXPECT_EQ(names.generate_buffer(), 1u);
    EXPECT_EQ(names.generate_buffer(), 3u);
    // Generated is not yet a buffer; binding makes it one, and binding an unknown name makes it.
    EXPECT_FALSE(names.is_buffer(3));
    names.buffer_for_bind(3);
    EXPECT_TRUE(names.is_buffer(3));
    EXPECT_NE(names.buffer_for_bind(7), nullptr);
    EXPECT_TRUE(names.is_buffer(7));
    EXPECT_EQ(names.buffer_for_bind(0), nullptr);
    EXPECT_EQ(names.generate_buffer(), 4u);
}

TEST_F(objects, retired_handles_are_reused_most_recent_first_by_kind) {
    retiring retire(names);
    const std::uint32_t a = names.generate_texture();
    const std::uint32_t b = names.generate_texture();
    const std::uint32_t cube = names.generate_texture();
    texture(a)->bind_target(0x0DE1);
    texture(b)->bind_target(0x0DE1);
    texture(cube)->bind_target(0x8513);
    texture(a)->driver_handle = 0x10;
    texture(b)->driver_handle = 0x20;
    texture(cube)->driver_handle = 0x30;
    const std::uint32_t buffer = names.generate_buffer();
    names.get_buffer(buffer)->driver_handle = 0x40;
    names.release(a);
    names.release(b);
    names.release(cube);
    names.erase_buffer(buffer);
    EXPECT_EQ(names.reuse_2d_texture(retire.ctx), 0x20u);
    EXPECT_EQ(names.reuse_2d_texture(retire.ctx), 0x10u);
    EXPECT_EQ(names.reuse_2d_texture(retire.ctx), 0u);
    EXPECT_EQ(names.reuse_other_texture(retire.ctx), 0x30u);
    EXPECT_EQ(names.reuse_buffer(retire.ctx), 0x40u);
    EXPECT_EQ(names.reuse_buffer(retire.ctx), 0u);
}

TEST_F(objects, retired_handles_keep_no_storage_nor_state_and_their_queues_are_bounded) {
    retiring retire(names);
    // What the builder recorded: (opcode, handle, level or size) per command.
    const auto recorded = [&] {
        std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> out;
        drivers::graphics_command_builder &builder = retire.ctx->builder;
        for (std::uint64_t i = 0; i < builder.size(); i++) {
            const drivers::graphics_command &c = builder.commands()[i];
            if (c.opcode == drivers::opcode_create_texture) {
                const auto p = drivers::read_payload<drivers::payload::create_texture>(c);
                EXPECT_EQ(p.texture_size[0] * p.texture_size[1], 0u);
                out.emplace_back(c.opcode, p.existing, p.level);
            } else if (c.opcode == drivers::opcode_create_buffer) {
                const auto p = drivers::read_payload<drivers::payload::create_buffer>(c);
                out.emplace_back(c.opcode, p.existing, p.size);
            } else if (c.opcode == drivers::opcode_destroy_object) {
                out.emplace_back(c.opcode, drivers::read_payload<drivers::payload::handle_arg>(c).object, 0);
            } else {
                out.emplace_back(c.opcode, 0, 0);
            }
        }
        drivers::graphics_command_list gone = builder.retrieve_command_list();
        return out;
    };
    // A mipmapped, anisotropic texture: every level is emptied and the sampling state is GL's
    // default again; an emptied buffer.
    const std::uint32_t t = names.generate_texture();
    texture(t)->bind_target(0x0DE1);
    texture(t)->set_image_info(0x0DE1, 0, vec2(4, 4), 0x1908, false);
    texture(t)->set_mipmaps_generated(true);
    texture(t)->max_anisotropy = 4.0f;
    texture(t)->driver_handle = 0x10;
    names.release(t);
    const std::uint32_t b = names.generate_buffer();
    names.get_buffer(b)->driver_handle = 0x40;
    names.erase_buffer(b);
    using entry = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;
    using namespace drivers;
    EXPECT_EQ(recorded(), (std::vector<entry>{{opcode_create_texture, 0x10, 0}, {opcode_create_texture, 0x10, 1},
                              {opcode_create_texture, 0x10, 2}, {opcode_set_texture_filter, 0, 0},
                              {opcode_set_texture_filter, 0, 0}, {opcode_set_texture_wrap, 0, 0},
                              {opcode_set_texture_wrap, 0, 0}, {opcode_set_swizzle, 0, 0},
                              {opcode_set_texture_anisotropy, 0, 0}, {opcode_create_buffer, 0x40, 0}}));
    // Past the bound a texture's handle is destroyed rather than kept.
    for (std::uint64_t i = 0; i < egl_retirement::max_spares; i++) {
        const std::uint32_t name = names.generate_texture();
        texture(name)->bind_target(0x0DE1);
        texture(name)->driver_handle = 0x100 + i;
        names.release(name);
    }
    EXPECT_EQ(retire.w.egl().retirement.spares(egl_retirement::spare_texture_2d), egl_retirement::max_spares);
    const auto past = recorded();
    EXPECT_EQ(past.back(), (entry{opcode_destroy_object, 0x100 + egl_retirement::max_spares - 1, 0}));
    // While the group's last context frees it, what it retires goes into its teardown list, and
    // the handle is kept as a spare too: tagged with that context's list, it is taken only once
    // the context is forgotten, after its teardown list went to the driver.
    drivers::graphics_command_builder teardown;
    names.teardown = &teardown;
    const std::uint32_t last = names.generate_buffer();
    names.get_buffer(last)->driver_handle = 0x41;
    names.erase_buffer(last);
    names.teardown = nullptr;
    EXPECT_EQ(teardown.size(), 1u);
    EXPECT_EQ(retire.w.egl().retirement.spares(egl_retirement::spare_buffer), 2u);
}

TEST_F(objects, a_sampler_change_gives_one_command_at_the_next_flush) {
    gles_driver_texture *t = texture(names.generate_texture());
    gles_driver_texture *u = texture(names.generate_texture());
    t->driver_handle = 0x10;
    u->driver_handle = 0x20;
    t->set_min_filter(0x2601);
    t->set_min_filter(0x2601);
    t->set_wrap_t(0x812F);
    u->set_mag_filter(0x2601);  // its present value: nothing
    EXPECT_EQ(names.dirty_textures.front(), t);
    names.apply_dirty_textures();
    ASSERT_EQ(ctx.builder.size(), 2u);
    const auto filter = drivers::read_payload<drivers::payload::set_texture_filter>(ctx.builder.commands()[0]);
    EXPECT_EQ(filter.texture, 0x10u);
    EXPECT_EQ(ctx.builder.commands()[1].opcode, drivers::opcode_set_texture_wrap);
    EXPECT_TRUE(names.dirty_textures.empty());
    EXPECT_EQ(t->dirty, 0);
    names.apply_dirty_textures();
    EXPECT_EQ(ctx.builder.size(), 2u);
    // Changes of two textures: both listed, the latest at the head.
    t->set_mag_filter(0x2600);
    u->set_wrap_s(0x8370);
    EXPECT_EQ(names.dirty_textures.front(), u);
    names.apply_dirty_textures();
    EXPECT_EQ(ctx.builder.size(), 4u);
    // All four parameters at once after a driver texture is made.
    t->apply_sampler_state();
    EXPECT_EQ(ctx.builder.size(), 8u);
    // A destroyed texture leaves the list.
    t->set_min_filter(0x2600);
    names.release(1);
    EXPECT_TRUE(names.dirty_textures.empty());
}

TEST_F(objects, targets_mipmaps_and_observers) {
    gles_driver_texture *t = texture(names.generate_texture());
    EXPECT_EQ(t->check_target(0x0DE1), gl_invalid_operation);
    EXPECT_EQ(t->bind_target(0x8892), gl_invalid_enum);
    EXPECT_EQ(t->bind_target(0x0DE1), 0u);
    EXPECT_EQ(t->bind_target(0x0DE1), 0u);
    EXPECT_EQ(t->bind_target(0x8513), gl_invalid_operation);
    EXPECT_EQ(t->check_target(0x0DE1), 0u);
    EXPECT_EQ(t->check_target(0x8513), gl_invalid_operation);
    EXPECT_EQ(t->check_target(0x1234), gl_invalid_enum);

    t->set_image_info(0x0DE1, 0, vec2(64, 16), 0x1908, false);
    t->set_mipmaps_generated(true);
    const vec2 expected[] = {{64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    ASSERT_EQ(t->images.size(), std::size(expected));
    for (std::int32_t level = 0; level < 7; level++) {
        EXPECT_EQ(t->images.at({0x0DE1, level}).size, expected[level]) << level;
        EXPECT_EQ(t->images.at({0x0DE1, level}).format, 0x1908u);
    }

    struct observer final : gles_driver_texture_observer {
        int changes = 0;
        void on_texture_changed(gles_driver_texture *) override { changes++; }
    } o, p;
    t->add_observer(&o);
    t->add_observer(&o);
    t->add_observer(&p);
    t->remove_observer(&p);
    t->set_image_info(0x0DE1, 0, vec2(8, 8), 0x1908, false);
    EXPECT_EQ(o.changes, 1);
    EXPECT_EQ(p.changes, 0);
    t->remove_observer(&o);
}

TEST_F(objects, the_index_shadow_answers_the_largest_index) {
    gles_driver_buffer *b = names.buffer_for_bind(names.generate_buffer());
    const std::uint16_t indices[] = {3, 9, 2, 0x1234};
    b->size = sizeof(indices);
    b->set_shadow(0x8892, indices, sizeof(indices));
    EXPECT_TRUE(b->shadow.empty());
    EXPECT_EQ(b->max_index(0, 1, 0x1403), -1);
    b->set_shadow(0x8893, indices, sizeof(indices));
    EXPECT_EQ(b->max_index(0, 3, 0x1403), 9);
    EXPECT_EQ(b->max_index(2, 3, 0x1403), 0x1234);
    EXPECT_EQ(b->max_index(2, 4, 0x1403), -1);
    EXPECT_EQ(b->max_index(0, 0, 0x1403), -1);
    EXPECT_EQ(b->max_index(9, 1, 0x1401), -1);
    EXPECT_EQ(b->max_index(7, 1, 0x1401), 0x12);
    const std::uint16_t replacement = 40;
    b->write_shadow(6, &replacement, 2);
    EXPECT_EQ(b->max_index(0, 4, 0x1403), 40);
    b->write_shadow(7, &replacement, 2);  // past the end: nothing
    EXPECT_EQ(b->max_index(0, 4, 0x1403), 40);
}
