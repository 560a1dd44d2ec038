#pragma once

// Linked typefaces from the "link.ini" files of the font folders. Each line names a group (a
// token "FN<name>") and one typeface of it; the groups go to the font store in the order their
// names first appear. Text is UTF-16 little-endian behind an FF FE mark, otherwise UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"

namespace ulmaro {

class io_system;
class font_store;

struct linked_typeface_group {
    std::u16string name;
    std::vector<std::u16string> typefaces; // in file order, repeats kept
    std::uint64_t canonical_index = 0;
};

// The longest link file read: a file past it is skipped (real ones are a few lines).
inline constexpr std::uint64_t link_file_max_size = 1u << 20;

// Nothing for a file that is neither UTF-16 with the mark nor valid UTF-8.
std::optional<std::u16string> decode_link_file_text(const std::vector<std::uint8_t> &bytes);
std::vector<linked_typeface_group> parse_link_file(const std::u16string &text);

// Reads the folder's "link.ini", if there is one, and registers its groups.
void load_linked_typefaces(font_store &store, io_system &io, const common::guest_path &folder);

} // namespace ulmaro
