/*
 * Keeps attach entries and code segments in two linked lists that share one byte total and one
 * count, until an item is taken back or a flush releases them all. An item counts as queued while
 * its unload_queue_link is linked, so the queueing and removing calls test that link before they
 * touch the counters. The queue holds a reference of its own on a queued segment, but takes none
 * for an attach entry.
 */
#include "kernel/codeseg_unload_queue.h"

namespace ulmaro::kernel {

void codeseg_unload_queue::make_room(std::uint64_t size) {
    // Both limits are inclusive: with 1022 items queued one more fits, with 1023 the next one
    // flushes. An item larger than the whole byte budget is still queued after the flush.
    if (total + size <= max_total_size && count + 1 <= max_count) {
        return;
    }
    flush();
}

void codeseg_unload_queue::queue_attach_entry(attached_info *entry) {
    if (entry->unload_queue_link.linked()) {
        return;
    }
    const std::uint64_t size = item_size(entry);
    make_room(size);
    attach_entries.push_front(entry->unload_queue_link);
    total += size;
    count++;
}

void codeseg_unload_queue::queue_codeseg(codeseg *seg) {
    if (seg->unload_queue_link.linked()) {
        return;
    }
    const std::uint64_t size = seg->unload_size();
    // Comes before the linking, or a flush started here would release the very segment being
    // queued.
    make_room(size);
    codesegs.push_front(seg->unload_queue_link);
    seg->add_ref();
    total += size;
    count++;
}

void codeseg_unload_queue::account_removed(std::uint64_t size) {
    total = total >= size ? total - size : 0;
    if (count > 0) {
        count--;
    }
}

void codeseg_unload_queue::remove_attach_entry(attached_info *entry) {
    if (!entry->unload_queue_link.linked()) {
        return;
    }
    entry->unload_queue_link.unlink();
    account_removed(item_size(entry));
}

void codeseg_unload_queue::remove_codeseg(codeseg *seg) {
    if (!seg->unload_queue_link.linked()) {
        return;
    }
    seg->unload_queue_link.unlink();
    account_removed(seg->unload_size());
    // Comes last, as the size above is still read from the segment and this may be its final
    // reference.
    seg->release_ref();
}

void codeseg_unload_queue::forget_codeseg(codeseg *seg) {
    if (!seg->unload_queue_link.linked()) {
        return;
    }
    seg->unload_queue_link.unlink();
    account_removed(seg->unload_size());
}

void codeseg_unload_queue::flush() {
    while (!attach_entries.empty()) {
        // New items go in at the front, so the back is the oldest.
        attached_info *entry = attach_entries.back();
        entry->unload_queue_link.unlink();
        // Counted out as it goes, so that segments these detaches queue cannot start another flush.
        account_removed(item_size(entry));
        entry->seg->detach_entry(entry);
    }
    while (!codesegs.empty()) {
        codeseg *seg = codesegs.back();
        seg->unload_queue_link.unlink();
        account_removed(seg->unload_size());
        seg->release_ref();
    }
    total = 0;
    count = 0;
}

void codeseg_unload_queue::clear() {
    attach_entries.clear();
    codesegs.clear();
    total = 0;
    count = 0;
}

}  // namespace ulmaro::kernel

namespace ulmaro::kernel {

void codeseg_unload_queue::do_state(state_archive &archive) {
    archive.link(attach_entries.head());
    archive.link(codesegs.head());
    archive.raw(total);
    archive.raw(count);
}

}  // namespace ulmaro::kernel
