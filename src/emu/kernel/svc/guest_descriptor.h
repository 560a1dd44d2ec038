#pragma once

// Reading the text of a guest descriptor, as the executive calls that take a
// name need it. The header word holds the type in its top 4 bits and the
// length in characters in its low 24; the data lies after the header (type
// 0), behind a pointer after it (1), after a maximum-length word (3), behind
// a pointer after that word (2), or after the length word of a heap
// descriptor that a pointer after that word names (4).

#include <cstdint>
#include <optional>
#include <string>

namespace ulmaro::kernel {
class process;
}

namespace ulmaro::epoc {

// The guest descriptor records, named by their character type.
template <typename T>
struct desc;

// The bytes of the 8-bit descriptor at the guest address, read through the
// process's checked range accessor; nothing when the header, the pointers or
// the data cannot be read or the type is unknown.
std::optional<std::string> read_desc8(kernel::process *pr, std::uint32_t address);

}  // namespace ulmaro::epoc
