// Byte-pair pages and blocks: decoding stays inside the output room and ends.

#include "common/bytepair.h"

#include <cstdlib>
#include <vector>

using namespace ulmaro::common;

// Decodes the input twice: as one block into a single page, then as a stream of pages into room
// for sixteen. Only a count above the room aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> out(bytepair_page_size);
    const auto n = bytepair_decompress(out.data(), static_cast<std::uint32_t>(out.size()), data,
        static_cast<std::uint32_t>(size));
    // The cast keeps the comparison signed, so a negative n passes instead of wrapping to a huge
    // value.
    if (n > static_cast<std::int32_t>(bytepair_page_size)) {
        std::abort();
    }
    ro_buf_stream stream(data, size);
    bytepair_reader reader(&stream);
    std::vector<std::uint8_t> pages(16 * bytepair_page_size);
    const auto total = reader.read_pages(pages.data(), static_cast<std::uint32_t>(pages.size()));
    if (total > static_cast<std::int64_t>(pages.size())) {
        std::abort();
    }
    return 0;
}
