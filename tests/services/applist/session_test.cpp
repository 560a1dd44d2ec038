// The application list session over real sessions: the opcode tables of each level, the
// attribute-filtered list, screen modes, owned files, host-launch names and the snapshot.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/cvt.h"
#include "services/applist/applist_server.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using service::applist_server;

namespace {

// Drives the server through sessions: applist_client connects one, and the tests send opcodes by
// number with packed arguments, then check the status and the bytes written to the client's
// descriptors. The registry is filled by hand through add, so no drive is scanned. A negative
// status reports an error, such as -1 for an unknown UID, while some opcodes return their answer
// as the status itself. Opcode 43 sets up a list and opcode 3 steps through it, so the order of
// those calls matters.
apa_app_registry app(std::uint32_t uid, const char16_t *caption, std::uint32_t attributes = 0) {
    apa_app_registry reg;
    reg.info.uid = uid;
    reg.info.long_caption.assign(caption);
    reg.info.app_path.assign(u"C:\\sys\\bin\\app.exe");
    reg.caps.attributes = attributes;
    // The caption is part of the file name, which gives records with different captions different
    // files.
    reg.rsc_path = common::guest_path(u"c:\\private\\10003a3f\\apps\\" + std::u16string(caption) + u"_reg.rsc");
    // Opcode 64 returns this number as its status, hence the 3 expected for UID 0x50.
    reg.default_screen_number = 3;
    return reg;
}

struct applist_client {
    explicit applist_client(epocver version = epoc94)
        : client(version) {
        server = client.machine.kern->create<applist_server>(nullptr, 1);
        // Loaded already: the tests fill the registry themselves.
        server->loaded_flags = 1;
        session = client.machine.kern->create<service::session>(server, 0);
        // The client's version: in argument 0 from epoc7 on, a 4-byte record in argument 1 before.
        kernel::ipc_arg connect = test::ipc_args(1);
        if (version <= 3) {
            // The length 4 is passed because the literal holds NUL bytes and would otherwise end
            // after its first byte. des8_arg(1) marks argument 1 as an 8-bit descriptor.
            connect = test::ipc_args(0, client.buffer8(std::string("\1\0\0\0", 4), 4), 0, 0, test::des8_arg(1));
        }
        EXPECT_EQ(client.send(session, service::connect_function, connect), 0);
    }
    // Sorts after each addition, so records may be added in any order and opcode 3 still lists
    // them by UID.
    void add(const apa_app_registry &reg) {
        server->add_registration(reg);
        server->sort_registrations();
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(session, function, args); }
    // An 8-bit descriptor of the maximum length for a reply.
    std::uint32_t reply(std::uint32_t max) { return client.buffer8(std::string(), max); }
    std::string bytes(std::uint32_t d) { return client.contents<char>(d); }
    // Returns the UID of the list's next entry, or the failing status cast to unsigned, so -1
    // comes back as 0xFFFFFFFF. The tests compare with the same cast and register no UID that
    // high.
    std::uint32_t uid_of_next() {
        // One reply buffer for every call: the client's memory is small.
        if (!next_reply) {
            next_reply = reply(sizeof(apa_app_info));
        }
        const std::uint32_t out = next_reply;
        const std::int32_t status = send(3, test::ipc_args(0, out, 0, 0, test::des8_arg(1)));
        if (status != 0) {
            return static_cast<std::uint32_t>(status);
        }
        std::uint32_t uid = 0;
        // Relies on apa_app_info beginning with its UID.
        std::memcpy(&uid, bytes(out).data(), 4);
        return uid;
    }
    test::ipc_client client;
    // 0 until uid_of_next makes its buffer on the first call.
    std::uint32_t next_reply = 0;
    applist_server *server = nullptr;
    service::session *session = nullptr;
};

} // namespace

TEST(applist_session, unknown_opcodes_by_level) {
    struct row {
        epocver version;
        std::int32_t opcode;
        const char *line;
    };
    // What an opcode means depends on the level: 5 is unknown on epoc81a but returns a count on
    // epoc94. The two newer versions log the opcode in hexadecimal and the two older in decimal,
    // so 30 stays "30".
    for (const row &r : {row{epoc94, 2, "Unimplemented applist opcode 0x2"}, row{epoc94, 0x70, "Unimplemented applist opcode 0x70"},
             row{epoc81a, 5, "Unimplemented applist opcode 0x5"}, row{epoc80, 30, "Unimplemented applist opcode 30"},
             row{epoc6, 6, "Unimplemented applist opcode 6"}}) {
        SCOPED_TRACE(r.line);
        // A new log for each row, made before the client, so the count of 1 covers the whole life
        // of that client.
        test::captured_log log;
        applist_client c(r.version);
        EXPECT_EQ(c.send(r.opcode), -5);
        EXPECT_EQ(log.count(r.line), 1) << log.text();
    }
}

TEST(applist_session, filtered_list_walks_the_registry_once) {
    applist_client c;
    c.add(app(0x30, u"Third"));
    c.add(app(0x10, u"First"));
    c.add(app(0x20, u"Hidden", 2));
    // Opcode 43 has not set up a list yet. The answer is -18, distinct from the -1 of a list that
    // has ended.
    EXPECT_EQ(c.uid_of_next(), static_cast<std::uint32_t>(-18));

    // Every registration once, in UID order, then not found for good.
    EXPECT_EQ(c.send(43, test::ipc_args(static_cast<std::uint32_t>(-1), 0, 0)), 0);
    // Opcode 43 takes a screen mode, a mask and a value. Mode -1 with mask 0 filters nothing, so
    // even 0x20 with its attribute 2 is listed.
    EXPECT_EQ(c.uid_of_next(), 0x10u);
    EXPECT_EQ(c.uid_of_next(), 0x20u);
    EXPECT_EQ(c.uid_of_next(), 0x30u);
    EXPECT_EQ(c.uid_of_next(), static_cast<std::uint32_t>(-1));
    EXPECT_EQ(c.uid_of_next(), static_cast<std::uint32_t>(-1));

    // The attribute filter, and the count that leaves out bit 1.
    EXPECT_EQ(c.send(43, test::ipc_args(static_cast<std::uint32_t>(-1), 2, 2)), 0);
    // With mask 2 and value 2, attributes & 2 equals 2 for 0x20 alone. Setting up a list again
    // also restarts a walk that had ended.
    EXPECT_EQ(c.uid_of_next(), 0x20u);
    EXPECT_EQ(c.uid_of_next(), static_cast<std::uint32_t>(-1));
    // Three registrations, less the one with attribute 2, give 2.
    EXPECT_EQ(c.send(5), 2);

    // Screen mode 0 takes a registration without views; 1 only those with a view in mode 1.
    apa_app_registry viewed = app(0x40, u"Viewed");
    viewed.views.push_back({0x1234, 1, 0, u"View", {}});
    c.add(viewed);
    EXPECT_EQ(c.send(43, test::ipc_args(0, 0, 0)), 0);
    EXPECT_EQ(c.uid_of_next(), 0x10u);
    EXPECT_EQ(c.send(43, test::ipc_args(1, 0, 0)), 0);
    // The three registrations without views are passed over, though mode 0 accepted them a moment
    // ago.
    EXPECT_EQ(c.uid_of_next(), 0x40u);
    EXPECT_EQ(c.uid_of_next(), static_cast<std::uint32_t>(-1));
}

TEST(applist_session, info_capability_and_small_requests) {
    applist_client c;
    apa_app_registry reg = app(0x10008D39, u"Web");
    reg.caps.embeddability = 5;
    c.add(reg);
    c.add(app(0x50, u"Plain"));
    c.server->add_host_launch_mapping(0x10008D39, u"browser");

    // The host-launch UID shows its mapped executable name; another keeps its path.
    std::uint32_t out = c.reply(sizeof(apa_app_info));
    ASSERT_EQ(c.send(6, test::ipc_args(0x10008D39, out, 0, 0, test::des8_arg(1))), 0);
    apa_app_info info;
    std::memcpy(&info, c.bytes(out).data(), sizeof(info));
    // The mapped name "browser" is set between a fixed prefix and suffix. The caption is not
    // affected by the mapping.
    EXPECT_EQ(info.app_path.text(), u"MappedExecutable_browser.mapper");
    EXPECT_EQ(info.long_caption.text(), u"Web");
    out = c.reply(sizeof(apa_app_info));
    ASSERT_EQ(c.send(6, test::ipc_args(0x50, out, 0, 0, test::des8_arg(1))), 0);
    std::memcpy(&info, c.bytes(out).data(), sizeof(info));
    EXPECT_EQ(info.app_path.text(), u"C:\\sys\\bin\\app.exe");
    EXPECT_EQ(c.send(6, test::ipc_args(0x51, out, 0, 0, test::des8_arg(1))), -1);

    // The capability, cut to a shorter descriptor.
    out = c.reply(8);
    // The descriptor comes first and the UID second, the reverse of opcode 6.
    ASSERT_EQ(c.send(7, test::ipc_args(out, 0x10008D39, 0, 0, test::des8_arg(0))), 0);
    const std::string caps = c.bytes(out);
    // A short descriptor is no error here: the record is cut to 8 bytes and the status is 0,
    // whereas opcode 40 refuses a buffer that is too small.
    ASSERT_EQ(caps.size(), 8u);
    std::int32_t embeddability = 0;
    std::memcpy(&embeddability, caps.data(), 4);
    EXPECT_EQ(embeddability, 5);

    EXPECT_EQ(c.send(64, test::ipc_args(0x50)), 3);
    EXPECT_EQ(c.send(64, test::ipc_args(0x51)), -1);
    out = c.reply(1);
    ASSERT_EQ(c.send(99, test::ipc_args(0x50, out, 0, 0, test::des8_arg(1))), 0);
    EXPECT_EQ(c.bytes(out), std::string(1, '\1'));
    // The status is the answer: 1 with a name given, 0 with a null argument.
    EXPECT_EQ(c.send(65, test::ipc_args(c.client.buffer16(u"app", 3), 0, 0, 0, test::des16_arg(0))), 1);
    EXPECT_EQ(c.send(65, test::ipc_args(0)), 0);
    EXPECT_EQ(c.send(0x38), 0);

    // Language 100 does not come back as it is: the 4-byte reply below holds 1.
    c.client.machine.kern->set_system_language(100);
    out = c.reply(4);
    ASSERT_EQ(c.send(55, test::ipc_args(0, out, 0, 0, test::des8_arg(1))), 0);
    EXPECT_EQ(c.bytes(out), std::string("\1\0\0\0", 4));

    // The executable names of a UID: the pseudo executable for a mapped one.
    const std::uint32_t exe = c.client.buffer16(u"", 64);
    const std::uint32_t name = c.client.buffer16(u"", 64);
    // The two names go to separate 16-bit descriptors, so both argument flags are joined. The
    // mapped name is the same one that opcode 6 puts in the path.
    ASSERT_EQ(c.send(22, test::ipc_args(exe, name, 0x10008D39, 0, test::des16_arg(0) | test::des16_arg(1))), 0);
    EXPECT_EQ(c.client.contents<char16_t>(exe), u"native://Ulmaro_HostLaunch.exe");
    EXPECT_EQ(c.client.contents<char16_t>(name), u"MappedExecutable_browser.mapper");
    EXPECT_EQ(c.send(22, test::ipc_args(exe, name, 0x51, 0, test::des16_arg(0) | test::des16_arg(1))), -1);
}

TEST(applist_session, owned_files_block) {
    applist_client c;
    apa_app_registry reg = app(0x60, u"Owner");
    reg.owned_files = {u"C:\\data\\one.sav", u"C:\\data\\Ωmega.sav", u"E:\\x"};
    c.add(reg);
    // The descriptor has room for 2000 bytes in every call below, so the first refusal comes from
    // the length of 100 in argument 1.
    const std::uint32_t out = c.reply(2000);
    // Too small a buffer: the size needed, nothing written.
    EXPECT_EQ(c.send(40, test::ipc_args(0x60, 100, out, 0, test::des8_arg(2))), 1564);
    EXPECT_TRUE(c.bytes(out).empty());
    EXPECT_EQ(c.send(40, test::ipc_args(0x61, 2000, out, 0, test::des8_arg(2))), -1);
    // The block written is far smaller than the 1564 asked for above: a 4-byte count, then one
    // length byte and the encoded text for each name.
    ASSERT_EQ(c.send(40, test::ipc_args(0x60, 2000, out, 0, test::des8_arg(2))), 0);
    const std::string block = c.bytes(out);
    std::uint32_t count = 0;
    std::memcpy(&count, block.data(), 4);
    EXPECT_EQ(count, 3u);

    // Each name is a one-byte compact count and SCSU text, decoded here by ICU's uconv: a name
    // ends where the shortest run of bytes decodes to it.
    const auto decode = [](const std::string &bytes) {
        const auto path = std::filesystem::temp_directory_path() / ("applist_scsu_" + std::to_string(::getpid()));
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before uconv reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        const std::string text = test::command_output("uconv -f SCSU -t utf-8 " + path.string() + " 2>/dev/null");
        std::filesystem::remove(path);
        return text;
    };
    std::size_t at = 4;
    for (const std::u16string &expected : reg.owned_files) {
        SCOPED_TRACE(common::utf16_to_utf8(expected));
        ASSERT_LT(at, block.size());
        // The count is in UTF-16 units, not encoded bytes, shifted left by 2: the 15 units of
        // C:\data\one.sav give 60. A single byte holds it up to 63 units, 63 << 2 = 252.
        EXPECT_EQ(static_cast<std::uint8_t>(block[at]), expected.size() << 2);
        at++;
        std::size_t n = 1;
        // Tries 1, 2, 3 bytes and so on, since the block does not store the encoded length. If no
        // run decodes to the name, or uconv is not installed, n runs past the block and the
        // assertion after the loop fails.
        while (at + n <= block.size() && decode(block.substr(at, n)) != common::utf16_to_utf8(expected)) {
            n++;
        }
        ASSERT_LE(at + n, block.size());
        at += n;
    }
    // No bytes may be left over after the last name.
    EXPECT_EQ(at, block.size());
}

TEST(applist_session, notification_and_snapshot) {
    applist_client c;
    // A flag that is not 0 completes at once and keeps nothing.
    EXPECT_EQ(c.send(33, test::ipc_args(1)), 0);
    // The server's own object for this session, needed to look at state that no opcode returns.
    auto *ss = static_cast<service::applist_session *>(c.server->find_session(c.session->unique_id()));
    ASSERT_NE(ss, nullptr);
    EXPECT_TRUE(ss->pending_notification.empty());
    // This status means the request is still pending; the server keeps it until something
    // completes it.
    EXPECT_EQ(c.send(33, test::ipc_args(0)), static_cast<std::int32_t>(0x80000001));
    EXPECT_FALSE(ss->pending_notification.empty());
    // A session holds one notification request at a time. A second is refused with -14 and the
    // first stays.
    EXPECT_EQ(c.send(33, test::ipc_args(0)), -14);

    EXPECT_EQ(c.send(43, test::ipc_args(7, 3, 1)), 0);
    ss->next_index = 5;
    kernel::state_archive saved;
    ss->do_state(saved);
    const std::uint32_t pending_status = ss->pending_notification.sts;
    // These fields are overwritten so that the load has to bring them back; 2 is simply a list
    // state other than the 1 that was saved.
    ss->next_index = 0;
    ss->screen_mode = 0;
    ss->filter_mask = 0;
    ss->list_state = 2;
    saved.loading = true;
    ss->do_state(saved);
    EXPECT_EQ(ss->next_index, 5u);
    EXPECT_EQ(ss->screen_mode, 7);
    EXPECT_EQ(ss->filter_mask, 3u);
    EXPECT_EQ(ss->filter_value, 1u);
    EXPECT_EQ(ss->list_state, 1);
    // The status address and the requesting thread must both survive the load, or the kept request
    // could no longer be completed.
    EXPECT_EQ(ss->pending_notification.sts, pending_status);
    EXPECT_EQ(ss->pending_notification.requester, c.client.thr);

    // Cancelling completes the kept request with -3.
    EXPECT_EQ(c.send(34), 0);
    // Read through the address noted before the load, which shows that the restored request still
    // reaches the client's status.
    EXPECT_EQ(c.client.read(pending_status), -3);
    EXPECT_TRUE(ss->pending_notification.empty());
}
