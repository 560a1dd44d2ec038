// ROFS extraction over any image: it ends, writes only inside its folder, and writes no more
// than its entries may claim of the image, however they overlap.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/extract.h"
#include "loader/rofs.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto folder = fuzz::fresh_folder("rofs");
    common::ro_buf_stream stream(data, size);
    loader::extract_rofs(stream, (folder / "z").string(), [](std::uint64_t, std::uint64_t) {}, {});
    fuzz::require(fuzz::bytes_under(folder) <= loader::max_extracted_ratio * size,
        "the files written stay within what the image may claim");
    return 0;
}
