#pragma once

// The one join of an outside name (guest path, archive or image entry, package target, product
// code) under a host root. It refuses every name that could leave the root: a ".." component,
// an absolute name (leading '/' or '\'), a drive letter ("C:...") and a NUL. Every caller that
// turns such a name into a host path goes through here.

#include <optional>
#include <string_view>

#include "common/path.h"

namespace ulmaro::common {

// True when the name, read with '/' and '\' as separators, stays below whatever root it is
// joined to.
bool is_contained_name(std::string_view name);
bool is_contained_name(std::u16string_view name);

// The root joined with the name (separators made '/'), or empty, with a log line, when the
// name is refused. An empty name gives the root itself.
std::optional<host_path> checked_join(const host_path &root, std::string_view name);
// The same for UTF-16 names; UTF-16 that is not well formed (an unpaired surrogate anywhere)
// is refused too.
std::optional<host_path> checked_join(const host_path &root, std::u16string_view name);

// The case-insensitive mapping of a guest path under a host root (map_guest_path_to_host),
// refusing a path with a drive, a ".." component or an unpaired surrogate. A leading separator
// is fine here: guest paths are rooted at their drive's folder.
std::optional<host_path> checked_map_guest_path_to_host(const host_path &root, const guest_path &path);

} // namespace ulmaro::common
