#pragma once

// How a client window collects the drawing that has not reached the screen yet: commands go
// into its pending segment, the last clip command is remembered so that a new pending segment
// starts with it, and blits take a snapshot of their bitmaps, so they show the bitmap as it was
// when the guest drew even when the guest changes or frees it later.

#include "services/window/drawing/gdi_store.h"

#include <cstdint>
#include <memory>

namespace ulmaro::drivers {
class graphics_driver;
}

namespace ulmaro::epoc {

class bitmap_cache;
class fbs_object_lookup;

// A guest bitmap record as it was when a blit was collected, and the retained driver bitmap
// the cache gave for it.
struct bitmap_snapshot {
    std::uint8_t record[76] = {};
    std::shared_ptr<std::uint64_t> texture;
};

// What collecting reads and changes of a canvas.
struct pending_drawing {
    // The canvas's pending segment, made on demand.
    std::unique_ptr<gdi_store_command_segment> &segment;
    // The last clip command collected (kind none before the first).
    gdi_store_command &current_state;
    drivers::graphics_driver *driver = nullptr;
    bitmap_cache *cache = nullptr;
    // Gives the records of server bitmaps; none when there is no font and bitmap server.
    fbs_object_lookup *fbs = nullptr;
};

// Appends the command to the pending segment. Blits are rewritten to name snapshots of their
// source and mask with the cache's textures, whose uploads are sent to the driver at once.
void collect_draw_command(pending_drawing &canvas, const gdi_store_command &command);

} // namespace ulmaro::epoc
