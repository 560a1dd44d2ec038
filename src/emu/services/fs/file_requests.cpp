// Requests on an open file: close, read, write, seek, flush, size, attributes and times,
// rename, duplicate, adopt and the name queries, and reading a section of a file by path.
// Lengths and positions are the guest's: a negative length or a negative position other than
// the two that mean "the current position" is refused with -6; reads are cut to the
// destination's room and writes to the data given.

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "common/cvt.h"
#include "common/log.h"
#include "common/names.h"
#include "kernel/error_codes.h"
#include "services/fs/directories.h"
#include "services/fs/file_mapping.h"
#include "services/fs/fs_node.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/fs/paths.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"

namespace ulmaro {

namespace {

constexpr int handle_slot = 3;
// Set sizes from 1 GB on are refused.
constexpr std::uint64_t largest_file_size = 0x3FFFFFFF;
constexpr std::uint32_t zero_block = 0x10000;
constexpr std::int32_t current_position_word = static_cast<std::int32_t>(0x80000000);

std::string text_of(const common::guest_path &path) {
    return common::utf16_to_utf8_replacing(path.text());
}

// Whether a 32-bit position argument stands for the file's current position.
bool means_current(std::int32_t word) {
    return word == current_position_word || word == -1;
}

// What a write, flush or resize the host did not carry out whole answers: -26 when the disk (or
// the host's limit of a file's size) is full.
std::int32_t storing_failure(const file &f) {
    const int error = f.last_error();
    return error == ENOSPC || error == EFBIG || error == EDQUOT ? epoc::error_disk_full : epoc::error_general;
}

// Whether the file's drive has room for it to grow from `from` to `to` bytes (counted then); a
// refusal is logged with what the drive needs and has.
bool has_room(io_system &io, const file &f, std::uint64_t from, std::uint64_t to) {
    const std::optional<room_refusal> refused = io.resize_room(f.file_name(), from, to);
    if (refused) {
        LOG_ERROR(service_efsrv, "Not enough room to grow {} to {} bytes: it needs {} bytes on drive {}, which has {} free",
            text_of(f.file_name()), to, refused->needed, static_cast<char>(drive_to_char16(refused->drive)), refused->free);
    }
    return !refused;
}

}  // namespace

fs_node *fs_server_client::node_of(std::uint32_t handle) const {
    return dynamic_cast<fs_node *>(obj_table.get(handle));
}

fs_node *fs_server_client::file_node_of(service::ipc_context *ctx, int slot) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(slot);
    if (!handle) {
        ctx->complete(epoc::error_argument);
        return nullptr;
    }
    fs_node *node = node_of(*handle);
    if (!node || !node->get_file()) {
        ctx->complete(epoc::error_bad_handle);
        return nullptr;
    }
    return node;
}

std::optional<std::int64_t> fs_server_client::wide_argument(service::ipc_context *ctx, int slot) {
    if (static_cast<std::uint32_t>(ctx->msg->function) & (0x10000u << slot)) {
        return ctx->get_argument_data_from_descriptor<std::int64_t>(slot);
    }
    return ctx->get_argument_value<std::int32_t>(slot);
}

void fs_server_client::write_sized_result(service::ipc_context *ctx, int slot, std::uint64_t value) {
    if (version() >= epoc95) {
        ctx->answer(slot, value);
    } else {
        ctx->answer(slot, static_cast<std::uint32_t>(value));
    }
}

void fs_server_client::close_file(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(handle_slot);
    if (!handle) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::ref_count_object *object = obj_table.get(*handle);
    if (dynamic_cast<fs_file_mapping *>(object)) {
        obj_table.remove(*handle);
        ctx->complete(epoc::error_none);
        return;
    }
    auto *node = dynamic_cast<fs_node *>(object);
    file *f = node ? node->get_file() : nullptr;
    if (!f) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    // The other handles of the node go on where they are. The handle closes whatever the flush
    // answers; what could not be stored is said.
    const bool stored = f->flush();
    if (!stored) {
        LOG_ERROR(service_efsrv, "Writing {} out failed as a handle of it closed", text_of(f->file_name()));
    }
    const std::int32_t answer = stored ? epoc::error_none : storing_failure(*f);
    obj_table.remove(*handle);
    ctx->complete(answer);
}

void fs_server_client::file_read(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    file *f = node->get_file();
    const std::int32_t length = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    const bool packed = static_cast<std::uint32_t>(ctx->msg->function) & 0x40000u;
    const std::optional<std::int64_t> given = wide_argument(ctx, 2);
    if (!given) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const bool current = packed ? *given == -1 : means_current(static_cast<std::int32_t>(*given));
    const std::int64_t position = current ? static_cast<std::int64_t>(f->tell()) : *given;
    std::uint32_t room = 0;
    // A constant descriptor is refused as every server refuses one; any other, as an argument.
    std::int32_t refusal = epoc::error_argument;
    std::uint8_t *destination = ctx->get_writable_descriptor_argument(0, room, &refusal);
    if (!destination) {
        ctx->complete(refusal == epoc::error_bad_descriptor ? epoc::error_bad_descriptor : epoc::error_argument);
        return;
    }
    if (position < 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    f->seek(position, file_seek_mode::beg);
    // A negative length reads to the end of the file; the read itself stops there.
    std::uint64_t count = std::min<std::uint64_t>(room, std::numeric_limits<std::int32_t>::max());
    if (length >= 0) {
        count = std::min<std::uint64_t>(count, static_cast<std::uint32_t>(length));
    }
    const std::uint64_t read = count ? f->read(destination, 1, static_cast<std::int32_t>(count)) : 0;
    // The host file went or was replaced behind the guest's back: nothing of another file is read.
    if (f->lost()) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    ctx->answer_length(0, static_cast<std::uint32_t>(read));
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_write(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(handle_slot);
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(0);
    if (!handle || !data) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fs_node *node = node_of(*handle);
    file *f = node ? node->get_file() : nullptr;
    if (!f) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    if (!(node->vfs_mode & write_mode)) {
        ctx->complete(epoc::error_access_denied);
        return;
    }
    const std::int32_t length = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    // A 64-bit position comes packed in a descriptor, as for reads: the argument is then its
    // address, not the position.
    const bool packed = static_cast<std::uint32_t>(ctx->msg->function) & 0x40000u;
    const std::optional<std::int64_t> given = wide_argument(ctx, 2);
    const bool current = given && (packed ? *given == -1 : means_current(static_cast<std::int32_t>(*given)));
    if (length < 0 || !given || (*given < 0 && !current)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint32_t>(length), ctx->get_argument_data_size(0));
    const std::uint64_t position = current ? f->tell() : static_cast<std::uint64_t>(*given);
    const std::uint64_t size = f->size();
    if (f->lost()) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // A write that would grow the file to 1 GB or more is refused as a resize to that size is.
    if (position + count > largest_file_size && position + count > size) {
        LOG_ERROR(service_efsrv, "File trying to grow to 1GB by a write, operation not permitted");
        ctx->complete(epoc::error_too_big);
        return;
    }
    // A write that would take the drive past its room, or the host into its reserve, is refused
    // whole, before anything of it is written.
    io_system &io = *get_server()->io();
    const std::uint64_t end = position + count;
    if (end > size && !has_room(io, *f, size, end)) {
        ctx->complete(epoc::error_disk_full);
        return;
    }
    // What a write that fails midway did not add goes back.
    const auto give_back = [&] {
        if (end > size) {
            io.resize_room(f->file_name(), end, std::max(size, f->size()));
        }
    };
    io.journal().record_change(f->file_name());
    if (position > size) {
        // The gap before a write past the end reads as zeros.
        static const std::array<std::uint8_t, zero_block> zeros{};
        f->seek(0, file_seek_mode::end);
        std::uint64_t left = position - size;
        while (left > 0) {
            const auto block = static_cast<std::int32_t>(std::min<std::uint64_t>(left, zero_block));
            if (f->write(zeros.data(), 1, block) != static_cast<std::uint64_t>(block)) {
                LOG_WARN(service_efsrv, "Unable to supply stubbed bytes for beyond file size write operation!");
                give_back();
                ctx->complete(f->lost() ? epoc::error_not_found : storing_failure(*f));
                return;
            }
            left -= static_cast<std::uint64_t>(block);
        }
    }
    f->seek(static_cast<std::int64_t>(position), file_seek_mode::beg);
    const std::uint64_t written = count > 0 ? f->write(data, 1, static_cast<std::int32_t>(count)) : 0;
    if (f->lost()) {
        give_back();
        ctx->complete(epoc::error_not_found);
        return;
    }
    // What the host took of a write it did not take whole stays written; the write fails.
    if (written != count) {
        LOG_ERROR(service_efsrv, "The host stored {} of the {} bytes written into {}", written, count,
            text_of(f->file_name()));
        give_back();
        ctx->complete(storing_failure(*f));
        return;
    }
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_seek(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    const std::int32_t mode = ctx->get_argument_value<std::int32_t>(1).value_or(-1);
    const std::optional<std::int64_t> offset = wide_argument(ctx, 0);
    if (!offset || mode < 0 || mode > 3) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Guest mode 0 seeks to an address; the others are the file system's origins moved by one.
    const file_seek_mode origin = mode == 0 ? file_seek_mode::address : static_cast<file_seek_mode>(mode - 1);
    const std::int64_t result = node->get_file()->seek(*offset, origin);
    if (result == -1) {
        ctx->complete(epoc::error_argument);
        return;
    }
    write_sized_result(ctx, 2, static_cast<std::uint64_t>(result));
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_flush(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    if (!node->get_file()->flush()) {
        LOG_ERROR(service_efsrv, "Fail flushing file with path {}", text_of(node->get_file()->file_name()));
        ctx->complete(storing_failure(*node->get_file()));
        return;
    }
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_size(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    write_sized_result(ctx, 0, node->get_file()->size());
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_set_size(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    file *f = node->get_file();
    if (!(node->vfs_mode & (write_mode | append_mode))) {
        ctx->complete(epoc::error_permission_denied);
        return;
    }
    const bool packed = static_cast<std::uint32_t>(ctx->msg->function) & 0x10000u;
    const std::optional<std::int64_t> given = wide_argument(ctx, 0);
    if (!given || (packed && ctx->get_argument_data_size(0) == 0)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const auto size = static_cast<std::uint64_t>(*given);
    if (size == f->size()) {
        ctx->complete(epoc::error_none);
        return;
    }
    if (size > largest_file_size) {
        LOG_ERROR(service_efsrv, "File trying to resize to 1GB, operation not permitted");
        ctx->complete(epoc::error_too_big);
        return;
    }
    // A file grown takes its room now (the host allocates it), as a write would.
    io_system &io = *get_server()->io();
    const std::uint64_t old_size = f->size();
    if (size > old_size && !has_room(io, *f, old_size, size)) {
        ctx->complete(epoc::error_disk_full);
        return;
    }
    io.journal().record_change(f->file_name());
    const std::uint64_t position = f->tell();
    if (!f->resize(size)) {
        if (size > old_size) {
            io.resize_room(f->file_name(), size, old_size);
        }
        ctx->complete(storing_failure(*f));
        return;
    }
    if (size < old_size) {
        io.resize_room(f->file_name(), old_size, size);
    }
    if (size < position) {
        f->seek(static_cast<std::int64_t>(size), file_seek_mode::beg);
    }
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_att(service::ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(handle_slot).value_or(0);
    if (handle == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fs_node *node = node_of(handle);
    file *f = node ? node->get_file() : nullptr;
    io_system *io = get_server()->io();
    const std::optional<entry_info> entry = f && io ? io->entry_info(f->file_name()) : std::nullopt;
    if (!entry) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    ctx->answer(0, epoc::get_entry_attribute(*entry));
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_set_att(service::ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(handle_slot).value_or(0);
    if (handle == 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fs_node *node = node_of(handle);
    ctx->complete(node && node->vfs_node ? epoc::error_none : epoc::error_not_found);
}

void fs_server_client::file_modified(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    ctx->answer(0, node->get_file()->last_modified());
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_set_modified(service::ipc_context *ctx) {
    if (file_node_of(ctx, handle_slot)) {
        ctx->complete(epoc::error_none);
    }
}

void fs_server_client::file_rename(service::ipc_context *ctx) {
    fs_node *node = file_node_of(ctx, handle_slot);
    if (!node) {
        return;
    }
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(0);
    if (!given) {
        ctx->complete(epoc::error_argument);
        return;
    }
    file *f = node->get_file();
    const common::guest_path old_path = f->file_name();
    const std::optional<common::guest_path> new_path = absolute_path(ctx, *given, current_path);
    if (!new_path) {
        return;
    }
    kernel::process *pr = ctx->sender_process();
    // Both ends of a move are written.
    if (!epoc::check_data_caging(*new_path, pr, epoc::write_policy_set()) ||
        !epoc::check_data_caging(old_path, pr, epoc::write_policy_set())) {
        ctx->complete(epoc::error_permission_denied);
        return;
    }
    io_system *io = get_server()->io();
    // What the file holds is written out before it moves: what cannot be is said, and the
    // rename does not happen.
    if (!f->flush()) {
        LOG_ERROR(service_efsrv, "Writing {} out failed before its rename", text_of(old_path));
        ctx->complete(storing_failure(*f));
        return;
    }
    io->journal().record_move(old_path, *new_path);
    if (!io->move_entry(old_path, *new_path)) {
        ctx->complete(epoc::error_general);
        return;
    }
    const std::uint64_t position = f->tell();
    const std::uint32_t mode = reopen_mode_of(static_cast<std::uint32_t>(f->file_mode()));
    // The new name is opened before the old handle closes: when it cannot be, the move is
    // undone and the handle goes on as it was, rather than being left closed.
    std::unique_ptr<file> reopened = open_node_file(*io, *new_path, mode);
    if (!reopened) {
        LOG_ERROR(service_efsrv, "Can't reopen {} after rename", text_of(*new_path));
        if (!io->move_entry(*new_path, old_path)) {
            LOG_ERROR(service_efsrv, "Can't move {} back to {}", text_of(*new_path), text_of(old_path));
        }
        ctx->complete(epoc::error_general);
        return;
    }
    f->close();
    reopened->seek(static_cast<std::int64_t>(position), file_seek_mode::beg);
    node->vfs_node = std::move(reopened);
    // A temporary file that took a name of its own is a file like any other: it is no longer
    // removed when the server ends (a save written to a temporary file and renamed over its
    // target).
    node->temporary = 0;

    std::unordered_map<common::guest_path, file_attrib> &attribs = get_server()->file_attribs;
    if (const auto found = attribs.find(old_path); found != attribs.end()) {
        const file_attrib moved = found->second;
        attribs.erase(found);
        if (!attribs.emplace(*new_path, moved).second) {
            LOG_ERROR(service_efsrv, "File sharing state already exists after renaming {} to {}", text_of(old_path),
                text_of(*new_path));
        }
    }
    ctx->complete(epoc::error_none);
}

void fs_server_client::read_file_section(service::ipc_context *ctx) {
    const bool eka2 = version() > epoc81a;
    const int path_slot = eka2 ? 1 : 0;
    const int position_slot = eka2 ? 2 : 1;
    const int length_slot = eka2 ? 3 : 2;
    const int destination_slot = eka2 ? 0 : 3;
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(path_slot);
    if (!given) {
        ctx->complete(epoc::error_argument);
        return;
    }
    if (given->filename().empty()) {
        ctx->complete(epoc::error_bad_name);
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
    if (!epoc::check_data_caging(*path, ctx->sender_process(), epoc::read_policy_set())) {
        ctx->complete(epoc::error_permission_denied);
        return;
    }
    const std::int32_t length = ctx->get_argument_value<std::int32_t>(length_slot).value_or(0);
    std::optional<std::int64_t> position;
    if (eka2) {
        position = (static_cast<std::uint32_t>(ctx->msg->function) & 0x40000u)
            ? ctx->get_argument_data_from_descriptor<std::int64_t>(position_slot)
            : std::optional<std::int64_t>(ctx->get_argument_value<std::uint32_t>(position_slot).value_or(0));
    } else {
        position = ctx->get_argument_value<std::uint32_t>(position_slot).value_or(0);
    }
    if (!position || *position < 0 || length < 0) {
        ctx->complete(epoc::error_argument);
        return;
    }
    std::unique_ptr<file> f = io->open_path(*path, vfs_mode_read);
    if (!f || !f->valid()) {
        ctx->complete(io->path_exists(*path) ? epoc::error_bad_name : epoc::error_path_not_found);
        return;
    }
    std::uint32_t room = 0;
    std::uint8_t *destination = ctx->get_writable_descriptor_argument(destination_slot, room);
    if (!destination) {
        ctx->complete(epoc::error_argument);
        return;
    }
    f->seek(*position, file_seek_mode::beg);
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(length), room);
    const std::uint64_t read = count ? f->read(destination, 1, static_cast<std::int32_t>(count)) : 0;
    f.reset();
    ctx->complete(ctx->set_descriptor_argument_length(destination_slot, static_cast<std::uint32_t>(read))
            ? epoc::error_none
            : epoc::error_argument);
}

void fs_server_client::file_duplicate(service::ipc_context *ctx) {
    fs_node *node = node_of(ctx->get_argument_value<std::uint32_t>(0).value_or(0));
    file *f = node ? node->get_file() : nullptr;
    if (!f) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    const std::uint32_t handle = obj_table.add(node);
    if (handle == 0) {
        ctx->complete(epoc::error_no_memory);
        return;
    }
    get_server()->file_attribs[f->file_name()].add_holder(node->owner_uid);
    ctx->answer(3, handle);
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_adopt(service::ipc_context *ctx) {
    LOG_TRACE(service_efsrv, "Fs::FileAdopt stubbed");
    ctx->answer(3, ctx->get_argument_value<std::uint32_t>(0).value_or(0));
    ctx->complete(epoc::error_none);
}

void fs_server_client::file_name(service::ipc_context *ctx) {
    if (fs_node *node = file_node_of(ctx, handle_slot)) {
        ctx->answer_text(0, node->get_file()->file_name().filename().text());
        ctx->complete(epoc::error_none);
    }
}

void fs_server_client::file_full_name(service::ipc_context *ctx) {
    if (fs_node *node = file_node_of(ctx, handle_slot)) {
        ctx->answer_text(0, node->get_file()->file_name().text());
        ctx->complete(epoc::error_none);
    }
}

void fs_server_client::file_mapping_request(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(handle_slot);
    const bool mapping = handle && dynamic_cast<fs_file_mapping *>(obj_table.get(*handle));
    ctx->complete(mapping ? epoc::error_none : epoc::error_bad_handle);
}

}  // namespace ulmaro
