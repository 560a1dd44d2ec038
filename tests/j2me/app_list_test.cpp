// The J2ME application list on a real SQLite database in a scratch data folder, read back by
// the sqlite3 command-line tool as another program would.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/path.h"
#include "config/state.h"
#include "j2me/app_list.h"
#include "support/command_output.h"

#include <unistd.h>

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

struct data_folder {
    fs::path root = fs::path(ULMARO_BINARY_DIR) / "test-scratch" / ("j2me-" + std::to_string(::getpid()));
    config::state conf;

    data_folder() {
        fs::remove_all(root);
        fs::create_directories(root);
        conf.data_storage = common::host_path(root.string());
    }
    ~data_folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path database() const { return root / "j2me" / "applist.db"; }
    std::string sql(const std::string &statement) const {
        return test::command_output("sqlite3 " + test::shell_quoted(database().string()) + " " +
                                    test::shell_quoted(statement) + " 2>&1");
    }
};

j2me::app_entry game(const std::string &name, const std::string &version = "1.0") {
    j2me::app_entry entry;
    entry.name = name;
    entry.author = "Studio";
    entry.icon_path = common::host_path("/icons/" + name + ".png");
    entry.version = version;
    entry.title = name + " title";
    entry.original_title = name;
    return entry;
}

} // namespace

TEST(j2me_app_list, database_tables_and_version) {
    data_folder data;
    {
        j2me::app_list list(&data.conf);
        // The database lies in a folder "j2me", not in a file named with a backslash.
        ASSERT_TRUE(fs::exists(data.database()));
        EXPECT_FALSE(fs::exists(data.root / "j2me\\applist.db"));
        EXPECT_EQ(list.get_version(), 1);
        EXPECT_EQ(list.get_version(), 1);
    }
    EXPECT_EQ(data.sql("SELECT version FROM version"), "1\n");
    EXPECT_EQ(data.sql("SELECT sql FROM sqlite_master WHERE name='apps'"),
        "CREATE TABLE apps(id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,author TEXT NOT NULL,iconPath "
        "TEXT,title TEXT,originalTitle TEXT,version TEXT NOT NULL)\n");
    // PRIMARY_KEY is part of the column's type: no key, so two rows of one version may stand.
    EXPECT_EQ(data.sql("INSERT INTO version VALUES (1); SELECT count(*) FROM version"), "2\n");

    // A relative data folder lands under the base directory.
    common::set_base_directory(common::host_path(data.root.string()));
    config::state relative;
    relative.data_storage = common::host_path("nested");
    {
        j2me::app_list list(&relative);
    }
    common::set_base_directory(common::host_path());
    EXPECT_TRUE(fs::exists(data.root / "nested" / "j2me" / "applist.db"));
}

TEST(j2me_app_list, entries_added_updated_found_and_deleted) {
    data_folder data;
    j2me::app_list list(&data.conf);
    EXPECT_TRUE(list.get_entries().empty());

    const std::uint32_t first = list.add_or_update_entry(game("Snake"), true);
    ASSERT_NE(first, j2me::invalid_app_id);
    // The same name, author and version: that row is updated, under the same id.
    j2me::app_entry renamed = game("Snake");
    renamed.title = "Snake II";
    EXPECT_EQ(list.add_or_update_entry(renamed, true), first);
    EXPECT_EQ(list.add_or_update_entry(renamed, false), j2me::invalid_app_id);
    ASSERT_EQ(list.get_entries().size(), 1u);
    EXPECT_EQ(list.get_entry(first)->title, "Snake II");

    // Texts are compared exactly.
    const std::uint32_t other_case = list.add_or_update_entry(game("Snake", "ABC"), true);
    EXPECT_NE(list.add_or_update_entry(game("Snake", "abc"), true), other_case);
    EXPECT_NE(list.add_or_update_entry(game("SNAKE"), true), first);
    EXPECT_EQ(list.get_entries().size(), 4u);

    // Outside text goes in as data, whatever it holds.
    j2me::app_entry quoted = game("Bob's \"Game\"); DROP TABLE apps; --");
    const std::uint32_t quoted_id = list.add_or_update_entry(quoted, true);
    ASSERT_NE(quoted_id, j2me::invalid_app_id);
    EXPECT_EQ(list.get_entry(quoted_id)->name, quoted.name);
    EXPECT_TRUE(list.set_title(quoted_id, "it's"));
    EXPECT_EQ(list.get_entry(quoted_id)->title, "it's");

    const j2me::app_entry read = *list.get_entry(first);
    EXPECT_EQ(read.id, first);
    EXPECT_EQ(read.author, "Studio");
    EXPECT_EQ(read.icon_path.string(), "/icons/Snake.png");
    EXPECT_EQ(read.original_title, "Snake");
    EXPECT_EQ(read.version, "1.0");

    // Ids are never used again.
    const std::uint32_t last = list.get_entries().back().id;
    EXPECT_TRUE(list.delete_entry(last));
    EXPECT_FALSE(list.get_entry(last).has_value());
    EXPECT_TRUE(list.insert_entry(game("Tetris")));
    EXPECT_GT(list.get_entries().back().id, last);
}

TEST(j2me_app_list, rows_of_another_tool) {
    data_folder data;
    {
        j2me::app_list list(&data.conf);
        list.add_entries({game("Chess"), game("Golf")});
    }
    EXPECT_EQ(data.sql("SELECT name, author, iconPath, title, originalTitle, version FROM apps ORDER BY id"),
        "Chess|Studio|/icons/Chess.png|Chess title|Chess|1.0\nGolf|Studio|/icons/Golf.png|Golf title|Golf|1.0\n");
    // A row with NULL in the nullable columns reads as empty texts.
    ASSERT_EQ(data.sql("INSERT INTO apps (name, author, version) VALUES ('Bare', 'Nobody', '2')"), "");
    j2me::app_list list(&data.conf);
    const std::vector<j2me::app_entry> entries = list.get_entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].name, "Bare");
    EXPECT_TRUE(entries[2].icon_path.empty());
    EXPECT_TRUE(entries[2].title.empty());
    EXPECT_TRUE(entries[2].original_title.empty());
    // Closed and opened again, the list goes on with the same rows.
    list.flush();
    EXPECT_EQ(list.get_entry(entries[0].id)->name, "Chess");
}
