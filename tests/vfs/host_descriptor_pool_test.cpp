// Files held open for the guest sharing a small pool of host descriptors: each reads and writes
// where it was after giving its descriptor back, a file opened to be overwritten is not
// truncated when it opens again, and removals and moves of open files keep what the host's own
// descriptors would.

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/cvt.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using common::guest_path;

namespace {

constexpr std::size_t pool_limit = 4;
constexpr std::uint32_t pooled_read = read_mode | bin_mode | pooled_descriptor_mode;

// Descriptors the process has open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            count++;
        }
        closedir(d);
    }
    return count;
}

struct pooled_files : ::testing::Test {
    test::scratch_dir root{"vfs-pool"};
    physical_file_system pfs{epoc94, "", std::make_shared<host_descriptor_pool>(pool_limit)};

    void SetUp() override {
        ASSERT_TRUE(pfs.mount_volume(drive_c, drive_media::physical, internal, root / ""));
    }

    std::unique_ptr<file> open(const std::string &name, std::uint32_t mode) {
        return pfs.open_file(guest_path(common::utf8_to_utf16("c:\\" + name)), mode);
    }
    std::string contents(const std::string &name) { return test::read_file(root / name); }

    std::string read(file &f, std::uint32_t count) {
        std::string out(count, '\0');
        out.resize(f.read(out.data(), 1, static_cast<std::int32_t>(count)));
        return out;
    }
    // Uses enough other pooled files that every earlier one gave its descriptor back.
    void crowd_out() {
        for (std::size_t i = 0; i < pool_limit; i++) {
            const std::string name = "crowd" + std::to_string(i);
            test::write_file(root / name, "x");
            crowd.push_back(open(name, pooled_read));
            ASSERT_NE(crowd.back(), nullptr);
            read(*crowd.back(), 1);
        }
    }

    std::vector<std::unique_ptr<file>> crowd;
};

}  // namespace

TEST_F(pooled_files, many_files_share_the_descriptors_and_keep_their_positions) {
    constexpr int count = 64;
    const std::size_t before = open_descriptors();
    std::vector<std::unique_ptr<file>> files;
    for (int i = 0; i < count; i++) {
        const std::string name = "f" + std::to_string(i);
        test::write_file(root / name, name + ":0123456789");
        files.push_back(open(name, pooled_read));
        ASSERT_NE(files.back(), nullptr) << name;
    }
    // Each file read two bytes at a time, round after round, from where its last read ended.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < count; i++) {
            const std::string name = "f" + std::to_string(i);
            const std::string whole = name + ":0123456789";
            EXPECT_EQ(read(*files[i], 2), whole.substr(2 * round, 2)) << name;
        }
    }
    EXPECT_EQ(files[5]->tell(), 6u);
    EXPECT_EQ(files[5]->size(), 13u);
    EXPECT_EQ(files[5]->seek(-3, file_seek_mode::end), 10);
    EXPECT_EQ(read(*files[5], 9), "789");
    EXPECT_LE(pfs.descriptor_pool().open_count(), pool_limit);
    EXPECT_LE(open_descriptors(), before + pool_limit);
    EXPECT_EQ(pfs.descriptor_pool().member_count(), static_cast<std::size_t>(count));
    files.clear();
    EXPECT_EQ(pfs.descriptor_pool().member_count(), 0u);
    EXPECT_EQ(pfs.descriptor_pool().open_count(), 0u);
}

TEST_F(pooled_files, written_files_open_again_without_losing_data) {
    struct written {
        const char *name;
        std::uint32_t mode;
        const char *after_first;
        const char *expected;
    };
    // Overwrite ("w+"), read-write ("r+") over "abcdef", and append ("ab+") after "abcdef".
    const written cases[] = {
        {"over", write_mode | bin_mode | pooled_descriptor_mode, "first", "firstsecond"},
        {"update", read_mode | write_mode | bin_mode | pooled_descriptor_mode, "firstf", "firstsecond"},
        {"append", append_mode | bin_mode | pooled_descriptor_mode, "abcdeffirst", "abcdeffirstsecond"},
    };
    for (const written &c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(root / c.name, "abcdef");
        auto f = open(c.name, c.mode);
        ASSERT_NE(f, nullptr);
        f->write("first", 1, 5);
        crowd_out();
        EXPECT_TRUE(f->flush());
        EXPECT_EQ(contents(c.name), c.after_first);
        f->write("second", 1, 6);
        crowd_out();
        f.reset();
        EXPECT_EQ(contents(c.name), c.expected);
        crowd.clear();
    }
}

TEST_F(pooled_files, a_removed_open_file_reads_on_until_it_closes) {
    test::write_file(root / "doomed", "kept data");
    auto f = open("doomed", pooled_read);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read(*f, 4), "kept");
    crowd_out();
    bool in_use = true;
    ASSERT_TRUE(pfs.remove_entry(guest_path(u"c:\\doomed"), in_use));
    EXPECT_FALSE(in_use);
    EXPECT_FALSE(std::filesystem::exists(root / "doomed"));
    // A new file of the name is another file.
    test::write_file(root / "doomed", "new");
    crowd_out();
    EXPECT_EQ(read(*f, 5), " data");
    EXPECT_EQ(pfs.descriptor_pool().held_count(), 1u);

    // Past their share, open files are not removed.
    std::vector<std::unique_ptr<file>> removed;
    std::size_t refused = 0;
    for (int i = 0; i < 4; i++) {
        const std::string name = "r" + std::to_string(i);
        test::write_file(root / name, "r");
        removed.push_back(open(name, pooled_read));
        if (!pfs.remove_entry(guest_path(common::utf8_to_utf16("c:\\" + name)), in_use)) {
            refused++;
            EXPECT_TRUE(in_use);
            EXPECT_TRUE(std::filesystem::exists(root / name));
        }
    }
    EXPECT_EQ(pfs.descriptor_pool().held_count(), pfs.descriptor_pool().held_limit());
    EXPECT_EQ(refused, 4 - (pfs.descriptor_pool().held_limit() - 1));
    f.reset();
    EXPECT_EQ(pfs.descriptor_pool().held_count(), pfs.descriptor_pool().held_limit() - 1);
}

TEST_F(pooled_files, open_files_follow_their_moves) {
    std::filesystem::create_directories(root / "dir");
    test::write_file(root / "dir/inner", "inner data");
    test::write_file(root / "alone", "alone data");
    test::write_file(root / "target", "target data");
    auto inner = open("dir\\inner", pooled_read);
    auto alone = open("alone", pooled_read);
    auto target = open("target", pooled_read);
    ASSERT_TRUE(inner && alone && target);
    EXPECT_EQ(read(*inner, 6), "inner ");
    EXPECT_EQ(read(*alone, 6), "alone ");
    EXPECT_EQ(read(*target, 7), "target ");
    crowd_out();
    ASSERT_TRUE(pfs.move(guest_path(u"c:\\dir"), guest_path(u"c:\\moved")));
    // A move over an open file: that file keeps its own data.
    ASSERT_TRUE(pfs.move(guest_path(u"c:\\alone"), guest_path(u"c:\\target")));
    crowd_out();
    EXPECT_EQ(read(*inner, 4), "data");
    EXPECT_EQ(read(*alone, 4), "data");
    EXPECT_EQ(read(*target, 4), "data");
    EXPECT_EQ(contents("target"), "alone data");
    // What moved is found at its new place the next time it gives its descriptor back.
    crowd_out();
    EXPECT_EQ(inner->seek(0, file_seek_mode::beg), 0);
    EXPECT_EQ(read(*inner, 5), "inner");
    EXPECT_EQ(alone->seek(0, file_seek_mode::beg), 0);
    EXPECT_EQ(read(*alone, 5), "alone");
}

// A file that the host replaces or removes while its descriptor is given back is not opened
// again by its name: it reads and writes nothing from then on, and the file now under the name
// is never touched (an appending file, whose mode would make a new one, makes none).
TEST_F(pooled_files, a_file_replaced_or_removed_on_the_host_is_lost_not_reopened) {
    test::write_file(root / "target", "target data");
    auto target = open("target", read_mode | write_mode | bin_mode | pooled_descriptor_mode);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(read(*target, 7), "target ");
    test::write_file(root / "gone", "gone");
    auto gone = open("gone", append_mode | bin_mode | pooled_descriptor_mode);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->write("1", 1, 1), 1u);
    crowd_out();
    // Replaced as a host program saves a file: the new one renamed over it.
    test::write_file(root / "target.new", "another file entirely");
    std::filesystem::rename(root / "target.new", root / "target");
    std::filesystem::remove(root / "gone");
    EXPECT_FALSE(target->lost());

    EXPECT_EQ(target->write("XYZ", 1, 3), 0u);
    EXPECT_TRUE(target->lost());
    EXPECT_EQ(read(*target, 4), "");
    EXPECT_EQ(target->size(), 0u);
    EXPECT_EQ(contents("target"), "another file entirely");
    EXPECT_EQ(gone->write("2", 1, 1), 0u);
    EXPECT_TRUE(gone->lost());
    EXPECT_FALSE(std::filesystem::exists(root / "gone"));
    target.reset();
    gone.reset();
    crowd.clear();
    EXPECT_EQ(pfs.descriptor_pool().member_count(), 0u);
    EXPECT_EQ(pfs.descriptor_pool().open_count(), 0u);
}

// A move over an open file that fails on the host leaves that file as it was: it gives its
// descriptor back and takes it again as before, and uses none of the held share.
TEST_F(pooled_files, a_move_that_fails_holds_nothing) {
    test::write_file(root / "kept", "kept data");
    auto kept = open("kept", pooled_read);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(read(*kept, 5), "kept ");
    crowd_out();
    EXPECT_FALSE(pfs.move(guest_path(u"c:\\missing"), guest_path(u"c:\\kept")));
    EXPECT_EQ(contents("kept"), "kept data");
    EXPECT_EQ(pfs.descriptor_pool().held_count(), 0u);
    crowd_out();
    EXPECT_EQ(read(*kept, 4), "data");
    EXPECT_LE(pfs.descriptor_pool().open_count(), pool_limit);
}
