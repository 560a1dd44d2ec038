/*
 * Gives guest DLLs their per-thread pointer slots and copies data in and out of the EKA1 global
 * data blocks. Slot calls work on the current thread's table; the EPOC 9.1 forms first ask the
 * library manager which user library is loaded, then use the keying by handle and UID or by handle
 * alone. Block calls look the block up by id, check the guest descriptor and only then copy, so a
 * refused call changes no data.
 */
#include "kernel/svc/tls_calls.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// EPOC 9.1 has an earlier user library that keys slots by handle alone.
bool newer_user_library(kernel_system *kern) {
    hle::lib_manager *lib = kern->get_lib_manager();
    // With no library manager to ask, the newer form with a DLL UID is assumed.
    return !lib || lib->is_newer_epoc91_euser();
}

// An EKA1 DLL's global data block in host memory.
struct global_block {
    // Points at the block itself rather than a copy, so what dll_global_data_write stores here is
    // what later reads return.
    std::uint8_t *bytes;
    std::uint32_t size;
};

// Turns both failures, a zero answer from the kernel and a null data pointer, into an empty
// result, so callers can use the bytes without a further null check.
std::optional<global_block> find_block(kernel_system *kern, std::int32_t id) {
    global_block block{nullptr, 0};
    if (kern->dll_global_data(id, &block.bytes, &block.size) == 0 || !block.bytes) {
        return std::nullopt;
    }
    return block;
}

}  // namespace

// Zero means no thread, no slot or a slot stored under another UID. The guest cannot tell these
// from a slot that holds a zero pointer.
std::uint32_t dll_tls(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid) {
    kernel::thread *thr = kern->current_thread();
    const std::optional<kernel::tls_slot> slot = thr ? thr->tls_lookup_with_uid(handle, dll_uid) : std::nullopt;
    return slot ? slot->pointer : 0;
}

std::uint32_t dll_tls_eka1(kernel_system *kern, std::uint32_t handle) {
    kernel::thread *thr = kern->current_thread();
    const std::optional<kernel::tls_slot> slot = thr ? thr->tls_lookup(handle) : std::nullopt;
    return slot ? slot->pointer : 0;
}

std::uint32_t dll_tls_v91(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid) {
    // Has to make the same choice as dll_set_tls_v91, or a slot would be looked up by another key
    // than the one it was stored with.
    return newer_user_library(kern) ? dll_tls(kern, handle, dll_uid) : dll_tls_eka1(kern, handle);
}

// Changing the pointer of a handle that already has a slot works even at the limit; only a new
// handle is refused there.
std::int32_t dll_set_tls(kernel_system *kern, std::uint32_t handle, std::uint32_t dll_uid, std::uint32_t pointer) {
    kernel::thread *thr = kern->current_thread();
    if (!thr) {
        return error_no_memory;
    }
    // The kernel's own table lets a thread reach one slot past the limit; through the call a
    // thread holding the limit gets no new handle.
    if (!thr->tls_lookup(handle) && thr->tls_count() >= kernel::tls_slot_limit) {
        LOG_ERROR(kernel, "TLS slot count overloaded (10000 reached and can not grow more!)");
        return error_no_memory;
    }
    return thr->tls_create(handle, pointer, dll_uid) ? 0 : error_no_memory;
}

std::int32_t dll_set_tls_v91(kernel_system *kern, std::uint32_t handle, std::uint32_t second, std::uint32_t third) {
    if (newer_user_library(kern)) {
        return dll_set_tls(kern, handle, second, third);
    }
    // The older call has no UID and passes the pointer second. Handle 0x10 with a second argument
    // of 0x5000 stores pointer 0x5000 in slot 0x10, with the handle filling the UID field, which
    // the older lookup ignores.
    return dll_set_tls(kern, handle, handle, second);
}

// Freeing a handle without a slot does nothing, and the guest gets no result either way.
void dll_free_tls(kernel_system *kern, std::uint32_t handle) {
    if (kernel::thread *thr = kern->current_thread()) {
        thr->tls_free(handle);
    }
}

std::int32_t dll_global_data_allocated(kernel_system *kern, std::int32_t id) {
    return kern->dll_global_data(id) != 0 ? 1 : 0;
}

// Reads are cut short rather than refused, and the descriptor's new length tells the guest how
// much it got.
std::int32_t dll_global_data_read(kernel_system *kern, std::int32_t id, std::int32_t offset, std::int32_t length,
    ptr<des8> destination) {
    if (offset < 0 || length < 0) {
        return error_argument;
    }
    const std::optional<global_block> block = find_block(kern, id);
    if (!block) {
        return error_not_ready;
    }
    kernel::process *pr = kern->current_process();
    des8 *target = resolve_des<char>(pr, destination.address);
    if (!target) {
        return error_argument;
    }
    // An offset at or past the block's end reads nothing.
    const std::uint32_t from = std::min(static_cast<std::uint32_t>(offset), block->size);
    // The count is the least of the wish, the rest of the block and the descriptor's capacity. For
    // a block of 100 bytes, offset 90, length 20 and capacity 64, the rest is 10 and 10 bytes are
    // copied. As the offset was capped at the block size, the subtraction cannot go below zero.
    const std::uint32_t room = std::min(block->size - from, target->get_max_length(pr));
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(length), room);
    char *data = target->get_pointer(pr);
    if (!data) {
        return error_bad_descriptor;
    }
    std::memcpy(data, block->bytes + from, n);
    target->set_length(pr, n);
    return 0;
}

// Unlike a read, a write that does not fit is refused whole.
std::int32_t dll_global_data_write(kernel_system *kern, std::int32_t id, std::int32_t offset, ptr<desc8> source) {
    if (offset < 0) {
        return error_argument;
    }
    const std::optional<global_block> block = find_block(kern, id);
    if (!block) {
        return error_not_ready;
    }
    kernel::process *pr = kern->current_process();
    desc8 *from = resolve_desc<char>(pr, source.address);
    if (!from) {
        return error_argument;
    }
    const std::uint32_t n = from->get_length();
    // The sum is taken in 64 bits so that it cannot wrap past the check. In a block of 100 bytes,
    // offset 90 with 10 bytes just fits and with 11 is refused.
    if (std::uint64_t{static_cast<std::uint32_t>(offset)} + n > block->size) {
        return error_no_memory;
    }
    // An empty source needs no data pointer: it succeeds without copying, provided the offset is
    // within the block or at its end.
    const char *data = n ? from->get_pointer(pr) : nullptr;
    if (n && !data) {
        return error_bad_descriptor;
    }
    if (n) {
        std::memcpy(block->bytes + offset, data, n);
    }
    return 0;
}

void register_tls_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, dll_tls);
    ULMARO_REGISTER_SVC(registry, dll_tls_eka1);
    ULMARO_REGISTER_SVC(registry, dll_tls_v91);
    ULMARO_REGISTER_SVC(registry, dll_set_tls);
    ULMARO_REGISTER_SVC(registry, dll_set_tls_v91);
    ULMARO_REGISTER_SVC(registry, dll_free_tls);
    ULMARO_REGISTER_SVC(registry, dll_global_data_allocated);
    ULMARO_REGISTER_SVC(registry, dll_global_data_read);
    ULMARO_REGISTER_SVC(registry, dll_global_data_write);
}

}  // namespace ulmaro::epoc
