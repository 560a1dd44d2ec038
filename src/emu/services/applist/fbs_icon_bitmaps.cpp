/*
 * Makes, frees and measures icon bitmaps as objects of the font and bitmap server. The handle that
 * create_bitmap returns is the object's id, and the other methods look the object up by it on each
 * call, so no pointer is kept in between. Their cast turns an id that is unknown, or that belongs
 * to another kind of object, into null.
 */
#include "services/applist/fbs_icon_bitmaps.h"

#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"

namespace ulmaro::service {

std::uint32_t fbs_icon_bitmaps::create_bitmap(const icon_bitmap_create_info &info) {
    fbsbitmap_create_info create;
    create.width = info.width;
    create.height = info.height;
    create.display_mode = info.display_mode;
    create.compression = info.compression;
    create.initial_data = info.data;
    create.initial_data_size = info.data_size;
    // Spare rows asked for; the record takes the server's own layout.
    fbsbitmap *made = fbs_.create_bitmap(create, true, false, false);
    return made ? made->id : 0;
}

void fbs_icon_bitmaps::free_bitmap(std::uint32_t handle) {
    auto *bmp = dynamic_cast<fbsbitmap *>(fbs_.find_object_by_id(handle));
    if (!bmp || bmp->count > 0) {
        return;
    }
    // Removing it from the server's objects frees its record and pixels with it.
    if (bmp->owner) {
        bmp->owner->remove(bmp);
    } else {
        fbs_.free_bitmap(bmp);
    }
}

std::optional<std::pair<std::int32_t, std::int32_t>> fbs_icon_bitmaps::bitmap_size(std::uint32_t handle) {
    auto *bmp = dynamic_cast<fbsbitmap *>(fbs_.find_object_by_id(handle));
    if (!bmp) {
        return std::nullopt;
    }
    // The size is taken from the bitmap that final_clean() yields, which need not be the one the
    // handle names.
    const epoc::bitwise_bitmap *record = bmp->final_clean()->bitmap;
    if (!record) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::int32_t>(record->header.size_pixels_x),
        static_cast<std::int32_t>(record->header.size_pixels_y));
}

} // namespace ulmaro::service
