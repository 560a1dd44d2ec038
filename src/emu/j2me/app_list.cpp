#include "j2me/app_list.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "common/host_fs.h"
#include "common/log.h"
#include "common/sqlite_vfs.h"
#include "config/state.h"

namespace ulmaro::j2me {

namespace {

constexpr std::int32_t current_version = 1;
// The most the list's database may grow to: a row per installed application takes a few hundred
// bytes, so that tens of thousands of them stay far below it.
constexpr std::uint64_t max_app_list_bytes = std::uint64_t{64} << 20;

constexpr const char *create_apps_table =
    "CREATE TABLE IF NOT EXISTS apps(id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,author TEXT NOT "
    "NULL,iconPath TEXT,title TEXT,originalTitle TEXT,version TEXT NOT NULL)";
constexpr const char *create_version_table = "CREATE TABLE IF NOT EXISTS version(version INTEGER PRIMARY_KEY)";
constexpr const char *find_existing_sql =
    "SELECT id FROM apps WHERE (name=:name) AND (author=:author) AND (version=:version) COLLATE NOCASE";
constexpr const char *insert_sql = "INSERT INTO apps (name, author, iconPath, title, originalTitle, version)VALUES "
                                   "(:name, :author, :iconPath, :title, :originalTitle, :version)";
constexpr const char *update_title_sql = "UPDATE apps SET title=:title WHERE id=:id";
constexpr const char *update_entry_sql = "UPDATE apps SET name=:name,author=:author,iconPath=:iconPath,title=:"
                                         "title,originalTitle=:originalTitle,version=:version WHERE id=:id";
constexpr const char *delete_sql = "DELETE FROM apps WHERE id=:id";
constexpr const char *get_version_sql = "SELECT version FROM version";
constexpr const char *get_entry_sql = "SELECT * from apps WHERE id=:id";
constexpr const char *list_sql = "SELECT * from apps";

// Texts are bound in place: the entry outlives the statement's step.
void bind_text(sqlite3_stmt *stmt, int index, const std::string &text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Ids are 32-bit values stored as SQLite integers.
void bind_id(sqlite3_stmt *stmt, int index, std::uint32_t id) {
    sqlite3_bind_int(stmt, index, static_cast<int>(id));
}

// The six texts of an entry, in the order of the insert and update statements.
void bind_entry(sqlite3_stmt *stmt, const app_entry &entry) {
    bind_text(stmt, 1, entry.name);
    bind_text(stmt, 2, entry.author);
    bind_text(stmt, 3, entry.icon_path.string());
    bind_text(stmt, 4, entry.title);
    bind_text(stmt, 5, entry.original_title);
    bind_text(stmt, 6, entry.version);
}

// A NULL column (another tool may write one) reads as an empty text.
std::string column_text(sqlite3_stmt *stmt, int column) {
    const unsigned char *text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

app_entry read_entry(sqlite3_stmt *stmt) {
    app_entry entry;
    entry.id = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 0));
    entry.name = column_text(stmt, 1);
    entry.author = column_text(stmt, 2);
    try {
        entry.icon_path = common::host_path(column_text(stmt, 3));
    } catch (const std::invalid_argument &) {
        entry.icon_path = common::host_path();
    }
    entry.title = column_text(stmt, 4);
    entry.original_title = column_text(stmt, 5);
    entry.version = column_text(stmt, 6);
    return entry;
}

} // namespace

app_list::app_list(config::state *conf)
    : conf_(conf) {
    open();
}

app_list::~app_list() {
    close();
}

common::host_path app_list::folder_of(const common::host_path &data_storage) {
    return common::absolute_path_from_base(data_storage) / common::host_path("j2me");
}

common::host_path app_list::database_of(const common::host_path &data_storage) {
    return folder_of(data_storage) / common::host_path("applist.db");
}

bool app_list::open_connection() {
    const common::host_path storage = conf_ ? conf_->data_storage : common::host_path("data");
    common::create_directories(folder_of(storage));
    const std::string path = database_of(storage).string();
    // By the rule every database of the system follows: a journal SQLite left is replayed as
    // SQLite alone would, and a database that cannot be taken up as it lies is kept aside.
    const common::database_opening opening =
        common::open_confined_database({path, max_app_list_bytes, path + ".bad"}, &db_);
    if (opening.fault) {
        LOG_ERROR(j2me, "The J2ME application list cannot be taken up as it lies ({}){}", *opening.fault,
            opening.result == SQLITE_OK ? ": it is kept as applist.db.bad and a new one is made"
                                        : ", and it cannot be set aside");
    }
    if (opening.result != SQLITE_OK) {
        // The handle of a failed open is closed at once; later operations fail at preparing.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

void app_list::open() {
    if (!open_connection()) {
        LOG_ERROR(j2me, "Failed to open new J2ME app database connection!");
        return;
    }
    if (sqlite3_exec(db_, create_apps_table, nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG_ERROR(j2me, "Failed to create app list table in database!");
        return;
    }
    if (sqlite3_exec(db_, create_version_table, nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG_WARN(j2me, "Failed to create version table in the database");
    }
}

void app_list::close() {
    for (sqlite3_stmt **stmt :
        {&find_existing_, &insert_, &update_title_, &update_entry_, &delete_, &get_version_, &get_entry_}) {
        if (*stmt) {
            sqlite3_finalize(*stmt);
            *stmt = nullptr;
        }
    }
    sqlite3_close(db_);
    db_ = nullptr;
}

void app_list::flush() {
    close();
    if (!open_connection()) {
        LOG_ERROR(j2me, "Failed to open new J2ME app database connection after flushing!");
    }
}

bool app_list::prepare(sqlite3_stmt *&stmt, const char *sql) {
    if (stmt) {
        return true;
    }
    return sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK && stmt;
}

std::int32_t app_list::get_version() {
    if (!prepare(get_version_, get_version_sql)) {
        LOG_ERROR(j2me, "Failed to prepare get launching version statement");
        return current_version;
    }
    sqlite3_reset(get_version_);
    const int result = sqlite3_step(get_version_);
    if (result == SQLITE_ROW) {
        const std::int32_t version = sqlite3_column_int(get_version_, 0);
        // A statement left on a row holds a read transaction open.
        sqlite3_reset(get_version_);
        return version;
    }
    const std::string insert = fmt::format("INSERT INTO version (version) VALUES ({})", current_version);
    if (sqlite3_exec(db_, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG_ERROR(j2me, "Failed to add current version into database");
    }
    return current_version;
}

void app_list::set_version() {
    const std::string update = fmt::format("UPDATE version SET version={}", current_version);
    sqlite3_exec(db_, update.c_str(), nullptr, nullptr, nullptr);
}

std::optional<app_entry> app_list::get_entry(std::uint32_t id) {
    if (!prepare(get_entry_, get_entry_sql)) {
        LOG_ERROR(j2me, "Error preparing get entry statement for J2ME apps database!");
        return std::nullopt;
    }
    sqlite3_reset(get_entry_);
    bind_id(get_entry_, 1, id);
    if (sqlite3_step(get_entry_) != SQLITE_ROW) {
        return std::nullopt;
    }
    app_entry entry = read_entry(get_entry_);
    sqlite3_reset(get_entry_);
    return entry;
}

std::vector<app_entry> app_list::get_entries() {
    std::vector<app_entry> entries;
    sqlite3_stmt *list = nullptr;
    if (sqlite3_prepare_v2(db_, list_sql, -1, &list, nullptr) != SQLITE_OK || !list) {
        LOG_ERROR(j2me, "Fail to prepare get entries statement!");
        return entries;
    }
    sqlite3_reset(list);
    while (true) {
        const int result = sqlite3_step(list);
        if (result == SQLITE_ROW) {
            entries.push_back(read_entry(list));
            continue;
        }
        if (result != SQLITE_DONE) {
            LOG_ERROR(j2me, "Error while iterating app entry {}", result);
        }
        break;
    }
    sqlite3_finalize(list);
    return entries;
}

bool app_list::insert_entry(const app_entry &entry) {
    if (!prepare(insert_, insert_sql)) {
        LOG_ERROR(j2me, "Failed to prepare insert app statement");
        return false;
    }
    sqlite3_reset(insert_);
    bind_entry(insert_, entry);
    if (sqlite3_step(insert_) != SQLITE_DONE) {
        LOG_ERROR(j2me, "Failed to insert new app entry to database");
        return false;
    }
    return true;
}

std::uint32_t app_list::update_entry(const app_entry &entry) {
    if (!prepare(update_entry_, update_entry_sql)) {
        LOG_ERROR(j2me, "Failed to prepare update entry statement! Error: {}", sqlite3_errmsg(db_));
        return 0;
    }
    sqlite3_reset(update_entry_);
    bind_entry(update_entry_, entry);
    bind_id(update_entry_, 7, entry.id);
    if (sqlite3_step(update_entry_) != SQLITE_DONE) {
        LOG_ERROR(j2me, "Failed to update new app entry to database");
        return invalid_app_id;
    }
    return entry.id;
}

std::uint32_t app_list::add_or_update_entry(const app_entry &entry, bool update_existing) {
    if (!prepare(find_existing_, find_existing_sql)) {
        LOG_ERROR(j2me, "Failed to prepare find existing app entry statement!");
        return invalid_app_id;
    }
    sqlite3_reset(find_existing_);
    bind_text(find_existing_, 1, entry.name);
    bind_text(find_existing_, 2, entry.author);
    bind_text(find_existing_, 3, entry.version);
    if (sqlite3_step(find_existing_) == SQLITE_DONE) {
        if (!insert_entry(entry)) {
            return invalid_app_id;
        }
        return static_cast<std::uint32_t>(sqlite3_last_insert_rowid(db_));
    }
    const auto found = static_cast<std::uint32_t>(sqlite3_column_int(find_existing_, 0));
    sqlite3_reset(find_existing_);
    if (!update_existing) {
        return invalid_app_id;
    }
    app_entry copy = entry;
    copy.id = found;
    return update_entry(copy);
}

void app_list::add_entries(const std::vector<app_entry> &entries) {
    for (const app_entry &entry : entries) {
        add_or_update_entry(entry, true);
    }
}

bool app_list::delete_entry(std::uint32_t id) {
    if (!prepare(delete_, delete_sql)) {
        LOG_ERROR(j2me, "Failed to prepare delete entry statement!");
        return false;
    }
    sqlite3_reset(delete_);
    bind_id(delete_, 1, id);
    return sqlite3_step(delete_) == SQLITE_DONE;
}

bool app_list::set_title(std::uint32_t id, const std::string &title) {
    if (!prepare(update_title_, update_title_sql)) {
        LOG_ERROR(j2me, "Failed to prepare update name statement! Error: {}", sqlite3_errmsg(db_));
        return false;
    }
    sqlite3_reset(update_title_);
    bind_text(update_title_, 1, title);
    bind_id(update_title_, 2, id);
    if (sqlite3_step(update_title_) != SQLITE_DONE) {
        LOG_ERROR(j2me, "Failed to update existing app entry!");
        return false;
    }
    return true;
}

} // namespace ulmaro::j2me
