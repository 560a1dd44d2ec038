// Multi-bitmap files: headers, stored bytes and decoding of any bytes; every
// write stays inside the room given.

#include "common/stream.h"
#include "loader/mbm.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    common::ro_buf_stream stream(data, size);
    loader::mbm_file file(&stream);
    // An odd first byte asks for one bitmap by index: 0x07 gives 3. An even byte leaves the
    // selection as constructed.
    if (size > 0 && data[0] & 1) {
        file.wanted = {std::uint64_t{data[0]} >> 1};
    }
    file.do_read_headers();
    constexpr std::uint64_t most = 1 << 20;
    for (std::size_t i = 0; i < std::min<std::size_t>(file.bitmap_count, 8); i++) {
        std::uint64_t length = 0;
        if (!file.read_single_bitmap(i, nullptr, length)) {
            continue;
        }
        // A reported length above 1 gets too little room, so decoding has to stop early: 100 gives
        // 51 bytes. The 16 bytes past the room keep 0x5A unless a write overruns it.
        const std::uint64_t room = std::min(length, most) / 2 + 1;
        std::vector<std::uint8_t> out(room + 16, 0x5A);
        std::uint64_t got = room;
        file.read_single_bitmap(i, out.data(), got);
        if (got > room || out[room] != 0x5A || out[room + 15] != 0x5A) {
            std::abort();
        }
        // The length argument is in and out, so the room is set again.
        std::uint64_t raw = room;
        file.read_single_bitmap_raw(i, out.data(), raw);
    }
    return 0;
}
