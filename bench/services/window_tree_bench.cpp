// Creating and destroying a window group with a window in it, and finding a group by its id,
// with none, 10,000 and 50,000 groups (each with a window) already made: the cost of the 1st,
// the 10,000th and the 50,000th. The groups are made by clients of 20,000 each, within what one
// client may hold; every request goes through a real session and command buffer, as the guest's
// client library sends them.

#include <deque>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/window_server_machine.h"

using namespace ulmaro;

namespace {

constexpr std::uint16_t op_create_group = 21;
constexpr std::uint16_t op_create_window = 22;
// The priority of the group of an identifier, found by the identifier.
constexpr std::uint16_t op_group_priority = 37;
// A window's command: the identifier of its group.
constexpr std::uint16_t op_window_group_id = 120;
constexpr std::uint16_t op_free = 0;
constexpr std::uint32_t redraw_window = 0;

constexpr std::uint32_t groups_per_client = 20000;

struct tree_rig {
    struct client_session {
        service::session *session = nullptr;
        epoc::window_server_client *client = nullptr;
        std::uint32_t made = 0;
    };

    tree_rig() { reply = machine.descriptor("", 64); }

    // The client that makes the next groups: a new one once the last holds its share.
    client_session &current() {
        if (clients.empty() || clients.back().made >= groups_per_client) {
            client_session made;
            made.client = machine.connect(&made.session);
            clients.push_back(made);
        }
        return clients.back();
    }
    std::int32_t client_command(client_session &c, std::uint16_t opcode, const std::vector<std::uint8_t> &payload) {
        test::ws_buffer buffer;
        buffer.record(opcode, c.client->self_handle(), payload);
        return machine.run(c.session, buffer);
    }
    std::int32_t object_command(client_session &c, std::uint16_t opcode, std::uint32_t handle) {
        test::ws_buffer buffer;
        buffer.record(opcode, handle);
        return machine.run(c.session, buffer);
    }
    // A group and a window in it; the group's handle, the window's in last_window.
    std::uint32_t make_pair(client_session &c, std::uint32_t value) {
        const std::int32_t group = client_command(c, op_create_group, test::words({value, 0}));
        const std::int32_t window = group > 0 ? client_command(c, op_create_window,
                                                    test::words({static_cast<std::uint32_t>(group), value, redraw_window, 0}))
                                              : group;
        if (group <= 0 || window <= 0) {
            return 0;
        }
        c.made++;
        last_window = static_cast<std::uint32_t>(window);
        return static_cast<std::uint32_t>(group);
    }
    bool make_pairs(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++) {
            if (!make_pair(current(), 0x1000 + i)) {
                return false;
            }
        }
        return true;
    }

    test::window_server_machine machine;
    std::deque<client_session> clients;
    std::uint32_t reply = 0;
    std::uint32_t last_window = 0;
};

// Argument: the groups (each with one window) made before.
void window_group_and_window_create_destroy(benchmark::State &state) {
    tree_rig rig;
    if (!rig.make_pairs(static_cast<std::uint32_t>(state.range(0)))) {
        state.SkipWithError("a group or window was refused");
        return;
    }
    tree_rig::client_session &c = rig.current();
    for (auto _ : state) {
        const std::uint32_t group = rig.make_pair(c, 7);
        if (!group) {
            state.SkipWithError("a group or window was refused");
            break;
        }
        c.made--;
        rig.object_command(c, op_free, rig.last_window);
        rig.object_command(c, op_free, group);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(window_group_and_window_create_destroy)->Arg(0)->Arg(10000)->Arg(50000);

// The group made first found by its identifier, with the others made after it.
void window_group_find_by_id(benchmark::State &state) {
    tree_rig rig;
    tree_rig::client_session &first = rig.current();
    if (!rig.make_pair(first, 0x1000)) {
        state.SkipWithError("a group or window was refused");
        return;
    }
    const std::int32_t id = rig.object_command(first, op_window_group_id, rig.last_window);
    if (!rig.make_pairs(static_cast<std::uint32_t>(state.range(0)) - 1)) {
        state.SkipWithError("a group or window was refused");
        return;
    }
    const std::vector<std::uint8_t> ask = test::words({static_cast<std::uint32_t>(id)});
    for (auto _ : state) {
        if (rig.client_command(rig.clients.back(), op_group_priority, ask) < 0) {
            state.SkipWithError("the group was not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(window_group_find_by_id)->Arg(1)->Arg(10000)->Arg(50000);

}  // namespace
