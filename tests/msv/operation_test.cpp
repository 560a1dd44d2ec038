// The local operations on a stand-in messaging server over a real entry index: progress records,
// the change notifications they queue, the request they complete, and the command data reader.

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "common/chunkyseri.h"
#include "fake_msv_server.h"
#include "msv_fixture.h"
#include "services/msv/command_data.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/operations/operation.h"
#include "services/msv/server_interface.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;
using test::fake_msv_server;

namespace {

constexpr std::uint32_t inbox = 0x1002;
constexpr std::uint32_t outbox = 0x1003;
constexpr std::uint32_t drafts = 0x1004;

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

std::vector<std::uint8_t> packed(std::uint32_t id, std::uint32_t parent, std::uint32_t type = message_entry_uid) {
    return words({id, parent, type, 0x1000102C, 0});
}

std::vector<std::int32_t> progress_of(const operation &op) {
    std::vector<std::int32_t> out(op.progress().size() / 4);
    std::memcpy(out.data(), op.progress().data(), out.size() * 4);
    return out;
}

// A request with a status address and no thread: completing it only empties it.
epoc::notify_info pending_request() {
    return epoc::notify_info(0x4000, nullptr);
}

struct LocalOperations : ::testing::Test {
    test::msv_drives drives{"operations"};
    sql_entry_indexer index{drives.io, drives.msg_folder, 1};
    fake_msv_server server{index};

    std::uint32_t create(std::uint32_t parent) {
        create_operation op(1, packed(0, parent), pending_request());
        op.execute(server);
        server.events.clear();
        return static_cast<std::uint32_t>(progress_of(op).at(6));
    }
};

TEST_F(LocalOperations, CreateAndChange) {
    create_operation made(7, packed(0, inbox), pending_request());
    EXPECT_EQ(made.state(), operation_created);
    EXPECT_TRUE(made.progress().empty());
    made.execute(server);
    EXPECT_EQ(made.state(), operation_finished);
    EXPECT_TRUE(made.request().empty()) << "completed";
    EXPECT_EQ(progress_of(made), (std::vector<std::int32_t>{0, 0, 1, 0, 0, 0, 0x100001}));
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0].type, change_entries_created);
    EXPECT_EQ(server.events[0].arg1, inbox);
    EXPECT_EQ(server.events[0].ids, std::vector<std::uint32_t>{0x100001});

    test::captured_log log;
    create_operation refused(8, packed(inbox, 0x1001, folder_entry_uid), pending_request());
    refused.execute(server);
    EXPECT_EQ(progress_of(refused), (std::vector<std::int32_t>{0, 0, 0, 1, 1, -2, 0}));
    EXPECT_TRUE(refused.request().empty()) << "completed though nothing was added";
    EXPECT_TRUE(log.has("Error adding entry!"));
    EXPECT_EQ(server.events.size(), 1u);

    change_operation changed(9, packed(0x100001, outbox), pending_request());
    changed.execute(server);
    EXPECT_EQ(progress_of(changed), (std::vector<std::int32_t>{5, 1, 1, 0, 0, 0, 0x100001}));
    ASSERT_EQ(server.events.size(), 2u);
    EXPECT_EQ(server.events[1].type, change_entries_changed);
    EXPECT_EQ(server.events[1].arg1, outbox);
    EXPECT_EQ(server.events[1].ids, std::vector<std::uint32_t>{0x100001});
    EXPECT_EQ(drives.sql("SELECT parentId, visibleParent FROM IndexEntry WHERE id=1048577;"), "4099|4099\n");

    system_progress_record record;
    record.type = 7;
    EXPECT_EQ(changed.system_progress(record), 0);
    EXPECT_EQ(record.type, 7);
    EXPECT_EQ(record.error, 0);
    EXPECT_EQ(record.current_id, 0x100001);
    EXPECT_EQ(refused.system_progress(record), 0);
    EXPECT_EQ(record.error, -2);
}

TEST_F(LocalOperations, MoveGroupsNotificationsByOldParent) {
    const std::uint32_t e1 = create(inbox), e2 = create(inbox), e3 = create(outbox);
    move_operation moved(3, words({3, e1, e2, e3, drafts, 0}), pending_request());
    moved.execute(server);
    EXPECT_EQ(progress_of(moved), (std::vector<std::int32_t>{1, 3, 3, 0, 0, 0, static_cast<std::int32_t>(e3)}));
    ASSERT_EQ(server.events.size(), 2u);
    EXPECT_EQ(server.events[0].type, change_entries_moved);
    EXPECT_EQ(server.events[0].arg1, drafts);
    EXPECT_EQ(server.events[0].arg2, inbox);
    EXPECT_EQ(server.events[0].ids, (std::vector<std::uint32_t>{e1, e2}));
    EXPECT_EQ(server.events[1].arg2, outbox);
    EXPECT_EQ(server.events[1].ids, std::vector<std::uint32_t>{e3});
    EXPECT_TRUE(moved.request().empty());
    EXPECT_EQ(drives.sql("SELECT COUNT(*) FROM IndexEntry WHERE parentId=4100;"), "3\n");
}

TEST_F(LocalOperations, MoveWithAFailureAndEmptyMoves) {
    const std::uint32_t e1 = create(inbox);
    test::captured_log log;
    move_operation partly(4, words({2, e1, 0x424242, drafts, 0}), pending_request());
    partly.execute(server);
    EXPECT_EQ(progress_of(partly), (std::vector<std::int32_t>{1, 2, 1, 1, 0, -2, 0x424242}));
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0].ids, std::vector<std::uint32_t>{e1});
    EXPECT_TRUE(log.has("Fail to move entry to sent inbox"));

    server.events.clear();
    // No ids, and a count that the bytes cannot hold: both move nothing and announce once.
    for (const auto &data : {words({0, drafts, 0}), words({0xFFFFFFFF, e1, drafts})}) {
        move_operation none(5, data, pending_request());
        none.execute(server);
        EXPECT_EQ(progress_of(none), (std::vector<std::int32_t>{1, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(none.state(), operation_finished);
    }
    ASSERT_EQ(server.events.size(), 2u);
    EXPECT_EQ(server.events[0].type, change_entries_moved);
    EXPECT_TRUE(server.events[0].ids.empty());
}

// A move below the moved entry itself or below its descendant, and a change that gives it such a
// parent, fail with -6 before anything changes: no row, no notification for it. The other
// entries of the selection still move.
TEST_F(LocalOperations, MovesAndChangesBelowTheEntryItselfAreRefused) {
    const std::uint32_t folder = create(inbox), child = create(folder), grandchild = create(child);
    const std::uint32_t other = create(outbox);
    const std::string rows = "SELECT id, parentId, visibleParent FROM IndexEntry WHERE id>=1048577 ORDER BY id;";
    const std::string before = drives.sql(rows);
    test::captured_log log;
    for (const std::uint32_t target : {folder, grandchild}) {
        move_operation looped(6, words({1, folder, target, 0}), pending_request());
        looped.execute(server);
        EXPECT_EQ(progress_of(looped), (std::vector<std::int32_t>{1, 1, 0, 1, 0, -6, static_cast<std::int32_t>(folder)}));
        ASSERT_EQ(server.events.size(), 1u);
        EXPECT_TRUE(server.events[0].ids.empty()) << "the notification names nothing moved";
        server.events.clear();
    }
    EXPECT_EQ(drives.sql(rows), before);
    EXPECT_EQ(log.count(fmt::format("Entry 0x{:X} cannot be moved below itself", folder)), 2);

    move_operation mixed(7, words({2, folder, other, child, 0}), pending_request());
    mixed.execute(server);
    EXPECT_EQ(progress_of(mixed), (std::vector<std::int32_t>{1, 2, 1, 1, 0, 0, static_cast<std::int32_t>(other)}));
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0].ids, std::vector<std::uint32_t>{other});
    server.events.clear();

    change_operation changed(8, packed(folder, grandchild, folder_entry_uid), pending_request());
    changed.execute(server);
    EXPECT_EQ(progress_of(changed), (std::vector<std::int32_t>{5, 1, 0, 1, 1, -6, 0}));
    EXPECT_TRUE(server.events.empty());
    EXPECT_EQ(drives.sql(fmt::format("SELECT parentId FROM IndexEntry WHERE id={};", folder)),
        fmt::format("{}\n", inbox));
}

TEST(CommandData, ReadsTheFieldsAndRefusesCountsBeyondTheBytes) {
    struct read_case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> ids;
        std::uint32_t command;
        std::uint32_t parameter;
        bool failed;
    };
    const read_case cases[] = {
        {"whole", words({2, 10, 11, 10002, 5, 99}), {10, 11}, 10002, 5, false},
        {"no parameter", words({1, 10, 10002}), {10}, 10002, 0, true},
        {"huge count", words({0xFFFFFFFF, 10, 11}), {}, 0, 0, true},
        {"count one past", words({3, 10, 11}), {}, 0, 0, true},
        {"empty", {}, {}, 0, 0, true},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.bytes;
        common::chunkyseri seri(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        std::vector<std::uint32_t> ids{1, 2, 3};
        std::uint32_t command = 7, parameter = 7;
        absorb_command_data(seri, ids, command, parameter);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(parameter, c.parameter);
        EXPECT_EQ(seri.failed, c.failed);
    }

    std::vector<std::uint32_t> ids{10, 11};
    std::uint32_t command = 10002, parameter = 5;
    std::vector<std::uint8_t> out(20);
    common::chunkyseri writer(out.data(), out.size(), common::chunkyseri_mode::writing);
    absorb_command_data(writer, ids, command, parameter);
    EXPECT_EQ(out, words({2, 10, 11, 10002, 5}));
}

TEST(Operation, CancelAndTheBaseSystemProgress) {
    struct idle final : operation {
        using operation::operation;
        void execute(msv_server_interface &) override {}
    };
    idle op(1, {}, pending_request());
    system_progress_record record;
    EXPECT_EQ(op.system_progress(record), -5);
    EXPECT_EQ(record.error, 0);
    op.cancel();
    EXPECT_TRUE(op.request().empty());
    EXPECT_EQ(op.state(), operation_created) << "cancel leaves the state";
}

} // namespace
