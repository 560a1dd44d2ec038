// The installation transaction against a snapshot of the drives: seeded random sequences of
// files staged, deleted and of the transaction's own, then committed, abandoned, or cut short
// at each step of the commit as if the host process had ended there and recovered at the next
// load. A commit gives exactly the new tree; anything else gives exactly the old one.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "package/install_transaction.h"
#include "support/captured_log.h"
#include "support/cut_short.h"
#include "support/package_drives.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Every folder and file below the root, files with their bytes.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        out[path] = entry.is_regular_file() ? "=" + test::read_file(entry.path().string()) : "/";
    }
    return out;
}

std::string describe(const std::map<std::string, std::string> &tree) {
    std::string out;
    for (const auto &[path, what] : tree) {
        out += path + (what == "/" ? "/" : " " + what.substr(0, 20)) + "\n";
    }
    return out;
}

// Targets below drive E, some in folders that do not exist yet, two spellings of one file.
const char *const names[] = {"a.txt", "b.txt", "A.TXT", "sub\\c.txt", "sub\\deep\\d.txt", "new\\e.txt",
    "new\\f\\g.txt", "h.bin", "sub\\i.txt", "j"};

} // namespace

TEST(install_transaction, commits_whole_or_leaves_the_drives_as_they_were) {
    test::captured_log log;
    int commits = 0;
    int cut_short = 0;
    for (std::uint32_t seed = 1; seed <= 200; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        test::package_drives d("install_transaction_" + std::to_string(seed));
        // What was there before: some of the names, a folder where a file might go.
        for (const char *name : {"a.txt", "sub/c.txt", "h.bin", "sub/i.txt"}) {
            if (pick(3) != 0) {
                d.put(std::string("e/") + name, "old " + std::string(name));
            }
        }
        // The journal lies in the data folder's journals, beside the drives.
        const fs::path journal = d.root / "data" / "journals" / "install";
        fs::create_directories(journal.parent_path());
        const std::map<std::string, std::string> before = snapshot(d.root);
        std::map<std::string, std::string> after = before;
        std::map<std::u16string, std::string> spelling;
        {
            manager::install_transaction t(&d.io, common::host_path(journal.string()));
            const std::size_t steps = 1 + pick(12);
            for (std::size_t step = 0; step < steps; step++) {
                const std::string name = names[pick(std::size(names))];
                const common::guest_path target(u"E:\\" + std::u16string(name.begin(), name.end()));
                // The host spelling the transaction gives the target: the drive's mapping when it
                // first stages or removes it.
                const std::size_t op = pick(4);
                if (op < 3 && !spelling.contains(target.key())) {
                    spelling[target.key()] = fs::relative(fs::path(*d.io.host_path_of(target)), d.root).string();
                }
                const std::string relative = op < 3 ? spelling[target.key()] : std::string();
                switch (op) {
                case 0:
                case 1: {
                    const std::string bytes = "new " + std::to_string(seed) + " " + std::to_string(step);
                    const std::optional<common::host_path> file = t.stage(target);
                    ASSERT_TRUE(file);
                    test::write_file(file->string(), bytes);
                    after[relative] = "=" + bytes;
                    for (fs::path folder = fs::path(relative).parent_path(); !folder.empty();
                         folder = folder.parent_path()) {
                        after[folder.string()] = "/";
                    }
                    break;
                }
                case 2:
                    t.remove(target);
                    after.erase(relative);
                    break;
                default:
                    ASSERT_TRUE(t.scratch(common::guest_path(u"E:\\system\\install\\temp\\")));
                    break;
                }
            }
            // Folders the scratch files needed stay after a commit.
            for (const char *folder : {"e/system", "e/system/install", "e/system/install/temp"}) {
                if (fs::exists(d.root / folder)) {
                    after[folder] = "/";
                }
            }
            const int ending = static_cast<int>(pick(4));
            if (ending == 0) {
                t.abandon();
                EXPECT_EQ(snapshot(d.root), before) << describe(snapshot(d.root));
                continue;
            }
            if (ending == 1) {
                ASSERT_TRUE(t.commit());
                commits++;
                EXPECT_EQ(snapshot(d.root), after) << describe(snapshot(d.root)) << "----\n" << describe(after);
                continue;
            }
            // Cut short: the host process ends at one of the commit's renames, or right after the
            // journal says every move is done.
            const bool after_moves = ending == 3;
            const int at = 1 + static_cast<int>(pick(steps + 1));
            const std::optional<bool> cut = test::cut_short(after_moves, at, [&] { t.commit(); });
            ASSERT_TRUE(cut.has_value());
            const bool died = *cut;
            // The next load finds the journal; this process's transaction is left as it is until
            // the drives have been compared.
            manager::install_transaction::recover(common::host_path(journal.string()), d.io);
            cut_short += died;
            EXPECT_FALSE(fs::exists(journal));
            const std::map<std::string, std::string> now = snapshot(d.root);
            if (!died || after_moves) {
                EXPECT_EQ(now, after) << describe(now) << "----\n" << describe(after);
            } else {
                EXPECT_EQ(now, before) << "cut at rename " << at << "\n" << describe(now);
            }
        }
    }
    EXPECT_GT(commits, 5);
    EXPECT_GT(cut_short, 30);
}
