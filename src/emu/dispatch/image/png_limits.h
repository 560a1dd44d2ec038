#pragma once

// The PNG reader grows its inflate buffer for as long as the image data keeps inflating, whatever
// the header declares: a 1 x 1 picture can carry data that inflates to gigabytes. Before a PNG is
// handed to it, its image data is inflated once as a stream into a small scratch buffer and
// counted against the exact size the header declares (filter bytes and interlace passes
// included).

#include <cstdint>

namespace ulmaro::dispatch {

// False when data is a PNG whose image data inflates past what its header declares, or is not a
// stream zlib can inflate; true for anything else (other image types, and PNGs too damaged to
// have image data, are left to the reader to refuse).
bool png_data_within_declared(const std::uint8_t *data, std::uint32_t size);

} // namespace ulmaro::dispatch
