// The installer's journal where an earlier version kept it, on the registry drive, where a guest
// may have written it: recovered at the next load by the transaction's own names alone and then
// removed, whatever else it names (the user's document and another program's private file as
// copied sources, files through a user's link out of the drives, a file in a target's place). And
// what stands at a journal's name that is no journal: the guest's folder at the earlier name is
// left alone, and one at the journal's own name is reported with what to remove.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "install_fixture.h"
#include "sis_json.h"

using namespace ulmaro;
using namespace ulmaro::test::sis_json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t id = 0x1234abcd;

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A journal as the earlier version wrote it: a header, then a tag, a number, flags and a path per record.
struct earlier_journal {
    std::string bytes;
    explicit earlier_journal(std::uint8_t state) {
        bytes = "ULMJ";
        put_word(bytes, id);
        bytes.push_back(static_cast<char>(state));
    }
    earlier_journal &record(char tag, std::uint32_t number, std::uint8_t flags, const fs::path &path) {
        bytes.push_back(tag);
        put_word(bytes, number);
        bytes.push_back(static_cast<char>(flags));
        put_word(bytes, static_cast<std::uint32_t>(path.string().size()));
        bytes += path.string();
        return *this;
    }
};

constexpr std::uint8_t staging = 0;
constexpr std::uint8_t moving = 1;
constexpr std::uint8_t moved = 2;

// Every folder and file below the root, as it is itself (a link by where it points).
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        const fs::file_status status = fs::symlink_status(entry.path());
        out[path] = fs::is_symlink(status) ? "->" + fs::read_symlink(entry.path()).string()
            : fs::is_directory(status)     ? std::string("/")
                                           : "=" + test::read_file(entry.path().string());
    }
    return out;
}

} // namespace

TEST(install_journal, an_earlier_journal_undoes_only_its_own_names) {
    struct journal_case {
        const char *what;
        std::function<earlier_journal(const fs::path &root)> journal;
        // Files of the transaction's own it left, and those of them the recovery removes (none
        // when it refuses the journal).
        std::vector<std::string> planted;
        std::vector<std::string> removed;
    };
    const journal_case cases[] = {
        // Copied sources of a finished installation are deleted by no recovery: they are not its own.
        {"the user's document and another program's file as copied sources",
            [](const fs::path &root) {
                return earlier_journal(moved)
                    .record('F', 0, 1, root / "c/game/a.txt")
                    .record('M', 0, 0, root / "c/Data/user-document.txt")
                    .record('F', 1, 1, root / "c/game/b.txt")
                    .record('M', 1, 0, root / "c/private/12345678/secret.dat");
            },
            {}, {}},
        {"a source through the user's link out of the drive",
            [](const fs::path &root) {
                return earlier_journal(moved).record('F', 0, 1, root / "c/game/a.txt").record('M', 0, 0, root / "c/linked/victim.txt");
            },
            {}, {}},
        {"a backup through the user's link",
            [](const fs::path &root) { return earlier_journal(moved).record('F', 0, 1, root / "c/linked/victim.txt"); },
            {}, {}},
        {"a target through the user's link, its backup beside it",
            [](const fs::path &root) { return earlier_journal(moving).record('F', 0, 1, root / "c/linked/victim.txt"); },
            {}, {}},
        // Nothing shows that the file in the target's place is the one the installation put there.
        {"another program's file as a target moved in",
            [](const fs::path &root) {
                return earlier_journal(moving).record('F', 0, 1, root / "c/private/12345678/secret.dat");
            },
            {}, {}},
        {"a target whose backup is beside a file it did not put there",
            [](const fs::path &root) { return earlier_journal(moving).record('F', 0, 1, root / "c/Data/user-document.txt"); },
            {"c/Data/.~ulm1234abcd-0.old"}, {}},
        {"a scratch file that is not its own",
            [](const fs::path &root) {
                return earlier_journal(staging)
                    .record('F', 0, 1, root / "c/game/a.txt")
                    .record('S', 0, 0, root / "c/Data/user-document.txt");
            },
            {"c/game/.~ulm1234abcd-0.new"}, {}},
        {"an installation cut short while staging",
            [](const fs::path &root) {
                return earlier_journal(staging)
                    .record('F', 0, 1, root / "c/game/a.txt")
                    .record('S', 0, 0, root / "c/game/.~ulm1234abcd-s0.tmp");
            },
            {"c/game/.~ulm1234abcd-0.new", "c/game/.~ulm1234abcd-s0.tmp"},
            {"c/game/.~ulm1234abcd-0.new", "c/game/.~ulm1234abcd-s0.tmp"}},
        {"an installation cut short once its files were in place",
            [](const fs::path &root) {
                return earlier_journal(moved).record('F', 0, 1, root / "c/game/a.txt").record('F', 1, 0, root / "c/game/b.txt");
            },
            {"c/game/.~ulm1234abcd-0.old", "c/game/.~ulm1234abcd-1.old"},
            {"c/game/.~ulm1234abcd-0.old", "c/game/.~ulm1234abcd-1.old"}},
    };
    for (const journal_case &k : cases) {
        SCOPED_TRACE(k.what);
        test::install_fixture t("install_journal_earlier");
        const fs::path &root = t.d.root;
        t.d.put("c/Data/user-document.txt", "the user's document");
        t.d.put("c/private/12345678/secret.dat", "another program's secret");
        t.d.put("c/game/a.txt", "a");
        t.d.put("c/game/b.txt", "b");
        t.d.put("outside/victim.txt", "outside the drives");
        t.d.put("outside/.~ulm1234abcd-0.old", "beside it");
        fs::create_directory_symlink(root / "outside", root / "c/linked");
        for (const std::string &own : k.planted) {
            t.d.put(own, "own");
        }
        const fs::path journal = t.d.put("c/sys/install/journal", k.journal(root).bytes);
        std::map<std::string, std::string> expected = snapshot(root);
        for (const std::string &own : k.removed) {
            expected.erase(own);
        }
        for (const char *gone : {"c/sys/install/journal", "c/sys/install", "c/sys"}) {
            expected.erase(gone);
        }
        // The next start.
        t.d.packages.load_registries();
        expected["z/stubcached"] = "=";
        EXPECT_EQ(snapshot(root), expected);
        EXPECT_FALSE(fs::exists(journal));
    }
}

TEST(install_journal, what_stands_at_a_journals_name_is_left_or_reported) {
    test::install_fixture t("install_journal_in_the_way");
    const fs::path package = t.packages.build("game.sisx",
        sisx(controller(0x20000a01, "Game", block({install_file("!:\\game\\a.txt", text("a"))}))));
    // A guest's folder at the name the earlier version used is the guest's, and blocks nothing.
    t.d.put("c/sys/install/journal/kept.txt", "the guest's");
    t.d.packages.load_registries();
    EXPECT_EQ(t.content("c/sys/install/journal/kept.txt"), "the guest's");
    EXPECT_EQ(t.d.packages.install_package(common::host_path(package.string()), drive_e), 0);
    EXPECT_EQ(t.content("e/game/a.txt"), "a");

    // An empty folder at the journal's own name is no journal, and goes; one holding a file stays,
    // and the refusal says what to remove.
    const fs::path journal(t.d.packages.journal_path().string());
    ASSERT_FALSE(journal.empty());
    fs::create_directories(journal);
    EXPECT_EQ(t.d.packages.install_package(common::host_path(package.string()), drive_e), 0);
    t.d.put(fs::relative(journal / "note.txt", t.d.root).string(), "x");
    EXPECT_EQ(t.d.packages.install_package(common::host_path(package.string()), drive_e), manager::install_journal_blocked);
    EXPECT_EQ(t.d.packages.refusal(),
        journal.string() + " stands where the journal of this change goes and is no journal: remove it");
    fs::remove_all(journal);
    EXPECT_EQ(t.d.packages.install_package(common::host_path(package.string()), drive_e), 0);
}
