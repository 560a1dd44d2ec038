#pragma once

// In-memory copies of the whole kernel: every object's state, the message pool, the handle
// index, the scheduler, the kernel's tables, guest chunk memory and the timed events. A snapshot
// holds raw host pointers of kernel objects: it is valid only for the kernel that made it, until
// that kernel is reset. Capture and restore run under the kernel lock with the time base paused.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ipc.h"
#include "kernel/kernel_obj.h"
#include "mem/ntimer.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::kernel {

enum class snapshot_status : std::int32_t {
    none = 0,
    not_paused = 1,
    busy = 2,
    stale = 3,
    objects_changed = 4,
    unsupported = 5,
    // The saved guest memory, with what the chunks it does not cover hold now, would pass the
    // device's RAM.
    no_memory = 6,
};

const char *snapshot_status_name(snapshot_status status);

struct snapshot_object_entry {
    std::uint64_t uid = 0;
    std::string name;
    std::vector<std::uint64_t> values;
};

// Page states: 0 not committed, 1 committed and all zero, 2 committed with data.
struct snapshot_memory_block {
    std::uint64_t chunk_uid = 0;
    std::uint32_t bottom = 0;
    std::uint32_t top = 0;
    std::vector<std::uint8_t> page_states;
    std::vector<std::uint8_t> page_data;
};

struct snapshot {
    std::int32_t generation = 0;
    std::uint64_t time = 0;
    std::uint64_t base_time = 0;
    state_archive archive;
    std::vector<mem::ntimer::event> events;
    std::vector<snapshot_object_entry> objects;
    std::vector<snapshot_memory_block> memory;
    std::array<bool, message_pool_size> message_slots{};
    // Every mutex, semaphore and timer alive at capture, ascending.
    std::vector<std::uint64_t> volatile_uids;
};

// What the kernel keeps for its snapshots.
struct snapshot_keeper {
    std::int32_t generation = 0;
    std::vector<std::weak_ptr<snapshot>> live;
    // Retired mutexes, semaphores and timers that a live snapshot still names.
    std::vector<std::unique_ptr<kernel_obj>> deferred;
};

std::unique_ptr<snapshot_keeper> make_snapshot_keeper();

// Null with status 1 or 2 when the kernel cannot be captured now.
std::shared_ptr<snapshot> capture(kernel_system &kern, snapshot_status &status);
// Checks the whole snapshot against the kernel before it changes anything: a refusal leaves the
// kernel as it was. The snapshot is not consumed.
snapshot_status restore(kernel_system &kern, const snapshot &snap);
// Archive bytes plus every memory block's page states and page data.
std::uint64_t total_size(const snapshot &snap);
// A kernel reset: empties every live snapshot and deletes the deferred objects.
void invalidate_snapshots(kernel_system &kern);
// Called before the kernel deletes an object: a mutex, semaphore or timer that a live snapshot
// names is kept, and null returned; anything else comes back to be deleted.
std::unique_ptr<kernel_obj> retire_object(kernel_system &kern, std::unique_ptr<kernel_obj> object);

}  // namespace ulmaro::kernel
