// NVG data drawn as the font and bitmap server draws an extended bitmap, at an icon's size and a
// screen's: whatever the data, the draw answers within the time bound of one input (the test's
// -timeout, well past the cost budget) and gives a picture of exactly its size or none.

#include "fuzz_support.h"
#include "services/fbs/requests/nvg_render.h"

#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    struct view {
        std::int32_t width, height;
        std::uint32_t aspect;
    };
    for (const view v : {view{48, 48, 0}, view{240, 320, static_cast<std::uint32_t>(size % 4)}}) {
        std::vector<std::uint8_t> rgba(7, 7);
        const bool drawn = epoc::render_nvg(data, size, v.width, v.height, v.aspect, rgba);
        fuzz::require(drawn ? rgba.size() == std::size_t{4} * v.width * v.height : rgba.empty(),
            "a draw gives a picture of its size, a refusal none");
    }
    return 0;
}
