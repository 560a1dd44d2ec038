// FPSX images parsed and dumped as the firmware installation does: parsing ends, every block
// it keeps lies inside the file, and the dump (a ROM image with its Z: drive, a ROFS image, a
// FAT image) writes only inside its folders and no more than the file can account for.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/extract.h"
#include "loader/fpsx.h"
#include "system/installation/firmware.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    const auto fpsx = loader::firmware::parse_fpsx(stream);
    if (!fpsx.valid) {
        return 0;
    }
    for (const auto &group : fpsx.groups) {
        for (const auto *blocks : {&group.t_blocks, &group.bracket_blocks, &group.v_blocks}) {
            for (const auto &b : *blocks) {
                fuzz::require(b.content_offset + b.header->content_length <= size, "a kept block lies in the file");
            }
        }
    }
    const auto folder = fuzz::fresh_folder("fpsx");
    const common::host_path root(folder.string());
    dump_fpsx(fpsx, stream, root / "c/", root / "z/", root / "roms/", [](std::uint64_t, std::uint64_t) {}, {});
    // The images taken out of the file (a paged ROM's 8-byte page records stand for 4 KiB each
    // once decompressed), then what their entries may claim of them.
    const std::uint64_t rom = size + size / 8 * 4096;
    fuzz::require(fuzz::bytes_under(folder) <= 2 * size + (1 + loader::max_extracted_ratio) * (rom + size),
        "the dump stays within what the file can account for");
    return 0;
}
