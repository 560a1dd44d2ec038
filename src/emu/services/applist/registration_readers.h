#pragma once

// Readers of application registration files: EKA1 application information files (.aif, store
// and resource forms) with their caption files and icons, and the EKA2 registration and
// localisable information resources. They only parse: each fills a record in place and answers
// whether the file was read. They keep no state and take no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "services/applist/apa_app_registry.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::service {
class icon_bitmaps;
}

namespace ulmaro::epoc::apa {

inline constexpr std::uint32_t uid_store_aif = 0x10000037;
inline constexpr std::uint32_t uid_store_not_aif = 0x1000006A;
inline constexpr std::uint32_t uid_resource_aif = 0x101FB032;
// The first word of a bitmap record in the guest's own layout, as the ROM image holds them.
inline constexpr std::uint32_t uid_rom_bitmap = 0x10000040;

// EKA2 LTEXT: lengths 0 to 127 (0 empties the target), the pad byte skipped.
bool read_ltext(common::ro_stream &stream, std::u16string &text);
// As read_ltext; a text holding NUL fails and leaves the target alone.
bool read_ltext_path(common::ro_stream &stream, common::guest_path &path);
// Resource-form LTEXT: lengths 0 to 255; 0 leaves the target as it was.
bool read_aif_ltext(common::ro_stream &stream, std::u16string &text);

bool read_app_registration(common::ro_stream &stream, apa_app_registry &reg, std::int32_t drive,
    std::uint32_t language);
bool read_store_aif(common::ro_stream &stream, apa_app_registry &reg, std::int32_t drive, std::uint32_t language);
bool read_resource_aif(common::ro_stream &stream, apa_app_registry &reg, std::int32_t drive,
    std::uint32_t language);
bool internalize_capability(apa_capability &caps, common::ro_stream &stream);
// Bitmaps made before a failure are freed and the icons emptied; fbs may be null (no bitmaps
// are then made, and the entries stay empty).
bool read_aif_icons(common::ro_stream &stream, service::icon_bitmaps *fbs, std::vector<apa_app_icon> &icons,
    std::uint32_t rom_address);
bool read_caption_file(common::ro_stream &stream, apa_app_registry &reg);
bool read_registration_info(common::ro_stream &stream, apa_app_registry &reg, std::int32_t drive,
    bool programs_folder);
bool read_localisable_info(common::ro_stream &stream, apa_app_registry &reg, std::int32_t drive);

// Frees every bitmap of the icons (those a client holds are spared by the server).
void free_icon_bitmaps(service::icon_bitmaps *fbs, const std::vector<apa_app_icon> &icons);

} // namespace ulmaro::epoc::apa
