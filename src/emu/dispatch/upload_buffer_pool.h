#pragma once

// Client data (vertex and index arrays drawn from guest memory, host-built vertices) gathered
// into large host blocks, each with a driver buffer: a piece is copied in at a 4-byte aligned
// offset, and at the context's flush the filled part of every block is uploaded into its buffer
// ahead of the drawing list. After a flush, pieces go to a fresh block, so that no buffer whose
// upload or draw is queued is written again before the frame ends and the pool is rewound.

#include <cstdint>
#include <memory>
#include <vector>

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}  // namespace ulmaro::drivers

namespace ulmaro::dispatch {

class upload_buffer_pool {
public:
    struct block {
        std::uint64_t buffer = 0;
        std::uint64_t fill = 0;
        std::uint64_t size = 0;
        // The host copy of the block's pieces until the next flush hands it to the driver.
        std::unique_ptr<std::uint8_t[]> memory;
        // Blocks of single large pieces only: taken since the last rewind.
        bool taken = false;
    };

    // Sets the block size and adds the first block; 0 does nothing.
    void set_buffer_size(std::uint64_t size);
    // Appends a block of the block size, when it is set.
    void add_block();
    // Copies the piece into the current block (moving on to the next one, added when needed,
    // while it does not fit) and answers the driver buffer that will hold it, with the piece's
    // offset in it. A piece longer than the block size gets a block of its own, sized for it.
    // 0 when no driver buffer could be made (tried again on the block's next piece) or when
    // all 256 blocks are full.
    std::uint64_t allocate(drivers::graphics_driver *driver, const void *data, std::uint64_t length,
        std::uint64_t *out_offset);
    // The same room as allocate takes, for the caller to fill in place: the host bytes of the
    // piece (valid until the next flush), with its driver buffer and offset; null, touching
    // neither, where allocate answers 0.
    std::uint8_t *reserve(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    // Records the upload of every filled block up to the current one, and of the large pieces,
    // and moves on to a fresh block.
    void flush(drivers::graphics_command_builder *builder);
    // Back to the first block; the large pieces' blocks can be taken again.
    void reset();
    // Records the destruction of every driver buffer and frees the host memory.
    void free_all(drivers::graphics_command_builder *builder);

    std::uint64_t block_size() const { return size; }
    std::size_t current_block() const { return current; }
    const std::vector<block> &block_list() const { return blocks; }
    const std::vector<block> &large_blocks() const { return large; }

    // The index wraps after this many blocks.
    static constexpr std::size_t max_blocks = 256;

private:
    // Makes the block's buffer and host memory when it lacks them; false without a buffer.
    static bool prepare(drivers::graphics_driver *driver, block &b);
    std::uint8_t *reserve_large(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);

    std::vector<block> blocks;
    std::size_t current = 0;
    std::uint64_t size = 0;
    std::vector<block> large;
};

}  // namespace ulmaro::dispatch
