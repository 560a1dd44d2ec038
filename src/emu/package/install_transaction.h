#pragma once

// One installation's changes to the drives, made all or nothing: a thin layer of guest paths over
// common::file_transaction, whose journal lies in the data folder's journals. Installed files are
// moved into place first and registry files last, so that a registration never lists a file that
// is not in place yet; a transaction the host process did not finish is undone (or, when every
// move was done, finished) by recover() at the next load, so that what was installed before, its
// files and its registration, is then as it was, or the new installation is whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/file_transaction.h"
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
    void on_abandon(std::function<void()> undo) { files_.on_abandon(std::move(undo)); }

    // Asked while the commit moves files and while an abandon drops them: true stops them.
    using stop_hook = common::file_transaction::stop_hook;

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
    bool left_to_recover() const { return files_.left_to_recover(); }
    // Whether the transaction changes anything on the drives.
    bool empty() const { return files_.empty(); }

    // Finishes or undoes the transaction the journal describes, then deletes the journal. Every
    // name it records must lie inside one of the drives' folders.
    static void recover(const common::host_path &journal, const std::vector<common::host_path> &drives);
    // The same, with the folders of the writable drives io has mounted.
    static void recover(const common::host_path &journal, io_system &io);
    // The same for a journal an earlier version left on a drive the guest writes (a guest may have
    // written it): read only in that version's form, undone by the transaction's own names
    // alone, then deleted with the registry folders it was all that was left in. What is no
    // regular file at its name is the guest's, and is left as it is.
    static void recover_earlier(const common::host_path &journal, io_system &io);

private:
    // The host path the target was first given, by its guest comparison key: two spellings of
    // one target are one file.
    const common::host_path *host_of(const common::guest_path &target);

    io_system *io_;
    common::file_transaction files_;
    std::unordered_map<std::u16string, common::host_path> by_target_;
};

// The order in which to look targets up so that those of one folder come together: each folder
// is then listed once, however many folders an installation touches and in whatever order its
// package names them.
std::vector<std::size_t> folder_order(const std::vector<const common::guest_path *> &targets);

} // namespace ulmaro::manager
