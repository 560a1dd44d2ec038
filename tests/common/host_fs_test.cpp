#include "common/host_fs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/checked_join.h"
#include "common/dir_iterator.h"
#include "common/file_transaction.h"
#include "common/time.h"
#include "support/big_inputs.h"
#include "support/heap_in_use.h"
#include "support/memory_bound.h"

using namespace ulmaro::common;

namespace {

// Folder listings opened by this program, counted as work.
std::atomic<int> folders_opened{0};

} // namespace

// Every folder listing of this program starts here, and is the C library's.
extern "C" DIR *opendir(const char *name) {
    using open_function = DIR *(*)(const char *);
    static const auto library_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "opendir"));
    folders_opened++;
    return library_open(name);
}

namespace {

// A fresh folder per test, removed afterwards.
class host_fs : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ulmaro_host_fs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string at(const std::string &relative) const { return root_ + "/" + relative; }
    void write(const std::string &relative, const std::string &contents) const {
        std::ofstream(at(relative), std::ios::binary | std::ios::trunc) << contents;
    }
    std::string read(const std::string &relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void mkdirs(const std::string &relative) const { create_directories(host_path(at(relative))); }
    // Sets a folder's modification time, so a test decides whether the cache sees a change.
    void set_mtime(const std::string &relative, long seconds) const {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at(relative).c_str(), times, 0), 0);
    }

    std::string root_;
};

TEST_F(host_fs, status_queries) {
    write("f", "12345");
    mkdirs("d");
    EXPECT_EQ(file_size(host_path(at("f"))), 5);
    EXPECT_EQ(file_size(host_path(at("none"))), -1);
    EXPECT_EQ(get_file_type(host_path(at("f"))), file_type::regular);
    EXPECT_EQ(get_file_type(host_path(at("d"))), file_type::directory);
    EXPECT_EQ(get_file_type(host_path(at("none"))), file_type::missing);
    EXPECT_EQ(get_file_type(host_path("/dev/null")), file_type::other);
    std::int32_t found = -1;
    EXPECT_TRUE(is_file(at("d"), 4, &found));
    EXPECT_EQ(found, 4);
    EXPECT_FALSE(is_file(at("none"), 3, &found));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(exists(host_path(at("d"))));
    EXPECT_TRUE(is_dir(host_path(at("d"))));
    EXPECT_FALSE(is_dir(host_path(at("f"))));

    EXPECT_EQ(resize(host_path(at("f")), 2), 0);
    EXPECT_EQ(read("f"), "12");
    EXPECT_EQ(resize(host_path(at("none/x")), 2), -2);

    struct stat st;
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(get_last_modified_since_0ad(at("f")),
        static_cast<std::int64_t>(st.st_mtime) * 1'000'000 + static_cast<std::int64_t>(unix_epoch_in_0ad_microseconds));
    EXPECT_EQ(get_last_modified_since_0ad(at("none")), -1);

    host_path cwd;
    ASSERT_TRUE(get_current_directory(cwd));
    EXPECT_TRUE(set_current_directory(host_path(root_)));
    host_path now;
    ASSERT_TRUE(get_current_directory(now));
    EXPECT_TRUE(is_dir(now));
    EXPECT_TRUE(set_current_directory(cwd));
    EXPECT_FALSE(set_current_directory(host_path(at("none"))));
    EXPECT_FALSE(is_case_insensitive_fs(host_path(root_)));
}

TEST_F(host_fs, create_directories_builds_the_chain) {
    create_directories(host_path(at("a/b\\c//d/")));
    EXPECT_TRUE(is_dir(host_path(at("a/b/c/d"))));
    write("file", "x");
    // A component that is a file stops the chain silently.
    create_directories(host_path(at("file/sub")));
    EXPECT_FALSE(exists(host_path(at("file/sub"))));
}

TEST_F(host_fs, copy_file_honours_overwrite_and_never_copies_onto_itself) {
    write("src", "source");
    write("dst", "existing");
    EXPECT_FALSE(copy_file(host_path(at("src")), host_path(at("dst")), false));
    EXPECT_EQ(read("dst"), "existing");
    EXPECT_TRUE(copy_file(host_path(at("src")), host_path(at("dst")), true));
    EXPECT_EQ(read("dst"), "source");
    EXPECT_TRUE(copy_file(host_path(at("src")), host_path(at("new")), false));
    EXPECT_EQ(read("new"), "source");

    ASSERT_EQ(link(at("src").c_str(), at("hard").c_str()), 0);
    EXPECT_FALSE(copy_file(host_path(at("src")), host_path(at("src")), true));
    EXPECT_FALSE(copy_file(host_path(at("src")), host_path(at("hard")), true));
    EXPECT_FALSE(copy_file(host_path(at("src")), host_path(root_ + "/./src"), true));
    EXPECT_EQ(read("src"), "source");
    EXPECT_FALSE(copy_file(host_path(at("none")), host_path(at("x")), true));

    // A file larger than the copy buffer arrives whole.
    std::string big(100'000, '\0');
    for (std::size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<char>(i * 7);
    }
    write("big", big);
    EXPECT_TRUE(copy_file(host_path(at("big")), host_path(at("big2")), true));
    EXPECT_EQ(read("big2"), big);

    EXPECT_TRUE(move_file(host_path(at("big2")), host_path(at("moved"))));
    EXPECT_FALSE(exists(host_path(at("big2"))));
    EXPECT_EQ(read("moved"), big);
    EXPECT_FALSE(move_file(host_path(at("none")), host_path(at("moved2"))));
}

// A move between file systems copies: the destination is replaced only by a whole copy, so a
// copy that fails midway (here at a file size limit, as on a full disk) leaves it as it was.
TEST_F(host_fs, move_across_file_systems_replaces_the_destination_only_when_whole) {
    std::string other = "/dev/shm/ulmaro_host_fs_XXXXXX";
    struct stat shm_status;
    struct stat root_status;
    if (stat("/dev/shm", &shm_status) != 0 || stat(root_.c_str(), &root_status) != 0 ||
        shm_status.st_dev == root_status.st_dev || mkdtemp(other.data()) == nullptr) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string big(256 << 10, 'n');
    const auto put = [&](const std::string &name, const std::string &contents) {
        std::ofstream(other + "/" + name, std::ios::binary) << contents;
        return host_path(other + "/" + name);
    };
    const auto leftovers = [&] {
        std::size_t found = 0;
        for (const auto &entry : std::filesystem::directory_iterator(root_)) {
            found += entry.path().filename().string().find(".ulmaro-moving-") != std::string::npos;
        }
        return found;
    };
    write("kept", "precious");
    const host_path cut_short = put("cut", big);
    const ulmaro::test::bounded_run run = ulmaro::test::run_bounded(std::uint64_t{1} << 30, [&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit at_most{64 << 10, 64 << 10};
        setrlimit(RLIMIT_FSIZE, &at_most);
        return !move_file(cut_short, host_path(at("kept"))) && read("kept") == "precious" && exists(cut_short) &&
               leftovers() == 0;
    });
    EXPECT_TRUE(run.completed);

    write("replaced", "old");
    const host_path whole = put("whole", big);
    EXPECT_TRUE(move_file(whole, host_path(at("replaced"))));
    EXPECT_EQ(read("replaced"), big);
    EXPECT_FALSE(exists(whole));
    EXPECT_EQ(leftovers(), 0u);
    // A destination whose name is as long as a name can be.
    const std::string longest(255, 'l');
    EXPECT_TRUE(move_file(put("short", "s"), host_path(at(longest))));
    EXPECT_EQ(read(longest), "s");
    std::filesystem::remove_all(other);
}

TEST_F(host_fs, copy_folder_keeps_existing_files_when_asked) {
    mkdirs("src/sub");
    write("src/a.txt", "new a");
    write("src/sub/b.txt", "new b");
    mkdirs("dst");
    write("dst/a.txt", "old a");

    EXPECT_TRUE(copy_folder(host_path(at("src")), host_path(at("dst")), folder_copy_keep_existing));
    EXPECT_EQ(read("dst/a.txt"), "old a");
    EXPECT_EQ(read("dst/sub/b.txt"), "new b");

    std::uint64_t last_done = 0;
    std::uint64_t last_total = 0;
    EXPECT_TRUE(copy_folder(host_path(at("src")), host_path(at("dst")), 0, [&](std::uint64_t done, std::uint64_t total) {
        last_done = done;
        last_total = total;
    }));
    EXPECT_EQ(read("dst/a.txt"), "new a");
    EXPECT_EQ(last_total, 10u);
    EXPECT_EQ(last_done, 10u);

    EXPECT_TRUE(copy_folder(host_path(at("src")), host_path(at("cancelled")), 0, {}, [] { return true; }));
    EXPECT_FALSE(exists(host_path(at("cancelled/a.txt"))));
    EXPECT_FALSE(copy_folder(host_path(at("none")), host_path(at("x")), 0));
}

// A copy cancelled partway into the caller's transaction says it failed, so that the caller
// abandons the part it holds rather than committing it as the whole tree.
TEST_F(host_fs, a_cancelled_copy_into_a_transaction_fails) {
    mkdirs("src/sub");
    write("src/a.txt", "a");
    write("src/sub/b.txt", "b");
    for (int asks_before_cancel : {0, 2}) {
        SCOPED_TRACE(asks_before_cancel);
        const std::string target = "cancelled" + std::to_string(asks_before_cancel);
        int asks = 0;
        file_transaction t;
        EXPECT_FALSE(copy_folder(host_path(at("src")), host_path(at(target)), 0, {},
            [&] { return asks++ >= asks_before_cancel; }, &t));
        t.abandon();
        EXPECT_FALSE(exists(host_path(at(target))));
    }
}

TEST_F(host_fs, copy_folder_lower_cases_and_maps_names) {
    mkdirs("src/Sys/BIN");
    write("src/Sys/BIN/App.EXE", "exe");
    EXPECT_TRUE(copy_folder(host_path(at("src")), host_path(at("low")), folder_copy_lowercase));
    EXPECT_EQ(read("low/sys/bin/app.exe"), "exe");

    // In place, the names themselves are lower-cased.
    EXPECT_TRUE(copy_folder(host_path(at("src")), host_path(at("src")), folder_copy_lowercase));
    EXPECT_EQ(read("src/sys/bin/app.exe"), "exe");
    EXPECT_FALSE(exists(host_path(at("src/Sys"))));

    mkdirs("mapped/SYS/Bin");
    EXPECT_TRUE(copy_folder_mapped(host_path(at("src")), host_path(at("mapped")), 0));
    EXPECT_EQ(read("mapped/SYS/Bin/app.exe"), "exe");
    EXPECT_FALSE(exists(host_path(at("mapped/sys"))));

    // Host names the guest would read as a drive are copied as they are.
    mkdirs("drives/x:");
    write("drives/x:/c:", "drive-like");
    EXPECT_TRUE(copy_folder_mapped(host_path(at("drives")), host_path(at("drives_copy")), 0));
    EXPECT_EQ(read("drives_copy/x:/c:"), "drive-like");
}

TEST_F(host_fs, delete_folder_removes_the_tree_but_not_what_links_point_at) {
    EXPECT_TRUE(delete_folder(host_path(at("none"))));
    mkdirs("outside");
    write("outside/keep.txt", "keep");
    mkdirs("tree/a/b");
    write("tree/a/b/f", "x");
    write("tree/g", "y");
    ASSERT_EQ(symlink(at("outside").c_str(), at("tree/link").c_str()), 0);
    EXPECT_TRUE(delete_folder(host_path(at("tree"))));
    EXPECT_FALSE(exists(host_path(at("tree"))));
    EXPECT_EQ(read("outside/keep.txt"), "keep");
}

TEST_F(host_fs, mapping_finds_host_spelling_one_component_at_a_time) {
    mkdirs("c/sys/bin");
    write("c/sys/bin/X.DLL", "");
    mkdirs("c/A");
    write("c/Data", "");
    const host_path root(at("c") + "/");
    struct row {
        const char16_t *guest;
        const char *expected;
    };
    const row rows[] = {
        {u"\\Sys\\BIN\\x.dll", "sys/bin/X.DLL"},
        {u"/sys//bin/X.DLL", "sys/bin/X.DLL"},
        // Missing components keep the guest's spelling, so files about to be made can be named.
        {u"\\Sys\\New\\File.txt", "sys/New/File.txt"},
        // Below a missing component nothing is looked up, but the text is joined the same way.
        {u"\\Sys\\New\\Bin\\\\deep//x.txt", "sys/New/Bin/deep/x.txt"},
        {u"\\New\\sys\\", "New/sys/"},
        {u"\\New\\a\\F?\\G", "New/a/F?/G"},
        {u"\\Data\\x\\y", "Data/x/y"},
        {u"\\data\\x\\y", "data/x/y"},
        // A non-last component must be a folder; an exact match is taken whatever it is.
        {u"\\data\\x", "data/x"},
        {u"\\Data\\x", "Data/x"},
        {u"\\a\\*.txt", "A/*.txt"},
        {u"\\a\\F?\\G", "A/F?/G"},
        {u"\\SYS\\", "sys/"},
        {u"", ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(map_guest_path_to_host(root, guest_path(r.guest)).string(), root.string() + r.expected)
            << guest_path(r.guest).string();
    }
    EXPECT_EQ(map_guest_path_to_host(host_path(at("c")), guest_path(u"SYS")).string(), at("c/sys"));
    EXPECT_EQ(host_path::from_guest(root, u"\\SYS\\BIN").string(), root.string() + "sys/bin");
    EXPECT_THROW(map_guest_path_to_host(root, guest_path(u"C:\\x")), std::invalid_argument);
    EXPECT_EQ(map_guest_path_to_host(host_path(at("none")), guest_path(u"\\A\\b")).string(), at("none") + "/A/b");
}

TEST_F(host_fs, checked_mapping_refuses_paths_that_leave_the_drive) {
    mkdirs("c/sys");
    const host_path root(at("c"));
    for (const std::u16string &guest : {std::u16string(u"\\..\\x"), std::u16string(u"\\sys\\..\\..\\x"),
             std::u16string(u"C:\\sys"), std::u16string{u'\\', u'.', u'.', char16_t(0xD800)}}) {
        EXPECT_FALSE(checked_map_guest_path_to_host(root, guest_path(guest)));
    }
    const auto ok = checked_map_guest_path_to_host(root, guest_path(u"\\SYS\\x..y"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->string(), at("c/sys/x..y"));
}

TEST_F(host_fs, lookup_takes_the_first_listed_of_names_that_fold_alike) {
    write("Readme", "1");
    write("README", "2");
    const auto iterator = make_directory_iterator(host_path(root_));
    std::string first;
    dir_entry entry;
    while (first.empty() && iterator->next_entry(entry) == 0) {
        if (entry.name.string() == "Readme" || entry.name.string() == "README") {
            first = entry.name.string();
        }
    }
    EXPECT_EQ(find_entry_ignore_case(host_path(root_), guest_path(u"readme"), 0), first);
    EXPECT_EQ(find_entry_ignore_case(host_path(root_), guest_path(u"readme"), 4), "");
    EXPECT_EQ(find_entry_ignore_case(host_path(root_), guest_path(u"readme"), 3), first);
    EXPECT_EQ(find_entry_ignore_case(host_path(at("none")), guest_path(u"readme"), 0), "");
}

TEST_F(host_fs, listing_cache_follows_own_changes_and_folder_times) {
    mkdirs("d");
    set_mtime("d", 1'000'000);
    const host_path dir(at("d"));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"new.txt"), 0), "");

    // Made through these functions: the cache is emptied at once.
    std::FILE *f = open_c_file(host_path(at("d/NEW.txt")), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    set_mtime("d", 1'000'000);
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"new.txt"), 0), "NEW.txt");
    EXPECT_TRUE(remove(host_path(at("d/NEW.txt"))));
    set_mtime("d", 1'000'000);
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"new.txt"), 0), "");

    // Made by someone else: the listing is kept while the folder's time stays, and taken anew
    // once it moves.
    const int fd = open(at("d/Other.TXT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    set_mtime("d", 1'000'000);
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"other.txt"), 0), "");
    set_mtime("d", 1'000'001);
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"other.txt"), 0), "Other.TXT");
    flush_dir_cache();
}

// Files made one after another in one folder, each looked up first as an installer or the file
// server does, cost one listing of the folder in all: each change is carried into the cached
// listing, which still answers every own change (made, removed, renamed) and drops what another
// program changed meanwhile.
TEST_F(host_fs, own_changes_carry_into_the_cached_listing) {
    // More than the cache holds in all: the listing in use stays whole.
    constexpr int files = 20000;
    mkdirs("d");
    const host_path root(root_);
    folders_opened = 0;
    for (int i = 0; i < files; i++) {
        const std::string number = std::to_string(i);
        const host_path mapped =
            map_guest_path_to_host(root, guest_path(u"D\\F" + std::u16string(number.begin(), number.end()) + u".txt"));
        std::FILE *f = open_c_file(mapped, "wb");
        ASSERT_NE(f, nullptr) << mapped.string();
        std::fclose(f);
    }
    EXPECT_LT(folders_opened.load(), 10) << "listings for " << files << " files";
    EXPECT_TRUE(exists(host_path(at("d/F19999.txt"))));

    const host_path dir(at("d"));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"f7.TXT"), 0), "F7.txt");
    EXPECT_TRUE(remove(host_path(at("d/F7.txt"))));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"f7.txt"), 0), "");
    ASSERT_TRUE(move_file(host_path(at("d/F8.txt")), host_path(at("d/G8.txt"))));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"f8.txt"), 0), "");
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"g8.TXT"), 0), "G8.txt");
    create_directory(host_path(at("d/Sub")));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"sub"), 4), "Sub");
    ASSERT_TRUE(copy_file(host_path(at("d/G8.txt")), host_path(at("d/Copy.txt")), false));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"copy.txt"), 3), "Copy.txt");

    // Of two names that fold alike the first listed is kept; removing it brings the other forward.
    write("d/Twin", "1");
    write("d/TWIN", "2");
    set_mtime("d", 3'000'000);
    const std::string first = find_entry_ignore_case(dir, guest_path(u"twin"), 0);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(remove(host_path(at("d/" + first))));
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"twin"), 0), first == "Twin" ? "TWIN" : "Twin");

    // Another program's file, and the folder's time moved on: the next own change finds the
    // listing stale and drops it, so the other file is found too.
    const int fd = open(at("d/Other.TXT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    set_mtime("d", 4'000'000);
    std::FILE *f = open_c_file(host_path(at("d/Mine.txt")), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"other.txt"), 0), "Other.TXT");
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"mine.txt"), 0), "Mine.txt");

    // A folder renamed or removed takes the listings below it along.
    write("d/Sub/Inner.txt", "i");
    EXPECT_EQ(find_entry_ignore_case(host_path(at("d/Sub")), guest_path(u"inner.txt"), 0), "Inner.txt");
    ASSERT_TRUE(move_file(host_path(at("d/Sub")), host_path(at("d/Moved"))));
    EXPECT_EQ(find_entry_ignore_case(host_path(at("d/Sub")), guest_path(u"inner.txt"), 0), "");
    EXPECT_EQ(find_entry_ignore_case(host_path(at("d/Moved/")), guest_path(u"INNER.txt"), 0), "Inner.txt");
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"moved"), 4), "Moved");
    EXPECT_EQ(find_entry_ignore_case(dir, guest_path(u"sub"), 0), "");
    flush_dir_cache();
}

} // namespace

// Copying with names mapped lists each target folder once, however many files go into it, and
// maps each name as the look-up does: the existing spelling of a name that folds alike is
// written over, a new name is created as it is.
TEST_F(host_fs, a_mapped_copy_lists_each_target_folder_once) {
    constexpr int files = 2000;
    mkdirs("src/many");
    for (int i = 0; i < files; i++) {
        write("src/many/f" + std::to_string(i), "");
    }
    write("src/many/README.txt", "new");
    mkdirs("dst/MANY");
    write("dst/MANY/readme.TXT", "old");
    folders_opened = 0;
    ASSERT_TRUE(copy_folder_mapped(host_path(at("src")), host_path(at("dst")), 0));
    EXPECT_LT(folders_opened.load(), 20) << "listings for " << files << " files";
    EXPECT_EQ(read("dst/MANY/readme.TXT"), "new");
    EXPECT_FALSE(exists(host_path(at("dst/MANY/README.txt"))));
    EXPECT_TRUE(exists(host_path(at("dst/MANY/f0"))));
    EXPECT_TRUE(exists(host_path(at("dst/MANY/f" + std::to_string(files - 1)))));
    EXPECT_FALSE(exists(host_path(at("dst/many"))));
}

// A sparse file is copied with its holes left holes: the copy reads back the same and takes no
// more of the disk than the original.
TEST_F(host_fs, copies_keep_holes) {
    const int fd = ::open(at("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t size = off_t{256} << 20;
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "mid", 3, size / 2), 3);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    ASSERT_TRUE(copy_file(host_path(at("sparse")), host_path(at("copy")), true));
    struct stat original {};
    struct stat copied {};
    ASSERT_EQ(::stat(at("sparse").c_str(), &original), 0);
    ASSERT_EQ(::stat(at("copy").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, size);
    EXPECT_LE(copied.st_blocks, original.st_blocks + 64);
    std::ifstream in(at("copy"), std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), "head");
    in.seekg(size / 2);
    char mid[3] = {};
    in.read(mid, 3);
    EXPECT_EQ(std::string(mid, 3), "mid");
    in.seekg(size - 1);
    EXPECT_EQ(in.get(), 0);
}

// Files the user hands over are opened only when they are regular files: a FIFO is refused
// without waiting for a writer, a link to a device like one, and neither is read nor copied. A
// file read whole is refused past its limit before anything is read, a sparse file of terabytes
// as fast as a small one. (An open that waits on the FIFO ends the test program by the alarm.)
TEST_F(host_fs, only_regular_files_are_opened_read_and_copied) {
    write("plain", "plain text");
    mkdirs("folder");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", at("zero").c_str()), 0);
    ASSERT_EQ(symlink(at("fifo").c_str(), at("to_fifo").c_str()), 0);
    ASSERT_TRUE(ulmaro::test::make_sparse_file(at("sparse"), std::uint64_t{8} << 40, "uid: 0x1"));
    alarm(20);
    struct row {
        const char *name;
        file_refusal refusal;
    };
    for (const row r : {row{"plain", file_refusal::none}, row{"folder", file_refusal::not_regular},
             row{"fifo", file_refusal::not_regular}, row{"zero", file_refusal::not_regular},
             row{"to_fifo", file_refusal::not_regular}, row{"none", file_refusal::unreadable}}) {
        SCOPED_TRACE(r.name);
        const regular_file file = open_regular_file(host_path(at(r.name)));
        EXPECT_EQ(file.refusal(), r.refusal);
        EXPECT_EQ(static_cast<bool>(file), r.refusal == file_refusal::none);
        file_refusal why = file_refusal::too_large;
        EXPECT_EQ(read_whole_file(host_path(at(r.name)), 1 << 20, &why).has_value(), r.refusal == file_refusal::none);
        EXPECT_EQ(why, r.refusal);
        char head[4] = {};
        EXPECT_EQ(read_file_head(host_path(at(r.name)), head, sizeof(head)), r.refusal == file_refusal::none ? 4u : 0u);
        EXPECT_EQ(copy_file(host_path(at(r.name)), host_path(at("copy")), true), r.refusal == file_refusal::none);
        EXPECT_EQ(exists(host_path(at("copy"))), r.refusal == file_refusal::none);
        remove(host_path(at("copy")));
    }
    EXPECT_EQ(open_regular_file(host_path(at("plain"))).size(), 10u);
    EXPECT_EQ(read_whole_file(host_path(at("plain")), 10), "plain text");
    file_refusal why = file_refusal::none;
    EXPECT_FALSE(read_whole_file(host_path(at("plain")), 9, &why));
    EXPECT_EQ(why, file_refusal::too_large);
    EXPECT_FALSE(read_whole_file(host_path(at("sparse")), 1 << 20, &why));
    EXPECT_EQ(why, file_refusal::too_large);
    alarm(0);
}

// A moving copy renames each file into place and leaves the source's folders empty.
TEST_F(host_fs, a_moving_copy_moves_files) {
    mkdirs("src/Sub");
    write("src/a.txt", "");
    write("src/Sub/b.txt", "bee");
    mkdirs("dst/sub");
    struct stat before {};
    ASSERT_EQ(::stat(at("src/Sub/b.txt").c_str(), &before), 0);
    ASSERT_TRUE(copy_folder_mapped(host_path(at("src")), host_path(at("dst")), folder_copy_move));
    struct stat after {};
    ASSERT_EQ(::stat(at("dst/sub/b.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read("dst/sub/b.txt"), "bee");
    EXPECT_TRUE(exists(host_path(at("dst/a.txt"))));
    EXPECT_FALSE(exists(host_path(at("src/a.txt"))));
    EXPECT_FALSE(exists(host_path(at("src/Sub/b.txt"))));
    EXPECT_TRUE(is_dir(host_path(at("src/Sub"))));
}

// The folder cache against a model of the folders: seeded random look-ups, files made, removed
// and renamed across more folders and names than the cache holds answer as the model does (it
// is checked against the folders themselves as it goes), and what the cache holds stays within
// its bound of items and the listings of one path's folders, whatever it was asked before.
TEST_F(host_fs, the_folder_cache_answers_as_the_folders_and_stays_bounded) {
    constexpr int folders = 12;
    constexpr int names = 2000;
    // What the cache may hold: its bound, 16,384 items, and the listings of one path's folders.
    constexpr std::size_t bound_items = (std::size_t{1} << 14) + names + 2 * folders + 8;
    const auto lower = [](std::string text) {
        for (char &c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    // By folder: each name's spelling by its lower-case form (ASCII names only).
    std::vector<std::map<std::string, std::string>> model(folders);
    for (int f = 0; f < folders; f++) {
        mkdirs("d" + std::to_string(f));
        for (int i = 0; i < names; i++) {
            const std::string name = "File" + std::to_string(i) + ".Txt";
            write("d" + std::to_string(f) + "/" + name, "");
            model[f][lower(name)] = name;
        }
    }
    const auto matches_folders = [&] {
        for (int f = 0; f < folders; f++) {
            std::map<std::string, std::string> found;
            for (const auto &entry : std::filesystem::directory_iterator(at("d" + std::to_string(f)))) {
                const std::string name = entry.path().filename().string();
                found[lower(name)] = name;
            }
            if (found != model[f]) {
                return false;
            }
        }
        return true;
    };
    // What one listing of a folder of `names` names takes, to count the cache's items in bytes.
    flush_dir_cache();
    const std::size_t empty = ulmaro::test::heap_in_use();
    find_entry_ignore_case(host_path(at("d0")), guest_path(u"x"), 0);
    const std::size_t per_item = (ulmaro::test::heap_in_use() - empty) / names;
    ASSERT_GT(per_item, 0u);

    std::mt19937 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 6000; step++) {
        const int f = pick(folders);
        const std::string folder = "d" + std::to_string(f);
        const std::string name = (pick(2) ? "FILE" : "file") + std::to_string(pick(names + 200)) + ".txt";
        const auto existing = model[f].find(lower(name));
        const bool there = existing != model[f].end();
        const host_path path(at(folder + "/" + (there ? existing->second : name)));
        switch (pick(8)) {
        case 0:
            if (!there) {
                std::fclose(open_c_file(path, "wb"));
                model[f][lower(name)] = name;
            }
            break;
        case 1:
            if (there) {
                ASSERT_TRUE(remove(path));
                model[f].erase(existing);
            }
            break;
        case 2:
            if (there) {
                const int to = pick(folders);
                const std::string moved = "Moved" + std::to_string(step) + ".txt";
                ASSERT_TRUE(move_file(path, host_path(at("d" + std::to_string(to) + "/" + moved))));
                model[f].erase(existing);
                model[to][lower(moved)] = moved;
            }
            break;
        default: {
            const std::u16string guest(name.begin(), name.end());
            ASSERT_EQ(find_entry_ignore_case(host_path(at(folder)), guest_path(guest), 0), there ? existing->second : "")
                << folder << "/" << name << " at step " << step;
        }
        }
        if (step % 2000 == 1999) {
            ASSERT_TRUE(matches_folders()) << "the model, at step " << step;
        }
    }
    const std::size_t held = ulmaro::test::heap_in_use() - empty;
    flush_dir_cache();
    EXPECT_LT(held, bound_items * per_item) << held / per_item << " items held";
}
