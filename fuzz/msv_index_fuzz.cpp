// The messaging store's index over any file found as its database: the bytes, whatever records
// and schema they hold, are the "messaging.db" the index opens. The index always connects, with
// the file when it holds only the tables and index the index makes and with a new database
// otherwise; what the file defines never runs, so that no statement runs without end; and an
// entry whose texts are longer than an entry holds is refused, not read. Then the index lists,
// reads, adds and moves entries below the root, and the database it leaves holds no other
// schema than its own. Nothing of one input stays for the next.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "services/msv/entry_indexer.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
namespace msv = ulmaro::epoc::msv;

namespace {

// The most entries of one listing the run goes on to read.
constexpr std::size_t entries_followed = 16;

struct harness {
    harness() {
        drive = fuzz::scratch_folder() / "c";
        std::filesystem::create_directories(drive);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        fuzz::require(io.mount_host_dir(drive_c, drive_media::physical, internal, drive.string() + "/"), "C: mounts");
    }
    ~harness() { io.shutdown(); }

    io_system io;
    std::filesystem::path drive;
    const common::guest_path folder{u"C:\\private\\1000484b\\Mail2\\fuzz\\"};
};

harness &the_harness() {
    static harness h;
    return h;
}

// The schema the index leaves: its own tables and index, nothing else. The database is opened
// as the index opens it, in UTF-16: a file whose header leaves its text encoding unset reads in
// the encoding of the connection that opens it.
void require_own_schema(const std::string &path) {
    sqlite3 *db = nullptr;
    const std::u16string path16 = std::filesystem::path(path).u16string();
    fuzz::require(sqlite3_open16(path16.c_str(), &db) == SQLITE_OK, "the index's database opens");
    sqlite3_stmt *rows = nullptr;
    fuzz::require(sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master;", -1, &rows, nullptr) == SQLITE_OK,
        "the index's schema reads");
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::string type(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
        const std::string name(reinterpret_cast<const char *>(sqlite3_column_text(rows, 1)));
        fuzz::require((type == "table" && (name == "IndexEntry" || name == "VersionTable")) ||
                (type == "index" && name == "IndexEntry_ParentIndex"),
            "the index's database holds only the index's own schema");
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
}

void use(msv::sql_entry_indexer &index) {
    std::vector<std::uint32_t> ids;
    for (const msv::entry *child : index.get_entries_by_parent(msv::root_entry_id)) {
        fuzz::require(child->description.size() <= msv::entry_text_max_length &&
                child->details.size() <= msv::entry_text_max_length,
            "no entry holds a text longer than an entry may");
        ids.push_back(child->id);
    }
    ids.resize(std::min(ids.size(), entries_followed));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    harness &h = the_harness();
    std::error_code ignored;
    std::filesystem::remove_all(h.drive / "private", ignored);
    const std::string database =
        fuzz::scratch_file("c/private/1000484b/Mail2/fuzz/messaging.db", data, size).string();
    {
        msv::sql_entry_indexer index(h.io, h.folder, 1);
        fuzz::require(index.connected(), "the index connects, to a new database at worst");
        use(index);
    }
    require_own_schema(database);
    return 0;
}
