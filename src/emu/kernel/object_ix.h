#pragma once

// Guest handles and the object index that issues them. A handle is 32 bits:
// bits 0-14 the slot, bit 15 no-close, bits 16-28 the table's instance counter
// when it was issued, bit 29 the kernel's table, bit 30 a thread's table,
// bit 31 the special handles of the current process and thread.

#include <cstdint>
#include <vector>

#include "kernel/kernel_obj.h"

namespace ulmaro::kernel {

inline constexpr std::uint32_t handle_slot_count = 0x8000;
inline constexpr std::uint32_t handle_no_close_bit = 0x8000;
inline constexpr std::uint32_t handle_kernel_bit = 0x20000000;
inline constexpr std::uint32_t handle_thread_bit = 0x40000000;
inline constexpr std::uint32_t handle_special_bit = 0x80000000;
inline constexpr std::uint32_t current_process_handle = 0xFFFF8000;
inline constexpr std::uint32_t current_thread_handle = 0xFFFF8001;
inline constexpr std::uint32_t invalid_handle = 0xFFFFFFFF;

struct decoded_handle {
    bool thread_table = false;
    bool kernel_table = false;
    std::uint32_t index = 0;
    std::uint32_t instance = 0;
    bool no_close = false;
    bool special = false;
    std::uint32_t raw = 0;   // only for special handles
};

decoded_handle decode_handle(std::uint32_t handle);

// Who owns a table; decides the table bit of its handles.
enum class object_ix_owner : std::uint32_t {
    thread = 0,
    process = 1,
    kernel = 2,
};

// The guest's numbering of the tables in create, open and duplicate calls.
enum owner_type : std::int32_t {
    owner_process = 0,
    owner_thread = 1,
    owner_kernel = 2,
};

struct object_ix_record {
    kernel_obj *object = nullptr;
    std::uint32_t handle = 0;
    bool free = true;
};

class object_ix {
public:
    object_ix(kernel_system *kern, object_ix_owner owner);
    object_ix(const object_ix &) = delete;
    object_ix &operator=(const object_ix &) = delete;

    // Issues a handle to the lowest free slot and takes an open on the object;
    // invalid_handle when the table is full or the object null.
    std::uint32_t add(kernel_obj *object);
    // -1 when the handle names nothing here; else the object's release result (1 destroyed).
    int remove(std::uint32_t handle);
    // On EKA2 the handle (no-close bit aside) must be the one issued for the
    // slot; EKA1 looks at the slot alone.
    kernel_obj *get_object(std::uint32_t handle) const;
    // Releases every object once and frees every slot; the instance counter stays.
    void reset();
    bool has_object(const kernel_obj *object) const;
    std::uint32_t count_object(const kernel_obj *object) const;
    // The most recently issued handle still listed, taken off the list; 0 when none.
    std::uint32_t pop_last_handle();

    void do_state(state_archive &archive);
    // The "ObjectIx" section of the state serializer.
    void serialize(common::chunkyseri &seri);

    std::uint64_t unique_id() const { return uid; }
    object_ix_owner get_owner() const { return owner; }
    std::uint64_t used_count() const { return used; }

private:
    std::uint32_t make_handle(std::uint32_t index);

    // The record of a slot, or null beyond the records made so far.
    object_ix_record *record_at(std::uint32_t index);
    const object_ix_record *record_at(std::uint32_t index) const;
    // Makes the records up to the slot (every thread has a table, most hold a few handles).
    void grow_to(std::uint32_t index);
    void find_first_free();

    std::uint64_t uid;
    std::uint64_t instance_counter = 0;
    // Slots from 0 on, grown on demand up to handle_slot_count.
    std::vector<object_ix_record> records;
    std::vector<std::uint32_t> handles;
    object_ix_owner owner;
    std::uint64_t used = 0;
    kernel_system *kern;
    // No slot below this one is free: the search for a free slot starts here.
    std::uint32_t first_free = 0;
};

}  // namespace ulmaro::kernel
