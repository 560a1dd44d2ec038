#pragma once

// What the kernel asks of a loaded code segment, which the code loader
// implements: a kernel object that attaches an image and its dependencies to
// processes, looks up exports and gives entry points.

#include <cstdint>
#include <tuple>
#include <vector>

#include "common/intrusive_list.h"
#include "common/path.h"
#include "kernel/kernel_obj.h"
#include "kernel/security_info.h"

namespace ulmaro::kernel {

class codeseg;
class process;
class thread;

// Attach states of a code segment in one process.
enum codeseg_attach_state : int {
    attach_state_attached = 1,
    attach_state_initialised = 2,
    attach_state_detaching = 3,
    attach_state_none = 4,   // no entry, or the entry waits in the unload queue
};

// One process's attachment of a code segment: the process keeps its entries
// in a list, and a thread holds the ones queued for a detach call.
struct codeseg_attachment {
    codeseg *seg = nullptr;
    process *pr = nullptr;
    common::intrusive_link<codeseg_attachment> process_link{this};
    common::intrusive_link<codeseg_attachment> detach_link{this};
};

class codeseg : public kernel_obj {
public:
    static constexpr object_type kind = object_type::codeseg;
    using uid_triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

    codeseg(kernel_system *kern, const std::string &name) : kernel_obj(kern, name, nullptr, global_access) {
        obj_type = kind;
    }

    // Maps the image and its dependencies into the process (code, data, BSS),
    // relocated and with imports patched.
    virtual void attach(process *pr, bool forced) = 0;
    virtual int attach_state(process *pr) = 0;
    // Appends the entry points of this segment and of its unmarked
    // dependencies (marking them).
    virtual void collect_entry_points(process *pr, std::vector<std::uint32_t> &points, bool only_entry,
        bool dependencies) = 0;
    // Immediately, or through the unload queue.
    virtual void detach(process *pr, bool immediate) = 0;
    virtual std::uint32_t get_code_run_addr(process *pr, std::uint8_t **host = nullptr) = 0;
    // With a null process: the fixed entry point of ROM code. 0 when none.
    virtual std::uint32_t get_entry_point(process *pr) = 0;
    // The first attached process when the writable data can exist only once, else null.
    virtual process *get_primary_process() = 0;
    virtual bool is_attached(process *pr) = 0;
    // Export address of the 1-based ordinal in the process; 0 out of range.
    virtual std::uint32_t lookup(process *pr, std::uint32_t ordinal) = 0;
    // Drops one use of the thread's process's attachment, queueing it on the
    // thread for a detach call when none remain.
    virtual void queue_detach_for_thread(thread *thr) = 0;
    // Clears the marks of every dependency, recursively.
    virtual void unmark() = 0;
    virtual uid_triple get_uids() const = 0;
    virtual common::guest_path get_full_path() const = 0;
    virtual epoc::security_info get_security_info() const = 0;
};

// Code segments and attachments waiting to be unloaded.
class codeseg_unload_queue {
public:
    virtual ~codeseg_unload_queue() = default;
    // Detaches every queued attachment and releases every queued segment.
    virtual void flush() = 0;
    // Forgets everything queued without running it.
    virtual void clear() = 0;
};

}  // namespace ulmaro::kernel
