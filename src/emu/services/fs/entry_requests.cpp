// Requests on entries named by path: entry information, delete, rename, replace, make and
// remove a folder, whether a file is open, a file's ROM address and a drive's file system, and
// the requests that only acknowledge. Every request that changes an entry checks both of the
// paths it changes with the write rules of data caging.

#include <algorithm>

#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "services/fs/directories.h"
#include "services/fs/fs_node.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/fs/paths.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"

namespace ulmaro {

namespace {

// For the log. absolute_path passes it names with unpaired surrogates, so it has to take text that
// is not well-formed UTF-16.
std::string text_of(const common::guest_path &path) {
    return common::utf16_to_utf8_replacing(path.text());
}

}  // namespace

// An empty result means the request has already been completed with its error, so the caller must
// return without completing it again. A path returned also means the server has an io system,
// which is why the callers here use io() unchecked.
std::optional<common::guest_path> fs_server_client::resolved_path_argument(service::ipc_context *ctx, int slot) {
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(slot);
    if (!given) {
        ctx->complete(epoc::error_argument);
        return std::nullopt;
    }
    if (!get_server()->io()) {
        ctx->complete(epoc::error_path_not_found);
        return std::nullopt;
    }
    return absolute_path(ctx, *given, current_path);
}

std::optional<common::guest_path> fs_server_client::absolute_path(service::ipc_context *ctx,
    const common::guest_path &given, const common::guest_path &base) {
    // A relative name is joined to the base given here, which for requests is the session's
    // current path. The result follows the same contract as resolved_path_argument: empty means
    // already completed.
    std::optional<common::guest_path> path = epoc::make_absolute_path(base, given);
    if (!path) {
        ctx->complete(epoc::error_path_not_found);
        return std::nullopt;
    }
    // Checked on the joined path, so a bad surrogate is found whether it came from the base or
    // from the given name.
    if (!common::is_well_formed_utf16(path->text())) {
        LOG_TRACE(service_efsrv, "Refusing a name with an unpaired surrogate: {}", text_of(*path));
        ctx->complete(epoc::error_bad_name);
        return std::nullopt;
    }
    return path;
}

// True means refused and already completed. Callers put it after the test for a missing path in
// the same condition, so the path it is handed exists and one request gets one answer.
bool fs_server_client::caged(service::ipc_context *ctx, const common::guest_path &path,
    const epoc::caging_policy_set &policies) {
    if (epoc::check_data_caging(path, ctx->sender_process(), policies)) {
        return false;
    }
    ctx->complete(epoc::error_permission_denied);
    return true;
}

void fs_server_client::close_node(service::ipc_context *ctx) {
    if (version() > epoc81a) {
        // The generic close belongs to EKA1; an EKA2 client that sends it still gets an answer.
        LOG_WARN(service_efsrv, "Close by generic request is not supported on EKA2");
        ctx->complete(epoc::error_not_supported);
        return;
    }
    fs_node *node = node_of(ctx->get_argument_value<std::uint32_t>(3).value_or(0));
    if (!node || !node->vfs_node) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    switch (node->vfs_node->type) {
    case io_component_type::file:
        // close_file reads the handle from argument 3 again and completes the request itself, so
        // nothing may be completed after it; the same holds for the directory case.
        close_file(ctx);
        return;
    case io_component_type::dir:
        close_directory(ctx);
        return;
    default:
        LOG_WARN(service_efsrv, "Unhandled close type for node type {}", static_cast<std::int32_t>(node->vfs_node->type));
        ctx->complete(epoc::error_bad_handle);
        return;
    }
}

void fs_server_client::entry(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    // Reading an entry is checked against the read policies, while the requests that change one
    // use the write policies.
    if (!path || caged(ctx, *path, epoc::read_policy_set())) {
        return;
    }
    LOG_INFO(service_efsrv, "Get entry of: {}", text_of(*path));
    io_system *io = get_server()->io();
    const std::optional<entry_info> found = io->entry_info(*path);
    if (!found) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    epoc::guest_entry record;
    epoc::fill_guest_entry(io, *found, record);
    ctx->answer(1, &record, sizeof(record), true);
    ctx->complete(epoc::error_none);
}

void fs_server_client::set_entry(service::ipc_context *ctx) {
    // Only whether the entry exists is answered: its time and attributes stay as they are.
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path) {
        return;
    }
    LOG_INFO(service_efsrv, "Set entry of: {}", text_of(*path));
    ctx->complete(get_server()->io()->entry_info(*path) ? epoc::error_none : epoc::error_not_found);
}

void fs_server_client::delete_entry(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path || caged(ctx, *path, epoc::write_policy_set())) {
        return;
    }
    io_system *io = get_server()->io();
    // The journal is told before the removal is tried, so it also holds a record for a path whose
    // removal then fails.
    io->journal().record_change(*path);
    bool in_use = false;
    const bool removed = io->remove_entry(*path, &in_use);
    // in_use matters only after a failed removal: it tells an entry still in use from one that is
    // not there.
    ctx->complete(removed ? epoc::error_none : in_use ? epoc::error_in_use : epoc::error_not_found);
}

std::optional<std::pair<common::guest_path, common::guest_path>> fs_server_client::writable_path_pair(
    service::ipc_context *ctx) {
    // Both paths are resolved before either is checked for caging. The early return and the
    // short-circuit below stop at the first failure, so the request is completed once. If the
    // source is refused, for example, the target is not checked at all.
    const std::optional<common::guest_path> from = resolved_path_argument(ctx, 0);
    if (!from) {
        return std::nullopt;
    }
    const std::optional<common::guest_path> to = resolved_path_argument(ctx, 1);
    if (!to || caged(ctx, *from, epoc::write_policy_set()) || caged(ctx, *to, epoc::write_policy_set())) {
        return std::nullopt;
    }
    return std::pair{*from, *to};
}

void fs_server_client::rename(service::ipc_context *ctx) {
    const auto paths = writable_path_pair(ctx);
    if (!paths) {
        return;
    }
    const auto &[from, to] = *paths;
    io_system *io = get_server()->io();
    if (!io->path_exists(from)) {
        // A missing source that ends in a separator was named as a folder and answers that the
        // path is not found; any other name answers that the entry is not found.
        const bool folder = !from.text().empty() && common::is_separator_u16(from.text().back());
        ctx->complete(folder ? epoc::error_path_not_found : epoc::error_not_found);
        return;
    }
    // This is where rename and replace part: rename refuses an existing target, replace moves over
    // it.
    if (io->path_exists(to)) {
        ctx->complete(epoc::error_already_exists);
        return;
    }
    io->journal().record_move(from, to);
    ctx->complete(io->move_entry(from, to) ? epoc::error_none : epoc::error_general);
}

// A missing source answers error_general here, where rename tells a folder from a file.
void fs_server_client::replace(service::ipc_context *ctx) {
    const auto paths = writable_path_pair(ctx);
    if (!paths) {
        return;
    }
    const auto &[from, to] = *paths;
    io_system *io = get_server()->io();
    // The target goes only once there is something to take its place.
    if (!io->path_exists(from)) {
        ctx->complete(epoc::error_general);
        return;
    }
    // The move replaces the target in one step, as the host renames over a file: when it
    // fails, the target is still there.
    if (io->path_exists(to)) {
        // An existing target is about to lose its content, so its change is recorded as well as
        // the move, and before it.
        io->journal().record_change(to);
    }
    io->journal().record_move(from, to);
    ctx->complete(io->move_entry(from, to) ? epoc::error_none : epoc::error_general);
}

void fs_server_client::mkdir(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path || caged(ctx, *path, epoc::write_policy_set())) {
        return;
    }
    io_system *io = get_server()->io();
    if (io->path_exists(*path)) {
        ctx->complete(epoc::error_already_exists);
        return;
    }
    // What gets made is the directory part of the path, while the existence test above looks at
    // the whole path. The journal records the part that is made.
    const common::guest_path dir = path->file_directory();
    io->journal().record_change(dir);
    // A nonzero argument 1 asks for the missing parents too; zero or no argument makes just the
    // one folder.
    const bool parents = ctx->get_argument_value<std::uint32_t>(1).value_or(0) != 0;
    const bool made = parents ? io->make_dirs(dir) : io->make_dir(dir);
    ctx->complete(made ? epoc::error_none : epoc::error_already_exists);
}

void fs_server_client::rmdir(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path || caged(ctx, *path, epoc::write_policy_set())) {
        return;
    }
    io_system *io = get_server()->io();
    if (!io->is_dir(*path)) {
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    // Lists everything in the folder and looks for a first entry: one is enough to refuse with
    // error_in_use. If no listing can be opened, the decision is left to remove_entry below.
    const std::unique_ptr<directory> listing = io->open_directory(*path / common::guest_path(u"*"), {}, 0);
    if (listing && listing->peek_next_entry()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    io->journal().record_change(*path);
    ctx->complete(io->remove_entry(*path) ? epoc::error_none : epoc::error_in_use);
}

void fs_server_client::is_file_open(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path) {
        return;
    }
    // Judged by the server's sharing records, kept by path, and not by trying to open the file.
    // File duplication and file mapping add holders to the same records.
    const std::int32_t open = get_server()->has_file_attrib(*path) ? 1 : 0;
    ctx->answer(1, open);
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_rom_address(service::ipc_context *ctx) {
    const std::optional<common::guest_path> path = resolved_path_argument(ctx, 0);
    if (!path) {
        return;
    }
    // The file is opened just for this question and closes when f goes out of scope. One that
    // cannot be opened answers address 0 with error_none, not an error.
    const std::unique_ptr<file> f = get_server()->io()->open_path(*path, read_mode);
    const std::uint32_t address = f ? f->rom_address() : 0;
    ctx->answer(1, address);
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_system_name(service::ipc_context *ctx) {
    const std::int32_t drive = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    // Decided by the drive number alone, without asking whether the drive exists; a missing
    // argument counts as 0 and gives FAT unless drive_z is 0.
    ctx->answer_text(0, drive == drive_z ? u"ROFS" : u"FAT");
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_lock(service::ipc_context *ctx) {
    LOG_TRACE(service_efsrv, "Locking file unimplemented!");
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_unlock(service::ipc_context *ctx) {
    LOG_TRACE(service_efsrv, "Unlocking file unimplemented!");
    ctx->complete(epoc::error_none);
}

void fs_server_client::notify_dismount(service::ipc_context *ctx) {
    LOG_TRACE(service_efsrv, "Notify dismount stubbed");
    // The session has room for one dismount notification, so the one held before is let go before
    // its record is overwritten.
    dismount_notify.drop_held();
    // The request is not completed here. Its status address and sender are kept, so that it can be
    // answered later, for example by the cancel request.
    dismount_notify = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    dismount_notify.hold();
}

void fs_server_client::notify_dismount_cancel(service::ipc_context *ctx) {
    // Two requests are answered: the held notification with error_cancel, then the cancel itself
    // with error_none.
    dismount_notify.complete_held(epoc::error_cancel);
    ctx->complete(epoc::error_none);
}

}  // namespace ulmaro
