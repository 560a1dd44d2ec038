#pragma once

// The language variant of a guest resource file that the guest's own resource
// loader would pick: "name.rNN" for the language (two digits at least), else
// "name.rsc", else the first "name.r*" the drive lists.

#include <cstdint>
#include <string>

#include "common/path.h"
#include "utils/drive_lookup.h"

namespace ulmaro::utils {

// The chosen variant on the drive (0 for A: ... 25 for Z:), which is searched
// whatever drive the path names; an empty path when none exists.
common::guest_path get_nearest_lang_file(drive_lookup &io, const common::guest_path &path, std::int32_t language,
    std::int32_t drive);
// Whether the extension is the default one, or ".?" followed by the language
// number (decimal, or after a "0x", "0o" or "0b" prefix).
bool is_lang_file_name(const common::guest_path &path, const std::string &default_extension, std::int32_t language);

} // namespace ulmaro::utils
