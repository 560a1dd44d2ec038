#pragma once

// Choosing the face for a font request: an exact pass by full name and then family name
// (ignoring case, with italic and bold agreeing), else the best score over every face.

#include <cstdint>
#include <string>

#include "services/fbs/requests/font.h"
#include "services/fbs/requests/font_store.h"

namespace ulmaro {

// 10, plus 10 for the family name, 2 each for italic and bold agreeing, 3 for the spacing and 1
// for serif, less the height difference; 28 at best.
std::int32_t font_match_score(const epoc::adapter::face_attrib_record &attrib, const std::u16string &family,
    const font_spec &spec, std::int32_t height);

// The requested font's height is in pixels. Null only for an empty store.
const font_store_entry *find_nearest_font(font_store &store, const font_spec &spec);

} // namespace ulmaro
