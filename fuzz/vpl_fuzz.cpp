// VPL variant lists over any bytes: parsing ends with a result, and every variant it gives has
// a weight of 1 or 2 for each of its files.

#include "fuzz_support.h"
#include "system/installation/firmware.h"

#include <string>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<vpl_variant> variants;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (parse_vpl(bytes, variants) != device_installation_error::none) {
        return 0;
    }
    for (const auto &variant : variants) {
        fuzz::require(variant.files.size() == variant.weights.size(), "every file has a weight");
        for (std::size_t i = 0; i < variant.files.size(); i++) {
            fuzz::require(!variant.files[i].empty(), "no file is taken without a name");
            fuzz::require(variant.weights[i] == 1 || variant.weights[i] == 2, "a weight is 1 or 2");
        }
    }
    return 0;
}
