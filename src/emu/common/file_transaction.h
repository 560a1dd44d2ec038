#pragma once

// Changes to host files made all or nothing: installations, card copies, files put onto a
// drive, firmware. Every new file goes to a name of the transaction's own beside its target
// (written there, copied there, or renamed there from where it was); a file it replaces or
// deletes stays where it is until the commit; folders it makes are recorded. The commit moves,
// pass by pass, each replaced or deleted file to a backup name beside it and each new file into
// its place, and only then deletes the backups and the sources of files copied across file
// systems. A journal lists every name the transaction makes before it is made (a folder right
// after, with its identity) and says whether the moves have begun or are all done; before the
// first move it lists every target once more with the identity of the file to go there, and it
// is on the disk before the first move and before the first backup is deleted, so that
// recover() at the next start undoes a transaction the host process did not finish (or, when
// every move was done, finishes it). Journals lie in the data folder's "journals" folder, where
// no guest writes.
//
// Invariant: the journal is deleted only while every target, source and folder is exactly as it
// was before the transaction began or, once commit() answers true or recover() finishes it,
// exactly as the transaction makes it (every target holding its new bytes or gone, nothing else
// of the transaction's left), so that a failed move back or journal write keeps the journal.
//
// Invariant of recovery: it deletes or moves away only names that carry the transaction's own id,
// files whose identity the journal recorded as the transaction's new ones, and folders whose
// identity it recorded as made, all inside the roots once links are resolved; a journal that would
// have it touch anything else is refused whole, touching nothing.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {

// The journal of the given name in the data folder's "journals" folder.
host_path journal_path(const host_path &data_folder, std::string_view name);

class file_transaction {
public:
    // The largest journal recover() reads: a record is ten bytes and a host path (a few more for
    // a source or an identity), and the largest transaction writes well under a quarter of this.
    static constexpr std::uint64_t max_journal_bytes = std::uint64_t{256} << 20;
    // The most targets one transaction holds (a package of the 300,000 files its controller may
    // describe, with every package it installs in turn), and the most records its journal
    // writes: past them a change fails, and recover() refuses a journal that holds more.
    static constexpr std::size_t max_entries = std::size_t{1} << 20;
    static constexpr std::size_t max_records = std::size_t{4} << 20;

    // Asked while the commit moves files and while an abandon drops them: true stops them.
    using stop_hook = std::function<bool()>;

    // The journal is the host file given, made at the first change (none: a host process that
    // ends midway leaves the transaction's names behind). At most max_bytes (0: no bound) of
    // files come in through add_file, each counted at its size when it was opened.
    explicit file_transaction(host_path journal = {}, std::uint64_t max_bytes = 0);
    // Abandons what was neither committed nor abandoned.
    ~file_transaction();
    file_transaction(const file_transaction &) = delete;
    file_transaction &operator=(const file_transaction &) = delete;

    // The file to write the target's new bytes into, its folders made; staging a target again
    // answers the same file, to be written anew. Targets of a lower pass are moved first. None,
    // with the reason in failure(), when a folder stands at the target or its folders cannot be
    // made.
    std::optional<host_path> stage(const host_path &target, std::uint8_t pass = 0);
    // The file staged for the target, when it is staged.
    std::optional<host_path> staged(const host_path &target) const;
    // Deletes the target at the commit; a file staged for it is dropped.
    void remove(const host_path &target, std::uint8_t pass = 0);
    // A file of the transaction's own in the folder (made when missing), deleted at its end
    // whatever the outcome.
    std::optional<host_path> scratch(const host_path &folder);
    // A folder of the transaction's own in the parent (made when missing), deleted with what it
    // holds at the transaction's end whatever the outcome, and by recover(): files unpacked for
    // the transaction, moved from there into place.
    std::optional<host_path> scratch_folder(const host_path &parent);
    // Makes a folder and its missing parents; false, with the reason kept, when something that
    // is not a folder stands in the way or a folder cannot be made.
    bool make_folder(const host_path &folder);
    // Copies a regular file beside its target (a symbolic link is not followed unless the user
    // named the source itself: one inside content is refused), or with `move` renames it there
    // (copying it across file systems, the source then removed once the commit is done); false,
    // with the reason kept, when the source is not a regular file, a folder stands at the
    // target, the bytes pass the bound or the copy fails.
    bool add_file(const host_path &source, const host_path &target, bool move, bool follow_links = false);
    // Run, latest first, when the transaction is abandoned: the in-memory side of its changes.
    void on_abandon(std::function<void()> undo);

    // Moves everything into place; false, with the reason in failure() and everything as it
    // was before the transaction, when a move or a write of the journal fails (or, when a move
    // back fails too, with the journal left for recover() to finish the undo, as
    // left_to_recover() says). When the stop hook answers true meanwhile, the moves stop there
    // and the journal is left for recover() to undo them (left_to_recover() says so); the undo
    // functions run at once.
    bool commit(const stop_hook &stop = {});
    // Drops every staged file and every folder made, moves renamed files back (one that cannot
    // go back stays, with the journal, for recover()), and runs the undo functions. When the
    // stop hook answers true, it drops files for a quarter of a second at the most and leaves
    // the rest with the journal to recover().
    void abandon(const stop_hook &stop = {});

    // Whether the transaction ended with its journal left for recover().
    bool left_to_recover() const { return left_; }
    // Whether the transaction changes anything on the disk.
    bool empty() const {
        return entries_.empty() && folders_.empty() && scratch_.empty() && scratch_folders_.empty();
    }
    std::uint64_t bytes() const { return bytes_; }
    // Why the last step that failed failed, in words; empty while none has.
    const std::string &failure() const { return failure_; }

    enum class recovery : std::uint8_t {
        // No journal, or one of no transaction.
        none,
        // The journal cannot be read as one: it is deleted, and nothing else is touched.
        damaged,
        // The journal would have recovery touch what its transaction did not make (a name outside
        // the roots, or through a link out of them, a name that is not its own, a file in a
        // target's place that it did not put there): it is deleted, and nothing else is touched.
        foreign,
        undone,
        finished,
        // A file could not be put back: the journal is kept, with what is left of the
        // transaction's files, for a later start to try again.
        kept,
        // What stands at the journal's name is no journal (a folder, say) and cannot be removed,
        // or the journal cannot be removed: no transaction of that journal can be made until it
        // is removed (in_the_way() says so in words).
        blocked,
    };
    // Finishes or undoes the transaction the journal describes, then deletes the journal; the
    // journal stays (kept) while the files are neither as they were nor as they were to be.
    // Every name it records must lie inside one of the roots, its folder resolved. A journal a
    // guest could have written (one an earlier version left on a guest drive) is read only in the
    // form that version wrote, which recovery can undo by the transaction's own names alone.
    // The journal is read as a stream, in a few MiB whatever its size: a buffer of 1 MiB, a bit
    // for each of at most max_entries targets, and the offsets of 256 Ki folders' records at a
    // time. Its worst case is a journal of max_journal_bytes read some nine times over, with a
    // look-up or two for each target and scratch file (2 Mi of them: some 6 s) and, in this
    // version's own journals only, for each source (4 Mi records: some 25 s).
    static recovery recover(const host_path &journal, const std::vector<host_path> &roots,
        bool guest_writable = false);
    // What stands at the journal's name that keeps a transaction from making its journal, in
    // words that say what to do about it; none when nothing does.
    static std::optional<std::string> in_the_way(const host_path &journal);

private:
    struct entry {
        host_path path;
        std::uint8_t pass = 0;
        // Whether the target gets new bytes; otherwise it is deleted.
        bool has_new = false;
        // Where the new file came from when it was renamed beside the target (moved back when
        // the transaction is undone), or copied from a file removed once the commit is done.
        host_path source;
        bool source_renamed = false;
        // How far the commit got with this entry.
        bool old_moved = false;
        bool new_moved = false;
    };

    // None, with the reason kept, past max_entries.
    entry *find_or_add(const host_path &target, std::uint8_t pass, bool &added);
    host_path temporary_of(std::size_t number) const;
    host_path backup_of(std::size_t number) const;
    bool make_folders(const host_path &folder);
    // The folder's text ending in '/', the folder and its parents made, for a name of the
    // transaction's own in it.
    std::optional<std::string> folder_for_own(const host_path &folder);
    bool fail(std::string why);
    // Makes the journal, its folders and its header, when it has a path and is not made yet.
    bool open_journal();
    bool journal(const std::string &record);
    // Lists every target with the identity of its new file, before the first move.
    bool journal_targets();
    // The entry's record, and with_source the record of where its new file came from.
    bool journal_entry(std::size_t number, bool with_source);
    bool set_state(std::uint8_t state, bool durable = true);
    void close_journal();
    // Gives a renamed source its file back; false when it cannot.
    bool return_source(std::size_t number, const host_path &from);
    // Moves every file the commit moved back; false when one cannot be.
    bool undo_moves();
    // Ends a commit that cannot complete: the moves undone and the transaction abandoned, or,
    // when that cannot be done whole, the journal left for recover().
    bool undo_commit();
    // Abandons the transaction, once the journal says again that no move has begun; otherwise
    // leaves it to recover(). False, with the reason given in failure().
    bool abandon_staged(std::string why);
    void finish();
    // Ends the transaction with its journal on the disk, for recover(), and runs the undo functions.
    void leave_to_recover();
    void clear();

    host_path journal_path_;
    std::FILE *journal_ = nullptr;
    std::uint64_t max_bytes_;
    std::uint64_t bytes_ = 0;
    // The names the transaction makes carry it, so that no two transactions' names meet.
    std::uint32_t id_;
    bool open_ = true;
    bool left_ = false;
    // A file that add_file could not bring in whole: the transaction can only be abandoned.
    bool broken_ = false;
    std::vector<entry> entries_;
    // By the target's host path.
    std::unordered_map<std::string, std::size_t> by_target_;
    std::vector<host_path> folders_;
    // The folder of the last target staged, which exists.
    std::string last_folder_;
    // The journal's folders that it made, outermost first.
    std::vector<host_path> journal_folders_;
    std::vector<host_path> scratch_;
    std::vector<host_path> scratch_folders_;
    std::size_t records_ = 0;
    std::vector<std::function<void()>> undo_;
    std::string failure_;
};

} // namespace ulmaro::common
