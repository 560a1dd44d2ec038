/*
 * Moves data between a buffer of the calling process and a descriptor in another thread's process.
 * The message calls find the client descriptor through a message argument and keep the message
 * referenced meanwhile; the thread calls take its address and a thread handle. Both paths resolve
 * the two sides first and end in do_ipc_copy, which checks the ranges, moves the bytes and sets
 * the client's length after a write. Where the local side is a descriptor, the caller of
 * do_ipc_copy sets its length after a successful read.
 */
#include "kernel/svc/ipc_copy_calls.h"

#include <algorithm>
#include <optional>

#include "kernel/ipc.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/thread.h"
#include "mem/address_space.h"

namespace ulmaro::epoc {

namespace {

bool writes_client(std::uint32_t flags) {
    return (flags & ipc_copy_write) != 0;
}

// The local descriptor at the address in the calling process; for a read, which sets its length,
// with its header writable, and `target` then receives it as one to be written.
template <typename T>
desc_base *resolve_local(kernel::process *pr, std::uint32_t address, bool write, des<T> *&target) {
    // A write leaves `target` null, so callers may use it only for a read. For a read both results
    // are the same descriptor, and checking the returned pointer covers `target` too.
    target = write ? nullptr : resolve_des<T>(pr, address);
    return write ? resolve_desc<T>(pr, address) : target;
}

// Holds a message for the length of a call.
class message_hold {
public:
    // The message is dereferenced at once, so it must be known to be non-null before a hold is
    // made.
    explicit message_hold(kernel::ipc_msg *msg) : msg(msg) { msg->ref(); }
    ~message_hold() { msg->unref(); }
    // A copied hold would drop two references for the one taken.
    message_hold(const message_hold &) = delete;
    message_hold &operator=(const message_hold &) = delete;

private:
    kernel::ipc_msg *msg;
};

// The message and its argument's client descriptor, checked in the order both
// message forms share; the error code when one of them does not do.
struct message_side {
    // The header pointer and the guest address travel together: the copy reads type and length
    // through the first, and works out the data address from the second.
    ipc_copy_info record{};
    desc_base *client = nullptr;
    std::uint32_t client_address = 0;
};

// Fills `side` and answers 0, or an error code. The index must already lie in 0 to 3, since it
// goes straight into the argument array.
std::int32_t check_message_side(kernel_system *kern, kernel::ipc_msg *msg, std::int32_t index, ptr<ipc_copy_info> info,
    message_side &side) {
    if (!msg->args.is_descriptor(index)) {
        return error_argument;
    }
    kernel::process *pr = kern->current_process();
    // The record is read once into host memory, so the direction, width and address used later all
    // come from the same reading.
    if (!pr || !pr->has_address_space() || !pr->get_memory().read_value(info.address, side.record)) {
        return error_argument;
    }
    side.client_address = msg->args.args[index];
    // A constant client descriptor is resolved too: the copy refuses to write it with -38.
    side.client = resolve_desc<char>(msg->sender->owning_process(), side.client_address);
    return side.client ? 0 : error_argument;
}

// The EKA1 forms hand over a local descriptor: its data, and its length for a
// write or its maximum length for a read.
ipc_copy_request local_descriptor_request(kernel::process *pr, const desc_base *local, std::uint32_t address,
    std::uint32_t flags) {
    // A read offers the maximum length, not the present one: a local buffer of maximum 16 that now
    // holds 3 units can receive 16.
    const bool write = writes_client(flags);
    return ipc_copy_request{local->data_address(address).value_or(0),
        static_cast<std::int32_t>(write ? local->get_length() : local->get_max_length(pr)), flags};
}

// `T` and the 16-bit flag must agree: `T` selects how both descriptors are resolved, the flag how
// many bytes a unit takes. A read answers the count of units, a write 0.
template <typename T>
std::int32_t thread_ipc_copy(kernel_system *kern, std::uint32_t remote, std::uint32_t local_address,
    std::int32_t offset, std::uint32_t thread_handle, std::uint32_t flags) {
    auto *thr = kern->get<kernel::thread>(thread_handle);
    if (!thr) {
        return error_bad_handle;
    }
    if (offset < 0) {
        return error_argument;
    }
    const bool write = writes_client(flags);
    desc_base *client = resolve_desc<T>(thr->owning_process(), remote);
    kernel::process *pr = kern->current_process();
    des<T> *local_target = nullptr;
    desc_base *local = resolve_local<T>(pr, local_address, write, local_target);
    if (!client || !local) {
        return error_argument;
    }
    const std::int32_t result =
        do_ipc_copy(kern, thr, client, remote, local_descriptor_request(pr, local, local_address, flags), offset);
    // The length is set only after the copy has succeeded, so a failed read keeps the old one. A
    // read of no units sets it to 0.
    if (!write && result >= 0) {
        local_target->set_length(pr, static_cast<std::uint32_t>(result));
    }
    return result;
}

// The checks both message forms share, in their order: runs `copy` with the
// message held and its client descriptor resolved, or answers the first
// check's error.
template <typename Copy>
std::int32_t with_message_side(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    ptr<ipc_copy_info> info, Copy &&copy) {
    // The cast folds both bounds into one comparison: -1 becomes 0xFFFFFFFF and is refused just as
    // 4 is.
    if (!info || static_cast<std::uint32_t>(index) > 3) {
        return error_argument;
    }
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(message_handle));
    if (!msg) {
        return error_bad_handle;
    }
    // The hold outlives `copy`, which still uses the message's sender and the client descriptor;
    // each return below releases it.
    const message_hold hold(msg);
    message_side side;
    if (const std::int32_t error = check_message_side(kern, msg, index, info, side)) {
        return error;
    }
    return copy(msg, side);
}

// The EKA1 message form: the record names a local descriptor, whose length a read sets.
std::int32_t eka1_message_copy(kernel_system *kern, kernel::ipc_msg *msg, const message_side &side,
    std::int32_t offset) {
    // Both descriptors are resolved as char here whatever the record's flags say; the unit size
    // comes from the 16-bit flag alone, inside do_ipc_copy.
    kernel::process *pr = kern->current_process();
    const bool write = writes_client(side.record.flags);
    des<char> *local_target = nullptr;
    desc_base *local = resolve_local<char>(pr, side.record.local, write, local_target);
    if (!local) {
        return error_argument;
    }
    const std::int32_t result = do_ipc_copy(kern, msg->sender, side.client, side.client_address,
        local_descriptor_request(pr, local, side.record.local, side.record.flags), offset);
    if (result < 0) {
        return result;
    }
    if (!write) {
        local_target->set_length(pr, static_cast<std::uint32_t>(result));
    }
    // The count is not returned: after a read the server finds it in its local descriptor's
    // length.
    return 0;
}

}  // namespace

// `client` must not be null, while `other` may be and then gives error_argument. All checks and
// the move itself come before the client's header is changed.
std::int32_t do_ipc_copy(kernel_system *kern, kernel::thread *other, desc_base *client, std::uint32_t client_address,
    const ipc_copy_request &request, std::int32_t offset) {
    if (offset < 0 || request.local_length < 0) {
        return error_argument;
    }
    if (client->get_descriptor_type() > des_type::ptr_to_buf) {
        return error_bad_descriptor;
    }
    const bool write = writes_client(request.flags);
    kernel::process *client_pr = other ? other->owning_process() : nullptr;
    // A client's constant descriptor (TBufC, TPtrC) is read, never written: its length is all
    // the room it has, and its data may be the client's constants.
    des<char> *target = write && client_pr ? resolve_des<char>(client_pr, client_address) : nullptr;
    // This stands before the test of `target`, so a constant descriptor gets error_bad_descriptor
    // and not error_argument.
    if (write && !client->is_modifiable()) {
        return error_bad_descriptor;
    }
    kernel::process *local_pr = kern->current_process();
    if (!client_pr || !client_pr->has_address_space() || !local_pr || !local_pr->has_address_space() ||
        (write && !target)) {
        return error_argument;
    }
    const std::int64_t unit = (request.flags & ipc_copy_16bit) ? 2 : 1;
    const std::int64_t length = client->get_length();
    std::int64_t units = 0;
    if (write) {
        // With a maximum of 10 and offset 8 the room is 2, so writing 3 units overflows. An offset
        // beyond the maximum makes the room negative, which refuses even an empty write. The
        // second test keeps the resulting length within what the header's length field can hold.
        const std::int64_t room = std::int64_t{client->get_max_length(client_pr)} - offset;
        if (request.local_length > room || offset + std::int64_t{request.local_length} > des_length_mask) {
            return error_overflow;
        }
        units = request.local_length;
    } else {
        // Nothing lies past the client's length to read from.
        if (offset > length) {
            return error_argument;
        }
        // A client length of 10, offset 4 and a local buffer of 20 give 6 units. An offset equal
        // to the length is allowed and gives 0.
        units = std::min<std::int64_t>(length - offset, request.local_length);
    }
    // An empty copy skips this block, so neither data address matters to it.
    if (units > 0) {
        // The sum is made in 64 bits so that a range near the top of the address space cannot wrap
        // to a low address. With 16-bit units, offset 4 starts 8 bytes into the data.
        const std::uint64_t client_at = std::uint64_t{*client->data_address(client_address)} + offset * unit;
        const std::uint64_t bytes = units * unit;
        if (client_at + bytes > mem::address_space_size) {
            return error_argument;
        }
        const mem::guest_memory client_memory = client_pr->get_memory();
        const mem::guest_memory local_memory = local_pr->get_memory();
        const auto at = static_cast<std::uint32_t>(client_at);
        const auto size = static_cast<std::uint32_t>(bytes);
        const bool copied = write ? mem::guest_memory::copy(local_memory, request.local, client_memory, at, size)
                                  : mem::guest_memory::copy(client_memory, at, local_memory, request.local, size);
        if (!copied) {
            return error_argument;
        }
    }
    // The new length ends where the write ended, even if the client held more: length 10, offset 2
    // and 3 units leave 5. An empty write at offset 4 sets it to 4.
    if (write) {
        target->set_length(client_pr, static_cast<std::uint32_t>(offset + units));
        return 0;
    }
    // The count never exceeds `local_length`, so it fits the 32-bit result.
    return static_cast<std::int32_t>(units);
}

// The record gives a plain address and length, so no local header is updated and the returned
// count is the only report of how much was read.
std::int32_t message_ipc_copy(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    ptr<ipc_copy_info> info, std::int32_t offset) {
    return with_message_side(kern, message_handle, index, info, [&](kernel::ipc_msg *msg, message_side &side) {
        const ipc_copy_request request{side.record.local, side.record.local_length, side.record.flags};
        return do_ipc_copy(kern, msg->sender, side.client, side.client_address, request, offset);
    });
}

std::int32_t message_ipc_copy_eka1(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    ptr<ipc_copy_info> info, std::int32_t offset) {
    return with_message_side(kern, message_handle, index, info, [&](kernel::ipc_msg *msg, message_side &side) {
        return eka1_message_copy(kern, msg, side, offset);
    });
}

std::int32_t thread_read_ipc_to_des8(kernel_system *kern, std::uint32_t remote, ptr<des<char>> local,
    std::int32_t offset, std::uint32_t thread_handle) {
    return thread_ipc_copy<char>(kern, remote, local.address, offset, thread_handle, 0);
}

std::int32_t thread_read_ipc_to_des16(kernel_system *kern, std::uint32_t remote, ptr<des<char16_t>> local,
    std::int32_t offset, std::uint32_t thread_handle) {
    return thread_ipc_copy<char16_t>(kern, remote, local.address, offset, thread_handle, ipc_copy_16bit);
}

// The local side is only the source here, so a constant descriptor is accepted.
std::int32_t thread_write_ipc_to_des8(kernel_system *kern, std::uint32_t remote, ptr<desc<char>> local,
    std::int32_t offset, std::uint32_t thread_handle) {
    return thread_ipc_copy<char>(kern, remote, local.address, offset, thread_handle, ipc_copy_write);
}

std::int32_t thread_write_ipc_to_des16(kernel_system *kern, std::uint32_t remote, ptr<desc<char16_t>> local,
    std::int32_t offset, std::uint32_t thread_handle) {
    return thread_ipc_copy<char16_t>(kern, remote, local.address, offset, thread_handle,
        ipc_copy_write | ipc_copy_16bit);
}

// do_ipc_copy is not registered: it takes host pointers, which a guest cannot supply.
void register_ipc_copy_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, message_ipc_copy);
    ULMARO_REGISTER_SVC(registry, message_ipc_copy_eka1);
    ULMARO_REGISTER_SVC(registry, thread_read_ipc_to_des8);
    ULMARO_REGISTER_SVC(registry, thread_read_ipc_to_des16);
    ULMARO_REGISTER_SVC(registry, thread_write_ipc_to_des8);
    ULMARO_REGISTER_SVC(registry, thread_write_ipc_to_des16);
}

}  // namespace ulmaro::epoc
