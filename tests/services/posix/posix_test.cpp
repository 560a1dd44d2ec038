// The EKA1 POSIX server over real sessions and host folders: the descriptor table's slots and
// limits, open's flag matrix against the host's own open(2) on a twin folder, guest blocks that
// run into an unmapped page, stat records against the host's stat(2), the other requests'
// errors, and snapshots that reopen the table.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

#include "kernel/kernel_obj.h"
#include "support/captured_log.h"
#include "posix_fixture.h"

using namespace ulmaro;
using service::posix_file_manager;

namespace {

constexpr std::int32_t ebadf = 9;

std::uint32_t stat_word(const std::array<std::uint8_t, 60> &record, std::size_t at) {
    std::uint32_t value = 0;
    // A copy, not a cast, because the byte array need not be aligned for a 32-bit read. The offset
    // may be at most 56 in a record of 60 bytes.
    std::memcpy(&value, record.data() + at, 4);
    return value;
}

} // namespace

TEST(posix_descriptor_table, slots_limits_and_shared_descriptions) {
    test::posix_drives drives("table");
    drives.put("c/one.txt", "one");
    posix_file_manager table(&drives.io);
    const common::guest_path one(u"C:\\one.txt");
    std::int32_t err = -1;
    // Descriptors count from 1; 0 is what open returns when it fails.
    for (std::int32_t fd = 1; fd <= 3; fd++) {
        EXPECT_EQ(table.open(one, 0x900, true, false, err), fd);
    }
    table.close(2, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(table.open(one, 0x900, true, false, err), 2) << "the lowest free slot";
    EXPECT_EQ(table.open(one, 0x900, true, false, err), 4) << "none free: the table grows";
    EXPECT_EQ(table.open(common::guest_path(u"C:\\missing.txt"), 0x900, true, false, err), 0);
    // The return value only says that the open failed, and the reason is in err: 2 for a file that
    // does not exist.
    EXPECT_EQ(err, 2);
    EXPECT_EQ(table.slot_count(), 5u) << "the slot a failed open appended stays, empty";
    EXPECT_EQ(table.find_free_descriptor(), 5);

    // dup2 limits and growth.
    EXPECT_EQ(table.dup2(1, 1), 0);
    // dup2 returns an error number, not a descriptor. The source must be open even when both
    // numbers are equal: 1 onto 1 passes, but 7 lies beyond the five slots.
    EXPECT_EQ(table.dup2(7, 7), ebadf);
    EXPECT_EQ(table.dup2(0, 3), ebadf);
    EXPECT_EQ(table.dup2(1, 0), ebadf);
    // One past the highest descriptor; 32768 itself is accepted further down.
    EXPECT_EQ(table.dup2(1, 32769), ebadf);
    EXPECT_EQ(table.dup2(1, 10), 0);
    // A target beyond the end grows the table just far enough: from 5 slots to 10, with 6 to 9
    // left empty.
    EXPECT_EQ(table.slot_count(), 10u);
    for (std::int32_t fd = 6; fd <= 9; fd++) {
        EXPECT_EQ(table.description(fd), nullptr) << fd;
    }
    EXPECT_EQ(table.description(10), table.description(1));

    // A shared description stays open until its last slot closes.
    std::array<std::uint8_t, 4> got{};
    table.close(1, err);
    EXPECT_EQ(table.read(10, 3, got.data(), err), 3u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 3), "one");
    // A failed read and a read at the end of a file both return 0, so err must be checked to tell
    // them apart.
    EXPECT_EQ(table.read(1, 1, got.data(), err), 0u);
    EXPECT_EQ(err, ebadf);
    EXPECT_EQ(table.write(10, 1, got.data(), err), 0u);
    EXPECT_EQ(err, ebadf) << "opened read-only";

    // One dup2 onto the last descriptor grows the table to its limit; opens still find the
    // free slots below it.
    EXPECT_EQ(table.dup2(10, 32768), 0);
    EXPECT_EQ(table.slot_count(), 32768u);
    // Slot 1 was freed by the close above and is again the lowest free one, although the table now
    // reaches to its limit.
    EXPECT_EQ(table.open(one, 0x900, true, false, err), 1);
    EXPECT_EQ(err, 0);
    std::optional<std::int32_t> copy = table.dup(10, err);
    // Slots 1 to 4 are in use and 5 is the empty one left by the failed open, so dup takes 5.
    EXPECT_EQ(copy, 5);
    // Each round fills the lowest free slot, until dup returns no value because all 32768 are
    // taken.
    while (copy) {
        copy = table.dup(10, err);
    }
    EXPECT_EQ(err, 24) << "EMFILE only when every slot is in use";
    EXPECT_EQ(table.open(one, 0x900, true, false, err), 0);
    EXPECT_EQ(err, 24);
    table.close(200, err);
    // With a full table, the one slot just closed is the only number dup can give.
    EXPECT_EQ(table.dup(10, err), 200);
}

TEST(posix_requests, open_flag_matrix_matches_the_host) {
    // The host's open(2) on the twin folder gives the expected result for each row. There are 2 x
    // 3 x 16 = 96 combinations, less the 16 that truncate with read-only access, which leaves 80.
    test::posix_rig rig("matrix");
    const std::filesystem::path twin = rig.drives.root / "twin";
    std::filesystem::create_directories(twin);
    const std::uint32_t byte = rig.client.alloc(4);
    const std::uint32_t z = rig.client.alloc(4);
    rig.client.pr->get_memory().write(z, "Z", 1);
    int row = 0;
    for (const bool exists : {false, true}) {
        for (std::int32_t access = 0; access <= 2; access++) {
            for (std::int32_t extra = 0; extra < 16; extra++) {
                // The four bits of extra select the four flags, so counting from 0 to 15 covers
                // each combination once.
                const bool create = extra & 1, exclusive = extra & 2, truncate = extra & 4, append = extra & 8;
                if (truncate && access == 0) {
                    continue; // the guest refuses what Linux allows
                }
                // Each row gets a fresh name, so nothing an earlier row wrote can affect a later
                // one.
                const std::string name = "f" + std::to_string(row++);
                if (exists) {
                    rig.drives.put("c/" + name, "abc");
                    std::ofstream(twin / name, std::ios::binary) << "abc";
                }
                // The guest's flag values differ from the host's, so both words are built from the
                // same choices. For access 2 with create and truncate the guest gets 2 | 0x200 |
                // 0x400 = 0x602, the host O_RDWR | O_CREAT | O_TRUNC.
                const std::int32_t flags = access | (create ? 0x200 : 0) | (exclusive ? 0x800 : 0) |
                    (truncate ? 0x400 : 0) | (append ? 0x8 : 0);
                const int host_flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) |
                    (create ? O_CREAT : 0) | (exclusive ? O_EXCL : 0) | (truncate ? O_TRUNC : 0) |
                    (append ? O_APPEND : 0);
                const std::string label = name + " flags 0x" + std::to_string(flags) + (exists ? " existing" : "");

                const test::posix_result opened = rig.open(std::u16string(name.begin(), name.end()), flags);
                const int host = ::open((twin / name).c_str(), host_flags, 0644);
                // errno is saved at once, because the checks that follow may make calls that
                // change it.
                const int host_err = host < 0 ? errno : 0;
                EXPECT_EQ(opened.completion, 0) << label;
                EXPECT_EQ(opened.err, host_err) << label;
                if (host < 0) {
                    EXPECT_EQ(opened.ret, -1) << label;
                    // A refused open must neither create a missing file nor remove one that was
                    // there.
                    EXPECT_EQ(std::filesystem::exists(rig.drives.root / "c" / name), exists) << label;
                    continue;
                }
                ASSERT_GT(opened.ret, 0) << label;
                EXPECT_EQ(opened.fid, opened.ret) << label;

                // Write, go back to the start and read one byte, on both sides.
                const test::posix_result wrote = rig.transfer(service::posix_write, opened.ret, z, 1);
                // With access 0 the write fails on both sides, and with access 1 the read below
                // does, so these rows also compare the errors for a descriptor opened the other
                // way.
                const ssize_t host_wrote = ::write(host, "Z", 1);
                EXPECT_EQ(wrote.ret, host_wrote) << label;
                EXPECT_EQ(wrote.err, host_wrote < 0 ? errno : 0) << label;
                // Going back to the start makes the append flag visible. For an existing "abc"
                // opened for reading and writing, the write leaves "abcZ" with append and "Zbc"
                // without, so the byte read next is 'a' or 'Z'.
                EXPECT_EQ(rig.on_fid(service::posix_lseek, opened.ret, 0, 0).ret, ::lseek(host, 0, SEEK_SET));
                // Clears the byte left by the previous row, which could otherwise pass for a
                // successful read.
                rig.client.pr->get_memory().write_value(byte, std::uint32_t{0});
                const test::posix_result read = rig.transfer(service::posix_read, opened.ret, byte, 1);
                char host_byte = 0;
                const ssize_t host_read = ::read(host, &host_byte, 1);
                EXPECT_EQ(read.ret, host_read) << label;
                EXPECT_EQ(read.err, host_read < 0 ? errno : 0) << label;
                // The count can be 0, as for a file just created with read-only access, and then
                // there is no byte to compare.
                if (host_read == 1) {
                    char guest_byte = 0;
                    rig.client.pr->get_memory().read(byte, &guest_byte, 1);
                    EXPECT_EQ(guest_byte, host_byte) << label;
                }
                // Both files are closed before their contents are compared, because written data
                // may still sit in a buffer while a file is open.
                EXPECT_EQ(rig.on_fid(service::posix_close, opened.ret).ret, 0) << label;
                ::close(host);
                std::ifstream twin_in(twin / name, std::ios::binary);
                EXPECT_EQ(rig.drives.contents("c/" + name), std::string(std::istreambuf_iterator<char>(twin_in), {}))
                    << label;
            }
        }
    }

    // What Linux does otherwise: access 3 and read-only truncation are refused before anything.
    rig.drives.put("c/kept.txt", "kept");
    // 3 is no valid access, and 0x403 adds truncation to it. 0x400 truncates with read-only
    // access, and 0x600 does the same with create.
    for (const std::int32_t flags : {3, 0x403, 0x400, 0x600}) {
        const test::posix_result refused = rig.open(u"kept.txt", flags);
        EXPECT_EQ(refused.err, 22) << flags;
        EXPECT_EQ(refused.fid, 0x3C3C3C3C) << "fid untouched";
    }
    EXPECT_EQ(rig.drives.contents("c/kept.txt"), "kept");
}

TEST(posix_requests, private_temporary_files) {
    // The folder is named after the third UID in lower-case hex without leading zeros: 0xABC gives
    // "abc", not "00000abc".
    for (const auto &[uid3, folder] : {std::pair{0x10203040u, "10203040"}, std::pair{0xABCu, "abc"}}) {
        test::posix_rig rig("tmp", uid3);
        const std::string file = std::string("c/private/") + folder + "/tmp/scratch";
        // With access 0 nothing has been put in place, so the open itself must create the file
        // although no create flag is given. With 1 and 2 it finds "old" and must empty it.
        for (const std::int32_t access : {0, 1, 2}) {
            if (access) {
                rig.drives.put(file, "old");
            }
            const test::posix_result opened = rig.open(u"scratch", 0x10000000 | access);
            EXPECT_EQ(opened.err, 0) << access;
            EXPECT_GT(opened.ret, 0);
            EXPECT_EQ(rig.drives.contents(file), "") << "created or emptied";
        }
        EXPECT_EQ(rig.open(u"scratch", 0x10000003).err, 22);
    }
}

TEST(posix_requests, blocks_that_run_into_an_unmapped_page) {
    test::posix_rig rig("edge");
    rig.drives.put("c/data.bin", std::string(64, 'd'));
    kernel_system &kern = *rig.client.machine.kern;
    // Only the first 0x1000 of the 0x2000 reserved bytes are committed, so end is the first
    // unmapped address and end - 1 the last valid one.
    auto *edge = kern.create<kernel::chunk>(kern.get_memory_system(), rig.client.pr, "edge", 0, 0x1000, 0x2000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t base = edge->base(rig.client.pr);
    const std::uint32_t end = base + 0x1000;
    ASSERT_EQ(rig.client.pr->translate_address(end), nullptr) << "the page after the chunk is unmapped";
    const test::posix_result opened = rig.open(u"data.bin", 2);
    ASSERT_GT(opened.ret, 0);

    // The errno word and the parameter block whole, or -6 and nothing written.
    const std::vector<std::uint8_t> filler(0x1000, 0xEE);
    // A known pattern over the whole page makes a partial write by a refused request visible.
    rig.client.pr->get_memory().write(base, filler.data(), 0x1000);
    // In turn: an errno word with two of its four bytes mapped, a block that starts 40 bytes
    // before the edge, a null errno word, an errno word that wraps past the top of the address
    // space, and a null block.
    for (const auto &[errno_at, params_at] :
        {std::pair{end - 2, rig.params}, std::pair{rig.errno_word, end - 40}, std::pair{0u, rig.params},
            std::pair{0xFFFFFFFDu, rig.params}, std::pair{rig.errno_word, 0u}}) {
        // send_at still writes the real block to rig.params, so only the addresses given to the
        // server are bad.
        EXPECT_EQ(rig.send_at(service::posix_getenv, rig.block(), errno_at, params_at).completion, -6) << errno_at;
    }
    std::vector<std::uint8_t> after(0x1000);
    rig.client.pr->get_memory().read(base, after.data(), 0x1000);
    EXPECT_EQ(after, filler);
    EXPECT_EQ(rig.client.read(rig.errno_word), 0x77777777) << "nothing written";

    // Data buffers: a read into one that crosses writes nothing; a write from one sends nothing.
    const test::posix_result read = rig.transfer(service::posix_read, opened.ret, end - 16, 32);
    // Half of the 32 bytes are mapped. The whole range must be checked before the first byte is
    // copied, or the filler would change.
    EXPECT_EQ(read.ret, -1);
    EXPECT_EQ(read.err, 14);
    rig.client.pr->get_memory().read(base, after.data(), 0x1000);
    EXPECT_EQ(after, filler);
    EXPECT_EQ(rig.transfer(service::posix_write, opened.ret, end - 16, 32).err, 14);
    EXPECT_EQ(rig.drives.contents("c/data.bin"), std::string(64, 'd'));
    // The range ends exactly at end, its last byte being end - 1, so the check must not refuse a
    // buffer that merely touches the edge.
    EXPECT_EQ(rig.transfer(service::posix_read, opened.ret, end - 16, 16).ret, 16) << "up to the edge";

    // Both ends mapped, the page between them not.
    service::posix_params p;
    auto *holed = kern.create<kernel::chunk>(kern.get_memory_system(), rig.client.pr, "holed", 0, 0, 0x3000, 3,
        kernel::chunk_type::disconnected, kernel::chunk_access::local, kernel::chunk_named);
    // Pages one and three are committed, and 0x1000 to 0x1FFF between them stays unmapped.
    ASSERT_TRUE(holed->commit_range(0, 0x1000));
    ASSERT_TRUE(holed->commit_range(0x2000, 0x1000));
    const std::uint32_t hole = holed->base(rig.client.pr);
    ASSERT_EQ(rig.client.pr->translate_address(hole + 0x1000), nullptr);
    // The buffer runs from 0xF00 to 0x2100, so its first and last bytes are both mapped. A check
    // of the two ends alone would let it through; each page in between has to be looked at.
    EXPECT_EQ(rig.transfer(service::posix_read, opened.ret, hole + 0xF00, 0x1200).err, 14);
    EXPECT_EQ(rig.transfer(service::posix_write, opened.ret, hole + 0xF00, 0x1200).err, 14);
    EXPECT_EQ(rig.transfer(service::posix_write, opened.ret, 0, 0).ret, 0) << "length 0 checks nothing";
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so an end computed that way would lie below the start.
    EXPECT_EQ(rig.transfer(service::posix_read, opened.ret, 0xFFFFFFF0u, 0x20).err, 14) << "wraps";

    // Stat records.
    p = rig.block();
    p.fid = opened.ret;
    // A record takes 60 bytes, and only 59 are left here; end - 60 below fits exactly.
    p.buffer = end - 59;
    EXPECT_EQ(rig.send(service::posix_fstat, p).err, 14);
    EXPECT_EQ(rig.on_path(service::posix_stat_path, u"data.bin", end - 30).err, 14);
    EXPECT_EQ(rig.on_path(service::posix_stat_path, u"data.bin", end - 60).err, 0);
    rig.client.pr->get_memory().read(base, after.data(), 0x1000);
    EXPECT_NE(after, filler);

    // Paths: 255 units and a NUL pass; 256 units, or a path into the unmapped page, do not.
    const std::u16string longest = u"C:\\" + std::u16string(252, u'n');
    // The drive prefix of 3 units and 252 letters make 255. Error 2 proves that the path was
    // accepted and looked up, while 14 would mean that it could not be read.
    EXPECT_EQ(rig.on_path(service::posix_unlink, longest).err, 2) << "read whole, then not found";
    EXPECT_EQ(rig.on_path(service::posix_unlink, longest + u"n").err, 14);
    const std::u16string tail = u"C:\\x";
    // The four units of the tail take 8 bytes and fill the page to its last byte, so the search
    // for the NUL runs into the unmapped page.
    rig.client.pr->get_memory().write(end - 8, tail.data(), 8);
    p = rig.block();
    p.wide_path = end - 8;
    EXPECT_EQ(rig.send(service::posix_unlink, p).err, 14) << "no NUL before the unmapped page";
}

TEST(posix_requests, stat_records_match_the_host) {
    test::posix_rig rig("stat");
    const std::filesystem::path big = rig.drives.root / "c" / "big.bin";
    {
        std::ofstream(big, std::ios::binary).put('x');
    }
    // Growing the file this way changes its size without writing five gigabytes of data. The size
    // is chosen not to fit a signed 32-bit field.
    std::filesystem::resize_file(big, 5'000'000'000ULL);
    rig.drives.put("e/System/small.txt", "hello");
    const std::uint32_t record_at = rig.client.alloc(60);
    auto record = [&](const std::u16string &path) {
        std::array<std::uint8_t, 60> bytes{};
        // The fill shows which bytes the server wrote: a field it skipped would come back as
        // 0xCCCCCCCC and not as 0.
        bytes.fill(0xCC);
        rig.client.pr->get_memory().write(record_at, bytes.data(), 60);
        const test::posix_result result = rig.on_path(service::posix_stat_path, path, record_at);
        EXPECT_EQ(result.ret, 0);
        EXPECT_EQ(result.err, 0);
        rig.client.pr->get_memory().read(record_at, bytes.data(), 60);
        return bytes;
    };
    struct ::stat host {};
    // Taken after the resize, which changes the modification time compared below.
    ASSERT_EQ(::stat(big.c_str(), &host), 0);
    const auto sparse = record(u"big.bin");
    // The low half of the first word is the drive number counted from A: as 0, so C: gives 2 and
    // E: gives 4.
    EXPECT_EQ(stat_word(sparse, 0) & 0xFFFF, 2u);
    // A file has 0x8000 in its mode and a folder 0x4000, the usual type bits; the remaining 0x80
    // is the same for both.
    EXPECT_EQ(stat_word(sparse, 4), 0x8080u);
    // The size field is capped at the largest signed 32-bit value instead of being cut to its low
    // bits.
    EXPECT_EQ(stat_word(sparse, 16), 0x7FFFFFFFu);
    // The block count comes from the real size and not from the capped one: 5,000,000,000 / 512 =
    // 9,765,625.
    EXPECT_EQ(stat_word(sparse, 48), 9'765'625u);
    EXPECT_EQ(stat_word(sparse, 44), 512u);
    // The modification time fills all three time fields; the word after each of them stays 0.
    for (const std::size_t at : {20u, 28u, 36u}) {
        EXPECT_EQ(stat_word(sparse, at), static_cast<std::uint32_t>(host.st_mtime)) << at;
    }
    for (const std::size_t at : {24u, 32u, 40u, 52u, 56u}) {
        EXPECT_EQ(stat_word(sparse, at), 0u) << at;
    }
    EXPECT_EQ(stat_word(sparse, 8), 1u) << "one link, the rest of the word 0";

    const auto small = record(u"E:\\System\\small.txt");
    EXPECT_EQ(stat_word(small, 0), 4u);
    // The drive number appears a second time, in the upper half of this word.
    EXPECT_EQ(stat_word(small, 12) >> 16, 4u);
    EXPECT_EQ(stat_word(small, 16), 5u);
    // Blocks are rounded up: 5 bytes take one block of 512.
    EXPECT_EQ(stat_word(small, 48), 1u);
    const auto folder = record(u"E:\\System");
    EXPECT_EQ(stat_word(folder, 4), 0x4080u);

    std::array<std::uint8_t, 60> untouched{};
    untouched.fill(0xCC);
    rig.client.pr->get_memory().write(record_at, untouched.data(), 60);
    EXPECT_EQ(rig.on_path(service::posix_stat_path, u"nothing", record_at).err, 2);
    std::array<std::uint8_t, 60> read_back{};
    rig.client.pr->get_memory().read(record_at, read_back.data(), 60);
    // A failed stat leaves the guest's record as it was.
    EXPECT_EQ(read_back, untouched);

    // Fstat describes the file as the drive sees it.
    const test::posix_result opened = rig.open(u"E:\\System\\small.txt", 2);
    service::posix_params p = rig.block();
    p.fid = opened.ret;
    p.buffer = record_at;
    EXPECT_EQ(rig.send(service::posix_fstat, p).ret, 0);
    rig.client.pr->get_memory().read(record_at, read_back.data(), 60);
    EXPECT_EQ(stat_word(read_back, 16), 5u);
    // Descriptor 0 is never handed out, so fstat refuses it like a closed one.
    p.fid = 0;
    EXPECT_EQ(rig.send(service::posix_fstat, p).err, ebadf);
}

TEST(posix_requests, errors_of_the_other_requests) {
    test::posix_rig rig("errors");
    rig.drives.put("c/file.txt", "0123456789");
    const test::posix_result opened = rig.open(u"file.txt", 2);
    // The rows below name descriptor 1 directly and depend on this.
    ASSERT_EQ(opened.ret, 1);
    const std::uint32_t buffer = rig.client.alloc(16);
    struct row {
        const char *what;
        test::posix_result result;
        std::int32_t ret;
        std::int32_t err;
    };
    // The requests run here, in the order written, and are only checked afterwards. The order
    // matters: dup gives 2 because only 1 is open, the unlink of "a" needs the folders made before
    // it, and chdir comes last so that the other relative names resolve from C:\. "From the end"
    // seeks to 10 - 4 = 6.
    const row rows[] = {
        {"close 0", rig.on_fid(service::posix_close, 0), -1, ebadf},
        {"read 0", rig.transfer(service::posix_read, 0, buffer, 4), -1, ebadf},
        {"write 0", rig.transfer(service::posix_write, 0, buffer, 4), -1, ebadf},
        {"lseek 0", rig.on_fid(service::posix_lseek, 0, 0, 0), -1, ebadf},
        {"dup 0", rig.on_fid(service::posix_dup, 0), -1, ebadf},
        {"dup2 0", rig.on_fid(service::posix_dup2, 0, 3), -1, ebadf},
        {"whence 3", rig.on_fid(service::posix_lseek, 1, 4, 3), -1, 22},
        {"before the start", rig.on_fid(service::posix_lseek, 1, -1, 0), -1, 22},
        {"from the end", rig.on_fid(service::posix_lseek, 1, -4, 2), 6, 0},
        {"dup", rig.on_fid(service::posix_dup, 1), 2, 0},
        {"dup2", rig.on_fid(service::posix_dup2, 1, 7), 7, 0},
        {"mkdir three levels", rig.on_path(service::posix_mkdir, u"a\\b\\c"), 0, 0},
        {"mkdir of a file", rig.on_path(service::posix_mkdir, u"file.txt"), -1, 17},
        {"unlink a folder", rig.on_path(service::posix_unlink, u"a"), -1, 21},
        {"unlink nothing", rig.on_path(service::posix_unlink, u"nothing"), -1, 2},
        {"chdir to a file", rig.on_path(service::posix_chdir, u"file.txt"), -1, 20},
        {"chdir to nothing", rig.on_path(service::posix_chdir, u"nothing"), -1, 2},
        {"getenv", rig.on_path(service::posix_getenv, u"PATH"), 0, 0},
        {"chdir", rig.on_path(service::posix_chdir, u"a\\b"), 0, 0},
    };
    for (const row &r : rows) {
        // Failed calls also complete with 0; their error travels in the errno word.
        EXPECT_EQ(r.result.completion, 0) << r.what;
        EXPECT_EQ(r.result.ret, r.ret) << r.what;
        EXPECT_EQ(r.result.err, r.err) << r.what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(rig.drives.root / "c/a/b/c"));
    EXPECT_EQ(rig.svr->working_directory().text(), u"C:\\a\\b");
    EXPECT_EQ(rig.on_path(service::posix_mkdir, u"d").ret, 0);
    EXPECT_TRUE(std::filesystem::is_directory(rig.drives.root / "c/a/b/d")) << "relative to the new folder";
    EXPECT_EQ(rig.on_path(service::posix_unlink, u"C:\\file.txt").err, 0);
    EXPECT_FALSE(std::filesystem::exists(rig.drives.root / "c/file.txt"));
    // An unknown function is different: it shows in the completion itself, and not through errno.
    EXPECT_EQ(rig.client.send(rig.ss, 2, test::ipc_args(rig.errno_word, rig.params)), -5) << "no handler";

    // A path that climbs above the drive's root stays on the drive.
    rig.drives.put("outside.txt", "host");
    // The file lies in the scratch folder beside "c", the host folder of drive C:. If ".." could
    // climb above the drive's root, either path would reach it and delete it.
    EXPECT_NE(rig.on_path(service::posix_unlink, u"C:\\..\\outside.txt").err, 0);
    EXPECT_NE(rig.on_path(service::posix_unlink, u"..\\..\\..\\..\\outside.txt").err, 0);
    EXPECT_EQ(rig.drives.contents("outside.txt"), "host");

    // The working directory of an image path.
    rig.svr->set_working_directory(common::guest_path(u"E:\\System\\Apps\\Game\\Game.app"));
    // The folder becomes the root of the image's drive, not the folder the image is in.
    EXPECT_EQ(rig.svr->working_directory().text(), u"E:\\");
    rig.svr->set_working_directory(common::guest_path(u"Game.app"));
    // Without a drive in the path, only the root separator is left.
    EXPECT_EQ(rig.svr->working_directory().text(), u"\\");
}

TEST(posix_snapshot, the_table_comes_back_shared_and_positioned) {
    test::captured_log log;
    test::posix_rig rig("snapshot");
    rig.drives.put("c/shared.txt", "0123456789");
    rig.drives.put("c/gone.txt", "gone");
    rig.drives.put("c/log.txt", "log:");
    ASSERT_EQ(rig.open(u"shared.txt", 2).ret, 1);
    ASSERT_EQ(rig.open(u"gone.txt", 0).ret, 2);
    // 0x9 is access 1 for writing with the append flag 0x8.
    ASSERT_EQ(rig.open(u"log.txt", 0x9).ret, 3) << "write-only, appending";
    EXPECT_EQ(rig.on_fid(service::posix_dup2, 1, 5).ret, 5);
    EXPECT_EQ(rig.on_fid(service::posix_close, 1).ret, 0);
    // Descriptors 1 and 5 now share one description again, with 1 as the copy, so the save must
    // handle a shared description whichever slot came first.
    EXPECT_EQ(rig.on_fid(service::posix_dup2, 5, 1).ret, 1) << "5 onto a lower number";
    EXPECT_EQ(rig.on_fid(service::posix_lseek, 1, 4, 0).ret, 4);
    const std::uint32_t text = rig.client.alloc(8);
    rig.client.pr->get_memory().write(text, "more", 4);
    EXPECT_EQ(rig.transfer(service::posix_write, 3, text, 4).ret, 4);
    EXPECT_EQ(rig.on_path(service::posix_mkdir, u"folder").ret, 0);
    // The working folder is changed before the save because it is part of the saved state. Names
    // used after this need the full path.
    EXPECT_EQ(rig.on_path(service::posix_chdir, u"folder").ret, 0);

    kernel::state_archive archive;
    rig.svr->do_state(archive);
    EXPECT_EQ(rig.drives.contents("c/log.txt"), "log:more") << "buffered data reaches the host file at the save";
    // Removed between save and load, so that reopening it has to fail while the rest of the table
    // is still restored.
    std::filesystem::remove(rig.drives.root / "c/gone.txt");

    // The table and folder change after the save; the load brings back what was saved.
    for (const std::int32_t fd : {1, 3, 5}) {
        // Descriptor 2 stays open on purpose, so the load also has to deal with a slot that is in
        // use.
        EXPECT_EQ(rig.on_fid(service::posix_close, fd).ret, 0) << fd;
    }
    // Slot 1 now holds a different, read-only description of the same file at position 0, which
    // the load must replace with the saved one.
    EXPECT_EQ(rig.open(u"C:\\shared.txt", 0).ret, 1);
    EXPECT_EQ(rig.on_path(service::posix_chdir, u"C:\\").ret, 0);
    service::posix_server *restored = rig.svr;
    archive.loading = true;
    // With loading set, the same call reads the archive and replaces the server's state.
    restored->do_state(archive);
    posix_file_manager &table = restored->files();
    EXPECT_EQ(restored->working_directory().text(), u"C:\\folder");
    // Slots 2 and 4 are empty but still counted, so descriptor 5 keeps its number.
    EXPECT_EQ(table.slot_count(), 5u);
    ASSERT_NE(table.description(1), nullptr);
    EXPECT_EQ(table.description(1), table.description(5));
    EXPECT_EQ(table.description(2), nullptr) << "removed before the load";
    EXPECT_EQ(log.count("Can't reopen C:\\gone.txt for a loaded snapshot"), 1);
    EXPECT_EQ(table.description(4), nullptr);
    std::int32_t err = 0;
    // The seek to 4 was made through descriptor 1 before the save; reading it through 5 shows that
    // the position belongs to the shared description.
    EXPECT_EQ(table.tell(5, err), 4u) << "at the saved position";
    std::array<std::uint8_t, 2> two{};
    EXPECT_EQ(table.read(1, 2, two.data(), err), 2u);
    // The two bytes read through descriptor 1 moved the position from 4 to 6 for both.
    EXPECT_EQ(table.tell(5, err), 6u) << "one file behind both";
    // The buffer holds "45", the bytes at positions 4 and 5 of shared.txt, so this writes the
    // single character '4'.
    EXPECT_EQ(table.write(3, 1, two.data(), err), 1u);
    EXPECT_EQ(table.read(3, 1, two.data(), err), 0u);
    EXPECT_EQ(err, ebadf) << "still write-only";
    ASSERT_NE(table.description(3), nullptr);
    EXPECT_EQ(table.description(3)->handle->file_mode(), 0xC00);
    table.close(3, err);
    // The '4' lands after "log:more", so the reopened file kept its earlier content and is written
    // at its end.
    EXPECT_EQ(rig.drives.contents("c/log.txt"), "log:more4") << "reopened appending";

    kernel::state_archive wrong;
    // The archive holds typed values, and this plain int is not the type the table reads first.
    // The load throws on the mismatch instead of going on with a wrong value.
    wrong.values.emplace_back(42);
    wrong.loading = true;
    EXPECT_THROW(table.snapshot_state(wrong), std::bad_any_cast);
}
