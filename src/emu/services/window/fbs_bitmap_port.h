#pragma once

// What the window server's drawing reads of the font and bitmap server: where a bitmap
// record's pixels are, how far the server's chunks reach past a pointer, and the default
// palette. The font and bitmap server implements the port; the window server finds it among
// the kernel's servers by its name.

#include "common/epocver.h"

#include <cstdint>
#include <span>
#include <string>

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::epoc {

class fbs_bitmap_port {
public:
    virtual ~fbs_bitmap_port() = default;

    // Bytes from the pointer to the end of the committed part of the server chunk holding it;
    // 0 when no chunk of the server holds it.
    virtual std::uint64_t chunk_bytes_after(const void *host) const = 0;
    // The first pixel of the record's data (large-chunk bitmaps included).
    virtual const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const = 0;
    // 256 palette entries.
    virtual std::span<const std::uint32_t, 256> default_palette() const = 0;
};

// "!Fontbitmapserver" from EKA2 on, "Fontbitmapserver" before.
std::string get_fbs_server_name_by_epocver(epocver version);

// The first server whose full name is exactly the font and bitmap server's name for the
// kernel's OS version, when it offers the port; null otherwise.
fbs_bitmap_port *find_fbs_bitmap_port(kernel_system &kern);

} // namespace ulmaro::epoc
