// The messaging server through its client session on a kernel machine: the first connect's
// preparation, change events and listen requests, packed entries and children, store locks and
// store files, operations and their progress, MTM commands, and moves that carry store files.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/chunkyseri.h"
#include "config/state.h"
#include "msv_fixture.h"
#include "services/fs/fs_server.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/entry_paths.h"
#include "services/msv/msv_server.h"
#include "services/msv/packed_entry.h"
#include "services/msv/store.h"
#include "services/sms/mtm/schedule_copy_operation.h"
#include "services/sms/mtm/sms_settings.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "system/device_manager.h"
#include "vfs/file_stream.h"

using namespace ulmaro;
using epoc::msv::change_event;
using test::des8_arg;

namespace {

constexpr std::uint32_t inbox = 0x1002;
constexpr std::uint32_t drafts = 0x1004;
// The tests expect an entry with this id once the first connect is over, because the copy of the
// SMS settings is read from its store.
constexpr std::uint32_t sms_service = 0x100000;
// The value a request status holds until the server completes it. A send that returns it was
// accepted and left waiting, as a listen is when no event is queued.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// Lays the values end to end in host byte order, four bytes each, so {drafts, 0, 0, 0} becomes a
// 16-byte request record.
std::string words(std::initializer_list<std::uint32_t> values) {
    return std::string(reinterpret_cast<const char *>(std::data(values)), values.size() * 4);
}

// Turns a reply back into words. The division drops an incomplete last word, so the copy stays
// inside the input, and memcpy avoids reading the bytes through a misaligned pointer.
std::vector<std::uint32_t> words_of(const std::string &bytes) {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Packs an entry as the server is expected to, in two passes: the first runs without a buffer and
// counts the bytes, the second writes into a string of that size. Both passes need the same eka2
// flag, since the flag changes the layout and so the length.
std::string packed(epoc::msv::entry ent, bool eka2 = true) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    epoc::msv::absorb_packed_entry(measure, ent, eka2);
    std::string bytes(static_cast<std::size_t>(measure.used_size()), '\0');
    common::chunkyseri writer(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size(),
        common::chunkyseri_mode::writing);
    epoc::msv::absorb_packed_entry(writer, ent, eka2);
    return bytes;
}

// The drives of the tests' writer, a device of the firmware code they name, a file server and
// the messaging server on a client machine, and one connected session.
struct MsvServer : ::testing::Test {
    // Members are built from top to bottom and destroyed in reverse. The client machine holds a
    // pointer to the io system of the drives, and the device manager one to conf, so each has to
    // be declared after what it points to.
    test::msv_drives drives{"server"};
    config::state conf;
    device_manager devices{&conf};
    test::ipc_client client{epoc94, &drives.io};
    // Both objects are created through the kernel of the client machine and the fixture does not
    // delete them. They are null until SetUp has run.
    service::msv_server *svr = nullptr;
    service::session *ss = nullptr;

    // Everything the first connect looks at has to be in place before it: the current device,
    // whose firmware code names the message folder, and the MTM file on the ROM drive. That is why
    // connect comes last.
    void SetUp() override {
        device kit;
        kit.firmware_code = test::msv_device_code;
        devices.devices.push_back(kit);
        devices.current = 0;
        // An MTM group file in the ROM drive's MTM folder, installed at the first connect.
        const std::filesystem::path mtm = drives.root() / "z" / test::msv_device_code / "resource/messaging/mtm";
        std::filesystem::create_directories(mtm);
        // The file is renamed on the way: the registry is later expected to list it as smsmtm.rsc,
        // the name it has on the drive.
        std::filesystem::copy_file(std::filesystem::path(ULMARO_TEST_MSV_DIR) / "mtm" / "sms.rsc", mtm / "smsmtm.rsc");
        client.machine.kern->create<fs_server>(nullptr);
        svr = client.machine.kern->create<service::msv_server>(nullptr, &devices);
        ss = connect();
    }

    // Makes a further session on the same server and sends its connect request; tests call it
    // again when they need a session with a queue and operations of its own. The check is an
    // EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
    service::session *connect() {
        service::session *made = client.machine.kern->create<service::session>(svr, 8);
        EXPECT_EQ(client.send(made, service::connect_function, test::ipc_args(1)), 0);
        return made;
    }
    // The kernel's session and the server's record of it are two objects joined by the unique id.
    // The lookup result is dereferenced unchecked, so the session must have been connected before.
    service::msv_client_session &session_of(service::session *s) {
        return *static_cast<service::msv_client_session *>(svr->find_session(s->unique_id()));
    }
    // Returns the status the request completed with, or pending. Zero and above is success, and
    // some requests return a length or a handle that way; negative values are the platform's error
    // codes, such as -1 for not found, -5 for not supported, -6 for a bad argument and -9 for
    // overflow.
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}, service::session *on = nullptr) {
        return client.send(on ? on : ss, function, args);
    }
    // Makes a reply buffer that starts at full length with a recognisable fill. After a refused
    // request the test can then tell an untouched buffer, still all 0xEE, from one that was partly
    // written.
    std::uint32_t out(std::uint32_t size, char fill = '\xEE') { return client.buffer8(std::string(size, fill), size); }
    // The capacity is at least one byte, so an empty string still gives a valid descriptor of
    // length zero, which the operation data requests treat as a removal.
    std::uint32_t in(const std::string &bytes) {
        return client.buffer8(bytes, static_cast<std::uint32_t>(std::max<std::size_t>(bytes.size(), 1)));
    }
    // Reads up to the descriptor's current length, not its capacity: a 76-byte buffer that
    // received a 16-byte event gives back 16 bytes.
    std::string bytes_of(std::uint32_t d) { return client.contents<char>(d); }

    epoc::msv::entry_indexer &index() { return *svr->indexer(); }
    // Puts a message straight into the index, without a client request. add_entry writes the id it
    // assigned into the entry passed, so the id has to be read after the call.
    std::uint32_t add_message(std::uint32_t parent, std::uint32_t mtm = epoc::sms::sms_mtm_uid,
        std::u16string description = u"") {
        epoc::msv::entry ent;
        ent.parent_id = parent;
        ent.type_uid = epoc::msv::message_entry_uid;
        ent.mtm_uid = mtm;
        ent.description = std::move(description);
        index().add_entry(ent);
        return ent.id;
    }
    // The path is worked out from the index, so it can be asked for before the file exists. It
    // depends on where the entry sits: after a move to another service the same id gives another
    // path.
    std::string host_store(std::uint32_t id) {
        return drives.host_of(*epoc::msv::get_entry_store_path(index(), index().get_entry(id)));
    }
    // Operation data (18) and then the request that starts the operation.
    std::int32_t start(std::int32_t function, std::uint32_t id, const std::string &data) {
        // The two requests are tied together by the operation id in argument 0. des8_arg(1) marks
        // argument 1 as an 8-bit descriptor; the flag has to name each slot that holds one.
        EXPECT_EQ(send(18, test::ipc_args(id, in(data), 0, 0, des8_arg(1))), 0);
        return send(function, test::ipc_args(id, 0));
    }
};

TEST_F(MsvServer, FirstConnectPreparesTheFolderRegistryIndexAndSmsSettings) {
    EXPECT_TRUE(svr->initialised());
    EXPECT_EQ(svr->name(), "!MsvServer");
    EXPECT_EQ(svr->message_folder(), drives.msg_folder);
    const std::uint32_t folder = client.buffer16(u"", 64);
    EXPECT_EQ(send(37, test::ipc_args(folder, 0, 0, 0, test::des16_arg(0))), 0);
    EXPECT_EQ(client.contents<char16_t>(folder), u"C:\\private\\1000484b\\Mail2\\msv-kit\\");
    EXPECT_EQ(send(51), 2);
    EXPECT_EQ(send(38), 0);
    EXPECT_EQ(send(99), -5) << "unknown requests are answered";
    EXPECT_NE(svr->find_operation_factory(epoc::sms::sms_mtm_uid), nullptr);
    EXPECT_NE(svr->file_server(), nullptr);
    ASSERT_EQ(svr->registry()->groups().size(), 1u);
    EXPECT_EQ(svr->registry()->installed_paths().at(0), common::guest_path(u"Z:\\resource\\messaging\\mtm\\smsmtm.rsc"));
    const std::uint32_t components = out(256);
    EXPECT_EQ(send(25, test::ipc_args(0x10003C5F, components, 0, 0, des8_arg(1))), 0);
    // The reply starts with a count word, here 1, followed by the uids. Only these first 8 bytes
    // are compared. The 3-byte buffer of the next request can't take even the count, and the
    // answer is -6.
    EXPECT_EQ(words_of(bytes_of(components).substr(0, 8)), (std::vector<std::uint32_t>{1, epoc::sms::sms_mtm_uid}));
    EXPECT_EQ(send(25, test::ipc_args(0x10003C5F, out(3), 0, 0, des8_arg(1))), -6);
    // Request 28 takes a use of the MTM and 29 gives it back, so one 28 allows one 29 and the
    // second ends with -10. Uid 0 is a bad argument, while an unregistered uid is not found.
    EXPECT_EQ(send(28, test::ipc_args(epoc::sms::sms_mtm_uid)), 0);
    EXPECT_EQ(send(29, test::ipc_args(epoc::sms::sms_mtm_uid)), 0);
    EXPECT_EQ(send(29, test::ipc_args(epoc::sms::sms_mtm_uid)), -10);
    EXPECT_EQ(send(28, test::ipc_args(0)), -6);
    EXPECT_EQ(send(28, test::ipc_args(0x4242)), -1);
    const std::uint32_t dll = client.buffer16(u"", 64);
    EXPECT_EQ(send(46, test::ipc_args(0x10000079, 0x10003C5F, 0x10202D51, dll, test::des16_arg(3))), 0);
    EXPECT_EQ(client.contents<char16_t>(dll), u"z:\\sys\\bin\\smss.dll");
    // No library is known for this triple of uids yet, hence -5. Request 47 then records a name
    // for the same triple, and the repeated lookup returns exactly that name.
    EXPECT_EQ(send(46, test::ipc_args(0x10000079, 0x10003C60, 0x1000102E, dll, test::des16_arg(3))), -5);
    const std::uint32_t given = client.buffer16(u"c:\\sys\\bin\\smcm.dll", 32);
    EXPECT_EQ(send(47, test::ipc_args(0x10000079, 0x10003C60, 0x1000102E, given, test::des16_arg(3))), 0);
    EXPECT_EQ(send(46, test::ipc_args(0x10000079, 0x10003C60, 0x1000102E, dll, test::des16_arg(3))), 0);
    EXPECT_EQ(client.contents<char16_t>(dll), u"c:\\sys\\bin\\smcm.dll");

    // The settings file, then the copy in the SMS service's store, each one save later.
    std::ifstream file(drives.host_of(common::guest_path(epoc::sms::sms_settings_path)), std::ios::binary);
    const std::string settings{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GE(settings.size(), 6u);
    // The save count is the 32-bit word after the first two bytes of the settings, which is why
    // the size is checked for at least 6 before. The file holds 301 and the later copy 302; from
    // byte 6 on the two must be identical.
    EXPECT_EQ(words_of(settings.substr(2, 4)), std::vector<std::uint32_t>{301});
    epoc::msv::store stored;
    auto source = drives.io.open_path(*epoc::msv::get_entry_store_path(index(), index().get_entry(sms_service)),
        read_mode | bin_mode);
    ASSERT_TRUE(source);
    ro_file_stream stream(*source);
    ASSERT_TRUE(epoc::msv::read_store(stored, stream));
    const std::vector<std::uint8_t> &copy = stored.stream(epoc::sms::sms_settings_stream_uid);
    ASSERT_EQ(copy.size(), settings.size());
    EXPECT_EQ(words_of(std::string(copy.begin() + 2, copy.begin() + 6)), std::vector<std::uint32_t>{302});
    EXPECT_EQ(std::string(copy.begin() + 6, copy.end()), settings.substr(6));

    std::uint32_t drive_record = out(16);
    EXPECT_EQ(send(52, test::ipc_args(0, drive_record, 0, 0, des8_arg(1))), 0);
    // Thirteen bytes are expected back although the buffer has room for 16. The literal is given
    // its length, as it contains zero bytes that would otherwise end it after the first character.
    EXPECT_EQ(bytes_of(drive_record), std::string("\x01\0\0\0\x22", 5) + std::string(8, '\0'));
}

TEST_F(MsvServer, TheSettingsCopyReplacesTheServiceStoreWholeOrNotAtAll) {
    const std::string store = host_store(sms_service);
    const auto contents = [&] {
        std::ifstream file(store, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const std::string before = contents();
    // The temporary beside the store cannot be made: the store stays as it was.
    std::filesystem::create_directory(store + ".tmp");
    test::captured_log log;
    // Runs the same step as the first connect. With a directory at the temporary's path no file
    // can be opened there, so the step has to fail before it touches the store, and log the
    // failure.
    svr->install_sms_settings();
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(log.has("Unable to write the SMS settings into the store of service 0x100000"));
    std::filesystem::remove(store + ".tmp");
    svr->install_sms_settings();
    const std::string after = contents();
    // The layout is unchanged, so the size is equal, but the bytes must differ: the save count
    // inside the settings has moved on. Without that difference the test could not tell a replaced
    // store from an untouched one.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_FALSE(std::filesystem::exists(store + ".tmp"));
}

TEST_F(MsvServer, ChangeEventsQueueSplitAndCount) {
    // Room for one full event: four words of header (type, two arguments, id count) and 15 ids
    // make 19 words, or 76 bytes.
    const std::uint32_t change = out(76);
    const std::uint32_t sequence = out(4);
    const auto listen = [&](service::session *on = nullptr) { return send(11, test::ipc_args(change, sequence), on); };
    // The session's opening event waits in the queue: counter 1 at connect, 2 when fetched.
    EXPECT_EQ(listen(), 0);
    EXPECT_EQ(words_of(bytes_of(change)), (std::vector<std::uint32_t>{9, 0, 0, 0}));
    EXPECT_EQ(words_of(bytes_of(sequence)), std::vector<std::uint32_t>{2});

    // Two events while not listening come one per listen request, oldest first: c + 3, c + 4.
    svr->queue_event(change_event{1, inbox, 0, {0x100001}});
    svr->queue_event(change_event{2, drafts, 0, {0x100002}});
    EXPECT_EQ(listen(), 0);
    EXPECT_EQ(words_of(bytes_of(change)), (std::vector<std::uint32_t>{1, inbox, 0, 1, 0x100001}));
    // The counter goes up once when an event is queued and once more when it is fetched. From 2,
    // the two events make 4 and this fetch 5; the next fetch makes 6.
    EXPECT_EQ(words_of(bytes_of(sequence)), std::vector<std::uint32_t>{5});
    EXPECT_EQ(listen(), 0);
    EXPECT_EQ(words_of(bytes_of(sequence)), std::vector<std::uint32_t>{6});

    // A pending listen request takes the first group of 16 ids at once; a second listen is refused.
    EXPECT_EQ(listen(), pending);
    test::captured_log log;
    EXPECT_EQ(listen(), -14);
    EXPECT_TRUE(log.has("Request listen on an already-listening MSV session"));
    change_event many{4, 0x1005, inbox, {}};
    for (std::uint32_t i = 0; i < 16; i++) {
        many.ids.push_back(0x100010 + i);
    }
    // Connected only now, so its queue holds none of the earlier events.
    service::session *other = connect();
    svr->queue_event(many);
    std::vector<std::uint32_t> first = words_of(bytes_of(change));
    // Sixteen ids don't fit one event, so the first carries 15: 0x100010 up to 0x100010 + 14 =
    // 0x10001E in word 18. The last id, 0x10001F, is left for an event of its own. The size is
    // asserted since words 3 and 18 are read next.
    ASSERT_EQ(first.size(), 19u);
    EXPECT_EQ(first[3], 15u);
    EXPECT_EQ(first[18], 0x10001Eu);
    // An event handed straight to a waiting listen raises the counter by one, from 6 to 7, without
    // the extra step of a fetch from the queue.
    EXPECT_EQ(words_of(bytes_of(sequence)), std::vector<std::uint32_t>{7});
    EXPECT_EQ(session_of(ss).queued_events(), 1u);
    EXPECT_EQ(session_of(other).queued_events(), 3u) << "the opening event and both groups";
    EXPECT_EQ(listen(), 0);
    EXPECT_EQ(words_of(bytes_of(change)), (std::vector<std::uint32_t>{4, 0x1005, inbox, 1, 0x10001F}));

    // A buffer one byte short drops the event and completes with the overflow; a cancel
    // completes with -3.
    const std::uint32_t short_change = out(19);
    svr->queue_event(change_event{2, inbox, 0, {0x100003}});
    EXPECT_EQ(send(11, test::ipc_args(short_change, sequence)), -9);
    EXPECT_EQ(bytes_of(short_change), std::string(19, '\xEE'));
    EXPECT_TRUE(log.has("Insufficent change buffer size"));
    const std::uint32_t status = client.alloc(8);
    const std::uint32_t waiting[2] = {0x80000001u, 2};
    client.pr->get_memory().write(status, waiting, 8);
    // Sent by hand, not through the helper, because the test needs the address of the request
    // status: the listen stays open here and its result is read again after the cancel. The call
    // itself returns 0 for a delivered message; the outcome goes to the status.
    ASSERT_EQ(ss->send_receive_sync(11, test::ipc_args(change, sequence), status), 0);
    svr->process_accepted_msg();
    // A listen that waits also proves that the event which did not fit is gone, as a queued one
    // would have completed it at once.
    EXPECT_EQ(client.read(status), pending);
    EXPECT_EQ(send(12), 0);
    EXPECT_EQ(client.read(status), -3);
    const std::uint32_t counter = out(4);
    EXPECT_EQ(send(45, test::ipc_args(counter, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(words_of(bytes_of(counter)), std::vector<std::uint32_t>{session_of(ss).change_counter()});
}

// A session that stores operation data under ever new ids, starts operations without reading
// their final progress and never listens: each is bounded, with -4 for the requests and later
// events dropped; reading a final progress or starting an operation makes room again.
TEST_F(MsvServer, WhatASessionKeepsIsBounded) {
    const std::uint32_t mark = client.used;
    const std::uint32_t small = in("x");
    for (std::uint32_t id = 0; id < service::msv_max_operation_data; id++) {
        client.used = mark;
        ASSERT_EQ(send(18, test::ipc_args(0x1000 + id, small, 0, 0, des8_arg(1))), 0) << id;
    }
    client.used = mark;
    EXPECT_EQ(send(18, test::ipc_args(0x5000, small, 0, 0, des8_arg(1))), -4);
    EXPECT_EQ(send(18, test::ipc_args(0x1000, small, 0, 0, des8_arg(1))), 0) << "an id it holds is replaced";
    // Taking the data out frees its place, so the new id refused a moment ago is now accepted.
    ASSERT_TRUE(session_of(ss).take_operation_data(0x1001));
    EXPECT_EQ(send(18, test::ipc_args(0x5000, small, 0, 0, des8_arg(1))), 0);

    // Bytes: data past the session's allowance is refused before it is copied.
    service::session *big = connect();
    const std::uint32_t data = client.machine.make_data(client.pr, 0x300000);
    const std::uint32_t des = client.alloc(12);
    const auto store = [&](std::uint32_t id, std::uint32_t length) {
        // A pointer descriptor built by hand: the length in the low 28 bits with type 2 above it,
        // then the maximum length, then the address of the data. Rewriting only this header lets
        // one 3 MiB block stand for data of any length up to that.
        const std::uint32_t header[3] = {length | (2u << 28), 0x300000, data};
        client.pr->get_memory().write(des, header, 12);
        return send(18, test::ipc_args(id, des, 0, 0, des8_arg(1)), big);
    };
    // Two blocks of 2 MiB fill the allowance of 4 MiB exactly, so one byte more is refused.
    // Replacing block 2 by 1 MiB brings the total to 3 MiB, which leaves room for the last 1 MiB.
    // A replacement thus has to release the old size as well as add the new one.
    EXPECT_EQ(store(1, 0x200000), 0);
    EXPECT_EQ(store(2, 0x200000), 0);
    EXPECT_EQ(store(3, 1), -4);
    EXPECT_EQ(store(2, 0x100000), 0) << "a smaller replacement";
    EXPECT_EQ(store(3, 0x100000), 0);

    // Finished operations whose final progress is never read: moves of nothing, which touch no
    // entry.
    service::session *starter = connect();
    // Three words: 0, 0x1004 and 0. The length of 12 is given because the literal starts with a
    // zero byte.
    const std::uint32_t selection = in(std::string("\0\0\0\0\x04\x10\0\0\0\0\0\0", 12));
    const std::uint32_t progress = out(64);
    // Taken after the selection and the progress buffer, so that going back to it for each
    // operation reuses client memory without giving up those two.
    const std::uint32_t operations_mark = client.used;
    const auto move_nothing = [&](std::uint32_t id) {
        client.used = operations_mark;
        EXPECT_EQ(send(18, test::ipc_args(id, selection, 0, 0, des8_arg(1)), starter), 0);
        return send(9, test::ipc_args(id, 0), starter);
    };
    for (std::uint32_t id = 1; id <= service::msv_max_operations; id++) {
        ASSERT_EQ(move_nothing(id), 0) << id;
    }
    EXPECT_EQ(move_nothing(1000), -4);
    EXPECT_TRUE(session_of(starter).take_operation_data(1000)) << "the refused start took nothing";
    // Operation 1 returns its 28 bytes of final progress and is dropped from the session, which
    // makes room for the next start.
    EXPECT_EQ(send(22, test::ipc_args(1, progress, 0, 0, des8_arg(1)), starter), 28);
    EXPECT_EQ(move_nothing(1001), 0);

    // Change events for a session that never listens: those past the limit are dropped, and the
    // change sequence still counts them.
    service::session *deaf = connect();
    const std::uint32_t before = session_of(deaf).change_counter();
    // The queue already holds the session's opening event, so one event fewer than the limit still
    // fits and the last 51 are dropped. The counter nevertheless rises by the full number sent.
    for (std::size_t i = 0; i < service::msv_max_queued_events + 50; i++) {
        svr->queue_event(change_event{2, inbox, 0, {0x100001}});
    }
    EXPECT_EQ(session_of(deaf).queued_events(), service::msv_max_queued_events);
    EXPECT_EQ(session_of(deaf).change_counter(), before + service::msv_max_queued_events + 50);
}

TEST_F(MsvServer, EntriesAndChildrenInPackedForm) {
    const std::uint32_t first = add_message(drafts, 0x1000102C, u"abc");
    const std::uint32_t second = add_message(drafts);
    epoc::msv::entry copy = *index().get_entry(first);
    // The reply of request 0 is the packed entry followed by one word with the id of the service
    // that owns it, 0x1001 for a message in the drafts folder.
    const std::string expected = packed(copy) + words({0x1001});
    // The packed entry and its owning service fit exactly; one byte less is an overflow.
    std::uint32_t exact = out(static_cast<std::uint32_t>(expected.size()));
    std::uint32_t service = out(4);
    EXPECT_EQ(send(0, test::ipc_args(first, exact, service, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(bytes_of(exact), expected);
    EXPECT_EQ(words_of(bytes_of(service)), std::vector<std::uint32_t>{0x1001});
    std::uint32_t small = out(static_cast<std::uint32_t>(expected.size() - 1));
    EXPECT_EQ(send(0, test::ipc_args(first, small, 0, 0, des8_arg(1))), -9);
    EXPECT_EQ(bytes_of(small), std::string(expected.size() - 1, '\xEE'));
    EXPECT_EQ(send(0, test::ipc_args(0x7777, exact, 0, 0, des8_arg(1))), -1);

    // Children come last first; a buffer too small for the last one returns none.
    const std::uint32_t record = in(words({drafts, 0, 0, 0}));
    std::uint32_t room = out(400);
    EXPECT_EQ(send(1, test::ipc_args(record, 0, room, 0, des8_arg(0) | des8_arg(2))), 0);
    EXPECT_EQ(words_of(bytes_of(record)), (std::vector<std::uint32_t>{drafts, 2, 2, 2}));
    epoc::msv::entry last = *index().get_entry(second);
    const std::string children = bytes_of(room);
    // The entries follow each other with nothing in between, so the second one starts at the
    // packed length of the first.
    EXPECT_EQ(children.substr(0, packed(last).size()), packed(last));
    EXPECT_EQ(children.substr(packed(last).size()), packed(copy));
    room = out(20);
    // The record is the one the first call filled in, so its last two words hold 2 on entry. They
    // must come back as 0, while the number of children stays 2 and the reply's length is set to
    // zero.
    EXPECT_EQ(send(1, test::ipc_args(record, 0, room, 0, des8_arg(0) | des8_arg(2))), -9);
    EXPECT_EQ(words_of(bytes_of(record)), (std::vector<std::uint32_t>{drafts, 2, 0, 0}));
    EXPECT_EQ(bytes_of(room), "");

    // The MTM between two entries under the local service is the local service's MTM.
    std::uint32_t mtm = out(4), owner = out(4);
    EXPECT_EQ(send(23, test::ipc_args(first, second, mtm, owner, des8_arg(2) | des8_arg(3))), 0);
    EXPECT_EQ(words_of(bytes_of(mtm)), std::vector<std::uint32_t>{0x10000F71});
    EXPECT_EQ(send(23, test::ipc_args(first, first, mtm, owner, des8_arg(2) | des8_arg(3))), 0);
    EXPECT_EQ(words_of(bytes_of(owner)), std::vector<std::uint32_t>{0x1001});
    EXPECT_EQ(send(23, test::ipc_args(first, 0x7777, mtm, owner, des8_arg(2) | des8_arg(3))), -1);
}

TEST_F(MsvServer, StoreLocksAndStoreFiles) {
    const std::uint32_t id = add_message(drafts);
    test::captured_log log;
    struct step {
        std::int32_t opcode;
        std::int32_t status;
    };
    // Traced by opcode: 14 takes the exclusive lock, which then refuses a second 14 with -22 and a
    // reader (13) with -46. 15 releases it, and releasing twice gives -2. After that 13 adds a
    // reader, 14 and 15 succeed beside it, and 50 takes the reader off; a second 50 finds the
    // count at zero.
    for (const step s : {step{14, 0}, step{14, -22}, step{13, -46}, step{15, 0}, step{15, -2}, step{13, 0},
             step{14, 0}, step{15, 0}, step{50, 0}, step{50, -2}}) {
        EXPECT_EQ(send(s.opcode, test::ipc_args(id)), s.status) << s.opcode;
    }
    EXPECT_TRUE(log.has(fmt::format("Store ID 0x{:X} not locked to release", id)));
    EXPECT_TRUE(log.has(fmt::format("Read count is already zero and can't be decreased more! (id=0x{:X})", id)));
    EXPECT_EQ(send(14, test::ipc_args(0x7777)), -1);
    EXPECT_TRUE(log.has("Entry with ID 0x7777 does not exist"));

    // A written store is committed over the old one by one rename; without a new one it stays.
    EXPECT_EQ(send(61, test::ipc_args(id)), 0);
    EXPECT_EQ(send(61, test::ipc_args(0x7777)), 0) << "an unknown entry has no store, and no error";
    const std::uint32_t handle = out(4);
    // The answer has two parts: the status is a positive handle of a file server session, and
    // argument 1 receives the handle of the file opened in it.
    const std::int32_t fs_session = send(58, test::ipc_args(id, handle, 0, 0, des8_arg(1)));
    EXPECT_GT(fs_session, 0);
    EXPECT_GT(words_of(bytes_of(handle)).at(0), 0u);
    const std::string store = host_store(id);
    EXPECT_TRUE(std::filesystem::exists(store + ".new"));
    // Contents are written from the host side, so that the committed store can be recognised by
    // them afterwards.
    std::ofstream(store + ".new", std::ios::binary) << "first";
    EXPECT_EQ(send(59, test::ipc_args(id)), 0);
    EXPECT_EQ(send(61, test::ipc_args(id)), 1);
    // The first commit renamed the new file away, so there is nothing left to commit. The store
    // read next must still hold what the first commit put there.
    EXPECT_EQ(send(59, test::ipc_args(id)), -1);
    std::ifstream kept(store, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "first");
    EXPECT_FALSE(std::filesystem::exists(store + ".new"));
    EXPECT_GT(send(57, test::ipc_args(id, handle, 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(send(57, test::ipc_args(0x7777, handle, 0, 0, des8_arg(1))), -1);
}

TEST_F(MsvServer, OperationsDataProgressAndCommands) {
    test::captured_log log;
    EXPECT_EQ(send(7, test::ipc_args(5, 0)), -6);
    EXPECT_TRUE(log.has("No buffer correspond with operation ID 0x5 to create entry"));

    // Data sent twice keeps the second; an empty descriptor removes it; 19 puts arg 2 first.
    EXPECT_EQ(send(18, test::ipc_args(5, in("one"), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(send(18, test::ipc_args(5, in("two"), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(session_of(ss).take_operation_data(5), (std::vector<std::uint8_t>{'t', 'w', 'o'}));
    EXPECT_EQ(send(18, test::ipc_args(6, in("x"), 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(send(18, test::ipc_args(6, in(""), 0, 0, des8_arg(1))), 0);
    EXPECT_FALSE(session_of(ss).take_operation_data(6));
    EXPECT_EQ(send(19, test::ipc_args(7, in("A"), in("B"), 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(session_of(ss).take_operation_data(7), (std::vector<std::uint8_t>{'B', 'A'}));

    // A created entry: progress is refused while finished for 21, taken once by 22.
    epoc::msv::entry ent;
    ent.parent_id = drafts;
    ent.type_uid = epoc::msv::message_entry_uid;
    ent.mtm_uid = epoc::sms::sms_mtm_uid;
    // The creation finishes inside the request, so the start returns 0 and the operation remains
    // in state 3 until its final progress is collected.
    EXPECT_EQ(start(7, 8, packed(ent)), 0);
    std::uint32_t progress = out(28);
    EXPECT_EQ(send(21, test::ipc_args(8, progress, 0, 0, des8_arg(1))), -6);
    EXPECT_TRUE(log.has("Accessing operation 0x8 progress with contradict state=3!"));
    const std::uint32_t system = out(12);
    // This has to come before request 22, which removes the operation. Its 12 bytes end with the
    // id of the created entry, the same id as in word 6 of the 28-byte progress.
    EXPECT_EQ(send(71, test::ipc_args(8, system, 0, 0, des8_arg(1))), 0);
    EXPECT_EQ(send(22, test::ipc_args(8, progress, 0, 0, des8_arg(1))), 28);
    const std::vector<std::uint32_t> created = words_of(bytes_of(progress));
    EXPECT_EQ(words_of(bytes_of(system)), (std::vector<std::uint32_t>{1, 0, created[6]}));
    EXPECT_EQ(send(22, test::ipc_args(8, progress, 0, 0, des8_arg(1))), -1);
    const std::uint32_t message = created[6];
    ASSERT_NE(index().get_entry(message), nullptr);

    // Sending: the SMS factory serves command 10002 only; bad selections are refused.
    const auto command = [&](std::uint32_t op, std::initializer_list<std::uint32_t> data) {
        EXPECT_EQ(send(19, test::ipc_args(op, in(words(data)), 0, 0, des8_arg(1))), 0);
        return send(24, test::ipc_args(op));
    };
    EXPECT_EQ(command(9, {1, message, 10003, 0}), -5);
    EXPECT_TRUE(log.has("Operation with id 0x2713 not supported with factory MTM UID 0x1000102C"));
    // The count claims 0xFFFFFFFF ids where three words follow. It has to be checked against the
    // real size before any id is read.
    EXPECT_EQ(command(9, {0xFFFFFFFF, message, 10002, 0}), -6) << "a count beyond the bytes";
    EXPECT_EQ(command(9, {0, 10002, 0}), -6);
    EXPECT_EQ(command(9, {1, 0x7777, 10002, 0}), -6);
    EXPECT_EQ(command(9, {1, add_message(drafts, 0x10001234), 10002, 0}), -5);
    EXPECT_TRUE(log.has("No factory available with MTM UID 0x10001234"));
    EXPECT_EQ(command(10, {1, message, 10002, 0}), 0);
    EXPECT_EQ(index().get_entry(message)->parent_id, epoc::sms::sent_folder_id);
    progress = out(68);
    // Request 20 also works on a finished operation: it returns the 68 bytes of progress and
    // removes the operation, so asking again finds nothing.
    EXPECT_EQ(send(20, test::ipc_args(10, progress, 0, 0, des8_arg(1))), 68);
    EXPECT_EQ(words_of(bytes_of(progress)).at(2), 4u);
    EXPECT_EQ(send(20, test::ipc_args(10, progress, 0, 0, des8_arg(1))), -1);
}

// An operation of a test MTM that stays in the state its command parameter names, its request
// left pending, with four bytes of progress.
class staged_operation final : public epoc::msv::operation {
public:
    staged_operation(std::uint32_t id, const std::vector<std::uint8_t> &data, epoc::notify_info request,
        std::uint32_t state)
        : epoc::msv::operation(id, data, request)
        , staged_(state) {}
    // Only sets the state and the progress and leaves the request uncompleted, so the start is
    // seen as pending in every state, even those in which a real operation would have ended.
    void execute(epoc::msv::msv_server_interface &) override {
        state_ = staged_;
        progress_ = {1, 2, 3, 4};
    }

private:
    std::uint32_t staged_;
};

// Passes the command word of the selection on as the state, so a test picks the state of an
// operation through the data it sends. The server finds the factory by the MTM uid of the selected
// message, which therefore has to be staged_mtm.
class staged_factory final : public epoc::msv::operation_factory {
public:
    staged_factory()
        : epoc::msv::operation_factory(staged_mtm) {}
    std::shared_ptr<epoc::msv::operation> create_operation(std::uint32_t id, const std::vector<std::uint8_t> &data,
        std::uint32_t command, epoc::notify_info request) override {
        return std::make_shared<staged_operation>(id, data, request, command);
    }
    static constexpr std::uint32_t staged_mtm = 0x10009999;
};

TEST_F(MsvServer, ProgressAnswersByOperationState) {
    svr->add_operation_factory(std::make_unique<staged_factory>());
    const std::uint32_t message = add_message(drafts, staged_factory::staged_mtm);
    // One row for each pair of four states and four requests. A status of 4 is the length of the
    // progress returned. States 2 and 3 mirror each other: 21 answers with progress in state 2 and
    // -6 in state 3, and 22 the other way round.
    struct row {
        std::uint32_t state;
        std::int32_t opcode;
        std::int32_t status;
    };
    // 71 writes the base system progress {1, 0, 0} and its -5 in the states that reach it.
    const row rows[] = {
        {1, 21, -18}, {1, 22, -18}, {1, 71, -18}, {1, 20, 0},
        {2, 21, 4}, {2, 22, -6}, {2, 71, -5}, {2, 20, 4},
        {3, 21, -6}, {3, 22, 4}, {3, 71, -5}, {3, 20, 4},
        {4, 21, 0}, {4, 22, 0}, {4, 71, 0}, {4, 20, 4},
    };
    std::uint32_t op = 100;
    for (const row r : rows) {
        SCOPED_TRACE(fmt::format("state {} opcode {}", r.state, r.opcode));
        // Each row gets an operation of its own, 101 to 116, because those that are not collected
        // stay in the session.
        op++;
        EXPECT_EQ(send(19, test::ipc_args(op, in(words({1, message, r.state, 0})), 0, 0, des8_arg(1))), 0);
        EXPECT_EQ(send(24, test::ipc_args(op)), pending);
        const std::uint32_t progress = out(12, '\0');
        EXPECT_EQ(send(r.opcode, test::ipc_args(op, progress, 0, 0, des8_arg(1))), r.status);
        const std::string written = bytes_of(progress);
        if (r.opcode == 71 && r.status == -5) {
            EXPECT_EQ(words_of(written), (std::vector<std::uint32_t>{1, 0, 0}));
        } else if (r.status == 4) {
            EXPECT_EQ(written, std::string("\x01\x02\x03\x04", 4));
        }
        // Cancelled and finally collected operations are gone; the others stay.
        const bool gone = r.opcode == 20 || (r.opcode == 22 && r.status == 4);
        // Request 21 serves as a probe, as it removes nothing. No state in the table answers it
        // with -1, so -1 can only mean that the operation no longer exists. Row {4, 22} returns 0
        // and leaves its operation in place.
        EXPECT_EQ(send(21, test::ipc_args(op, progress, 0, 0, des8_arg(1))) == -1, gone);
    }

    // A cancel completes the running operation's pending request with -3.
    EXPECT_EQ(send(19, test::ipc_args(200, in(words({1, message, 2, 0})), 0, 0, des8_arg(1))), 0);
    const std::uint32_t status = client.alloc(8);
    const std::uint32_t waiting[2] = {0x80000001u, 2};
    client.pr->get_memory().write(status, waiting, 8);
    ASSERT_EQ(ss->send_receive_sync(24, test::ipc_args(200), status), 0);
    svr->process_accepted_msg();
    EXPECT_EQ(client.read(status), pending);
    // The 4-byte buffer fits the staged progress exactly. The cancel returns that progress through
    // its own status, while the request that started the operation completes separately.
    EXPECT_EQ(send(20, test::ipc_args(200, out(4), 0, 0, des8_arg(1))), 4);
    EXPECT_EQ(client.read(status), -3);
}

TEST_F(MsvServer, MovesCarryStoreFilesToTheNewService) {
    epoc::msv::entry other;
    other.parent_id = epoc::msv::root_entry_id;
    other.type_uid = epoc::msv::service_entry_uid;
    // A second service directly under the root, so that moving the message to drafts changes the
    // owning service and with it the folder of the store file.
    index().add_entry(other);
    const std::uint32_t id = add_message(other.id);
    const std::string before = host_store(id);
    // The move has to find something on disk: a store file and, made below, a folder for the
    // message's files.
    std::ofstream(before, std::ios::binary) << "kept";
    const common::guest_path files = *epoc::msv::get_entry_folder(index(), id, epoc::msv::message_entry_uid, other.id) /
        epoc::msv::make_entry_name(id, epoc::msv::entry_name_kind::files_folder);
    drives.io.make_dirs(files);
    ASSERT_TRUE(svr->move_entry(id, drafts));
    const std::string after = host_store(id);
    EXPECT_NE(before, after);
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_TRUE(std::filesystem::exists(after));
    // The files folder carries the store's name with _F added, and must have moved together with
    // it.
    EXPECT_TRUE(std::filesystem::is_directory(after + "_F"));
    // Read from the database file with the separate tool, so the new parent has to be stored there
    // and not just held in the index's memory.
    EXPECT_EQ(drives.sql(fmt::format("SELECT parentId FROM IndexEntry WHERE id={};", id)), fmt::format("{}\n", drafts));
    EXPECT_FALSE(svr->move_entry(0x7777, drafts));
}

TEST(MsvServerEka1, NamesFoldersAndShorterPackedEntries) {
    test::msv_drives drives{"server-eka1"};
    config::state conf;
    device_manager devices{&conf};
    device kit;
    kit.firmware_code = test::msv_device_code;
    devices.devices.push_back(kit);
    // The machine is set up as the older platform, on which the server has another name, other
    // folders and a shorter packed entry.
    test::ipc_client client{epoc80, &drives.io};
    auto *svr = client.machine.kern->create<service::msv_server>(nullptr, &devices);
    EXPECT_EQ(svr->name(), "MsvServer");
    service::session *ss = client.machine.kern->create<service::session>(svr, 8);
    ASSERT_EQ(client.send(ss, service::connect_function, test::ipc_args(1)), 0);
    EXPECT_EQ(svr->message_folder().text(), u"C:\\System\\Mail\\msv-kit\\");
    EXPECT_EQ(svr->registry()->file_path().text(), u"C:\\System\\mtm\\msv-kit\\Mtm Registry v2");
    // The local service: 84 bytes of fixed part, "Local" padded to 12 bytes, then its service.
    const std::uint32_t entry = client.buffer8(std::string(128, '\xEE'), 128);
    EXPECT_EQ(client.send(ss, 0, test::ipc_args(epoc::msv::local_service_id, entry)), 0);
    const std::string bytes = client.contents<char>(entry);
    // The reply's length comes to 84 + 12 + 4 = 100 bytes of the 128 offered. The owning service
    // is therefore the word at 84 + 12 = 96, and for the local service it is its own id.
    ASSERT_EQ(bytes.size(), 84u + 12 + 4);
    EXPECT_EQ(words_of(bytes.substr(0, 4)), std::vector<std::uint32_t>{epoc::msv::local_service_id});
    EXPECT_EQ(words_of(bytes.substr(28, 4)), std::vector<std::uint32_t>{epoc::msv::service_entry_uid});
    EXPECT_EQ(words_of(bytes.substr(96, 4)), std::vector<std::uint32_t>{epoc::msv::local_service_id});
}

} // namespace
