// Command buffers and the client's object table, through real sessions: record parsing and
// its bounds, handles, batch-done calls, completion, and notification requests.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/framework/ipc_context.h"
#include "support/captured_log.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::ws_buffer;

namespace {

// Writes what it is asked to do into a shared journal; completes with its opcode unless told
// otherwise, and deletes itself on opcode 0.
class recording_obj : public window_client_obj {
public:
    recording_obj(window_server_client *client, std::string name, std::vector<std::string> &journal)
        : window_client_obj(client, nullptr)
        , name(std::move(name))
        , journal(journal) {}

    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override {
        journal.push_back(name + ":" + std::to_string(cmd.opcode) + (ctx.signaled ? "+" : ""));
        if (cmd.opcode == 0) {
            ctx.complete(0);
            client->delete_object(cmd.obj_handle);
            return true;
        }
        if (cmd.opcode == 50) {
            // A handler whose second field is required.
            if (const std::optional<std::uint32_t> value = cmd.required<std::uint32_t>(ctx, 4)) {
                ctx.complete(static_cast<std::int32_t>(*value));
            }
            return false;
        }
        if (cmd.opcode == 99) {
            // Frees another object of the client, named by the payload.
            client->delete_object(cmd.field<std::uint32_t>(0).value_or(0));
            return false;
        }
        ctx.complete(cmd.opcode);
        return false;
    }
    void on_command_batch_done(service::ipc_context &ctx) override {
        journal.push_back(name + " done" + (ctx.signaled ? "+" : ""));
    }

    std::string name;
    std::vector<std::string> &journal;
};

TEST(ws_cmd, records_and_their_bounds) {
    ws_buffer buffer;
    buffer.put(0x00008017);
    buffer.put(0x00010001);
    buffer.put(0x00040005);
    buffer.put(0xAABBCCDD);
    buffer.record(9, std::nullopt);
    std::vector<ws_cmd> cmds;
    parse_ws_cmds(buffer.bytes, cmds);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].opcode, 23);
    EXPECT_EQ(cmds[0].payload_size, 0);
    EXPECT_EQ(cmds[0].obj_handle, 0x00010001u);
    EXPECT_EQ(cmds[1].opcode, 5);
    EXPECT_EQ(cmds[1].obj_handle, 0x00010001u);
    EXPECT_EQ(cmds[1].field<std::uint32_t>(0), 0xAABBCCDDu);
    EXPECT_EQ(cmds[1].field<std::uint32_t>(1), std::nullopt);
    EXPECT_EQ(cmds[1].field<std::uint8_t>(3), 0xAA);
    EXPECT_EQ(cmds[1].field<std::uint8_t>(4), std::nullopt);
    EXPECT_EQ(cmds[1].bytes(0, 4), cmds[1].data_ptr);
    EXPECT_EQ(cmds[1].bytes(2, 3), nullptr);
    EXPECT_EQ(cmds[1].bytes(5, 0), nullptr);
    // The third record starts 8 bytes after the second's header.
    EXPECT_EQ(cmds[2].opcode, 9);
    EXPECT_EQ(cmds[2].data_ptr, reinterpret_cast<const std::uint8_t *>(buffer.bytes.data()) + 20);

    struct row {
        const char *name;
        std::string bytes;
        std::size_t taken;
    };
    const std::string good = ws_buffer().record(1, 0x10001, {1, 2}).bytes;
    const row rows[] = {
        {"header cut short", good + std::string("\x05\x80", 2), 1},
        {"handle cut short", good + ws_buffer().record(2, 0x10001).bytes.substr(0, 6), 1},
        {"payload past the end", good + ws_buffer().record(2, 0x10001, {1, 2, 3, 4}).bytes.substr(0, 10), 1},
        {"payload length past the end", good + std::string("\x02\x80\xFF\xFF\x01\x00\x01\x00", 8), 1},
        {"a first record without handle is skipped", ws_buffer().record(3, std::nullopt).bytes + good, 1},
        {"so is its follower", ws_buffer().record(3, std::nullopt).record(4, std::nullopt).bytes + good, 1},
        {"empty", "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ws_cmd> taken;
        parse_ws_cmds(r.bytes, taken);
        EXPECT_EQ(taken.size(), r.taken);
        for (const ws_cmd &cmd : taken) {
            EXPECT_EQ(cmd.opcode, 1);
            EXPECT_LE(cmd.data_ptr + cmd.payload_size,
                reinterpret_cast<const std::uint8_t *>(r.bytes.data()) + r.bytes.size());
        }
    }
}

TEST(window_server_client, handles_and_slots) {
    test::window_server_machine m;
    window_server_client *client = m.connect();
    ASSERT_NE(client, nullptr);
    std::vector<std::string> journal;
    const std::uint32_t first = client->add_object(std::make_unique<recording_obj>(client, "a", journal));
    EXPECT_EQ(first, 0x00010001u);
    EXPECT_TRUE(client->delete_object(first));
    const std::uint32_t second = client->add_object(std::make_unique<recording_obj>(client, "b", journal));
    EXPECT_EQ(second, 0x00020001u);
    EXPECT_EQ(client->add_object(std::make_unique<recording_obj>(client, "c", journal)), 0x00030002u);
    EXPECT_EQ(client->handle_in_slot(1), second);
    EXPECT_EQ(client->handle_in_slot(3), 0u);

    test::captured_log log;
    // The counter counts too: the first object's handle, kept after it went, does not reach the
    // object that took its slot, nor does any other counter for that slot.
    for (const std::uint32_t stale : {first, 0xFFFF0001u, 0x00000001u}) {
        SCOPED_TRACE(stale);
        EXPECT_EQ(client->get_object(stale), nullptr);
        EXPECT_FALSE(client->delete_object(stale));
    }
    EXPECT_EQ(static_cast<recording_obj *>(client->get_object(second))->name, "b");
    EXPECT_EQ(client->get_object(0x00010003), nullptr);
    EXPECT_EQ(client->get_object(0x00010000), nullptr);
    EXPECT_FALSE(client->delete_object(0x00000009));
    EXPECT_EQ(log.count("Object handle is invalid "), 9);
    EXPECT_EQ(client->object_count(), 2u);
    // Object ids are server-wide and count from 1.
    EXPECT_EQ(client->get_object(second)->id, 2u);
    // A freed slot answers its last handle with nothing, silently.
    EXPECT_TRUE(client->delete_object(second));
    EXPECT_EQ(client->get_object(second), nullptr);
    EXPECT_EQ(log.count("Object handle is invalid "), 9);
}

TEST(window_server_client, refuses_more_objects_than_a_handle_can_name) {
    test::window_server_machine m;
    window_server_client *client = m.connect();
    std::vector<std::string> journal;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < max_client_objects; i++) {
        last = client->add_object(std::make_unique<window_client_obj>(nullptr, nullptr));
    }
    EXPECT_EQ(last & 0xFFFF, 0xFFFFu);
    test::captured_log log;
    EXPECT_EQ(client->add_object(std::make_unique<window_client_obj>(nullptr, nullptr)), 0u);
    EXPECT_EQ(log.count("no more can be made"), 1);
    // A freed slot is taken again.
    EXPECT_TRUE(client->delete_object(0x12341234));
    EXPECT_EQ(client->add_object(std::make_unique<window_client_obj>(nullptr, nullptr)) & 0xFFFF, 0x1234u);
}

// A handle is the completion of the request that made it: it stays positive after the counter
// passes 15 bits.
TEST(window_server_client, handles_stay_positive_however_many_objects_were_made) {
    test::window_server_machine m;
    window_server_client *client = m.connect();
    for (int i = 0; i < 70000; i++) {
        const std::uint32_t handle = client->add_object(std::make_unique<window_client_obj>(nullptr, nullptr));
        ASSERT_GT(static_cast<std::int32_t>(handle), 0) << i;
        ASSERT_NE(client->get_object(handle), nullptr);
        ASSERT_TRUE(client->delete_object(handle));
    }
}

struct batch_fixture : ::testing::Test {
    void SetUp() override {
        client = m.connect(&session);
        a = client->add_object(std::make_unique<recording_obj>(client, "A", journal));
        b = client->add_object(std::make_unique<recording_obj>(client, "B", journal));
    }

    test::window_server_machine m;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    std::vector<std::string> journal;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

TEST_F(batch_fixture, batch_done_ends_each_run_of_records) {
    ws_buffer buffer;
    buffer.record(1, a).record(2, std::nullopt).record(3, a).record(4, b).record(5, a);
    // The last command's completion is what the guest sees.
    EXPECT_EQ(m.run(session, buffer), 5);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1", "A:2+", "A:3+", "A done+", "B:4+", "B done+", "A:5+",
                           "A done+"}));
}

TEST_F(batch_fixture, server_level_record_ends_the_run_first) {
    ws_buffer buffer;
    // Server-level 6 (cancel event-ready) completes with 0.
    buffer.record(1, a).record(6, client->self_handle()).record(2, a);
    EXPECT_EQ(m.run(session, buffer), 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1", "A done+", "A:2+", "A done+"}));
}

TEST_F(batch_fixture, destroyed_objects_get_no_batch_done) {
    ws_buffer buffer;
    // A frees itself (no batch-done); a record for its freed slot is skipped; freeing a freed
    // slot again is harmless.
    buffer.record(1, a).record(0, std::nullopt).record(7, a).record(99, b, test::words({a})).record(8, b);
    EXPECT_EQ(m.run(session, buffer), 8);
    EXPECT_EQ(journal, (std::vector<std::string>{"A:1", "A:0+", "B:99+", "B:8+", "B done+"}));
}

TEST_F(batch_fixture, a_stale_handle_does_not_reach_the_object_that_took_its_slot) {
    m.run(session, ws_buffer().record(0, a));
    const std::uint32_t c = client->add_object(std::make_unique<recording_obj>(client, "C", journal));
    ASSERT_EQ(c & 0xFFFF, a & 0xFFFF);
    journal.clear();
    test::captured_log log;
    // The stale record is answered as a bad handle; the next record's answer follows it.
    EXPECT_EQ(m.run(session, ws_buffer().record(1, a).record(2, c)), 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"C:2+", "C done+"}));
    EXPECT_EQ(log.count("Object handle is invalid "), 1);
}

TEST_F(batch_fixture, short_payloads_complete_bad_argument) {
    test::captured_log log;
    EXPECT_EQ(m.run(session, ws_buffer().record(50, a, test::words({1, 42}))), 42);
    EXPECT_EQ(m.run(session, ws_buffer().record(50, a, {1, 0, 0, 0, 42, 0, 0})), ws_error_bad_argument);
    EXPECT_EQ(log.count("Opcode 50 needs 8 bytes of payload, has 7"), 1);
    EXPECT_EQ(m.run(session, ws_buffer().record(50, a)), ws_error_bad_argument);
}

TEST_F(batch_fixture, a_buffer_naming_no_object_or_unreadable_is_answered) {
    ws_buffer buffer;
    buffer.record(4, 0x00050005);
    EXPECT_EQ(m.run(session, buffer), -8);
    // An unreadable buffer runs nothing.
    EXPECT_EQ(m.send(session, 0, kernel::ipc_arg(0x10, 0, 4)), -38);
    EXPECT_TRUE(journal.empty());
}

TEST_F(batch_fixture, event_ready_requests) {
    // With the status in the payload: stored, and the message completes with 0.
    std::uint32_t later = m.status();
    ws_buffer ask;
    ask.record(5, client->self_handle(), test::words({later}));
    EXPECT_EQ(m.run(session, ask), 0);
    EXPECT_EQ(m.read(later), static_cast<std::int32_t>(0x80000001));
    event evt(0x77, event_code::key);
    client->events.queue_event(evt);
    EXPECT_EQ(m.read(later), 0);

    // With something queued it completes at once.
    later = m.status();
    ask = {};
    ask.record(5, client->self_handle(), test::words({later}));
    EXPECT_EQ(m.run(session, ask), 0);
    EXPECT_EQ(m.read(later), 0);

    // Get event: the 48 bytes of the oldest event.
    const std::uint32_t reply = m.descriptor("", 48);
    ws_buffer get;
    get.record(7, client->self_handle());
    EXPECT_EQ(m.run(session, get, reply), 0);
    const std::string bytes = m.descriptor_contents(reply);
    ASSERT_EQ(bytes.size(), sizeof(event));
    event got;
    std::memcpy(&got, bytes.data(), sizeof(got));
    EXPECT_EQ(got.type, 1u);
    EXPECT_EQ(got.handle, 0x77u);

    // Without a payload the message's own status is the request: it stays pending.
    std::uint32_t own = 0;
    const std::uint32_t d = m.descriptor(ws_buffer().record(9, client->self_handle()).bytes, 8);
    EXPECT_EQ(m.send(session, 0, kernel::ipc_arg(d, 0, 4), &own), static_cast<std::int32_t>(0x80000001));
    client->redraws.queue_event(nullptr, {1, 0, 0, 5, 5}, 0);
    client->redraws.notify_if_waiting();
    EXPECT_EQ(m.read(own), 0);

    // Cancelled with -3: the event queue is empty again, so the request is stored first.
    later = m.status();
    ws_buffer cancel;
    cancel.record(5, client->self_handle(), test::words({later})).record(6, std::nullopt);
    EXPECT_EQ(m.run(session, cancel), 0);
    EXPECT_EQ(m.read(later), -3);
}

// Structured random buffers (valid, stale and random handles, payloads of any length, cut
// short anywhere) against stand-in objects that free themselves and each other. Under the
// address sanitizer this catches any read past a record or use of a freed object.
TEST(window_server_client, random_buffers_stay_in_bounds) {
    test::window_server_machine m;
    service::session *session = nullptr;
    window_server_client *client = m.connect(&session);
    std::mt19937 random(46);
    // Every handle given out, those of freed objects (stale ones) included.
    std::vector<std::uint32_t> issued;
    const auto any_issued = [&] { return issued[random() % issued.size()]; };
    for (int round = 0; round < 1500; round++) {
        while (client->object_count() < 4) {
            issued.push_back(client->add_object(std::make_unique<test::ws_stand_in>(client)));
        }
        ws_buffer buffer;
        const int records = static_cast<int>(random() % 12);
        for (int i = 0; i < records; i++) {
            std::optional<std::uint32_t> handle;
            switch (random() % 5) {
            case 0:
                break;
            case 1:
                handle = client->self_handle();
                break;
            case 2:
                handle = static_cast<std::uint32_t>(random());
                break;
            default:
                handle = any_issued();
                break;
            }
            std::vector<std::uint8_t> payload(random() % 24);
            for (std::uint8_t &byte : payload) {
                byte = static_cast<std::uint8_t>(random() % 8 == 0 ? random() : random() % 12);
            }
            // Stand-ins free the object their payload names.
            if (payload.size() >= 4 && random() % 2 == 0) {
                const std::uint32_t named = any_issued();
                std::memcpy(payload.data(), &named, 4);
            }
            buffer.record(static_cast<std::uint16_t>(random() % 14), handle, payload);
        }
        if (!buffer.bytes.empty() && random() % 3 == 0) {
            buffer.bytes.resize(random() % buffer.bytes.size());
        }
        m.used = 0;
        m.run(session, buffer);
        ASSERT_EQ(m.server->get_client(session->unique_id()), client);
        ASSERT_LE(client->object_count(), 4u);
    }
}

}  // namespace
