#pragma once

// Finds the virtual table of a guest C++ class in a guest image from the
// addresses of some of its virtual functions, for code that must create or
// recognise guest objects whose classes live in guest libraries.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::utils {

class cpp_abi_analyser {
public:
    // The image's bytes (not owned), read as little-endian 32-bit words.
    cpp_abi_analyser(const std::uint8_t *image, std::size_t size);
    virtual ~cpp_abi_analyser() = default;

    // The byte offset of the table's start from the image's beginning, or 0
    // when no single table holding every address is found.
    virtual std::uint32_t search_vtable(const std::vector<std::uint32_t> &functions) const = 0;

protected:
    std::uint32_t word(std::size_t index) const;
    std::size_t word_count() const { return static_cast<std::size_t>(end - begin) / 4; }

    const std::uint8_t *begin;
    const std::uint8_t *end;
};

// The layout of GCC 2.98, the compiler of EKA1 guest libraries: the table sits
// in the code section as a run of zero header words followed by the addresses
// of the virtual functions.
class cpp_gcc98_abi_analyser : public cpp_abi_analyser {
public:
    using cpp_abi_analyser::cpp_abi_analyser;

    // Looks for each address among the last 1,001 words of the image and for
    // the table's header among the 101 words before it.
    std::uint32_t search_vtable(const std::vector<std::uint32_t> &functions) const override;
};

} // namespace ulmaro::utils
