// Host drives on a scratch folder: path resolution, aliasing, files, folders and listings.

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "common/crc.h"
#include "vfs/io_system.h"
#include "vfs/physical_file.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using common::guest_path;
namespace fs = std::filesystem;

namespace {

// Folder listings opened by this program, counted as work.
std::atomic<int> folders_listed{0};

} // namespace

// Every folder listing of this program starts here, and is the C library's.
extern "C" DIR *opendir(const char *name) {
    using open_function = DIR *(*)(const char *);
    static const auto library_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "opendir"));
    folders_listed++;
    return library_open(name);
}

namespace {

struct host_drive : ::testing::Test {
    test::scratch_dir root{"vfs-host"};
    std::string e_folder = root / "e";
    physical_file_system pfs{epoc94, ""};

    void SetUp() override {
        fs::create_directories(e_folder + "/a");
        test::write_file(e_folder + "/b.txt", "bee");
        ASSERT_TRUE(pfs.mount_volume(drive_e, drive_media::physical, removable, e_folder));
    }

    std::string host(const std::string &leaf) const { return e_folder + "/" + leaf; }
};

} // namespace

TEST_F(host_drive, resolve_keeps_paths_inside_the_drive) {
    const struct {
        const char16_t *path;
        const char *expected; // below the drive folder; null: does not resolve
        bool is_root;
    } cases[] = {
        {u"e:\\a\\..\\b.txt", "b.txt", false},
        {u"e:\\.\\b.txt", "b.txt", false},
        {u"e:\\a\\.\\..\\a\\x", "a/x", false},
        {u"e:\\..\\x", nullptr, false},
        {u"e:\\a\\..\\..\\x", nullptr, false},
        {u"e:/../../etc/passwd", nullptr, false},
        {u"e:", "", true},
        {u"e:\\", "", true},
        {u"e:\\a\\..", "", true},
        {u"q:\\b.txt", nullptr, false}, // not mounted
        {u"\\b.txt", nullptr, false},   // no drive
    };
    for (const auto &c : cases) {
        const guest_path path(c.path);
        bool is_root = !c.is_root;
        const auto resolved = pfs.resolve_host_path(path, &is_root);
        if (!c.expected) {
            EXPECT_FALSE(resolved) << path.string();
            continue;
        }
        ASSERT_TRUE(resolved) << path.string();
        EXPECT_EQ(fs::path(*resolved).lexically_normal(), fs::path(host(c.expected)).lexically_normal())
            << path.string();
        EXPECT_EQ(is_root, c.is_root) << path.string();
    }
    EXPECT_TRUE(pfs.exists(guest_path(u"E:\\A\\..\\B.TXT")));
}

TEST_F(host_drive, names_are_found_whatever_their_case) {
    fs::create_directories(host("Sys/Bin"));
    test::write_file(host("Sys/Bin/X.DLL"), "x");
    EXPECT_EQ(pfs.host_path_of(guest_path(u"e:\\sys\\BIN\\x.dll")), host("Sys/Bin/X.DLL"));
    // A name that does not exist yet keeps the guest's spelling, so it can be created.
    EXPECT_EQ(pfs.host_path_of(guest_path(u"e:\\SYS\\bin\\New.txt")), host("Sys/Bin/New.txt"));

    // A spelling found once is not trusted after the host renamed the file.
    fs::rename(host("Sys/Bin/X.DLL"), host("Sys/Bin/x.Dll"));
    EXPECT_EQ(pfs.host_path_of(guest_path(u"e:\\sys\\BIN\\x.dll")), host("Sys/Bin/x.Dll"));
    // Nor after the drive moved to another folder.
    const std::string other = root / "other";
    fs::create_directories(other + "/SYS/BIN");
    test::write_file(other + "/SYS/BIN/X.dll", "x");
    ASSERT_TRUE(pfs.unmount(drive_e));
    ASSERT_TRUE(pfs.mount_volume(drive_e, drive_media::physical, 0, other));
    EXPECT_EQ(pfs.host_path_of(guest_path(u"e:\\sys\\BIN\\x.dll")), other + "/SYS/BIN/X.dll");
}

TEST_F(host_drive, eka1_folders_alias_only_on_eka2) {
    fs::create_directories(host("sys/bin"));
    test::write_file(host("sys/bin/foo.dll"), "foo");
    for (const char16_t *old_name : {u"e:\\System\\Libs\\foo.dll", u"e:/SYSTEM/PROGRAMS/foo.dll"}) {
        EXPECT_EQ(pfs.host_path_of(guest_path(old_name)), host("sys/bin/foo.dll"));
    }
    // Units are compared, not components.
    EXPECT_EQ(alias_eka1_folders(guest_path(u"Z:\\system\\libsx\\a.dll")).text(), u"Z:\\sys\\binx\\a.dll");
    EXPECT_EQ(alias_eka1_folders(guest_path(u"z:/SYSTEM/PROGRAMS/app.exe")).text(), u"z:\\sys\\bin/app.exe");

    pfs.set_epoc_version(epoc6);
    EXPECT_FALSE(pfs.exists(guest_path(u"e:\\System\\Libs\\foo.dll")));
    EXPECT_EQ(pfs.host_path_of(guest_path(u"e:\\System\\Libs\\foo.dll")), host("System/Libs/foo.dll"));
}

TEST_F(host_drive, mounting_and_drive_records) {
    EXPECT_FALSE(pfs.mount_volume(drive_e, drive_media::physical, 0, root / "other"));
    EXPECT_FALSE(pfs.mount_volume(drive_z, drive_media::rom, 0, root / "z")); // the ROM file system's
    EXPECT_FALSE(pfs.mount_volume(static_cast<drive_number>(26), drive_media::physical, 0, root / "x"));
    const auto e = pfs.drive_info(drive_e);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->root.text(), u"e:");
    EXPECT_EQ(e->real_path, e_folder + "/");
    EXPECT_EQ(e->attribute, std::uint32_t(removable));
    EXPECT_EQ(e->media, drive_media::physical);
    EXPECT_TRUE(pfs.unmount(drive_e));
    EXPECT_FALSE(pfs.unmount(drive_e));
    EXPECT_FALSE(pfs.drive_info(drive_e));
    EXPECT_FALSE(pfs.exists(guest_path(u"e:\\b.txt")));
}

TEST_F(host_drive, folder_changes_report_what_the_host_did) {
    // Making a folder answers whether it was made.
    EXPECT_TRUE(pfs.make_dir(guest_path(u"e:\\new")));
    EXPECT_TRUE(fs::is_directory(host("new")));
    EXPECT_FALSE(pfs.make_dir(guest_path(u"e:\\new")));             // already there
    EXPECT_FALSE(pfs.make_dir(guest_path(u"e:\\missing\\child")));  // no parent
    EXPECT_FALSE(pfs.make_dir(guest_path(u"e:\\b.txt")));           // a file is in the way
    EXPECT_TRUE(pfs.make_dirs(guest_path(u"e:\\deep\\er\\est\\")));
    EXPECT_TRUE(fs::is_directory(host("deep/er/est")));
    EXPECT_TRUE(pfs.make_dirs(guest_path(u"e:\\deep\\er")));         // already complete
    EXPECT_FALSE(pfs.make_dirs(guest_path(u"e:\\b.txt\\sub")));      // cannot be made below a file
    EXPECT_FALSE(pfs.make_dir(guest_path(u"e:\\..\\escape")));
    EXPECT_FALSE(fs::exists(root / "escape"));

    bool in_use = false;
    EXPECT_FALSE(pfs.remove_entry(guest_path(u"e:\\nothing.txt"), in_use));
    EXPECT_FALSE(in_use);
    EXPECT_TRUE(pfs.move(guest_path(u"e:\\b.txt"), guest_path(u"e:\\a\\c.txt")));
    EXPECT_EQ(test::read_file(host("a/c.txt")), "bee");
    EXPECT_TRUE(pfs.remove_entry(guest_path(u"e:\\a\\c.txt"), in_use));
    EXPECT_FALSE(fs::exists(host("a/c.txt")));
}

TEST_F(host_drive, drive_roots_are_neither_moved_nor_removed) {
    // Empty drive folders, which a host rename or remove would happily take away.
    const std::string c_folder = root / "c";
    const std::string d_folder = root / "d";
    fs::create_directories(c_folder + "/sub");
    fs::create_directories(d_folder);
    ASSERT_TRUE(pfs.mount_volume(drive_c, drive_media::physical, internal, c_folder));
    ASSERT_TRUE(pfs.mount_volume(drive_d, drive_media::physical, internal, d_folder));
    test::captured_log log;
    const struct {
        const char16_t *from;
        const char16_t *to; // null: a removal
    } cases[] = {
        {u"e:\\", u"c:\\stolen"},
        {u"e:", u"c:\\stolen"},
        {u"e:\\a\\..", u"c:\\stolen"},
        {u"c:\\sub", u"d:\\"},
        {u"d:\\", nullptr},
        {u"d:", nullptr},
        {u"d:\\.", nullptr},
    };
    bool in_use = false;
    for (const auto &c : cases) {
        if (c.to) {
            EXPECT_FALSE(pfs.move(guest_path(c.from), guest_path(c.to))) << guest_path(c.from).string();
        } else {
            EXPECT_FALSE(pfs.remove_entry(guest_path(c.from), in_use)) << guest_path(c.from).string();
        }
    }
    EXPECT_EQ(log.count("Access denied"), static_cast<int>(std::size(cases)));
    EXPECT_TRUE(fs::exists(host("b.txt")));
    EXPECT_FALSE(fs::exists(c_folder + "/stolen"));
    EXPECT_TRUE(fs::is_directory(c_folder + "/sub"));
    EXPECT_TRUE(fs::is_directory(d_folder));
    // Below the root everything still moves.
    EXPECT_TRUE(pfs.move(guest_path(u"c:\\sub"), guest_path(u"d:\\sub")));
    EXPECT_TRUE(pfs.remove_entry(guest_path(u"d:\\sub"), in_use));
}

TEST_F(host_drive, entry_info_of_files_and_folders) {
    const auto file_info = pfs.entry_info(guest_path(u"e:\\B.txt"));
    ASSERT_TRUE(file_info);
    EXPECT_EQ(file_info->type, io_component_type::file);
    EXPECT_EQ(file_info->size, 3u);
    EXPECT_EQ(file_info->attribute, std::uint32_t(removable));
    EXPECT_FALSE(file_info->has_raw_attribute);
    EXPECT_EQ(file_info->name.text(), u"B.txt");
    EXPECT_EQ(file_info->full_path.text(), u"e:\\B.txt");
    // Guest time: microseconds since year 0, so well past the Unix epoch's 62,168,256,000,000,000.
    EXPECT_GT(file_info->last_write, 62'168'256'000'000'000u);

    const auto dir_info = pfs.entry_info(guest_path(u"e:\\a\\"));
    ASSERT_TRUE(dir_info);
    EXPECT_EQ(dir_info->type, io_component_type::dir);
    EXPECT_EQ(dir_info->size, 0u);
    EXPECT_FALSE(pfs.entry_info(guest_path(u"e:\\none")));
}

TEST_F(host_drive, opening_files) {
    EXPECT_EQ(pfs.open_file(guest_path(u"e:\\a"), read_mode), nullptr); // a folder
    EXPECT_EQ(pfs.open_file(guest_path(u"e:\\none"), read_mode), nullptr);
    EXPECT_EQ(pfs.open_file(guest_path(u"e:\\..\\e\\b.txt"), read_mode), nullptr);
    auto f = pfs.open_file(guest_path(u"E:\\B.TXT"), read_mode | bin_mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file_name().text(), u"E:\\B.TXT");
    char buf[8] = {};
    EXPECT_EQ(f->read(buf, 1, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "bee");
    EXPECT_EQ(f->status_text(), "no");
    EXPECT_FALSE(f->is_in_rom());

    ASSERT_TRUE(pfs.mount_volume(drive_z, drive_media::physical, internal | write_protected, e_folder));
    for (std::uint32_t mode : {std::uint32_t(write_mode), std::uint32_t(append_mode), std::uint32_t(read_mode | write_mode)}) {
        test::captured_log log;
        EXPECT_EQ(pfs.open_file(guest_path(u"z:\\b.txt"), mode), nullptr);
        EXPECT_EQ(log.count("Request to open z:\\b.txt with write mode, but the drive is write-protected!"), 1);
    }
    EXPECT_NE(pfs.open_file(guest_path(u"z:\\b.txt"), read_mode), nullptr);
    // Names from the guest that are not valid UTF-16 never reach the host, nor break a log line.
    const guest_path broken(std::u16string{u'z', u':', u'\\', char16_t(0xD800), u'x'});
    {
        test::captured_log log;
        EXPECT_EQ(pfs.open_file(broken, write_mode), nullptr);
        EXPECT_EQ(log.count("write-protected"), 1);
    }
    EXPECT_EQ(pfs.open_file(broken, read_mode), nullptr);
    EXPECT_FALSE(pfs.host_path_of(broken));
    EXPECT_EQ(test::read_file(host("b.txt")), "bee");
}

// Files a guest makes one after another in one folder, each name looked up first in the guest's
// spelling, cost one listing of the folder in all, and are found in any case afterwards.
TEST_F(host_drive, files_made_in_one_folder_list_it_once) {
    constexpr int files = 3000;
    fs::create_directories(host("many"));
    test::write_file(host("many/Seed.txt"), "seed");
    folders_listed = 0;
    for (int i = 0; i < files; i++) {
        const std::string name = "e:\\MANY\\f" + std::to_string(i) + ".txt";
        auto f = pfs.open_file(guest_path(std::u16string(name.begin(), name.end())), write_mode | bin_mode);
        ASSERT_NE(f, nullptr) << name;
        f->close();
    }
    EXPECT_LT(folders_listed.load(), 10) << "listings for " << files << " files";
    EXPECT_TRUE(fs::exists(host("many/f2999.txt")));
    EXPECT_TRUE(pfs.exists(guest_path(u"E:\\MANY\\F7.TXT")));
    EXPECT_TRUE(pfs.exists(guest_path(u"e:\\many\\seed.TXT")));
}

TEST_F(host_drive, guest_modes_choose_the_host_mode) {
    const std::string path = host("m.txt");
    const auto open = [&](std::uint32_t mode) {
        auto f = std::make_unique<physical_file>();
        f->init(guest_path(u"e:\\m.txt"), path, static_cast<std::int32_t>(mode));
        return f;
    };
    char buf[16] = {};

    test::write_file(path, "0123456789");
    {
        auto f = open(write_mode | bin_mode); // "wb+": truncates, and can read back
        ASSERT_TRUE(f->is_open());
        EXPECT_EQ(f->size(), 0u);
        EXPECT_EQ(f->write("ab", 1, 2), 2u);
        f->seek(0, file_seek_mode::beg);
        EXPECT_EQ(f->read(buf, 1, 16), 2u);
    }
    {
        auto f = open(append_mode); // "a": write-only append
        EXPECT_EQ(f->write("cd", 2, 1), 2u);
        EXPECT_EQ(f->read(buf, 1, 16), 0u);
    }
    EXPECT_EQ(test::read_file(path), "abcd");
    {
        auto f = open(read_mode | append_mode); // "r": appends nothing
        EXPECT_EQ(f->write("zz", 1, 2), 0u);
        EXPECT_EQ(f->read(buf, 1, 16), 4u);
    }
    EXPECT_EQ(test::read_file(path), "abcd");
    {
        auto f = open(read_mode | write_mode); // "r+": no truncation
        EXPECT_EQ(f->write("X", 1, 1), 1u);
    }
    EXPECT_EQ(test::read_file(path), "Xbcd");
    {
        test::captured_log log;
        EXPECT_FALSE(open(0)->is_open());
        EXPECT_EQ(log.count("Can't open file: " + path), 1);
    }
    fs::remove(path);
    EXPECT_FALSE(open(read_mode)->is_open()); // reading never creates
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(open(write_mode)->is_open()); // "w+" creates
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(host_drive, watches_end_with_their_drive) {
    struct seen_changes {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> names;
    } seen;
    const auto callback = [](void *user, const std::vector<common::directory_change> &changes) {
        auto *s = static_cast<seen_changes *>(user);
        std::lock_guard guard(s->lock);
        for (const auto &change : changes) {
            s->names.push_back(change.filename.string());
        }
        s->changed.notify_all();
    };
    EXPECT_EQ(pfs.watch_directory(guest_path(u"e:\\missing\\"), callback, &seen, 0), -1);
    const std::int64_t id = pfs.watch_directory(guest_path(u"e:\\A\\"), callback, &seen, 0);
    ASSERT_GT(id, 0);
    test::write_file(host("a/new.txt"), "n");
    {
        std::unique_lock guard(seen.lock);
        EXPECT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(10), [&] { return !seen.names.empty(); }));
        EXPECT_EQ(seen.names.front(), "new.txt");
    }
    ASSERT_TRUE(pfs.unmount(drive_e));
    EXPECT_FALSE(pfs.unwatch(id)); // dropped with the drive
}

namespace {

// Runs the work on its own thread and fails the whole run when it does not end in time: a
// deadlock would otherwise hang the test until CTest gives up on it.
template <typename Work>
void finishes_within(std::chrono::seconds bound, const char *what, Work work) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard guard(lock);
        done = true;
        ended.notify_all();
    });
    std::unique_lock guard(lock);
    if (!ended.wait_for(guard, bound, [&] { return done; })) {
        std::fprintf(stderr, "%s did not finish within %lld s: deadlock\n", what,
            static_cast<long long>(bound.count()));
        std::_Exit(1);
    }
    guard.unlock();
    worker.join();
}

// A change callback that asks io_system something, once the test lets it, as a file server's
// notifier would; the first call waits inside until released.
struct asking_callback {
    io_system *io = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    bool answered = false;

    static void call(void *user, const std::vector<common::directory_change> &) {
        auto *self = static_cast<asking_callback *>(user);
        {
            std::unique_lock guard(self->lock);
            if (self->inside) {
                return;
            }
            self->inside = true;
            self->changed.notify_all();
            self->changed.wait(guard, [&] { return self->release; });
        }
        // By now the test thread is inside the io_system operation under test.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        self->io->path_exists(guest_path(u"e:\\b.txt"));
        std::lock_guard guard(self->lock);
        self->answered = true;
    }

    void wait_inside() {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside; }));
    }
    void let_go() {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
};

} // namespace

TEST(io_system_watches, removing_a_file_system_or_unwatching_during_a_callback_does_not_deadlock) {
    // Both release the watch while its callback waits for io_system's lock: removing the file
    // system joins the watch thread, and unwatch waits for the running callback. Neither may
    // hold that lock meanwhile.
    for (const bool remove_file_system : {true, false}) {
        test::scratch_dir root{"vfs-watch-race"};
        const std::string folder = root / "e";
        fs::create_directories(folder);
        io_system io;
        io.init();
        const std::uint64_t fs_id = io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_e, drive_media::physical, removable, folder));
        asking_callback callback;
        callback.io = &io;
        const std::int64_t watch = io.watch_directory(guest_path(u"e:\\"), asking_callback::call, &callback, 0);
        ASSERT_GT(watch, 0);
        test::write_file(folder + "/poke.txt", "p");
        callback.wait_inside();
        finishes_within(std::chrono::seconds(10), "releasing a watch during its callback", [&] {
            callback.let_go();
            if (remove_file_system) {
                EXPECT_TRUE(io.remove_file_system(fs_id));
            } else {
                EXPECT_TRUE(io.unwatch_directory(watch));
            }
        });
        std::lock_guard guard(callback.lock);
        EXPECT_TRUE(callback.answered) << "the callback had not ended when the watch was released";
    }
}
