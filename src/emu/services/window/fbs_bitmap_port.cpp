#include "services/window/fbs_bitmap_port.h"

#include "kernel/kernel.h"
#include "kernel/server.h"

namespace ulmaro::epoc {

std::string get_fbs_server_name_by_epocver(epocver version) {
    return version > epoc80 ? "!Fontbitmapserver" : "Fontbitmapserver";
}

bool fbs_bitmap_port::with_bitmap_pixels(const std::uint8_t *record, const fbs_bitmap_layout_view &expected,
    void (*use)(std::uint8_t *pixels, void *context), void *context) {
    fbs_bitmap_layout_view now;
    if (!bitmap_layout(record, now) || !now.data || now.compressed || now.id != expected.id ||
        now.data != expected.data || now.capacity != expected.capacity || now.width != expected.width ||
        now.height != expected.height || now.byte_width != expected.byte_width ||
        now.bits_per_pixel != expected.bits_per_pixel) {
        return false;
    }
    use(now.data, context);
    return true;
}

fbs_bitmap_port *find_fbs_bitmap_port(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(get_fbs_server_name_by_epocver(kern.get_epoc_version()));
    return dynamic_cast<fbs_bitmap_port *>(found);
}

} // namespace ulmaro::epoc
