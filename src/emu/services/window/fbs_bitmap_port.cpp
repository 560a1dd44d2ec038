/*
 * Picks the font and bitmap server's name by OS version, finds that server's port, and runs pixel
 * work on a bitmap after checking that its live layout still matches the one read earlier.
 */
#include "services/window/fbs_bitmap_port.h"

#include "kernel/kernel.h"
#include "kernel/server.h"

namespace ulmaro::epoc {

std::string get_fbs_server_name_by_epocver(epocver version) {
    return version > epoc80 ? "!Fontbitmapserver" : "Fontbitmapserver";
}

std::uint8_t *fbs_bitmap_layout::rows() const {
    // In 32 bits, 65536 x 65536 would wrap to 0 and pass the capacity check.
    const std::uint64_t size = std::uint64_t{byte_width} * height;
    return data && !compressed && size <= capacity ? data : nullptr;
}

bool fbs_live_bitmap::same_rows_as(const fbs_live_bitmap &other) const {
    const fbs_bitmap_layout &was = other.layout;
    return id == other.id && layout.data == was.data && layout.capacity == was.capacity &&
        layout.width == was.width && layout.height == was.height && layout.byte_width == was.byte_width &&
        layout.bits_per_pixel == was.bits_per_pixel;
}

bool fbs_bitmap_port::with_bitmap_pixels(const std::uint8_t *record, const fbs_live_bitmap &expected,
    void (*use)(std::uint8_t *pixels, void *context), void *context) {
    fbs_live_bitmap now;
    if (!live_bitmap(record, now) || !now.layout.data || now.layout.compressed || !now.same_rows_as(expected)) {
        return false;
    }
    use(now.layout.data, context);
    return true;
}

fbs_bitmap_port *find_fbs_bitmap_port(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(get_fbs_server_name_by_epocver(kern.get_epoc_version()));
    // The cast turns both a missing server and one without the port into null.
    return dynamic_cast<fbs_bitmap_port *>(found);
}

} // namespace ulmaro::epoc
