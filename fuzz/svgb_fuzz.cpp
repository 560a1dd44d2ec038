// Binary SVG to SVG: any bytes convert or fail; a failure leaves at most one
// record besides the out-of-range values, and an unknown signature writes nothing.

#include "common/stream.h"
#include "loader/svgb.h"

#include <cstdlib>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream in(data, size);
    common::wo_growable_buf_stream out;
    loader::svgb_error_list errors;
    const bool ok = loader::svgb_to_svg(in, out, errors);
    std::size_t stops = 0;
    for (const auto &e : errors) {
        if (e.code != loader::svgb_convert_error_code::value_out_of_range) {
            stops++;
        }
    }
    if (stops > 1 || (ok && stops != 0)) {
        std::abort();
    }
    if (!errors.empty() && errors.front().code == loader::svgb_convert_error_code::signature_unknown &&
        !out.content().empty()) {
        std::abort();
    }
    return 0;
}
