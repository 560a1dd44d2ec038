// The platform deflate variant and the zlib path: decoding any bytes ends and
// stays inside its room; what our encoder makes of the input decodes back to it.

#include "common/flate.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    {
        // The bit input takes its length in bits, hence the factor of 8.
        flate::bit_input in(data, static_cast<std::int64_t>(size) * 8);
        flate::inflater inf(in);
        if (inf.init()) {
            std::vector<std::uint8_t> out(1 << 16);
            // The condition does all the work: a read that does not fill the buffer ends the loop,
            // and 32 rounds cap the output at 2 MiB.
            for (int i = 0; i < 32 && inf.read(out.data(), static_cast<std::uint32_t>(out.size())) == out.size(); i++) {
            }
        }
    }
    {
        // inflateInit reads the allocator fields and next_in, so the stream must start zeroed.
        z_stream zs{};
        if (inflateInit(&zs) == Z_OK) {
            std::vector<std::uint8_t> out(1 << 16);
            std::uint32_t produced = 0;
            flate::inflate_data(&zs, data, out.data(), static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(out.size()), &produced);
            if (produced > out.size()) {
                std::abort();
            }
            inflateEnd(&zs);
        }
    }
    if (size <= 1 << 16) {
        const auto packed = flate::deflate(data, size);
        flate::bit_input in(packed.data(), static_cast<std::int64_t>(packed.size()) * 8);
        flate::inflater inf(in);
        // One byte more than the input, so a decoder that yields too much returns size + 1 and
        // fails the comparison.
        std::vector<std::uint8_t> back(size + 1);
        // The order matters: init comes before the read, and finished() is asked only once
        // everything has been read.
        if (!inf.init() || inf.read(back.data(), static_cast<std::uint32_t>(back.size())) != size ||
            std::memcmp(back.data(), data, size) != 0 || !inf.finished()) {
            std::abort();
        }
    }
    return 0;
}
