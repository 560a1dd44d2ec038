// Host files once open (seek, close, resize, flush) and host folders listed as guest directories.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/crc.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"
#include "vfs/physical_file.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using common::guest_path;
namespace fs = std::filesystem;

namespace {

struct host_files : ::testing::Test {
    test::scratch_dir root{"vfs-files"};
    physical_file_system pfs{epoc94, ""};

    void SetUp() override {
        ASSERT_TRUE(pfs.mount_volume(drive_c, drive_media::physical, internal, root / ""));
        test::write_file(root / "ten.bin", "0123456789");
    }

    std::unique_ptr<file> open(const char16_t *path, std::uint32_t mode) {
        return pfs.open_file(guest_path(path), mode);
    }
};

std::string uid_file(std::uint32_t uid1, std::uint32_t uid2, std::uint32_t uid3, bool good_checksum) {
    std::uint32_t words[4] = {uid1, uid2, uid3, 0};
    words[3] = common::uid_checksum(words) + (good_checksum ? 0 : 1);
    std::string bytes(reinterpret_cast<const char *>(words), sizeof(words));
    return bytes + "body";
}

std::set<std::string> list_names(directory &dir) {
    std::set<std::string> names;
    while (auto entry = dir.get_next_entry()) {
        names.insert(entry->name.string());
    }
    return names;
}

} // namespace

TEST_F(host_files, seek_edge_cases) {
    auto f = open(u"c:\\ten.bin", read_mode | bin_mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->seek(4, file_seek_mode::beg), 4);
    {
        test::captured_log log;
        EXPECT_EQ(f->seek(-1, file_seek_mode::beg), -1);
        EXPECT_EQ(log.count("Attempting to seek set with negative offset (-1)"), 1);
    }
    EXPECT_EQ(f->tell(), 4u);
    {
        test::captured_log log;
        EXPECT_EQ(f->seek(0, file_seek_mode::address), -1);
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(f->seek(2, file_seek_mode::cur), 6);
    EXPECT_EQ(f->seek(-3, file_seek_mode::end), 7);
    EXPECT_EQ(f->seek(0, static_cast<file_seek_mode>(7)), 10); // unknown modes seek from the end
    EXPECT_EQ(f->seek(3, file_seek_mode::beg), 3);
    EXPECT_EQ(f->size(), 10u);
    EXPECT_EQ(f->tell(), 3u); // size does not move the position
    EXPECT_TRUE(f->valid());
    EXPECT_TRUE(f->flush()); // nothing to flush on a read-only file
}

TEST_F(host_files, closed_files_answer_harmlessly) {
    auto f = open(u"c:\\ten.bin", read_mode);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->close());
    char buf[4];
    {
        test::captured_log log;
        EXPECT_EQ(f->read(buf, 1, 4), 0u);
        EXPECT_EQ(log.count("File c:\\ten.bin closed but operation still continues"), 1);
        EXPECT_EQ(log.count("File c:\\ten.bin has no host handle open"), 1);
    }
    {
        test::captured_log log;
        EXPECT_TRUE(f->close());
        EXPECT_EQ(log.count("closed but operation still continues"), 1);
        EXPECT_EQ(log.count("has no host handle open"), 0);
    }
    EXPECT_FALSE(f->valid());
    EXPECT_EQ(f->seek(0, file_seek_mode::beg), -1);
    EXPECT_FALSE(f->flush());

    // A file made directly from a host path that does not open is still handed out.
    auto direct = create_physical_file(root / "absent.bin", read_mode | bin_mode);
    ASSERT_NE(direct, nullptr);
    EXPECT_FALSE(direct->valid());
}

TEST_F(host_files, resize_keeps_the_position) {
    {
        auto f = open(u"c:\\ten.bin", read_mode);
        EXPECT_FALSE(f->resize(4)); // not opened for writing
        EXPECT_TRUE(f->valid());
    }
    auto f = open(u"c:\\ten.bin", read_mode | write_mode | bin_mode);
    ASSERT_NE(f, nullptr);
    f->seek(8, file_seek_mode::beg);
    EXPECT_TRUE(f->resize(4));
    EXPECT_EQ(f->tell(), 8u);
    char buf[4];
    EXPECT_EQ(f->read(buf, 1, 4), 0u);
    EXPECT_EQ(f->size(), 4u);
    EXPECT_TRUE(f->resize(6));
    f->seek(0, file_seek_mode::beg);
    char all[8] = {};
    EXPECT_EQ(f->read(all, 1, 8), 6u);
    EXPECT_EQ(std::string(all, 6), std::string("0123\0\0", 6));
    EXPECT_TRUE(f->flush());
}

// With a host file-size limit of 4 KiB standing in for a full disk: a write the host takes in
// part answers what it took, and the file keeps why; bytes the stream buffered that cannot be
// stored make the flush fail, or the close when no flush came first; and a whole-file
// replacement whose content cannot all be stored keeps the file it was to replace, leaving
// nothing beside it. Each step runs in a child that has the limit and answers which failed.
TEST_F(host_files, what_a_full_disk_does_not_take_is_said) {
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, internal, root / ""));
    test::write_file(root / "kept.bin", "kept");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The number of the first step that did not answer as it should, 0 when all did.
        int step = 0;
        int first_failed = 0;
        const auto check = [&](bool answered) {
            step++;
            if (!answered && first_failed == 0) {
                first_failed = step;
            }
        };
        const std::string block(8192, 'b');
        auto big = open(u"c:\\big.bin", write_mode | bin_mode);
        check(big->write(block.data(), 1, 8192) == 4096);
        check(big->last_error() == EFBIG);
        check(big->write(block.data(), 1, 100) == 100);
        check(!big->flush());
        check(big->close());
        auto unflushed = open(u"c:\\unflushed.bin", write_mode | bin_mode);
        unflushed->seek(4096, file_seek_mode::beg);
        check(unflushed->write(block.data(), 1, 100) == 100);
        check(!unflushed->close());
        check(!replace_guest_file(io, guest_path(u"C:\\kept.bin"), [&](file &out) {
            return out.write(block.data(), 1, 4096) == 4096 && out.write("x", 1, 1) == 1;
        }));
        check(replace_guest_file(io, guest_path(u"C:\\small.bin"), [&](file &out) {
            return out.write("small", 1, 5) == 5;
        }));
        std::_Exit(first_failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the first step that did not answer as it should";
    EXPECT_EQ(test::read_file(root / "kept.bin"), "kept");
    EXPECT_EQ(test::read_file(root / "small.bin"), "small");
    EXPECT_FALSE(fs::exists(root / "kept.bin.tmp"));
    io.shutdown();
}

TEST_F(host_files, listings_filter_by_attribute_and_pattern) {
    fs::create_directories(root / "d/sub1");
    fs::create_directories(root / "d/Sub2");
    test::write_file(root / "d/a.txt", "a");
    test::write_file(root / "d/B.TXT", "b");
    test::write_file(root / "d/c.dat", "c");

    const std::set<std::string> everything{"sub1", "Sub2", "a.txt", "B.TXT", "c.dat"};
    const struct {
        const char16_t *path;
        std::uint32_t attrib;
        std::set<std::string> names;
    } cases[] = {
        {u"c:\\d\\", 0, everything},
        {u"c:\\D", 0, {"d"}}, // no separator after the folder: the last name is the pattern
        {u"c:\\d\\*", include_file | include_dir, everything},
        {u"c:\\d\\", include_file, {"a.txt", "B.TXT", "c.dat"}},
        {u"c:\\d\\", include_dir, {"sub1", "Sub2"}},
        {u"c:\\d\\*.TXT", 0, {"a.txt", "B.TXT"}},
        {u"c:\\d\\sub?", include_dir, {"sub1", "Sub2"}},
    };
    for (const auto &c : cases) {
        auto dir = pfs.open_directory(guest_path(c.path), {}, c.attrib);
        ASSERT_NE(dir, nullptr) << guest_path(c.path).string();
        EXPECT_EQ(list_names(*dir), c.names) << guest_path(c.path).string();
    }
    EXPECT_EQ(pfs.open_directory(guest_path(u"c:\\nowhere\\"), {}, 0), nullptr);
    {
        test::captured_log log;
        physical_directory on_file(pfs, root / "ten.bin", guest_path(u"c:\\ten.bin\\"), "*", 0, {});
        EXPECT_FALSE(on_file.get_next_entry());
        EXPECT_EQ(log.count("Unable to open directory " + root / "ten.bin"), 1);
    }
    EXPECT_EQ(pfs.open_directory(guest_path(u"c:\\..\\"), {}, 0), nullptr);

    // The root lists with its root path as folder; entries carry full guest paths.
    auto top = pfs.open_directory(guest_path(u"c:\\*"), {}, include_dir);
    ASSERT_NE(top, nullptr);
    const auto d = top->get_next_entry();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->full_path.text(), u"c:\\d");
    EXPECT_EQ(d->type, io_component_type::dir);
}

TEST_F(host_files, peek_does_not_consume) {
    fs::create_directories(root / "p");
    test::write_file(root / "p/one", "1");
    test::write_file(root / "p/two", "2");
    auto dir = pfs.open_directory(guest_path(u"c:\\p\\"), {}, 0);
    ASSERT_NE(dir, nullptr);
    const auto first = dir->peek_next_entry();
    ASSERT_TRUE(first);
    EXPECT_EQ(dir->peek_next_entry()->name, first->name);
    EXPECT_EQ(dir->get_next_entry()->name, first->name);
    const auto second = dir->get_next_entry();
    ASSERT_TRUE(second);
    EXPECT_NE(second->name, first->name);
    EXPECT_FALSE(dir->peek_next_entry());
    EXPECT_FALSE(dir->get_next_entry());
}

TEST_F(host_files, uid_filter_reads_the_header) {
    const std::uint32_t x = 0x1000008D;
    fs::create_directories(root / "u/folder");
    test::write_file(root / "u/match.app", uid_file(0x10000079, x, 0x10005678, true));
    test::write_file(root / "u/other.app", uid_file(0x10000079, x + 1, 0x10005678, true));
    test::write_file(root / "u/badsum.app", uid_file(0x10000079, x, 0x10005678, false));
    test::write_file(root / "u/short.app", std::string(10, '\x8d'));
    auto dir = pfs.open_directory(guest_path(u"c:\\u\\"), {0, x, 0}, filter_uid | include_file);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(list_names(*dir), std::set<std::string>{"match.app"});

    // Without any UID asked for, filter_uid checks nothing.
    auto all = pfs.open_directory(guest_path(u"c:\\u\\"), {}, filter_uid | include_file | include_dir);
    EXPECT_EQ(list_names(*all).size(), 5u);
}
