// The telephony server: module records, phones and lines; the session's requests in both
// numberings with their subsession handles; the phone and line subsessions; the machine
// identity file the post-boot step writes.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cvt.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/session.h"
#include "services/etel/etel_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "system/device_manager.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using service::etel_entity_type;
using service::etel_module_manager;

namespace {

using test::des16_arg;
using test::des8_arg;

// Lists the entries in order, where a phone entry comes first and its four lines follow. A phone
// entry carries the name of its module, such as "phonetsy", not the phone's own name, such as
// "DefaultPhone".
std::vector<std::string> entry_names(const etel_module_manager &mngr) {
    std::vector<std::string> names;
    for (const service::etel_module_entry &entry : mngr.entries()) {
        names.push_back(entry.name);
    }
    return names;
}

// A server on a client machine, with one connected session.
struct etel_rig {
    // The client machine must exist before the server, and the server before the session, as each
    // is created on the one before. Without devices the server gets a null device manager.
    explicit etel_rig(epocver version = epoc94, device_manager *devices = nullptr)
        : client(version) {
        svr = client.machine.kern->create<service::etel_server>(nullptr, devices);
        ss = open_session();
    }

    // Connects with version 1 either way: before epoc7 the version is read from a descriptor in
    // argument 1, whose bytes 01 00 00 00 are the word 1, and from epoc7 it is argument 0 itself.
    // The check is an EXPECT because a fatal ASSERT can't be used in a function that returns a
    // value.
    service::session *open_session() {
        service::session *made = client.machine.kern->create<service::session>(svr, 8);
        kernel::ipc_arg connecting = test::ipc_args(1);
        if (client.machine.kern->get_epoc_version() < epoc7) {
            connecting = test::ipc_args(0, client.buffer8(std::string("\x01\x00\x00\x00", 4), 4));
        }
        EXPECT_EQ(client.send(made, service::connect_function, connecting), 0);
        return made;
    }

    bool eka2() const { return svr->layout() == service::etel_opcode_layout::eka2; }
    // Only the EKA2 layout gets argument type flags from these tests. For EKA1 they become 0, so
    // one call serves both numberings.
    std::int32_t flags(std::int32_t eka2_flags) const { return eka2() ? eka2_flags : 0; }

    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(ss, function, args); }

    // A 4-byte descriptor for a word the server writes.
    std::uint32_t word_out() { return client.buffer8(std::string(4, '\xEE'), 4); }
    // The descriptor starts full, with its length equal to its maximum. A fill other than 0 lets a
    // test tell bytes the server cleared from bytes it never wrote.
    std::uint32_t bytes_out(std::uint32_t size, char fill = '\0') { return client.buffer8(std::string(size, fill), size); }
    // Returns as many bytes as the descriptor's current length, so the size of the result also
    // shows what length the server left.
    std::vector<std::uint8_t> bytes_of(std::uint32_t d) {
        const std::string text = client.contents<char>(d);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    // Reads the word at byte offset at, copying it because the bytes need not be aligned. A
    // descriptor that ends before at + 4 gives 0 instead of a read past its end.
    std::uint32_t word_of(std::uint32_t d, std::size_t at = 0) {
        const std::vector<std::uint8_t> bytes = bytes_of(d);
        std::uint32_t value = 0;
        if (bytes.size() >= at + 4) {
            std::memcpy(&value, bytes.data() + at, 4);
        }
        return value;
    }

    // Opens a phone (function 0) or a line of a phone subsession (1); the handle, or the error.
    std::int32_t open_phone(const std::u16string &name) {
        const std::uint32_t handle = word_out();
        const std::int32_t status =
            send(0, test::ipc_args(client.buffer16(name, 64), 0, 0, handle, flags(des16_arg(0) | des8_arg(3))));
        // Handles count up from 1 and errors are negative, so one number can carry both: 1 is the
        // first handle, -1 a name that wasn't found.
        return status == 0 ? static_cast<std::int32_t>(word_of(handle)) : status;
    }
    // The parent's handle goes in argument 2, while argument 3 is the descriptor that receives the
    // new handle. In later requests to the subsession argument 3 holds the handle itself.
    std::int32_t open_line(std::uint32_t parent, const std::u16string &name) {
        const std::uint32_t handle = word_out();
        const std::int32_t status =
            send(1, test::ipc_args(client.buffer16(name, 64), 0, parent, handle, flags(des16_arg(0) | des8_arg(3))));
        return status == 0 ? static_cast<std::int32_t>(word_of(handle)) : status;
    }
    std::int32_t close(std::uint32_t handle) { return send(4, test::ipc_args(0, 0, 0, handle)); }

    // A subsession request with argument 0 a descriptor.
    std::int32_t sub(std::uint32_t handle, std::int32_t function, std::uint32_t d0, std::uint32_t a1 = 0,
        std::uint32_t d2 = 0) {
        std::int32_t types = des8_arg(0);
        // A zero d2 means that the request has no second descriptor, so argument 2 is then left
        // untyped and passed as a plain 0.
        if (d2) {
            types |= des8_arg(2);
        }
        return send(function, test::ipc_args(d0, a1, d2, handle, flags(types)));
    }

    // Declared first so that it is built before svr and ss are made on its kernel. Both are plain
    // pointers to objects the kernel created, and the rig never deletes them.
    test::ipc_client client;
    service::etel_server *svr = nullptr;
    service::session *ss = nullptr;
};

} // namespace

TEST(etel_module_manager, names_are_normalised_and_records_hold_each_client_once) {
    const std::pair<const char *, const char *> names[] = {
        {"Z:\\System\\Libs\\PHONETSY.TSY", "phonetsy"},
        {"phonetsy.tsy", "phonetsy"},
        {"PhoneTsy", "phonetsy"},
        {"c:/sys/bin/Other.Module.TSY", "other.module"},
        {"", ""},
    };
    // Either kind of slash ends the folder part, letters become lower case, and only the last
    // extension goes: "Other.Module.TSY" keeps its inner dot and gives "other.module".
    for (const auto &[given, normalised] : names) {
        EXPECT_EQ(etel_module_manager::normalise_module_name(given), normalised) << given;
    }

    etel_module_manager mngr;
    EXPECT_TRUE(mngr.load_tsy(epoc94, 0, "phonetsy"));
    EXPECT_TRUE(mngr.load_tsy(epoc94, 7, "PHONETSY.TSY"));
    // The two spellings normalise to one name, so client 7 is recorded once and the single unload
    // below is enough to let go of the module.
    EXPECT_TRUE(mngr.load_tsy(epoc94, 7, "phonetsy"));
    ASSERT_EQ(mngr.modules().size(), 1u);
    EXPECT_EQ(mngr.modules()[0].clients, (std::vector<std::uint64_t>{0, 7}));
    EXPECT_EQ(entry_names(mngr), (std::vector<std::string>{"phonetsy", "Voice1", "Voice2", "Data", "Fax"}));
    EXPECT_TRUE(mngr.unload_tsy(7, "phonetsy"));
    // Client 7 no longer holds the module, so a second unload fails, just as one of a name never
    // loaded does. The phone stays because client 0 still holds it.
    EXPECT_FALSE(mngr.unload_tsy(7, "phonetsy"));
    EXPECT_FALSE(mngr.unload_tsy(7, "unknown"));
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), 1u);
}

TEST(etel_module_manager, new_names_add_phones_and_the_last_unload_removes_the_phone_and_its_lines) {
    etel_module_manager mngr;
    mngr.load_tsy(epoc94, 0, "phonetsy");
    const std::shared_ptr<service::etel_phone> first = mngr.find_phone_by_name("DefaultPhone");
    mngr.load_tsy(epoc94, 3, "second.tsy");
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), 2u);
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::line), 8u);
    EXPECT_EQ(mngr.find_phone_by_name("DefaultPhone"), first);
    // Maps the nth entry of a type to its place among all entries. The first module takes places 0
    // to 4 and the second 5 to 9, so phone 1 is at 5, phone 2 doesn't exist, and place 10 is past
    // the end.
    EXPECT_EQ(mngr.get_entry_real_index(1, etel_entity_type::phone), 5u);
    EXPECT_EQ(mngr.get_entry(5)->name, "second");
    EXPECT_EQ(mngr.get_entry_real_index(2, etel_entity_type::phone), std::nullopt);
    EXPECT_EQ(mngr.get_entry_real_index(-1, etel_entity_type::phone), std::nullopt);
    EXPECT_EQ(mngr.get_entry(10), nullptr);

    // The phone record's line count is set.
    EXPECT_EQ(first->info.line_count, 4u);

    EXPECT_EQ(mngr.get_entry_real_index(5, etel_entity_type::line), 7u) << "the second phone's second line";
    EXPECT_EQ(mngr.get_entry(7)->name, "Voice2");
    EXPECT_EQ(mngr.get_entry_real_index(8, etel_entity_type::line), std::nullopt);

    EXPECT_TRUE(mngr.unload_tsy(3, "second"));
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), 1u);
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::line), 4u);
    EXPECT_EQ(entry_names(mngr), (std::vector<std::string>{"phonetsy", "Voice1", "Voice2", "Data", "Fax"}));
    ASSERT_EQ(mngr.modules().size(), 2u);
    // The last unload removes the entries but keeps the module record, now without clients. That
    // free record is what the loads below take again, so the count of modules stays at 2.
    EXPECT_TRUE(mngr.modules()[1].clients.empty());

    // Loading the emptied name again makes its phone again.
    mngr.load_tsy(epoc94, 4, "Second");
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), 2u);
    EXPECT_EQ(mngr.modules().size(), 2u);
    EXPECT_EQ(mngr.modules()[1].clients, (std::vector<std::uint64_t>{4}));

    // A different new name reuses a free record.
    mngr.unload_tsy(4, "second");
    mngr.load_tsy(epoc94, 5, "third");
    ASSERT_EQ(mngr.modules().size(), 2u);
    EXPECT_EQ(mngr.modules()[1].name, "third");

    // A client that goes unloads everything it loaded.
    mngr.load_tsy(epoc94, 5, "fourth");
    mngr.load_tsy(epoc94, 5, "phonetsy");
    // Client 5 holds "third", "fourth" and "phonetsy". The first two lose their only client and
    // their phones go, while "phonetsy" stays for client 0.
    mngr.remove_client(5);
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), 1u);
    EXPECT_EQ(mngr.modules()[0].clients, (std::vector<std::uint64_t>{0}));
}

// Loading and unloading a module again and again leaves the entries as they were, and a client
// loading ever new names stops at its limit while another client still loads.
TEST(etel_module_manager, load_and_unload_cycles_and_new_names_are_bounded) {
    etel_module_manager mngr;
    mngr.load_tsy(epoc94, 0, "phonetsy");
    for (int i = 0; i < 1000; i++) {
        // Three names take turns, so a load often finds the free record under another name and
        // must take it over. Each unload comes before the next load, which is why one record
        // beside "phonetsy" is enough.
        ASSERT_TRUE(mngr.load_tsy(epoc94, 7, "cycle" + std::to_string(i % 3)));
        ASSERT_TRUE(mngr.unload_tsy(7, "cycle" + std::to_string(i % 3)));
    }
    EXPECT_EQ(mngr.entries().size(), 5u);
    EXPECT_EQ(mngr.modules().size(), 2u) << "one record taken and freed again";

    // The modules of the loop above were all unloaded, so client 7 starts here with its whole
    // allowance.
    for (std::size_t i = 0; i < service::etel_max_modules_per_client; i++) {
        ASSERT_TRUE(mngr.load_tsy(epoc94, 7, "module" + std::to_string(i)));
    }
    EXPECT_FALSE(mngr.load_tsy(epoc94, 7, "one.more"));
    EXPECT_TRUE(mngr.load_tsy(epoc94, 7, "module3")) << "a module it has loaded";
    EXPECT_TRUE(mngr.load_tsy(epoc94, 8, "one.more")) << "another client";
    // Client 7's modules at the limit, plus "phonetsy" of client 0 and the one module of client 8.
    EXPECT_EQ(mngr.count_entries_of_type(etel_entity_type::phone), service::etel_max_modules_per_client + 2);
    // Phone 0 is "phonetsy" and phones 1 to 64 belong to client 7, which leaves 65 for client 8.
    // Its "one.more" lost the part after the last dot, so the entry is named "one".
    EXPECT_EQ(mngr.get_entry(*mngr.get_entry_real_index(65, etel_entity_type::phone))->name, "one");
    mngr.remove_client(7);
    EXPECT_EQ(entry_names(mngr), (std::vector<std::string>{"phonetsy", "Voice1", "Voice2", "Data", "Fax", "one",
                                     "Voice1", "Voice2", "Data", "Fax"}));
    // Removing the client gave back its allowance, so it can load new names again.
    EXPECT_TRUE(mngr.load_tsy(epoc94, 7, "again"));
}

TEST(etel_module_manager, a_phone_outlives_its_entry_while_held) {
    etel_module_manager mngr;
    mngr.load_tsy(epoc6, 1, "phonetsy");
    // The shared pointer keeps the phone and its lines alive after the unload has taken their
    // entries out of the manager. Open subsessions depend on this when a module goes.
    std::shared_ptr<service::etel_phone> phone = mngr.find_phone_by_name("Calypso");
    ASSERT_TRUE(phone);
    EXPECT_TRUE(mngr.unload_tsy(1, "phonetsy"));
    EXPECT_EQ(mngr.find_phone_by_name("Calypso"), nullptr);
    EXPECT_EQ(phone->name(), "Calypso");
    EXPECT_EQ(phone->lines.size(), 4u);
    EXPECT_EQ(phone->lines[3]->name, "Fax");
}

TEST(etel_server, publishes_its_properties_and_takes_the_name_of_the_version) {
    for (const auto &[version, name] : {std::pair{epoc6, "EtelServer"}, std::pair{epoc81a, "EtelServer"},
             std::pair{epoc81b, "!EtelServer"}, std::pair{epoc94, "!EtelServer"}}) {
        test::ipc_client client(version);
        auto *svr = client.machine.kern->create<service::etel_server>(nullptr);
        EXPECT_EQ(svr->name(), name) << version;
    }
    test::ipc_client client(epoc94);
    client.machine.kern->create<service::etel_server>(nullptr);
    for (const service::etel_property_row &row : service::etel_properties) {
        const service::property *prop = client.machine.kern->properties().find(static_cast<std::int32_t>(row.category),
            static_cast<std::int32_t>(row.key));
        ASSERT_TRUE(prop) << std::hex << row.key;
        EXPECT_EQ(prop->get_type(), service::property_int);
        EXPECT_EQ(prop->get_int(), row.value) << std::hex << row.key;
    }
    // The loop compares the properties with the table that also defines them. This one literal
    // value catches a change in the table itself.
    EXPECT_EQ(client.machine.kern->properties().find(0x101F75B6, 0x100052E9)->get_int(), 7);
}

// The session's own requests by both numberings; EKA2 sends 7 to 14 to subsessions.
TEST(etel_server, session_requests_in_both_numberings) {
    struct numbering {
        epocver version;
        std::int32_t load, unload, enumerate, info, tsy_name, nothing, count;
        const char *phone;
    };
    // The two EKA1 rows share their function numbers and differ in the name of the phone. The EKA2
    // row has other numbers for the same requests, so one body can run all three.
    const numbering numberings[] = {
        {epoc6, 7, 8, 9, 10, 13, 14, 40, "Calypso"},
        {epoc70, 7, 8, 9, 10, 13, 14, 40, "DefaultPhone"},
        {epoc94, 57, 53, 54, 59, 55, 61, 34, "DefaultPhone"},
    };
    for (const numbering &n : numberings) {
        SCOPED_TRACE(n.version);
        test::captured_log log;
        etel_rig rig(n.version);
        const std::int32_t des0 = rig.flags(des8_arg(0));

        std::uint32_t count = rig.word_out();
        EXPECT_EQ(rig.send(n.enumerate, test::ipc_args(count, 0, 0, 0, des0)), 0);
        EXPECT_EQ(rig.word_of(count), 1u);

        // Filled with 0xEE so that any byte the server leaves alone shows up in the check for
        // zeroes below.
        const std::uint32_t info = rig.bytes_out(276, '\xEE');
        EXPECT_EQ(rig.send(n.info, test::ipc_args(info, 0, 0, 0, des0)), 0);
        std::vector<std::uint8_t> record = rig.bytes_of(info);
        ASSERT_EQ(record.size(), 276u);
        service::etel_phone_info phone;
        std::memcpy(&phone, record.data(), sizeof(phone));
        EXPECT_EQ(phone.network_type, 3);
        EXPECT_EQ(common::utf16_to_utf8(phone.name.text()), n.phone);
        EXPECT_EQ(phone.name.max_length, 128u);
        EXPECT_EQ(phone.line_count, 4u);
        EXPECT_EQ(phone.extensions, 0u);
        // The name's text starts at byte 12 and its 128 characters end at 268. The unused part
        // must be zero: from byte 36 for the 12 characters of "DefaultPhone", from 26 for the 7 of
        // "Calypso".
        for (std::size_t i = 12 + 2 * phone.name.text().size(); i < 268; i++) {
            ASSERT_EQ(record[i], 0) << i;
        }
        // There is one phone, so only index 0 is valid. The index travels as an unsigned word, and
        // -1 must still be refused and not taken for a large position.
        for (const std::int32_t index : {-1, 1}) {
            EXPECT_EQ(rig.send(n.info, test::ipc_args(info, static_cast<std::uint32_t>(index), 0, 0, des0)), -6);
        }

        const std::uint32_t tsy = rig.client.buffer16(u"", 32);
        EXPECT_EQ(rig.send(n.tsy_name, test::ipc_args(0, tsy, 0, 0, rig.flags(des16_arg(1)))), 0);
        EXPECT_EQ(rig.client.contents<char16_t>(tsy), u"phonetsy");
        EXPECT_EQ(rig.send(n.tsy_name, test::ipc_args(1, tsy, 0, 0, rig.flags(des16_arg(1)))), -6);

        EXPECT_EQ(rig.send(n.nothing), 0);
        count = rig.word_out();
        EXPECT_EQ(rig.send(n.count, test::ipc_args(count, 0, 0, 0, des0)), 0);
        EXPECT_EQ(rig.word_of(count), 0u);

        const std::uint32_t module = rig.client.buffer16(u"PhoneTsy.tsy", 32);
        const std::int32_t name0 = rig.flags(des16_arg(0));
        EXPECT_EQ(rig.send(n.load, test::ipc_args(module, 0, 0, 0, name0)), 0);
        // The name normalises to the module the server already loaded as client 0, so this load
        // adds the session as a second client and no second module.
        EXPECT_EQ(rig.svr->mngr.modules()[0].clients.size(), 2u);
        EXPECT_EQ(rig.send(n.unload, test::ipc_args(module, 0, 0, 0, name0)), 0);
        // The session's hold went with the first unload. The server's own hold doesn't count for
        // it, so the module isn't found for this client.
        EXPECT_EQ(rig.send(n.unload, test::ipc_args(module, 0, 0, 0, name0)), -1);
        if (rig.eka2()) {
            // Without a type flag argument 0 is no descriptor, so there is no name to read and the
            // load is refused as a bad argument.
            EXPECT_EQ(rig.send(n.load, test::ipc_args(0, 0, 0, 0, 0)), -6);
            for (std::int32_t function = 7; function <= 14; function++) {
                EXPECT_EQ(rig.send(function), -5) << function;
            }
            EXPECT_EQ(rig.send(60), 0);
        } else {
            // The number is passed as a 4-byte descriptor, lowest byte first, so 07 00 00 00 is 7,
            // the value expected in the answer.
            const std::uint32_t number = rig.client.buffer8(std::string("\x07\x00\x00\x00", 4), 4);
            const std::uint32_t answer = rig.word_out();
            EXPECT_EQ(rig.send(12, test::ipc_args(module, number, answer)), 0);
            EXPECT_EQ(rig.word_of(answer), 7u);
            EXPECT_EQ(rig.send(39), -5);
        }
        EXPECT_EQ(rig.send(999), -5);
        EXPECT_GE(log.count("Unimplemented ETel server opcode 999"), 1);
    }
}

TEST(etel_server, subsession_handles_are_reused_and_bad_ones_change_nothing) {
    test::captured_log log;
    etel_rig rig;
    // Phone names are matched with their case, so "defaultphone" isn't found. Line names are not:
    // "voice1" below opens Voice1.
    EXPECT_EQ(rig.open_phone(u"defaultphone"), -1);
    const std::int32_t phone = rig.open_phone(u"DefaultPhone");
    EXPECT_EQ(phone, 1);
    EXPECT_EQ(rig.open_line(1, u"voice1"), 2);
    EXPECT_EQ(rig.open_line(1, u"Voice3"), -1);
    // Handle 2 exists but is a line, which can't be the parent of another line: that is -1 and a
    // log line. Handles 0 and 9 name no subsession at all and give -6.
    EXPECT_EQ(rig.open_line(2, u"Voice1"), -1);
    EXPECT_EQ(rig.open_line(0, u"Voice1"), -6);
    EXPECT_EQ(rig.open_line(9, u"Voice1"), -6);
    EXPECT_EQ(log.count("Unhandled subsession type to open from 1"), 1);

    // 0 is never handed out, 3 would be the next handle and 100 is far beyond the table. Closing
    // any of them succeeds and leaves everything as it was.
    for (const std::uint32_t handle : {0u, 3u, 100u}) {
        EXPECT_EQ(rig.close(handle), 0);
    }
    EXPECT_EQ(rig.svr->mngr.count_entries_of_type(etel_entity_type::phone), 1u);
    EXPECT_EQ(rig.close(1), 0);
    EXPECT_EQ(rig.close(1), 0);
    // Handle 1 has been used and is now empty, which gives -1, unlike the -6 of a handle beyond
    // the table.
    EXPECT_EQ(rig.open_line(1, u"Voice1"), -1);
    // A new subsession takes the lowest free handle. That is 1 after the close, and then 3,
    // because the line still holds 2 although its phone's handle was closed.
    EXPECT_EQ(rig.open_phone(u"DefaultPhone"), 1);
    EXPECT_EQ(rig.open_phone(u"DefaultPhone"), 3);
}

TEST(etel_server, a_session_that_ends_unloads_its_modules) {
    etel_rig rig;
    service::session *other = rig.open_session();
    const std::uint32_t module = rig.client.buffer16(u"extra.tsy", 32);
    EXPECT_EQ(rig.client.send(other, 57, test::ipc_args(module, 0, 0, 0, des16_arg(0))), 0);
    EXPECT_EQ(rig.svr->mngr.count_entries_of_type(etel_entity_type::phone), 2u);
    EXPECT_EQ(rig.client.send(other, kernel::disconnect_function), 0);
    EXPECT_EQ(rig.svr->mngr.count_entries_of_type(etel_entity_type::phone), 1u);
    // What the ended session loaded is gone, and the first module is left with client 0, the
    // server itself.
    EXPECT_EQ(rig.svr->mngr.modules()[0].clients, (std::vector<std::uint64_t>{0}));
}

TEST(etel_phone_subsession, identity_names_the_device_and_the_imei) {
    // The process id in the folder name keeps test runs at the same time apart.
    const std::filesystem::path root =
        std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / ("etel-" + std::to_string(::getpid()));
    config::state conf;
    conf.data_storage = common::host_path((root / "data").string());
    // The manager keeps a pointer to conf, and each rig below gets one to the manager, so the
    // declaration order makes each outlive its user.
    device_manager devices(&conf);
    device kit;
    kit.firmware_code = "rm-kit";
    kit.manufacturer = "Kit Phones";
    kit.model = "K-1";
    devices.devices.push_back(kit);
    devices.current = 0;

    for (const epocver version : {epoc70, epoc94}) {
        SCOPED_TRACE(version);
        etel_rig rig(version, &devices);
        const std::int32_t phone = rig.open_phone(u"DefaultPhone");
        ASSERT_EQ(phone, 1);
        const bool eka2 = rig.eka2();
        // The record is 436 bytes here, 4 more than the 432 of the plain identity read at the end
        // of the test. The 0xEE fill shows that extension_id was really written as 0.
        const std::uint32_t identity = rig.bytes_out(436, '\xEE');
        EXPECT_EQ(rig.sub(1, eka2 ? 22012 : 3016, identity), 0);
        std::vector<std::uint8_t> bytes = rig.bytes_of(identity);
        ASSERT_EQ(bytes.size(), 436u);
        service::etel_phone_identity_v2 got;
        std::memcpy(&got, bytes.data(), sizeof(got));
        EXPECT_EQ(got.extension_id, 0u);
        EXPECT_EQ(got.identity.manufacturer.text(), u"Kit Phones");
        EXPECT_EQ(got.identity.model.text(), u"K-1");
        EXPECT_EQ(got.identity.revision.text(), u"1.0.0");
        EXPECT_EQ(got.identity.serial_number.text(), u"224238530555064");
        EXPECT_EQ(got.identity.serial_number.max_length, 50u);

        const std::uint32_t subscriber = rig.bytes_out(40, '\xEE');
        EXPECT_EQ(rig.sub(1, eka2 ? 22017 : 2167, subscriber), 0);
        bytes = rig.bytes_of(subscriber);
        ASSERT_EQ(bytes.size(), 40u);
        // The 15 characters take bytes 8 to 37, and the last two bytes of the 40 must be zero.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(bytes.data() + 8), 15), u"224238530555064");
        EXPECT_EQ(bytes[38] | bytes[39], 0);

        // 16 digits are one more than the field holds. The request still succeeds, but the text
        // comes back empty instead of cut.
        rig.client.machine.conf.imei = "1234567890123456";
        EXPECT_EQ(rig.sub(1, eka2 ? 22017 : 3017, subscriber), 0);
        // The low 28 bits of the descriptor's first word are its length and the top four its type,
        // so the mask leaves just the length.
        EXPECT_EQ(rig.word_of(subscriber) & 0x0FFFFFFF, 0u);
        rig.client.machine.conf.imei = "224238530555064";
    }

    // Without a current device the names are empty.
    devices.devices.clear();
    etel_rig rig(epoc70, &devices);
    rig.open_phone(u"DefaultPhone");
    const std::uint32_t identity = rig.bytes_out(432);
    EXPECT_EQ(rig.sub(1, 1000, identity), 0);
    service::etel_phone_identity got;
    std::memcpy(&got, rig.bytes_of(identity).data(), sizeof(got));
    EXPECT_EQ(got.manufacturer.text(), u"");
    // The serial number comes from the configuration and not from the device, so it is there even
    // when the device's names are empty.
    EXPECT_EQ(got.serial_number.text(), u"224238530555064");
    std::filesystem::remove_all(root);
}

TEST(etel_phone_subsession, network_state_before_and_after_initialise) {
    etel_rig rig;
    ASSERT_EQ(rig.open_phone(u"DefaultPhone"), 1);
    const std::uint32_t word = rig.word_out();
    EXPECT_EQ(rig.sub(1, 20037, word), 0);
    EXPECT_EQ(rig.word_of(word), 0u);
    const std::uint32_t status = rig.bytes_out(8);
    EXPECT_EQ(rig.sub(1, 50, status), 0);
    EXPECT_EQ(rig.bytes_of(status), (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));

    // Client bytes survive except at 4 to 15, which the phone fills.
    const auto home = [&rig] {
        std::string client(256, '\0');
        for (std::size_t i = 0; i < client.size(); i++) {
            client[i] = static_cast<char>(0xA0 + i % 16);
        }
        const std::uint32_t d = rig.client.buffer8(client, 256);
        EXPECT_EQ(rig.sub(1, 22004, d), 0);
        const std::vector<std::uint8_t> bytes = rig.bytes_of(d);
        EXPECT_EQ(bytes.size(), 256u);
        for (std::size_t i = 0; i < bytes.size(); i++) {
            if (i < 4 || i >= 16) {
                EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(client[i])) << i;
            }
        }
        return bytes;
    };
    std::vector<std::uint8_t> bytes = home();
    // Before the phone is initialised its three words are all zero. The client's bytes there were
    // not, so the phone did write them.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 16), std::vector<std::uint8_t>(12, 0));

    // Request 75 to handle 1 initialises the phone. After it the state word goes from 0 to 2, and
    // the second word of the status from 1 to 0.
    EXPECT_EQ(rig.send(75, test::ipc_args(0, 0, 0, 1)), 0);
    EXPECT_EQ(rig.sub(1, 20037, word), 0);
    EXPECT_EQ(rig.word_of(word), 2u);
    EXPECT_EQ(rig.sub(1, 50, status), 0);
    EXPECT_EQ(rig.bytes_of(status), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    bytes = home();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 16),
        (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    // A short descriptor gets as much as fits.
    const std::uint32_t shorter = rig.bytes_out(40, '\x33');
    EXPECT_EQ(rig.sub(1, 24011, shorter), 0);
    EXPECT_EQ(rig.bytes_of(shorter).size(), 40u);
    // Word 0 and the word at 16 keep the 0x33 fill, so only the 12 bytes from 4 to 15 are the
    // phone's here too.
    EXPECT_EQ(rig.word_of(shorter, 0), 0x33333333u);
    EXPECT_EQ(rig.word_of(shorter, 4), 2u);
    EXPECT_EQ(rig.word_of(shorter, 16), 0x33333333u);
    EXPECT_EQ(rig.sub(1, 24011, 0), -6);

    // Lines by index: 3 is the fax line, 4 is past the end.
    std::string entry(276, '\0');
    // The record goes both ways: its first word tells the server which line is wanted, and the
    // answer fills the same descriptor.
    entry[0] = 3;
    const std::uint32_t line = rig.client.buffer8(entry, 276);
    EXPECT_EQ(rig.sub(1, 49, line), 0);
    service::etel_line_entry got;
    // bytes_of returns a temporary vector, which lives until the end of this statement, just long
    // enough for the copy.
    std::memcpy(&got, rig.bytes_of(line).data(), sizeof(got));
    EXPECT_EQ(got.index, 3);
    EXPECT_EQ(got.status, 1u);
    EXPECT_EQ(got.caps, 0x10002u);
    EXPECT_EQ(got.name.text(), u"Fax");
    entry[0] = 4;
    // Four lines have the indexes 0 to 3. An index past them is answered with -1, where the
    // session's own phone request gives -6.
    EXPECT_EQ(rig.sub(1, 49, rig.client.buffer8(entry, 276)), -1);
    EXPECT_EQ(rig.sub(1, 46, word), 0);
    EXPECT_EQ(rig.word_of(word), 4u);

    // Function 23 is no request of this numbering.
    EXPECT_EQ(rig.sub(1, 23, status), -5);
}

TEST(etel_phone_subsession, eka1_network_records_check_their_sizes) {
    etel_rig rig(epoc70);
    ASSERT_EQ(rig.open_phone(u"DefaultPhone"), 1);
    const std::uint32_t area = rig.client.buffer8(std::string(16, '\x55'), 16);
    const std::uint32_t wrong = rig.bytes_out(256, '\x11');
    // This version wants 248 bytes, so a descriptor of 256 is refused. The size is checked before
    // any writing: the whole fill is still there.
    EXPECT_EQ(rig.sub(1, 3030, wrong, 0, area), -6);
    EXPECT_EQ(rig.bytes_of(wrong), std::vector<std::uint8_t>(256, 0x11));
    const std::uint32_t info = rig.bytes_out(248, '\x11');
    // In this numbering 15 initialises the phone. The words at 4 and 8 then read 2 and 1, as they
    // do after request 75 in the other.
    EXPECT_EQ(rig.send(15, test::ipc_args(0, 0, 0, 1)), 0);
    EXPECT_EQ(rig.sub(1, 3030, info, 0, area), 0);
    EXPECT_EQ(rig.word_of(info, 0), 0x11111111u);
    EXPECT_EQ(rig.word_of(info, 4), 2u);
    EXPECT_EQ(rig.word_of(info, 8), 1u);
    // The area record follows the same rule as the larger one: its first word stays the client's
    // and the remaining 12 bytes are cleared.
    EXPECT_EQ(rig.bytes_of(area), (std::vector<std::uint8_t>{0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    etel_rig old(epoc6);
    ASSERT_EQ(old.open_phone(u"Calypso"), 1);
    const std::uint32_t v0 = old.bytes_out(128, '\x22');
    EXPECT_EQ(old.sub(1, 1027, v0), 0);
    EXPECT_EQ(old.word_of(v0, 4), 0x22222222u);
    // Of the three words checked in this older record only the one at 8 is written. It is 0
    // because the phone hasn't been initialised; its neighbours keep the fill.
    EXPECT_EQ(old.word_of(v0, 8), 0u);
    EXPECT_EQ(old.word_of(v0, 12), 0x22222222u);
}

TEST(etel_phone_subsession, notifications_wait_for_their_cancels) {
    etel_rig rig;
    ASSERT_EQ(rig.open_phone(u"DefaultPhone"), 1);
    test::ipc_client &c = rig.client;
    const std::uint32_t word = rig.word_out();
    const std::uint32_t first = c.alloc(8);
    // The first word is the pending code 0x80000001, so any completion shows as a change of it.
    const std::uint32_t pending[2] = {0x80000001u, 2};
    c.pr->get_memory().write(first, pending, 8);
    // Sent by hand and not through the rig, because the test must keep the address of the status
    // word and look at it again after later requests.
    ASSERT_EQ(rig.ss->send_receive_sync(20086, test::ipc_args(word, 0, 0, 1, des8_arg(0)), first), 0);
    rig.svr->process_accepted_msg();
    EXPECT_EQ(c.read(first), static_cast<std::int32_t>(0x80000001u));
    // Only one wait of a kind may be open. The second is answered with -14 and the first stays
    // pending.
    EXPECT_EQ(rig.sub(1, 20086, word), -14);
    // This number succeeds but belongs to another notification, so the wait stays. Only 20586 ends
    // it, with -3, and sending that again with nothing waiting is still answered with 0.
    EXPECT_EQ(rig.sub(1, 20592, word), 0);
    EXPECT_EQ(c.read(first), static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(rig.sub(1, 20586, word), 0);
    EXPECT_EQ(c.read(first), -3);
    EXPECT_EQ(rig.sub(1, 20586, word), 0);
    // The descriptor holds 2 bytes, too few for the 4-byte word, so the request fails at once and
    // doesn't wait.
    EXPECT_EQ(rig.sub(1, 20086, rig.client.buffer8("", 2)), -38);

    const std::uint32_t both = rig.bytes_out(1);
    const std::uint32_t four = rig.bytes_out(4);
    EXPECT_EQ(rig.sub(1, 20060, both, 0, four), 0);
    EXPECT_EQ(rig.bytes_of(both), std::vector<std::uint8_t>{50});
    EXPECT_EQ(rig.word_of(four), 7u);
    EXPECT_EQ(rig.sub(1, 22008, word), -1);
}

TEST(etel_phone_subsession, keeps_answering_after_its_module_goes) {
    etel_rig rig;
    ASSERT_EQ(rig.open_phone(u"DefaultPhone"), 1);
    // Client 0 is the server's own hold and the only one, so this removes the phone's entries
    // while the subsession is still open.
    ASSERT_TRUE(rig.svr->mngr.unload_tsy(0, "phonetsy"));
    EXPECT_EQ(rig.svr->mngr.count_entries_of_type(etel_entity_type::phone), 0u);
    EXPECT_EQ(rig.send(75, test::ipc_args(0, 0, 0, 1)), 0);
    const std::uint32_t status = rig.bytes_out(8);
    EXPECT_EQ(rig.sub(1, 50, status), 0);
    EXPECT_EQ(rig.bytes_of(status), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    // The line is found through the phone that the subsession holds, although the manager has no
    // lines left.
    EXPECT_EQ(rig.open_line(1, u"Fax"), 2);
    EXPECT_EQ(rig.close(1), 0);
}

TEST(etel_line_subsession, status_notifications_and_the_default_answer) {
    for (const epocver version : {epoc70, epoc94}) {
        SCOPED_TRACE(version);
        test::captured_log log;
        etel_rig rig(version);
        const bool eka2 = rig.eka2();
        ASSERT_EQ(rig.open_phone(u"DefaultPhone"), 1);
        ASSERT_EQ(rig.open_line(1, u"Data"), 2);
        const std::uint32_t word = rig.word_out();
        // The numberings swap these two functions: the status is 39 on EKA2 and 38 on EKA1. The
        // other number must be refused, which shows that the layout is really consulted.
        EXPECT_EQ(rig.sub(2, eka2 ? 39 : 38, word), 0);
        EXPECT_EQ(rig.word_of(word), 1u);
        EXPECT_EQ(rig.sub(2, eka2 ? 38 : 39, word), -5);

        test::ipc_client &c = rig.client;
        const std::uint32_t waiting = c.alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        c.pr->get_memory().write(waiting, pending, 8);
        // The wait needs no descriptor, so argument 3 with line handle 2 is enough. The status
        // address is kept to see that the code stays pending until the cancel changes it to -3.
        ASSERT_EQ(rig.ss->send_receive_sync(eka2 ? 44 : 31, test::ipc_args(0, 0, 0, 2), waiting), 0);
        rig.svr->process_accepted_msg();
        EXPECT_EQ(c.read(waiting), static_cast<std::int32_t>(0x80000001u));
        EXPECT_EQ(rig.send(eka2 ? 45 : 32, test::ipc_args(0, 0, 0, 2)), 0);
        EXPECT_EQ(c.read(waiting), -3);
        EXPECT_EQ(rig.send(eka2 ? 72 : 28, test::ipc_args(0, 0, 0, 2)), 0);

        if (eka2) {
            EXPECT_EQ(rig.send(40, test::ipc_args(0, 5, 0, 2)), 0);
        }
        EXPECT_EQ(rig.send(41, test::ipc_args(0, 5, 0, 2)), 0);
        // The same function is accepted with 5 in argument 1 and refused with 4, so the answer
        // depends on the argument and not just on the number.
        EXPECT_EQ(rig.send(41, test::ipc_args(0, 4, 0, 2)), -5);
        EXPECT_GE(log.count("Unimplemented etel subsession opcode 41"), 1);
    }
}

namespace {

// Drives C: and Z: in a scratch folder.
struct etel_drives {
    etel_drives()
        : root(std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / ("etel-env-" + std::to_string(::getpid()))) {
        // Clears what an earlier run with the same process id may have left, since a leftover
        // marker or ini file would change the result.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "c");
        std::filesystem::create_directories(root / "z");
        io.init();
        // An EKA1 file system: the marker's folder is not aliased to \sys\bin.
        io.add_file_system(create_physical_file_system(epoc6, ""));
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root / "c").string() + "/");
        // Write protection holds for access through the io system. put() writes to the host folder
        // directly and can still place files on Z:.
        io.mount_host_dir(drive_z, drive_media::physical, internal | write_protected, (root / "z").string() + "/");
    }
    // The io system lets go of its drives before their folders are deleted. The error_code
    // overload is used so that a failed removal doesn't throw out of the destructor.
    ~etel_drives() {
        io.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void put(const std::string &relative, const std::string &bytes) {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        // Opening truncates, so put() replaces older content. The stream is a temporary that
        // closes at the end of the statement, so the bytes are in the file when put() returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A missing file gives nullopt and an empty one an empty string; the last check of the test
    // below needs that difference.
    std::optional<std::string> read(const std::string &relative) const {
        std::ifstream in(root / relative, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root;
    io_system io;
};

} // namespace

TEST(etel_init_environment, writes_the_imei_only_where_the_connectivity_server_lives) {
    test::captured_log log;
    {
        // This block ends before the next etel_drives is built. Both use the same folder, and the
        // first one's destructor would delete it under the second.
        etel_drives drives;
        service::etel_init_environment(&drives.io, "224238530555064");
        EXPECT_FALSE(std::filesystem::exists(drives.root / "c" / "System"));
        EXPECT_EQ(log.count("Unable to write the PlpVariant machine ID file"), 0);
    }
    etel_drives drives;
    // Only the presence of this file on Z: matters; its content is arbitrary. With it in place the
    // System folder on C: is created as needed.
    drives.put("z/System/Libs/ConSvr.exe", "marker");
    service::etel_init_environment(&drives.io, "224238530555064");
    EXPECT_EQ(drives.read("c/System/plpvar.ini"), "224238530555064");
    // The old content is longer than the new, so the result "35" shows that the file is replaced
    // and not just overwritten at its start.
    drives.put("c/System/plpvar.ini", std::string(100, 'x'));
    service::etel_init_environment(&drives.io, "35");
    EXPECT_EQ(drives.read("c/System/plpvar.ini"), "35");
    // An empty IMEI still writes the file, leaving it with no bytes instead of keeping the
    // previous number.
    service::etel_init_environment(&drives.io, "");
    EXPECT_EQ(drives.read("c/System/plpvar.ini"), "");
}
