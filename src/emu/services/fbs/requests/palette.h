#pragma once

// The 256-colour palettes: the two built into the server (one before epoc95, one from it on)
// and the search for the palette the guest's own graphics libraries carry in their code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/epocver.h"

namespace ulmaro::epoc {

using palette_entries = std::array<std::uint32_t, 256>;

// The built-in palette for the OS version; entries hold the colour in their low 24 bits.
std::span<const std::uint32_t, 256> builtin_palette(epocver version);

// A host copy of a library's code and where the guest runs it.
struct code_image {
    const std::uint8_t *host = nullptr;
    std::uint32_t run_address = 0;
    std::uint32_t size = 0;
};

// Copies n bytes at a guest address out of the image; false (nothing copied) when any of them
// lies outside it.
bool copy_from_code_image(const code_image &image, std::uint32_t address, void *out, std::uint32_t n);

// palette.dll: the function of export 3 (`getter`) yields the palette's address, directly or
// through a table, when export 4 (`check`) is a bare return.
std::optional<palette_entries> scan_palette_dll_code(const code_image &image, std::uint32_t getter,
    std::uint32_t check);
// gdi.dll of EKA1: export 164 indexes the palette with a load from its literal pool.
std::optional<palette_entries> scan_gdi_dll_code(const code_image &image, std::uint32_t entry);

} // namespace ulmaro::epoc
