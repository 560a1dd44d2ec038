// NVG to SVG, both flavours, with and without a size hint: any bytes convert
// or fail with records, within the input and without a crash.

#include "common/stream.h"
#include "loader/nvg.h"

#include <cstdlib>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const loader::nvg_convert_hint hints[] = {{0, 0, 0}, {48, 24, static_cast<std::int32_t>(size % 4)}};
    for (const auto &hint : hints) {
        common::ro_buf_stream in(data, size);
        common::wo_growable_buf_stream out;
        loader::nvg_error_list errors;
        const bool ok = loader::nvg_to_svg(in, out, errors, &hint);
        if (!ok && errors.empty()) {
            std::abort();
        }
    }
    return 0;
}
