/*
 * Forwards attaching, export lookup and detaching to a shared code segment, on which the object
 * holds a reference from construction until destroy; the `attached` flag belongs to the object,
 * not to a process, and decides whether destroy queues a detach.
 */
#include "kernel/library.h"

#include "common/log.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

library::library(kernel_system *kern, codeseg *seg)
    : kernel_obj(kern, seg->name(), nullptr, global_access)
    , seg(seg) {
    obj_type = kind;
    seg->add_ref();
}

std::vector<std::uint32_t> library::attach(process *pr) {
    if (attached) {
        return {};
    }
    // The state is read before attaching, because only a segment that had none in this process
    // yields entry points.
    const int state = seg->attach_state(pr);
    seg->attach(pr, false);
    attached = true;
    if (state != attach_state_none) {
        return {};
    }
    std::vector<std::uint32_t> points;
    seg->unmark();
    seg->get_entry_points(pr, points, true, true);
    seg->unmark();
    return points;
}

bool library::is_attached(process *pr) {
    return seg->mark_initialised(pr);
}

std::optional<std::uint32_t> library::get_export(process *pr, std::uint32_t ordinal) {
    const int state = seg->attach_state(pr);
    if (state != attach_state_attached && state != attach_state_initialised) {
        if (kern->is_eka2()) {
            LOG_WARN(kernel, "Weird behaviour: trying to lookup when codeseg is not attached on EKA2!");
        }
        seg->attach(pr, false);
        seg->unmark();
    }
    return seg->lookup(pr, ordinal);
}

int library::destroy() {
    if (attached) {
        // Without a current thread no detach is queued, but the marks and the reference are still
        // given up.
        if (thread *current = kern->current_thread()) {
            seg->queue_detach_for_thread(current);
        }
        seg->unmark();
    }
    seg->release_ref();
    return 1;
}

void library::serialize(common::chunkyseri &) {}

void library::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.raw(attached);
}

}  // namespace ulmaro::kernel
