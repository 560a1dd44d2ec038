// The one transaction every copy onto the drives goes through, against a snapshot of the folders:
// seeded random sequences of files written, deleted, copied in, moved in (within the file system
// and from another one or out of a folder of the transaction's own), folders made and files of the
// transaction's own, sometimes past the byte bound, then committed, abandoned, or cut short at each
// rename of the commit or right after the journal says every move is done, as if the host process
// had ended there, and recovered as the next start does. A commit gives exactly the new tree (one
// that recovery finishes keeps what was copied in from another file system where it was too);
// anything else gives exactly the old.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
        std::optional<common::host_path> unpacked;
        {
            common::file_transaction t(common::host_path(journal.string()), bound);
            const std::size_t steps = 1 + pick(10);
            for (std::size_t step = 0; step < steps && !broken; step++) {
                const std::string relative = std::string("t/") + targets[pick(std::size(targets))];
                const common::host_path target(host(0, relative));
                const std::size_t op = pick(7);
                if ((op <= 3 || op == 6) && moved_from.contains(relative)) {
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
                case 5:
                    ASSERT_TRUE(t.scratch(common::host_path(host(0, "t/temp/"))));
                    after[key(0, "t")] = "/";
                    after[key(0, "t/temp")] = "/";
                    break;
                default: {
                    // A file unpacked into a folder of the transaction's own and moved from there:
                    // the folder goes whatever the outcome.
                    if (!unpacked) {
                        unpacked = t.scratch_folder(common::host_path(host(0, "cache/")));
                        ASSERT_TRUE(unpacked) << t.failure();
                        after[key(0, "cache")] = "/";
                    }
                    const std::string bytes = "unpacked " + std::to_string(step);
                    const std::string file = unpacked->string() + "file" + std::to_string(step);
                    test::write_file(file, bytes);
                    if (!t.add_file(common::host_path(file), target, true)) {
                        ASSERT_NE(bound, 0u) << t.failure();
                        broken = true;
                        break;
                    }
                    after[key(0, relative)] = "=" + bytes;
                    add_folders(relative);
                    break;
                }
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
            if (!died) {
                EXPECT_EQ(now, after) << describe(now) << "----\n" << describe(after);
            } else if (after_moves) {
                // Recovery deletes only names of the transaction's own: a file copied in from another
                // file system stays where it came from as well.
                tree finished = after;
                for (const auto &[relative, source] : moved_from) {
                    if (source[0] == '1' && roots[1] == other) {
                        finished[source] = before.at(source);
                    }
                }
                EXPECT_EQ(now, finished) << describe(now) << "----\n" << describe(finished);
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

namespace {

// Counts the calls a hook is asked about, and fails those whose numbers (from 1) it is given.
std::function<bool()> failing_calls(std::vector<int> numbers) {
    auto count = std::make_shared<int>(0);
    return [count, numbers] { return std::find(numbers.begin(), numbers.end(), ++*count) != numbers.end(); };
}

// The paths where two trees differ, with what each holds there.
std::string differences(const tree &now, const tree &expected) {
    std::string out;
    for (const auto &[path, what] : now) {
        if (!expected.contains(path) || expected.at(path) != what) {
            out += "+ " + path + " " + what.substr(0, 24) + "\n";
        }
    }
    for (const auto &[path, what] : expected) {
        if (!now.contains(path) || now.at(path) != what) {
            out += "- " + path + " " + what.substr(0, 24) + "\n";
        }
    }
    return out;
}

struct no_failures {
    ~no_failures() {
        test::fail_rename = {};
        test::fail_sync = {};
    }
};

} // namespace

// A commit that fails partway, whose undo or whose next start's recovery fails too, never drops the
// journal or a file it could not put back: the tree comes back whole once the disk lets it.
TEST(file_transaction, a_move_back_that_fails_keeps_the_journal) {
    test::captured_log log;
    const no_failures reset;
    struct failing_case {
        const char *what;
        // Renames of the commit that fail (two replaced files: aside, in place, aside, in place).
        std::vector<int> commit_renames;
        // Flushes to the disk of the commit that fail (the journal's "moving", then "moved").
        std::vector<int> commit_syncs;
        // Renames of the first recovery that fail.
        std::vector<int> recovery_renames;
    };
    const failing_case cases[] = {
        {"the undo of the moves", {3, 5}, {}, {}},
        {"the undo of the moves, then the recovery", {3, 5}, {}, {1}},
        {"the journal's moves being done", {}, {2}, {}},
        {"that, then the undo of the moves", {5}, {2}, {}},
        {"a file moved in going back to where it came from", {3, 6}, {}, {}},
    };
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.what);
        test::scratch_dir dir("file_transaction_move_back");
        const fs::path drive = dir.path / "drive";
        fs::create_directories(drive / "src");
        fs::create_directories(dir.path / "journals");
        test::write_file(drive / "a", "old a");
        test::write_file(drive / "b", "old b");
        test::write_file(drive / "src/moved", "moved in");
        const fs::path journal = dir.path / "journals" / "j";
        const tree before = snapshot({drive});
        bool committed = true;
        {
            common::file_transaction t(common::host_path(journal.string()));
            test::write_file(t.stage(common::host_path((drive / "a").string()))->string(), "new a");
            ASSERT_TRUE(t.add_file(common::host_path((drive / "src/moved").string()),
                common::host_path((drive / "b").string()), true));
            test::fail_rename = failing_calls(c.commit_renames);
            test::fail_sync = failing_calls(c.commit_syncs);
            committed = t.commit();
            test::fail_rename = {};
            test::fail_sync = {};
        }
        EXPECT_FALSE(committed);
        if (!fs::exists(journal)) {
            EXPECT_EQ(snapshot({drive}), before) << "the journal went while the drive was between states\n"
                                                 << describe(snapshot({drive}));
            continue;
        }
        test::fail_rename = failing_calls(c.recovery_renames);
        const auto first = common::file_transaction::recover(common::host_path(journal.string()),
            {common::host_path(drive.string())});
        test::fail_rename = {};
        if (!c.recovery_renames.empty()) {
            EXPECT_EQ(first, common::file_transaction::recovery::kept);
            EXPECT_TRUE(fs::exists(journal));
            {
                // A transaction begun meanwhile does not write over the journal kept.
                common::file_transaction next(common::host_path(journal.string()));
                EXPECT_FALSE(next.stage(common::host_path((drive / "a").string())));
            }
            const auto second = common::file_transaction::recover(common::host_path(journal.string()),
                {common::host_path(drive.string())});
            EXPECT_EQ(second, common::file_transaction::recovery::undone);
        } else {
            EXPECT_EQ(first, common::file_transaction::recovery::undone);
        }
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(snapshot({drive}), before) << describe(snapshot({drive}));
    }
}

// Seeded random transactions on one drive, each step committed, abandoned or cut short, with renames
// and flushes to the disk failing at random points of the commit, the abandon and the recoveries
// that follow, checked against a snapshot of the tree read before: the journal is gone only while
// the tree is exactly the one before or the one the transaction makes, and recovery run until it
// drops the journal ends on one of the two.
TEST(file_transaction, failing_disks_leave_the_tree_before_or_after) {
    test::captured_log log;
    const no_failures reset;
    const char *const names[] = {"t/a", "t/b", "t/sub/c", "t/n/d", "t/n/m/e"};
    int kept = 0;
    int undone = 0;
    int commits = 0;
    for (std::uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        test::scratch_dir dir("file_transaction_failing_" + std::to_string(seed));
        const fs::path drive = dir.path / "drive";
        fs::create_directories(drive / "src");
        fs::create_directories(dir.path / "journals");
        const fs::path journal = dir.path / "journals" / "j";
        const common::host_path journal_host(journal.string());
        const std::vector<common::host_path> roots = {common::host_path(drive.string())};
        const auto host = [&](const std::string &name) { return common::host_path((drive / name).string()); };
        const auto key = [](const std::string &name) { return "0:" + name; };
        for (int step = 0; step < 200; step++) {
            SCOPED_TRACE(step);
            const std::string s1 = "src/1";
            const std::string s2 = "src/2";
            test::write_file((drive / s1).string(), "first " + std::to_string(step));
            test::write_file((drive / s2).string(), "second " + std::to_string(step));
            const tree before = snapshot({drive});
            // The plan, its expected tree, and a way to build it into a transaction.
            tree after = before;
            std::map<std::string, std::string> moved_from;
            std::vector<std::function<bool(common::file_transaction &)>> plan;
            const auto add_folders = [&](const std::string &relative) {
                for (fs::path f = fs::path(relative).parent_path(); !f.empty(); f = f.parent_path()) {
                    after[key(f.string())] = "/";
                }
            };
            std::vector<std::string> sources = {s1, s2};
            const std::size_t ops = 1 + pick(5);
            for (std::size_t op = 0; op < ops; op++) {
                const std::string target = names[pick(std::size(names))];
                const std::size_t kind = pick(5);
                if ((kind == 2 || kind == 3) && sources.empty()) {
                    continue;
                }
                if (kind <= 3 && moved_from.contains(target)) {
                    after[key(moved_from[target])] = before.at(key(moved_from[target]));
                    moved_from.erase(target);
                }
                const auto pass = static_cast<std::uint8_t>(pick(2));
                if (kind == 0) {
                    const std::string bytes = "new " + std::to_string(step) + "." + std::to_string(op);
                    plan.push_back([=](common::file_transaction &t) {
                        const auto file = t.stage(host(target), pass);
                        if (file) {
                            test::write_file(file->string(), bytes);
                        }
                        return file.has_value();
                    });
                    after[key(target)] = "=" + bytes;
                    add_folders(target);
                } else if (kind == 1) {
                    plan.push_back([=](common::file_transaction &t) { return t.remove(host(target), pass), true; });
                    after.erase(key(target));
                } else if (kind <= 3) {
                    const std::string source = sources.back();
                    sources.pop_back();
                    const bool move = kind == 3;
                    plan.push_back([=](common::file_transaction &t) { return t.add_file(host(source), host(target), move); });
                    after[key(target)] = before.at(key(source));
                    add_folders(target);
                    if (move) {
                        after.erase(key(source));
                        moved_from[target] = source;
                    }
                } else if (kind == 4) {
                    plan.push_back([=](common::file_transaction &t) { return t.make_folder(host("t/made/x/")); });
                    after[key("t")] = after[key("t/made")] = after[key("t/made/x")] = "/";
                }
            }
            const auto build = [&](common::file_transaction &t) {
                for (const auto &part : plan) {
                    if (!part(t)) {
                        return false;
                    }
                }
                return true;
            };
            // Each rename or flush fails with a chance of one in `odds` while `on` says so.
            std::mt19937 disk(seed * 1000 + static_cast<std::uint32_t>(step));
            const std::uint32_t odds = 2 + static_cast<std::uint32_t>(pick(4));
            const auto flaky = [&] { return [&disk, odds] { return disk() % odds == 0; }; };
            const auto either = [&](const tree &now) { return now == before || now == after; };
            const std::size_t ending = pick(3);
            std::optional<bool> committed;
            if (ending < 2) {
                common::file_transaction t(journal_host);
                ASSERT_TRUE(build(t)) << t.failure();
                test::fail_rename = flaky();
                test::fail_sync = flaky();
                if (ending == 0) {
                    committed = t.commit();
                } else {
                    t.abandon();
                    committed = false;
                }
                test::fail_rename = {};
                test::fail_sync = {};
                commits += *committed;
                if (!fs::exists(journal)) {
                    EXPECT_EQ(snapshot({drive}), *committed ? after : before)
                        << differences(snapshot({drive}), *committed ? after : before);
                }
            } else {
                // The host process ends at a rename of the commit, renames before it failing at random.
                const int at = 1 + static_cast<int>(pick(2 * ops + 2));
                ASSERT_TRUE(test::cut_short(false, at, [&] {
                    common::file_transaction t(journal_host);
                    if (build(t)) {
                        test::fail_rename = flaky();
                        test::fail_sync = flaky();
                        t.commit();
                    }
                }).has_value());
            }
            // The next starts, the first ones on a disk that still fails now and then.
            for (int start = 0; fs::exists(journal); start++) {
                ASSERT_LT(start, 6) << "the journal is never dropped";
                if (start < 2) {
                    test::fail_rename = flaky();
                    test::fail_sync = flaky();
                }
                const auto recovered = common::file_transaction::recover(journal_host, roots);
                test::fail_rename = {};
                test::fail_sync = {};
                const tree now = snapshot({drive});
                if (recovered == common::file_transaction::recovery::kept) {
                    kept++;
                    EXPECT_TRUE(fs::exists(journal));
                } else {
                    undone += recovered == common::file_transaction::recovery::undone;
                    EXPECT_FALSE(fs::exists(journal));
                    EXPECT_TRUE(either(now)) << "to before:\n" << differences(now, before);
                    if (committed) {
                        EXPECT_EQ(now, *committed ? after : before) << differences(now, *committed ? after : before);
                    }
                }
            }
            const tree now = snapshot({drive});
            ASSERT_TRUE(either(now)) << "to before:\n" << differences(now, before) << "to after:\n"
                                     << differences(now, after);
        }
    }
    EXPECT_GT(commits, 20);
    EXPECT_GT(undone, 20);
    EXPECT_GT(kept, 5);
}
