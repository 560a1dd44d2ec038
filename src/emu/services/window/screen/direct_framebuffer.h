#pragma once

// What the window server keeps to show a guest screen buffer that the guest writes pixels
// into itself: which display mode the buffer holds (the depth tracker), which scan lines
// changed (the observer). The screen's
// direct-framebuffer operations (direct_framebuffer.cpp) use them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::epoc {

// The buffer bytes an image of the mode's display depth covers beyond an image of the base
// depth: once the guest writes there, the buffer is taken to hold the deeper image.
struct framebuffer_depth_tracker {
    std::vector<std::uint8_t> bytes;
    // One per value of the sync caller's flag; kept set until the next reset.
    std::uint8_t seen[2] = {0, 0};
};

struct framebuffer_observer {
    // The pixel rows as last seen.
    std::vector<std::uint8_t> copy;
    // One per scan line; set when the line changed since the last reset.
    std::vector<bool> dirty;
    std::uint64_t line_bytes = 0;

    void reset(const std::uint8_t *pixels, std::uint64_t capacity, std::uint64_t row_bytes, std::uint32_t height);
    // Compares the rows that fit in the capacity with the copy; a changed row is copied and
    // marked dirty. True when any changed.
    bool update(const std::uint8_t *pixels, std::uint64_t capacity);
    void mark_all_dirty() { dirty.assign(dirty.size(), true); }
};

// Rows of `row_bytes` that fit, whole, in `capacity` bytes, at most `rows`.
std::uint32_t rows_that_fit(std::uint64_t capacity, std::uint64_t row_bytes, std::uint32_t rows);

}  // namespace ulmaro::epoc
