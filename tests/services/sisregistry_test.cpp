// The package registry server over real sessions, its package manager on temporary drives:
// function numbers of each release, subsession slots, sized replies, stub extraction,
// registrations that cannot be removed and updates that cannot be registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/chunkyseri.h"
#include "services/sisregistry/sisregistry_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/package_drives.h"
#include "utils/externalize.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Copies the four bytes as they lie in memory, with the length given explicitly so that zero bytes
// stay in the string: on a little-endian host 0x1234 becomes 34 12 00 00.
std::string word(std::uint32_t value) {
    return std::string(reinterpret_cast<const char *>(&value), 4);
}

// Copies the bytes out, so the offset needs no alignment. There is no length check: the caller
// must make sure that four bytes exist from that offset on.
std::uint32_t word_at(const std::string &bytes, std::size_t at = 0) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A client of the registry server with a session made by a connect.
struct registry_client {
    // The server is handed a pointer to the package manager inside drives, so drives is declared
    // ahead of client: members are destroyed in reverse order, and the client goes first.
    explicit registry_client(epocver version = epoc94)
        : drives("sisregistry")
        , client(version) {
        server = client.machine.kern->create<service::sisregistry_server>(nullptr, &drives.packages);
        session = client.machine.kern->create<service::session>(server, 0);
        // Major 1, minor 0, build 0 in the first argument.
        EXPECT_EQ(client.send(session, service::connect_function, test::ipc_args(1)), 0);
    }


    // A request whose arguments are 8-bit descriptors with these bytes and maximum lengths.
    std::int32_t send8(std::int32_t function, std::vector<std::pair<std::string, std::uint32_t>> descriptors,
        std::uint32_t a3 = 0) {
        // Argument 3 starts as a plain number, which is where subsession requests carry their
        // handle. A fourth descriptor in the list would overwrite it.
        kernel::ipc_arg a = test::ipc_args(0, 0, 0, a3);
        // Forgets the buffers of the previous request, so reply() refers to the latest send8 and
        // its indexes match the descriptors of that call.
        made.clear();
        for (std::size_t i = 0; i < descriptors.size(); i++) {
            const auto &[bytes, max] = descriptors[i];
            // The maximum is raised to the length of the bytes when it is smaller. Input can
            // therefore be written as {bytes, 0} for an exact fit, while {"", 4} is an empty
            // descriptor with room for a four-byte reply.
            a.args[i] = client.buffer8(bytes, std::max<std::uint32_t>(max, static_cast<std::uint32_t>(bytes.size())));
            a.flags |= test::des8_arg(static_cast<int>(i));
            made.push_back(a.args[i]);
        }
        return client.send(session, function, a);
    }
    std::string reply(std::size_t index) { return client.contents<char>(made.at(index)); }

    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // runs on.
    void add(manager::package_record record) { ASSERT_TRUE(drives.packages.add_package(record, std::nullopt)); }

    test::package_drives drives;
    test::ipc_client client;
    service::sisregistry_server *server = nullptr;
    service::session *session = nullptr;
    std::vector<std::uint32_t> made;
};

// The subsession handle of an open: written into argument 3 as 4 bytes.
std::uint32_t open_subsession(registry_client &c, std::uint32_t uid) {
    // Built by hand because argument 3 is a descriptor here, whereas send8 would be given a number
    // for it. The buffers are not added to made, so an earlier reply can still be read after an
    // open.
    kernel::ipc_arg a = test::ipc_args();
    a.args[0] = c.client.buffer8(word(uid), 4);
    a.args[3] = c.client.buffer8(std::string(4, '\0'), 4);
    a.flags = test::des8_arg(0) | test::des8_arg(3);
    EXPECT_EQ(c.client.send(c.session, 0, a), 0);
    return word_at(c.client.contents<char>(a.args[3]));
}

// A subsession request with the reply descriptors given; the handle in argument 3.
std::int32_t sub8(registry_client &c, std::int32_t function, std::uint32_t handle,
    std::vector<std::pair<std::string, std::uint32_t>> descriptors) {
    // Leaves room for at most three descriptors, since the handle takes the fourth argument.
    return c.send8(function, std::move(descriptors), handle);
}

// Decodes a reply made of a 32-bit count followed by that many packed strings. Bytes after the
// last counted name are not looked at.
std::vector<std::u16string> name_list(const std::string &bytes) {
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    common::chunkyseri read(data.data(), data.size(), common::chunkyseri_mode::reading);
    std::uint32_t count = 0;
    read.absorb(count);
    std::vector<std::u16string> names(count);
    for (std::u16string &name : names) {
        epoc::absorb_des_string16(name, read);
    }
    return names;
}

// File names count from 1 while list positions count from 0, so position 2 holds file3.txt. The
// number is a single character, which keeps all the names equally long for the size sums below;
// count must not exceed 9.
manager::package_record with_files(std::uint32_t uid, int count) {
    manager::package_record r = test::make_package(uid, u"Files");
    for (int i = 0; i < count; i++) {
        manager::file_description f;
        f.target = common::guest_path(u"c:\\data\\file" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u".txt");
        r.files.push_back(f);
    }
    return r;
}

} // namespace

TEST(sisregistry, function_numbers_of_each_release) {
    // Each row gives the number that guest function 26 becomes on that release. Functions 16 and
    // 33 must come through unchanged on all of them.
    const std::pair<epocver, std::int32_t> rows[] = {
        {epoc91, 28}, {epoc93fp1, 28}, {epoc93fp2, 27}, {epoc94, 27}, {epoc95, 26}, {epoc100, 26}, {epoc6, 27}};
    for (const auto &[version, remapped] : rows) {
        EXPECT_EQ(service::remap_sisregistry_function(26, version), remapped) << version;
        EXPECT_EQ(service::remap_sisregistry_function(16, version), 16);
        EXPECT_EQ(service::remap_sisregistry_function(33, version), 33);
    }
    // On this release 32 moves up to 33 while 33 stays put, so two guest numbers reach the same
    // function.
    EXPECT_EQ(service::remap_sisregistry_function(32, epoc94), 33);
    EXPECT_EQ(service::remap_sisregistry_function(17, epoc91), 19);
}

// Handles start at 1. With 1, 2 and 3 open, closing 2 makes the next open return 2, and the one
// after that has to extend the table to 4.
TEST(sisregistry, subsession_slots_are_reused) {
    test::captured_log log;
    registry_client c;
    c.add(test::make_package(0x20000100, u"Pkg"));
    EXPECT_EQ(open_subsession(c, 0x20000100), 1u);
    EXPECT_EQ(open_subsession(c, 0x20000100), 2u);
    EXPECT_EQ(open_subsession(c, 0x20000100), 3u);
    EXPECT_EQ(sub8(c, 3, 2, {}), 0);
    EXPECT_EQ(open_subsession(c, 0x20000100), 2u) << "the free slot";
    EXPECT_EQ(open_subsession(c, 0x20000100), 4u) << "a full table grows";
    EXPECT_EQ(c.send8(0, {{word(0x20000999), 4}}), -1);

    // Handles that name no subsession: 0, beyond the table, closed.
    EXPECT_EQ(sub8(c, 3, 3, {}), 0);
    for (const std::uint32_t handle : {0u, 9u, 3u}) {
        // The request still returns 0, but it is treated as a session request and logged under
        // 0x29, which is 41 in hexadecimal. Three bad handles give three log lines.
        EXPECT_EQ(sub8(c, 41, handle, {{"", 4}}), 0);
    }
    EXPECT_EQ(log.count("Unimplemented opcode for sisregistry session 0x29"), 3);
    // The same function with a live handle answers with the UID of the package that the subsession
    // was opened on.
    EXPECT_EQ(sub8(c, 41, 1, {{"", 4}}), 0);
    EXPECT_EQ(word_at(c.reply(0)), 0x20000100u);

    // A subsession whose package went answers -1 and still closes.
    ASSERT_TRUE(c.drives.packages.remove_registration(*c.drives.packages.package_by_uid(0x20000100, 0)));
    EXPECT_EQ(sub8(c, 41, 1, {{"", 4}}), -1);
    EXPECT_EQ(sub8(c, 3, 1, {}), 0);
}

// Packages are added in descending UID order, so the ascending list expected below cannot simply
// be the order of adding.
TEST(sisregistry, sized_replies_and_lookups) {
    registry_client c;
    manager::package_record a = test::make_package(0x20000300, u"Third");
    a.sids = {0x7777};
    manager::package_record b = test::make_package(0x20000200, u"Second");
    b.sids = {0x1111, 0x7777};
    c.add(a);
    c.add(b);
    c.add(test::make_package(0x20000100, u"First"));
    c.add(test::make_package(0x20000100, u"Extra", manager::install_type_augmentation));

    // A reply that does not fit returns -9 and leaves the needed size in the buffer: 4 bytes of
    // count plus 3 times 4 bytes of UID is 16. The retry with exactly 16 succeeds.
    EXPECT_EQ(c.send8(33, {{"", 4}}), -9);
    EXPECT_EQ(word_at(c.reply(0)), 16u) << "the count and three UIDs";
    EXPECT_EQ(c.send8(33, {{"", 16}}), 0);
    // Four packages were added, but the augmentation shares UID 0x20000100 with its base, so that
    // UID is listed once.
    EXPECT_EQ(c.reply(0), word(3) + word(0x20000100) + word(0x20000200) + word(0x20000300));

    EXPECT_EQ(c.send8(34, {{"", 256}}), 0);
    EXPECT_EQ(word_at(c.reply(0)), 4u) << "the augmentation is an entry of its own";

    // The SID both list: the package with the lower UID answers.
    EXPECT_EQ(c.send8(35, {{word(0x7777), 4}, {"", 64}}), 0);
    const std::string answered = c.reply(1);
    std::vector<std::uint8_t> entry_bytes(answered.begin(), answered.end());
    common::chunkyseri read(entry_bytes.data(), entry_bytes.size(), common::chunkyseri_mode::reading);
    manager::package_entry entry;
    entry.absorb(read);
    EXPECT_EQ(entry.uid, 0x20000200u);
    EXPECT_EQ(entry.package_name, u"Second");
    // An unknown SID gives -1, while a known SID with a reply buffer of no capacity gives -6.
    EXPECT_EQ(c.send8(35, {{word(0x4242), 4}, {"", 64}}), -1);
    EXPECT_EQ(c.send8(35, {{word(0x7777), 4}, {"", 0}}), -6);

    // A packed UID in two bytes is read from them, the rest zero.
    c.add(test::make_package(0x1234, u"Short"));
    EXPECT_EQ(c.send8(36, {{std::string("\x34\x12", 2), 2}, {"", 4}}), 0);
    EXPECT_EQ(word_at(c.reply(1)), 1u);
    // The size report also applies here: the entry needs more than 8 bytes, and the buffer
    // receives that larger number along with -9.
    EXPECT_EQ(c.send8(42, {{word(0x20000100), 4}, {"", 8}}), -9);
    EXPECT_GT(word_at(c.reply(1)), 8u);
}

TEST(sisregistry, stub_extraction) {
    test::captured_log log;
    {
        registry_client c;
        c.add(with_files(0x20000400, 5));
        const std::uint32_t handle = open_subsession(c, 0x20000400);
        // Mode 0 asks for the number of files. Mode 1, used next, takes a start position and
        // returns names from there.
        EXPECT_EQ(sub8(c, 46, handle, {{word(0), 4}, {"", 4}}), 0);
        // All five files are counted, which makes 4 the last valid start position for the requests
        // below.
        EXPECT_EQ(word_at(c.reply(1)), 5u);
        // Each name is a count byte and 17 SCSU bytes: room for the count and two names.
        EXPECT_EQ(sub8(c, 46, handle, {{word(1), 4}, {word(2), 4}, {"", 4 + 2 * 18 + 5}}), 0);
        EXPECT_EQ(name_list(c.reply(2)), (std::vector<std::u16string>{u"c:\\data\\file3.txt", u"c:\\data\\file4.txt"}));
        // One byte short of the count and a single name, 21 instead of 22, so nothing useful fits
        // and the request fails instead of returning an empty list.
        EXPECT_EQ(sub8(c, 46, handle, {{word(1), 4}, {word(0), 4}, {"", 4 + 18 - 1}}), -4);
        EXPECT_EQ(log.count("Buffer too small to hold at least one filename!"), 1);
        EXPECT_EQ(sub8(c, 46, handle, {{word(1), 4}, {word(5), 4}, {"", 64}}), -4) << "a start past the end";
        // An unknown mode is logged, yet the request itself returns 0.
        EXPECT_EQ(sub8(c, 46, handle, {{word(7), 4}, {"", 4}}), 0);
        EXPECT_EQ(log.count("Unidentified stub extraction mode 7"), 1);
    }
    {
        registry_client c(epoc91);
        c.add(with_files(0x20000401, 2));
        const std::uint32_t handle = open_subsession(c, 0x20000401);
        // On this release the request has no mode or start argument: the reply is the first
        // descriptor and holds the whole list. The size needed for two names is 4 + 2 * 18 = 40.
        EXPECT_EQ(sub8(c, 46, handle, {{"", 8}}), -9);
        EXPECT_EQ(word_at(c.reply(0)), 40u);
        EXPECT_EQ(sub8(c, 46, handle, {{"", 40}}), 0);
        EXPECT_EQ(name_list(c.reply(0)).size(), 2u);
    }
}

TEST(sisregistry, registering_reading_controllers_and_removing) {
    test::captured_log log;
    registry_client c;
    // The rich stub's controller carries install flag 1.
    const std::vector<std::uint8_t> controller = test::stub_controller_body("stub_rich.stub");
    manager::package_record record = test::make_package(0x20000500, u"Guest");
    const std::vector<std::uint8_t> stored = manager::serialize_record(record);
    // The three descriptors are the serialized record, an empty one, and the controller, which
    // ends up as a .ctl file in the registry folder of the package.
    EXPECT_EQ(c.send8(65, {{std::string(stored.begin(), stored.end()), 0}, {"", 0},
                              {std::string(controller.begin(), controller.end()), 0}}),
        0);
    EXPECT_TRUE(fs::exists(c.drives.registry_folder(0x20000500) / "00000000_0000.ctl"));
    EXPECT_EQ(c.send8(65, {{std::string(stored.begin(), stored.end()), 0}}), -2) << "a second base installation";
    // An empty record is refused with -6, a different answer from the -2 for a record that
    // conflicts with an existing registration.
    EXPECT_EQ(c.send8(65, {{"", 0}}), -6);

    const std::uint32_t handle = open_subsession(c, 0x20000500);
    EXPECT_EQ(sub8(c, 25, handle, {{"", 4}}), 0) << "guest 25 arrives as 26 on this release";
    // The value is the install flag carried by the controller registered above.
    EXPECT_EQ(word_at(c.reply(0)), 1u);

    // A registration whose registry file cannot be deleted stays, and says so.
    const fs::path registry = c.drives.registry_folder(0x20000500) / "00000000.reg";
    // The registry file is swapped for a directory of the same name with a file inside. A plain
    // delete fails on a directory that is not empty, which provokes the failure on demand.
    fs::remove(registry);
    c.drives.put("c/sys/install/sisregistry/20000500/00000000.reg/keep", "x");
    // Filled in by hand because the name and vendor are 16-bit descriptors, which send8 does not
    // make. The same arguments serve all three removal requests.
    kernel::ipc_arg a = test::ipc_args();
    a.args[0] = c.client.buffer8(word(0x20000500), 4);
    a.args[1] = c.client.buffer16(u"Guest", 5);
    a.args[2] = c.client.buffer16(u"Vendor", 6);
    a.flags = test::des8_arg(0) | test::des16_arg(1) | test::des16_arg(2);
    EXPECT_EQ(c.client.send(c.session, 67, a), -2);
    EXPECT_EQ(c.send8(34, {{"", 256}}), 0);
    EXPECT_EQ(word_at(c.reply(0)), 1u) << "still listed";
    // Clearing the obstruction leaves no registry file at all, and the repeated removal still
    // succeeds. A third request finds no registration and gets -1.
    fs::remove_all(registry);
    EXPECT_EQ(c.client.send(c.session, 67, a), 0);
    EXPECT_EQ(c.send8(34, {{"", 256}}), 0);
    EXPECT_EQ(word_at(c.reply(0)), 0u);
    EXPECT_EQ(c.client.send(c.session, 67, a), -1);
}

// An update request replaces the registration as one change: one whose record cannot be registered
// (a second base installation of the UID, in the place of its augmentation) leaves the earlier
// registration, whose files are still on the drives, as it was.
TEST(sisregistry, an_update_that_cannot_be_registered_keeps_the_earlier_registration) {
    test::captured_log log;
    registry_client c;
    // The base installation takes index 0 and the augmentation index 1, hence the lookups with 1
    // and the file name 00000001.reg.
    c.add(test::make_package(0x20000600, u"Guest"));
    manager::package_record augmentation = test::make_package(0x20000600, u"Extra", manager::install_type_augmentation);
    c.add(augmentation);
    ASSERT_TRUE(c.drives.packages.package_by_uid(0x20000600, 1));
    const fs::path registry = c.drives.registry_folder(0x20000600) / "00000001.reg";
    const std::string registered = test::read_file(registry.string());

    // Same UID, name and index as the augmentation but with the install type of a base, which
    // index 0 already holds.
    manager::package_record update = test::make_package(0x20000600, u"Extra");
    update.index = 1;
    const auto update_bytes = [](manager::package_record r) {
        const std::vector<std::uint8_t> bytes = manager::serialize_record(r);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(c.send8(66, {{update_bytes(update), 0}}), -2);
    ASSERT_TRUE(c.drives.packages.package_by_uid(0x20000600, 1));
    EXPECT_EQ(c.drives.packages.package_by_uid(0x20000600, 1)->package_name, u"Extra");
    // The name is the same in both records, so the file's bytes are compared as well to show that
    // the stored registration was not rewritten.
    EXPECT_EQ(test::read_file(registry.string()), registered);
    // Reads the registrations from the drives again, so the next check rests on what is stored
    // there and not on what was in memory.
    c.drives.packages.load_registries();
    EXPECT_TRUE(c.drives.packages.package_by_uid(0x20000600, 1)) << "registered after a restart too";

    // With the type corrected the same request is accepted. The changed vendor text shows that the
    // new record really replaced the old one at index 1.
    update.install_type = manager::install_type_augmentation;
    update.vendor_text = u"Updated";
    EXPECT_EQ(c.send8(66, {{update_bytes(update), 0}}), 0);
    ASSERT_TRUE(c.drives.packages.package_by_uid(0x20000600, 1));
    EXPECT_EQ(c.drives.packages.package_by_uid(0x20000600, 1)->vendor_text, u"Updated");
}
