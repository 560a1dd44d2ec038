#pragma once

// The index of the message tree. entry_indexer holds the root entry and the visible-folder
// caches and answers from memory; sql_entry_indexer keeps the entries in "messaging.db" in the
// messaging folder, allocates ids, works out visible folders and updates the caches after each
// database change. References handed out point into the caches (or to the root entry) and stay
// valid until the next operation that changes the same cache.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/path.h"
#include "common/sqlite_vfs.h"
#include "services/msv/entry.h"
#include "services/msv/visible_folder.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ulmaro {
class io_system;
}

namespace ulmaro::epoc::msv {

// The most parents a walk up the tree takes (finding an entry's service, or whether an entry lies
// below another). Real trees are a few levels deep (root, service, folders, a message and its
// attachments); an index whose chain of parents runs deeper is taken as corrupt there, so that a
// chain of any length costs a request at most this many steps.
inline constexpr std::uint32_t max_entry_depth = 256;
// The most the index's database may grow to. A phone's index of tens of thousands of messages
// takes a few megabytes; the index stops growing here, and the file system SQLite reaches the
// file through writes no byte past it, whatever a journal says.
inline constexpr std::uint64_t max_index_bytes = std::uint64_t{256} << 20;

class entry_indexer {
public:
    entry_indexer(io_system &io, const common::guest_path &msg_folder, std::uint32_t language);
    virtual ~entry_indexer();
    entry_indexer(const entry_indexer &) = delete;
    entry_indexer &operator=(const entry_indexer &) = delete;

    // The ids of the entries under the parent whose visible folder is the given one, appended.
    virtual bool get_children_ids(std::uint32_t folder_id, std::uint32_t parent_id, std::vector<std::uint32_t> &ids);
    // Updates the given entry (its id, service id and visible folder) and gives the cached copy.
    virtual entry *add_entry(entry &ent);
    virtual entry *get_entry(std::uint32_t id);
    virtual bool change_entry(entry &ent);
    // The nearest service at or above the entry; the root answers true and leaves service_id. A
    // walk that meets a loop, or more than max_entry_depth parents, answers false.
    virtual bool owning_service(std::uint32_t id, std::uint32_t &service_id);
    // Whether the candidate is the entry itself or lies below it, by the parents from the
    // candidate up: an entry given such a parent would become its own ancestor. A chain deeper
    // than max_entry_depth answers true, so that nothing is put below it.
    bool within_subtree(std::uint32_t id, std::uint32_t candidate);
    virtual bool move_entry(std::uint32_t id, std::uint32_t new_parent) = 0;
    virtual std::vector<entry *> get_entries_by_parent(std::uint32_t parent_id) = 0;

    io_system &io() { return io_; }
    const common::guest_path &msg_folder() const { return msg_folder_; }
    std::int32_t rom_drive() const { return rom_drive_; }
    std::uint32_t language() const { return language_; }
    const entry &root() const { return root_; }
    const std::vector<std::unique_ptr<visible_folder>> &folders() const { return folders_; }

protected:
    visible_folder *find_folder(std::uint32_t folder_id);
    visible_folder &folder_for(std::uint32_t folder_id);
    // Every entry goes into and out of a cache through these, which keep holders_ in step.
    entry *cache_entry(visible_folder &folder, const entry &ent);
    void cache_entries(visible_folder &folder, std::vector<entry> &batch, bool mark_children_complete);
    void uncache_entry(visible_folder &folder, std::uint32_t id);
    // Copies of the cached descendants below entries whose children are loaded, with the new
    // visible folder, appended to the batch.
    void collect_cached_descendants(visible_folder &folder, const entry &parent, std::uint32_t new_folder,
        std::vector<entry> &batch);
    bool move_in_cache(entry &cached, std::uint32_t new_parent, std::uint32_t new_folder);

    io_system &io_;
    std::int32_t rom_drive_ = 25;
    std::uint32_t language_;
    common::guest_path msg_folder_;
    std::vector<std::unique_ptr<visible_folder>> folders_;
    // The caches by folder id, and the cache that holds each cached entry, so that a look-up by
    // id is one probe whatever the number of caches. Caches live as long as the index. An index
    // whose rows disagree about an entry's visible folder can have it cached twice: the cache
    // that took it first answers for it.
    std::unordered_map<std::uint32_t, visible_folder *> folders_by_id_;
    std::unordered_map<std::uint32_t, visible_folder *> holders_;
    entry root_;
};

class sql_entry_indexer final : public entry_indexer {
public:
    // Never fails outward: a database that cannot be opened is logged and every later
    // operation that needs it fails.
    sql_entry_indexer(io_system &io, const common::guest_path &msg_folder, std::uint32_t language);
    ~sql_entry_indexer() override;

    bool get_children_ids(std::uint32_t folder_id, std::uint32_t parent_id, std::vector<std::uint32_t> &ids) override;
    entry *add_entry(entry &ent) override;
    entry *get_entry(std::uint32_t id) override;
    bool change_entry(entry &ent) override;
    bool move_entry(std::uint32_t id, std::uint32_t new_parent) override;
    std::vector<entry *> get_entries_by_parent(std::uint32_t parent_id) override;

    // The visible folder of an entry whose parent is the given id; 0 on failure.
    std::uint32_t find_visible_folder(std::uint32_t parent_id);
    bool create_standard_entries();
    bool query_children(std::uint32_t parent_id, std::vector<entry> &children);
    void update_visible_folder(std::uint32_t old_folder, std::uint32_t id, std::uint32_t new_folder);
    void collect_descendant_ids(std::uint32_t folder_id, std::uint32_t parent_id, std::vector<std::uint32_t> &ids);
    bool open_database(bool &newly_created);

    std::uint32_t id_counter() const { return id_counter_; }
    bool connected() const { return database_ != nullptr; }

private:
    // The index's database at the host path, as the confining file system keeps it.
    common::kept_database kept(const std::string &host) const;
    // Opens the file and sets the connection up for a file of outside bytes; false, leaving no
    // connection, when it cannot be opened. created tells the database holds nothing yet.
    bool connect(const std::string &host, bool &created);
    void close_database();
    // Keeps the database's growth within max_index_bytes.
    void bound_size();
    // Why the open database is not one this index makes (it holds more than the tables and the
    // index the index creates, or another form of them, or it cannot be read as a database);
    // none when it is. readable is cleared, with a log line, when the file cannot be read at
    // all for now (locked, unreadable), which is no fault of the file.
    std::optional<std::string> schema_fault(bool &readable);
    // Sets the database aside, logging why (fault), and connects to a new one there; false,
    // leaving no connection, when either fails.
    bool start_afresh(const std::string &host, const std::string &fault);
    // Every statement's work is bounded: the handler stops one that takes too many steps.
    int exec(const char *sql);
    static int on_progress(void *self);

    enum statement_kind : std::size_t {
        insert_statement,
        update_statement,
        relocate_statement,
        find_visible_folder_statement,
        find_entry_statement,
        query_children_statement,
        children_ids_statement,
        statement_count,
    };

    // The compiled statement, reset; null when it cannot be compiled.
    sqlite3_stmt *statement(statement_kind kind);
    entry *add_or_change(entry &ent, bool create);
    bool load_children(visible_folder &folder, std::uint32_t parent_id);

    sqlite3 *database_ = nullptr;
    sqlite3_stmt *statements_[statement_count] = {};
    std::uint32_t id_counter_ = 0xFFFFF;
    // Whether the database keeps its texts as UTF-16, the form the index reads them in.
    bool utf16_database_ = true;
    // The progress handler's calls since the running statement began.
    std::uint32_t progress_calls_ = 0;
};

} // namespace ulmaro::epoc::msv
