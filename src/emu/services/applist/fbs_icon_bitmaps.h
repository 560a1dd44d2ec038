#pragma once

// The application list's icon bitmaps made in the font and bitmap server.

#include "services/applist/icon_bitmaps.h"

namespace ulmaro {
class fbs_server;
}

namespace ulmaro::service {

class fbs_icon_bitmaps : public icon_bitmaps {
public:
    explicit fbs_icon_bitmaps(fbs_server &fbs)
        : fbs_(fbs) {}

    // The bitmap's id among the server's objects; 0 when it could not be made.
    std::uint32_t create_bitmap(const icon_bitmap_create_info &info) override;
    // Destroys a bitmap that no client holds; one a client holds goes when the client lets go.
    void free_bitmap(std::uint32_t handle) override;
    std::optional<std::pair<std::int32_t, std::int32_t>> bitmap_size(std::uint32_t handle) override;

private:
    fbs_server &fbs_;
};

} // namespace ulmaro::service
