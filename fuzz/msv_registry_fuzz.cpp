// The MTM registry's readers of outside bytes: the registry file's records and the groups of
// MTM group resource files. Records never reach past the bytes, the group is read from the
// file's first two resources, and what a group holds writes into a component list of the
// length the serializer measures.

#include <vector>

#include "common/chunkyseri.h"
#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/rsc.h"
#include "services/msv/registry.h"
#include "utils/externalize.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::size_t listed = 0;
    for (const std::string &record : epoc::msv::read_registry_records(bytes)) {
        listed += 8 + record.size();
    }
    fuzz::require(listed <= size, "the records lie within the file");

    common::ro_buf_stream stream(data, size);
    loader::rsc_file resources(stream);
    const std::vector<std::uint8_t> first = resources.read(1);
    const epoc::msv::mtm_group group = epoc::msv::read_mtm_group(first, resources.read(2), 0, "fuzz input");
    // Each component but a last cut one takes at least its name's count byte and twelve bytes.
    fuzz::require(group.components.size() <= first.size() / 13 + 1, "no components beyond the bytes");
    for (const epoc::msv::mtm_component &component : group.components) {
        std::u16string name = component.name;
        common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
        epoc::absorb_des_string16(name, measure);
        fuzz::require(measure.used_size() <= 8 + 2 * name.size() * 2, "a name compresses to a bounded size");
    }
    return 0;
}
