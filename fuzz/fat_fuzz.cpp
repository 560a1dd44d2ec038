// FAT volume images read as the firmware installation reads a user-data drive: the walk ends,
// writes only inside its folder and no more than the image may account for, however its chains
// loop or its files share clusters.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/extract.h"
#include "system/installation/fat_image_reader.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    fat_image_reader reader = make_fat_image_reader(stream);
    fat_dir_iterator it;
    for (int entries = 0; entries < 64 && reader.next_entry(it); entries++) {
        std::uint8_t buffer[4096];
        const std::uint32_t got = reader.read_cluster_chain(buffer, 0, reader.first_cluster(it.entry), sizeof(buffer));
        fuzz::require(got <= sizeof(buffer), "a chain read stays within its length");
        fat_image_reader::long_name(it.entry, it.long_name_parts);
    }
    const auto folder = fuzz::fresh_folder("fat");
    dump_fat_dir(reader, fat_dir_iterator{}, (folder / "c").string());
    fuzz::require(fuzz::bytes_under(folder) <= loader::max_extracted_ratio * size,
        "the files written stay within what the image may claim");
    return 0;
}
