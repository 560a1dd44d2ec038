#pragma once

// A guest memory chunk: a kernel object over a memory-model chunk, which it
// creates, forwards every query and change to, and ties to its owner process.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/kernel_obj.h"

namespace ulmaro::mem {
class memory_system;
class mem_model_chunk;
}  // namespace ulmaro::mem

namespace ulmaro::kernel {

class process;

enum class chunk_type : std::uint32_t {
    disconnected = 0,
    double_ended = 1,
    normal = 2,
};

enum class chunk_access : std::uint32_t {
    global = 0,
    local = 1,
    code = 2,
    kernel_mapping = 3,
    dll_static_data = 4,
    io_mapping = 5,
};

enum chunk_attrib : std::int32_t {
    chunk_named = 0,
    chunk_anonymous = 1,
};

// Whether a chunk's commits draw on the device's RAM: the guest processes' own memory (their
// chunks, heaps, stacks and code loaded into RAM) does; what the emulator's host side places in
// guest memory for them does not.
enum class chunk_ram : std::uint8_t {
    host,
    guest,
};

class chunk : public kernel_obj {
public:
    static constexpr object_type kind = object_type::chunk;

    // Offsets are bytes from the chunk's base; [bottom, top) is committed at once. A guest RAM
    // chunk whose first commit the device's RAM has no room for is made without memory.
    chunk(kernel_system *kern, mem::memory_system *mem, process *owner, const std::string &name, std::uint32_t bottom,
        std::uint32_t top, std::uint64_t max_size, std::uint32_t protection, chunk_type type, chunk_access access,
        std::int32_t attrib, std::uint8_t clear_byte = 0, std::uint32_t fixed_address = 0,
        std::uint8_t *host_memory = nullptr, chunk_ram ram = chunk_ram::host);
    ~chunk() override;

    int destroy() override;
    void attach_to_process(process *pr) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    // Guest address as mapped in the process (null: the global address); 0 without memory.
    std::uint32_t base(process *pr) const;
    std::uint64_t max_size() const;
    std::uint64_t committed() const;
    std::uint32_t bottom_offset() const;
    std::uint32_t top_offset() const;
    std::uint8_t *host_base() const;
    // A chunk made in its owner's address space loses its memory with that space.
    bool has_memory() const;
    chunk_type get_chunk_type() const { return type; }
    chunk_access get_chunk_access() const { return caccess; }
    process *owning_process() const;

    // Disconnected chunks: a guest error code (0, -2 wrong type, -4 no memory, -11 already committed).
    int commit(std::uint32_t offset, std::uint32_t size);
    // Disconnected chunks: commits, skipping pages already committed.
    bool commit_range(std::uint32_t offset, std::uint32_t size);
    bool decommit(std::uint32_t offset, std::uint32_t size);
    // Normal and double-ended chunks: moves the top (the bottom stays).
    bool adjust(std::uint32_t top);
    bool adjust_double_ended(std::uint32_t bottom, std::uint32_t top);
    // Disconnected chunks: offset of a newly committed run, or -1.
    std::int32_t allocate(std::uint32_t size);

    mem::mem_model_chunk *memory_model_chunk() const { return mmc; }

private:
    // The owner's address space, or null once the owner lost it.
    bool owner_has_address_space() const;
    // Gives the memory-model chunk back to where it was made.
    void release_memory();

    mem::mem_model_chunk *mmc = nullptr;
    std::unique_ptr<mem::mem_model_chunk> owned_mmc;
    mem::memory_system *mem;
    chunk_type type;
    chunk_access caccess;
};

}  // namespace ulmaro::kernel
