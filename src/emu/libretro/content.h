#pragma once

// Where content is read from: a host path through the host file system, or a URI path
// ("scheme://...") that only the host's file-access interface can open.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <libretro.h>

namespace ulmaro {
struct device;
}

namespace ulmaro::libretro {

// UID1 of a SISX package, UID3 of an EKA1 SIS package.
inline constexpr std::uint32_t sisx_uid1 = 0x10201A7A;
inline constexpr std::uint32_t eka1_sis_uid3 = 0x10000419;
// The N-Gage 2.0 platform application, which installs games from drive E's "n-gage" folder.
inline constexpr std::uint32_t ngage_app_uid = 0x20003B78;

enum class content_family { none, ngage1, s60v3 };

// The outcome of a step of making content run: done, or why not, in words for the log line and
// the message the user sees.
struct launch_result {
    std::string failure;

    static launch_result done() { return {}; }
    static launch_result failed(std::string why) { return {std::move(why)}; }
    explicit operator bool() const { return failure.empty(); }
};

// True when the path begins with a URI scheme followed by "://": an ASCII letter, then letters,
// digits, '+', '-' or '.' up to the first ':'.
bool has_uri_scheme(const std::string &path);

// The extension from the last '.' (dot included, empty without one), ASCII letters lower-cased.
std::string lowercase_extension(const std::string &path);

// The file's size, or the size the host's file access reports for a URI path; 0 when neither
// can be had (a folder, a missing file, no file access).
std::uint64_t content_size(const std::string &path, const retro_vfs_interface *vfs);
// A ".zip", ".7z" or ".rar" archive, or a host folder.
bool is_game_card(const std::string &path);
// The first 12 bytes; false when fewer can be read.
bool read_uid_header(const std::string &path, std::array<std::uint8_t, 12> &header, const retro_vfs_interface *vfs);
// An ".n-gage" file that is neither a SISX nor an EKA1 SIS package (an unreadable one counts).
bool is_ngage2_game(const std::string &path, const retro_vfs_interface *vfs);
// Copies a URI path's bytes through the host's file access into a host file, 1 MiB a read, up
// to the size the host's file access gave when the copy began.
launch_result copy_from_frontend_vfs(const std::string &path, const std::string &destination, const retro_vfs_interface *vfs);
// How well a device runs N-Gage 1.0 content, and S60v3 content; 0 when it cannot.
int ngage1_device_score(const device &d);
int s60v3_device_score(const device &d);

// Why the content at the path cannot be opened for reading, or an empty text when it can.
// A game card may be a folder, so a readable folder counts as openable; anything else must be a
// regular file, checked without opening it in a way that could block. URI paths go only
// through the host's file-access interface, which may be null.
std::string content_open_error(const std::string &path, const retro_vfs_interface *vfs);

} // namespace ulmaro::libretro
