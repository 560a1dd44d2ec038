// File nodes and the requests that open files: open, create, replace and temporary file, with
// their sharing rules and caging checks, and how nodes come back after a snapshot.

#include "services/fs/fs_node.h"

#include <fmt/format.h>

#include "common/names.h"
#include "common/cvt.h"
#include "common/log.h"
#include "common/random.h"
#include "kernel/error_codes.h"
#include "kernel/kernel_obj.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/fs/paths.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"

namespace ulmaro {

namespace {

// Open mode bits that are dropped before the mode is kept.
constexpr std::uint32_t unkept_open_bits = 0x100 | 0x400 | 0x40000;
constexpr int temp_name_attempts = 64;

// Used for log lines alone; the paths handed to the file system stay in UTF-16.
std::string text_of(const common::guest_path &path) {
    return common::utf16_to_utf8_replacing(path.text());
}

}  // namespace

// The first holder becomes the owner, and later calls count only when they carry the owner's uid.
// If process 5 opens a file twice and process 7 once, holders is 2 and owner_uid stays 5.
void file_attrib::add_holder(std::uint64_t uid) {
    if (holders == 0) {
        owner_uid = uid;
    }
    if (uid == owner_uid) {
        holders++;
    }
}

// Exclusive use goes to the owner alone, so new_node calls add_holder first: on an entry without
// holders that makes the caller the owner, and the claim then succeeds.
bool file_attrib::claim_exclusive(std::uint64_t uid) {
    if (uid != owner_uid) {
        return false;
    }
    flags |= flag_exclusive;
    return true;
}

// Mirrors add_holder: a uid that was not counted there is ignored here, and an empty entry cannot
// drop below zero. The last hold to go also clears the flags and the owner, so the next add_holder
// picks a fresh owner.
void file_attrib::remove_holder(std::uint64_t uid) {
    if (holders == 0 || uid != owner_uid) {
        return;
    }
    if (--holders == 0) {
        flags = 0;
        owner_uid = 0;
    }
}

// Gives the mode a snapshot stores, not the one the live node keeps. A mode with write_mode but no
// append_mode gains read_mode; read-only and appending modes come back unchanged.
std::uint32_t reopen_mode_of(std::uint32_t vfs_mode) {
    return (vfs_mode & write_mode) && !(vfs_mode & append_mode) ? vfs_mode | read_mode : vfs_mode;
}

fs_node::~fs_node() {
    close_entry();
}

// The type tag is what makes the static_cast valid. Callers get null both for a node with no entry
// and for one that holds a directory.
file *fs_node::get_file() const {
    return vfs_node && vfs_node->type == io_component_type::file ? static_cast<file *>(vfs_node.get()) : nullptr;
}

directory *fs_node::get_directory() const {
    return vfs_node && vfs_node->type == io_component_type::dir ? static_cast<directory *>(vfs_node.get())
                                                                 : nullptr;
}

// A temporary file's name must be noted in the server's temp_files before the reset, because it is
// read from the open file. A second call, such as the destructor's after free_resources, finds no
// file and adds nothing.
void fs_node::close_entry() {
    if (file *f = get_file(); f && temporary && server) {
        server->temp_files.insert(f->file_name());
    }
    vfs_node.reset();
}

// Gives back the hold that new_node took on the path. The attributes are found through the open
// file's name, so this has to happen while vfs_node is still set; with the entry closed, the
// sharing state is left alone. An entry without holders is erased, which makes the path look
// unopened to the next new_node.
void fs_node::release() {
    if (file *f = get_file(); f && server) {
        const auto found = server->file_attribs.find(f->file_name());
        if (found != server->file_attribs.end()) {
            found->second.remove_holder(owner_uid);
            if (found->second.holders == 0) {
                server->file_attribs.erase(found);
            }
        }
    }
    ref_count_object::release();
}

void fs_node::free_resources() {
    close_entry();
}

// Unlike free_resources, this drops the entry without listing a temporary file in temp_files.
void fs_node::forget_resources() {
    vfs_node.reset();
}

// Saving and loading run through the same calls, so the order of the fields is the stored format.
// An open file is not stored itself, only its name, mode and position; loading parks these in
// reopen, and reopen_from_snapshot does the opening later.
void fs_node::snapshot_state(kernel::state_archive &archive) {
    archive.raw(open_mode);
    archive.raw(vfs_mode);
    archive.raw(temporary);
    archive.raw(owner_uid);
    std::optional<reopen_info> saved;
    if (!archive.loading) {
        if (file *f = get_file()) {
            // Buffered writes must reach the file before its name and position are stored, since
            // the reopened file starts from what the file system holds.
            f->flush();
            saved = reopen_info{f->file_name(), reopen_mode_of(static_cast<std::uint32_t>(f->file_mode())), f->tell()};
        }
        archive.value(saved);
        return;
    }
    archive.value(saved);
    reopen = std::move(saved);
    // The entry open before the load gives way only if the snapshot had a file; otherwise vfs_node
    // is left as it is.
    if (reopen) {
        vfs_node.reset();
    }
}

// Shared by new_node and reopen_from_snapshot, so that a file gets pooled_descriptor_mode whether
// it is opened fresh or after a load.
std::unique_ptr<file> open_node_file(io_system &io, const common::guest_path &path, std::uint32_t mode) {
    return io.open_path(path, mode | pooled_descriptor_mode);
}

// Second half of a load. If the file can't be opened, or there is no io, the node stays without an
// entry and get_file returns null. The saved details are cleared either way, so another call does
// nothing.
void fs_node::reopen_from_snapshot(io_system *io) {
    if (!reopen) {
        return;
    }
    std::unique_ptr<file> opened = io ? open_node_file(*io, reopen->path, reopen->mode) : nullptr;
    if (opened) {
        opened->seek(static_cast<std::int64_t>(reopen->position), file_seek_mode::beg);
        vfs_node = std::move(opened);
    } else {
        LOG_ERROR(service_efsrv, "Can't reopen {} for a loaded snapshot", text_of(reopen->path));
    }
    reopen.reset();
}

// Checks the request, takes a hold on the path's sharing state, opens the file and puts a node in
// the client's object table. Returns error_none with handle set, or an error with handle
// untouched.
std::int32_t fs_server_client::new_node(io_system *io, kernel::thread *sender, const common::guest_path &path,
    std::uint32_t mode, bool overwrite, bool temporary, std::uint32_t &handle, bool skip_check) {
    const std::u16string &text = path.text();
    // A path ending in a separator names a folder, not a file. The empty test comes first because
    // back() needs at least one character.
    if (text.empty() || common::is_separator_u16(text.back())) {
        LOG_ERROR(service_efsrv, "Path is invalid!");
        return epoc::error_bad_name;
    }
    const std::uint32_t share = mode & fs_share_mask;
    const bool write_access = (mode & fs_open_write) || overwrite;
    // Overwrite wins over the requested mode: a create whose mode lacks fs_open_write is still
    // opened for overwriting, and write_access above counts it as a write for the checks below.
    const std::uint32_t open_as = overwrite ? vfs_mode_overwrite : (mode & fs_open_write) ? vfs_mode_read_write
                                                                                          : vfs_mode_read;
    if (write_access && share == fs_share_readers_only) {
        return epoc::error_argument;
    }
    kernel::process *pr = sender ? sender->owning_process() : nullptr;
    const std::uint64_t uid = pr ? pr->unique_id() : 0;
    // Runs before the sharing state is touched, which is why a refusal here returns directly
    // instead of going through fail.
    if (!skip_check &&
        !epoc::check_data_caging(path, pr, write_access ? epoc::write_policy_set() : epoc::read_policy_set())) {
        LOG_ERROR(service_efsrv, "New file node fails capabilities requirements with path={}, process UID=0x{:X}",
            text_of(path), uid);
        return epoc::error_permission_denied;
    }

    fs_server *fs = get_server();
    // Whatever fails from here leaves the path's sharing state as it was.
    const auto before = fs->file_attribs.find(path);
    // A copy, taken before the indexing below can create an entry. The empty case records that the
    // path had none, so that fail erases it rather than leaving an empty one behind.
    const std::optional<file_attrib> previous =
        before == fs->file_attribs.end() ? std::nullopt : std::optional(before->second);
    // Undoes add_holder and claim_exclusive together. If the path had 2 holds and this request
    // made it 3, a failed open puts back 2 along with the old flags. The erase ends the life of
    // the state reference below, so callers return at once with the result.
    const auto fail = [&](std::int32_t code) {
        if (previous) {
            fs->file_attribs[path] = *previous;
        } else {
            fs->file_attribs.erase(path);
        }
        return code;
    };
    file_attrib &state = fs->file_attribs[path];
    // The owner may open its exclusive file again; other uids are turned away before they are
    // counted.
    if ((state.flags & file_attrib::flag_exclusive) && state.owner_uid != uid) {
        return fail(epoc::error_in_use);
    }
    state.add_holder(uid);
    // Fails when another process already owns the entry. With process 5 holding the file shared,
    // an exclusive request from process 7 is not counted by add_holder, its claim is refused, and
    // it gets error_in_use.
    if (share == fs_share_exclusive && !state.claim_exclusive(uid)) {
        return fail(epoc::error_in_use);
    }
    if (!io) {
        return fail(epoc::error_not_found);
    }
    // The journal has to hear of the change before the open, because opening with
    // vfs_mode_overwrite can itself alter the file.
    if (write_access) {
        io->journal().record_change(path);
    }
    std::unique_ptr<file> opened = open_node_file(*io, path, open_as);
    if (!opened) {
        LOG_TRACE(service_efsrv, "Can't open file {}", text_of(path));
        return fail(epoc::error_not_found);
    }
    fs_node *node = fs->obj_container.make_new<fs_node>();
    node->vfs_node = std::move(opened);
    node->server = fs;
    node->owner_uid = uid;
    // A mode of 0x601, for example, is kept as 0x201, since 0x400 is among the dropped bits.
    node->open_mode = mode & ~unkept_open_bits;
    node->vfs_mode = open_as;
    node->temporary = temporary ? 1 : 0;
    const std::uint32_t added = obj_table.add(node);
    // Handle 0 means no slot. The entry is reset directly rather than through close_entry, so a
    // temporary file is not listed in temp_files; file_temp removes that file itself when it sees
    // the error.
    if (added == 0) {
        // The table is full: the node goes again, with the hold it was given.
        node->vfs_node.reset();
        fs->obj_container.remove(node);
        return fail(epoc::error_no_memory);
    }
    handle = added;
    return epoc::error_none;
}

// Common path of open, create and replace, which differ in the existence they require and in
// whether they overwrite. Argument 0 is the path, 1 the mode, and the handle is answered in 3.
void fs_server_client::open_file_node(service::ipc_context *ctx, existence requirement, bool overwrite,
    bool temporary) {
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(0);
    const std::optional<std::uint32_t> mode = ctx->get_argument_value<std::uint32_t>(1);
    if (!given || !mode) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A replace or create that the client could not be told of must not touch the file.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    io_system *io = get_server()->io();
    if (!io) {
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    const std::optional<common::guest_path> path = absolute_path(ctx, *given, current_path);
    if (!path) {
        return;
    }
    const common::guest_path dir = path->file_directory();
    kernel::process *pr = ctx->sender_process();
    if (!io->path_exists(dir) && pr && !dir.root_name().empty()) {
        // A process's own private folder is made on its first use.
        const common::guest_path own =
            epoc::get_private_path_on_drive(pr, char16_to_drive(dir.root_name().text()[0]));
        std::u16string wanted = dir.text();
        // The private path is compared with a closing separator, so one is added where dir lacks
        // it. Only an exact match is created here: a missing folder below the private one still
        // ends in error_path_not_found.
        if (!common::is_separator_u16(wanted.back())) {
            wanted += u'\\';
        }
        if (common::guest_path(wanted) == own) {
            io->journal().record_change(dir);
            io->make_dirs(dir);
        }
    }
    // Asked again because the folder may have just been made above.
    if (!io->path_exists(dir)) {
        LOG_TRACE(service_efsrv, "Base directory of file {} not found", text_of(*path));
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    const bool exists = io->path_exists(*path);
    if (requirement == existence::must_not_exist && exists) {
        LOG_ERROR(service_efsrv,
            "Trying to open existing file: {}, while the requirement open mode forbidded this!", text_of(*path));
        ctx->complete(epoc::error_already_exists);
        return;
    }
    if (requirement == existence::must_exist && !exists) {
        LOG_ERROR(service_efsrv,
            "Trying to open a non-existent file: {} while the open mode requires its availbility!", text_of(*path));
        ctx->complete(epoc::error_not_found);
        return;
    }
    LOG_INFO(service_efsrv, "Opening file: {}, raw mode {}", text_of(*path), *mode);
    std::uint32_t handle = 0;
    // The test relies on error_none being zero; any other result goes to the client as it is.
    if (const std::int32_t error = new_node(io, ctx->msg->sender, *path, *mode, overwrite, temporary, handle)) {
        ctx->complete(error);
        return;
    }
    LOG_TRACE(service_efsrv, "Handle opened: {}", handle);
    ctx->answer(3, handle);
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_open(service::ipc_context *ctx) {
    open_file_node(ctx, existence::must_exist, false, false);
}

void fs_server_client::file_create(service::ipc_context *ctx) {
    open_file_node(ctx, existence::must_not_exist, true, false);
}

void fs_server_client::file_replace(service::ipc_context *ctx) {
    open_file_node(ctx, existence::either, true, false);
}

// Argument 0 is the folder and 1 the mode, taken as 0 when absent. The handle is answered in 3 and
// the chosen name in 2.
void fs_server_client::file_temp(service::ipc_context *ctx) {
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(0);
    if (!given) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fs_server *fs = get_server();
    const std::optional<common::guest_path> dir = absolute_path(ctx, *given, current_path);
    if (!dir) {
        return;
    }
    if (!fs->io() || !fs->io()->path_exists(*dir)) {
        LOG_TRACE(service_efsrv, "Directory for temp file not exists");
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    const std::optional<common::guest_path> free_name = fs->free_temp_name(*dir);
    if (!free_name) {
        LOG_ERROR(service_efsrv, "Can't create a temp file in {}", text_of(*dir));
        ctx->complete(epoc::error_general);
        return;
    }
    const common::guest_path &name = *free_name;
    // Only the copy sent to the client has its slashes turned into backslashes; the file is opened
    // under the name as it was built. The swap keeps the length, which the check below relies on.
    std::u16string shown = name.text();
    std::replace(shown.begin(), shown.end(), u'/', u'\\');
    // The file is made only when its handle and name can be handed back.
    if (!ctx->can_answer(3, sizeof(std::uint32_t)) ||
        !ctx->can_answer_text(2, static_cast<std::uint32_t>(shown.size()))) {
        return;
    }
    LOG_INFO(service_efsrv, "Opening temp file: {}", text_of(name));
    // The node makes the file only once the caging check let it: a refused request leaves
    // nothing behind, and neither does one refused after the file was made.
    std::uint32_t handle = 0;
    if (const std::int32_t error = new_node(fs->io(), ctx->msg->sender, name,
            ctx->get_argument_value<std::uint32_t>(1).value_or(0), true, true, handle)) {
        // free_temp_name found this name unused, so a file found here now is taken to be the one
        // new_node made before it failed, as when the object table is full.
        if (fs->io()->path_exists(name)) {
            fs->io()->remove_entry(name);
        }
        ctx->complete(error);
        return;
    }
    LOG_TRACE(service_efsrv, "Handle opened: {}", handle);
    ctx->answer(3, handle);
    ctx->answer_text(2, shown);
    ctx->complete(epoc::error_none);
}

// Picks a name without creating anything, so the caller has to make the file itself. A drawn value
// of 255 gives "tempff". The result is empty without an io system or when all temp_name_attempts
// names are taken.
std::optional<common::guest_path> fs_server::free_temp_name(const common::guest_path &dir) {
    if (!io_sys) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < temp_name_attempts; attempt++) {
        const std::string name = fmt::format("temp{:x}", common::random_range(0, 0xFFFFFFFE));
        const common::guest_path candidate = dir / common::guest_path(common::utf8_to_utf16(name));
        if (!io_sys->path_exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

file *fs_server::get_file(std::uint64_t session_uid, std::uint32_t handle) {
    auto *session = static_cast<fs_server_client *>(find_session(session_uid));
    if (!session) {
        return nullptr;
    }
    // The table can hold other kinds of objects, so the cast is checked: a handle to something
    // else gives null, as does a node whose entry is closed or is a directory.
    auto *node = dynamic_cast<fs_node *>(session->obj_table.get(handle));
    return node ? node->get_file() : nullptr;
}

}  // namespace ulmaro
