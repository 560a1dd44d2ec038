// Archive listing and the mapping of entry names onto host paths, over any bytes libarchive may
// take for an archive: listing ends, every name the checked mapper places lies below its
// folder, and a bounded extraction of one entry stays within its bound.

#include "common/archive.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file input(data, size);
    std::vector<common::archive_entry_info> entries;
    common::archives::list_entries(input.path(), entries);

    const std::string root = "/nonexistent/ulmaro-fuzz/target";
    const auto mapper = common::archives::under(common::host_path(root));
    for (auto &entry : entries) {
        const std::string target = mapper(entry);
        if (!target.empty()) {
            const bool below = target == root ||
                (target.rfind(root + "/", 0) == 0 && target.find("/../") == std::string::npos &&
                    target.substr(target.size() - 3) != "/..");
            fuzz::require(below, "a mapped entry stays below its folder");
        }
    }
    if (!entries.empty()) {
        std::vector<std::uint8_t> bytes;
        constexpr std::uint64_t bound = 1 << 20;
        common::archives::extract_file(input.path(), entries.front().path, bytes, bound);
        fuzz::require(bytes.size() <= bound, "an extracted entry stays within its bound");
    }
    return 0;
}
