// The entries a new messaging database starts with: the records of resource 1 of msgs.rsc on
// the ROM drive, then the hidden SMS service.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "common/time.h"
#include "loader/rsc.h"
#include "services/msv/entry_indexer.h"
#include "utils/externalize.h"
#include "utils/lang_file.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::epoc::msv {

namespace {

constexpr std::uint32_t sms_mtm_uid = 0x1000102C;
constexpr std::uint32_t record_id_mask = 0x0FFFFFFF;

common::guest_path on_rom_drive(std::u16string path, std::int32_t drive) {
    path[0] = static_cast<char16_t>(u'A' + drive);
    return common::guest_path(path);
}

} // namespace

bool sql_entry_indexer::create_standard_entries() {
    common::guest_path path = utils::get_nearest_lang_file(io_,
        on_rom_drive(u"!:\\resource\\messaging\\msgs.rsc", rom_drive_), static_cast<std::int32_t>(language_),
        rom_drive_);
    if (path.empty()) {
        path = utils::get_nearest_lang_file(io_, on_rom_drive(u"!:\\system\\data\\msgs.rsc", rom_drive_),
            static_cast<std::int32_t>(language_), rom_drive_);
    }
    if (path.empty()) {
        LOG_ERROR(service_msv, "Failed to get the path to standard entries info!");
        return false;
    }
    const std::unique_ptr<file> source = io_.open_path(path, read_mode | bin_mode);
    if (!source) {
        LOG_ERROR(service_msv, "Unable to create standard entries (default msgs file not found!)");
        return false;
    }
    ro_file_stream stream(*source);
    loader::rsc_file resources(stream);
    std::vector<std::uint8_t> records = resources.read(1);
    if (records.size() <= 1) {
        LOG_ERROR(service_msv, "Default messages file is corrupted, unable to create standard msg entries!");
        return false;
    }

    common::chunkyseri seri(records.data(), records.size(), common::chunkyseri_mode::reading);
    std::uint16_t count = 0;
    seri.absorb(count);
    const std::int64_t now = static_cast<std::int64_t>(common::get_current_utc_time_in_microseconds_since_0ad());
    for (std::uint16_t i = 0; i < count; i++) {
        entry record;
        seri.absorb(record.id);
        seri.absorb(record.parent_id);
        seri.absorb(record.service_id);
        seri.absorb(record.type_uid);
        seri.absorb(record.mtm_uid);
        seri.absorb(record.data);
        absorb_des_string(seri, record.description);
        absorb_des_string(seri, record.details);
        record.id &= record_id_mask;
        record.date = now;
        if (!add_entry(record)) {
            return false;
        }
    }

    entry sms_service;
    sms_service.parent_id = root_entry_id;
    sms_service.type_uid = service_entry_uid;
    sms_service.mtm_uid = sms_mtm_uid;
    sms_service.data = entry_data::invisible;
    sms_service.date = now;
    if (!add_entry(sms_service)) {
        return false;
    }
    // The database was empty: every child of each cached folder is cached now.
    for (const auto &folder : folders_) {
        folder->flags |= visible_folder::children_complete;
    }
    return true;
}

} // namespace ulmaro::epoc::msv
