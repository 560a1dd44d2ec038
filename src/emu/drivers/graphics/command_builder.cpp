/*
 * Records graphics calls as fixed-size commands in growing lists that a driver runs later, and
 * sends single commands whose answer the caller waits for. A builder method takes the next slot,
 * writes its payload and copies pointed-to data into the list's blocks or takes ownership of it;
 * retrieve_command_list then hands the list out and leaves the builder empty. The free functions
 * at the end wrap one command each and go through send_sync_command, which blocks until the driver
 * writes a status. Arrays and blocks of released lists go back to a locked store shared by every
 * builder, where arrays must arrive zeroed.
 */
#include "drivers/graphics/command_builder.h"

#include "common/call_charge.h"
#include "common/log.h"
#include "drivers/graphics/graphics_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace ulmaro::drivers {

namespace {

// Command arrays and storage blocks that released lists hand back, for the next lists to take:
// a frame's lists then cost no allocation and no fresh pages. Lists are released on the driver's
// thread and made on the producers', so the store is locked. At most this many bytes are kept;
// what does not fit is freed.
constexpr std::size_t max_kept_bytes = 32 << 20;
// The size of a storage block's bytes.
constexpr std::size_t block_bytes = 16 << 10;

// One mutex guards the arrays, the chain of blocks and the byte count together. Arrays in here are
// zeroed throughout and can be used as they are, while blocks keep their old contents and only
// have their header fields set again when taken.
struct kept_storage {
    // Capacity is the array's real number of slots, not the limit the list was working with, since
    // both the byte count and the search for a fitting array depend on it.
    struct array {
        graphics_command *commands;
        std::uint64_t capacity;
    };
    std::mutex mutex;
    std::vector<array> arrays;
    command_bytes_block *blocks = nullptr;
    // The sum over kept arrays of capacity times the command size, plus block_bytes for each kept
    // block; block headers are left out. Whoever adds or takes an entry must change this by the
    // same amount, or the store would fill up too early or grow past max_kept_bytes.
    std::size_t bytes = 0;

    ~kept_storage();
};

// Set once the store is gone (at exit, or when the library that holds it is unloaded, as a
// frontend does with a core): lists that static objects' destructors release after that free
// their storage at once. Constant-initialised, so it outlives every static.
std::atomic<bool> store_gone{false};

// The flag goes up before anything is freed, so a later call to store() answers null and its
// caller falls back to plain malloc, calloc and free. Blocks are freed without a destructor call,
// matching the malloc and placement new that made them.
kept_storage::~kept_storage() {
    store_gone.store(true, std::memory_order_release);
    const std::lock_guard lock(mutex);
    for (const array &a : arrays) {
        std::free(a.commands);
    }
    arrays.clear();
    while (blocks) {
        command_bytes_block *next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
    bytes = 0;
}

// The store, or null once it is gone.
kept_storage *store() {
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive at once. The flag is read after this line, so the address of a
    // destroyed store is not handed out.
    static kept_storage kept;
    return store_gone.load(std::memory_order_acquire) ? nullptr : &kept;
}

// A zeroed array of at least `capacity` commands, with its real capacity: a kept one of at least
// `preferred` if there is one, else a kept one of at least `capacity`, else a new one of
// `preferred`.
graphics_command *take_array(std::uint64_t capacity, std::uint64_t preferred, std::uint64_t &real_capacity) {
    if (kept_storage *kept = store()) {
        kept_storage &s = *kept;
        std::lock_guard lock(s.mutex);
        // Best fit: the smallest array that is large enough, or arrays.size() when there is none.
        // With kept capacities 64, 256 and 128 and 100 wanted, it picks 128, which leaves the 256
        // for a longer list.
        const auto smallest_of_at_least = [&](std::uint64_t wanted) {
            std::size_t best = s.arrays.size();
            for (std::size_t i = 0; i < s.arrays.size(); i++) {
                if (s.arrays[i].capacity >= wanted &&
                    (best == s.arrays.size() || s.arrays[i].capacity < s.arrays[best].capacity)) {
                    best = i;
                }
            }
            return best;
        };
        std::size_t best = smallest_of_at_least(preferred);
        if (best == s.arrays.size()) {
            best = smallest_of_at_least(capacity);
        }
        if (best != s.arrays.size()) {
            const kept_storage::array taken = s.arrays[best];
            // The last entry fills the gap, so removal costs the same wherever the array stood;
            // the order of the entries carries no meaning.
            s.arrays[best] = s.arrays.back();
            s.arrays.pop_back();
            s.bytes -= taken.capacity * sizeof(graphics_command);
            real_capacity = taken.capacity;
            return taken.commands;
        }
    }
    capacity = preferred;
    // Checked by division before any multiplying, so a huge count is refused here and the byte
    // sizes computed from the capacity later on cannot wrap.
    if (capacity > SIZE_MAX / sizeof(graphics_command)) {
        throw std::bad_array_new_length();
    }
    // A large block comes as fresh zero pages that are touched only when commands reach them.
    auto *fresh = static_cast<graphics_command *>(std::calloc(capacity, sizeof(graphics_command)));
    if (!fresh) {
        throw std::bad_alloc();
    }
    real_capacity = capacity;
    return fresh;
}

// Hands an array back, its first `used` slots zeroed again, or frees it when the store is full.
void give_back_array(graphics_command *commands, std::uint64_t capacity, std::uint64_t used) {
    // A list that never got an array comes through here too, for instance when next() grows from
    // nothing, so null is simply ignored.
    if (!commands) {
        return;
    }
    const std::size_t bytes = capacity * sizeof(graphics_command);
    kept_storage *kept = store();
    bool room = false;
    if (kept) {
        // Room is reserved under the lock but the slots are cleared outside it, so other threads
        // do not wait for a long memset. The array becomes visible to take_array only with the
        // push at the end, after it has been zeroed.
        std::lock_guard lock(kept->mutex);
        room = kept->bytes + bytes <= max_kept_bytes;
        if (room) {
            kept->bytes += bytes;
        }
    }
    if (!room) {
        std::free(commands);
        return;
    }
    // Clearing just the used slots is enough because slots are filled strictly from the front and
    // the rest are still zero from when the array was taken. Code that wrote past `used` would
    // leak stale commands into another list.
    std::memset(static_cast<void *>(commands), 0, used * sizeof(graphics_command));
    std::lock_guard lock(kept->mutex);
    kept->arrays.push_back({commands, capacity});
}

// Returns an empty block that belongs to no chain. The bytes behind the header are not cleared, as
// owned_copy writes over whatever it hands out.
command_bytes_block *take_block() {
    if (kept_storage *kept = store()) {
        kept_storage &s = *kept;
        std::lock_guard lock(s.mutex);
        if (command_bytes_block *b = s.blocks) {
            s.blocks = b->next;
            s.bytes -= block_bytes;
            // Only the link and the fill mark need setting again; the size was set when the block
            // was first made and is the same for every block.
            b->next = nullptr;
            b->used = 0;
            return b;
        }
    }
    void *memory = std::malloc(sizeof(command_bytes_block) + block_bytes);
    if (!memory) {
        throw std::bad_alloc();
    }
    auto *b = new (memory) command_bytes_block;
    b->size = block_bytes;
    return b;
}

// Takes a whole chain, or null for none. The lock is taken anew for each block, so a long chain
// does not hold up producers, and once the store is full the remaining blocks are freed one by
// one.
void give_back_blocks(command_bytes_block *b) {
    kept_storage *s = store();
    while (b) {
        // The link is read first because the block is about to be either freed or relinked into
        // the store's own chain.
        command_bytes_block *next = b->next;
        bool kept = false;
        if (s) {
            std::lock_guard lock(s->mutex);
            if (s->bytes + block_bytes <= max_kept_bytes) {
                s->bytes += block_bytes;
                b->next = s->blocks;
                s->blocks = b;
                kept = true;
            }
        }
        if (!kept) {
            std::free(b);
        }
        b = next;
    }
}

} // namespace

// Takes over the array, the blocks and the charges without copying a command. The source ends with
// no commands, no blocks and zero capacities, so releasing it later gives back nothing a second
// time; its growth settings stay as they were.
graphics_command_list::graphics_command_list(graphics_command_list &&other) noexcept
    : commands(other.commands)
    , size(other.size)
    , max_size(other.max_size)
    , capacity(other.capacity)
    , initial_capacity(other.initial_capacity)
    , has_owned_data(other.has_owned_data)
    , bytes(other.bytes)
    , storage_capacity(other.storage_capacity)
    , data_charge(std::move(other.data_charge))
    , held_charges(std::move(other.held_charges)) {
    other.commands = nullptr;
    other.size = 0;
    other.capacity = 0;
    other.storage_capacity = 0;
    other.has_owned_data = false;
    other.bytes = nullptr;
}

// What this list held is released before the other's pointers are taken, as they would otherwise
// be lost. The self-check matters for the same reason: releasing first would destroy the very
// contents that are about to be moved.
graphics_command_list &graphics_command_list::operator=(graphics_command_list &&other) noexcept {
    if (this != &other) {
        release();
        commands = other.commands;
        size = other.size;
        max_size = other.max_size;
        capacity = other.capacity;
        initial_capacity = other.initial_capacity;
        has_owned_data = other.has_owned_data;
        bytes = other.bytes;
        storage_capacity = other.storage_capacity;
        data_charge = std::move(other.data_charge);
        held_charges = std::move(other.held_charges);
        other.commands = nullptr;
        other.size = 0;
        other.capacity = 0;
        other.storage_capacity = 0;
        other.has_owned_data = false;
        other.bytes = nullptr;
    }
    return *this;
}

// Leaves the list empty, and calling it again then does nothing. The order counts: owned data is
// found through the commands, so it goes before the array is zeroed and given back, and the blocks
// follow once no command is read any more.
void graphics_command_list::release() {
    // Lists of plain commands skip the walk. Data placed in the list's blocks needs no walk
    // either, since the blocks go back as a whole.
    if (has_owned_data) {
        for (std::uint64_t i = 0; i < size; i++) {
            release_owned_data(commands[i]);
        }
    }
    give_back_array(commands, storage_capacity, size);
    give_back_blocks(bytes);
    data_charge = common::budget_charge();
    held_charges.clear();
    has_owned_data = false;
    commands = nullptr;
    bytes = nullptr;
    size = 0;
    capacity = 0;
    storage_capacity = 0;
}

// Null stays null, whatever the size. Data that is not null but has size 0 gives a valid pointer
// to an empty array, so the two cases remain distinguishable. The caller owns the result and must
// free it with delete[].
std::uint8_t *graphics_command_builder::copy_of(const void *data, std::uint64_t size) {
    if (!data) {
        return nullptr;
    }
    auto *copy = new std::uint8_t[size];
    std::memcpy(copy, data, size);
    return copy;
}

// Places small data in the list's current block and saves an allocation per command. Null data and
// data above max_bytes_in_list go to the two-argument overload instead, and the command then does
// not get the in-list flag.
std::uint8_t *graphics_command_builder::owned_copy(graphics_command &command, const void *data, std::uint64_t size) {
    if (!data || size > max_bytes_in_list) {
        return owned_copy(data, size);
    }
    // Copies start 16-byte aligned, as an array of their own would.
    const std::size_t room = (static_cast<std::size_t>(size) + 15) & ~std::size_t{15};
    // Only the head block is tried. When the copy does not fit, a new block becomes the head and
    // the rest of the old one stays unused. A copy of 20 bytes takes 32, so a block of 16384 bytes
    // holds 512 of them.
    command_bytes_block *b = list_.bytes;
    if (!b || b->size - b->used < room) {
        command_bytes_block *fresh = take_block();
        fresh->next = b;
        list_.bytes = b = fresh;
    }
    std::uint8_t *copy = b->data() + b->used;
    b->used += room;
    if (size) {
        std::memcpy(copy, data, size);
    }
    // Marks the data as part of a block. Such a pointer was not allocated on its own and must not
    // be freed by itself; it lives exactly as long as the list's blocks do.
    command.flags |= command_data_in_list;
    return copy;
}

// Appends one slot, growing the array if needed, and returns it with only the opcode set. The
// reference is good until the next call that appends, because growth moves the commands to another
// array.
graphics_command &graphics_command_builder::next(std::uint32_t opcode) {
    if (list_.max_size == 0) {
        LOG_CRITICAL(driver_graphics, "Command builder with a zero growth limit");
        std::abort();
    }
    const std::uint64_t n = list_.size + 1;
    if (n > list_.capacity) {
        // Capacity doubles but stops at max_size while the count still fits there; beyond that it
        // doubles freely. With an initial capacity of 8 and a max_size of 20 the steps are 8, 16,
        // 20 and then 40, the last one when command 21 arrives.
        std::uint64_t grown = list_.capacity == 0 ? list_.initial_capacity : list_.capacity * 2;
        if (n <= list_.max_size) {
            grown = std::min(grown, list_.max_size);
        }
        grown = std::max(grown, n);
        // Capacity is the step the list has reached, storage_capacity what the array really holds.
        // In the example above the first array is asked for with 16 slots, so the step from 8 to
        // 16 only raises the number and copies nothing.
        if (grown > list_.storage_capacity) {
            // Every slot of a taken array starts as opcode 0, zero payload, null status. A first
            // array has room to grow up to the step limit, as lists of a frame vary in size.
            const std::uint64_t wanted =
                list_.capacity == 0 ? std::max(grown, std::min(2 * grown, list_.max_size)) : grown;
            std::uint64_t real = 0;
            graphics_command *fresh = take_array(grown, wanted, real);
            if (list_.size) {
                std::memcpy(fresh, list_.commands, list_.size * sizeof(graphics_command));
            }
            // The commands were copied bytewise and now live in the new array, so the old one is
            // cleared and returned without releasing the data its commands own.
            give_back_array(list_.commands, list_.storage_capacity, list_.size);
            list_.commands = fresh;
            list_.storage_capacity = real;
        }
        list_.capacity = grown;
    }
    // Slots past the last command are all zero already: arrays come zeroed and slots are only
    // ever appended.
    graphics_command &slot = list_.commands[list_.size];
    slot.opcode = opcode;
    // The size is raised last, after everything that can throw, so a failed growth leaves the list
    // as it was.
    list_.size = n;
    return slot;
}

// Copies a finished command, with its payload, flags and status pointer. Whether it owns data is
// not looked at, so the list is marked as if it did and its release will check each command.
void graphics_command_builder::append(const graphics_command &command) {
    graphics_command &slot = next(command.opcode);
    slot = command;
    list_.has_owned_data = true;
}

// Moves the other list's commands behind this one's in their order and leaves that list empty.
// Ownership of the data moves along with the copied pointers, so the source must not release it as
// well.
void graphics_command_builder::append_all(graphics_command_list &list) {
    for (std::uint64_t i = 0; i < list.size; i++) {
        append(list.commands[i]);
    }
    // The blocks the moved commands point into come along.
    if (list.bytes) {
        // The incoming chain is linked in behind the current head block, not in front of it, so
        // that owned_copy goes on filling the head's free room. With H, A here and X, Y coming in,
        // the result is H, X, Y, A.
        command_bytes_block *last = list.bytes;
        while (last->next) {
            last = last->next;
        }
        last->next = list_.bytes ? list_.bytes->next : nullptr;
        if (list_.bytes) {
            list_.bytes->next = list.bytes;
        } else {
            list_.bytes = list.bytes;
        }
        list.bytes = nullptr;
    }
    // So do their bytes' charge and what the list held.
    data_charge_.hold(list.data_charge.bytes());
    for (common::budget_charge &held : list.held_charges) {
        list_.held_charges.push_back(std::move(held));
    }
    // Clearing the mark makes release() skip the walk over commands that now belong to this
    // builder; it then only gives back the array and drops the charges.
    list.has_owned_data = false;
    list.release();
}

// Data already recorded is charged to the new budget too, so the call may come after commands have
// been added. The charge held before is replaced.
void graphics_command_builder::charge_data_to(std::shared_ptr<common::memory_budget> budget) {
    data_charge_ = common::budget_charge(std::move(budget));
    data_charge_.hold(data_bytes_);
}

// Keeps a charge alive for as long as the list, for memory its commands still need. Bytes of the
// same budget are counted in with the list's own data, which saves an entry; a charge on another
// budget is kept as it is. The caller's charge is empty afterwards in every case.
void graphics_command_builder::hold_until_run(common::budget_charge &charge) {
    const std::uint64_t bytes = charge.bytes();
    if (bytes && data_charge_.budget() && data_charge_.budget() == charge.budget()) {
        count_data(bytes);
    } else if (bytes && charge.budget()) {
        list_.held_charges.push_back(std::move(charge));
    }
    charge = common::budget_charge();
}

// Frees nothing: it only forgets the pointers, so the array and blocks must already belong to
// someone else, as they do at the end of retrieve_command_list.
void graphics_command_builder::reset() {
    data_bytes_ = 0;
    list_.commands = nullptr;
    list_.bytes = nullptr;
    list_.has_owned_data = false;
    list_.size = 0;
    list_.max_size = default_max_size;
    list_.capacity = 0;
    list_.storage_capacity = 0;
    // The next list starts at about the size of the last one that was not empty, within the two
    // default limits, so a steady load reaches its size without growing step by step.
    list_.initial_capacity = std::clamp<std::uint64_t>(last_size_, default_initial_capacity, default_max_size);
}

graphics_command_list graphics_command_builder::retrieve_command_list() {
    // An empty list does not count as a hint; otherwise one idle round would make the next full
    // list start small again.
    if (list_.size != 0) {
        last_size_ = list_.size;
    }
    graphics_command_list result;
    result.commands = list_.commands;
    result.size = list_.size;
    result.max_size = list_.max_size;
    result.capacity = list_.capacity;
    result.storage_capacity = list_.storage_capacity;
    result.initial_capacity = list_.initial_capacity;
    result.has_owned_data = list_.has_owned_data;
    result.bytes = list_.bytes;
    // The budget is fetched before the charge is moved out, since the builder needs it for a fresh
    // charge. That way the taken list keeps its bytes charged while new data is counted to the
    // same budget from zero.
    std::shared_ptr<common::memory_budget> budget = data_charge_.budget();
    result.data_charge = std::move(data_charge_);
    result.held_charges = std::move(list_.held_charges);
    list_.held_charges.clear();
    data_charge_ = common::budget_charge(std::move(budget));
    reset();
    lists_taken_++;
    return result;
}

void graphics_command_builder::clip_rect(const rect &r) {
    add(opcode_clip_rect, payload::rect_arg{r});
}

void graphics_command_builder::clip_bitmap_rect(const rect &r) {
    add(opcode_clip_bitmap_rect, payload::rect_arg{r});
}

void graphics_command_builder::set_feature(std::uint32_t feature, bool enable) {
    add(opcode_set_feature, payload::set_feature{feature, enable ? 1u : 0u});
}

void graphics_command_builder::set_viewport(const rect &viewport) {
    add(opcode_set_viewport, payload::rect_arg{viewport});
}

void graphics_command_builder::set_bitmap_viewport(const rect &viewport) {
    add(opcode_set_bitmap_viewport, payload::rect_arg{viewport});
}

void graphics_command_builder::blend_formula(std::uint32_t rgb_op, std::uint32_t alpha_op,
    std::uint32_t rgb_src_factor, std::uint32_t rgb_dst_factor, std::uint32_t alpha_src_factor,
    std::uint32_t alpha_dst_factor) {
    // Only the low 8 bits of the two operations are kept, so 0x8006 is recorded as 0x06; the four
    // factors pass through whole.
    add(opcode_blend_formula, payload::blend_formula{rgb_op & 0xFF, alpha_op & 0xFF, rgb_src_factor, rgb_dst_factor,
                                  alpha_src_factor, alpha_dst_factor});
}

void graphics_command_builder::set_depth_mask(std::uint32_t enabled) {
    add(opcode_set_depth_mask, payload::word_arg{enabled});
}

void graphics_command_builder::set_stencil_func(std::uint16_t face, std::uint16_t function, std::uint32_t reference,
    std::uint32_t mask) {
    add(opcode_set_stencil_func, payload::set_stencil_func{face, function, reference, mask});
}

void graphics_command_builder::set_stencil_action(std::uint16_t face, std::uint16_t on_stencil_fail,
    std::uint16_t on_depth_fail, std::uint16_t on_both_pass) {
    add(opcode_set_stencil_action, payload::set_stencil_action{face, on_stencil_fail, on_depth_fail, on_both_pass});
}

void graphics_command_builder::set_stencil_mask(std::uint16_t face, std::uint32_t mask) {
    add(opcode_set_stencil_mask, payload::set_stencil_mask{face, mask});
}

void graphics_command_builder::set_front_face_rule(std::uint16_t rule) {
    add(opcode_set_front_face_rule, payload::word_arg{rule});
}

void graphics_command_builder::set_swapchain_size(const vec2 &size) {
    add(opcode_set_swapchain_size, payload::size_arg{size});
}

void graphics_command_builder::set_ortho_size(const vec2 &size) {
    add(opcode_set_ortho_size, payload::size_arg{size});
}

void graphics_command_builder::set_cull_face(std::uint16_t face) {
    add(opcode_set_cull_face, payload::word_arg{face});
}

void graphics_command_builder::clear(const std::vector<float> &values, std::uint8_t clear_bits) {
    // Missing values count as 0 and values after the sixth are dropped, so a vector of four fills
    // v[0] to v[3] and leaves the last two at 0.
    float v[6] = {};
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 6), v);
    add(opcode_clear, payload::clear{v[0], v[1], v[2], v[3], v[4], v[5], clear_bits});
}

void graphics_command_builder::destroy_bitmap(handle bitmap) {
    add(opcode_destroy_bitmap, payload::handle_arg{bitmap});
}

// The one-argument form records 0 as the bitmap to read from.
void graphics_command_builder::bind_bitmap(handle draw) {
    add(opcode_bind_bitmap, payload::bind_bitmap{draw, 0});
}

void graphics_command_builder::bind_bitmap(handle draw, handle read) {
    add(opcode_bind_bitmap, payload::bind_bitmap{draw, read});
}

void graphics_command_builder::set_brush_colour(const std::uint32_t (&colour)[4]) {
    add(opcode_set_brush_colour, payload::set_brush_colour{colour[0], colour[1], colour[2], colour[3]});
}

// With `copy` false the builder takes over `data`, which must come from new[] and must not be
// touched by the caller again, even if this call throws. With `copy` true the caller keeps its
// memory.
void graphics_command_builder::update_bitmap(handle bitmap, std::uint8_t *data, std::uint64_t size,
    const vec2 &offset, const vec2 &dimensions, std::uint64_t pixels_per_line, bool copy) {
    // Own the data before anything can throw, so a failed append leaks nothing.
    std::unique_ptr<std::uint8_t[]> owned(copy ? owned_copy(data, size) : data);
    list_.has_owned_data = true;
    if (!copy && data) {
        count_data(size);
    }
    graphics_command &command = next(opcode_update_bitmap);
    // Ownership passes to the command only here, once the slot exists. Until then the unique_ptr
    // would free the data if next() threw.
    write_payload(command, payload::update_bitmap{bitmap, owned.release(), size, offset, dimensions, pixels_per_line});
}

void graphics_command_builder::update_texture(handle texture, const void *data, std::uint64_t size,
    std::uint8_t level, std::uint16_t format, std::uint16_t data_type, const std::uint32_t (&offset)[3],
    const std::uint32_t (&dimensions)[3], std::uint64_t pixels_per_line, std::uint32_t alignment) {
    // The copy made here is handed to the overload below, which takes ownership and counts the
    // bytes.
    update_texture(texture, std::unique_ptr<std::uint8_t[]>(copy_of(data, size)), size, level, format, data_type,
        offset, dimensions, pixels_per_line, alignment);
}

void graphics_command_builder::update_texture(handle texture, std::unique_ptr<std::uint8_t[]> data,
    std::uint64_t size, std::uint8_t level, std::uint16_t format, std::uint16_t data_type,
    const std::uint32_t (&offset)[3], const std::uint32_t (&dimensions)[3], std::uint64_t pixels_per_line,
    std::uint32_t alignment) {
    // Takes the pixels over without copying. Null data is allowed and is then not counted, though
    // the size is still recorded as given.
    list_.has_owned_data = true;
    if (data) {
        count_data(size);
    }
    graphics_command &command = next(opcode_update_texture);
    payload::update_texture p{};
    p.texture = texture;
    p.size = size;
    p.level = level;
    p.format = format;
    p.data_type = data_type;
    std::copy_n(offset, 3, p.offset);
    std::copy_n(dimensions, 3, p.dimensions);
    p.pixels_per_line = pixels_per_line;
    p.alignment = alignment;
    p.data = data.release();
    write_payload(command, p);
}

void graphics_command_builder::draw_bitmap(handle source, handle mask, const rect &dest_rect, const rect &source_rect,
    const vec2 &origin, float rotation, std::uint32_t flags) {
    add(opcode_draw_bitmap, payload::draw_bitmap{source, mask, dest_rect, source_rect, origin, rotation, flags});
}

void graphics_command_builder::draw_rectangle(const rect &target) {
    add(opcode_draw_rectangle, payload::rect_arg{target});
}

void graphics_command_builder::draw_line(const vec2 &start, const vec2 &end) {
    add(opcode_draw_line, payload::draw_line{start, end});
}

void graphics_command_builder::draw_polygon(const vec2 *points, std::uint64_t count) {
    // The slot is taken before the points are copied because owned_copy sets a flag on it. The
    // copy touches the blocks and not the command array, so the reference stays good. The other
    // methods that copy data keep the same order.
    graphics_command &command = next(opcode_draw_polygon);
    write_payload(command, payload::draw_polygon{count, owned_copy(command, points, count * sizeof(vec2))});
}

void graphics_command_builder::set_pen_width(std::uint8_t width) {
    add(opcode_set_pen_width, payload::word_arg{width});
}

void graphics_command_builder::set_pen_style(std::uint8_t style) {
    add(opcode_set_pen_style, payload::word_arg{style});
}

void graphics_command_builder::resize_bitmap(handle bitmap, const vec2 &new_size) {
    add(opcode_resize_bitmap, payload::resize_bitmap{bitmap, new_size});
}

// An empty region records nothing, so the clipping set before stays in force. One rectangle
// becomes a plain clip rectangle, scaled here; several are copied unscaled, with the scale sent
// along in the command.
void graphics_command_builder::clip_region(const common::region &region, float scale) {
    const auto &rects = region.rects;
    if (rects.empty()) {
        return;
    }
    if (rects.size() == 1) {
        const rect &r = rects[0];
        const auto x0 = static_cast<std::int32_t>(static_cast<float>(r.top.x) * scale);
        const auto y0 = static_cast<std::int32_t>(static_cast<float>(r.top.y) * scale);
        // The far edge is scaled and the width taken as the difference, so neighbours still meet
        // after truncation. At scale 1.5, x 3 and width 3 give edges 4 and 9, thus width 5, and a
        // rectangle starting at 6 begins at 9. Scaling the width itself would give 4 and leave a
        // gap.
        const auto x1 = static_cast<std::int32_t>(static_cast<float>(r.top.x + r.size.x) * scale);
        const auto y1 = static_cast<std::int32_t>(static_cast<float>(r.top.y + r.size.y) * scale);
        set_feature(2, true);
        set_feature(1, false);
        clip_bitmap_rect(rect(x0, y0, x1 - x0, y1 - y0));
        return;
    }
    graphics_command &command = next(opcode_clip_region);
    write_payload(command, payload::clip_region{rects.size(), owned_copy(command, rects.data(), rects.size() * sizeof(rect)),
                               pack_floats(scale, 0.0f)});
}

// Records the creation for a handle the caller already has and returns at once. The result pointer
// is null as nobody waits; the free function of the same name passes 0 for the handle and waits
// for a new one. The other create methods of the builder work the same way.
void graphics_command_builder::create_renderbuffer(handle existing, const vec2 &size, std::uint16_t format) {
    add(opcode_create_renderbuffer, payload::create_renderbuffer{size, format, existing, nullptr});
}

void graphics_command_builder::create_texture(handle existing, std::uint8_t dimension, std::uint8_t level,
    std::uint16_t internal_format, std::uint16_t format, std::uint16_t data_type, const void *data,
    std::uint64_t size, const std::uint32_t (&texture_size)[3], std::uint64_t pixels_per_line,
    std::uint32_t alignment) {
    graphics_command &command = next(opcode_create_texture);
    // Value-initialised, so the result pointer, which is not set below, stays null.
    payload::create_texture p{};
    p.dimension = dimension;
    p.level = level;
    p.internal_format = internal_format;
    p.format = format;
    p.data_type = data_type;
    p.size = size;
    p.pixels_per_line = pixels_per_line;
    p.alignment = alignment;
    std::copy_n(texture_size, 3, p.texture_size);
    p.existing = existing;
    p.data = owned_copy(command, data, size);
    write_payload(command, p);
}

void graphics_command_builder::create_buffer(handle existing, const void *data, std::uint64_t size,
    std::uint16_t usage_hint) {
    graphics_command &command = next(opcode_create_buffer);
    write_payload(command, payload::create_buffer{owned_copy(command, data, size), size, usage_hint, existing, nullptr});
}

void graphics_command_builder::destroy_object(handle object) {
    add(opcode_destroy_object, payload::handle_arg{object});
}

void graphics_command_builder::set_texture_filter(handle texture, bool is_min, std::uint16_t filter) {
    add(opcode_set_texture_filter, payload::set_texture_filter{texture, is_min ? 1u : 0u, filter});
}

void graphics_command_builder::set_texture_wrap(handle texture, std::uint16_t direction, std::uint16_t mode) {
    add(opcode_set_texture_wrap, payload::set_texture_wrap{texture, direction, mode});
}

void graphics_command_builder::generate_mipmap(handle texture) {
    add(opcode_generate_mipmap, payload::handle_arg{texture});
}

void graphics_command_builder::set_texture_max_mip(handle texture, std::uint32_t level) {
    add(opcode_set_texture_max_mip, payload::handle_word{texture, level});
}

void graphics_command_builder::set_texture_anisotropy(handle texture, float anisotropy) {
    // The float travels in the integer word of the payload as packed bits, not converted to a
    // number, so whoever reads it must unpack it the same way.
    add(opcode_set_texture_anisotropy, payload::handle_word{texture, pack_floats(anisotropy, 0.0f)});
}

void graphics_command_builder::use_program(handle program) {
    add(opcode_use_program, payload::handle_arg{program});
}

void graphics_command_builder::set_uniform(std::uint32_t binding, std::uint32_t type, const void *data,
    std::uint64_t size) {
    graphics_command &command = next(opcode_set_uniform);
    write_payload(command, payload::set_uniform{binding, type, owned_copy(command, data, size), size});
}

void graphics_command_builder::bind_texture(handle texture, std::int32_t unit) {
    // Widened through a signed type so that a negative unit keeps its sign: -1 becomes all ones in
    // 64 bits and reads back as -1.
    add(opcode_bind_texture, payload::handle_word{texture, static_cast<std::uint64_t>(static_cast<std::int64_t>(unit))});
}

void graphics_command_builder::bind_vertex_buffers(const handle *handles, std::uint32_t start_slot,
    std::uint32_t count) {
    graphics_command &command = next(opcode_bind_vertex_buffers);
    // The count is widened to 64 bits before the multiplication, so the byte size cannot wrap
    // where size_t has only 32 bits. The handles are copied and the caller's array is free again
    // on return.
    write_payload(command,
        payload::bind_vertex_buffers{owned_copy(command, handles, std::uint64_t{count} * sizeof(handle)), start_slot, count});
}

void graphics_command_builder::set_index_buffer(handle buffer) {
    add(opcode_set_index_buffer, payload::handle_arg{buffer});
}

void graphics_command_builder::bind_framebuffer(handle framebuffer, std::uint32_t usage) {
    add(opcode_bind_framebuffer, payload::handle_word{framebuffer, usage});
}

void graphics_command_builder::set_texture_for_shader(std::int32_t texture_slot, std::int32_t shader_binding,
    std::uint32_t module_kind) {
    add(opcode_set_texture_for_shader, payload::set_texture_for_shader{texture_slot, shader_binding, module_kind});
}

void graphics_command_builder::draw_arrays(std::uint8_t primitive, std::int32_t first, std::int32_t count,
    std::int32_t instance_count) {
    add(opcode_draw_arrays, payload::draw_arrays{primitive, first, count, instance_count});
}

void graphics_command_builder::draw_indexed(std::uint8_t primitive, std::int32_t count, std::uint8_t index_type,
    std::int32_t index_offset, std::int32_t vertex_base) {
    add(opcode_draw_indexed, payload::draw_indexed{primitive, count, index_type, index_offset, vertex_base});
}

// Takes ownership of `data`, which must come from new[]; the first line secures it before anything
// that can throw. Bytes given as separate pieces go through update_buffer_data_pieces instead.
void graphics_command_builder::update_buffer_data(handle buffer, std::uint64_t offset, std::uint8_t *data,
    std::uint64_t size) {
    std::unique_ptr<std::uint8_t[]> owned(data);
    list_.has_owned_data = true;
    count_data(size);
    graphics_command &command = next(opcode_update_buffer_data);
    write_payload(command, payload::update_buffer_data{buffer, owned.release(), offset, size});
}

// Joins the pieces into one allocation and records a single update. Sizes 4, 0 and 8 give 12
// bytes, with the third piece placed at 4. The pieces are only read during the call, so the caller
// keeps them.
void graphics_command_builder::update_buffer_data_pieces(handle buffer, std::uint64_t offset, std::int32_t count,
    const void *const *pieces, const std::uint32_t *sizes) {
    std::uint64_t total = 0;
    for (std::int32_t i = 0; i < count; i++) {
        total += sizes[i];
    }
    std::unique_ptr<std::uint8_t[]> gathered(new std::uint8_t[total]);
    list_.has_owned_data = true;
    count_data(total);
    std::uint64_t at = 0;
    for (std::int32_t i = 0; i < count; i++) {
        // A piece of size 0 is skipped before its pointer is used, so that pointer may be null;
        // memcpy does not allow null even for a length of 0.
        if (sizes[i] != 0) {
            std::memcpy(gathered.get() + at, pieces[i], sizes[i]);
            at += sizes[i];
        }
    }
    graphics_command &command = next(opcode_update_buffer_data);
    write_payload(command, payload::update_buffer_data{buffer, gathered.release(), offset, total});
}

// Does not wait: the pointer is stored in the command for the answer, so the integer behind it
// must live until the command has been dealt with.
void graphics_command_builder::display(std::int32_t *status) {
    next(opcode_display).status = status;
}

void graphics_command_builder::set_swizzle(handle texture, std::uint16_t r, std::uint16_t g, std::uint16_t b,
    std::uint16_t a) {
    add(opcode_set_swizzle, payload::set_swizzle{texture, r, g, b, a});
}

void graphics_command_builder::set_color_mask(std::uint8_t mask) {
    add(opcode_set_color_mask, payload::word_arg{mask});
}

void graphics_command_builder::set_depth_func(std::uint16_t function) {
    add(opcode_set_depth_func, payload::word_arg{function});
}

void graphics_command_builder::set_line_width(float width) {
    add(opcode_set_line_width, payload::set_line_width{width, 0});
}

void graphics_command_builder::create_input_descriptors(handle existing, const input_descriptor *descriptors,
    std::uint32_t count) {
    graphics_command &command = next(opcode_create_input_descriptors);
    write_payload(command,
        payload::create_input_descriptors{
            owned_copy(command, descriptors, std::uint64_t{count} * sizeof(input_descriptor)), count, existing, nullptr});
}

void graphics_command_builder::bind_input_descriptors(handle descriptors) {
    add(opcode_bind_input_descriptors, payload::handle_arg{descriptors});
}

void graphics_command_builder::set_depth_bias(float constant_factor, float clamp, float slope_factor) {
    add(opcode_set_depth_bias,
        payload::float_pairs{pack_floats(constant_factor, slope_factor), pack_floats(clamp, 0.0f)});
}

void graphics_command_builder::set_depth_range(float near_value, float far_value) {
    add(opcode_set_depth_range, payload::float_pairs{pack_floats(near_value, far_value), 0});
}

void graphics_command_builder::set_framebuffer_color_buffer(handle framebuffer, handle buffer,
    std::int32_t face_index, std::int32_t attachment_index) {
    add(opcode_set_framebuffer_color_buffer,
        payload::set_framebuffer_color_buffer{framebuffer, buffer, face_index, attachment_index});
}

void graphics_command_builder::set_framebuffer_depth_stencil_buffer(handle framebuffer, handle depth,
    std::uint32_t depth_face_index, handle stencil, std::uint32_t stencil_face_index) {
    // The payload lists both handles first and both face indices after them, unlike the
    // parameters. The initialiser goes by position, and a swapped pair of the same type would
    // compile without complaint.
    add(opcode_set_framebuffer_depth_stencil_buffer,
        payload::set_framebuffer_depth_stencil_buffer{framebuffer, depth, stencil, depth_face_index, stencil_face_index});
}

void graphics_command_builder::set_blend_colour(const float (&colour)[4]) {
    add(opcode_set_blend_colour,
        payload::float_pairs{pack_floats(colour[0], colour[1]), pack_floats(colour[2], colour[3])});
}

void graphics_command_builder::backup_state() {
    next(opcode_backup_state);
}

void graphics_command_builder::restore_state() {
    next(opcode_restore_state);
}

void graphics_command_builder::copy_framebuffer_to_texture(handle source, handle texture, std::uint32_t target,
    std::uint32_t level, const rect &source_rect, const rect &dest_rect, std::uint8_t channel_extract) {
    add(opcode_copy_framebuffer_to_texture,
        payload::copy_framebuffer_to_texture{source, texture, target, level, source_rect, dest_rect, channel_extract});
}

// Runs one command on the driver and returns its status, or -1 without a driver. It must not be
// called with wait_mutex held, since it locks that mutex itself, nor from the thread that runs the
// lists, which would then wait for itself.
std::int32_t send_sync_command(graphics_driver *driver, const graphics_command &command) {
    if (!driver) {
        return -1;
    }
    std::int32_t status = status_pending;
    graphics_command_list list;
    list.commands = static_cast<graphics_command *>(std::malloc(sizeof(graphics_command)));
    if (!list.commands) {
        throw std::bad_alloc();
    }
    list.commands[0] = command;
    list.has_owned_data = true;
    // The answer is written to this local variable, and the pending value put there beforehand is
    // how the loop below tells that none has come yet.
    list.commands[0].status = &status;
    list.size = 1;
    list.max_size = 1;
    list.capacity = 1;
    list.initial_capacity = graphics_command_builder::default_initial_capacity;
    // A guest waiting for the host to run all it was given is charged for it as a fixed wait.
    common::call_charge::add(common::call_charge::host_wait_ns);
    // The list goes in before the wait mutex is taken: a producer holding that mutex while it
    // waits for room in a full queue would keep the host from completing the command ahead of
    // it. The status is read under the mutex, so an answer that comes first is not missed.
    driver->submit_command_list(list);
    std::unique_lock lock(driver->wait_mutex);
    // The loop checks the status again after each wake-up, because wait() may return for no reason
    // or for another caller's command. Waiting lets go of the mutex, so the answer can be written
    // meanwhile. If the driver allows waiting to end early, the pending value is returned, and the
    // helpers below count it as failure.
    while (status == status_pending) {
        if (driver->may_stop_waiting()) {
            break;
        }
        driver->wait_cond.wait(lock);
    }
    return status;
}

namespace {

// Packs a payload into a command by value. Pointers inside it still refer to the caller's
// variables; nothing is copied from behind them.
template <typename P> graphics_command make_command(std::uint32_t opcode, const P &p) {
    graphics_command command;
    command.opcode = opcode;
    write_payload(command, p);
    return command;
}

} // namespace

// Sends a copy of zero objects purely to wait for its answer, which comes once the lists submitted
// before it have run. False means there was no driver, the wait was stopped or the command failed.
bool finish_lists(graphics_driver *driver) {
    return send_sync_command(driver, make_command(opcode_copy_objects, payload::copy_objects{nullptr, 0})) == 0;
}

bool copy_objects(graphics_driver *driver, std::vector<copy_entry> &entries) {
    // Nothing to copy counts as success without a round trip, even if the driver is null.
    if (entries.empty()) {
        return true;
    }
    // The driver works on the caller's own vector through this pointer, so no other thread may
    // resize it during the call.
    return send_sync_command(driver, make_command(opcode_copy_objects, payload::copy_objects{entries.data(),
                                                                          entries.size()})) == 0;
}

// Returns 0 on any failure, so 0 is no valid handle here. The result is written through a pointer
// to a local variable, and it is trusted only when the status is 0; the other create functions do
// the same.
handle create_bitmap(graphics_driver *driver, const vec2 &size, std::uint32_t bits_per_pixel,
    std::uint32_t depth_stencil_bits) {
    handle result = 0;
    const auto status = send_sync_command(driver,
        make_command(opcode_create_bitmap, payload::create_bitmap{size, bits_per_pixel, &result, depth_stencil_bits}));
    return status == 0 ? result : 0;
}

handle create_shader_module(graphics_driver *driver, const void *data, std::uint64_t size, std::uint32_t module_type,
    std::string *info_log) {
    handle result = 0;
    const auto status = send_sync_command(driver, make_command(opcode_create_shader_module,
                                                      payload::create_shader_module{data, size, module_type, &result,
                                                          info_log}));
    return status == 0 ? result : 0;
}

handle create_shader_program(graphics_driver *driver, handle vertex_module, handle fragment_module,
    const std::uint8_t **metadata_out, std::string *link_info) {
    handle result = 0;
    const std::uint8_t *metadata = nullptr;
    const auto status = send_sync_command(driver,
        make_command(opcode_create_shader_program,
            payload::create_shader_program{vertex_module, fragment_module, &metadata, &result, link_info}));
    if (status != 0) {
        return 0;
    }
    // The caller's pointer is set only when the program was made and metadata came with it; in all
    // other cases it keeps its old value, so it should be initialised before the call.
    if (metadata && metadata_out) {
        *metadata_out = metadata;
    }
    return result;
}

handle create_buffer(graphics_driver *driver, const void *data, std::uint64_t size, std::uint16_t usage_hint) {
    handle result = 0;
    const auto status = send_sync_command(driver,
        make_command(opcode_create_buffer, payload::create_buffer{static_cast<std::uint8_t *>(const_cast<void *>(data)),
                                               size, usage_hint, 0, &result}));
    return status == 0 ? result : 0;
}

handle create_input_descriptors(graphics_driver *driver, const input_descriptor *descriptors, std::uint32_t count) {
    handle result = 0;
    // Passed uncopied as well; `count` is the number of descriptors, not of bytes.
    auto *bytes = reinterpret_cast<std::uint8_t *>(const_cast<input_descriptor *>(descriptors));
    const auto status = send_sync_command(driver, make_command(opcode_create_input_descriptors,
                                                      payload::create_input_descriptors{bytes, count, 0, &result}));
    return status == 0 ? result : 0;
}

handle create_texture(graphics_driver *driver, std::uint8_t dimension, std::uint8_t level, std::uint16_t internal_format,
    std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size,
    const std::uint32_t (&texture_size)[3], std::uint64_t pixels_per_line, std::uint32_t alignment) {
    handle result = 0;
    // The existing handle is not set and stays 0, which asks for a new texture, while the result
    // pointer is filled in further down.
    payload::create_texture p{};
    p.dimension = dimension;
    p.level = level;
    p.internal_format = internal_format;
    p.format = format;
    p.data_type = data_type;
    p.data = static_cast<std::uint8_t *>(const_cast<void *>(data));
    p.size = size;
    p.pixels_per_line = pixels_per_line;
    p.alignment = alignment;
    std::copy_n(texture_size, 3, p.texture_size);
    p.result_handle = &result;
    const auto status = send_sync_command(driver, make_command(opcode_create_texture, p));
    return status == 0 ? result : 0;
}

handle create_renderbuffer(graphics_driver *driver, const vec2 &size, std::uint16_t format) {
    handle result = 0;
    const auto status = send_sync_command(
        driver, make_command(opcode_create_renderbuffer, payload::create_renderbuffer{size, format, 0, &result}));
    return status == 0 ? result : 0;
}

// Both colour arrays are read through the caller's pointers and must hold color_count entries
// each. Face indices are recorded as unsigned, so -1 arrives as 0xFFFFFFFF.
handle create_framebuffer(graphics_driver *driver, const handle *color_buffers, const std::int32_t *color_face_indices,
    std::uint32_t color_count, handle depth_buffer, std::int32_t depth_face_index, handle stencil_buffer,
    std::int32_t stencil_face_index) {
    handle result = 0;
    const auto status = send_sync_command(driver,
        make_command(opcode_create_framebuffer,
            payload::create_framebuffer{color_buffers, color_face_indices, color_count, depth_buffer, stencil_buffer,
                static_cast<std::uint32_t>(depth_face_index), static_cast<std::uint32_t>(stencil_face_index),
                &result}));
    return status == 0 ? result : 0;
}

bool read_bitmap(graphics_driver *driver, handle bitmap, const vec2 &position, const vec2 &size,
    std::uint32_t bits_per_pixel, void *destination) {
    const auto status = send_sync_command(driver, make_command(opcode_read_bitmap,
                                                      payload::read_bitmap{bitmap, position, size, bits_per_pixel,
                                                          destination}));
    // A null driver answers -1 and a stopped one leaves -100: neither read anything.
    return status > 0;
}

// The bits-per-pixel field carries the read_bitmap_bgra32 marker in place of a depth, and the row
// length in bytes and the flags, which read_bitmap leaves unset, are filled in. As there, only a
// status above 0 means pixels were read, unlike the create functions, where 0 is success.
bool read_bitmap_bgra32_rows(graphics_driver *driver, handle bitmap, const vec2 &position, const vec2 &size,
    void *destination, std::uint64_t row_bytes, std::uint32_t flags) {
    const auto status = send_sync_command(driver, make_command(opcode_read_bitmap,
                                                      payload::read_bitmap{bitmap, position, size, read_bitmap_bgra32,
                                                          destination, row_bytes, flags}));
    return status > 0;
}

// The status is dropped, so the caller is not told whether anything was written. A destination
// prepared beforehand keeps its contents when there is no driver.
void read_pixels(graphics_driver *driver, handle source, const vec2 &position, const vec2 &size, std::uint16_t format,
    std::uint16_t data_type, void *destination) {
    send_sync_command(driver,
        make_command(opcode_read_pixels, payload::read_pixels{source, format, data_type, position, size, destination}));
}

} // namespace ulmaro::drivers
