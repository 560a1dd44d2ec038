#pragma once

// Where detached attach entries and unused code segments wait before their
// memory is given back. A queued item that is needed again is taken back off
// without reloading or relocating anything; everything queued is released at
// once when the queue grows past its byte or entry budget, or when the memory
// model has no room left for a chunk.

#include <cstdint>

#include "common/intrusive_list.h"
#include "kernel/codeseg.h"

namespace ulmaro::kernel {

class codeseg_unload_queue {
public:
    // One byte short of 8 MiB, and one entry short of 1024.
    static constexpr std::uint64_t max_total_size = 0x7FFFFF;
    static constexpr std::uint32_t max_count = 1023;

    void queue_attach_entry(attached_info *entry);
    void queue_codeseg(codeseg *seg);
    // Taking an item back changes nothing when it is not queued; the entry stays set up.
    void remove_attach_entry(attached_info *entry);
    void remove_codeseg(codeseg *seg);
    // Flushes first when an item of `size` bytes would pass a budget.
    void make_room(std::uint64_t size);
    // Detaches every queued entry, oldest first, then drops every queued
    // segment's reference (segments those detaches queued included).
    void flush();
    // Forgets everything queued without running it, for a kernel that has
    // destroyed every segment already.
    void clear();
    // A segment that goes while queued leaves the queue without another release.
    void forget_codeseg(codeseg *seg);

    // Kernel snapshots: both list heads, the queued size and the count, as raw values.
    void do_state(state_archive &archive);

    std::uint64_t total_size() const { return total; }
    std::uint32_t item_count() const { return count; }

private:
    static std::uint64_t item_size(const attached_info *entry) { return entry->seg->unload_size(); }
    void account_removed(std::uint64_t size);

    common::intrusive_list<attached_info> attach_entries;
    common::intrusive_list<codeseg> codesegs;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
};

}  // namespace ulmaro::kernel
