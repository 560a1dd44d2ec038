// Bare SISX controllers, as stubs and registry controller files hold them: any bytes give a
// controller or nothing, and a controller's body copy is what its length says.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/sis_fields.h"

using namespace ulmaro;

namespace {

void check_block(const loader::sis_install_block &block, std::size_t size) {
    for (std::size_t i = 0; i < block.controllers.fields.size(); i++) {
        const auto &inner = block.controllers.at<loader::sis_controller>(i);
        fuzz::require(inner.raw_data.size() == inner.len && inner.len <= size, "an embedded body fits the input");
        check_block(inner.install_block, size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    loader::sis_parser parser(std::make_shared<common::ro_buf_stream>(data, size));
    const auto controller = loader::parse_sis_controller(parser, false);
    if (controller) {
        fuzz::require(controller->raw_data.size() == controller->len && controller->len <= size,
            "a controller's body fits the input");
        check_block(controller->install_block, size);
    }
    return 0;
}
