// GDR font stores: any bytes read as a store or fail; every glyph that is
// read has the bitmap its metric calls for.

#include "common/stream.h"
#include "loader/gdr.h"

#include <cstdlib>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    loader::gdr::file_store store;
    // A refused store ends the input normally; the checks below apply only to a store the reader
    // accepted.
    if (!loader::read_gdr_store(stream, store)) {
        return 0;
    }
    for (const auto &font : store.font_bitmaps) {
        for (const auto &section : font.sections) {
            // Both ends of the code range are included: start 0x20 and end 0x7E call for 95
            // glyphs.
            if (section.glyphs.size() != std::size_t{section.end} - section.start + 1u) {
                std::abort();
            }
            for (const auto &glyph : section.glyphs) {
                const auto &m = font.metric_of(glyph);
                if (glyph.bitmap_index >= font.bitmaps.size()) {
                    std::abort();
                }
                // A glyph with a negative metric index skips the size check, but its bitmap index
                // must still be in range.
                if (glyph.metric_index >= 0) {
                    const std::size_t bits =
                        static_cast<std::size_t>(m.move - m.left_adjust - m.right_adjust) * static_cast<std::size_t>(m.height);
                    // Rows follow each other without padding and only the total is rounded up to
                    // 32-bit words: move 12 with adjusts 1 and 1, height 13, gives 130 bits, so 5
                    // words.
                    if (font.bitmap_of(glyph).size() != (bits + 31) / 32) {
                        std::abort();
                    }
                }
            }
        }
    }
    for (const auto &t : store.typefaces) {
        for (const std::size_t i : t.font_bitmaps) {
            // Typefaces refer to fonts by index into the store's list, so an empty list allows no
            // reference.
            if (i >= store.font_bitmaps.size()) {
                std::abort();
            }
        }
    }
    return 0;
}
