#pragma once

// What the application list asks of the font and bitmap server for the icons of EKA1
// applications: make a bitmap from a header's description and its pixel data, free one it made,
// and tell a bitmap's size. The font and bitmap server implements it; the application list
// finds that server by its name.

#include <cstdint>
#include <optional>
#include <utility>

namespace ulmaro::service {

struct icon_bitmap_create_info {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t display_mode = 0;
    std::uint32_t compression = 0;
    const std::uint8_t *data = nullptr;
    std::uint64_t data_size = 0;
};

class icon_bitmaps {
public:
    virtual ~icon_bitmaps() = default;
    // With spare rows; the bitmap's handle, or 0 when its pixels cannot be allocated.
    virtual std::uint32_t create_bitmap(const icon_bitmap_create_info &info) = 0;
    // Spares a bitmap a client still holds.
    virtual void free_bitmap(std::uint32_t handle) = 0;
    // Width and height in pixels; none for a handle that names no bitmap.
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> bitmap_size(std::uint32_t handle) = 0;
};

} // namespace ulmaro::service
