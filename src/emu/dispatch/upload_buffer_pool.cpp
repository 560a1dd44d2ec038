/*
 * Hands out room for pieces of client data and turns the filled blocks into buffer uploads at a
 * flush. allocate copies through reserve, which picks a ring block, an overflow block or a block
 * for one large piece; prepare then makes whatever driver buffer or host memory that block lacks.
 * Host memory lasts until upload gives it to the command builder, while the buffer stays for the
 * next round. A block's fill tells both where its next piece goes and how much of it to upload.
 */
#include "dispatch/upload_buffer_pool.h"

#include <cstring>

#include "common/log.h"
#include "drivers/graphics/command_builder.h"

namespace ulmaro::dispatch {

namespace {

// GL_DYNAMIC_DRAW, as the driver takes usage hints.
constexpr std::uint16_t dynamic_draw = 0x404;

// Adding 3 and clearing the low two bits: 5 becomes 8, 8 stays 8 and 0 stays 0.
std::uint64_t round_up_4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

}  // namespace

// The count so far is carried over to the new charge, since upload and release will later take the
// sizes of existing blocks off it.
void upload_buffer_pool::charge_to(std::shared_ptr<common::memory_budget> budget) {
    const std::uint64_t held = charge.bytes();
    charge = common::budget_charge(std::move(budget));
    charge.hold(held);
}

// Blocks already in the ring keep the size they were made with, which is why each block records
// its own.
void upload_buffer_pool::set_buffer_size(std::uint64_t new_size) {
    if (new_size == 0) {
        return;
    }
    size = new_size;
    add_block();
}

void upload_buffer_pool::add_block() {
    if (size == 0 || blocks.size() >= ring_blocks) {
        return;
    }
    block b;
    b.size = size;
    blocks.push_back(std::move(b));
}

bool upload_buffer_pool::charge_more(std::uint64_t bytes) {
    return !charge.budget() || charge.set(charge.bytes() + bytes);
}

// Under a budget, a block ready for writing is charged twice its size: 1 MiB counts as 2 MiB. When
// only the host memory is refused, the buffer stays in place and charged, and the next try starts
// at the memory.
bool upload_buffer_pool::prepare(drivers::graphics_driver *driver, block &b) {
    if (!b.buffer) {
        if (!charge_more(b.size)) {
            return false;
        }
        b.buffer = drivers::create_buffer(driver, nullptr, b.size, dynamic_draw);
        if (!b.buffer) {
            charge.reduce(b.size);
            return false;
        }
    }
    if (!b.memory) {
        if (!charge_more(b.size)) {
            return false;
        }
        b.memory = std::make_unique_for_overwrite<std::uint8_t[]>(b.size);
    }
    return true;
}

std::uint64_t upload_buffer_pool::allocate(drivers::graphics_driver *driver, const void *data, std::uint64_t length,
    std::uint64_t *out_offset) {
    std::uint64_t buffer = 0;
    std::uint64_t offset = 0;
    std::uint8_t *room = reserve(driver, length, buffer, offset);
    if (!room) {
        return 0;
    }
    // A zero length skips the copy, so data may then be null.
    if (length) {
        std::memcpy(room, data, length);
    }
    *out_offset = offset;
    return buffer;
}

std::uint8_t *upload_buffer_pool::take(drivers::graphics_driver *driver, block &b, std::uint64_t length,
    std::uint64_t &out_buffer, std::uint64_t &out_offset) {
    // fill and pending change only after this succeeds, so a refused piece leaves no gap. With
    // fill at 8, a piece of 5 bytes gets offset 8 and leaves fill at 16.
    if (!prepare(driver, b)) {
        return nullptr;
    }
    std::uint8_t *room = b.memory.get() + b.fill;
    out_offset = b.fill;
    out_buffer = b.buffer;
    b.fill += round_up_4(length);
    pending += round_up_4(length);
    return room;
}

std::uint8_t *upload_buffer_pool::reserve(drivers::graphics_driver *driver, std::uint64_t length,
    std::uint64_t &out_buffer, std::uint64_t &out_offset) {
    if (size == 0) {
        return nullptr;
    }
    if (length > size) {
        return reserve_large(driver, length, out_buffer, out_offset);
    }
    // Once an overflow block is open, ring blocks get no more pieces until a flush, not even a
    // small one that would fit.
    if (!overflow.empty()) {
        return reserve_overflow(driver, length, out_buffer, out_offset);
    }
    // A block after a rewind may still hold pieces of before it; the piece goes to the first
    // block from the current one on that has room, short of coming round to the blocks filled
    // since the last flush, whose pieces that flush has still to upload.
    while (current < blocks.size() && blocks[current].fill + length > blocks[current].size) {
        // With first at 2 the search runs through 2, 3, 0 and 1; the next step would be 2 again,
        // so the piece goes to overflow.
        const std::size_t next = after(current);
        if (next == first) {
            return reserve_overflow(driver, length, out_buffer, out_offset);
        }
        current = next;
    }
    if (current == blocks.size()) {
        add_block();
    }
    return take(driver, blocks[current], length, out_buffer, out_offset);
}

std::uint8_t *upload_buffer_pool::reserve_overflow(drivers::graphics_driver *driver, std::uint64_t length,
    std::uint64_t &out_buffer, std::uint64_t &out_offset) {
    if (overflow.empty() || overflow.back().fill + length > size) {
        // With a full ring of 4 blocks this leaves room for 252 overflow blocks; retired ones are
        // not counted.
        if (blocks.size() + overflow.size() >= max_blocks) {
            LOG_ERROR(hle_dispatcher, "Upload pool has no room for {} more bytes", length);
            return nullptr;
        }
        block b;
        b.size = size;
        overflow.push_back(std::move(b));
    }
    return take(driver, overflow.back(), length, out_buffer, out_offset);
}

std::uint8_t *upload_buffer_pool::reserve_large(drivers::graphics_driver *driver, std::uint64_t length,
    std::uint64_t &out_buffer, std::uint64_t &out_offset) {
    const std::uint64_t rounded = round_up_4(length);
    // The smallest block that fits among those the test allows.
    const auto smallest = [&](auto allowed) {
        block *chosen = nullptr;
        for (block &b : large) {
            if (allowed(b) && b.size >= rounded && (!chosen || b.size < chosen->size)) {
                chosen = &b;
            }
        }
        return chosen;
    };
    // The tightest fit wins: with blocks of 8 and 20 MiB untaken, a piece of 6 MiB takes the 8. A
    // new block is made only when no untaken one fits.
    block *chosen = smallest([](const block &b) { return !b.taken; });
    if (!chosen && large_bytes + rounded <= max_large_bytes) {
        block b;
        b.size = rounded;
        large.push_back(std::move(b));
        large_bytes += rounded;
        chosen = &large.back();
    }
    if (!chosen) {
        // A block whose piece a flush has uploaded: the draws that read it are queued before
        // the upload of the new piece, so the driver runs them first.
        chosen = smallest([](const block &b) { return b.fill == 0; });
    }
    if (!chosen) {
        LOG_ERROR(hle_dispatcher, "Upload pool has no room for a piece of {} bytes", length);
        return nullptr;
    }
    if (!prepare(driver, *chosen)) {
        return nullptr;
    }
    // Assigned rather than added to: a large block holds a single piece, at offset 0.
    chosen->fill = rounded;
    chosen->taken = true;
    pending += rounded;
    out_offset = 0;
    out_buffer = chosen->buffer;
    return chosen->memory.get();
}

void upload_buffer_pool::upload(drivers::graphics_command_builder *builder, block &b) {
    if (b.fill == 0 || !b.memory) {
        return;
    }
    // The list takes the host block and charges what it holds of it.
    builder->update_buffer_data(b.buffer, 0, b.memory.release(), b.fill);
    // Only the host memory's share of the charge goes; the buffer's share stays until release.
    charge.reduce(b.size);
    b.fill = 0;
}

void upload_buffer_pool::release(drivers::graphics_command_builder *builder, block &b) {
    if (b.buffer) {
        builder->destroy_object(b.buffer);
        charge.reduce(b.size);
        b.buffer = 0;
    }
    if (b.memory) {
        b.memory.reset();
        charge.reduce(b.size);
    }
    b.fill = 0;
}

void upload_buffer_pool::flush(drivers::graphics_command_builder *builder) {
    // This list runs after the draws of the interval before, the last to read the retired blocks.
    for (block &b : retired) {
        release(builder, b);
    }
    retired.clear();
    // Goes round from first to current, both included: first at 3 and current at 1 visits 3, 0, 1.
    for (std::size_t j = first;; j = after(j)) {
        if (j < blocks.size()) {
            upload(builder, blocks[j]);
        }
        if (j == current) {
            break;
        }
    }
    for (block &b : overflow) {
        upload(builder, b);
    }
    retired = std::move(overflow);
    overflow.clear();
    for (block &b : large) {
        upload(builder, b);
    }
    pending = 0;
    if (size != 0) {
        current = after(current);
        if (current == blocks.size()) {
            add_block();
        }
    }
    first = current;
}

// Fills are left alone, so a ring block with pieces still to upload keeps them and new ones go in
// behind.
void upload_buffer_pool::reset() {
    current = 0;
    first = 0;
    for (block &b : large) {
        b.taken = false;
    }
}

// Ring and large blocks keep their entries and sizes, so prepare can make their buffers and memory
// again on a later piece.
void upload_buffer_pool::free_all(drivers::graphics_command_builder *builder) {
    for (std::vector<block> *list : {&blocks, &overflow, &retired, &large}) {
        for (block &b : *list) {
            release(builder, b);
        }
    }
    overflow.clear();
    retired.clear();
}

}  // namespace ulmaro::dispatch
