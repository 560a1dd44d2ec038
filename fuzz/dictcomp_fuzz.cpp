// The dictionary bit reader over any bytes, driven as the resource reader drives it: every
// read stays within the stream, and the decode ends.

#include "common/dictcomp.h"
#include "fuzz_support.h"

#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks the index width and the flag; the rest is the stream, in a buffer
    // of exactly its size.
    const std::int32_t index_bits = 1 + data[0] % 16;
    const bool flag = data[0] & 0x80;
    const std::vector<std::uint8_t> stream(data + 1, data + size);
    common::dictcomp reader(stream.data(), 0, static_cast<std::int32_t>(stream.size() * 8), index_bits);
    std::vector<std::uint8_t> out(1024);
    std::int32_t room = static_cast<std::int32_t>(out.size());
    while (!reader.failed && reader.current_bit < reader.end_bit) {
        const std::int32_t before = reader.current_bit;
        const std::int32_t index = reader.read_dict_index();
        if (index >= 0) {
            fuzz::require(index < (1 << index_bits), "an index has its width");
            continue;
        }
        const std::int32_t got = reader.read_bytes(out.data() + (out.size() - room), room, flag);
        if (got < 0) {
            break;
        }
        room -= got;
        fuzz::require(reader.current_bit > before || reader.failed, "every step moves on");
    }
    fuzz::require(reader.current_bit <= reader.end_bit, "reads stay within the stream");
    return 0;
}
