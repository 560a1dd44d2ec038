#include "utils/cpp_abi_analyser.h"

#include <cstring>
#include <optional>

namespace ulmaro::utils {

namespace {

// How far the search looks: the last word and this many before it for an
// address, this many before the address for the table's header.
constexpr std::size_t address_reach = 1000;
constexpr std::size_t header_reach = 101;

} // namespace

cpp_abi_analyser::cpp_abi_analyser(const std::uint8_t *image, std::size_t size)
    : begin(image)
    , end(image + size) {}

std::uint32_t cpp_abi_analyser::word(std::size_t index) const {
    std::uint32_t value;
    std::memcpy(&value, begin + 4 * index, sizeof(value));
    return value;
}

std::uint32_t cpp_gcc98_abi_analyser::search_vtable(const std::vector<std::uint32_t> &functions) const {
    const std::size_t count = word_count();
    std::uint32_t result = 0;
    for (const std::uint32_t address : functions) {
        if (address == 0 || count == 0) {
            return 0;
        }
        std::optional<std::size_t> found;
        for (std::size_t i = count; i > 0 && count - i <= address_reach; i--) {
            if (word(i - 1) == address) {
                found = i - 1;
                break;
            }
        }
        if (!found) {
            return 0;
        }
        std::optional<std::size_t> zero;
        for (std::size_t i = *found; i > 0 && *found - i < header_reach; i--) {
            if (word(i - 1) == 0) {
                zero = i - 1;
                break;
            }
        }
        if (!zero) {
            return 0;
        }
        std::size_t start = *zero;
        while (start > 0 && word(start - 1) == 0) {
            start--;
        }
        const auto candidate = static_cast<std::uint32_t>(start * 4);
        if (result != 0 && result != candidate) {
            return 0;
        }
        result = candidate;
    }
    return result;
}

} // namespace ulmaro::utils
