#pragma once

// Texts for guest panics, looked up by category and number in a table the
// user may supply as "panic.json" in the base directory: a map "Panic" from
// category to a map from panic number to text. A category may also carry an
// "action" entry.

#include <cstdint>
#include <optional>
#include <string>

#include "common/path.h"

namespace ulmaro::epoc {

inline constexpr const char *panic_description_file = "panic.json";

// Replaces the table with the one in the file (the base directory's by
// default); a missing or malformed file leaves the table empty.
void load_panic_descriptions(const common::host_path &path = common::absolute_path_from_base(panic_description_file));
std::optional<std::string> get_panic_description(const std::string &category, std::int32_t number);
// False only when the category's "action" is "script".
bool panic_action_is_default(const std::string &category);

} // namespace ulmaro::epoc
