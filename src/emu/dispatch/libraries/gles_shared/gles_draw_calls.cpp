/*
 * Turns guest buffer uploads, clears and draws into commands of the current context's builder. The
 * GL entry points stop at once when their gl_call has no context, then check arguments and find
 * room before they record. A draw first makes its program, then settles the range of vertices its
 * indices reach, then lets the context's prepare_draw lay out the attributes for that range, and
 * records the draw command last. prepare_vertex_attribute and the draws share pool_refused, which
 * tells a lack of pool room from other failures. Clears and completed draws end in finish_draw,
 * where a full list is submitted.
 */
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/gles_shared/gl_call.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_array_buffer = 0x8892;
constexpr std::uint32_t gl_element_array_buffer = 0x8893;
// Blocks of 4 MiB for vertices and 2 MiB for indices. A pool is given its size on first use, when
// its block size still reads 0.
constexpr std::uint64_t vertex_block_size = 0x400000;
constexpr std::uint64_t index_block_size = 0x200000;
// Client indices whose smallest is at least this are rebased to start at 0.
constexpr std::uint32_t rebase_threshold = 200;

gles_driver_buffer *target_buffer(const egl_context_es_shared &ctx, unsigned target) {
    return ctx.bound_buffer(target == gl_array_buffer);
}

// The ES 1.1 context whose draws go through the shader's logic operation, or null.
egl_context_es1 *logic_op_context(egl_context_es_shared &ctx) {
    return ctx.logic_op_draws();
}

// Called after the command is recorded, so that a submit caused here takes the finished draw or
// clear with it and does not part it from its state.
void finish_draw(const gl_call &gl) {
    gl.ctx->flush_if_full(gl.controller, gl.driver());
}

// The smallest and largest of the indices packed in the bytes. A vector's worth of running
// pairs keeps the comparisons independent, so that the compiler does them side by side; the
// indices are compared as signed numbers with the top bit flipped, which keeps the order and
// which every SIMD set compares in one instruction. Kept out of line: inlined into the draw, the
// running pairs went to the stack on every step.
template <typename T>
[[gnu::noinline]] void index_range(const std::uint8_t *bytes, std::size_t size, std::uint32_t &lo, std::uint32_t &hi) {
    using signed_t = std::make_signed_t<T>;
    // One 16-byte vector: 16 byte indices or 8 short ones.
    constexpr std::size_t lanes = 16 / sizeof(T);
    // The top bit, 0x80 or 0x8000. For bytes the flip maps 0 to -128, 0x80 to 0 and 0xFF to 127,
    // so signed order equals the unsigned order of the indices.
    constexpr auto flip = static_cast<T>(T{1} << (8 * sizeof(T) - 1));
    const std::size_t count = size / sizeof(T);
    signed_t low[lanes];
    signed_t high[lanes];
    // The pairs start at the far ends of the signed range. If there are too few indices for one
    // vector, they flip back to the type's maximum and to 0, which cannot win against an index
    // from the tail loop.
    std::fill(std::begin(low), std::end(low), std::numeric_limits<signed_t>::max());
    std::fill(std::begin(high), std::end(high), std::numeric_limits<signed_t>::min());
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        T v[lanes];
        // Copied out with memcpy because the bytes need not be aligned for the index type.
        std::memcpy(v, bytes + i * sizeof(T), sizeof(v));
        for (std::size_t k = 0; k < lanes; k++) {
            const auto x = static_cast<signed_t>(v[k] ^ flip);
            low[k] = x < low[k] ? x : low[k];
            high[k] = x > high[k] ? x : high[k];
        }
    }
    std::uint32_t smallest = std::numeric_limits<T>::max();
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < lanes; k++) {
        // Flips the top bit back before the lanes are folded into one pair, so the tail and the
        // caller see plain unsigned indices.
        smallest = std::min<std::uint32_t>(smallest, static_cast<T>(static_cast<T>(low[k]) ^ flip));
        largest = std::max<std::uint32_t>(largest, static_cast<T>(static_cast<T>(high[k]) ^ flip));
    }
    // The indices left over after the last whole vector, for example the last 2 of 10 short ones.
    for (; i < count; i++) {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        smallest = std::min<std::uint32_t>(smallest, v);
        largest = std::max<std::uint32_t>(largest, v);
    }
    lo = smallest;
    hi = largest;
}

// The indices less the smallest, in place, eight at a time.
template <typename T> void rebase_indices(std::uint8_t *bytes, std::size_t size, std::uint32_t lo) {
    constexpr std::size_t lanes = 8;
    const std::size_t count = size / sizeof(T);
    // The base is the smallest index found in these same bytes, so it fits the index type and no
    // subtraction wraps below 0.
    const auto base = static_cast<T>(lo);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        T v[lanes];
        std::memcpy(v, bytes + i * sizeof(T), sizeof(v));
        for (T &x : v) {
            x = static_cast<T>(x - base);
        }
        std::memcpy(bytes + i * sizeof(T), v, sizeof(v));
    }
    for (; i < count; i++) {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        v = static_cast<T>(v - base);
        std::memcpy(bytes + i * sizeof(T), &v, sizeof(T));
    }
}

}  // namespace

// A buffer-backed attribute needs just its offset moved to the first vertex, while a client array
// has its bytes copied, or an equal copy found, in the vertex pool. Either way the first vertex of
// the range ends up at the offset given back, so the draw itself counts from 0.
bool egl_context_es_shared::prepare_vertex_attribute(std::vector<std::uint64_t> &buffers,
    drivers::graphics_driver *driver, kernel::process *process, const gles_vertex_array &attribute,
    std::int32_t first, std::int32_t count, std::uint32_t &buffer_index, std::uint64_t &offset, bool &uploaded) {
    const std::uint64_t stride = attribute.stride_in_bytes();
    std::uint64_t handle = 0;
    if (const gles_driver_buffer *buffer = attribute.buffer.get()) {
        offset = attribute.pointer;
        // With pointer 12, stride 20 and first 10 the offset becomes 212. An open range (-1) keeps
        // the bare pointer, since its indices count from vertex 0.
        if (first != -1 && first != 0) {
            offset += static_cast<std::uint64_t>(first) * stride;
        }
        if (!inside_buffer(attribute, first, count)) {
            LOG_ERROR(hle_dispatcher, "A draw reads vertices past the end of buffer {}, draw call skipping!",
                buffer->name);
            return false;
        }
        // Kept so that a later draw reusing this layout can check its own range through
        // layout_inside_buffers. It is added after the check, so a refused array does not enter
        // the list here.
        layout_buffer_arrays.push_back(attribute);
        handle = buffer->driver_handle;
    } else {
        const std::uint64_t start = first == -1 ? 0 : static_cast<std::uint64_t>(first);
        // Added up in 64 bits, so that an address past the 32-bit guest space shows up in the test
        // below instead of wrapping to a low one.
        const std::uint64_t address = std::uint64_t{attribute.pointer} + start * stride;
        std::uint64_t length = static_cast<std::uint64_t>(std::max(count, 0)) * stride;
        if (!process || attribute.pointer == 0 || address > 0xFFFFFFFFu) {
            LOG_ERROR(hle_dispatcher, "Unable to retrieve raw pointer of non-buffer binded attribute!");
            return false;
        }
        const auto guest = static_cast<std::uint32_t>(address);
        const guest_call memory(process);
        if (first == -1) {
            // An open range: as much as is readable.
            length = memory.readable_length(guest, length);
        }
        guest_bytes bytes;
        if (!memory.bytes(guest, length, false, bytes)) {
            LOG_ERROR(hle_dispatcher, "Unable to retrieve raw pointer of non-buffer binded attribute!");
            return false;
        }
        // An open range may shrink to no readable bytes at all. The source is then null, and the
        // length tests below keep it from being compared or copied.
        const std::uint8_t *src = length ? bytes.data() : nullptr;
        if (vertex_pool.block_size() == 0) {
            vertex_pool.set_buffer_size(vertex_block_size);
        }
        // The check runs at every draw: a client array is read afresh each time.
        uploaded = true;
        const std::uint64_t list = builder.list_number();
        client_upload *same = nullptr;
        // The list number is compared before the bytes are touched, because the pool memory behind
        // an entry is kept just until the flush that ends its list. The bytes themselves must
        // match too, as the guest may have rewritten the array at the same address between two
        // draws.
        for (client_upload &u : client_uploads) {
            if (u.list == list && u.address == guest && u.length == length && length &&
                std::memcmp(u.bytes, src, length) == 0) {
                same = &u;
                break;
            }
        }
        if (same) {
            handle = same->buffer;
            offset = same->offset;
        } else {
            std::uint8_t *room = length ? vertex_pool.reserve(driver, length, handle, offset) : nullptr;
            if (!room && length) {
                LOG_ERROR(hle_dispatcher, "The vertex pool has no room for a client array of {} bytes, draw call "
                    "skipping!", length);
                // Tells the draw call to answer GL_OUT_OF_MEMORY; the other failures here leave
                // the flag alone.
                pool_refused = true;
                return false;
            }
            // Without room at this point the length is 0. The allocation still supplies a handle
            // and an offset for the layout.
            if (!room) {
                handle = vertex_pool.allocate(driver, src, length, &offset);
            } else {
                std::memcpy(room, src, length);
                // Remembers where the copy lies for later draws of this list. The entries are used
                // in turn, so the ninth upload replaces the first.
                client_uploads[next_client_upload] = {list, guest, length, handle, offset, room};
                next_client_upload = (next_client_upload + 1) % client_upload_count;
            }
        }
    }
    // Attributes that read from the same buffer share one slot. With buffers 7 and 9 listed,
    // handle 9 gets index 1, while a new handle 4 gets index 2 and is then appended there.
    const auto found = std::find(buffers.begin(), buffers.end(), handle);
    buffer_index = static_cast<std::uint32_t>(found - buffers.begin());
    if (found == buffers.end()) {
        buffers.push_back(handle);
    }
    return true;
}

// The last vertex counts with its element's bytes alone and not a whole stride, so tightly cut
// interleaved data passes. Four vertices from 0 with stride 20, elements of 12 bytes and pointer 0
// need 3 * 20 + 12 = 72 bytes.
bool egl_context_es_shared::inside_buffer(const gles_vertex_array &array, std::int32_t first,
    std::int32_t count) const {
    const gles_driver_buffer *buffer = array.buffer.get();
    if (!buffer) {
        return true;
    }
    const std::uint64_t vertices = first == -1 ? 1 : static_cast<std::uint64_t>(std::max(count, 0));
    // No vertices means nothing is read. Returning here also keeps the subtraction of 1 below from
    // wrapping.
    if (vertices == 0) {
        return true;
    }
    const std::uint64_t start = first == -1 ? 0 : static_cast<std::uint64_t>(first);
    const std::uint64_t end =
        std::uint64_t{array.pointer} + (start + vertices - 1) * array.stride_in_bytes() + array.element_bytes();
    return end <= buffer->size;
}

// Also true when the layout has no buffer-backed arrays, as there is then nothing to overrun.
bool egl_context_es_shared::layout_inside_buffers(std::int32_t first, std::int32_t count) const {
    return std::all_of(layout_buffer_arrays.begin(), layout_buffer_arrays.end(),
        [&](const gles_vertex_array &array) { return inside_buffer(array, first, count); });
}

// Checks and room come first, then the guest's bytes, then the charge, and last the driver's data
// store. Making room may submit the current list, so it has to happen before the new command is
// recorded.
void glBufferData(system *sys, unsigned target, int size, ptr<const void> data, unsigned usage) {
    gl_call gl(sys);
    if (!gl.ctx) {
        return;
    }
    gles_driver_buffer *buffer = target_buffer(*gl.ctx, target);
    if (!buffer) {
        return gl.error(gl_invalid_operation);
    }
    if (size < 0) {
        return gl.error(gl_invalid_value);
    }
    std::uint16_t hint;
    if (usage == 0x88E4) {
        hint = 0x402;
    } else if (usage == 0x88E8) {
        hint = 0x404;
    } else {
        return gl.error(gl_invalid_enum);
    }
    // The data store, and the host copy of the data that the command list carries to the driver:
    // room for both is found before the guest's bytes are copied.
    const bool has_data = data.address != 0;
    const auto source_bytes = data.cast<std::uint8_t>();
    if (has_data && !gl.guest.readable(source_bytes, static_cast<std::uint64_t>(size))) {
        return;
    }
    // An index buffer keeps a second copy, for the draws' index checks.
    const std::uint64_t stored = static_cast<std::uint64_t>(size) * (target == gl_element_array_buffer ? 2 : 1);
    const std::uint64_t growth = gl.ctx->objects->growth(*buffer, stored);
    if (!gl.ctx->make_room(gl.controller, gl.driver(), growth + (has_data ? static_cast<std::uint64_t>(size) : 0))) {
        return gl.error(gl_out_of_memory);
    }
    std::vector<std::uint8_t> bytes;
    if (has_data && !gl.guest.read(source_bytes, static_cast<std::uint32_t>(size), bytes)) {
        return;
    }
    // Charged once the bytes are in hand, so a failed guest read leaves the buffer's account as it
    // was.
    if (!gl.ctx->objects->charge(*buffer, stored)) {
        return gl.error(gl_out_of_memory);
    }
    const void *source = has_data ? bytes.data() : nullptr;
    const auto length = static_cast<std::uint32_t>(size);
    if (!buffer->driver_handle) {
        // A buffer without a driver object takes over a retired handle if the share group has one,
        // and is then filled by the command below. Otherwise the object is made by the driver
        // right away, because later commands need its handle.
        const std::uint64_t reused = gl.ctx->objects->reuse_buffer(gl.ctx);
        if (!reused) {
            const drivers::handle made = drivers::create_buffer(gl.driver(), source, length, hint);
            if (!made) {
                return gl.error(gl_invalid_operation);
            }
            buffer->driver_handle = made;
            buffer->size = length;
            buffer->set_shadow(target, source, length);
            return;
        }
        buffer->driver_handle = reused;
    }
    // An existing handle is refilled through the list and not directly, so draws already recorded
    // ahead of this command still read the earlier contents.
    gl.ctx->builder.create_buffer(buffer->driver_handle, source, length, hint);
    buffer->size = length;
    // For an index buffer this is the copy in which glDrawElements finds the largest index and
    // from which logic-operation draws take their indices.
    buffer->set_shadow(target, source, length);
}

void glBufferSubData(system *sys, unsigned target, int offset, int size, ptr<const void> data) {
    gl_call gl(sys);
    if (!gl.ctx) {
        return;
    }
    gles_driver_buffer *buffer = target_buffer(*gl.ctx, target);
    // The buffer must have been given a data store by glBufferData before a part of it can be
    // replaced.
    if (!buffer || !buffer->driver_handle) {
        return gl.error(gl_invalid_operation);
    }
    // The sum is taken in 64 bits and cannot overflow. In a buffer of 100 bytes, offset 90 with
    // size 10 just fits, and size 11 is refused.
    if (offset < 0 || size < 0 || std::uint64_t(offset) + std::uint64_t(size) > buffer->size) {
        return gl.error(gl_invalid_value);
    }
    if (data.address == 0) {
        return;
    }
    // The host copy the command list carries to the driver, found room for before it is made.
    const auto source_bytes = data.cast<std::uint8_t>();
    if (!gl.guest.readable(source_bytes, static_cast<std::uint64_t>(size))) {
        return;
    }
    if (!gl.ctx->make_room(gl.controller, gl.driver(), static_cast<std::uint64_t>(size))) {
        return gl.error(gl_out_of_memory);
    }
    std::vector<std::uint8_t> bytes;
    if (!gl.guest.read(source_bytes, static_cast<std::uint32_t>(size), bytes)) {
        return;
    }
    const void *pieces[1] = {bytes.data()};
    const std::uint32_t sizes[1] = {static_cast<std::uint32_t>(size)};
    // Recorded in order with the draws, so those ahead of it in the list keep the old bytes.
    gl.ctx->builder.update_buffer_data_pieces(buffer->driver_handle, static_cast<std::uint64_t>(offset), 1, pieces,
        sizes);
    // Keeps the host copy in step with the driver's. Otherwise later draws would take their
    // largest index from outdated contents.
    buffer->write_shadow(static_cast<std::uint32_t>(offset), bytes.data(), static_cast<std::uint32_t>(size));
}

void glClear(system *sys, unsigned mask) {
    gl_call gl(sys);
    if (!gl.ctx || mask == 0) {
        return;
    }
    // Slots 0 to 3 hold the colour, 4 the depth and 5 the stencil, with flags 1, 2 and 4 naming
    // the parts to clear. A mask of 0x4100, colour and depth, gives flags 3 and leaves slot 5 at
    // 0.
    std::vector<float> values(6, 0.0f);
    std::uint8_t flags = 0;
    if (mask & 0x4000) {
        std::copy_n(gl.ctx->clear_colour, 4, values.begin());
        flags |= 1;
    }
    if (mask & 0x100) {
        values[4] = gl.ctx->clear_depth;
        flags |= 2;
    }
    if (mask & 0x400) {
        // The driver takes the stencil value as a fraction of 255, so 51 is passed as 0.2.
        values[5] = static_cast<float>(gl.ctx->clear_stencil) / 255.0f;
        flags |= 4;
    }
    if (gl.ctx->prepare_clear(gl.driver(), gl.controller)) {
        gl.ctx->builder.clear(values, flags);
        finish_draw(gl);
    }
}

void glDrawArrays(system *sys, unsigned mode, int first, int count) {
    gl_call gl(sys);
    if (!gl.ctx) {
        return;
    }
    std::uint8_t primitive = 0;
    if (!gl_to_driver_primitive(mode, primitive)) {
        return gl.error(gl_invalid_enum);
    }
    if (count < 0) {
        return gl.error(gl_invalid_value);
    }
    if (count == 0) {
        return;
    }
    // Done before anything of the draw is recorded, since making room for the program may submit
    // the list and would leave the draw's earlier commands behind in it.
    if (!gl.ctx->prepare_program(gl.driver(), gl.controller, mode)) {
        return gl.error(gl_out_of_memory);
    }
    // Cleared so that a refusal left by earlier work is not taken for one of this draw.
    gl.ctx->pool_refused = false;
    if (!gl.ctx->prepare_draw(gl.driver(), gl.controller, gl.process(), first, count, mode)) {
        // Reads the flag and clears it in one step. When set, the draw failed for want of pool
        // room, which the guest is told; other failures are just logged.
        if (std::exchange(gl.ctx->pool_refused, false)) {
            return gl.error(gl_out_of_memory);
        }
        LOG_ERROR(hle_dispatcher, "Error while preparing GLES draw. This should not happen!");
        return;
    }
    if (egl_context_es1 *es1 = logic_op_context(*gl.ctx)) {
        es1->draw_with_logic_op(gl.driver(), gl.controller, mode, count, nullptr, 1);
    } else {
        // Starts at vertex 0 because prepare_draw was given the first vertex and the attribute
        // offsets already include it. Passing it again here would skip vertices twice.
        gl.ctx->builder.draw_arrays(primitive, 0, count, 0);
    }
    finish_draw(gl);
}

void glDrawElements(system *sys, unsigned mode, int count, unsigned type, unsigned indices) {
    gl_call gl(sys);
    if (!gl.ctx) {
        return;
    }
    std::uint8_t primitive = 0;
    if (!gl_to_driver_primitive(mode, primitive)) {
        return gl.error(gl_invalid_enum);
    }
    if (count < 0) {
        return gl.error(gl_invalid_value);
    }
    std::uint32_t index_size;
    std::uint8_t index_kind;
    if (type == 0x1401) {
        index_size = 1;
        index_kind = 0;
    } else if (type == 0x1403) {
        index_size = 2;
        index_kind = 2;
    } else {
        return gl.error(gl_invalid_enum);
    }
    if (count == 0) {
        return;
    }
    egl_context_es_shared &ctx = *gl.ctx;
    if (!ctx.prepare_program(gl.driver(), gl.controller, mode)) {
        return gl.error(gl_out_of_memory);
    }
    // The open range, which stays in force when the element buffer cannot tell its largest index.
    std::int32_t first = -1;
    std::int32_t vertices = count;
    std::uint64_t index_offset = 0;
    if (ctx.element_array_buffer_binding) {
        const gles_driver_buffer *buffer = ctx.bound_buffer(false);
        // With a buffer bound, indices is a byte offset into it. The first test keeps the
        // subtraction from wrapping, and the division avoids a product that could overflow: 100
        // bytes with offset 90 leave room for 5 short indices, so a count of 6 is refused.
        if (buffer && (indices > buffer->size || (buffer->size - indices) / index_size < std::uint32_t(count))) {
            // The host driver would read the indices past the buffer's data.
            return gl.error(gl_invalid_operation);
        }
        if (buffer) {
            // If the largest index is 23, the draw needs the 24 vertices from 0 to 23. Indices in
            // a buffer are not rebased, so the range starts at 0 whatever the smallest one is.
            const std::int32_t m = buffer->max_index(indices, count, type);
            if (m >= 0) {
                first = 0;
                vertices = m + 1;
            }
            ctx.builder.set_index_buffer(buffer->driver_handle);
            index_offset = indices;
        }
    }
    std::vector<std::uint8_t> host_indices;
    if (!ctx.element_array_buffer_binding || !ctx.bound_buffer(false)) {
        // The indices go straight into the index pool, where the range is found and the rebase
        // done in place. Those longer than a block (whose room would be taken before the guest's
        // bytes are known to be there), or with no room left, pass through a host copy.
        const std::uint64_t length = std::uint64_t(count) * index_size;
        if (ctx.index_pool.block_size() == 0) {
            ctx.index_pool.set_buffer_size(index_block_size);
        }
        std::uint64_t pool_buffer = 0;
        std::uint8_t *bytes = length <= ctx.index_pool.block_size()
                                  ? ctx.index_pool.reserve(gl.driver(), length, pool_buffer, index_offset)
                                  : nullptr;
        const bool in_pool = bytes != nullptr;
        // A bad index pointer is GL_INVALID_OPERATION, not the call's usual error.
        const guest_call memory(gl.process());
        const guest_span<std::uint8_t> guest_indices = memory.span<std::uint8_t>(indices);
        bool read = false;
        if (in_pool) {
            // With no buffer bound, indices is a guest address, so 0 is an error here although it
            // is a valid offset into a buffer.
            read = indices != 0 && memory.read(guest_indices, std::span<std::uint8_t>(bytes, length));
        } else if (indices != 0 && memory.read(guest_indices, length, host_indices)) {
            read = true;
            bytes = host_indices.data();
        }
        if (!read) {
            LOG_ERROR(hle_dispatcher, "Interpreting indices pointer as a real pointer, but invalid!");
            return gl.error(gl_invalid_operation);
        }
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        if (index_size == 1) {
            index_range<std::uint8_t>(bytes, length, lo, hi);
        } else {
            index_range<std::uint16_t>(bytes, length, lo, hi);
        }
        // A small start is not worth a rewrite: at most 199 unused vertices are uploaded. Indices
        // from 3 to 50 stay as they are and take 51 vertices from 0.
        if (lo < rebase_threshold) {
            first = 0;
            vertices = static_cast<std::int32_t>(hi + 1);
        } else {
            // Indices from 1000 to 1010 become 0 to 10, with first 1000 and 11 vertices. The
            // attribute offsets move forward by the same 1000 vertices, so index 0 still fetches
            // vertex 1000.
            if (index_size == 1) {
                rebase_indices<std::uint8_t>(bytes, length, lo);
            } else {
                rebase_indices<std::uint16_t>(bytes, length, lo);
            }
            first = static_cast<std::int32_t>(lo);
            vertices = static_cast<std::int32_t>(hi - lo + 1);
        }
        if (!in_pool) {
            // Put into the pool after the rebase, so the pool receives the indices that match the
            // attribute offsets.
            pool_buffer = ctx.index_pool.allocate(gl.driver(), bytes, length, &index_offset);
            if (!pool_buffer) {
                LOG_ERROR(hle_dispatcher, "The index pool has no room for {} bytes, draw call skipping!", length);
                return gl.error(gl_out_of_memory);
            }
        } else if (logic_op_context(ctx)) {
            // The logic-operation path draws from the indices after the pool may have been flushed.
            host_indices.assign(bytes, bytes + length);
        }
        ctx.builder.set_index_buffer(pool_buffer);
    }
    ctx.pool_refused = false;
    if (!ctx.prepare_draw(gl.driver(), gl.controller, gl.process(), first, vertices, mode)) {
        if (std::exchange(ctx.pool_refused, false)) {
            return gl.error(gl_out_of_memory);
        }
        LOG_ERROR(hle_dispatcher, "Error while preparing GLES draw. This should not happen!");
        return;
    }
    // The logic-operation path takes the indices from host memory instead of the bound index
    // buffer.
    if (egl_context_es1 *es1 = logic_op_context(ctx)) {
        // The indices as the draw reads them: the element buffer's copy or the client's.
        const std::uint8_t *data = host_indices.empty() ? nullptr : host_indices.data();
        if (!data) {
            // Taken from the buffer's host copy if the whole range lies inside it. With no data
            // found, no draw is recorded, but the flush check still runs.
            if (const gles_driver_buffer *buffer = ctx.bound_buffer(false);
                buffer && std::uint64_t(indices) + std::uint64_t(count) * index_size <= buffer->shadow.size()) {
                data = buffer->shadow.data() + indices;
            }
        }
        if (data) {
            es1->draw_with_logic_op(gl.driver(), gl.controller, mode, count, data, index_size);
        }
        return finish_draw(gl);
    }
    // The offset is in bytes, into either the element buffer or the index pool. No vertex base is
    // added, because the attribute offsets already start at the range's first vertex.
    ctx.builder.draw_indexed(primitive, count, index_kind, static_cast<std::int32_t>(index_offset), 0);
    finish_draw(gl);
}

}  // namespace ulmaro::dispatch
