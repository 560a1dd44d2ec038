// Vector icons drawn as the icon server draws them: the input read as an icon container, each
// of its first entries turned into SVG and drawn, and the input itself drawn as SVG text, at an
// icon's size and a screen's. Whatever the document, each draw answers within the time bound of
// one input (the test's -timeout, well past the cost budget) and gives a picture of exactly its
// output size or none.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/icon_container.h"
#include "loader/nvg.h"
#include "services/ui/icon/icon_render.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

void draw(const std::string &svg) {
    for (const std::int32_t side : {48, 320}) {
        const service::icon_image image = service::render_svg_icon(svg, {side, side}, side, side);
        fuzz::require(image.rendered ? image.rgba.size() == std::size_t{4} * image.size.width * image.size.height
                                     : image.rgba.empty(),
            "a draw gives a picture of its size, a refusal none");
        fuzz::require(!image.rendered || (image.size.width >= 1 && image.size.width <= service::icon_max_side &&
                                             image.size.height >= 1 && image.size.height <= service::icon_max_side),
            "a picture drawn stays within an icon's sides");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    draw(std::string(reinterpret_cast<const char *>(data), size));
    common::ro_buf_stream file(data, size);
    loader::icon_container icons(&file);
    if (!icons.do_read_headers()) {
        return 0;
    }
    const loader::nvg_convert_hint hint{48, 48, 0};
    const std::size_t count = std::min<std::size_t>(icons.entries().size(), 4);
    for (std::size_t i = 0; i < count; i++) {
        std::int32_t length = 0;
        if (!icons.read_entry(i, nullptr, length) || length < 1) {
            continue;
        }
        std::int32_t wanted = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), size));
        std::vector<std::uint8_t> entry(static_cast<std::size_t>(wanted));
        icons.read_entry(i, entry.data(), wanted);
        common::wo_growable_buf_stream svg;
        if (loader::icon_container::read_icon_as_svg(entry.data(), static_cast<std::size_t>(wanted), svg, &hint)) {
            draw(svg.content());
        }
    }
    return 0;
}
