#pragma once

// Pixmap surfaces: EGL rendering into a bitmap of the font and bitmap server. The surface draws
// into a driver bitmap like any surface; its write-back copies the rendering into the guest
// bitmap and its upload copies the guest bitmap into the surface. Both first check that the
// guest bitmap is still the live bitmap, of the size, display mode and layout, it was when the
// surface was made, and leave it alone when it is not. Where the pixels are and how far apart
// the rows lie come from the layout the server keeps, never from the record the guest can
// rewrite. Also eglCopyBuffers, which copies any surface into a guest
// bitmap, eglWaitNative and eglWaitGL.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dispatch/stub_records.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
namespace drivers {
class graphics_driver;
}
}

namespace ulmaro::dispatch {

// The fields of the font and bitmap server's 76-byte bitmap record that EGL reads.
struct egl_bitmap_record {
    std::uint32_t uid;
    // Bits 0-7 the initial display mode, bits 8-15 the current one (0: the initial one holds).
    std::uint32_t settings;
    std::uint32_t heap;
    std::uint32_t pile;
    std::int32_t byte_width;
    std::uint32_t bitmap_size;
    std::uint32_t header_size;
    std::int32_t width;
    std::int32_t height;
    std::int32_t twips_width;
    std::int32_t twips_height;
    std::uint32_t bits_per_pixel;
    std::uint32_t colour;
    std::uint32_t palette_entries;
    std::uint32_t compression;
    std::uint32_t spare;
    std::int32_t data_offset;
    std::uint32_t tail[2];

    std::uint32_t display_mode() const {
        const std::uint32_t current = (settings >> 8) & 0xFF;
        return current ? current : settings & 0xFF;
    }
};
static_assert(sizeof(egl_bitmap_record) == 76);
static_assert(offsetof(egl_bitmap_record, byte_width) == 16);
static_assert(offsetof(egl_bitmap_record, width) == 28);
static_assert(offsetof(egl_bitmap_record, height) == 32);
static_assert(offsetof(egl_bitmap_record, bits_per_pixel) == 44);
static_assert(offsetof(egl_bitmap_record, compression) == 56);
static_assert(offsetof(egl_bitmap_record, data_offset) == 64);

inline constexpr std::uint32_t egl_bitmap_uid = 0x10000040;
// The display modes a pixmap surface and eglCopyBuffers take.
inline constexpr std::uint32_t egl_mode_colour64k = 7;
inline constexpr std::uint32_t egl_mode_colour16m = 8;
inline constexpr std::uint32_t egl_mode_colour16mu = 11;
inline constexpr std::uint32_t egl_mode_colour16ma = 12;
// Bits per pixel of one of those modes; 0 for any other.
std::uint32_t egl_pixmap_mode_bits(std::uint32_t mode);

// Driver rows (bytes red, green, blue, alpha; bottom row first; width x 4 bytes each) into guest
// rows of the display mode (top row first, byte_width bytes apart), `width` pixels of each.
void egl_rows_to_guest(const std::uint8_t *driver_rows, std::int32_t width, std::int32_t height, std::uint32_t mode,
    std::uint8_t *guest, std::uint32_t byte_width);
// The bitmap's pixels (width x height from the origin) into guest rows of the display mode, as
// egl_rows_to_guest lays them out; rows is scratch. The 32-bit modes are read in the guest's own
// byte order where the driver can, straight into the guest's rows, top row first and with the
// alpha the mode asks, in one round trip. False when the driver read nothing.
bool egl_read_bitmap_to_guest(drivers::graphics_driver *driver, std::uint64_t bitmap, std::int32_t width,
    std::int32_t height, std::uint32_t mode, std::vector<std::uint8_t> &rows, std::uint8_t *guest,
    std::uint32_t byte_width);
// Guest rows into the order the driver takes (bottom row first), byte_width bytes each, as
// they are but for mode 11, whose fourth byte of every pixel becomes 255.
void egl_rows_from_guest(const std::uint8_t *guest, std::int32_t width, std::int32_t height, std::uint32_t mode,
    std::uint32_t byte_width, std::uint8_t *driver_rows);
// The guest rows, as egl_rows_from_guest lays them out, uploaded into the bitmap (width x height
// from the origin) in one list: the rows are converted once, into the list's own copy.
void egl_upload_guest_to_bitmap(drivers::graphics_driver *driver, std::uint64_t bitmap, const std::uint8_t *guest,
    std::int32_t width, std::int32_t height, std::uint32_t mode, std::uint32_t byte_width);

// eglCreatePixmapSurface: the surface handle, or 0 with the error set.
// The attribute list (null for none) may only be empty; a bitmap object or list that cannot be
// read fails as a bad pixmap or attribute.
unsigned egl_create_pixmap_surface_emu(system *sys, unsigned display, unsigned config,
    guest_span<fbs_bitmap_object> pixmap, guest_span<int> attributes);
unsigned eglCopyBuffers(system *sys, unsigned display, unsigned surface, guest_span<fbs_bitmap_object> pixmap);
int eglWaitNative(system *sys, int engine);
// finish_current_surface: the calling thread's current context submits its list and waits for it,
// then its draw surface, when it is a pixmap surface, writes back. Always EGL_TRUE.
int eglWaitGL(system *sys);

}  // namespace ulmaro::dispatch
