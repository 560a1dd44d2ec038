// The guest image calls' decoding over any bytes: the first eight pick the output's stride,
// size and pixel layout, the rest is the encoded image. The output lies in a buffer of exactly
// its size behind a guard, so that a write past it shows; the record is written only whole.

#include "dispatch/image/image_calls.h"
#include "fuzz_support.h"

#include <cstring>
#include <vector>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    std::uint16_t stride = 0;
    std::uint32_t out_size = 0;
    std::memcpy(&stride, data, 2);
    std::memcpy(&out_size, data + 2, 4);
    const std::uint32_t format = data[6] % 4;
    out_size %= 1u << 20;
    const std::uint8_t *image = data + 8;
    const auto image_size = static_cast<std::uint32_t>(size - 8);

    dispatch::image_decode_info info{-7, -7, -7};
    const int info_result = dispatch::image_info(image, image_size, info);
    fuzz::require(info_result == 0 || info_result == -5, "the record call answers 0 or -5");
    fuzz::require(info_result == 0 || (info.width == -7 && info.height == -7 && info.components == -7),
        "a refused image leaves the record alone");

    constexpr std::uint8_t guard = 0xA5;
    std::vector<std::uint8_t> out(std::size_t{out_size} + 16, guard);
    const int result = dispatch::image_decode(image, image_size, out.data(), out_size, stride, format);
    fuzz::require(result == 0 || result == -4 || result == -5 || result == -6 || result == -9 || result == -20,
        "decoding answers one of its codes");
    fuzz::require(format < 3 || result == -5, "layouts above 2 are refused");
    for (std::size_t i = out_size; i < out.size(); i++) {
        fuzz::require(out[i] == guard, "decoding stays within the output");
    }
    if (result != 0) {
        for (std::size_t i = 0; i < out_size; i++) {
            fuzz::require(out[i] == guard, "a refused decode writes nothing");
        }
    }
    return 0;
}
