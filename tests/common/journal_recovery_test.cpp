// Recovery of journals the system did not write as they stand: seeded random journals in this
// version's form and the earlier one's, whole and cut short, kept in the journals' folder or on a
// guest drive, naming the user's files and folders, files outside the drive, paths through links
// out of it and names of the transaction's own, recovered against a snapshot of the drive and of
// a decoy tree outside it. Nothing that is not a name of the journal's own transaction is deleted,
// moved or changed, and nothing outside the drive changes at all; and a journal of 255 MiB is
// read in a few MiB.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/file_transaction.h"
#include "support/memory_bound.h"
#include "test_support.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, std::string>;

// Every entry below the folder as it is itself (a link by where it points), files with their bytes.
void add_snapshot(tree &out, const fs::path &root, const std::string &label) {
    if (!fs::exists(fs::symlink_status(root))) {
        return;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path &path = it->path();
        const fs::file_status status = fs::symlink_status(path);
        const std::string key = label + ":" + fs::relative(path, root).string();
        if (fs::is_symlink(status)) {
            out[key] = "->" + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            out[key] = "/";
        } else {
            out[key] = "=" + test::read_file(path.string());
        }
    }
}

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

void put_long(std::string &out, std::uint64_t value) {
    put_word(out, static_cast<std::uint32_t>(value));
    put_word(out, static_cast<std::uint32_t>(value >> 32));
}

std::string record(char tag, std::uint32_t number, std::uint8_t flags, const std::string &path) {
    std::string out(1, tag);
    put_word(out, number);
    out.push_back(static_cast<char>(flags));
    put_word(out, static_cast<std::uint32_t>(path.size()));
    return out + path;
}

std::string header(const char *magic, std::uint32_t id, std::uint8_t state) {
    std::string out(magic, 4);
    put_word(out, id);
    out.push_back(static_cast<char>(state));
    return out;
}

std::pair<std::uint64_t, std::uint64_t> identity_of(const fs::path &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {0, 0};
    }
    return {st.st_dev, st.st_ino};
}

// A fresh folder on the host's memory file system when it has one (the test makes and removes
// some thousand files and folders), else below the build tree; removed with the object.
struct memory_scratch {
    fs::path path;
    explicit memory_scratch(const std::string &name) {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                           : fs::path(ULMARO_BINARY_DIR) / "test-scratch";
        path = base / ("ulmaro_" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~memory_scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Whether a snapshot key names a file of the transaction's own, or lies in a folder of its own.
bool own(const std::string &key, std::uint32_t id) {
    return key.find(fmt::format(".~ulm{:08x}-", id)) != std::string::npos;
}

} // namespace

TEST(journal_recovery, touches_nothing_but_what_its_own_transaction_made) {
    test::captured_log log;
    std::map<common::file_transaction::recovery, int> outcomes;
    int acted = 0;
    for (std::uint32_t seed = 1; seed <= 500; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const memory_scratch dir("journal_recovery_" + std::to_string(seed));
        const fs::path drive = dir.path / "drive";
        const fs::path decoy = dir.path / "decoy";
        for (const char *name : {"Data/user-document.txt", "private/12345678/secret.dat", "game/a.txt", "game/b.txt",
                 "deep/x/y.txt"}) {
            fs::create_directories((drive / name).parent_path());
            test::write_file(drive / name, std::string("user's ") + name);
        }
        for (const char *name : {"file.txt", "sub/z.txt"}) {
            fs::create_directories((decoy / name).parent_path());
            test::write_file(decoy / name, std::string("decoy ") + name);
        }
        fs::create_directories(drive / "empty");
        fs::create_directories(decoy / "empty");
        fs::create_directories(dir.path / "journals");
        // A user's links on the drive: to the folder outside it, and to a file there.
        fs::create_directory_symlink(decoy, drive / "out");
        fs::create_symlink(decoy / "file.txt", drive / "lnk.txt");

        const std::uint32_t id = pick(4) == 0 ? static_cast<std::uint32_t>(random()) : 0x1234abcdu;
        // Targets the journal may name: the user's files and folders, a name that is not there, the
        // links themselves; and files outside the drive, also through the links.
        const std::vector<fs::path> inside = {drive / "Data/user-document.txt", drive / "private/12345678/secret.dat",
            drive / "game/a.txt", drive / "game/b.txt", drive / "deep/x/y.txt", drive / "game/new.txt",
            drive / "empty", drive / "deep/x", drive / "lnk.txt", drive / "out"};
        const std::vector<fs::path> outside = {drive / "out/file.txt", drive / "out/sub/z.txt", decoy / "file.txt",
            decoy / "empty", drive / "Data/../../decoy/file.txt"};
        std::vector<fs::path> targets = inside;
        targets.insert(targets.end(), outside.begin(), outside.end());
        // Files of the transaction's own beside some of the targets (its new and old files), some
        // of them beside the decoy's files through the link.
        std::vector<fs::path> planted;
        for (std::size_t i = 0; i < 12; i++) {
            const fs::path &target = targets[pick(targets.size())];
            const fs::path file = target.parent_path()
                / fmt::format(".~ulm{:08x}-{}.{}", id, pick(6), pick(2) == 0 ? "new" : "old");
            std::error_code ec;
            if (fs::is_directory(target.parent_path(), ec)) {
                test::write_file(file, "own " + std::to_string(i));
                planted.push_back(file);
            }
        }
        const fs::path scratch_folder = drive / fmt::format(".~ulm{:08x}-x0", id);
        if (pick(2) == 0) {
            fs::create_directories(scratch_folder / "sub");
            test::write_file(scratch_folder / "sub/unpacked", "unpacked");
            planted.push_back(scratch_folder / "sub/unpacked");
        }
        const fs::path scratch_file = drive / "game" / fmt::format(".~ulm{:08x}-s0.tmp", id);
        test::write_file(scratch_file, "scratch");

        const bool current = pick(3) != 0;
        const bool on_drive = pick(3) == 0;
        const std::uint8_t state = pick(16) == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(pick(3));
        std::string bytes = pick(20) == 0 ? std::string("garbage!!") : header(current ? "ULMK" : "ULMJ", id, state);
        const auto any_path = [&]() -> std::string {
            switch (pick(12)) {
            case 0:
            case 1:
                return planted.empty() ? targets[0].string() : planted[pick(planted.size())].string();
            case 2:
                return (pick(2) == 0 ? scratch_folder : scratch_file).string();
            case 3:
                return fs::relative(targets[pick(targets.size())], fs::current_path()).string();
            case 4:
                return outside[pick(outside.size())].string();
            default:
                return inside[pick(inside.size())].string();
            }
        };
        std::uint32_t next_number = 0;
        std::uint32_t scratches = 0;
        const std::size_t records = 1 + pick(12);
        for (std::size_t i = 0; i < records; i++) {
            // Mostly records the reader takes, numbered as a transaction numbers them.
            const char tags[] = {'F', 'F', 'F', 'M', 'D', 'S', 'X', 'C', 'C'};
            char tag = pick(50) == 0 ? 'Q' : tags[pick(sizeof(tags))];
            if ((tag == 'M' || tag == 'C') && next_number == 0) {
                tag = 'F';
            }
            std::uint32_t number = static_cast<std::uint32_t>(pick(next_number + (tag == 'M' || tag == 'C' ? 0 : 1)));
            if (tag == 'F' && number == next_number) {
                next_number++;
            }
            if (tag == 'S' || tag == 'X') {
                number = tag == 'S' ? scratches++ : 0;
            }
            if (pick(50) == 0) {
                number = static_cast<std::uint32_t>(random());
            }
            const std::string path = tag == 'M' && pick(4) == 0 ? std::string() : any_path();
            std::string r = record(tag, number, static_cast<std::uint8_t>(pick(4)), path);
            if (current && tag == 'M') {
                const std::string target = any_path();
                put_word(r, static_cast<std::uint32_t>(target.size()));
                r += target;
            }
            if (current && (tag == 'C' || tag == 'D')) {
                // A random identity, or that of a file or folder of the transaction's own.
                const auto [device, inode] = pick(2) == 0 && !planted.empty() ? identity_of(planted[pick(planted.size())])
                    : pick(2) == 0                                           ? identity_of(scratch_folder)
                                                                             : std::pair<std::uint64_t, std::uint64_t>{
                                                                                 random(), random()};
                put_long(r, device);
                put_long(r, inode);
            }
            bytes += r;
        }
        if (pick(4) == 0) {
            bytes.resize(pick(bytes.size() + 1));
        }
        const fs::path journal = on_drive ? drive / "sys/install/journal" : dir.path / "journals/j";
        fs::create_directories(journal.parent_path());
        test::write_file(journal, bytes);

        tree before;
        add_snapshot(before, drive, "drive");
        add_snapshot(before, decoy, "decoy");
        const auto recovered = common::file_transaction::recover(
            common::host_path(journal.string()), {common::host_path(drive.string())}, on_drive);
        outcomes[recovered]++;
        tree after;
        add_snapshot(after, drive, "drive");
        add_snapshot(after, decoy, "decoy");
        for (const auto &[key, what] : before) {
            if (key.rfind("drive:", 0) == 0 && (own(key, id) || key == "drive:sys/install/journal")) {
                acted += !after.contains(key);
                continue;
            }
            ASSERT_TRUE(after.contains(key)) << key << " went";
            EXPECT_EQ(after.at(key), what) << key << " changed";
        }
        for (const auto &[key, what] : after) {
            EXPECT_TRUE(before.contains(key) || key.rfind("drive:", 0) == 0) << key << " appeared outside the drive";
        }
    }
    using recovery = common::file_transaction::recovery;
    // The journals reach every outcome, and recoveries that remove files of their own.
    for (const recovery outcome : {recovery::damaged, recovery::foreign, recovery::undone, recovery::finished}) {
        EXPECT_GT(outcomes[outcome], 3) << static_cast<int>(outcome);
    }
    EXPECT_GT(acted, 30);
}

// A journal of the earlier version of 255 MiB (65,536 targets of paths near the longest a record
// holds, in folders that are not there) is read as a stream: recovery holds a few MiB whatever the
// journal's size (read whole, it took the journal's size and as much again).
TEST(journal_recovery, a_journal_of_255_mib_is_read_in_a_few_mib) {
    test::captured_log log;
    test::scratch_dir dir("journal_recovery_large");
    const fs::path drive = dir.path / "drive";
    fs::create_directories(drive);
    fs::create_directories(dir.path / "journals");
    const fs::path journal = dir.path / "journals/j";
    {
        std::ofstream out(journal, std::ios::binary);
        out << header("ULMJ", 0x1234abcd, 0);
        constexpr std::size_t entries = 65536;
        const std::size_t length = ((std::uint64_t{255} << 20) - 9) / entries - 10;
        for (std::size_t i = 0; i < entries; i++) {
            std::string path = drive.string() + fmt::format("/{:07}", i);
            while (path.size() < length) {
                path += path.size() % 200 == 0 ? '/' : 'n';
            }
            out << record('F', static_cast<std::uint32_t>(i), 1, path);
        }
    }
    ASSERT_GT(fs::file_size(journal), std::uint64_t{254} << 20);
    ASSERT_LE(fs::file_size(journal), common::file_transaction::max_journal_bytes);
    const test::bounded_run run = test::run_bounded(std::uint64_t{16} << 20, [&] {
        return common::file_transaction::recover(common::host_path(journal.string()),
                   {common::host_path(drive.string())}) == common::file_transaction::recovery::undone;
    });
    EXPECT_TRUE(run.completed);
    EXPECT_LT(run.peak_growth, (std::uint64_t{8} << 20) + test::sanitizer_peak_allowance());
    EXPECT_FALSE(fs::exists(journal));
}
