/*
 * Turns a guest descriptor into a host string in two steps: locate decodes the header into a data
 * address and a length, and read_desc8 copies that many bytes out of the process. Any failed guest
 * read ends in nullopt, never in a partial text.
 */
#include "kernel/svc/guest_descriptor.h"

#include "kernel/process.h"

namespace ulmaro::epoc {

namespace {

// Where the descriptor's data starts and how many characters it holds.
struct located {
    std::uint32_t data;
    std::uint32_t length;
};

std::optional<located> locate(const mem::guest_memory &memory, std::uint32_t address) {
    std::uint32_t header = 0;
    if (!memory.read_value(address, header)) {
        return std::nullopt;
    }
    // A header of 0x20000005 means type 2 with 5 characters.
    const std::uint32_t length = header & 0xFFFFFF;
    std::uint32_t pointer = 0;
    switch (header >> 28) {
    case 0:
        return located{address + 4, length};
    case 1:
        if (!memory.read_value(address + 4, pointer)) {
            return std::nullopt;
        }
        return located{pointer, length};
    case 2:
        if (!memory.read_value(address + 8, pointer)) {
            return std::nullopt;
        }
        return located{pointer, length};
    case 3:
        return located{address + 8, length};
    case 4:
        if (!memory.read_value(address + 8, pointer)) {
            return std::nullopt;
        }
        // The length still comes from the outer header; the heap descriptor's own length word is
        // only stepped over.
        return located{pointer + 4, length};
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> read_desc8(kernel::process *pr, std::uint32_t address) {
    if (!pr || !pr->has_address_space()) {
        return std::nullopt;
    }
    const mem::guest_memory memory = pr->get_memory();
    const std::optional<located> where = locate(memory, address);
    if (!where) {
        return std::nullopt;
    }
    // The 24-bit length keeps this buffer below 16 MiB, whatever the guest wrote.
    std::string text(where->length, '\0');
    if (!memory.read(where->data, text.data(), where->length)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace ulmaro::epoc
