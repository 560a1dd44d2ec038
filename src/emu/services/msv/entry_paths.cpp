/*
 * Builds the root entry and works out where an entry's store lies below the messaging folder. The
 * store path is made in three steps: the index gives the owning service, that service and the last
 * digit of the id give the folder, and the id gives the file name. Asking for a folder can create
 * it, so these look-ups may write to the guest's drive.
 */
#include "services/msv/entry_paths.h"

#include <fmt/format.h>

#include "common/cvt.h"
#include "common/time.h"
#include "services/msv/entry_indexer.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::msv {

entry make_root_entry() {
    entry root;
    root.id = root_entry_id;
    root.parent_id = no_entry_id;
    root.service_id = root_entry_id;
    root.type_uid = root_entry_uid;
    root.mtm_uid = root_entry_uid;
    root.data = entry_data::visible_folder;
    root.date = static_cast<std::int64_t>(common::get_current_utc_time_in_microseconds_since_0ad());
    return root;
}

std::int32_t find_rom_drive(io_system &io) {
    for (std::int32_t drv = drive_z; drv >= drive_a; drv--) {
        const std::optional<drive> info = io.drive_info(static_cast<drive_number>(drv));
        if (info && info->media == drive_media::rom) {
            return drv;
        }
    }
    return drive_z;
}

common::guest_path make_entry_name(std::uint32_t id, entry_name_kind kind) {
    switch (kind) {
    case entry_name_kind::files_folder:
        return common::guest_path(fmt::format("{:08X}_F", id));
    case entry_name_kind::service_folder:
        // Id 0 stands for no service, so the folder built from it gets no service level.
        return id == 0 ? common::guest_path() : common::guest_path(fmt::format("{:08X}_S", id));
    case entry_name_kind::store_file:
        break;
    }
    return common::guest_path(fmt::format("{:08X}", id));
}

namespace {

// The messaging folder's text with one separator at its end: the store of the root and of a
// service is named right after it.
std::u16string folder_text(const common::guest_path &folder) {
    std::u16string text = folder.text();
    if (!text.empty() && !common::is_separator_u16(text.back())) {
        text += u'\\';
    }
    return text;
}

} // namespace

std::optional<common::guest_path> get_entry_folder(entry_indexer &indexer, std::uint32_t id, std::uint32_t type_uid,
    std::uint32_t service_id) {
    // The root and services return here, before the service id is used or a folder is made.
    if (type_uid == root_entry_uid || type_uid == service_entry_uid) {
        return common::guest_path(folder_text(indexer.msg_folder()));
    }
    const common::guest_path service_folder =
        indexer.msg_folder() / make_entry_name(service_id, entry_name_kind::service_folder);
    // The low four bits of the id spread stores over sixteen subfolders: entry 0x100005 of service
    // 0x1001 goes into 00001001_S\5, and its store file there is 00100005.
    const common::guest_path folder(service_folder.text() + common::utf8_to_utf16(fmt::format("\\{:X}\\", id & 0xF)));
    if (!indexer.io().path_exists(folder)) {
        indexer.io().make_dirs(folder);
    }
    return folder;
}

std::optional<common::guest_path> get_entry_store_path(entry_indexer &indexer, const entry *ent) {
    if (!ent) {
        return std::nullopt;
    }
    // Copied first: the walk to the service may cache entries, which can move this one.
    const std::uint32_t id = ent->id;
    const std::uint32_t type_uid = ent->type_uid;
    std::uint32_t service = 0;
    if (!indexer.owning_service(id, service)) {
        // A failed walk does not fail the request: the store is then placed as for service 0.
        service = 0;
    }
    const std::optional<common::guest_path> folder = get_entry_folder(indexer, id, type_uid, service);
    if (!folder) {
        return std::nullopt;
    }
    return common::guest_path(folder->text() + make_entry_name(id, entry_name_kind::store_file).text());
}

} // namespace ulmaro::epoc::msv
