// The one transaction every copy onto the drives goes through, against a snapshot of the folders:
// seeded random sequences of files written, deleted, copied in, moved in (within the file system
// and from another one), folders made and files of the transaction's own, sometimes past the
// byte bound, then committed, abandoned, or cut short at each rename of the commit or right after
// the journal says every move is done, as if the host process had ended there, and recovered as
// the next start does. A commit gives exactly the new tree; anything else gives exactly the old.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/file_transaction.h"
#include "support/cut_short.h"
#include "support/memory_bound.h"
#include "test_support.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

using tree = std::map<std::string, std::string>;

// Every folder and file below the roots, files with their bytes, by root number and path.
tree snapshot(const std::vector<fs::path> &roots) {
    tree out;
    for (std::size_t r = 0; r < roots.size(); r++) {
        for (const auto &entry : fs::recursive_directory_iterator(roots[r])) {
            const std::string path = std::to_string(r) + ":" + fs::relative(entry.path(), roots[r]).string();
            out[path] = entry.is_regular_file() ? "=" + test::read_file(entry.path().string()) : "/";
        }
    }
    return out;
}

std::string describe(const tree &t) {
    std::string out;
    for (const auto &[path, what] : t) {
        out += path + (what == "/" ? "/" : " " + what.substr(0, 24)) + "\n";
    }
    return out;
}

const char *const targets[] = {"a.txt", "b.txt", "sub/c.txt", "sub/deep/d.txt", "new/e.txt", "new/f/g.txt", "h.bin"};
const char *const sources[] = {"s1", "s2", "s3", "deep/s4"};

} // namespace

TEST(file_transaction, commits_whole_or_leaves_the_folders_as_they_were) {
    test::captured_log log;
    const fs::path other = fs::path("/dev/shm") / ("ulmaro_file_transaction-" + std::to_string(::getpid()));
    // The other file system's folder goes however the test ends.
    const std::unique_ptr<const fs::path, void (*)(const fs::path *)> remove_other(&other, [](const fs::path *path) {
        std::error_code ec;
        fs::remove_all(*path, ec);
    });
    int commits = 0;
    int cut_short = 0;
    int refused = 0;
    int moved_across = 0;
    for (std::uint32_t seed = 1; seed <= 200; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        test::scratch_dir dir("file_transaction_" + std::to_string(seed));
        fs::remove_all(other);
        // Root 0 holds the targets and sources of the same file system; root 1 lies on another
        // one when the host has a memory file system, so moves from it are copies.
        const std::vector<fs::path> roots = {dir.path, fs::exists("/dev/shm") ? other : dir.path / "other"};
        fs::create_directories(roots[1] / "deep");
        fs::create_directories(dir.path / "src" / "deep");
        // The journals' folder, as the data folder keeps it.
        fs::create_directories(dir.path / "journals");
        const auto host = [&](std::size_t root, const std::string &name) { return (roots[root] / name).string(); };
        const auto key = [](std::size_t root, const std::string &name) { return std::to_string(root) + ":" + name; };
        for (const char *name : {"a.txt", "sub/c.txt", "h.bin"}) {
            if (pick(3) != 0) {
                fs::create_directories(fs::path(host(0, std::string("t/") + name)).parent_path());
                test::write_file(host(0, std::string("t/") + name), "old " + std::string(name));
            }
        }
        for (const char *name : sources) {
            test::write_file(host(0, std::string("src/") + name), "near " + std::string(name) + std::to_string(seed));
            test::write_file(host(1, name), "far " + std::string(name) + std::to_string(seed));
        }
        const tree before = snapshot(roots);
        tree after = before;
        // A file moved in goes back where it came from when its target is given other bytes.
        std::map<std::string, std::string> moved_from;
        std::vector<std::string> unused;
        for (std::size_t root = 0; root < 2; root++) {
            for (const char *name : sources) {
                unused.push_back(key(root, (root == 0 ? std::string("src/") : std::string()) + name));
            }
        }
        const auto add_folders = [&](const std::string &relative) {
            for (fs::path folder = fs::path(relative).parent_path(); !folder.empty(); folder = folder.parent_path()) {
                after[key(0, folder.string())] = "/";
            }
        };
        const std::uint64_t bound = pick(4) == 0 ? 40 : 0;
        const fs::path journal = dir.path / "journals" / "copy";
        bool broken = false;
        {
            common::file_transaction t(common::host_path(journal.string()), bound);
            const std::size_t steps = 1 + pick(10);
            for (std::size_t step = 0; step < steps && !broken; step++) {
                const std::string relative = std::string("t/") + targets[pick(std::size(targets))];
                const common::host_path target(host(0, relative));
                const std::size_t op = pick(6);
                if (op <= 3 && moved_from.contains(relative)) {
                    after[moved_from[relative]] = before.at(moved_from[relative]);
                    moved_from.erase(relative);
                }
                switch (op) {
                case 0: {
                    const std::string bytes = "new " + std::to_string(seed) + " " + std::to_string(step);
                    const std::optional<common::host_path> file = t.stage(target);
                    ASSERT_TRUE(file) << t.failure();
                    test::write_file(file->string(), bytes);
                    after[key(0, relative)] = "=" + bytes;
                    add_folders(relative);
                    break;
                }
                case 1:
                    t.remove(target);
                    after.erase(key(0, relative));
                    break;
                case 2:
                case 3: {
                    if (unused.empty()) {
                        break;
                    }
                    const std::size_t which = pick(unused.size());
                    const std::string source = unused[which];
                    unused.erase(unused.begin() + static_cast<std::ptrdiff_t>(which));
                    const std::size_t root = source[0] == '0' ? 0 : 1;
                    const bool move = op == 3;
                    const bool added =
                        t.add_file(common::host_path(host(root, source.substr(2))), target, move);
                    if (!added) {
                        // Only the bound refuses these files, and then nothing of the transaction stays.
                        ASSERT_NE(bound, 0u) << t.failure();
                        broken = true;
                        break;
                    }
                    after[key(0, relative)] = before.at(source);
                    add_folders(relative);
                    if (move) {
                        after.erase(source);
                        moved_from[relative] = source;
                        moved_across += root == 1 && roots[1] == other;
                    }
                    break;
                }
                case 4: {
                    const std::string folder = "t/made/" + std::to_string(pick(2)) + "/";
                    ASSERT_TRUE(t.make_folder(common::host_path(host(0, folder))));
                    after[key(0, "t/made")] = "/";
                    after[key(0, folder.substr(0, folder.size() - 1))] = "/";
                    break;
                }
                default:
                    ASSERT_TRUE(t.scratch(common::host_path(host(0, "t/temp/"))));
                    after[key(0, "t")] = "/";
                    after[key(0, "t/temp")] = "/";
                    break;
                }
            }
            if (broken) {
                EXPECT_FALSE(t.commit());
                refused++;
                EXPECT_EQ(snapshot(roots), before) << describe(snapshot(roots));
                continue;
            }
            const int ending = static_cast<int>(pick(4));
            if (ending == 0) {
                t.abandon();
                EXPECT_EQ(snapshot(roots), before) << describe(snapshot(roots));
                continue;
            }
            if (ending == 1) {
                ASSERT_TRUE(t.commit()) << t.failure();
                commits++;
                EXPECT_EQ(snapshot(roots), after) << describe(snapshot(roots)) << "----\n" << describe(after);
                continue;
            }
            const bool after_moves = ending == 3;
            const int at = 1 + static_cast<int>(pick(2 * steps + 1));
            const std::optional<bool> cut = test::cut_short(after_moves, at, [&] { t.commit(); });
            ASSERT_TRUE(cut.has_value());
            const bool died = *cut;
            const common::file_transaction::recovery recovered = common::file_transaction::recover(
                common::host_path(journal.string()),
                {common::host_path(roots[0].string()), common::host_path(roots[1].string())});
            cut_short += died;
            EXPECT_FALSE(fs::exists(journal));
            const tree now = snapshot(roots);
            if (!died || after_moves) {
                EXPECT_EQ(now, after) << describe(now) << "----\n" << describe(after);
            } else {
                EXPECT_EQ(recovered, common::file_transaction::recovery::undone);
                EXPECT_EQ(now, before) << "cut at rename " << at << "\n" << describe(now);
            }
            // This process's transaction is left as it is until the folders have been compared.
        }
    }
    EXPECT_GT(commits, 10);
    EXPECT_GT(cut_short, 30);
    EXPECT_GT(refused, 3);
    if (fs::exists("/dev/shm")) {
        EXPECT_GT(moved_across, 5);
    }
}

// A journal that names a file outside the folders the transaction may touch is not followed.
TEST(file_transaction, a_journal_naming_files_elsewhere_is_dropped) {
    test::captured_log log;
    test::scratch_dir dir("file_transaction_foreign");
    fs::create_directories(dir.path / "drive");
    fs::create_directories(dir.path / "outside");
    test::write_file(dir / "outside/kept.txt", "kept");
    const fs::path journal = dir.path / "drive" / "journal";
    {
        // A transaction whose targets lie outside the root the recovery is given, left midway.
        common::file_transaction t(common::host_path(journal.string()));
        const std::optional<common::host_path> file = t.stage(common::host_path(dir / "outside/kept.txt"));
        ASSERT_TRUE(file);
        test::write_file(file->string(), "changed");
        const pid_t child = fork();
        if (child == 0) {
            test::renames_before_death = 1;
            t.commit();
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const tree left = snapshot({dir.path});
        EXPECT_EQ(common::file_transaction::recover(common::host_path(journal.string()),
                      {common::host_path((dir.path / "drive").string())}),
            common::file_transaction::recovery::foreign);
        EXPECT_FALSE(fs::exists(journal));
        tree now = snapshot({dir.path});
        now["0:drive/journal"] = left.at("0:drive/journal");
        EXPECT_EQ(now, left) << "only the journal goes";
    }
}

// A file at the journal's name past what any transaction writes is dropped unread (a journal on a
// guest drive is a file a guest may write), whatever it holds; one that cannot be read is left.
TEST(file_transaction, a_journal_past_its_bound_is_dropped_unread) {
    test::captured_log log;
    test::scratch_dir dir("file_transaction_large_journal");
    fs::create_directories(dir.path / "drive");
    const fs::path journal = dir.path / "drive" / "journal";
    test::write_file(journal.string(), "ULMJ");
    fs::resize_file(journal, common::file_transaction::max_journal_bytes + 1);
    // Read whole, it would take more memory than the bound gives the recovery.
    const test::bounded_run run = test::run_bounded(std::uint64_t{64} << 20, [&] {
        return common::file_transaction::recover(common::host_path(journal.string()),
                   {common::host_path((dir.path / "drive").string())}) == common::file_transaction::recovery::damaged;
    });
    EXPECT_TRUE(run.completed);
    EXPECT_FALSE(fs::exists(journal));
}
