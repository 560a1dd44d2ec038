#pragma once

// Where content is read from: a host path through the host file system, or a URI path
// ("scheme://...") that only the host's file-access interface can open.

#include <string>

#include <libretro.h>

namespace ulmaro::libretro {

// True when the path begins with a URI scheme followed by "://": an ASCII letter, then letters,
// digits, '+', '-' or '.' up to the first ':'.
bool has_uri_scheme(const std::string &path);

// The extension from the last '.' (dot included, empty without one), ASCII letters lower-cased.
std::string lowercase_extension(const std::string &path);

// Why the content at the path cannot be opened for reading, or an empty text when it can.
// A game card may be a folder, so a readable folder counts as openable. URI paths go only
// through the host's file-access interface, which may be null.
std::string content_open_error(const std::string &path, const retro_vfs_interface *vfs);

} // namespace ulmaro::libretro
