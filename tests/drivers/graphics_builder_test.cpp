// The command builder: growth, list hand-over, payload layouts, owned data and clip regions.

#include "drivers/graphics/command_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ulmaro::drivers {
namespace {

// Appends 33 rectangles so that the 33rd no longer fits the first allocation of 32 and capacity
// doubles to 64. The size of a handed-over list then decides how much the next one allocates, held
// between 32 and 12,800: 33 stays 33, 5 is raised to 32 and 20,000 is cut to 12,800. The same
// builder is used throughout, so each step depends on the size left by the one before.
TEST(graphics_builder, grows_by_doubling_and_seeds_the_next_list) {
    graphics_command_builder builder;
    for (int i = 0; i < 33; i++) {
        builder.draw_rectangle(rect(i, 0, 1, 1));
    }
    EXPECT_EQ(builder.capacity(), 64u);
    graphics_command_list list = builder.retrieve_command_list();
    EXPECT_EQ(list.size, 33u);
    EXPECT_EQ(list.capacity, 64u);
    // The list records the capacity it started from, not the one it grew to, so this stays 32
    // although 64 slots are allocated.
    EXPECT_EQ(list.initial_capacity, 32u);
    EXPECT_EQ(builder.initial_capacity(), 33u);
    EXPECT_EQ(builder.last_size(), 33u);
    // Slots past the last command are all zero.
    for (std::uint64_t i = list.size; i < list.capacity; i++) {
        const graphics_command zero{};
        // A bytewise comparison covers the opcode, the status pointer and the payload together, so
        // a leftover byte anywhere in an unused slot fails.
        EXPECT_EQ(std::memcmp(&list.commands[i], &zero, sizeof(zero)), 0);
    }

    // An empty list keeps the last size.
    graphics_command_list empty = builder.retrieve_command_list();
    EXPECT_EQ(empty.size, 0u);
    // If an empty hand-over were recorded as a size of 0, one idle list would throw away the
    // estimate taken from the 33 commands before it.
    EXPECT_EQ(builder.last_size(), 33u);

    for (int i = 0; i < 5; i++) {
        builder.set_pen_width(1);
    }
    builder.retrieve_command_list();
    EXPECT_EQ(builder.initial_capacity(), 32u);

    // 20,000 is well above the cap, so the next list has to grow again if it is as large. The cap
    // limits only the starting allocation, not how many commands a list can hold.
    for (int i = 0; i < 20000; i++) {
        builder.set_pen_width(1);
    }
    builder.retrieve_command_list();
    EXPECT_EQ(builder.initial_capacity(), 12800u);

    // A list seeded at 12,800 doubles past the step limit when it needs more.
    for (int i = 0; i < 12800; i++) {
        builder.set_pen_width(1);
    }
    // Exactly 12,800 commands fill the list without growing it. Growth happens when a command
    // finds no free slot, not when the last slot is taken.
    EXPECT_EQ(builder.capacity(), 12800u);
    builder.set_pen_width(1);
    EXPECT_EQ(builder.capacity(), 25600u);
}

// The number of rectangles picks the form. None appends no command, one becomes two feature
// switches and a plain rectangle clip with the scale already applied, and two or more become a
// single command that carries the rectangles and the scale.
TEST(graphics_builder, clip_region_appends_nothing_one_rectangle_or_a_stencil_region) {
    graphics_command_builder builder;
    builder.clip_region(common::region{}, 1.0f);
    EXPECT_EQ(builder.size(), 0u);

    builder.clip_region(common::region{{rect(1, 1, 3, 3)}}, 1.5f);
    // An assertion rather than an expectation, because the lines below index three commands and
    // must not run if fewer were appended.
    ASSERT_EQ(builder.size(), 3u);
    const graphics_command *c = builder.commands();
    EXPECT_EQ(c[0].opcode, opcode_set_feature);
    // Order matters to these checks: feature 2 is switched on first, then feature 1 is switched
    // off, and the rectangle comes last, once both switches are in place.
    EXPECT_EQ(read_payload<payload::set_feature>(c[0]).feature, 2u);
    EXPECT_EQ(read_payload<payload::set_feature>(c[0]).enable, 1u);
    EXPECT_EQ(c[1].opcode, opcode_set_feature);
    EXPECT_EQ(read_payload<payload::set_feature>(c[1]).feature, 1u);
    EXPECT_EQ(read_payload<payload::set_feature>(c[1]).enable, 0u);
    EXPECT_EQ(c[2].opcode, opcode_clip_bitmap_rect);
    // Edges scaled and truncated: x 1.5 -> 1, right 6 -> 6, so width 5.
    EXPECT_EQ(read_payload<payload::rect_arg>(c[2]).rect, rect(1, 1, 5, 5));

    // Empties the builder, so the region command below is at index 0. The pointer taken from
    // commands() above is not used past this point.
    builder.retrieve_command_list();
    builder.clip_region(common::region{{rect(0, 0, 10, 10), rect(20, 20, 5, 5)}}, 2.0f);
    ASSERT_EQ(builder.size(), 1u);
    const auto p = read_payload<payload::clip_region>(builder.commands()[0]);
    // The payload holds a count and a pointer, not the rectangles themselves. They are read here
    // while the builder still holds the command.
    EXPECT_EQ(p.count, 2u);
    rect copied[2];
    std::memcpy(copied, p.rects, sizeof(copied));
    // The rectangle is stored as it was given: a scale of 2 leaves (20, 20, 5, 5) alone, since in
    // this form the scale travels beside the rectangles instead of being applied to them.
    EXPECT_EQ(copied[1], rect(20, 20, 5, 5));
    float scale = 0;
    // Starts at 1 so that the check for 0 below proves unpack_floats wrote the second half.
    float zero = 1;
    unpack_floats(p.scale, scale, zero);
    EXPECT_EQ(scale, 2.0f);
    EXPECT_EQ(zero, 0.0f);
}

// Reads a little-endian field of a payload at an offset.
template <typename T> T field(const graphics_command &c, std::size_t offset) {
    T v;
    // Copies bytes instead of casting the pointer, since some fields are not aligned:
    // update_texture has two-byte fields at offsets 25 and 27.
    std::memcpy(&v, c.payload + offset, sizeof(T));
    return v;
}

// One row of the layout table: a builder call and the bytes it must leave in the payload. The call
// is a plain function pointer, so a row's lambda cannot capture anything.
struct offset_case {
    const char *name;
    std::uint32_t opcode;
    void (*build)(graphics_command_builder &);
    // (offset, width in bytes, expected value)
    std::vector<std::tuple<std::size_t, int, std::uint64_t>> fields;
};

// Widens the field without sign extension, so negative values are expected as unsigned patterns:
// -1 in an eight-byte field is ~0ULL. Any width other than 1, 2 or 4 reads eight bytes.
std::uint64_t value_at(const graphics_command &c, std::size_t offset, int width) {
    switch (width) {
    case 1:
        return field<std::uint8_t>(c, offset);
    case 2:
        return field<std::uint16_t>(c, offset);
    case 4:
        return field<std::uint32_t>(c, offset);
    default:
        return field<std::uint64_t>(c, offset);
    }
}

// Gives a float's bit pattern in the type value_at returns, so float fields can share the integer
// table. For example, bits(1.0f) is 0x3F800000, while a plain conversion would give 1.
std::uint64_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Opcodes and offsets are written as literal numbers, not taken from the payload types, so
// renumbering an opcode or moving a checked field fails here even if the builder and the payload
// structs still agree with each other.
TEST(graphics_builder, each_opcode_writes_its_fields_at_their_offsets) {
    // These arrays are static because the lambdas below capture nothing and can name only objects
    // with static storage.
    static const std::uint32_t three[3] = {7, 8, 9};
    static const std::uint32_t size3[3] = {11, 12, 13};
    static const std::uint32_t colour[4] = {1, 2, 3, 4};
    static const float blend[4] = {0.5f, 0.25f, 1.0f, 2.0f};
    // Arguments are mostly distinct so that swapped fields show, and payload order need not follow
    // argument order: set_depth_bias(1, 2, 3) stores 1, 3, 2. Values may also be narrowed, as
    // blend_formula stores 0x101 as 1. Handles such as 0x100000001 need more than 32 bits, so a
    // truncated one fails. A row may leave fields out: clear lists nothing at offsets 4 and 8.
    const std::vector<offset_case> cases = {
        {"clip_rect", 0, [](auto &b) { b.clip_rect(rect(1, 2, 3, 4)); }, {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}},
        {"set_feature", 2, [](auto &b) { b.set_feature(5, true); }, {{0, 4, 5}, {4, 4, 1}}},
        {"blend_formula", 5, [](auto &b) { b.blend_formula(0x101, 0x102, 3, 4, 5, 6); },
            {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}, {16, 4, 5}, {20, 4, 6}}},
        {"set_depth_mask", 7, [](auto &b) { b.set_depth_mask(1); }, {{0, 8, 1}}},
        {"set_stencil_func", 8, [](auto &b) { b.set_stencil_func(1, 2, 3, 4); },
            {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}},
        {"set_stencil_action", 9, [](auto &b) { b.set_stencil_action(1, 2, 3, 4); },
            {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}},
        {"set_stencil_mask", 10, [](auto &b) { b.set_stencil_mask(3, 0xFF); }, {{0, 4, 3}, {4, 4, 0xFF}}},
        {"set_front_face_rule", 11, [](auto &b) { b.set_front_face_rule(1); }, {{0, 8, 1}}},
        {"set_swapchain_size", 12, [](auto &b) { b.set_swapchain_size(vec2(800, 600)); }, {{0, 4, 800}, {4, 4, 600}}},
        {"set_ortho_size", 13, [](auto &b) { b.set_ortho_size(vec2(8, 6)); }, {{0, 4, 8}, {4, 4, 6}}},
        {"set_cull_face", 14, [](auto &b) { b.set_cull_face(2); }, {{0, 8, 2}}},
        {"clear", 15, [](auto &b) { b.clear({1, 2, 3, 4, 5, 0.5f}, 7); },
            {{0, 4, bits(1)}, {12, 4, bits(4)}, {16, 4, bits(5)}, {20, 4, bits(0.5f)}, {24, 8, 7}}},
        {"destroy_bitmap", 17, [](auto &b) { b.destroy_bitmap(0x100000002); }, {{0, 8, 0x100000002}}},
        {"bind_bitmap", 18, [](auto &b) { b.bind_bitmap(0x100000001); }, {{0, 8, 0x100000001}, {8, 8, 0}}},
        {"bind_bitmap read", 18, [](auto &b) { b.bind_bitmap(1, 2); }, {{0, 8, 1}, {8, 8, 2}}},
        {"set_brush_colour", 19, [](auto &b) { b.set_brush_colour(colour); },
            {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}},
        {"update_bitmap", 20,
            [](auto &b) { b.update_bitmap(3, nullptr, 0, vec2(1, 2), vec2(3, 4), 5, true); },
            {{0, 8, 3}, {8, 8, 0}, {16, 8, 0}, {24, 4, 1}, {28, 4, 2}, {32, 4, 3}, {36, 4, 4}, {40, 8, 5}}},
        {"update_texture", 21,
            [](auto &b) { b.update_texture(3, nullptr, 16, 2, 0x1234, 0x5678, three, size3, 9, 4); },
            {{0, 8, 3}, {16, 8, 16}, {24, 1, 2}, {25, 2, 0x1234}, {27, 2, 0x5678}, {32, 4, 7}, {40, 4, 9},
                {44, 4, 11}, {52, 4, 13}, {56, 8, 9}, {64, 4, 4}}},
        {"draw_bitmap", 22,
            [](auto &b) { b.draw_bitmap(1, 2, rect(3, 4, 5, 6), rect(7, 8, 9, 10), vec2(11, 12), 90.0f, 5); },
            {{0, 8, 1}, {8, 8, 2}, {16, 4, 3}, {28, 4, 6}, {32, 4, 7}, {44, 4, 10}, {48, 4, 11}, {52, 4, 12},
                {56, 4, bits(90.0f)}, {60, 4, 5}}},
        {"draw_rectangle", 23, [](auto &b) { b.draw_rectangle(rect(1, 2, 3, 4)); }, {{0, 4, 1}, {12, 4, 4}}},
        {"draw_line", 24, [](auto &b) { b.draw_line(vec2(1, 2), vec2(3, 4)); },
            {{0, 4, 1}, {4, 4, 2}, {8, 4, 3}, {12, 4, 4}}},
        {"draw_polygon", 25, [](auto &b) { b.draw_polygon(nullptr, 0); }, {{0, 8, 0}, {8, 8, 0}}},
        {"set_pen_width", 26, [](auto &b) { b.set_pen_width(3); }, {{0, 8, 3}}},
        {"set_pen_style", 27, [](auto &b) { b.set_pen_style(2); }, {{0, 8, 2}}},
        {"resize_bitmap", 28, [](auto &b) { b.resize_bitmap(0x100000001, vec2(5, 6)); },
            {{0, 8, 0x100000001}, {8, 4, 5}, {12, 4, 6}}},
        {"create_renderbuffer", 33, [](auto &b) { b.create_renderbuffer(4, vec2(5, 6), 7); },
            {{0, 4, 5}, {4, 4, 6}, {8, 8, 7}, {16, 8, 4}, {24, 8, 0}}},
        {"create_texture", 35,
            [](auto &b) { b.create_texture(9, 2, 3, 0x20, 0x21, 0x22, nullptr, 64, size3, 5, 4); },
            {{0, 1, 2}, {1, 1, 3}, {2, 2, 0x20}, {4, 2, 0x21}, {6, 2, 0x22}, {8, 8, 0}, {16, 8, 64}, {24, 8, 5},
                {32, 8, 4}, {40, 4, 11}, {48, 4, 13}, {56, 8, 9}, {64, 8, 0}}},
        {"create_buffer", 36, [](auto &b) { b.create_buffer(5, nullptr, 8, 0x402); },
            {{0, 8, 0}, {8, 8, 8}, {16, 8, 0x402}, {24, 8, 5}, {32, 8, 0}}},
        {"destroy_object", 37, [](auto &b) { b.destroy_object(6); }, {{0, 8, 6}}},
        {"set_texture_filter", 38, [](auto &b) { b.set_texture_filter(1, true, 3); },
            {{0, 8, 1}, {8, 4, 1}, {12, 4, 3}}},
        {"set_texture_wrap", 39, [](auto &b) { b.set_texture_wrap(1, 2, 3); }, {{0, 8, 1}, {8, 4, 2}, {12, 4, 3}}},
        {"generate_mipmap", 40, [](auto &b) { b.generate_mipmap(4); }, {{0, 8, 4}}},
        {"set_texture_max_mip", 41, [](auto &b) { b.set_texture_max_mip(4, 9); }, {{0, 8, 4}, {8, 8, 9}}},
        {"set_texture_anisotropy", 42, [](auto &b) { b.set_texture_anisotropy(4, 8.0f); },
            {{0, 8, 4}, {8, 4, bits(8.0f)}, {12, 4, 0}}},
        {"use_program", 43, [](auto &b) { b.use_program(2); }, {{0, 8, 2}}},
        {"set_uniform", 44, [](auto &b) { b.set_uniform(3, 6, nullptr, 32); },
            {{0, 4, 3}, {4, 4, 6}, {8, 8, 0}, {16, 8, 32}}},
        {"bind_texture", 45, [](auto &b) { b.bind_texture(2, -1); }, {{0, 8, 2}, {8, 8, ~0ULL}}},
        {"bind_vertex_buffers", 46, [](auto &b) { b.bind_vertex_buffers(nullptr, 8, 2); },
            {{0, 8, 0}, {8, 4, 8}, {12, 4, 2}}},
        {"set_index_buffer", 47, [](auto &b) { b.set_index_buffer(3); }, {{0, 8, 3}}},
        {"bind_framebuffer", 48, [](auto &b) { b.bind_framebuffer(3, 2); }, {{0, 8, 3}, {8, 8, 2}}},
        {"set_texture_for_shader", 49, [](auto &b) { b.set_texture_for_shader(1, 2, 3); },
            {{0, 4, 1}, {4, 4, 2}, {8, 8, 3}}},
        {"draw_arrays", 50, [](auto &b) { b.draw_arrays(4, 1, 2, 3); }, {{0, 4, 4}, {4, 4, 1}, {8, 4, 2}, {12, 4, 3}}},
        {"draw_indexed", 51, [](auto &b) { b.draw_indexed(4, 6, 2, 12, -3); },
            {{0, 4, 4}, {4, 4, 6}, {8, 4, 2}, {12, 4, 12}, {16, 8, static_cast<std::uint64_t>(-3LL)}}},
        {"set_swizzle", 55, [](auto &b) { b.set_swizzle(1, 2, 3, 4, 5); },
            {{0, 8, 1}, {8, 4, 2}, {12, 4, 3}, {16, 4, 4}, {20, 4, 5}}},
        {"set_color_mask", 56, [](auto &b) { b.set_color_mask(0xF); }, {{0, 8, 0xF}}},
        {"set_depth_func", 57, [](auto &b) { b.set_depth_func(3); }, {{0, 8, 3}}},
        {"set_line_width", 58, [](auto &b) { b.set_line_width(2.0f); }, {{0, 4, bits(2.0f)}, {4, 4, 0}}},
        {"create_input_descriptors", 59, [](auto &b) { b.create_input_descriptors(3, nullptr, 0); },
            {{0, 8, 0}, {8, 8, 0}, {16, 8, 3}, {24, 8, 0}}},
        {"bind_input_descriptors", 60, [](auto &b) { b.bind_input_descriptors(3); }, {{0, 8, 3}}},
        {"set_depth_bias", 61, [](auto &b) { b.set_depth_bias(1.0f, 2.0f, 3.0f); },
            {{0, 4, bits(1.0f)}, {4, 4, bits(3.0f)}, {8, 4, bits(2.0f)}, {12, 4, 0}}},
        {"set_depth_range", 62, [](auto &b) { b.set_depth_range(0.25f, 0.75f); },
            {{0, 4, bits(0.25f)}, {4, 4, bits(0.75f)}}},
        {"set_framebuffer_color_buffer", 63, [](auto &b) { b.set_framebuffer_color_buffer(1, 2, -1, 3); },
            {{0, 8, 1}, {8, 8, 2}, {16, 8, ~0ULL}, {24, 8, 3}}},
        {"set_framebuffer_depth_stencil_buffer", 64,
            [](auto &b) { b.set_framebuffer_depth_stencil_buffer(1, 2, 3, 4, 5); },
            {{0, 8, 1}, {8, 8, 2}, {16, 8, 4}, {24, 4, 3}, {28, 4, 5}}},
        {"set_blend_colour", 65, [](auto &b) { b.set_blend_colour(blend); },
            {{0, 4, bits(0.5f)}, {4, 4, bits(0.25f)}, {8, 4, bits(1.0f)}, {12, 4, bits(2.0f)}}},
        {"backup_state", 67, [](auto &b) { b.backup_state(); }, {}},
        {"restore_state", 68, [](auto &b) { b.restore_state(); }, {}},
        {"copy_framebuffer_to_texture", 69,
            [](auto &b) { b.copy_framebuffer_to_texture(1, 2, 4, 1, rect(1, 2, 3, 4), rect(5, 6, 7, 8), 1); },
            {{0, 8, 1}, {8, 8, 2}, {16, 4, 4}, {20, 4, 1}, {24, 4, 1}, {36, 4, 4}, {40, 4, 5}, {52, 4, 8},
                {56, 8, 1}}},
    };
    for (const auto &c : cases) {
        // All rows share the same check lines, so the name is what tells which row failed.
        SCOPED_TRACE(c.name);
        // A new builder for each row keeps its command at index 0 and the expected size at 1.
        graphics_command_builder builder;
        c.build(builder);
        // Guards the read of commands()[0]. A failure here leaves the whole test, so later rows
        // are not run.
        ASSERT_EQ(builder.size(), 1u);
        const graphics_command &command = builder.commands()[0];
        EXPECT_EQ(command.opcode, c.opcode);
        // Commands appended through the builder carry no status pointer.
        EXPECT_EQ(command.status, nullptr);
        // Rows with an empty field list, such as backup_state, check only the opcode and the
        // status.
        for (const auto &[offset, width, expected] : c.fields) {
            EXPECT_EQ(value_at(command, offset, width), expected) << "offset " << offset;
        }
    }
}

// Commands are executed after the call that builds them returns, so the data they point at must
// not depend on the caller's buffers. The second half follows one such buffer through its release.
TEST(graphics_builder, owned_buffers_are_copies_and_pieces_are_gathered) {
    graphics_command_builder builder;
    std::uint8_t data[4] = {1, 2, 3, 4};
    builder.set_uniform(0, 2, data, 4);
    // Changes the source after the call. The payload must still read 1, which holds only if the
    // bytes were copied when the command was built.
    data[0] = 9;
    const auto uniform = read_payload<payload::set_uniform>(builder.commands()[0]);
    ASSERT_NE(uniform.data, data);
    EXPECT_EQ(uniform.data[0], 1);

    const std::uint8_t a[2] = {1, 2};
    const std::uint8_t c[3] = {3, 4, 5};
    // The middle piece is null with size 0 and must add nothing, so the gathered buffer is 2 + 0 +
    // 3 = 5 bytes with no gap between the first and last pieces.
    const void *pieces[3] = {a, nullptr, c};
    const std::uint32_t sizes[3] = {2, 0, 3};
    builder.update_buffer_data_pieces(7, 16, 3, pieces, sizes);
    const auto update = read_payload<payload::update_buffer_data>(builder.commands()[1]);
    EXPECT_EQ(update.size, 5u);
    EXPECT_EQ(update.offset, 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(update.data, update.data + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    // Releasing twice frees once: the pointer is cleared.
    graphics_command copy = builder.commands()[1];
    // Clears the pointer only in the command it is given. The builder's command still holds the
    // old address, which is why the list is patched at the end of the test.
    release_owned_data(copy);
    EXPECT_EQ(read_payload<payload::update_buffer_data>(copy).data, nullptr);
    release_owned_data(copy);
    // The builder's own copy still points at the freed buffer; clear it so the list's release
    // does not free it again.
    graphics_command_list list = builder.retrieve_command_list();
    // Starts from the payload read earlier so that size and offset stay as they were and only the
    // pointer changes.
    payload::update_buffer_data cleared = update;
    cleared.data = nullptr;
    // Has to happen before the list goes out of scope, because its release walks the commands and
    // frees what they own.
    write_payload(list.commands[1], cleared);
}

// Follows the bytes of two lists through one budget of 1,048,576. The charge starts when the data
// is appended, moves with the list at hand-over and ends when that list is released or destroyed.
TEST(graphics_builder, owned_data_is_charged_until_its_list_is_released) {
    auto budget = std::make_shared<common::memory_budget>(1 << 20);
    graphics_command_builder builder;
    // Set before anything is appended, so that the copies below are counted against this budget.
    builder.charge_data_to(budget);
    const std::vector<std::uint8_t> pixels(300000, 7);
    const std::uint32_t at[3] = {0, 0, 0};
    const std::uint32_t dimensions[3] = {300, 250, 1};
    builder.update_texture(5, pixels.data(), pixels.size(), 0, 0, 0, at, dimensions, 0, 1);
    // A copy is counted once, small ones kept in the list's storage not at all.
    const float value[4] = {1, 2, 3, 4};
    // These 16 bytes are small enough for the list's own storage, so the totals below stay at the
    // 300,000 bytes of the texture.
    builder.set_uniform(0, 6, value, sizeof(value));
    EXPECT_EQ(builder.data_bytes(), pixels.size());
    EXPECT_EQ(budget->used(), pixels.size());
    graphics_command_list first = builder.retrieve_command_list();
    // Hand-over changes who holds the charge, not its amount: the data still exists until the list
    // is released.
    EXPECT_EQ(budget->used(), pixels.size());

    // The next list's copies join the charge past the limit, since they are taken already;
    // nothing more has room until a list goes.
    const std::vector<std::uint8_t> more(900000, 9);
    // The builder takes over this new[] buffer, so the test does not delete it. Only its size
    // matters here; the contents are never read.
    builder.update_buffer_data(6, 0, new std::uint8_t[more.size()], more.size());
    // 300,000 + 900,000 = 1,200,000, which is above the limit of 1,048,576. The charge is recorded
    // in full rather than refused or cut to the limit.
    EXPECT_EQ(budget->used(), pixels.size() + more.size());
    EXPECT_FALSE(budget->has_room(1));
    graphics_command_list second = builder.retrieve_command_list();
    EXPECT_EQ(builder.data_bytes(), 0u);

    // A list run (released) or dropped unexecuted gives its charge back.
    first.release();
    EXPECT_EQ(budget->used(), more.size());
    // With the first list gone, 900,000 bytes remain and 148,576 are free again.
    EXPECT_TRUE(budget->has_room(1));
    // The charge must leave the source of the move. If both lists kept it, their two destructors
    // would give back 900,000 bytes twice.
    graphics_command_list moved = std::move(second);
    EXPECT_EQ(budget->used(), more.size());
    { graphics_command_list dropped = std::move(moved); }
    EXPECT_EQ(budget->used(), 0u);
}

// A charge can outlive the object it was made for: hold_until_run passes it to the current list,
// since the object is not gone until its destroy command has run. One charge here is on the
// builder's own data budget and one on another budget, and both must be held.
TEST(graphics_builder, a_freed_objects_charge_is_held_until_its_list_is_released_whatever_its_budget) {
    auto data = std::make_shared<common::memory_budget>(1 << 20);
    auto other = std::make_shared<common::memory_budget>(1 << 20);
    graphics_command_builder builder;
    builder.charge_data_to(data);
    common::budget_charge same(data);
    common::budget_charge apart(other);
    ASSERT_TRUE(same.set(1000));
    ASSERT_TRUE(apart.set(3000));
    builder.destroy_object(7);
    builder.hold_until_run(same);
    builder.hold_until_run(apart);
    // Both charges are emptied by the call, so destroying them at the end of the test gives
    // nothing back a second time.
    EXPECT_EQ(same.bytes() + apart.bytes(), 0u);
    // Counts only the 1,000 bytes charged to the builder's own budget. The 3,000 on the other
    // budget are held but do not appear in this figure.
    EXPECT_EQ(builder.data_bytes(), 1000u);
    EXPECT_EQ(data->used(), 1000u);
    EXPECT_EQ(other->used(), 3000u);
    // Appended to another list, then taken out, moved and released: given back only then.
    graphics_command_list first = builder.retrieve_command_list();
    graphics_command_builder second;
    // The held charges go along with the appended commands, even though this builder was never
    // given a budget of its own.
    second.append_all(first);
    graphics_command_list moved = second.retrieve_command_list();
    EXPECT_EQ(other->used(), 3000u);
    graphics_command_list last = std::move(moved);
    EXPECT_EQ(other->used(), 3000u);
    last.release();
    EXPECT_EQ(other->used(), 0u);
    // A builder dropped with what it holds gives it back too.
    {
        graphics_command_builder dropped;
        common::budget_charge charge(other);
        ASSERT_TRUE(charge.set(500));
        dropped.hold_until_run(charge);
        // The charge was emptied into the builder, so these 500 bytes are now given back by the
        // builder's destructor and not by the charge's.
        EXPECT_EQ(other->used(), 500u);
    }
    EXPECT_EQ(other->used(), 0u);
}

// Only the position changes, by the width, the height or both; the size is never swapped. At 180
// the corner goes to (10 + 30, 20 + 40) = (40, 60), at 90 only x moves, to 40, and at 270 only y
// moves, to 60. An angle such as 45 leaves the rectangle as it was.
TEST(graphics_builder, rect_rotate_moves_the_corner) {
    rect r(10, 20, 30, 40);
    r.rotate(180);
    EXPECT_EQ(r, rect(40, 60, 30, 40));
    rect q(10, 20, 30, 40);
    q.rotate(90);
    EXPECT_EQ(q, rect(40, 20, 30, 40));
    // rotate changes the rectangle in place, so it is reset before each angle to keep the moves
    // from adding up.
    q = rect(10, 20, 30, 40);
    q.rotate(270);
    EXPECT_EQ(q, rect(10, 60, 30, 40));
    q = rect(10, 20, 30, 40);
    q.rotate(45);
    EXPECT_EQ(q, rect(10, 20, 30, 40));
}

// Without a driver each call reports failure in its own way: -1 as a status, 0 as a handle, or
// false.
TEST(graphics_builder, synchronous_calls_on_no_driver_fail) {
    EXPECT_EQ(send_sync_command(nullptr, graphics_command{}), -1);
    EXPECT_EQ(create_bitmap(nullptr, vec2(1, 1), 32, 24), 0u);
    // The destination is null as well, so the call has to fail before it writes any pixels.
    EXPECT_FALSE(read_bitmap(nullptr, 1, vec2(), vec2(1, 1), 32, nullptr));
    std::vector<copy_entry> none;
    // An empty list succeeds even without a driver, because there is nothing to copy.
    EXPECT_TRUE(copy_objects(nullptr, none));
}

} // namespace
} // namespace ulmaro::drivers
