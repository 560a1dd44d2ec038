/*
 * Picks a resource file's language variant by probing one drive for candidate names in order of
 * preference, and separately tests whether a name's extension fits a language.
 */
#include "utils/lang_file.h"

#include <stdexcept>

#include "common/cvt.h"
#include "common/names.h"
#include "common/strings.h"

namespace ulmaro::utils {

common::guest_path get_nearest_lang_file(drive_lookup &io, const common::guest_path &path, std::int32_t language,
    std::int32_t drive) {
    const common::guest_path root(std::u16string{ulmaro::drive_to_char16(drive), u':'});
    common::guest_path on_drive = path.absolute(root);
    if (on_drive.root_name() != root) {
        on_drive = root / on_drive.relative_path();
    }
    const std::string number = std::to_string(language);
    // Only 0 to 9 are padded: 5 gives .r05, 12 gives .r12, and a negative number keeps its sign.
    const std::u16string suffix = common::utf8_to_utf16(language >= 0 && language <= 9 ? "0" + number : number);

    const common::guest_path exact = on_drive.replace_extension(u".r" + suffix);
    if (io.path_exists(exact)) {
        return exact;
    }
    const common::guest_path fallback = on_drive.replace_extension(u".rsc");
    if (io.path_exists(fallback)) {
        return fallback;
    }
    return io.first_entry_matching(on_drive.replace_extension(u".r*")).value_or(common::guest_path());
}

bool is_lang_file_name(const common::guest_path &path, const std::string &default_extension, std::int32_t language) {
    std::string narrow;
    try {
        narrow = common::utf16_to_utf8(path.extension().text());
    } catch (const std::range_error &) {
        return false;
    }
    if (narrow == default_extension) {
        return true;
    }
    // substr(2) below would throw on a shorter extension; from .r05 it leaves 05.
    if (narrow.size() < 2) {
        return false;
    }
    // A fallback that always differs from language, so text that does not parse cannot match. The
    // unsigned addition lets 2147483647 wrap without signed overflow.
    const std::int32_t not_language = static_cast<std::int32_t>(static_cast<std::uint32_t>(language) + 1);
    return common::parse_int(narrow.substr(2), not_language, -1) == language;
}

} // namespace ulmaro::utils
