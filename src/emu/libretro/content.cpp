#include "libretro/content.h"

#include "common/host_fs.h"
#include "common/path.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace ulmaro::libretro {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

bool has_uri_scheme(const std::string &path) {
    if (path.empty() || !is_ascii_letter(path[0])) {
        return false;
    }
    std::size_t i = 1;
    while (i < path.size() && is_scheme_char(path[i])) {
        i++;
    }
    return path.compare(i, 3, "://") == 0;
}

std::string lowercase_extension(const std::string &path) {
    std::string extension = common::path_extension(path);
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::string content_open_error(const std::string &path, const retro_vfs_interface *vfs) {
    if (has_uri_scheme(path)) {
        if (!vfs || !vfs->open || !vfs->close) {
            return "the frontend offers no file access for a URI path";
        }
        retro_vfs_file_handle *file =
            vfs->open(path.c_str(), RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_NONE);
        if (!file) {
            return "the frontend cannot open it";
        }
        vfs->close(file);
        return {};
    }
    // Opening for reading succeeds on a readable folder too, which is what a game-card folder needs.
    std::FILE *file = common::open_c_file(path, "rb");
    if (!file) {
        return std::error_code(errno, std::generic_category()).message();
    }
    std::fclose(file);
    return {};
}

} // namespace ulmaro::libretro
