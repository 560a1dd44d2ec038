// SISX packages: any bytes give a tree or nothing, bounded in depth and memory; a tree's
// controller holds its body whole and every file's data lies inside the package.

#include "fuzz_support.h"
#include "loader/sis_fields.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file file(data, size);
    loader::identify_sis_type(file.path());
    const auto contents = loader::parse_sis(file.path(), false);
    if (!contents) {
        return 0;
    }
    fuzz::require(contents->controller.raw_data.size() == contents->controller.len, "a controller keeps its body");
    const auto &units = contents->data.data_units;
    for (std::size_t u = 0; u < units.fields.size(); u++) {
        const auto &unit = units.at<loader::sis_data_unit>(u).data_unit;
        for (std::size_t i = 0; i < unit.fields.size(); i++) {
            const loader::sis_compressed &d = unit.at<loader::sis_file_data>(i).raw_data;
            fuzz::require(d.len >= 12 && d.offset <= size && d.len - 12 <= size - d.offset,
                "file data lies inside the package");
        }
    }
    return 0;
}
