#pragma once

// What the window server asks of the font and bitmap server: its objects by id, and bitmaps by
// the guest address of their record. The font and bitmap server implements it beside its
// bitmap port (fbs_bitmap_port.h, which also names the server); the window server finds that
// server among the kernel's servers by its name.

#include <cstdint>

namespace ulmaro::epoc {

class ref_count_object;

// A bitmap's rows as the font and bitmap server laid them out: all `height` rows lie
// `byte_width` apart inside the server's own block. The record in the shared chunk tells the
// guest the same, but the guest can rewrite it, so a caller that writes pixels takes these.
struct fbs_bitmap_rows {
    std::uint8_t *data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t byte_width = 0;
    std::int32_t display_mode = 0;
};

class fbs_object_lookup {
public:
    virtual ~fbs_object_lookup() = default;

    // The object whose id is exactly the handle, under the server's object lock; null when none.
    virtual ref_count_object *find_object_by_id(std::uint32_t id) = 0;
    // The bitmap whose guest record is at the address, made on demand; null when none.
    virtual ref_count_object *get_bitmap_from_guest_address(std::uint32_t address) = 0;
    // The font whose id is exactly the handle; null when none (a bitmap is none). A server
    // without fonts has none.
    virtual ref_count_object *find_font(std::uint32_t) { return nullptr; }
    // The host view of the guest record of the bitmap's newest replacement; null when the
    // object is not one of the server's bitmaps.
    virtual const std::uint8_t *bitmap_record(ref_count_object *) { return nullptr; }
    // The newest bitmap of the bitmap's chain of replacements (the server leaves one when it
    // replaces a bitmap, for example after compressing it); the bitmap itself when it was
    // never replaced.
    virtual ref_count_object *final_clean(ref_count_object *bitmap) { return bitmap; }
    // A new bitmap of the size and display mode with its pixel data, holding one reference for
    // the caller; null when it cannot be made. A server without bitmaps makes none.
    virtual ref_count_object *create_bitmap(std::int32_t, std::int32_t, std::int32_t) { return nullptr; }
    // The rows of the bitmap's newest replacement; no data when the object is not one of its
    // bitmaps, or its data is held compressed.
    virtual fbs_bitmap_rows bitmap_rows(ref_count_object *) { return {}; }
};

}  // namespace ulmaro::epoc
