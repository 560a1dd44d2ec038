#pragma once

// In-memory save states: the whole machine (kernel, dispatcher, the guest's EGL graphics
// objects) kept as records in the system, with a small description each. Nothing is written
// to files.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/snapshot.h"
#include "system/components.h"

namespace ulmaro {

struct snapshot_info {
    // From the system's counter: 1 for the first record saved, never reused.
    std::uint64_t id = 0;
    // Seconds since 1970-01-01 UTC at saving.
    std::int64_t time = 0;
    // 4 bytes per pixel, rows top to bottom; null when none was taken.
    std::shared_ptr<std::vector<std::uint8_t>> thumbnail;
    std::int32_t thumbnail_width = 0;
    std::int32_t thumbnail_height = 0;
};

// One saved state; moved into and out of the list, never copied there.
struct snapshot_record {
    std::shared_ptr<kernel::snapshot> kernel;
    // Null when the system had no dispatcher.
    std::unique_ptr<dispatcher_snapshot> dispatcher;
    // Null when the system had no dispatcher or no graphics driver.
    std::shared_ptr<egl_snapshot> egl;
    snapshot_info info;

    snapshot_record() = default;
    snapshot_record(snapshot_record &&) = default;
    snapshot_record &operator=(snapshot_record &&) = default;

    // What a load applies: the kernel and EGL parts shared, the dispatcher part duplicated.
    snapshot_record copy() const {
        snapshot_record made;
        made.kernel = kernel;
        made.dispatcher = dispatcher ? dispatcher->clone() : nullptr;
        made.egl = egl;
        made.info = info;
        return made;
    }
};

enum save_state_result : int {
    state_done = 0,
    // The time base is not paused.
    state_not_paused = 1,
    // No kernel or time base yet, or a start-up process is still pending.
    state_busy = 2,
    // No such record, it holds no kernel part, or the kernel was reset since.
    state_stale = 3,
    // The record's graphics or kernel objects differ from the machine's.
    state_mismatch = 4,
    // No EGL copy can be made, or the graphics could not be restored (the load was undone).
    state_graphics_failed = 5,
    // The record's guest memory does not fit the device's RAM beside what is held outside it;
    // nothing changed.
    state_no_memory = 6,
};

}  // namespace ulmaro
