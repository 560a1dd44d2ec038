// Sending SMS messages on a real entry index through the stand-in server: the moves into the
// sent folder with their announcements, the stored headers marked sent with their destination,
// the progress and system progress, a failed move, and the factory's commands.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/stream.h"
#include "fake_msv_server.h"
#include "msv_fixture.h"
#include "services/msv/entry_paths.h"
#include "services/msv/store.h"
#include "services/sms/mtm/schedule_copy_operation.h"
#include "services/sms/mtm/sms_header.h"
#include "support/byte_writer.h"
#include "vfs/file_stream.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using namespace ulmaro::epoc::sms;

namespace {

constexpr std::uint32_t folder_a = 0x1002;
constexpr std::uint32_t folder_b = 0x1004;

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

std::vector<std::int32_t> progress_of(const msv::operation &op) {
    std::vector<std::int32_t> out(op.progress().size() / 4);
    std::memcpy(out.data(), op.progress().data(), out.size() * 4);
    return out;
}

struct ScheduleCopy : ::testing::Test {
    test::msv_drives drives{"schedule-copy"};
    msv::sql_entry_indexer index{drives.io, drives.msg_folder, 1};
    test::fake_msv_server server{index};
    sms_operation_factory factory;

    std::uint32_t message(std::uint32_t parent) {
        msv::entry ent;
        ent.parent_id = parent;
        ent.type_uid = msv::message_entry_uid;
        ent.mtm_uid = sms_mtm_uid;
        index.add_entry(ent);
        return ent.id;
    }
    common::guest_path store_path(std::uint32_t id) {
        return *msv::get_entry_store_path(index, index.get_entry(id));
    }
    void put_header(std::uint32_t id, const std::u16string &destination) {
        sms_header header;
        header.recipients.resize(1);
        header.recipients[0].address = u"+358401234567";
        auto submit = std::make_unique<sms_submit>();
        submit->destination = destination;
        header.message.pdu = std::move(submit);
        header.message.tail = {1, 2, 3};
        common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
        header.serialize(measure);
        msv::store stored;
        auto &bytes = stored.stream(sms_header_stream_uid);
        bytes.resize(static_cast<std::size_t>(measure.used_size()));
        common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
        header.serialize(writer);
        stored.stream(0x10001234) = {9, 9};
        auto out = drives.io.open_path(store_path(id), write_mode | bin_mode);
        ASSERT_TRUE(out);
        wo_file_stream stream(*out);
        ASSERT_TRUE(msv::write_store(stored, stream));
        out->close();
    }
    void put_stream(std::uint32_t id, const std::vector<std::uint8_t> &bytes) {
        msv::store stored;
        stored.stream(sms_header_stream_uid) = bytes;
        stored.stream(0x10001234) = {9, 9};
        auto out = drives.io.open_path(store_path(id), write_mode | bin_mode);
        ASSERT_TRUE(out);
        wo_file_stream stream(*out);
        ASSERT_TRUE(msv::write_store(stored, stream));
        out->close();
    }
    std::vector<std::uint8_t> stored_stream(std::uint32_t id) {
        msv::store stored;
        auto in = drives.io.open_path(store_path(id), read_mode | bin_mode);
        EXPECT_TRUE(in);
        ro_file_stream stream(*in);
        EXPECT_TRUE(msv::read_store(stored, stream));
        return stored.stream(sms_header_stream_uid);
    }
    sms_header stored_header(std::uint32_t id) {
        msv::store stored;
        auto in = drives.io.open_path(store_path(id), read_mode | bin_mode);
        EXPECT_TRUE(in);
        ro_file_stream stream(*in);
        EXPECT_TRUE(msv::read_store(stored, stream));
        EXPECT_EQ(stored.stream(0x10001234), (std::vector<std::uint8_t>{9, 9})) << "other streams stay";
        sms_header header;
        auto &bytes = stored.stream(sms_header_stream_uid);
        common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        EXPECT_TRUE(header.serialize(reader));
        return header;
    }
    std::shared_ptr<msv::operation> send(std::initializer_list<std::uint32_t> data) {
        auto op = factory.create_operation(5, words(data), schedule_copy_command, notify_info(0x4000, nullptr));
        op->execute(server);
        return op;
    }
};

TEST_F(ScheduleCopy, MovesMarksAndAnnounces) {
    const std::uint32_t e1 = message(folder_a), e2 = message(folder_a), e3 = message(folder_b);
    put_header(e1, u"");
    put_header(e2, u"+111");
    const auto op = send({3, e1, e2, e3, schedule_copy_command, 0});
    EXPECT_EQ(progress_of(*op), (std::vector<std::int32_t>{0, 5, 4, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(op->state(), msv::operation_finished);
    EXPECT_TRUE(op->request().empty());
    ASSERT_EQ(server.events.size(), 2u);
    EXPECT_EQ(server.events[0].arg1, sent_folder_id);
    EXPECT_EQ(server.events[0].arg2, folder_a);
    EXPECT_EQ(server.events[0].ids, (std::vector<std::uint32_t>{e1, e2}));
    EXPECT_EQ(server.events[1].arg2, folder_b);
    EXPECT_EQ(server.events[1].ids, std::vector<std::uint32_t>{e3});
    EXPECT_EQ(drives.sql(fmt::format("SELECT id FROM IndexEntry WHERE parentId={} ORDER BY id;", sent_folder_id)),
        fmt::format("{}\n{}\n{}\n", e1, e2, e3));

    const sms_header first = stored_header(e1);
    EXPECT_EQ(first.message.status, sms_status_sent);
    EXPECT_EQ(dynamic_cast<const sms_submit &>(*first.message.pdu).destination, u"+358401234567");
    EXPECT_EQ(first.message.tail, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(dynamic_cast<const sms_submit &>(*stored_header(e2).message.pdu).destination, u"+111");
    EXPECT_FALSE(std::filesystem::exists(drives.host_of(store_path(e1)) + ".tmp"));

    msv::system_progress_record record;
    EXPECT_EQ(op->system_progress(record), 0);
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.current_id, static_cast<std::int32_t>(e3));
}

// A header stream of SMS version 3 whose recipient (of version 2) has its trailing byte, with
// the given message status: text in the stored form, a count of twice the length doubled,
// then the ASCII bytes.
std::vector<std::uint8_t> header_stream(std::uint32_t status) {
    test::byte_writer w;
    const auto text = [&](const std::string &t) { w.u8(static_cast<std::uint8_t>(t.size() * 4)).text(t); };
    w.u16(3).u32(1);
    w.u16(2).u32(11).u32(12).u32(13).put<std::uint64_t>(0x1122334455667788ULL);
    text("+358401234567");
    text("Ann");
    w.u32(14).u8(0x99);
    w.u32(0xA1A2A3A4).u8(0x5B);
    w.u32(21).u32(status).u32(23).put<std::uint64_t>(24);
    w.u8(sms_pdu_submit).u8(0x91);
    text("+358");
    w.u8(0x11).u8(0x42).u8(0x81);
    text("555");
    w.u8(0).u8(8).u8(0x10).u32(0xAABB);
    w.bytes({0xDE, 0xAD, 0xBE, 0xEF});
    return w.data;
}

// Marking a message sent writes its header back as it was read, the sent status alone changed:
// the versions, the recipient's trailing byte and the user data stay.
TEST_F(ScheduleCopy, TheSentHeaderIsWrittenBackAsItWasRead) {
    const std::uint32_t e1 = message(folder_a);
    put_stream(e1, header_stream(1));
    send({1, e1, schedule_copy_command, 0});
    EXPECT_EQ(stored_stream(e1), header_stream(sms_status_sent));
}

TEST_F(ScheduleCopy, AFailedMoveStopsTheSelection) {
    const std::uint32_t e1 = message(folder_a), e2 = message(folder_a), e3 = message(folder_a);
    index.get_entry(e2)->store_readers = 1;
    const auto op = send({3, e1, e2, e3, schedule_copy_command, 0});
    const auto progress = progress_of(*op);
    EXPECT_EQ(std::vector<std::int32_t>(progress.begin(), progress.begin() + 7),
        (std::vector<std::int32_t>{-46, 5, 5, 0, 0, 1, 3}));
    msv::system_progress_record record;
    op->system_progress(record);
    EXPECT_EQ(record.error, -46);
    EXPECT_EQ(record.current_id, static_cast<std::int32_t>(e2));
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_EQ(server.events[0].ids, std::vector<std::uint32_t>{e1});
    EXPECT_EQ(drives.sql(fmt::format("SELECT COUNT(*) FROM IndexEntry WHERE parentId={};", folder_a)), "2\n");
}

TEST_F(ScheduleCopy, EmptySelectionAndOtherCommands) {
    const auto op = send({0, schedule_copy_command, 0});
    const auto progress = progress_of(*op);
    EXPECT_EQ(std::vector<std::int32_t>(progress.begin(), progress.begin() + 7),
        (std::vector<std::int32_t>{0, 5, 4, 0, 0, 0, 0}));
    ASSERT_EQ(server.events.size(), 1u);
    EXPECT_TRUE(server.events[0].ids.empty());
    EXPECT_EQ(factory.create_operation(6, {}, 10003, notify_info()), nullptr);
    EXPECT_EQ(factory.mtm_uid(), sms_mtm_uid);
}

} // namespace
