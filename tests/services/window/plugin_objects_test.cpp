// The click DLL, graphic drawer, sprite and window server bitmap objects, made through the
// server-level create commands and driven through their own: their fixed replies, what they
// leave uncompleted, their snapshots, the references a window server bitmap holds while the
// font and bitmap server replaces its bitmap, and the composition a sprite leaves unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/chunk.h"
#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"
#include "mem/page_table.h"
#include "services/window/bitmap/wsbitmap.h"
#include "services/window/client/window_server_client.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/plugin/click_dll.h"
#include "services/window/plugin/graphics_piece.h"
#include "services/window/plugin/sprite.h"
#include "services/window/tree/blank_canvas.h"
#include "support/captured_log.h"
#include "support/fake_fbs_server.h"
#include "support/test_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::ints;
using test::words;
using test::ws_buffer;

namespace {

struct plugin_world : test::canvas_world {
    // A server-level command; its completion.
    std::int32_t create(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        return m.run(session, ws_buffer().record(opcode, client->self_handle(), payload));
    }
    std::uint32_t made(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        const std::int32_t handle = create(opcode, payload);
        EXPECT_GT(handle, 0);
        return static_cast<std::uint32_t>(handle);
    }
    // A command to an object, with a reply descriptor of that maximum length.
    std::int32_t send(std::uint32_t handle, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {},
        std::uint32_t reply_max = 64) {
        reply = m.descriptor("", reply_max);
        return m.run(session, ws_buffer().record(opcode, handle, payload), reply);
    }
    template <typename T>
    T *object(std::uint32_t handle) {
        return dynamic_cast<T *>(client->get_object(handle));
    }

    std::uint32_t reply = 0;
};

// Saves the object's state, then loads it into the other object.
template <typename T>
void save_then_load(T &from, T &into) {
    kernel::state_archive archive;
    from.do_state(archive);
    archive.loading = true;
    into.do_state(archive);
}

TEST(click_dll, answers_its_commands_with_fixed_replies) {
    plugin_world w;
    test::captured_log log;
    const std::uint32_t dll = w.made(84);
    EXPECT_EQ(log.count("Create CLICKDLL (button click sound plugin), stubbed object"), 1);
    ASSERT_NE(w.object<click_dll>(dll), nullptr);
    EXPECT_EQ(w.object<click_dll>(dll)->scr, nullptr);

    std::vector<std::uint8_t> load = words({9});
    for (const char16_t unit : std::u16string(u"CLICK.DLL")) {
        load.push_back(static_cast<std::uint8_t>(unit));
        load.push_back(0);
    }
    // The name is read only as far as the payload reaches.
    std::vector<std::uint8_t> cut_load = words({1000, 0x00420041});
    const struct {
        std::uint16_t opcode;
        std::vector<std::uint8_t> payload;
        std::int32_t expected;
    } rows[] = {
        {1, {}, 1},
        {2, {}, 0},
        {1, {}, 1},
        {3, load, 0},
        {3, cut_load, 0},
        {3, {}, 0},
        {1, {}, 1},
        {4, words({1, 2}), 0},
        {5, {}, 0},
        {8, words({3}), 0},
        {9, {}, -5},
        {0x7FFF, {}, -5},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(w.send(dll, r.opcode, r.payload), r.expected) << r.opcode;
    }
    EXPECT_EQ(log.count("Stubbed EWsClickOpLoad (loading click DLL CLICK.DLL)"), 1);
    EXPECT_EQ(log.count("Stubbed EWsClickOpLoad (loading click DLL AB)"), 1);
    EXPECT_EQ(log.count("ClickOpCommandReply stubbed with KErrNone"), 1);
    EXPECT_EQ(log.count("Unimplemented ClickDll opcode: 0x9"), 1);
    EXPECT_EQ(log.count("Unimplemented ClickDll opcode: 0x7fff"), 1);

    // A state of 1 (only a snapshot sets it) answers 0 until the reset; the snapshot carries it.
    click_dll saved(w.client, nullptr);
    saved.state = 1;
    save_then_load(saved, *w.object<click_dll>(dll));
    EXPECT_EQ(w.send(dll, 1), 0);
    EXPECT_EQ(w.send(dll, 2), 0);
    EXPECT_EQ(w.send(dll, 1), 1);

    EXPECT_EQ(w.send(dll, 0), 0);
    EXPECT_EQ(w.client->get_object(dll), nullptr);
}

TEST(graphics_piece, gives_a_fixed_graphic_id_cut_to_the_descriptor) {
    plugin_world w;
    test::captured_log log;
    const std::uint32_t drawer = w.made(93);
    EXPECT_EQ(log.count("Create graphic drawer stubbed!"), 1);
    ASSERT_NE(w.object<graphics_piece>(drawer), nullptr);

    const struct {
        std::uint32_t reply_max;
        std::string expected;
    } rows[] = {
        {64, std::string("\1\0\0\0\0\0\0\0", 8)},
        {8, std::string("\1\0\0\0\0\0\0\0", 8)},
        {4, std::string("\1\0\0\0", 4)},
        {2, std::string("\1\0", 2)},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(w.send(drawer, 2, {}, r.reply_max), 0) << r.reply_max;
        EXPECT_EQ(w.m.descriptor_contents(w.reply), r.expected) << r.reply_max;
    }
    EXPECT_EQ(log.count("Graphics drawer get graphic id stubbed"), 4);
    for (const std::uint16_t opcode : {1, 3, 0x40}) {
        EXPECT_EQ(w.send(drawer, opcode), 0) << opcode;
    }
    EXPECT_EQ(log.count("Unimplemented graphic drawer opcode: 0x40"), 1);
    EXPECT_EQ(w.send(drawer, 0), 0);
    EXPECT_EQ(w.client->get_object(drawer), nullptr);
}

TEST(sprite, keeps_its_window_and_position_and_draws_nothing) {
    plugin_world w;
    test::captured_log log;
    // A screen that composes on screen draws blank windows (their background).
    w.scr->scr_config.blt_offscreen = false;
    auto owned = std::make_unique<blank_canvas>(w.client, w.scr, w.top.get(), 12, 0x51);
    blank_canvas *win = owned.get();
    const std::uint32_t win_handle = w.add(std::move(owned));
    win->flags |= window_flag_active;
    win->set_extent(vec2(10, 20), vec2(30, 40));
    const std::vector<std::string> before = w.compose();
    ASSERT_NE(std::find(before.begin(), before.end(), "rect 10,20,30,40"), before.end());

    const std::uint32_t handle = w.made(26, ints({static_cast<std::int32_t>(win_handle), 3, -4}));
    sprite *made = w.object<sprite>(handle);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->win, win);
    EXPECT_EQ(made->scr, w.scr);
    EXPECT_EQ(made->position, vec2(3, -4));
    const std::uint32_t cursor = w.made(27);
    EXPECT_EQ(w.object<sprite>(cursor)->win, nullptr);
    EXPECT_EQ(w.object<sprite>(cursor)->scr, nullptr);
    EXPECT_EQ(w.object<sprite>(cursor)->position, vec2(0, 0));

    // Member commands (append, update, activate, ...) are accepted and change nothing: the
    // composition stays as it was without the sprite.
    for (const std::uint16_t opcode : {1, 2, 3, 4, 9}) {
        EXPECT_EQ(w.send(handle, opcode, words({1, 2, 3, 4, 5, 6})), 0) << opcode;
    }
    EXPECT_EQ(log.count("Unimplemented SpriteDLL opcode: 0x9"), 1);
    EXPECT_EQ(made->position, vec2(3, -4));
    EXPECT_EQ(made->win, win);
    EXPECT_EQ(w.compose(), before);

    // The snapshot carries the window and the position.
    sprite restored(w.client, nullptr, nullptr, vec2(0, 0));
    save_then_load(*made, restored);
    EXPECT_EQ(restored.win, win);
    EXPECT_EQ(restored.position, vec2(3, -4));

    // A window destroyed before its sprite leaves the sprite harmless.
    ASSERT_TRUE(w.client->delete_object(win_handle));
    EXPECT_EQ(w.send(handle, 0), 0);
    EXPECT_EQ(w.client->get_object(handle), nullptr);
    EXPECT_EQ(w.send(cursor, 0), 0);
}

struct bitmap_world {
    bitmap_world() {
        fbs = w.m.machine.kern->create<test::fake_fbs>(get_fbs_server_name_by_epocver(epoc94));
    }
    test::fake_object *bitmap(std::uint32_t id, const std::uint8_t *record) {
        test::fake_object *made = objects.make(id);
        fbs->objects[id] = made;
        fbs->records[made] = record;
        return made;
    }

    // Declared first, so that the objects outlive the client that holds references to them.
    test::owning_container objects;
    plugin_world w;
    test::fake_fbs *fbs = nullptr;
};

TEST(wsbitmap, holds_the_server_bitmap_or_the_guest_record) {
    bitmap_world b;
    test::captured_log log;
    std::uint8_t record[76] = {};
    test::fake_object *bitmap = b.bitmap(9, record);
    b.fbs->objects[7] = b.objects.make(7);  // a font: no record

    const std::uint32_t held = b.w.made(30, words({9}));
    wsbitmap *obj = b.w.object<wsbitmap>(held);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(obj->holds_fbs_bitmap());
    EXPECT_EQ(obj->record_address, 0u);
    EXPECT_EQ(bitmap->count, 2);
    EXPECT_EQ(obj->get_current_bitmap(), bitmap);
    EXPECT_EQ(bitmap->count, 2);
    EXPECT_EQ(b.w.create(30, words({7})), -8);
    EXPECT_EQ(b.w.create(30, {}), -6);

    // A value the server does not know is the guest address of a record, kept as an address:
    // the record and its data must be readable.
    auto *chunk = b.w.m.machine.kern->create<kernel::chunk>(b.w.m.machine.kern->get_memory_system(), nullptr,
        "bitmaps", 0, 0x1000, 0x1000, 3, kernel::chunk_type::normal, kernel::chunk_access::global,
        kernel::chunk_named);
    const std::uint32_t address = chunk->base(nullptr);
    const std::uint32_t plain = b.w.made(30, words({address + 0x10}));
    wsbitmap *from_address = b.w.object<wsbitmap>(plain);
    EXPECT_FALSE(from_address->holds_fbs_bitmap());
    EXPECT_EQ(from_address->get_current_bitmap(), nullptr);
    EXPECT_EQ(from_address->record_address, address + 0x10);
    EXPECT_EQ(b.w.create(30, words({address + 0x1000 - 40})), -8);

    // Only free is known; other opcodes are refused, not left pending.
    EXPECT_EQ(b.w.send(held, 1), -5);
    EXPECT_EQ(log.count("Unimplemented wsbitmap opcode 1"), 1);

    // The snapshot carries both references as they were.
    wsbitmap restored(b.w.client, 0x5000, nullptr);
    save_then_load(*obj, restored);
    EXPECT_EQ(restored.record_address, 0u);
    EXPECT_EQ(restored.fbsbitmap, bitmap);
    restored.fbsbitmap = nullptr;
    save_then_load(*from_address, restored);
    EXPECT_EQ(restored.record_address, address + 0x10);
    EXPECT_EQ(restored.fbsbitmap, nullptr);

    EXPECT_EQ(b.w.send(held, 0), 0);
    EXPECT_EQ(b.w.client->get_object(held), nullptr);
    EXPECT_EQ(bitmap->count, 1);
    EXPECT_EQ(b.w.send(plain, 0), 0);
}

TEST(wsbitmap, moves_its_reference_to_the_newest_replacement) {
    bitmap_world b;
    std::uint8_t record[76] = {};
    bool old_gone = false;
    test::fake_object *original = b.bitmap(9, record);
    original->destroyed = &old_gone;
    test::fake_object *compressed = b.bitmap(10, record);
    test::fake_object *recompressed = b.bitmap(11, record);
    const std::uint32_t handle = b.w.made(30, words({9}));
    wsbitmap *obj = b.w.object<wsbitmap>(handle);

    // The server replaced the bitmap twice and let go of the old ones itself.
    b.fbs->replaced_by[original] = compressed;
    b.fbs->replaced_by[compressed] = recompressed;
    original->release();
    EXPECT_FALSE(old_gone);
    EXPECT_EQ(obj->get_current_bitmap(), recompressed);
    EXPECT_EQ(obj->fbsbitmap, recompressed);
    EXPECT_TRUE(old_gone);
    EXPECT_EQ(compressed->count, 1);
    EXPECT_EQ(recompressed->count, 2);
    // Asked again, nothing moves.
    EXPECT_EQ(obj->get_current_bitmap(), recompressed);
    EXPECT_EQ(recompressed->count, 2);

    EXPECT_EQ(b.w.send(handle, 0), 0);
    EXPECT_EQ(recompressed->count, 1);
}

}  // namespace
