#pragma once

// What the fuzz targets of the messaging store's index share: a C: drive in the scratch folder
// holding the messaging folder, the check that the database the index leaves holds only the
// index's own schema, and a use of the index that lists, reads, adds and moves entries below the
// root.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "services/msv/entry_indexer.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

namespace ulmaro::fuzz {

struct msv_index_harness {
    msv_index_harness() {
        drive = scratch_folder() / "c";
        std::filesystem::create_directories(drive);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        require(io.mount_host_dir(drive_c, drive_media::physical, internal, drive.string() + "/"), "C: mounts");
    }
    ~msv_index_harness() { io.shutdown(); }

    // Empties the drive of what the last input left.
    void clear() {
        std::error_code ignored;
        std::filesystem::remove_all(drive / "private", ignored);
    }
    // Places the bytes as a file of the messaging folder; its host path.
    std::string place(const std::string &name, const std::uint8_t *data, std::size_t size) {
        return scratch_file("c/private/1000484b/Mail2/fuzz/" + name, data, size).string();
    }
    std::filesystem::path folder_host() const { return drive / "private/1000484b/Mail2/fuzz"; }

    io_system io;
    std::filesystem::path drive;
    const common::guest_path folder{u"C:\\private\\1000484b\\Mail2\\fuzz\\"};
};

inline msv_index_harness &the_msv_index_harness() {
    static msv_index_harness h;
    return h;
}

// The schema the index leaves: its own tables and index, nothing else. A copy of the database
// alone is read, through the host's own file system, so that nothing beside it is replayed; it
// is opened as the index opens it, in UTF-16: a file whose header leaves its text encoding unset
// reads in the encoding of the connection that opens it.
inline void require_own_schema(const std::string &path) {
    const std::filesystem::path copy = scratch_folder() / "schema-check" / "index.db";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3 *db = nullptr;
    require(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK,
        "the index's database opens");
    sqlite3_exec(db, "PRAGMA encoding = 'UTF-16';", nullptr, nullptr, nullptr);
    sqlite3_stmt *rows = nullptr;
    require(sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master;", -1, &rows, nullptr) == SQLITE_OK,
        "the index's schema reads");
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::string type(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
        const std::string name(reinterpret_cast<const char *>(sqlite3_column_text(rows, 1)));
        require((type == "table" && (name == "IndexEntry" || name == "VersionTable")) ||
                (type == "index" && name == "IndexEntry_ParentIndex"),
            "the index's database holds only the index's own schema");
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    std::filesystem::remove(copy);
}

// The most entries of one listing the use goes on to read.
inline constexpr std::size_t msv_entries_followed = 16;

inline void use_msv_index(epoc::msv::sql_entry_indexer &index) {
    namespace msv = epoc::msv;
    std::vector<std::uint32_t> ids;
    for (const msv::entry *child : index.get_entries_by_parent(msv::root_entry_id)) {
        require(child->description.size() <= msv::entry_text_max_length &&
                child->details.size() <= msv::entry_text_max_length,
            "no entry holds a text longer than an entry may");
        ids.push_back(child->id);
    }
    ids.resize(std::min(ids.size(), msv_entries_followed));
    for (const std::uint32_t id : ids) {
        index.get_entries_by_parent(id);
        std::uint32_t service = 0;
        index.owning_service(id, service);
        std::vector<std::uint32_t> children;
        index.get_children_ids(msv::root_entry_id, id, children);
    }
    msv::entry added;
    added.parent_id = ids.empty() ? msv::root_entry_id : ids.front();
    added.type_uid = msv::folder_entry_uid;
    added.description = u"added";
    if (const msv::entry *made = index.add_entry(added); made && ids.size() > 1) {
        index.move_entry(made->id, ids.back());
    }
}

}  // namespace ulmaro::fuzz
