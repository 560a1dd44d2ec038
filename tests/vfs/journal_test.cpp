// The rollback journal on a host drive: the whole tree, file contents and file
// modification times must come back as they were at the checkpoint.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/cvt.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using common::guest_path;
namespace fs = std::filesystem;

namespace {

// Every entry below the folder: a folder marker, or a file's content hash and write time.
using tree_state = std::map<std::string, std::string>;

tree_state snapshot(const fs::path &top) {
    tree_state state;
    for (const auto &entry : fs::recursive_directory_iterator(top)) {
        const std::string rel = fs::relative(entry.path(), top).generic_string();
        if (entry.is_directory()) {
            state[rel] = "dir";
        } else {
            state[rel] = std::to_string(std::hash<std::string>{}(test::read_file(entry.path().string()))) + "@" +
                std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
        }
    }
    return state;
}

// Writes a file and moves its write time on, so that a restored time is a real change.
void overwrite(const std::string &path, const std::string &bytes) {
    test::write_file(path, bytes);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
}

struct journal_fixture : ::testing::Test {
    test::scratch_dir root{"vfs-journal"};
    io_system io;

    void SetUp() override {
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, internal, root / ""));
        test::write_file(root / "a.txt", "abc");
        fs::create_directories(root / "d");
        test::write_file(root / "d/f.txt", "in d");
        fs::create_directories(root / "keep");
        test::write_file(root / "keep/k.txt", "kept");
        fs::last_write_time(root / "a.txt", fs::last_write_time(root / "a.txt") - std::chrono::hours(24));
    }

    ulmaro::journal &j() { return io.journal(); }
};

} // namespace

TEST_F(journal_fixture, nothing_is_kept_without_a_checkpoint) {
    j().record_change(guest_path(u"c:\\a.txt"));
    overwrite(root / "a.txt", "changed");
    EXPECT_FALSE(j().rollback(nullptr));
    EXPECT_FALSE(j().rollback(std::make_shared<const char>(0)));
    EXPECT_EQ(test::read_file(root / "a.txt"), "changed");
}

TEST_F(journal_fixture, rollback_restores_the_whole_tree_twice) {
    const tree_state before = snapshot(root.path);
    const auto token = j().checkpoint();

    // Overwrite a file (recorded twice: the first state counts).
    j().record_change(guest_path(u"C:\\A.TXT"));
    overwrite(root / "a.txt", "0123456789");
    j().record_change(guest_path(u"c:\\a.txt"));
    // Create deep folders and a file in them.
    j().record_change(guest_path(u"c:\\new\\sub\\x.txt"));
    fs::create_directories(root / "new/sub");
    test::write_file(root / "new/sub/x.txt", "x");
    // Rename a folder with a file in it.
    j().record_move(guest_path(u"c:\\d\\"), guest_path(u"c:\\e"));
    fs::rename(root / "d", root / "e");
    ASSERT_NE(snapshot(root.path), before);

    ASSERT_TRUE(j().rollback(token));
    EXPECT_EQ(snapshot(root.path), before);

    // The checkpoint stays: change things again and roll back to it once more.
    overwrite(root / "a.txt", "again");
    fs::create_directories(root / "new");
    ASSERT_TRUE(j().rollback(token));
    EXPECT_EQ(snapshot(root.path), before);
}

TEST_F(journal_fixture, folder_that_became_a_file_comes_back) {
    const tree_state before = snapshot(root.path);
    const auto token = j().checkpoint();
    j().record_change(guest_path(u"c:\\keep"));
    j().record_change(guest_path(u"c:\\keep\\k.txt"));
    fs::remove_all(root / "keep");
    test::write_file(root / "keep", "now a file");
    ASSERT_TRUE(j().rollback(token));
    EXPECT_EQ(snapshot(root.path), before);
}

TEST_F(journal_fixture, expired_checkpoints_fold_into_older_ones) {
    const auto older = j().checkpoint();
    j().record_change(guest_path(u"c:\\a.txt"));
    overwrite(root / "a.txt", "second state");
    {
        const auto newer = j().checkpoint();
        j().record_change(guest_path(u"c:\\a.txt"));
        overwrite(root / "a.txt", "third state");
        j().record_change(guest_path(u"c:\\keep\\new.txt"));
        test::write_file(root / "keep/new.txt", "n");
    }
    // The newer frame is gone; its record of a.txt loses to the older one, and the
    // file it saw created is still taken back.
    EXPECT_FALSE(j().rollback(std::make_shared<const char>(0)));
    ASSERT_TRUE(j().rollback(older));
    EXPECT_EQ(test::read_file(root / "a.txt"), "abc");
    EXPECT_FALSE(fs::exists(root / "keep/new.txt"));
}

TEST_F(journal_fixture, rolling_back_to_an_older_checkpoint_keeps_the_newer_one_whole) {
    const auto older = j().checkpoint();
    j().record_change(guest_path(u"c:\\a.txt"));
    overwrite(root / "a.txt", "between");
    const tree_state at_newer = snapshot(root.path);
    const auto newer = j().checkpoint();

    ASSERT_TRUE(j().rollback(older));
    EXPECT_EQ(test::read_file(root / "a.txt"), "abc");
    ASSERT_TRUE(j().rollback(newer));
    EXPECT_EQ(snapshot(root.path), at_newer);
}

TEST_F(journal_fixture, paths_without_a_drive_are_ignored) {
    const auto token = j().checkpoint();
    j().record_change(guest_path(u"q:\\nowhere.txt"));
    j().record_change(guest_path(u"c:\\..\\outside.txt"));
    EXPECT_TRUE(j().rollback(token));
}

namespace {

// The host-directory file system, counting how often a guest path is resolved.
class counting_file_system : public physical_file_system {
public:
    counting_file_system()
        : physical_file_system(epoc94, "") {}
    std::optional<std::string> host_path_of(const guest_path &path) override {
        resolves++;
        return physical_file_system::host_path_of(path);
    }
    int resolves = 0;
};

} // namespace

TEST(journal_cost, a_new_deep_chain_is_resolved_once_per_path_not_per_level) {
    // Recording a file below 300 new folders walks up the host path; resolving each level
    // again made the cost grow with the cube of the depth.
    test::scratch_dir root{"vfs-journal-deep"};
    fs::create_directories(root / "Existing/Mixed");
    io_system io;
    io.init();
    auto counting = std::make_shared<counting_file_system>();
    io.add_file_system(counting);
    ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, internal, root / ""));
    const tree_state before = snapshot(root.path);

    std::u16string chain = u"c:\\existing\\MIXED";
    std::string host_chain = root / "Existing/Mixed";
    for (int i = 0; i < 300; i++) {
        chain += u"\\n" + common::utf8_to_utf16(std::to_string(i));
        host_chain += "/n" + std::to_string(i);
    }
    const auto token = io.journal().checkpoint();
    counting->resolves = 0;
    io.journal().record_change(guest_path(chain + u"\\file.txt"));
    EXPECT_LE(counting->resolves, 4);

    // Every level was recorded where the host has it: the chain is taken back whole, and the
    // existing folders, found in their host spelling, stay.
    fs::create_directories(host_chain);
    test::write_file(host_chain + "/file.txt", "new");
    ASSERT_TRUE(io.journal().rollback(token));
    EXPECT_EQ(snapshot(root.path), before);
}

TEST(journal_cost, a_new_chain_is_taken_back_wherever_it_starts) {
    // The walk settles where the host's folders end with a few status queries, not one per
    // level: wherever that end lies, the new folders go and the existing ones stay.
    const std::pair<int, int> cases[] = {{0, 1}, {0, 2}, {0, 9}, {1, 1}, {1, 4}, {2, 3}, {3, 1}, {3, 2}, {4, 13},
        {6, 5}, {7, 2}, {9, 9}, {12, 1}};
    for (const auto &[existing, fresh] : cases) {
        SCOPED_TRACE(std::to_string(existing) + " existing, " + std::to_string(fresh) + " new");
        test::scratch_dir root{"vfs-journal-split"};
        io_system io;
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, internal, root / ""));
        std::u16string chain = u"c:";
        std::string host_chain = root.path.string();
        for (int i = 0; i < existing; i++) {
            chain += u"\\ex" + common::utf8_to_utf16(std::to_string(i));
            host_chain += "/Ex" + std::to_string(i);
        }
        fs::create_directories(host_chain);
        const tree_state before = snapshot(root.path);
        for (int i = 0; i < fresh; i++) {
            chain += u"\\n" + common::utf8_to_utf16(std::to_string(i));
            host_chain += "/n" + std::to_string(i);
        }
        const auto token = io.journal().checkpoint();
        io.journal().record_change(guest_path(chain + u"\\file.txt"));
        fs::create_directories(host_chain);
        test::write_file(host_chain + "/file.txt", "new");
        ASSERT_TRUE(io.journal().rollback(token));
        EXPECT_EQ(snapshot(root.path), before);
    }
}

namespace {

// The host-directory file system failing to resolve any path with "broken" in it.
class failing_file_system : public physical_file_system {
public:
    failing_file_system()
        : physical_file_system(epoc94, "") {}
    std::optional<std::string> host_path_of(const guest_path &path) override {
        if (path.string().find("broken") != std::string::npos) {
            throw std::runtime_error("no host path");
        }
        return physical_file_system::host_path_of(path);
    }
};

} // namespace

TEST(journal_move, a_host_name_that_is_no_guest_name_is_passed_over_and_other_errors_reach_the_caller) {
    test::scratch_dir root{"vfs-journal-names"};
    fs::create_directories(root / "d");
    test::write_file(root / "d/f.txt", "in d");
    test::write_file(root / "d/\xff.bin", "not UTF-8");
    fs::create_directories(root / "t");
    test::write_file(root / "t/broken.txt", "unresolvable");
    io_system io;
    io.init();
    io.add_file_system(std::make_shared<failing_file_system>());
    ASSERT_TRUE(io.mount_host_dir(drive_c, drive_media::physical, internal, root / ""));
    const auto token = io.journal().checkpoint();

    // The name the guest can never see is left out; its sibling is kept and comes back.
    io.journal().record_move(guest_path(u"c:\\d"), guest_path(u"c:\\e"));
    overwrite(root / "d/f.txt", "changed");
    // Only the conversion is passed over: a folder whose entry cannot be kept fails the move.
    EXPECT_THROW(io.journal().record_move(guest_path(u"c:\\t"), guest_path(u"c:\\u")), std::runtime_error);
    ASSERT_TRUE(io.journal().rollback(token));
    EXPECT_EQ(test::read_file(root / "d/f.txt"), "in d");
    EXPECT_EQ(test::read_file(root / "d/\xff.bin"), "not UTF-8");
}
