#pragma once

// Client data (vertex and index arrays drawn from guest memory, host-built vertices) gathered
// into large host blocks, each with a driver buffer: a piece is copied in at a 4-byte aligned
// offset, and at the context's flush the filled part of every block is uploaded into its buffer
// ahead of the drawing list. After a flush, pieces go to a fresh block, so that no buffer whose
// upload or draw is queued is written again before the frame ends and the pool is rewound. The
// block index is 8 bits wide: after block 255 the next flush goes on at block 0, whose upload
// and draws were queued 256 flushes before and so come before the new ones in the driver.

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

    // The blocks the 8-bit index reaches.
    static constexpr std::size_t max_blocks = 256;
    // The blocks made for pieces longer than the block size, together: past it a large piece
    // takes a block already flushed in this frame, and is refused when none fits.
    static constexpr std::uint64_t max_large_bytes = 64ull << 20;

    // Sets the block size and adds the first block; 0 does nothing.
    void set_buffer_size(std::uint64_t size);
    // Appends a block of the block size, when it is set and the index reaches one more.
    void add_block();
    // Copies the piece into the current block (moving on to the next one, added when needed,
    // while it does not fit) and answers the driver buffer that will hold it, with the piece's
    // offset in it. A piece longer than the block size gets a block of its own, sized for it.
    // 0 when no driver buffer could be made (tried again on the block's next piece), when every
    // block filled since the last flush is full, or when a large piece finds no room.
    std::uint64_t allocate(drivers::graphics_driver *driver, const void *data, std::uint64_t length,
        std::uint64_t *out_offset);
    // The same room as allocate takes, for the caller to fill in place: the host bytes of the
    // piece (valid until the next flush), with its driver buffer and offset; null, touching
    // neither, where allocate answers 0.
    std::uint8_t *reserve(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    // Records the upload of every block filled since the last flush, and of the large pieces,
    // and moves on to a fresh block.
    void flush(drivers::graphics_command_builder *builder);
    // Back to the first block; the large pieces' blocks can be taken again.
    void reset();
    // Records the destruction of every driver buffer and frees the host memory.
    void free_all(drivers::graphics_command_builder *builder);

    std::uint64_t block_size() const { return size; }
    std::size_t current_block() const { return current; }
    // Bytes taken since the last flush, which the next one uploads.
    std::uint64_t pending_bytes() const { return pending; }
    const std::vector<block> &block_list() const { return blocks; }
    const std::vector<block> &large_blocks() const { return large; }

private:
    // Makes the block's buffer and host memory when it lacks them; false without a buffer.
    static bool prepare(drivers::graphics_driver *driver, block &b);
    std::uint8_t *reserve_large(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);

    std::vector<block> blocks;
    std::uint8_t current = 0;
    // Where current stood after the last flush or rewind: the blocks from here to current are
    // the ones pieces went to since.
    std::uint8_t first = 0;
    std::uint64_t size = 0;
    std::vector<block> large;
    std::uint64_t large_bytes = 0;
    std::uint64_t pending = 0;
};

}  // namespace ulmaro::dispatch
