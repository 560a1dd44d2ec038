// The J2ME application list killed with SIGKILL at seeded random points of seeded streams of
// adds, updates, retitles, deletes and reopens, then opened again: the applications it lists are
// the rows the sqlite3 tool reads from a copy of the database and its journal taken at the kill,
// which the tool replays as SQLite recovers a database.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/state.h"
#include "j2me/app_list.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/sqlite_kill_switch.h"

using namespace ulmaro;

namespace {

const bool kill_switch_installed = test::install_sqlite_kill_switch();

constexpr int stream_steps = 48;

j2me::app_entry application(const std::string &name, const std::string &icon, const std::string &title) {
    j2me::app_entry entry;
    entry.name = name;
    entry.author = "Studio";
    entry.icon_path = common::host_path("/icons/" + icon + ".png");
    entry.version = "1.0";
    entry.title = title;
    entry.original_title = name;
    return entry;
}

// The applications the list reads, one "id|name|author|iconPath|title|originalTitle|version" a
// line by id, as the sqlite3 tool prints the rows.
std::string rows_listed(j2me::app_list &list) {
    std::vector<j2me::app_entry> entries = list.get_entries();
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    std::string rows;
    for (const j2me::app_entry &e : entries) {
        rows += fmt::format("{}|{}|{}|{}|{}|{}|{}\n", e.id, e.name, e.author, e.icon_path.string(), e.title,
            e.original_title, e.version);
    }
    return rows;
}

std::string tool_rows(const std::string &database) {
    return test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(database) + " " +
        test::shell_quoted("SELECT id, name, author, iconPath, title, originalTitle, version FROM apps ORDER BY id;") +
        " 2>/dev/null");
}

void stream(config::state &conf, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
    j2me::app_list list(&conf);
    std::vector<std::string> names;
    std::vector<std::uint32_t> ids;
    for (int step = 0; step < stream_steps; step++) {
        const std::size_t op = pick(10);
        if (op < 4 || ids.empty()) {
            const std::string name = fmt::format("s{}-{}", seed, step);
            const std::uint32_t id = list.add_or_update_entry(application(name, name, name), true);
            if (id != 0xFFFFFFFF) {
                names.push_back(name);
                ids.push_back(id);
            }
        } else if (op < 6) {
            const std::size_t at = pick(ids.size());
            list.add_or_update_entry(application(names[at], fmt::format("u{}", step), fmt::format("u{}", step)), true);
        } else if (op < 8) {
            list.set_title(ids[pick(ids.size())], fmt::format("t{}-{}", seed, step));
        } else if (op < 9) {
            const std::size_t at = pick(ids.size());
            list.delete_entry(ids[at]);
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            list.flush();
        }
    }
}

}  // namespace

TEST(j2me_app_list_crash, a_killed_list_reads_what_sqlite_recovers) {
    ASSERT_TRUE(kill_switch_installed);
    int hot_kills = 0;
    for (std::uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        test::process_folder data(fmt::format("j2me-crash-{}", seed));
        config::state conf;
        conf.data_storage = common::host_path(data.path().string());
        // Half of the streams meet a list made and used before; the others make it.
        if (seed % 2 == 0) {
            stream(conf, seed + 1000);
        }
        // A stream makes some 750 changes: the kill falls anywhere in it, or after its end.
        const std::uint64_t kill_at = 1 + rng() % 900;
        test::run_killed_before_change(kill_at, [&] { stream(conf, seed); });
        const std::string database = j2me::app_list::database_of(conf.data_storage).string();
        char first = 0;
        if (std::ifstream(database + "-journal", std::ios::binary).get(first) && first != 0) {
            hot_kills++;
        }
        const std::string recovered = tool_rows(test::copy_with_journal(database, data.path() / "at-the-kill"));
        j2me::app_list list(&conf);
        EXPECT_EQ(rows_listed(list), recovered) << "killed at change " << kill_at;
        EXPECT_FALSE(std::filesystem::exists(database + ".bad"));
    }
    // Several kills meet the journal hot, the state a crash mid-write leaves, so that the seeds
    // test its recovery.
    EXPECT_GE(hot_kills, 2);
}
