#pragma once

// What the window server's drawing reads of the font and bitmap server: where a bitmap
// record's pixels are, how far the server's chunks reach past a pointer, the layout the server
// keeps for a live bitmap, and the default palette. The font and bitmap server implements the
// port and keeps its bitmaps' layouts in the type defined here; the window server finds it
// among the kernel's servers by its name.

#include "common/epocver.h"

#include <cstdint>
#include <span>
#include <string>

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::epoc {

// Where the server put a bitmap's data and how it laid the rows out, as it keeps them itself.
// The record in the shared chunk tells the guest the same, but the guest can rewrite it: every
// place and stride the host reads, writes or copies pixels at comes from here, and the record's
// own fields are believed only as far as this reaches.
struct fbs_bitmap_layout {
    // The first data byte, and the bytes from it to the end of its block.
    std::uint8_t *data = nullptr;
    std::uint64_t capacity = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t byte_width = 0;
    std::uint32_t bits_per_pixel = 0;
    std::int32_t display_mode = 0;
    // The data holds encoded rows (the server compressed it) rather than width x height pixels.
    bool compressed = false;

    // The rows, byte_width apart, when all of them lie inside the block; null otherwise.
    std::uint8_t *rows() const;
};

// A live bitmap of the server as the port answers it.
struct fbs_live_bitmap {
    // The server's id of the bitmap: a record freed and made again names another.
    std::uint32_t id = 0;
    fbs_bitmap_layout layout;

    // Still the same bitmap over the same block, with the same sizes, byte width and depth.
    bool same_rows_as(const fbs_live_bitmap &other) const;
};

class fbs_bitmap_port {
public:
    virtual ~fbs_bitmap_port() = default;

    // Bytes from the pointer to the end of the committed part of the server chunk holding it;
    // 0 when no chunk of the server holds it.
    virtual std::uint64_t chunk_bytes_after(const void *host) const = 0;
    // The first pixel of the record's data (large-chunk bitmaps included).
    virtual const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const = 0;
    // The live bitmap whose record is at the address (the server's own bitmaps, not ROM
    // records), with data; false when there is none, and from ports that keep none.
    virtual bool live_bitmap(const std::uint8_t *, fbs_live_bitmap &) { return false; }
    // Runs `use` with the pixels of the live bitmap whose record is at the address, under the
    // server's lock, while the server still lays it out as `expected` (same_rows_as, and
    // uncompressed): no compression or resize can give the block back while `use` writes into
    // it. False, without running it, otherwise and from ports that keep no layouts. This one
    // checks through live_bitmap; a server with a worker holds its lock around it.
    virtual bool with_bitmap_pixels(const std::uint8_t *record, const fbs_live_bitmap &expected,
        void (*use)(std::uint8_t *pixels, void *context), void *context);
    // 256 palette entries.
    virtual std::span<const std::uint32_t, 256> default_palette() const = 0;
};

// "!Fontbitmapserver" from EKA2 on, "Fontbitmapserver" before.
std::string get_fbs_server_name_by_epocver(epocver version);

// The first server whose full name is exactly the font and bitmap server's name for the
// kernel's OS version, when it offers the port; null otherwise.
fbs_bitmap_port *find_fbs_bitmap_port(kernel_system &kern);

} // namespace ulmaro::epoc
