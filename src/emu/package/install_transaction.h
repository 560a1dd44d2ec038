#pragma once

// One installation's changes to the drives, made all or nothing. Every file it writes goes to a
// temporary name in its target's folder; a file it replaces or deletes stays where it is until
// the commit; folders it makes are recorded. The commit moves each replaced or deleted file to a
// backup name beside it and each new file into place, installed files first and registry files
// last, and only then deletes the backups. A journal on the registry drive lists every name the
// transaction made before it is made, and says whether the moves have begun or are all done, so
// that a transaction the host process did not finish is undone (or, when every move was done,
// finished) by recover() at the next load: what was installed before, its files and its
// registration, is then as it was, or the new installation is whole. The journal is on the disk
// before the first move and before the first old file is deleted.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/path.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::manager {

class install_transaction {
public:
    // Changes to the registry's files are moved after every other change.
    enum class kind : std::uint8_t { file, registry };

    // The journal is the host file given; nothing is written before the first change.
    explicit install_transaction(io_system *io, common::host_path journal);
    // Abandons what was neither committed nor abandoned.
    ~install_transaction();
    install_transaction(const install_transaction &) = delete;
    install_transaction &operator=(const install_transaction &) = delete;

    // The host file to write the target's new bytes into; staging a target again answers the same
    // file, to be written anew. None, with a log line, when the target has no host path, is a
    // folder, or its folders cannot be made.
    std::optional<common::host_path> stage(const common::guest_path &target, kind of = kind::file);
    // The same, for a target whose host path the caller has mapped already.
    std::optional<common::host_path> stage(
        const common::guest_path &target, const common::host_path &host, kind of = kind::file);
    // The file staged for the target, when it is staged.
    std::optional<common::host_path> staged(const common::guest_path &target) const;
    // Deletes the target at the commit; a file staged for it is dropped.
    void remove(const common::guest_path &target, kind of = kind::file);
    // A file of the transaction's own in the folder (made when missing), deleted at its end
    // whatever the outcome.
    std::optional<common::host_path> scratch(const common::guest_path &folder);
    // Run, latest first, when the transaction is abandoned: the in-memory side of its changes.
    void on_abandon(std::function<void()> undo);

    // Asked while the commit moves files and while an abandon drops them: true stops them.
    using stop_hook = std::function<bool()>;

    // Moves everything into place; false, with a log line and everything as it was before the
    // transaction, when a move fails. When the stop hook answers true meanwhile, the moves stop
    // there and the journal is left for recover() to undo them (left_to_recover() says so); the
    // undo functions run at once.
    bool commit(const stop_hook &stop = {});
    // Drops every staged file and every folder made, and runs the undo functions. When the stop
    // hook answers true, it drops files for a quarter of a second at the most and leaves the rest
    // with the journal to recover().
    void abandon(const stop_hook &stop = {});
    // Whether the transaction ended with its journal left for recover().
    bool left_to_recover() const { return left_; }
    // Whether the transaction changes anything on the drives.
    bool empty() const { return entries_.empty() && folders_.empty() && scratch_.empty(); }

    // Finishes or undoes the transaction the journal describes, then deletes the journal.
    static void recover(const common::host_path &journal);

private:
    struct entry {
        common::host_path path;
        kind of = kind::file;
        // Whether the target gets new bytes; otherwise it is deleted.
        bool has_new = false;
        // How far the commit got with this entry.
        bool old_moved = false;
        bool new_moved = false;
    };

    entry *find_or_add(const common::guest_path &target, const common::host_path *host, kind of, bool &added);
    common::host_path temporary_of(std::size_t number) const;
    common::host_path backup_of(std::size_t number) const;
    bool make_folders(const common::host_path &folder);
    bool journal(const std::string &record);
    bool set_state(std::uint8_t state, bool durable = true);
    void close_journal();
    void undo_moves();
    void finish();
    // Ends the transaction with its journal on the disk, for recover(), and runs the undo functions.
    void leave_to_recover();
    void clear();

    io_system *io_;
    common::host_path journal_path_;
    std::FILE *journal_ = nullptr;
    // The names the transaction makes carry it, so that no two transactions' names meet.
    std::uint32_t id_;
    bool open_ = true;
    bool left_ = false;
    std::vector<entry> entries_;
    // By the target's guest comparison key.
    std::unordered_map<std::u16string, std::size_t> by_target_;
    std::vector<common::host_path> folders_;
    // The folder of the last target staged, which exists.
    std::string last_folder_;
    // The journal's folders that it made, outermost first.
    std::vector<common::host_path> journal_folders_;
    std::vector<common::host_path> scratch_;
    std::vector<std::function<void()>> undo_;
};

// The order in which to look targets up so that those of one folder come together: each folder
// is then listed once, however many folders an installation touches and in whatever order its
// package names them.
std::vector<std::size_t> folder_order(const std::vector<const common::guest_path *> &targets);

} // namespace ulmaro::manager
