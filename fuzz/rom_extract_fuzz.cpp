// Paged ROM decompression and ROM extraction over any image: decompression writes whole pages
// only for page records the image holds, extraction writes only inside its folder and no more
// than the entries may claim of the image.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/extract.h"
#include "loader/rom.h"
#include "loader/rom_extract.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    {
        common::ro_buf_stream in(data, size);
        fuzz::counting_stream out;
        const std::int32_t result = loader::decompress_rom(in, out);
        fuzz::require(result >= -3 && result <= 1, "decompression answers one of its results");
        // The unpaged part comes from the image, and every page from an 8-byte record in it.
        fuzz::require(out.tell() <= size + std::uint64_t(size / 8) * loader::rom_page_size,
            "decompression writes no page the image does not describe");
    }
    const auto folder = fuzz::fresh_folder("rom");
    common::ro_buf_stream in(data, size);
    loader::extract_rom_files(in, (folder / "z").string(), [](std::uint64_t, std::uint64_t) {}, {});
    fuzz::require(fuzz::bytes_under(folder) <= loader::max_extracted_ratio * size,
        "the files written stay within what the image may claim");
    return 0;
}
