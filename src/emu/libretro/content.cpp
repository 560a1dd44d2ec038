/*
 * Checks whether a path can be opened for reading, with a URI path and a host path taking separate
 * ways. content_open_error asks has_uri_scheme first: a URI goes to the frontend's interface,
 * while a host path is tried as a folder and then as a regular file. The frontend's handle and the
 * folder's descriptor are closed again before it returns, so a good answer holds only for the
 * moment of the check.
 */
#include "libretro/content.h"

#include "common/host_fs.h"
#include "common/path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
        // close is required too: the handle is opened only as a test and must be given back.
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
    // A game card may be a folder; anything else must be a regular file, since a FIFO or a
    // device would hold the frontend's thread in the open or have no end to read to.
    if (common::get_file_type(common::host_path(path)) == common::file_type::directory) {
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return std::error_code(errno, std::generic_category()).message();
        }
        ::close(folder);
        return {};
    }
    const common::regular_file file = common::open_regular_file(common::host_path(path));
    if (file.refusal() == common::file_refusal::not_regular) {
        return "it is neither a regular file nor a folder";
    }
    if (!file) {
        return std::error_code(errno, std::generic_category()).message();
    }
    return {};
}

} // namespace ulmaro::libretro
