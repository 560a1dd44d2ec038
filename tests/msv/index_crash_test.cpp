// The messaging index killed with SIGKILL at seeded random points of seeded streams of adds,
// changes and moves, then opened again: the entries it reads are the rows the sqlite3 tool reads
// from a copy of the store and its journal taken at the kill, which the tool replays as SQLite
// recovers a database. A kill before the first index was whole leaves no index, and the next
// start makes a whole new one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "msv_fixture.h"
#include "services/msv/entry_indexer.h"
#include "support/command_output.h"
#include "support/sqlite_kill_switch.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;
using test::msv_drives;

namespace {

const bool kill_switch_installed = test::install_sqlite_kill_switch();

constexpr std::uint32_t inbox = 0x1002;
constexpr std::uint32_t drafts = 0x1004;
constexpr std::uint32_t sms_mtm = 0x1000102C;
constexpr std::uint32_t local_service_mtm = 0x10000F68;
// The ids made start here, after the standard entries; the probe reads a few past the most two
// streams make.
constexpr std::uint32_t first_made_id = 0x100000;
constexpr int stream_steps = 48;

constexpr const char *columns = "id, parentId, serviceId, mtmId, type, date, data, size, error, mtmData1, mtmData2, "
                                "mtmData3, relatedId, bioType, pcSyncCount, reserved, visibleParent, description, "
                                "details";

std::string ascii(const std::u16string &text) {
    return std::string(text.begin(), text.end());
}

std::u16string wide(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

// An entry as the sqlite3 tool prints its row (the 32-bit fields as the signed values stored).
std::string row_of(const entry &e, bool with_date) {
    const auto s = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", s(e.id), s(e.parent_id),
        s(e.service_id), s(e.mtm_uid), s(e.type_uid), with_date ? std::to_string(e.date) : std::string(), s(e.data),
        e.size, e.error, e.mtm_data1, e.mtm_data2, e.mtm_data3, s(e.related_id), e.bio_type, e.pc_sync_count,
        e.reserved, s(e.visible_parent), ascii(e.description), ascii(e.details));
}

// The tool's rows with the date column emptied.
std::string without_dates(const std::string &rows) {
    std::istringstream in(rows);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::size_t at = 0;
        for (int column = 0; column < 5; column++) {
            at = line.find('|', at) + 1;
        }
        out += line.substr(0, at) + line.substr(line.find('|', at)) + "\n";
    }
    return out;
}

// The rows of every entry but the root the index reads, by id: the ids the tool found and every
// id the index or a stream may have made.
std::string rows_read(sql_entry_indexer &index, const std::string &reference, bool with_dates) {
    std::set<std::uint32_t> ids;
    for (std::uint32_t id = root_entry_id + 1; id < root_entry_id + 0x20; id++) {
        ids.insert(id);
    }
    for (std::uint32_t id = first_made_id; id < first_made_id + 2 * stream_steps + 8; id++) {
        ids.insert(id);
    }
    std::istringstream in(reference);
    for (std::string line; std::getline(in, line);) {
        ids.insert(static_cast<std::uint32_t>(std::stoll(line.substr(0, line.find('|')))));
    }
    ids.erase(root_entry_id);
    std::string rows;
    for (const std::uint32_t id : ids) {
        if (const entry *found = index.get_entry(id)) {
            rows += row_of(*found, with_dates);
        }
    }
    return rows;
}

std::string tool_rows(const std::string &database) {
    return test::command_output(std::string(ULMARO_SQLITE3) + " " + test::shell_quoted(database) + " " +
        test::shell_quoted(fmt::format("SELECT {} FROM IndexEntry WHERE id != {} ORDER BY id;", columns,
            root_entry_id)) + " 2>/dev/null");
}

// What the index does in the child: opens (making the index when there is none), then adds
// messages and folders, changes entries (their texts, sizes and parents) and moves them.
void stream(msv_drives &drives, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::size_t count) { return static_cast<std::size_t>(rng() % count); };
    sql_entry_indexer index(drives.io, drives.msg_folder, 1);
    std::vector<std::uint32_t> folders{inbox, drafts};
    std::vector<std::uint32_t> made;
    for (int step = 0; step < stream_steps; step++) {
        const std::size_t op = pick(10);
        if (op < 5 || made.empty()) {
            entry added;
            added.parent_id = folders[pick(folders.size())];
            const bool folder = pick(5) == 0;
            added.type_uid = folder ? folder_entry_uid : message_entry_uid;
            added.mtm_uid = folder ? local_service_mtm : sms_mtm;
            added.description = wide(fmt::format("s{}-{}", seed, step));
            added.details = wide(std::string(pick(200), 'd'));
            added.date = step;
            added.size = static_cast<std::int32_t>(pick(100000));
            if (const entry *placed = index.add_entry(added)) {
                made.push_back(placed->id);
                if (folder) {
                    folders.push_back(placed->id);
                }
            }
        } else if (op < 8) {
            const entry *found = index.get_entry(made[pick(made.size())]);
            if (!found) {
                continue;
            }
            entry changed = *found;
            changed.description = wide(fmt::format("c{}-{}", seed, step));
            changed.mtm_data1 = static_cast<std::int32_t>(rng());
            if (changed.type_uid == message_entry_uid && pick(3) == 0) {
                changed.parent_id = folders[pick(folders.size())];
            }
            index.change_entry(changed);
        } else {
            index.move_entry(made[pick(made.size())], folders[pick(folders.size())]);
        }
    }
}

}  // namespace

TEST(SqlEntryIndexerCrash, AKilledIndexReadsWhatSQLiteRecovers) {
    ASSERT_TRUE(kill_switch_installed);
    // A whole new index, as the first start makes it, for kills that leave none.
    std::string fresh;
    {
        msv_drives drives("crash-fresh");
        { sql_entry_indexer index(drives.io, drives.msg_folder, 1); }
        fresh = without_dates(tool_rows(drives.database()));
        ASSERT_FALSE(fresh.empty());
    }
    int hot_kills = 0;
    for (std::uint32_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        msv_drives drives(fmt::format("crash-{}", seed));
        // Half of the streams meet an index made and used before; the others make it.
        if (seed % 2 == 0) {
            stream(drives, seed + 1000);
        }
        // A stream makes some 900 changes: the kill falls anywhere in it, or after its end; for a
        // quarter of the seeds, within the first 40, while the first index is being made.
        const std::uint64_t kill_at = 1 + rng() % (seed % 4 == 1 ? 40 : 1000);
        test::run_killed_before_change(kill_at, [&] { stream(drives, seed); });
        const std::string database = drives.database();
        char first = 0;
        if (std::ifstream(database + "-journal", std::ios::binary).get(first) && first != 0) {
            hot_kills++;
        }
        const std::string copy = test::copy_with_journal(database, drives.root() / "at-the-kill");
        const std::string recovered = tool_rows(copy);
        sql_entry_indexer index(drives.io, drives.msg_folder, 1);
        ASSERT_TRUE(index.connected());
        if (recovered.empty()) {
            EXPECT_EQ(rows_read(index, recovered, false), fresh) << "killed at change " << kill_at;
        } else {
            EXPECT_EQ(rows_read(index, recovered, true), recovered) << "killed at change " << kill_at;
        }
        const common::guest_path aside = drives.msg_folder / common::guest_path(u"messaging.db.bad");
        EXPECT_FALSE(std::filesystem::exists(drives.host_of(aside)));
    }
    // Several kills meet the journal hot, the state a crash mid-write leaves, so that the seeds
    // test its recovery.
    EXPECT_GE(hot_kills, 2);
}
