/*
 * Maps the handles guest code uses to kernel objects through a growing table of slots. add picks a
 * free slot, builds a handle from the slot index, an instance number and the kind of owner, and
 * takes a reference; get_object decodes a handle to find its slot, and remove and reset give
 * references back. `records` says what is open, `handles` keeps the order of opening, and no free
 * slot may lie below `first_free`. do_state and serialize save the table and work out `first_free`
 * anew on loading.
 */
#include "kernel/object_ix.h"

#include <algorithm>

#include "common/chunkyseri.h"
#include "kernel/kernel.h"

namespace ulmaro::kernel {

namespace {

constexpr std::uint32_t instance_mask = 0x1FFF;

}  // namespace

decoded_handle decode_handle(std::uint32_t handle) {
    decoded_handle d;
    d.special = (handle & handle_special_bit) != 0;
    // A special handle never counts as a thread-table one, even with the thread bit set; its value
    // is kept whole in `raw` below.
    d.thread_table = (handle & handle_thread_bit) && !d.special;
    d.kernel_table = (handle & handle_kernel_bit) != 0;
    d.index = handle & (handle_slot_count - 1);
    d.instance = (handle >> 16) & instance_mask;
    d.no_close = (handle & handle_no_close_bit) != 0;
    if (d.special) {
        d.raw = handle;
    }
    return d;
}

object_ix::object_ix(kernel_system *kern, object_ix_owner owner)
    : uid(kern->next_uid())
    , owner(owner)
    , kern(kern) {}

std::uint32_t object_ix::make_handle(std::uint32_t index) {
    // Instance 5 in slot 3 gives 0x00050003, to which a thread or kernel table adds its bit.
    std::uint32_t handle = (static_cast<std::uint32_t>(instance_counter) << 16) & 0x1FFF0000;
    handle |= index & (handle_slot_count - 1);
    if (owner == object_ix_owner::thread) {
        handle |= handle_thread_bit;
    } else if (owner == object_ix_owner::kernel) {
        handle |= handle_kernel_bit;
    }
    handles.push_back(handle);
    return handle;
}

object_ix_record *object_ix::record_at(std::uint32_t index) {
    return index < records.size() ? &records[index] : nullptr;
}

const object_ix_record *object_ix::record_at(std::uint32_t index) const {
    return index < records.size() ? &records[index] : nullptr;
}

void object_ix::grow_to(std::uint32_t index) {
    if (index < records.size()) {
        return;
    }
    // At least doubled, to keep resizing rare: with 16 records, index 16 asks for max(17, 32, 16)
    // = 32. Growth stops at handle_slot_count, so callers must check the index against it first.
    const std::size_t wanted = std::max<std::size_t>({index + 1u, records.size() * 2, 16});
    records.resize(std::min<std::size_t>(wanted, handle_slot_count));
}

void object_ix::find_first_free() {
    first_free = 0;
    // Stops at records.size() when all are taken, which makes the next add grow the table.
    while (first_free < records.size() && !records[first_free].free) {
        first_free++;
    }
}

std::uint32_t object_ix::add(kernel_obj *object) {
    if (!object) {
        return invalid_handle;
    }
    std::uint32_t index = first_free;
    while (index < records.size() && !records[index].free) {
        index++;
    }
    if (index >= handle_slot_count) {
        // Remembered as full, so that further adds fail without a scan until remove or reset
        // lowers it.
        first_free = handle_slot_count;
        return invalid_handle;
    }
    grow_to(index);
    // Instance 0 is skipped: on slot 0 of a process table it would make the
    // handle 0, which guest code takes for "no handle".
    instance_counter = (instance_counter + 1) & instance_mask;
    // The counter is shared by all slots: after 0x1FFF comes 1, so a reused slot can repeat an old
    // handle no sooner than 8191 adds later.
    if (instance_counter == 0) {
        instance_counter = 1;
    }
    const std::uint32_t handle = make_handle(index);
    // Taken only after grow_to, since a resize can move the records.
    object_ix_record &record = records[index];
    record.free = false;
    record.handle = handle;
    record.object = object;
    object->add_ref();
    used++;
    first_free = index + 1;
    return handle;
}

kernel_obj *object_ix::get_object(std::uint32_t handle) const {
    const decoded_handle d = decode_handle(handle);
    const object_ix_record *record = record_at(d.index);
    if (!record || record->free) {
        return nullptr;
    }
    // EKA2 compares the whole handle, so a stale one for a reused slot finds nothing; elsewhere
    // the slot index alone decides.
    if (kern->is_eka2() && (handle & ~handle_no_close_bit) != record->handle) {
        return nullptr;
    }
    return record->object;
}

int object_ix::remove(std::uint32_t handle) {
    const decoded_handle d = decode_handle(handle);
    object_ix_record *found = record_at(d.index);
    if (!found || found->free || !found->object) {
        return -1;
    }
    object_ix_record &record = *found;
    // The no-close bit is not masked off as in get_object, so on EKA2 a handle carrying it is not
    // removed.
    if (kern->is_eka2() && handle != record.handle) {
        return -1;
    }
    // The slot is freed before the release: the release may destroy the owner
    // of this table, or close other handles of it.
    kernel_obj *object = record.object;
    const std::uint32_t stored = record.handle;
    record = object_ix_record{};
    used--;
    first_free = std::min(first_free, d.index);
    // May be missing: pop_last_handle takes a handle off the list while its slot stays in use.
    if (auto it = std::find(handles.begin(), handles.end(), stored); it != handles.end()) {
        handles.erase(it);
    }
    return object->release_ref() ? 1 : 0;
}

void object_ix::reset() {
    std::vector<kernel_obj *> held;
    for (object_ix_record &record : records) {
        if (!record.free) {
            if (record.object) {
                held.push_back(record.object);
            }
            record = object_ix_record{};
        }
    }
    handles.clear();
    used = 0;
    first_free = 0;
    // Nothing of the table is touched after the releases, which may destroy its owner.
    for (kernel_obj *object : held) {
        object->release_ref();
    }
}

bool object_ix::has_object(const kernel_obj *object) const {
    return std::any_of(records.begin(), records.end(),
        [object](const object_ix_record &r) { return !r.free && r.object == object; });
}

std::uint32_t object_ix::count_object(const kernel_obj *object) const {
    return static_cast<std::uint32_t>(std::count_if(records.begin(), records.end(),
        [object](const object_ix_record &r) { return !r.free && r.object == object; }));
}

std::uint32_t object_ix::pop_last_handle() {
    if (handles.empty()) {
        // 0 can stand for an empty list, because add never uses instance number 0.
        return 0;
    }
    const std::uint32_t handle = handles.back();
    handles.pop_back();
    return handle;
}

void object_ix::do_state(state_archive &archive) {
    std::vector<std::pair<std::uint32_t, object_ix_record>> slots;
    // Only taken slots are saved, each with its index, so gaps come back in the right place.
    if (!archive.loading) {
        for (std::uint32_t i = 0; i < records.size(); i++) {
            if (!records[i].free) {
                slots.emplace_back(i, records[i]);
            }
        }
    }
    archive.value(slots);
    archive.raw(instance_counter);
    archive.value(handles);
    archive.raw(used);
    if (archive.loading) {
        records.clear();
        for (const auto &[index, record] : slots) {
            // grow_to never goes past handle_slot_count, so a larger index would write outside the
            // vector.
            if (index < handle_slot_count) {
                grow_to(index);
                records[index] = record;
            }
        }
        find_first_free();
    }
}

void object_ix::serialize(common::chunkyseri &seri) {
    const common::chunkyseri_section section = seri.section("ObjectIx", 1, 1);
    if (section.version <= 0) {
        return;
    }
    seri.absorb(uid);
    seri.absorb(instance_counter);
    seri.absorb(owner);
    std::uint32_t count = static_cast<std::uint32_t>(used);
    // Must match the number of taken slots written below, since the reader takes this many
    // entries.
    seri.absorb(count);
    if (seri.mode == common::chunkyseri_mode::reading) {
        for (std::uint32_t i = 0; i < count && !seri.failed; i++) {
            std::uint32_t index = 0;
            std::uint64_t object_uid = 0;
            std::uint32_t handle = 0;
            seri.absorb(index);
            seri.absorb(object_uid);
            seri.absorb(handle);
            if (seri.failed || index >= handle_slot_count) {
                break;
            }
            grow_to(index);
            records[index].handle = handle;
            records[index].free = false;
        }
        used = count;
        find_first_free();
    } else {
        // Highest index first, so the reader's first grow_to already makes room for the rest.
        for (auto i = static_cast<std::uint32_t>(records.size()); i-- > 0;) {
            if (records[i].free) {
                continue;
            }
            std::uint32_t index = i;
            std::uint64_t object_uid = records[i].object ? records[i].object->unique_id() : 0;
            seri.absorb(index);
            seri.absorb(object_uid);
            seri.absorb(records[i].handle);
        }
    }
    std::uint32_t list_length = static_cast<std::uint32_t>(handles.size());
    seri.absorb(list_length);
    if (seri.mode == common::chunkyseri_mode::reading) {
        handles.clear();
        for (std::uint32_t i = 0; i < list_length && !seri.failed; i++) {
            std::uint32_t handle = 0;
            seri.absorb(handle);
            // Checked again after the read, so that a value from a failed read never enters the
            // list.
            if (!seri.failed) {
                handles.push_back(handle);
            }
        }
    } else {
        for (std::uint32_t &handle : handles) {
            seri.absorb(handle);
        }
    }
}

}  // namespace ulmaro::kernel
