// The ROM reader and the ROM drive over any image: a load ends, bounded, with an image or
// nothing; lookups of every path the tree holds end; every file reads whole or not at all and
// never past its end, and its XIP header is read without trusting its counts.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/rom.h"
#include "support/fake_guest_memory.h"
#include "vfs/rom_file_system.h"

#include <vector>

using namespace ulmaro;

namespace {

struct walker {
    const loader::rom &image;
    loader::guest_memory &memory;
    const std::vector<std::uint8_t> &mapped;

    void file(const loader::rom_entry &entry, const std::u16string &path) {
        // A name may hold separators or fold like another one, so the lookup need not find
        // this very entry.
        const common::guest_path guest(path);
        image.get_entry_info(guest);
        rom_file opened(entry, image, &memory, guest);
        std::uint8_t buffer[512];
        std::uint64_t total = 0;
        for (std::uint64_t got; (got = opened.read(buffer, 1, sizeof(buffer))) > 0;) {
            total += got;
        }
        fuzz::require(total == 0 || total == entry.size, "a mapped file reads whole");
        opened.seek(-1, file_seek_mode::end);
        opened.read(buffer, 4, 8);
        opened.seek(0x7FFFFFFF, file_seek_mode::cur);
        fuzz::require(opened.read(buffer, 1, 1) == 0, "nothing reads past a file's end");

        const std::uint64_t offset = std::uint32_t(entry.address_lin - image.header.rom_base);
        if (entry.size != 0 && offset < mapped.size()) {
            common::ro_buf_stream exe(mapped.data() + offset, std::min<std::uint64_t>(entry.size, mapped.size() - offset));
            for (const epocver version : {epoc6, epoc91, epoc94}) {
                exe.seek(0, common::seek_where::beg);
                loader::parse_romimg(exe, memory, version, false);
            }
        }
    }

    void dir(const loader::rom_dir &d, const std::u16string &path, int depth) {
        fuzz::require(depth <= 130, "the tree is no deeper than the reader allows");
        image.find_entry(common::guest_path(path + u"\\"));
        for (const auto &entry : d.entries) {
            const std::u16string child = path + u"\\" + entry.name;
            if (entry.dir) {
                dir(*entry.dir, child, depth + 1);
            } else if (depth > 0) {
                file(entry, child);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    const auto image = loader::load_rom(stream);
    if (!image) {
        return 0;
    }
    // The image mapped at its base, whole pages as the memory system maps them.
    std::vector<std::uint8_t> mapped(data, data + size);
    mapped.resize((size + 0xFFF) & ~std::size_t{0xFFF});
    test::fake_guest_memory memory;
    memory.map(image->header.rom_base, mapped.data(), static_cast<std::uint32_t>(mapped.size()));

    walker walk{*image, memory, mapped};
    // Lookups use the first root directory only.
    walk.dir(*image->root_dirs.front().dir, u"z:", 0);

    rom_file_system drive(*image, &memory, epoc94, "");
    for (const auto &entry : image->root_dirs.front().dir->entries) {
        drive.rom_entry_name_by_address(common::guest_path(), entry.address_lin);
    }
    return 0;
}
