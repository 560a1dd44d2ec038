#pragma once

// Client data (vertex and index arrays drawn from guest memory, host-built vertices) gathered
// into large host blocks, each with a driver buffer: a piece is copied in at a 4-byte aligned
// offset, and at the context's flush the filled part of every block is uploaded into its buffer
// ahead of the drawing list. After a flush, pieces go to the next block of a small ring, so that
// a buffer whose draws the driver may still be running is not written again at once; after the
// last block of the ring comes the first again, whose upload and draws were queued flushes
// before and so come before the new ones in the driver. A flush interval that fills the whole
// ring goes on in overflow blocks, which are uploaded at its flush and destroyed at the next
// one, after the draws that read them. What the pool holds (the driver buffers and the host
// blocks) is charged to the graphics memory, so that a guest that flushes without ever
// swapping holds the ring and no more.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/memory_budget.h"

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

    // The blocks that flushes go round.
    static constexpr std::size_t ring_blocks = 4;
    // Blocks of the block size at once, ring and overflow together: past them a flush interval's
    // piece is refused.
    static constexpr std::size_t max_blocks = 256;
    // The blocks made for pieces longer than the block size, together: past it a large piece
    // takes a block already flushed in this frame, and is refused when none fits.
    static constexpr std::uint64_t max_large_bytes = 64ull << 20;

    // Charges the driver buffers and host blocks the pool makes from now on to the budget; a
    // buffer or block the budget has no room for is not made (the piece is refused). Without a
    // budget nothing is charged.
    void charge_to(std::shared_ptr<common::memory_budget> budget);
    // Sets the block size and adds the first block; 0 does nothing.
    void set_buffer_size(std::uint64_t size);
    // Appends a block of the block size to the ring, when it is set and the ring is not full.
    void add_block();
    // Copies the piece into the current block (moving on to the next one while it does not fit)
    // and answers the driver buffer that will hold it, with the piece's offset in it. A piece
    // longer than the block size gets a block of its own, sized for it. 0 when no driver buffer
    // or host block could be made or charged (tried again on the block's next piece), when
    // max_blocks blocks are full since the last flush, or when a large piece finds no room.
    std::uint64_t allocate(drivers::graphics_driver *driver, const void *data, std::uint64_t length,
        std::uint64_t *out_offset);
    // The same room as allocate takes, for the caller to fill in place: the host bytes of the
    // piece (valid until the next flush), with its driver buffer and offset; null, touching
    // neither, where allocate answers 0.
    std::uint8_t *reserve(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    // Records the destruction of the overflow blocks of the interval before, the upload of every
    // block filled since the last flush, and of the large pieces, and moves on to the next block
    // of the ring.
    void flush(drivers::graphics_command_builder *builder);
    // Back to the first block; the large pieces' blocks can be taken again.
    void reset();
    // Records the destruction of every driver buffer and frees the host memory.
    void free_all(drivers::graphics_command_builder *builder);

    std::uint64_t block_size() const { return size; }
    std::size_t current_block() const { return current; }
    // Bytes taken since the last flush, which the next one uploads.
    std::uint64_t pending_bytes() const { return pending; }
    // Whether the pieces since the last flush have reached the ring's last block (or gone past
    // it): a flush now keeps the next ones in the ring.
    bool wants_flush() const {
        return !overflow.empty() || (size != 0 && (current + ring_blocks - first) % ring_blocks == ring_blocks - 1);
    }
    // What the pool's driver buffers and host blocks are charged.
    std::uint64_t charged_bytes() const { return charge.bytes(); }
    const std::vector<block> &block_list() const { return blocks; }
    const std::vector<block> &overflow_blocks() const { return overflow; }
    const std::vector<block> &large_blocks() const { return large; }

private:
    // Makes the block's buffer and host memory when it lacks them, each charged first; false
    // when either is missing.
    bool prepare(drivers::graphics_driver *driver, block &b);
    bool charge_more(std::uint64_t bytes);
    // The ring's next index after i.
    static std::size_t after(std::size_t i) { return i + 1 == ring_blocks ? 0 : i + 1; }
    std::uint8_t *take(drivers::graphics_driver *driver, block &b, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    std::uint8_t *reserve_overflow(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    std::uint8_t *reserve_large(drivers::graphics_driver *driver, std::uint64_t length, std::uint64_t &out_buffer,
        std::uint64_t &out_offset);
    // Hands the block's filled part to the builder as the upload of its buffer.
    void upload(drivers::graphics_command_builder *builder, block &b);
    // Records the destruction of the block's buffer and frees its host memory, with their charge.
    void release(drivers::graphics_command_builder *builder, block &b);

    std::vector<block> blocks;
    std::size_t current = 0;
    // Where current stood after the last flush or rewind: the blocks from here to current are
    // the ones pieces went to since.
    std::size_t first = 0;
    std::uint64_t size = 0;
    // Blocks of this flush interval past a full ring, and those of the interval before, whose
    // draws are queued before the next flush's list.
    std::vector<block> overflow;
    std::vector<block> retired;
    std::vector<block> large;
    std::uint64_t large_bytes = 0;
    std::uint64_t pending = 0;
    common::budget_charge charge;
};

}  // namespace ulmaro::dispatch
