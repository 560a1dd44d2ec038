// SCSU: expanding any bytes ends, counts what it writes, and consumes no more
// than it was given; compressing the input as UTF-16 expands back to it.

#include "common/scsu.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ulmaro::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    scsu_state counting;
    std::size_t counted_length = size;
    const std::size_t needed = scsu_expander::expand(counting, data, counted_length, nullptr, 0);
    std::vector<std::uint8_t> out(needed + 2);
    scsu_state writing;
    std::size_t length = size;
    const std::size_t written = scsu_expander::expand(writing, data, length, out.data(), out.size());
    if (written != needed || length != counted_length || length > size) {
        std::abort();
    }

    const std::size_t text_size = size & ~std::size_t{1};
    scsu_state enc;
    std::vector<std::uint8_t> packed(text_size * 2 + 16);
    const std::size_t packed_size = scsu_compressor::compress(enc, data, text_size, packed.data(), packed.size());
    scsu_state dec;
    std::vector<std::uint8_t> back(text_size + 2);
    std::size_t consumed = packed_size;
    const std::size_t back_size = scsu_expander::expand(dec, packed.data(), consumed, back.data(), back.size());
    if (back_size != text_size || consumed != packed_size || std::memcmp(back.data(), data, text_size) != 0) {
        std::abort();
    }
    return 0;
}
