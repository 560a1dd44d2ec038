#pragma once

// A section of a file read once into host memory and handed to the requesting process as a
// read-only chunk. Later changes of the file do not reach it, and nothing is written back.

#include <cstddef>
#include <cstdint>

#include "utils/ref_count_object.h"

namespace ulmaro::kernel {
class chunk;
}

namespace ulmaro {

class fs_node;
class kernel_system;

// What requests 146 and 147 read from argument 1 (guest format).
struct file_mapping_params {
    std::uint64_t offset = 0;  // a multiple of the page size
    std::uint64_t length = 0;
    std::uint32_t open_mode = 0;  // request 146 only
    std::uint32_t flags = 0;
};
static_assert(sizeof(file_mapping_params) == 24);
static_assert(offsetof(file_mapping_params, open_mode) == 16);
static_assert(offsetof(file_mapping_params, flags) == 20);

// Flags of a mapping: the first is refused, the second lets files of removable drives map.
inline constexpr std::uint32_t mapping_flag_unsupported = 1;
inline constexpr std::uint32_t mapping_flag_removable = 2;

class fs_file_mapping : public epoc::ref_count_object {
public:
    // Holds one reference to the node.
    fs_file_mapping(kernel_system *kern, fs_node *node, kernel::chunk *chunk, void *host_memory,
        std::uint64_t host_size);
    ~fs_file_mapping() override;
    fs_file_mapping(const fs_file_mapping &) = delete;
    fs_file_mapping &operator=(const fs_file_mapping &) = delete;

    // Destroys the chunk, lets the node go and unmaps the memory; once.
    void free_resources() override;

    kernel::chunk *get_chunk() const { return chunk; }

private:
    kernel_system *kern;
    fs_node *node;
    kernel::chunk *chunk;
    void *host_memory;
    std::uint64_t host_size;
};

// The mapped size of a length: rounded up to whole pages (a page size that is not a power of
// two counts as the next power of two).
std::uint64_t mapped_size_of(std::uint64_t length, std::uint64_t page_size);

}  // namespace ulmaro
