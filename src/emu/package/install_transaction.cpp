/*
 * Gathers the file changes of an installation by guest target and hands them to a file transaction
 * that works on host files. Targets are mapped to host paths once and remembered in by_target_,
 * which stage, staged and remove share. Changes are gathered first; then commit moves the files
 * into place or abandon gives them up. What an installation that was cut short left behind is
 * finished or undone from its journal by the recover functions.
 */
#include "package/install_transaction.h"

#include "common/host_fs.h"
#include "common/log.h"
#include "vfs/io_system.h"

#include <algorithm>

namespace ulmaro::manager {

namespace {

// The pass of the file transaction that moves each kind of change.
std::uint8_t pass_of(install_transaction::kind of) {
    // Registry changes form pass 1; every other kind shares pass 0.
    return of == install_transaction::kind::registry ? 1 : 0;
}

} // namespace

install_transaction::install_transaction(io_system *io, common::host_path journal)
    : io_(io)
    , files_(std::move(journal)) {}

const common::host_path *install_transaction::host_of(const common::guest_path &target) {
    // Spellings of a target with the same key share one entry, so a change and later questions
    // about it reach the same host file. A target that could not be mapped is not remembered and
    // is asked for again.
    if (const auto found = by_target_.find(target.key()); found != by_target_.end()) {
        return &found->second;
    }
    const std::optional<std::string> mapped = io_->host_path_of(target);
    if (!mapped) {
        LOG_ERROR(packages, "Unable to resolve install target: {}", target.string());
        return nullptr;
    }
    return &by_target_.emplace(target.key(), common::host_path(*mapped)).first->second;
}

std::optional<common::host_path> install_transaction::stage(const common::guest_path &target, kind of) {
    const common::host_path *host = host_of(target);
    if (!host) {
        return std::nullopt;
    }
    return stage(target, *host, of);
}

std::optional<common::host_path> install_transaction::stage(
    const common::guest_path &target, const common::host_path &host, kind of) {
    // The first host path given for a target stays its own.
    const common::host_path &path = by_target_.try_emplace(target.key(), host).first->second;
    // This stages path, the recorded one, which may differ from host when the target was mapped
    // before.
    std::optional<common::host_path> staged = files_.stage(path, pass_of(of));
    if (!staged) {
        LOG_ERROR(packages, "Unable to install {}: {}", target.string(), files_.failure());
    }
    return staged;
}

std::optional<common::host_path> install_transaction::staged(const common::guest_path &target) const {
    const auto found = by_target_.find(target.key());
    // A target without an entry was never staged, so io need not be asked.
    // packages::remove_replaced_files relies on this answer to spare files the new installation
    // writes.
    return found == by_target_.end() ? std::nullopt : files_.staged(found->second);
}

void install_transaction::remove(const common::guest_path &target, kind of) {
    // A target that cannot be mapped is logged by host_of and skipped; the caller is not told.
    if (const common::host_path *host = host_of(target)) {
        files_.remove(*host, pass_of(of));
    }
}

std::optional<common::host_path> install_transaction::scratch(const common::guest_path &folder) {
    // The folder is mapped directly and not entered in by_target_, so staged does not find scratch
    // files.
    const std::optional<std::string> host = io_->host_path_of(folder);
    if (!host) {
        LOG_ERROR(packages, "Unable to resolve install folder: {}", folder.string());
        return std::nullopt;
    }
    std::optional<common::host_path> made = files_.scratch(common::host_path(*host));
    if (!made) {
        LOG_ERROR(packages, "Unable to make a file of the installation in {}: {}", folder.string(), files_.failure());
    }
    return made;
}

bool install_transaction::commit(const stop_hook &stop) {
    if (files_.commit(stop)) {
        return true;
    }
    // Both branches are failures: in the first the undoing waits for the next start, in the second
    // it has been done already.
    if (files_.left_to_recover()) {
        LOG_WARN(packages, "Stopped while moving an installation's files into place; the next start undoes it");
    } else {
        LOG_ERROR(packages, "Unable to move the installation's files into place ({}); the installation is undone",
            files_.failure());
    }
    return false;
}

void install_transaction::abandon(const stop_hook &stop) {
    files_.abandon(stop);
    if (files_.left_to_recover()) {
        LOG_WARN(packages, "An installation was stopped; the next start removes the rest of its files");
    }
}

namespace {

// Finishes or undoes what the journal describes, with a log line.
void recover_with(const common::host_path &journal, const std::vector<common::host_path> &drives, bool earlier) {
    switch (common::file_transaction::recover(journal, drives, earlier)) {
    case common::file_transaction::recovery::none:
        return;
    case common::file_transaction::recovery::damaged:
        LOG_ERROR(packages, "The installation journal {} is damaged; it is deleted", journal.string());
        break;
    case common::file_transaction::recovery::foreign:
        LOG_ERROR(packages, "The installation journal {} names what its installation did not make; it is deleted and "
                            "nothing it names is touched",
            journal.string());
        break;
    case common::file_transaction::recovery::undone:
        LOG_WARN(packages, "An installation was cut short: undoing it");
        break;
    case common::file_transaction::recovery::finished:
        LOG_WARN(packages, "An installation was cut short: finishing it");
        break;
    case common::file_transaction::recovery::kept:
        LOG_ERROR(packages, "An installation was cut short and cannot be undone yet; the next start tries again");
        break;
    case common::file_transaction::recovery::blocked:
        LOG_ERROR(packages, "{} cannot be removed: remove it, or no package can be installed", journal.string());
        break;
    }
}

} // namespace

void install_transaction::recover(const common::host_path &journal, const std::vector<common::host_path> &drives) {
    recover_with(journal, drives, false);
}

void install_transaction::recover(const common::host_path &journal, io_system &io) {
    // What it names must lie on a drive an installation may write, never on a ROM or
    // write-protected one.
    recover_with(journal, io.drive_folders(true), false);
}

void install_transaction::recover_earlier(const common::host_path &journal, io_system &io) {
    // With no regular file there, nothing is recovered and the folders stay as they are.
    if (common::get_file_type(journal) != common::file_type::regular) {
        return;
    }
    recover_with(journal, io.drive_folders(true), true);
    // The journal's own folders, when it was all they held ("\sys\install\" and "\sys\").
    const common::host_path install = journal.file_directory();
    std::string text = install.string();
    // With a trailing slash the last name would be empty, and the directory taken below could be
    // the install folder again instead of its parent. The size test keeps a lone "/" whole.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    // The inner folder goes first, since the outer one is not empty while it holds it. A failed
    // removal is ignored.
    for (const common::host_path &folder : {install, common::host_path(text).file_directory()}) {
        common::remove(folder);
    }
}

// Gives indices into targets, ordered so that those of one folder follow each other in their given
// order. For c:\b\1, c:\a\2 and c:\b\3 it gives 1, 0, 2.
std::vector<std::size_t> folder_order(const std::vector<const common::guest_path *> &targets) {
    const auto folder_of = [](const common::guest_path &target) {
        const std::u16string &key = target.key();
        const std::size_t last = key.rfind(u'\\');
        // A key without a backslash counts as lying in an empty folder name, which sorts first.
        return std::u16string_view(key).substr(0, last == std::u16string::npos ? 0 : last);
    };
    std::vector<std::size_t> order(targets.size());
    for (std::size_t i = 0; i < order.size(); i++) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return folder_of(*targets[a]) < folder_of(*targets[b]); });
    return order;
}

} // namespace ulmaro::manager
