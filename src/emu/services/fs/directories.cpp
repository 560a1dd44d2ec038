// Directory listings: opening a listing with a wildcard and the guest's attribute and UID
// filters, reading one entry or as many packed entries as fit, and closing it.

#include "services/fs/directories.h"

#include <algorithm>
#include <cstring>

#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "config/app_settings.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "services/fs/fs_node.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "services/fs/paths.h"
#include "utils/des.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc {

namespace {

// Bits of the guest attribute mask of a listing.
constexpr std::uint32_t mask_exclude = 0x08000000;
// With this bit the directory and archive bits choose what is listed; with mask_exclude they
// choose what is left out.
constexpr std::uint32_t mask_exclusive = 0x40000000;
constexpr std::uint32_t mask_allow_uid = 0x10000000;
constexpr std::uint32_t mask_directory = 0x10;
constexpr std::uint32_t mask_archive = 0x20;

}  // namespace

std::uint32_t get_entry_attribute(const entry_info &entry) {
    // A raw attribute is passed on whole, without adding the bit of the entry's kind.
    if (entry.has_raw_attribute) {
        return entry.raw_attribute;
    }
    std::uint32_t result = 0;
    if (entry.attribute & write_protected) {
        result |= entry_read_only;
    }
    // The bit changes value on the way: a hidden, writable file has 0x04 in the file system's bits
    // and gets 0x02 | 0x20 = 0x22 here.
    if (entry.attribute & fs_attribute_hidden) {
        result |= entry_hidden;
    }
    switch (entry.type) {
    case io_component_type::dir:
        result |= entry_directory;
        break;
    case io_component_type::drive:
        result |= entry_volume;
        break;
    case io_component_type::file:
        result |= entry_archive;
        break;
    }
    return result;
}

void fill_guest_entry(io_system *io, const entry_info &entry, guest_entry &record) {
    record.size_low = static_cast<std::uint32_t>(entry.size);
    // The size is split over two words: 0x100000005 gives size_low 5 and size_high 1.
    record.size_high = static_cast<std::uint32_t>(entry.size >> 32);
    record.attributes = get_entry_attribute(entry);
    const std::u16string &name = entry.name.text();
    const std::size_t length = std::min<std::size_t>(name.size(), guest_entry::name_capacity);
    std::copy_n(name.begin(), length, record.name);
    // The top byte of the descriptor word stays and the low 24 bits take the length, cut to 256
    // characters above.
    record.name_header = (record.name_header & 0xFF000000u) | static_cast<std::uint32_t>(length);
    record.modified = entry.last_write;
    // Set before the early returns, so folders, drives and files that cannot be opened report
    // no_uid in all three places.
    std::fill(std::begin(record.uids), std::end(record.uids), guest_entry::no_uid);
    if (entry.type != io_component_type::file || !io) {
        return;
    }
    std::uint8_t head[12] = {};
    std::uint64_t got = 0;
    if (!entry.host_path.empty()) {
        // A listing's host file is read at once, its guest path not resolved again.
        got = common::read_file_head(common::host_path(entry.host_path), head, sizeof(head));
    } else {
        const std::unique_ptr<file> f = io->open_path(entry.full_path, read_mode | bin_mode);
        if (!f || !f->valid()) {
            return;
        }
        got = f->read(head, 1, sizeof(head));
    }
    // Only whole words count: a file of 10 bytes fills two UIDs and leaves the third at no_uid.
    for (std::size_t i = 0; i < 3 && got >= 4 * (i + 1); i++) {
        std::memcpy(&record.uids[i], head + 4 * i, 4);
    }
}

std::size_t packed_entry_size(std::size_t name_length, bool with_tail) {
    // The name's bytes are rounded up to a multiple of 4. Five characters take 10 bytes, rounded
    // to 12, so the entry is 32 + 12 = 44 bytes, or 52 with the tail.
    return guest_entry::packed_head + ((2 * name_length + 3) & ~std::size_t{3}) +
        (with_tail ? guest_entry::packed_tail : 0);
}

std::size_t packed_entry_room(std::size_t name_length) {
    // A five-character name needs 56 free bytes, even where the entry written takes only 44.
    return packed_entry_size(name_length, true) + 4;
}

std::uint32_t directory_filter_of(std::uint32_t mask) {
    constexpr std::uint32_t files = include_file;
    constexpr std::uint32_t dirs = include_dir;
    constexpr std::uint32_t uid = filter_uid;
    const bool directories = mask & mask_directory;
    const bool archive = mask & mask_archive;
    std::uint32_t filter = 0;
    // Exclusion is tested first, so it wins when a mask has both mode bits. Excluding directories
    // leaves files, excluding archive entries leaves directories, and excluding both leaves
    // nothing.
    if (mask & mask_exclude) {
        filter = directories ? (archive ? 0 : files) : (archive ? dirs : files | dirs);
    } else if (mask & mask_exclusive) {
        filter = (archive ? files : 0) | (directories ? dirs : 0);
    } else {
        filter = files | dirs;
    }
    if (mask & mask_allow_uid) {
        // The UID bit changes more than itself here: 0x08000000 alone lists files and directories,
        // but 0x18000000 drops the directories and gives files | uid.
        if ((mask & mask_exclude) && !directories) {
            filter = (archive ? 0 : files) | uid;
        } else if (!(mask & (mask_exclude | mask_exclusive))) {
            // Without a mode bit, directories must be asked for once UIDs are: 0x10000000 gives
            // files | uid, and 0x10000010 adds dirs.
            filter = directories ? files | dirs | uid : files | uid;
        } else {
            // The choice made above stands in the remaining cases: 0x50000020 gives files | uid.
            filter |= uid;
        }
    }
    return filter;
}

}  // namespace ulmaro::epoc

namespace ulmaro {

namespace {

constexpr int handle_slot = 3;

fs_node *directory_node(fs_server_client &session, service::ipc_context *ctx) {
    // A missing argument is looked up as handle 0. A node that holds no directory gives null too,
    // so callers answer both cases with error_bad_handle.
    fs_node *node = session.node_of(ctx->get_argument_value<std::uint32_t>(handle_slot).value_or(0));
    return node && node->get_directory() ? node : nullptr;
}

// On EKA1 an application may have its listings of every library or resource in the session
// folder answered as empty, for programs that misbehave when they find them.
bool bypasses_listing(kernel::process *pr, const common::guest_path &given) {
    if (!pr) {
        return false;
    }
    config::app_settings *settings = pr->get_kernel()->get_app_settings();
    const config::app_setting *setting = settings ? settings->get_setting(std::get<2>(pr->uids())) : nullptr;
    if (!setting || !setting->t9_bypass_hack) {
        return false;
    }
    // Compares the name as the client gave it, before it is joined to a folder, so only these two
    // bare patterns match.
    return given == common::guest_path(u"*.dll") || given == common::guest_path(u"*.rsc");
}

}  // namespace

void fs_server_client::open_directory(service::ipc_context *ctx) {
    const std::optional<common::guest_path> given = ctx->get_argument_value<common::guest_path>(0);
    const std::optional<uid_triple> uids = ctx->get_argument_data_from_descriptor<uid_triple>(2);
    if (!given || !uids) {
        ctx->complete(epoc::error_argument);
        return;
    }
    fs_server *fs = get_server();
    if (!fs->io()) {
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    common::guest_path base = current_path;
    if (version() <= epoc81a && bypasses_listing(ctx->sender_process(), *given)) {
        // Only the base folder is replaced; the request then takes the same path as any other
        // listing.
        base = common::guest_path(u"Z:\\system\\t9ldb\\nonexistent\\");
    }
    const std::optional<common::guest_path> path = absolute_path(ctx, *given, base);
    if (!path) {
        return;
    }
    LOG_TRACE(service_efsrv, "Opening directory: {}", common::utf16_to_utf8_replacing(path->text()));
    // Listing opens every file to read its UIDs: the folder is read as a file would be.
    if (caged(ctx, *path, epoc::read_policy_set()) || !ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    // A missing mask counts as 0, which lists files and directories without the UID filter.
    const std::uint32_t mask = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    std::unique_ptr<directory> listing = fs->io()->open_directory(*path, *uids, epoc::directory_filter_of(mask));
    if (!listing) {
        ctx->complete(epoc::error_path_not_found);
        return;
    }
    // The container owns the node, and the session's table refers to it by handle. The node is
    // made only once the listing is open and argument 3 is known to take an answer, so the
    // failures above leave nothing to undo.
    fs_node *node = fs->obj_container.make_new<fs_node>();
    node->vfs_node = std::move(listing);
    node->server = fs;
    const std::uint32_t handle = obj_table.add(node);
    // Handle 0 means the table did not take the node. No handle could ever close it then, so it is
    // removed from the container by hand.
    if (handle == 0) {
        fs->obj_container.remove(node);
        ctx->complete(epoc::error_no_memory);
        return;
    }
    LOG_TRACE(service_efsrv, "UID requested: 0x{:X}, 0x{:X}, 0x{:X}", uids->uid1, uids->uid2, uids->uid3);
    ctx->answer(3, handle);
    ctx->complete(epoc::error_none);
}

void fs_server_client::read_directory(service::ipc_context *ctx) {
    fs_node *node = directory_node(*this, ctx);
    if (!node) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    // Taking the entry also advances the listing, so repeated requests walk through it. At the end
    // argument 0 is left unwritten.
    const std::optional<entry_info> next = node->get_directory()->get_next_entry();
    if (!next) {
        ctx->complete(epoc::error_eof);
        return;
    }
    epoc::guest_entry record;
    epoc::fill_guest_entry(get_server()->io(), *next, record);
    ctx->answer(0, &record, sizeof(record), true);
    ctx->complete(epoc::error_none);
}

void fs_server_client::read_directory_packed(service::ipc_context *ctx) {
    fs_node *node = directory_node(*this, ctx);
    if (!node) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    // Argument 0 is the address of the buffer's descriptor in the client's memory: the header
    // and the whole buffer are resolved before anything is written, and a constant descriptor
    // is not written at all.
    kernel::process *pr = ctx->sender_process();
    const std::uint32_t address = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    epoc::des8 *buffer = pr ? epoc::resolve_client_des<char>(pr, address) : nullptr;
    std::uint8_t *data = buffer ? reinterpret_cast<std::uint8_t *>(buffer->get_pointer(pr)) : nullptr;
    if (!data) {
        // Tells a descriptor that resolves but cannot be written from an address that does not
        // resolve at all.
        const bool constant = pr && !buffer && epoc::resolve_desc<char>(pr, address);
        ctx->complete(constant ? epoc::error_bad_descriptor : epoc::error_argument);
        return;
    }
    const std::size_t capacity = buffer->get_max_length(pr);
    const bool with_tail = version() > epoc94;
    directory *listing = node->get_directory();
    std::size_t used = 0;
    std::uint32_t count = 0;
    std::int32_t result = epoc::error_none;
    // Each entry is peeked at, packed and only then consumed, so one that does not fit is the
    // first of the next request. A buffer of capacity 0 skips the loop and ends with length 0 and
    // error_none.
    while (used < capacity) {
        const std::optional<entry_info> next = listing->peek_next_entry();
        if (!next) {
            // Entries packed before the end still reach the client, since the length is set below
            // for this result too.
            result = epoc::error_eof;
            break;
        }
        const std::size_t name_length =
            std::min<std::size_t>(next->name.text().size(), epoc::guest_entry::name_capacity);
        // An entry goes in only with room for the longest form beside it; else it waits.
        if (used + epoc::packed_entry_room(name_length) > capacity) {
            // The result stays error_none, even when not one entry fitted and the length will be
            // 0.
            break;
        }
        const std::size_t size = epoc::packed_entry_size(name_length, with_tail);
        epoc::guest_entry record;
        epoc::fill_guest_entry(get_server()->io(), *next, record);
        // The head runs from the attributes to the name's descriptor word, so the name follows
        // directly at byte 32.
        std::memcpy(data + used, &record, epoc::guest_entry::packed_head);
        std::memcpy(data + used + epoc::guest_entry::packed_head, record.name, 2 * name_length);
        // Moves past the name and its padding to where the tail belongs: for five characters, 44
        // bytes on from the entry's start.
        used += size - (with_tail ? epoc::guest_entry::packed_tail : 0);
        if (with_tail) {
            // Eight bytes from size_high take the reserved word along, matching bytes 544 to 551
            // of the record.
            std::memcpy(data + used, &record.size_high, epoc::guest_entry::packed_tail);
            used += epoc::guest_entry::packed_tail;
        }
        listing->get_next_entry();
        count++;
    }
    // Set once after the loop, so the length covers whole entries only.
    buffer->set_length(pr, static_cast<std::uint32_t>(used));
    LOG_TRACE(service_efsrv, "Queried entries: 0x{:x}", count);
    ctx->complete(result);
}

void fs_server_client::close_directory(service::ipc_context *ctx) {
    // Checking for a directory first keeps this request from closing a handle of another kind of
    // node.
    if (!directory_node(*this, ctx)) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    obj_table.remove(ctx->get_argument_value<std::uint32_t>(handle_slot).value_or(0));
    ctx->complete(epoc::error_none);
}

}  // namespace ulmaro
