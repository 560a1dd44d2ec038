// Bare SISX controllers, as stubs and registry controller files hold them: any bytes give a
// controller or nothing, and a controller's body copy is what its length says. The registry's
// own form of a controller (its body without the controllers it embeds) is made of every
// controller that parses, reads back as the same package with no embedded controllers, and is
// its own own form.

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
        const std::optional<std::vector<std::uint8_t>> own = loader::own_controller_bytes(controller->raw_data);
        if (!own) {
            return 0;
        }
        fuzz::require(own->size() <= controller->raw_data.size() + 64 * loader::sis_max_depth,
            "the own form is no longer than the body, but for its lengths");
        // As the registry stores it: the body's length, then the body.
        std::vector<std::uint8_t> stored(4);
        const auto length = static_cast<std::uint32_t>(own->size());
        for (int i = 0; i < 4; i++) {
            stored[i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        stored.insert(stored.end(), own->begin(), own->end());
        loader::sis_parser again(std::make_shared<common::ro_buf_stream>(stored.data(), stored.size()));
        const auto read = loader::parse_sis_controller(again, true);
        fuzz::require(read.has_value(), "the own form reads back");
        fuzz::require(read->info.uid.uid == controller->info.uid.uid, "as the same package");
        fuzz::require(read->install_block.controllers.fields.empty(), "without embedded controllers");
        fuzz::require(read->install_block.files.fields.size() == controller->install_block.files.fields.size(),
            "with every file");
        fuzz::require(loader::own_controller_bytes(read->raw_data) == own, "and is its own own form");
    }
    return 0;
}
