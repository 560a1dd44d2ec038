// The skin file reader over any file, then the import of what it read into a shared skin chunk
// that ends at a guard page, in both record layouts, once more after the chunk's header and
// records were scribbled over as a guest could: nothing is written outside the chunk.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/stream.h"
#include "services/ui/skin/chunk_maintainer.h"
#include "services/ui/skin/skn.h"

using namespace ulmaro;

namespace {

constexpr std::size_t chunk_size = 0x60000;

// The chunk's pages, with one inaccessible page right after them.
std::uint8_t *guarded_chunk() {
    static std::uint8_t *memory = [] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void *made = mmap(nullptr, chunk_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made == MAP_FAILED || mprotect(static_cast<std::uint8_t *>(made) + chunk_size, page, PROT_NONE) != 0) {
            std::abort();
        }
        return static_cast<std::uint8_t *>(made);
    }();
    return memory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    const epoc::skn_file skin(stream, epoc::skn_platform_2_8, epoc::skn_any_language);
    std::uint8_t *memory = guarded_chunk();
    for (const std::uint32_t flags : {0u, epoc::akn_skin_flag_hashed}) {
        std::memset(memory, 0, chunk_size);
        epoc::akn_skin_chunk_maintainer maintainer([memory] { return memory; }, chunk_size, 4096, flags,
            [] { return std::uint64_t{1}; });
        maintainer.import(skin, u"Z:\\resource\\skins\\101f84b9\\");
        // Scribbles from the input's own bytes over the header and the item records, then a
        // second import into the same chunk.
        const std::size_t scribble = std::min<std::size_t>(size, 0x2000 + 0x400);
        for (std::size_t i = 0; i < scribble; i++) {
            memory[i < 0x400 ? i : 0x2000 + (i - 0x400)] ^= data[i];
        }
        maintainer.import(skin, u"C:\\resource\\skins\\101f84b9\\");
        const std::uint32_t layout[3] = {1, 2, 3};
        epoc::akn_skin_gfx_handles displaced;
        maintainer.store_scalable_gfx({1, 2}, layout, 7, 0, displaced);
    }
    return 0;
}
