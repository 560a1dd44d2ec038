// Archive listing and the mapping of entry names onto host paths, over any bytes libarchive may
// take for an archive: a bounded listing ends and holds to its bounds, in little memory however
// many entries a zip directory or a 7z header (stored or packed) declares (the fuzzer's memory
// limit catches a table sized by a claim), every name the checked mapper places lies below its
// folder, and a bounded extraction of the first file stays within its bound, its decoder within
// the bound on decoders.

#include "common/archive.h"
#include "common/cvt.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::memory_file input(data, size);
    // Only bounded listings: an unbounded one lets libarchive build whatever table a header claims.
    constexpr common::archives::list_limits limits{64, 256};
    std::vector<common::archive_entry_info> entries;
    common::archives::list_entries(input.path(), entries, {limits.max_entries, 0});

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
    fuzz::require(entries.size() <= limits.max_entries, "a bounded listing stops at its count");
    // A listing bounded in names too holds only UTF-8 names within theirs.
    std::vector<common::archive_entry_info> bounded;
    common::archives::list_entries(input.path(), bounded, limits);
    fuzz::require(bounded.size() <= limits.max_entries, "a bounded listing stops at its count");
    for (const auto &entry : bounded) {
        fuzz::require(entry.utf8_name && common::utf16_length_of_utf8(entry.path) <= limits.max_name_units,
            "a bounded listing holds UTF-8 names within their length");
    }
    // The first file is decoded: its decoder is what its archive declares, within the bound on
    // decoders (the fuzzer's allocation limit catches one sized past it).
    for (const auto &entry : entries) {
        if (entry.is_directory) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        constexpr std::uint64_t bound = 1 << 20;
        common::archives::extract_file(input.path(), entry.path, bytes, bound);
        fuzz::require(bytes.size() <= bound, "an extracted entry stays within its bound");
        break;
    }
    return 0;
}
