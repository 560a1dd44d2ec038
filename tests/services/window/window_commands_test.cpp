// The window-level opcodes that window groups and client windows share, sent through a
// client's command buffer, and the notification tables a destroyed window leaves.

#include <gtest/gtest.h>

#include "services/window/client/window_server_client.h"
#include "services/window/tree/window.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::words;
using test::ws_buffer;

namespace {

// A window the guest can address: the window level first, -5 for everything else.
class addressable_window : public window {
public:
    addressable_window(window_server_client *client, window *parent, window_kind kind, std::int32_t priority)
        : window(client, nullptr, parent, kind) {
        this->priority = priority;
        set_position(0);
    }
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override {
        if (!execute_base_command(ctx, cmd)) {
            ctx.complete(-5);
        }
        return false;
    }
};

struct window_commands : ::testing::Test {
    void SetUp() override {
        client = m.connect(&session);
        for (std::int32_t p : {5, 2, 2, 2, 0}) {
            siblings.push_back(add(&root, window_kind::group, p));
        }
    }
    std::uint32_t add(window *parent, window_kind kind, std::int32_t priority) {
        auto win = std::make_unique<addressable_window>(client, parent, kind, priority);
        windows.push_back(win.get());
        return client->add_object(std::move(win));
    }
    window *object(std::uint32_t handle) { return static_cast<window *>(client->get_object(handle)); }
    std::int32_t run(std::uint16_t opcode, std::uint32_t handle, const std::vector<std::uint8_t> &payload = {}) {
        return m.run(session, ws_buffer().record(opcode, handle, payload));
    }

    test::window_server_machine m;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    window root{nullptr, nullptr, nullptr, window_kind::normal};
    std::vector<std::uint32_t> siblings;  // by priority: [5, 2, 2, 2, 0]
    std::vector<window *> windows;
};

}  // namespace

TEST_F(window_commands, positions_and_priorities) {
    // siblings[1] was created first of the 2s, so it stands at the back of its band.
    EXPECT_EQ(run(3, siblings[1]), 2);
    EXPECT_EQ(run(4, siblings[1]), 3);
    EXPECT_EQ(run(5, siblings[1], words({0})), 0);
    EXPECT_EQ(run(3, siblings[1]), 0);
    EXPECT_EQ(run(6, siblings[1], words({1, 2})), 0);
    EXPECT_EQ(run(3, siblings[1]), 1);
    EXPECT_EQ(run(5, siblings[1], words({static_cast<std::uint32_t>(-1)})), 0);
    EXPECT_EQ(run(3, siblings[1]), 2);
    EXPECT_EQ(run(5, siblings[1], words({50})), 0);
    EXPECT_EQ(run(3, siblings[1]), 2);
    EXPECT_EQ(run(7, siblings[4], words({9})), 0);
    EXPECT_EQ(run(4, siblings[4]), 0);
    EXPECT_EQ(run(6, siblings[4], words({0})), ws_error_bad_argument);
    // A window without a parent still completes a move with 0.
    const std::uint32_t lone = add(nullptr, window_kind::client, 0);
    EXPECT_EQ(run(5, lone, words({3})), 0);
}

TEST_F(window_commands, notifications_ids_and_handles) {
    const std::uint32_t group = siblings[0];
    object(group)->client_handle = 0xC0FFEE;
    const std::uint32_t top = add(object(group), window_kind::top_client, 0);
    const std::uint32_t inner = add(object(top), window_kind::client, 0);
    const std::uint32_t deep = add(object(inner), window_kind::client, 0);
    EXPECT_EQ(run(120, deep), static_cast<std::int32_t>(object(group)->id));
    EXPECT_EQ(run(120, group), static_cast<std::int32_t>(object(group)->id));
    EXPECT_EQ(run(88, deep), static_cast<std::int32_t>(object(deep)->id));
    EXPECT_EQ(run(130, group), 0xC0FFEE);
    EXPECT_EQ(run(82, deep), 0);
    EXPECT_EQ(run(99, deep), -5);

    EXPECT_EQ(run(81, deep), 0);  // no entry yet
    EXPECT_EQ(run(80, deep, words({0xF, 1})), 0);
    EXPECT_EQ(run(80, deep, words({0x3, 2})), 0);
    ASSERT_EQ(client->mod_notifies.size(), 1u);
    EXPECT_EQ(client->mod_notifies.begin()->notify_mask, 0x3u);
    EXPECT_EQ(client->mod_notifies.begin()->control, 2u);

    EXPECT_EQ(run(105, inner), 0);
    EXPECT_EQ(run(105, deep), 0);
    EXPECT_EQ(run(105, deep), 0);
    EXPECT_EQ(client->focus_group_changes.size(), 2u);
    EXPECT_EQ(object(inner)->focus_group_change_registration, 1u);
    EXPECT_EQ(object(deep)->focus_group_change_registration, 2u);

    EXPECT_EQ(run(92, deep, {0x34, 0x12, 0x5, 0}), 0);
    EXPECT_EQ(object(deep)->flags & 0x1C0, window_flag_command_1 | window_flag_command_4);
    EXPECT_EQ(object(deep)->command_value, 0x1234);
    EXPECT_EQ(run(92, deep, {0x78, 0x56, 0x2, 0}), 0);
    EXPECT_EQ(object(deep)->flags & 0x1C0, window_flag_command_2);
    EXPECT_EQ(object(deep)->command_value, 0x1234);

    // Destroyed, the window leaves every table; its children lose it as parent.
    ASSERT_TRUE(client->delete_object(deep));
    EXPECT_TRUE(client->mod_notifies.empty());
    EXPECT_EQ(client->focus_group_changes.size(), 1u);
    ASSERT_TRUE(client->delete_object(top));
    EXPECT_EQ(object(inner)->parent, nullptr);
    // Cut off from its group, a window has none to name.
    EXPECT_EQ(run(120, inner), -1);
}
