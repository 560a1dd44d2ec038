#pragma once

// The installed J2ME applications, kept in an SQLite database "j2me/applist.db" in the data
// storage folder: one row per application, and a one-row table with the format version (1).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ulmaro::config {
struct state;
}

namespace ulmaro::j2me {

inline constexpr std::uint32_t invalid_app_id = 0xFFFFFFFF;

struct app_entry {
    std::uint32_t id = 0;
    std::string name;
    std::string author;
    common::host_path icon_path;
    std::string version;
    std::string title;
    std::string original_title;
};

class app_list {
public:
    explicit app_list(config::state *conf);
    ~app_list();
    app_list(const app_list &) = delete;
    app_list &operator=(const app_list &) = delete;

    // Creates the folder, opens the database and creates the tables that are missing.
    void open();
    // Finalizes the kept statements and closes the connection.
    void close();
    // Closes and opens the connection again.
    void flush();

    // The stored format version; 1 is stored when none is, and answered on a failure.
    std::int32_t get_version();
    void set_version();

    std::optional<app_entry> get_entry(std::uint32_t id);
    std::vector<app_entry> get_entries();
    bool insert_entry(const app_entry &entry);
    // The entry's id; invalid_app_id when the update fails, 0 when it cannot be prepared.
    std::uint32_t update_entry(const app_entry &entry);
    // The id of the new or (with update_existing) updated row of the application with the same
    // name, author and version; invalid_app_id on a failure or an existing one left alone.
    std::uint32_t add_or_update_entry(const app_entry &entry, bool update_existing);
    void add_entries(const std::vector<app_entry> &entries);
    bool delete_entry(std::uint32_t id);
    bool set_title(std::uint32_t id, const std::string &title);

    // The folder and the database file under a data storage path.
    static common::host_path folder_of(const common::host_path &data_storage);
    static common::host_path database_of(const common::host_path &data_storage);

private:
    // Prepares a kept statement on first use; whether it is ready.
    bool prepare(sqlite3_stmt *&stmt, const char *sql);
    bool open_connection();

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *find_existing_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *update_title_ = nullptr;
    sqlite3_stmt *update_entry_ = nullptr;
    sqlite3_stmt *delete_ = nullptr;
    sqlite3_stmt *get_version_ = nullptr;
    sqlite3_stmt *get_entry_ = nullptr;
    config::state *conf_;
};

} // namespace ulmaro::j2me
