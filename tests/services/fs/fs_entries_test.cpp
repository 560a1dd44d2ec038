// Requests on entries by path, listings of folders, and the drive and volume records.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


#include "common/cvt.h"
#include "fs_machine.h"
#include "services/fs/directories.h"
#include "services/fs/drives.h"
#include "support/captured_log.h"

using namespace ulmaro;
using test::fs_client;
using test::fs_machine;

namespace {

namespace fs = std::filesystem;
using test::arg_des16;
using test::arg_des8;
using test::arg_desc16;
using test::arg_desc8;
using test::arg_int;
using test::fs_flags;

// Carries no write bit, so the files opened with it through request 30 below are opened for
// reading.
constexpr std::uint32_t share_any = 2;

}  // namespace

// The two clients differ only in their uid. A private folder is named by its owner's uid in eight
// digits, so the same path is answered for one client and refused for the other.
TEST(fs_entries, entry_and_set_entry) {
    fs_machine m;
    fs_client own = m.make_client(0x10203040);
    fs_client other = m.make_client(0x99);
    ASSERT_NE(m.connect(own), nullptr);
    ASSERT_NE(m.connect(other), nullptr);
    fs::create_directories(m.host(drive_c, "private/10203040"));
    test::write_file(m.host(drive_c, "private/10203040/a.txt"), "ABCDEFGHIJKLMNOP");
    fs::create_directories(m.host(drive_z, "resource"));
    test::write_file(m.host(drive_z, "resource/r.rsc"), "rsc");
    fs::create_directories(m.host(drive_z, "sys/bin"));
    test::write_file(m.host(drive_z, "sys/bin/s.dll"), "dll");
    // The destination starts with eight marks in a descriptor of `room` bytes. The text is read
    // back whatever the status, so a caller can tell a request that wrote nothing (the marks are
    // still there) from one that wrote a record.
    const auto entry = [&](fs_client &c, const std::u16string &path, std::uint32_t room, std::string *out) {
        const std::uint32_t d = m.des8(c, std::string(8, '#'), room);
        const std::int32_t result =
            m.send(c, 22, kernel::ipc_arg(m.des16(c, path), d, fs_flags(arg_desc16, arg_des8)));
        *out = m.read8(c, d);
        return result;
    };
    std::string record;
    ASSERT_EQ(entry(own, u"C:\\private\\10203040\\a.txt", 552, &record), 0);
    ASSERT_EQ(record.size(), 552u);
    epoc::guest_entry filled{};
    std::memcpy(&filled, record.data(), sizeof(filled));
    EXPECT_EQ(filled.attributes, epoc::entry_archive);
    EXPECT_EQ(filled.size_low, 16u);
    // The uids are the file's first twelve bytes read as three little-endian words: "ABCD" is 41
    // 42 43 44, so the first is 0x44434241, and "IJKL" gives 0x4C4B4A49. The remaining four bytes
    // of the file play no part.
    EXPECT_EQ(filled.uids[0], 0x44434241u);
    EXPECT_EQ(filled.uids[2], 0x4C4B4A49u);
    // Only the low 24 bits of the header are the length of the name; the bits above them must be
    // masked off before it is used as a count.
    EXPECT_EQ(std::u16string(filled.name, filled.name_header & 0xFFFFFF), u"a.txt");
    // The caging depends on where the file lies: another client's private folder and \sys answer
    // -46, while \resource is open to any reader.
    EXPECT_EQ(entry(other, u"C:\\private\\10203040\\a.txt", 552, &record), -46);
    EXPECT_EQ(entry(other, u"Z:\\resource\\r.rsc", 552, &record), 0);
    EXPECT_EQ(entry(other, u"Z:\\sys\\bin\\s.dll", 552, &record), -46);
    // Missing: nothing written; a short descriptor takes what fits.
    EXPECT_EQ(entry(own, u"C:\\nothing.txt", 552, &record), -1);
    EXPECT_EQ(record, std::string(8, '#'));
    // A bare name resolves against the session path, which starts at the client's own private
    // folder, so this finds the same a.txt as the full path above. The status is 0 although only
    // 40 of the 552 bytes fit.
    EXPECT_EQ(entry(own, u"a.txt", 40, &record), 0);
    EXPECT_EQ(record.size(), 40u);

    const std::uint64_t time = 123;
    const auto set_entry = [&](const std::u16string &path) {
        return m.send(own, 23, kernel::ipc_arg(m.des16(own, path), m.des8_of(own, time), 1, 2,
                                   fs_flags(arg_desc16, arg_desc8)));
    };
    EXPECT_EQ(set_entry(u"a.txt"), 0);
    EXPECT_EQ(set_entry(u"b.txt"), -1);
    // With no path descriptor at all the answer is -6, which keeps a malformed request apart from
    // the -1 of a path that names no file.
    EXPECT_EQ(m.send(own, 23, kernel::ipc_arg(0, 0)), -6);
}

// Here 16 makes a folder, 17 removes one, 19 deletes a file, 20 renames and 21 replaces. The
// refusals come first and the later steps build on them: mine.txt has to survive two refused moves
// to be there for the rename further down.
TEST(fs_entries, changes_by_path_are_caged_and_careful) {
    fs_machine m;
    fs_client c = m.make_client(0x10203040);
    fs_client tcb = m.make_client(0x20, {test::cap_tcb});
    ASSERT_NE(m.connect(c), nullptr);
    ASSERT_NE(m.connect(tcb), nullptr);
    fs::create_directories(m.host(drive_c, "sys/bin"));
    test::write_file(m.host(drive_c, "sys/bin/x.dll"), "x");
    fs::create_directories(m.host(drive_c, "private/00000099"));
    test::write_file(m.host(drive_c, "private/00000099/theirs.dat"), "theirs");
    test::write_file(m.host(drive_c, "mine.txt"), "mine");
    test::write_file(m.host(drive_c, "target.txt"), "target");

    // Without TCB nothing below \sys moves or goes; nor another's private files.
    EXPECT_EQ(m.on_path(c, 19, u"C:\\sys\\bin\\x.dll"), -46);
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\sys\\bin\\x.dll", u"C:\\x.dll"), -46);
    // Both ends of a move are checked. The client may move mine.txt itself, so here and in the
    // replace below it is the target under \sys that brings the refusal.
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\mine.txt", u"C:\\sys\\bin\\mine.dll"), -46);
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\mine.txt", u"C:\\sys\\bin\\x.dll"), -46);
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\private\\00000099\\theirs.dat", u"C:\\stolen.dat"), -46);
    // The folder still holds x.dll, and a full folder is otherwise answered with -14, so -46 also
    // shows that caging is decided before the folder's contents are looked at.
    EXPECT_EQ(m.on_path(c, 17, u"C:\\sys\\bin\\"), -46);
    EXPECT_EQ(m.on_path(c, 19, u"C:\\private\\00000099\\theirs.dat"), -46);
    EXPECT_EQ(m.on_path(c, 16, u"C:\\sys\\new\\", 1), -46);
    // A status alone would not show that nothing moved, so the host's files are checked as well.
    EXPECT_TRUE(fs::exists(m.host(drive_c, "sys/bin/x.dll")));
    EXPECT_TRUE(fs::exists(m.host(drive_c, "private/00000099/theirs.dat")));
    // The same request that was refused above goes through for the client with TCB, so it was the
    // capability that decided and not the state of the file.
    EXPECT_EQ(m.on_path(tcb, 19, u"C:\\sys\\bin\\x.dll"), 0);
    EXPECT_FALSE(fs::exists(m.host(drive_c, "sys/bin/x.dll")));

    // Rename: an existing target stays; a missing source is -12 as a folder, -1 as a file.
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\mine.txt", u"C:\\target.txt"), -11);
    // The trailing backslash marks the path as a folder's, which selects -12 over -1 for a source
    // that is not there.
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\nothing\\", u"C:\\x\\"), -12);
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\nothing.txt", u"C:\\x.txt"), -1);
    EXPECT_EQ(m.on_paths(c, 20, u"C:\\mine.txt", u"C:\\renamed.txt"), 0);
    EXPECT_EQ(test::read_file(m.host(drive_c, "renamed.txt")), "mine");
    // Replace: a missing source leaves the target; otherwise the source takes its place.
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\nothing.txt", u"C:\\target.txt"), -2);
    EXPECT_EQ(test::read_file(m.host(drive_c, "target.txt")), "target");
    // At this point renamed.txt holds "mine" and target.txt holds "target", so reading "mine" from
    // the target afterwards proves that the contents moved and were not merely left alone.
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\renamed.txt", u"C:\\target.txt"), 0);
    EXPECT_EQ(test::read_file(m.host(drive_c, "target.txt")), "mine");
    EXPECT_FALSE(fs::exists(m.host(drive_c, "renamed.txt")));
    // A move that fails keeps its target: a folder does not replace a file, and the same file
    // named in another case replaces itself.
    EXPECT_EQ(m.on_path(c, 16, u"C:\\folder\\", 0), 0);
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\folder\\", u"C:\\target.txt"), -2);
    EXPECT_EQ(test::read_file(m.host(drive_c, "target.txt")), "mine");
    // Both names reach one file. Clearing the target away before moving the source would destroy
    // the only copy, and the read below would then not find "mine".
    EXPECT_EQ(m.on_paths(c, 21, u"C:\\target.txt", u"C:\\TARGET.TXT"), 0);
    EXPECT_EQ(test::read_file(m.host(drive_c, "target.txt")), "mine");
    EXPECT_EQ(m.on_path(c, 19, u"C:\\target.txt"), 0);
    // The first delete really took the file, so the second finds nothing and answers -1.
    EXPECT_EQ(m.on_path(c, 19, u"C:\\target.txt"), -1);
}

TEST(fs_entries, folders) {
    fs_machine m;
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    // With 0 as the last argument missing parents are not made. Folder a does not exist yet, and
    // the answer is -11, the same code that an existing folder gets below.
    EXPECT_EQ(m.on_path(c, 16, u"C:\\a\\b\\", 0), -11);
    // With 1 the missing parents are made too. Only what stands before the last backslash counts
    // as folders: a and a\b appear, and c.txt is dropped as a file name.
    EXPECT_EQ(m.on_path(c, 16, u"C:\\a\\b\\c.txt", 1), 0);
    EXPECT_TRUE(fs::is_directory(m.host(drive_c, "a/b")));
    EXPECT_FALSE(fs::exists(m.host(drive_c, "a/b/c.txt")));
    // Asking for the parents as well does not turn an existing folder into a success.
    EXPECT_EQ(m.on_path(c, 16, u"C:\\a\\b\\", 1), -11);
    test::write_file(m.host(drive_c, "a/b/inside.txt"), "in");
    // Remove: a missing folder -12, a full one -14, an empty one goes.
    EXPECT_EQ(m.on_path(c, 17, u"C:\\a\\missing\\"), -12);
    EXPECT_EQ(m.on_path(c, 17, u"C:\\a\\b\\"), -14);
    EXPECT_TRUE(fs::exists(m.host(drive_c, "a/b/inside.txt")));
    // The file is removed on the host and not through the server, so the next request must judge
    // the folder by what it holds now.
    fs::remove(m.host(drive_c, "a/b/inside.txt"));
    EXPECT_EQ(m.on_path(c, 17, u"C:\\a\\b\\"), 0);
    EXPECT_FALSE(fs::exists(m.host(drive_c, "a/b")));
    // Relative to the session path, as the other requests.
    EXPECT_EQ(m.send(c, 15, kernel::ipc_arg(m.des16(c, u"C:\\a\\"), fs_flags(arg_desc16))), 0);
    // The session path is now C:\a\, so this names C:\a\rel\. Its parent exists, which is why 0 is
    // enough here.
    EXPECT_EQ(m.on_path(c, 16, u"rel\\", 0), 0);
    EXPECT_TRUE(fs::is_directory(m.host(drive_c, "a/rel")));
    EXPECT_EQ(m.on_path(c, 17, u"rel\\"), 0);
    EXPECT_FALSE(fs::exists(m.host(drive_c, "a/rel")));
}

// Client a holds the file and client b asks about it, so the answers have to come from state that
// the server keeps across sessions.
TEST(fs_entries, open_files_rom_addresses_and_file_system_names) {
    fs_machine m;
    fs_client a = m.make_client(0xA);
    fs_client b = m.make_client(0xB);
    ASSERT_NE(m.connect(a), nullptr);
    ASSERT_NE(m.connect(b), nullptr);
    test::write_file(m.host(drive_c, "open.txt"), "o");
    // The request succeeds whether the file is open or not, and the answer is in the descriptor.
    // It starts at 7 so that an answer never written cannot pass for 0 or 1.
    const auto is_open = [&](const std::u16string &path) {
        const std::uint32_t out = m.des8_of(b, std::int32_t{7});
        EXPECT_EQ(m.send(b, 63, kernel::ipc_arg(m.des16(b, path), out, fs_flags(arg_desc16, arg_des8))), 0);
        return m.read_record<std::int32_t>(b, out);
    };
    EXPECT_EQ(is_open(u"C:\\open.txt"), 0);
    const std::int32_t f = m.open(a, 30, u"C:\\open.txt", share_any);
    ASSERT_GT(f, 0);
    // The open used a capital drive letter, a backslash and a lower-case name. Open files are
    // matched without regard to case or to the kind of slash, otherwise this would read 0.
    EXPECT_EQ(is_open(u"c:/OPEN.txt"), 1);
    // The handle travels in the fourth argument word, as in the other requests on an open file or
    // listing.
    EXPECT_EQ(m.send(a, 28, kernel::ipc_arg(0, 0, 0, static_cast<std::uint32_t>(f), 0)), 0);
    EXPECT_EQ(is_open(u"C:\\open.txt"), 0);

    // Starts at 7 for the same reason as in is_open. A file that is not in the ROM image has the
    // address 0, and so has a path that names no file: neither is an error.
    const auto rom_address = [&](const std::u16string &path) {
        const std::uint32_t out = m.des8_of(b, std::uint32_t{7});
        EXPECT_EQ(m.send(b, 67, kernel::ipc_arg(m.des16(b, path), out, fs_flags(arg_desc16, arg_des8))), 0);
        return m.read_record<std::uint32_t>(b, out);
    };
    EXPECT_EQ(rom_address(u"C:\\open.txt"), 0u);
    EXPECT_EQ(rom_address(u"C:\\missing.txt"), 0u);

    // Drives are numbered from A as 0, so these are Z, C and Y.
    for (const auto &[drive, name] : {std::pair{25, u"ROFS"}, std::pair{2, u"FAT"}, std::pair{24, u"FAT"}}) {
        const std::uint32_t out = m.des16(b, u"", 16);
        EXPECT_EQ(m.send(b, 74, kernel::ipc_arg(out, static_cast<std::uint32_t>(drive), fs_flags(arg_des16))), 0);
        EXPECT_EQ(m.read16(b, out), name);
    }

    // Locks only acknowledge; a dismount notification waits until cancelled, the later one
    // replacing the first.
    EXPECT_EQ(m.send(a, 36), 0);
    EXPECT_EQ(m.send(a, 37), 0);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // `first` and `second` receive where each request's status word lies in the client's memory,
    // so the words can be read again after the sends have returned.
    EXPECT_EQ(m.send(a, 116, {}, &first), test::status_pending);
    EXPECT_EQ(m.send(a, 116, {}, &second), test::status_pending);
    EXPECT_EQ(m.send(a, 117), 0);
    // The cancel completes only the request that is still held, with -3. The one it replaced is
    // dropped without being completed, so its status word stays pending.
    EXPECT_EQ(m.word(a, second), -3);
    EXPECT_EQ(m.word(a, first), test::status_pending);
}

// In the filter 0x02 lets folders through and 0x01 files. With 0x40000000 the mask names what to
// list: 0x10 gives 0x02, 0x20 gives 0x01, neither gives 0. With 0x08000000 it names what to leave
// out of 0x03, so 0x10 | 0x20 leaves 0. With 0x10000000 the filter gains 0x40, and folders appear
// only when 0x10 asks for them: 0x41 becomes 0x43. Without any of these high bits 0x10 changes
// nothing.
TEST(fs_directories, attribute_masks_choose_the_listing_filter) {
    const struct {
        std::uint32_t mask;
        std::uint32_t filter;
    } rows[] = {
        {0, 0x03},
        {0x10, 0x03},
        {0x40000000, 0x00},
        {0x40000000 | 0x10, 0x02},
        {0x40000000 | 0x20, 0x01},
        {0x08000000 | 0x10 | 0x20, 0x00},
        {0x08000000 | 0x10, 0x01},
        {0x08000000, 0x03},
        {0x08000000 | 0x20, 0x02},
        {0x10000000, 0x41},
        {0x10000000 | 0x10, 0x43},
        {0x10000000 | 0x08000000, 0x41},
        {0x10000000 | 0x08000000 | 0x20, 0x40},
        {0x10000000 | 0x08000000 | 0x10, 0x41},
        {0x10000000 | 0x40000000 | 0x10, 0x42},
    };
    for (const auto &r : rows) {
        // The failing row's mask is printed in hex so that it can be found in the table.
        EXPECT_EQ(epoc::directory_filter_of(r.mask), r.filter) << std::hex << r.mask;
    }
}

namespace {

// A folder of files and a subfolder, listed through requests 49 to 51.
struct listing_rig {
    explicit listing_rig(epocver version = epoc94) : m(version), c(m.make_client()) {
        m.connect(c);
        fs::create_directories(m.host(drive_c, "list/sub"));
        // The three lengths, 0, 8 and 16 bytes, give a file with no whole uid word, one with two
        // and one with all three.
        test::write_file(m.host(drive_c, "list/empty.txt"), "");
        test::write_file(m.host(drive_c, "list/eight.bin"), "12345678");
        test::write_file(m.host(drive_c, "list/twelve-or-more.dat"), "abcdefghijklmnop");
    }
    // The handle is stored whatever the status, so a caller must look at the result before using
    // it.
    std::int32_t open(const std::u16string &path, std::uint32_t mask, std::int32_t *handle) {
        const std::uint32_t out = m.des8_of(c, std::uint32_t{0});
        // Three zero uids ask for no particular type: with them the listing holds all the files,
        // whatever their first bytes are.
        const std::uint32_t uids[3] = {};
        const std::int32_t result = m.send(c, 49,
            kernel::ipc_arg(m.des16(c, path), mask, m.des8(c, std::string(reinterpret_cast<const char *>(uids), 12), 12),
                out, fs_flags(arg_desc16, arg_int, arg_desc8, arg_des8)));
        *handle = m.read_record<std::int32_t>(c, out);
        return result;
    }
    // Request 51 into a buffer of the capacity: the status and the bytes.
    std::pair<std::int32_t, std::string> packed(std::int32_t handle, std::uint32_t capacity) {
        // The descriptor starts empty, so the length read back is exactly what the request wrote;
        // an empty string means that it wrote nothing.
        const std::uint32_t d = m.des8(c, "", capacity);
        const std::int32_t result = m.send(c, 51, kernel::ipc_arg(d, 0, 0, static_cast<std::uint32_t>(handle), 0));
        return {result, m.read8(c, d)};
    }

    // Must stay declared before c. Members are constructed in the order of declaration, and the
    // initialiser of c calls into m.
    fs_machine m;
    fs_client c;
};

}  // namespace

TEST(fs_directories, one_entry_at_a_time) {
    listing_rig r;
    std::int32_t handle = 0;
    ASSERT_EQ(r.open(u"C:\\list\\", 0, &handle), 0);
    // Keyed by name, so the checks do not depend on the order in which the folder is listed.
    std::map<std::u16string, epoc::guest_entry> seen;
    for (;;) {
        const std::uint32_t d = r.m.des8(r.c, "", 552);
        const std::int32_t result =
            r.m.send(r.c, 50, kernel::ipc_arg(d, 0, 0, static_cast<std::uint32_t>(handle), fs_flags(arg_des8)));
        // -25 is the end of the listing. Any other failure trips the assertion below and leaves
        // the test, so an error cannot keep the loop running.
        if (result == -25) {
            break;
        }
        ASSERT_EQ(result, 0);
        const auto e = r.m.read_record<epoc::guest_entry>(r.c, d);
        seen[std::u16string(e.name, e.name_header & 0xFFFFFF)] = e;
    }
    // The subfolder and the three files; there are no entries for the folder itself or its parent.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[u"sub"].attributes, epoc::entry_directory);
    EXPECT_EQ(seen[u"sub"].uids[0], epoc::guest_entry::no_uid);
    EXPECT_EQ(seen[u"empty.txt"].uids[0], epoc::guest_entry::no_uid);
    // '1' is 0x31, so "1234" reads as 0x34333231 and "5678" as 0x38373635. Nothing is left for the
    // third word, which gets no_uid on its own; a folder and an empty file get it in the first
    // word already.
    EXPECT_EQ(seen[u"eight.bin"].uids[0], 0x34333231u);
    EXPECT_EQ(seen[u"eight.bin"].uids[1], 0x38373635u);
    EXPECT_EQ(seen[u"eight.bin"].uids[2], epoc::guest_entry::no_uid);
    EXPECT_EQ(seen[u"twelve-or-more.dat"].size_low, 16u);
    EXPECT_EQ(r.m.send(r.c, 27, kernel::ipc_arg(0, 0, 0, static_cast<std::uint32_t>(handle), 0)), 0);
    // Folders only, with a wildcard.
    ASSERT_EQ(r.open(u"C:\\list\\*", 0x40000000 | 0x10, &handle), 0);
    // The mask becomes the filter 0x02, so of the four entries only "sub" passes: one read
    // succeeds and the next is at the end.
    const std::uint32_t d = r.m.des8(r.c, "", 552);
    ASSERT_EQ(r.m.send(r.c, 50, kernel::ipc_arg(d, 0, 0, static_cast<std::uint32_t>(handle), fs_flags(arg_des8))), 0);
    EXPECT_EQ(r.m.send(r.c, 50, kernel::ipc_arg(d, 0, 0, static_cast<std::uint32_t>(handle), fs_flags(arg_des8))), -25);
    EXPECT_EQ(r.m.send(r.c, 27, kernel::ipc_arg(0, 0, 0, static_cast<std::uint32_t>(handle), 0)), 0);
    // The first close freed the handle, so it no longer names anything.
    EXPECT_EQ(r.m.send(r.c, 27, kernel::ipc_arg(0, 0, 0, static_cast<std::uint32_t>(handle), 0)), -8);
    EXPECT_EQ(r.open(u"C:\\nowhere\\", 0, &handle), -12);
    // Both listings were closed and the refused open added nothing, so no object may be left in
    // the server.
    EXPECT_EQ(r.m.server->obj_container.size(), 0u);
}

TEST(fs_directories, another_process_private_folder_is_not_listed) {
    listing_rig r;
    fs::create_directories(r.m.host(drive_c, "Private/00000077"));
    std::int32_t handle = 0;
    EXPECT_EQ(r.open(u"C:\\Private\\00000077\\", 0, &handle), -46);
    // This is the client's own folder, so caging lets it pass and the answer is about existence.
    // Listing does not make the folder: it stays -12 until the host has it.
    EXPECT_EQ(r.open(u"C:\\Private\\10203040\\", 0, &handle), -12);
    fs::create_directories(r.m.host(drive_c, "Private/10203040"));
    EXPECT_EQ(r.open(u"C:\\Private\\10203040\\", 0, &handle), 0);
}

// Request 51 with buffers too small, exact and large; a Python reader written from the record
// layout decodes what came back.
TEST(fs_directories, packed_reads_fill_what_fits) {
    // The records of the later version carry a tail that those of the earlier one do not, and the
    // decoder has to be told which to expect.
    for (const epocver version : {epoc94, epoc95}) {
        SCOPED_TRACE(version);
        listing_rig r(version);
        const bool tail = version == epoc95;
        std::int32_t handle = 0;
        ASSERT_EQ(r.open(u"C:\\list\\", 0, &handle), 0);
        // Nothing fits: nothing written, the entry waits.
        auto [status, bytes] = r.packed(handle, 20);
        // A buffer that is too small answers 0 with no bytes, and the end answers -25. The status
        // is the only thing that tells the two apart.
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(bytes.empty());
        // Room for exactly one entry of the longest name with the rule's margin, then the rest.
        std::string all;
        std::vector<std::int32_t> statuses;
        // Each round has room for at least one of the four entries, so four rounds are enough; the
        // limit of 6 keeps a listing that makes no progress from looping for ever.
        for (int i = 0; i < 6 && (statuses.empty() || statuses.back() == 0); i++) {
            // 18 is the length of "twelve-or-more.dat", the longest name here, so whichever entry
            // comes next will fit.
            std::tie(status, bytes) = r.packed(handle, static_cast<std::uint32_t>(epoc::packed_entry_room(18)));
            statuses.push_back(status);
            all += bytes;
        }
        // The last call that found entries also found the end.
        EXPECT_EQ(statuses.back(), -25);
        // The end is lasting: more room does not bring entries back, and a new listing has to be
        // opened to read them again.
        auto [after, nothing] = r.packed(handle, 4096);
        EXPECT_EQ(after, -25);
        EXPECT_TRUE(nothing.empty());

        // A large buffer takes them all and ends at once.
        ASSERT_EQ(r.open(u"C:\\list\\", 0, &handle), 0);
        auto [large_status, large] = r.packed(handle, 4096);
        EXPECT_EQ(large_status, -25);
        // The small reads put end to end equal the one large read, so no entry was skipped by the
        // 20-byte attempt or repeated, and an entry's bytes do not depend on which read carried
        // it.
        EXPECT_EQ(large, all);

        test::write_file(r.m.root / "packed.bin", large);
        // Starts as a failure, so a command that never ran cannot look like one that succeeded.
        int exit = -1;
        const std::string decoded = test::run_command(std::string("python3 ") + ULMARO_SOURCE_DIR +
                "/tests/services/fs/packed_entries.py " + (tail ? "--tail " : "") + "'" + (r.m.root / "packed.bin") +
                "'",
            &exit);
        ASSERT_EQ(exit, 0) << decoded;
        // The decoder prints 0xdeadbeef where a uid is absent. The 16-byte file shows that only
        // twelve bytes are used: "abcd", "efgh" and "ijkl" are printed and "mnop" is not.
        EXPECT_EQ(decoded,
            "eight.bin attr=0x20 size=8 uids=0x34333231,0x38373635,0xdeadbeef\n"
            "empty.txt attr=0x20 size=0 uids=0xdeadbeef,0xdeadbeef,0xdeadbeef\n"
            "sub attr=0x10 size=0 uids=0xdeadbeef,0xdeadbeef,0xdeadbeef\n"
            "twelve-or-more.dat attr=0x20 size=16 uids=0x64636261,0x68676665,0x6c6b6a69\n");
    }
}

TEST(fs_directories, a_packed_read_into_a_buffer_that_does_not_resolve_is_refused) {
    listing_rig r;
    std::int32_t handle = 0;
    ASSERT_EQ(r.open(u"C:\\list\\", 0, &handle), 0);
    // The descriptor's data pointer runs past the end of the client's memory.
    const std::uint32_t d = r.m.alloc(r.c, 12);
    // A descriptor built by hand: type 2 in the top four bits over a length of 0, a capacity of
    // 4096, and a data pointer with only 16 bytes of the client's memory behind it. The header
    // itself is readable, so the refusal has to come from checking the whole capacity.
    const std::uint32_t header[3] = {2u << 28, 4096, r.c.base + r.c.size - 16};
    r.c.pr->get_memory().write(d, header, 12);
    EXPECT_EQ(r.m.send(r.c, 51, kernel::ipc_arg(d, 0, 0, static_cast<std::uint32_t>(handle), 0)), -6);
    EXPECT_EQ(r.m.send(r.c, 51, kernel::ipc_arg(0x10, 0, 0, static_cast<std::uint32_t>(handle), 0)), -6);
    // Buffer and handle are both bad here, and -8 shows that the handle is looked up first.
    EXPECT_EQ(r.m.send(r.c, 51, kernel::ipc_arg(d, 0, 0, 0x4444, 0)), -8);
}

TEST(fs_drives, records_of_the_system_mounts) {
    // The version given at connect decides the form of the records: from 2 on a drive record has a
    // fifth word and a volume record is 572 bytes and not 552.
    for (const std::uint32_t client_version : {0x00000001u, 0x00000002u}) {
        SCOPED_TRACE(client_version);
        const bool long_form = client_version >= 2;
        fs_machine m(epoc94, {drive_c, drive_d, drive_e, drive_z});
        fs_client c = m.make_client();
        ASSERT_NE(m.connect(c, client_version), nullptr);

        // One byte for each letter from A to Z, indexed by drive number; a drive that is not
        // mounted stays 0.
        const std::uint32_t list = m.des8(c, "", 26);
        EXPECT_EQ(m.send(c, 5, kernel::ipc_arg(list, 0, fs_flags(arg_des8))), 0);
        std::string expected(26, '\0');
        expected[2] = expected[3] = 0x11;
        expected[4] = 0x21;
        expected[25] = 0x12;
        EXPECT_EQ(m.read8(c, list), expected);
        // Unlike an entry record, the list is not cut to a short descriptor: 20 bytes for 26
        // drives is refused.
        EXPECT_EQ(m.send(c, 5, kernel::ipc_arg(m.des8(c, "", 20), 0, fs_flags(arg_des8))), -6);

        // 32 bytes is more than either form needs, so the length read back is the one the server
        // chose.
        const auto drive = [&](std::int32_t number) {
            const std::uint32_t out = m.des8(c, "", 32);
            EXPECT_EQ(m.send(c, 6, kernel::ipc_arg(out, static_cast<std::uint32_t>(number), fs_flags(arg_des8))), 0);
            return m.read8(c, out);
        };
        const auto words = [](const std::string &bytes) {
            std::vector<std::uint32_t> out(bytes.size() / 4);
            std::memcpy(out.data(), bytes.data(), out.size() * 4);
            return out;
        };
        const auto with_spare = [&](std::vector<std::uint32_t> w) {
            if (long_form) {
                w.push_back(0);
            }
            return w;
        };
        // The third word is the same value as the drive's byte in the list above, 0x11 for C.
        EXPECT_EQ(words(drive(2)), with_spare({3, 0, 0x11, 0}));
        EXPECT_EQ(words(drive(4)), with_spare({3, 0, 0x21, 0}));
        EXPECT_EQ(words(drive(25)), with_spare({7, 0, 0x12, 0x08}));
        // Drive 7 is not mounted, yet the request succeeds; the record itself says that there is
        // nothing there.
        EXPECT_EQ(words(drive(7)), with_spare({1, 0, 0, 0}));

        const std::uint32_t volume = m.des8(c, "", 600);
        // 0x7FFFFFFF stands for the drive of the session path, here C, as the drive record and the
        // id checked below confirm.
        EXPECT_EQ(m.send(c, 7, kernel::ipc_arg(volume, 0x7FFFFFFF, fs_flags(arg_des8))), 0);
        const std::string v = m.read8(c, volume);
        ASSERT_EQ(v.size(), long_form ? 572u : 552u);
        // The volume record opens with the drive record, so all that follows moves by the spare
        // word. From here on lie the id (4 bytes), the size (8), the free room (8), the length of
        // the label (4) and the label.
        const std::size_t id_at = long_form ? 20 : 16;
        EXPECT_EQ(words(v.substr(0, 16)), (std::vector<std::uint32_t>{3, 0, 0x11, 0}));
        // A drive has free what the host has less its reserve, no more than 1 GiB, and its size
        // is what its files occupy plus that; a memory card of a set size has that size and free
        // what its files leave of it. The host here is a disk of 8 GiB that the drives' files
        // take from, measured by a walk of their blocks of the test's own.
        const auto occupied = [&](drive_number d) { return test::occupied_below(m.host(d)); };
        // The query below holds this by reference, so assigning to it later changes the size of
        // the host disk for the next request.
        std::uint64_t disk = std::uint64_t{8} << 30;
        m.io.usage().set_host_space_query([&](const common::host_path &) {
            return std::optional<common::volume_space>(
                common::volume_space{1, disk - occupied(drive_c) - occupied(drive_d) - occupied(drive_e)});
        });
        // The expected five words, reckoned apart from the server. On the 8 GiB disk the host has
        // far more than 1 GiB left, so a drive without a set size has exactly 1 GiB free and a
        // size of its used bytes plus that. The numbers are unsigned: a set size must not be below
        // what the drive's files occupy, or the subtraction wraps.
        const auto room = [&](drive_number d, std::optional<std::uint64_t> set) {
            const std::uint64_t used = occupied(d);
            const std::uint64_t host = disk - occupied(drive_c) - occupied(drive_d) - occupied(drive_e) - (64 << 20);
            const std::uint64_t free = set ? std::min(host, *set - used) : std::min<std::uint64_t>(host, 1 << 30);
            const std::uint64_t size = set ? *set : used + free;
            // The 64-bit numbers go low word first, which makes index 3 the low half of the free
            // room.
            return std::vector<std::uint32_t>{static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(size >> 32), static_cast<std::uint32_t>(free),
                static_cast<std::uint32_t>(free >> 32)};
        };
        // Reuses the one volume descriptor. The string v was copied out of it earlier, so v still
        // holds the first record of C.
        const auto volume_of = [&](drive_number d) {
            EXPECT_EQ(m.send(c, 7, kernel::ipc_arg(volume, d, fs_flags(arg_des8))), 0);
            return words(m.read8(c, volume).substr(id_at, 20));
        };
        EXPECT_EQ(words(v.substr(id_at, 20)), room(drive_c, std::nullopt));
        // The label counts 8 characters of two bytes each, hence the 16 bytes copied below.
        EXPECT_EQ(words(v.substr(id_at + 20, 4))[0], 8u);
        std::u16string label(8, u'\0');
        std::memcpy(label.data(), v.data() + id_at + 24, 16);
        EXPECT_EQ(label, u"Ulmaro_C");
        EXPECT_EQ(m.send(c, 7, kernel::ipc_arg(volume, 4, fs_flags(arg_des8))), 0);
        std::memcpy(label.data(), m.read8(c, volume).data() + id_at + 24, 16);
        EXPECT_EQ(label, u"Ulmaro_E");
        // 3 GiB of a sparse file on C hold nothing (they made it read full when sizes counted),
        // and what E holds counts by its blocks, once a walk off the asking thread has seen it.
        {
            std::ofstream(m.host(drive_c, "sparse.bin")).close();
            // Growing an empty file this way sets its size without writing to it, so its 3 GiB
            // take no blocks on a host file system with sparse files.
            std::filesystem::resize_file(m.host(drive_c, "sparse.bin"), std::uint64_t{3} << 30);
            test::write_file(m.host(drive_e, "held.bin"), std::string(300000, 'h'));
        }
        EXPECT_TRUE(m.io.space_of(drive_c));
        EXPECT_TRUE(m.io.space_of(drive_e, true));
        // With no delay between walks a request may start a new one, but it can still be answered
        // with the earlier figure, as the walk runs on another thread. So the loop asks again
        // until E matches, for 200 rounds of 5 ms at most.
        m.io.usage().set_refresh_after(std::chrono::milliseconds(0));
        for (int ask = 0; ask < 200 && volume_of(drive_e) != room(drive_e, std::nullopt); ask++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(volume_of(drive_c), room(drive_c, std::nullopt));
        EXPECT_EQ(volume_of(drive_e), room(drive_e, std::nullopt));
        EXPECT_EQ(volume_of(drive_c)[3], 1u << 30);
        // A host of 100,000 bytes past its reserve has that much free on every drive.
        disk = occupied(drive_c) + occupied(drive_e) + (64 << 20) + 100000;
        EXPECT_EQ(volume_of(drive_c), room(drive_c, std::nullopt));
        EXPECT_EQ(volume_of(drive_c)[3], 100000u);
        // Back to a roomy host, so that the card's own size is the bound in the next step.
        disk = std::uint64_t{8} << 30;
        // A card of 1 MiB with 300,000 bytes on it has what their blocks leave free, asked afresh
        // (as an install asks) or as the guest asks.
        m.io.set_memory_card_size(1 << 20);
        ASSERT_TRUE(m.io.space_of(drive_e));
        EXPECT_EQ(volume_of(drive_e), room(drive_e, 1 << 20));
        // Blocks round the file up, so this is a limit and not an equality: with blocks of 4096
        // bytes, 300,000 bytes take 74 of them, 303,104 bytes, and leave 745,472 of the 1,048,576.
        EXPECT_LE(volume_of(drive_e)[3], (1u << 20) - 300000);
        m.io.set_memory_card_size(0);
        // The query set above refers to locals of this loop body, so it has to be replaced before
        // they go out of scope.
        m.io.usage().set_host_space_query(common::free_space);
        // The ROM drive has nothing free.
        EXPECT_EQ(m.send(c, 7, kernel::ipc_arg(volume, 25, fs_flags(arg_des8))), 0);
        // 12 bytes past the id are its own 4 and the 8 of the size, which is where the free room
        // starts.
        EXPECT_EQ(words(m.read8(c, volume).substr(id_at + 12, 8)), (std::vector<std::uint32_t>{0, 0}));

        // The drive of an open file, whatever the case of its letter.
        test::write_file(m.host(drive_c, "x.txt"), "x");
        const std::int32_t f = m.open(c, 30, u"c:\\x.txt", share_any);
        ASSERT_GT(f, 0);
        // Starts at -1, which is no drive, so the 2 below must have been written by the request.
        const std::uint32_t number = m.des8_of(c, std::int32_t{-1});
        const std::uint32_t info = m.des8(c, "", 32);
        EXPECT_EQ(m.send(c, 82, kernel::ipc_arg(number, info, 0, static_cast<std::uint32_t>(f),
                                   fs_flags(arg_des8, arg_des8))),
            0);
        EXPECT_EQ(m.read_record<std::int32_t>(c, number), 2);
        EXPECT_EQ(words(m.read8(c, info)), with_spare({3, 0, 0x11, 0}));
        EXPECT_EQ(m.send(c, 82, kernel::ipc_arg(number, info, 0, 0x3333, fs_flags(arg_des8, arg_des8))), -8);
    }
}

// The four mounts differ in their bytes in the list, so each expected string shows both which
// drives were let through and that their values are unchanged.
TEST(fs_drives, drive_lists_by_flags_and_extended_queries) {
    fs_machine m(epoc94, {drive_c, drive_e, drive_z});
    // A hidden drive (attribute 0x04) beside the others.
    fs::create_directories(m.root / "h");
    ASSERT_TRUE(m.io.mount_host_dir(static_cast<drive_number>(7), drive_media::physical, 0x04, m.root / "h"));
    fs_client c = m.make_client();
    ASSERT_NE(m.connect(c), nullptr);
    const auto list = [&](std::uint32_t flags) {
        const std::uint32_t out = m.des8(c, "", 26);
        EXPECT_EQ(m.send(c, 5, kernel::ipc_arg(out, flags, fs_flags(arg_des8))), 0);
        return m.read8(c, out);
    };
    // Without flags the hidden drive is listed like the others.
    std::string all(26, '\0');
    all[2] = 0x11;
    all[4] = 0x21;
    all[7] = 0x01;
    all[25] = 0x12;
    EXPECT_EQ(list(0), all);
    std::string hidden(26, '\0');
    hidden[7] = 0x01;
    // 0x400 alone picks the hidden drives and leaves the rest at 0. With 0x40000 added the choice
    // is turned round, so the next list has all but H.
    EXPECT_EQ(list(0x400), hidden);
    std::string visible = all;
    visible[7] = 0;
    EXPECT_EQ(list(0x40400), visible);

    // The second argument picks what is asked about the drive, and with it the kind of descriptor.
    // This helper marks the destination as 8-bit, so query 0, which answers with 16-bit text, is
    // sent separately below.
    const auto query = [&](std::int32_t drive, std::uint32_t sub, std::uint32_t out) {
        return m.send(c, 127, kernel::ipc_arg(static_cast<std::uint32_t>(drive), sub, out, fs_flags(arg_int, arg_int, arg_des8)));
    };
    std::uint32_t out = m.des16(c, u"", 16);
    EXPECT_EQ(m.send(c, 127, kernel::ipc_arg(25, 0, out, fs_flags(arg_int, arg_int, arg_des16))), 0);
    // This is not the name that request 74 gives: there Z is "ROFS".
    EXPECT_EQ(m.read16(c, out), u"FAT32");
    out = m.des8(c, "", 24);
    EXPECT_EQ(query(2, 1, out), 0);
    const auto params = m.read_record<epoc::volume_io_param_record>(c, out);
    EXPECT_EQ(params.cluster_size, 4096u);
    EXPECT_EQ(params.max_file_size, 0xFFFFFFFFu);
    out = m.des8(c, "", 1);
    EXPECT_EQ(query(2, 3, out), 0);
    EXPECT_EQ(m.read8(c, out), std::string(1, '\1'));
    EXPECT_EQ(query(2, 9, out), 0);
    // Nothing is mounted as drive 11, so the answer is -1 whatever the query.
    EXPECT_EQ(query(11, 0, out), -1);

    // Before epoc93fp1 the flags change nothing.
    fs_machine old(epoc91, {drive_c, drive_z});
    fs_client d = old.make_client();
    ASSERT_NE(old.connect(d), nullptr);
    const std::uint32_t before = old.des8(d, "", 26);
    EXPECT_EQ(old.send(d, 5, kernel::ipc_arg(before, 0x400, fs_flags(arg_des8))), 0);
    // On epoc94 the flag 0x400 would leave C at 0, as C is not hidden. Here its byte is still
    // present, so the flag had no effect.
    EXPECT_EQ(old.read8(d, before)[2], 0x11);
}
