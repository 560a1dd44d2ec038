#pragma once

// Guest request statuses and the record in which the host side keeps a
// pending request; completing one writes the status and signals the
// requester's request semaphore once.

#include <cstdint>
#include <vector>

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::kernel {
class process;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

inline constexpr std::int32_t status_pending = static_cast<std::int32_t>(0x80000001);
// Bit of the EKA2 flags word after the status that marks it pending.
inline constexpr std::uint32_t request_flag_pending = 2;

// Guest memory; the flags word exists on EKA2 only.
struct request_status {
    std::int32_t status;
    std::uint32_t flags;
};
static_assert(sizeof(request_status) == 8);

// Writes the code into the request status at `address` in the process's
// memory (on EKA2 with the pending flag in step); false when it does not resolve.
bool write_request_status(kernel::process *pr, std::uint32_t address, std::int32_t code, bool eka2);

struct notify_info {
    std::uint32_t sts = 0;   // guest address of the request status; 0 while empty
    kernel::thread *requester = nullptr;
    std::uint8_t flags = 0;
    // The requester's unique id: a thread made later at the same address has another.
    std::uint64_t requester_uid = 0;

    notify_info() = default;
    notify_info(std::uint32_t sts, kernel::thread *requester);

    bool empty() const { return sts == 0; }
    // The requester while it is still one of the kernel's threads, found by its unique id (the
    // pointer is compared, never read); null once it has gone.
    kernel::thread *live_requester(kernel_system &kern) const;
    // Writes the code, empties the record and signals the requester once,
    // also when the address does not resolve.
    void complete(std::int32_t code);
    void mark_pending();
    void serialize(common::chunkyseri &seri);

    // For a record a kernel object keeps pending: its requester is held open
    // until the record is completed or dropped, so that a thread that ends
    // meanwhile is never reached through a stale pointer.
    void hold();
    // Completes a held record, unless its requester has ended (then the
    // record is only dropped), and lets the requester go.
    void complete_held(std::int32_t code);
    // Empties a held record without completing it and lets the requester go.
    void drop_held();
};

// Completes every held record of the list with the code, in order, and empties it. The list is
// taken first: a completion may let a requester go whose end reaches this list.
void complete_held_requests(std::vector<notify_info> &requests, std::int32_t code);
// Drops every held record of the list without completing it, and empties it.
void drop_held_requests(std::vector<notify_info> &requests);
// Completes the first held record of the list for the request status (and the requester, when
// one is given) with the code and takes it off; false when there is none.
bool cancel_held_request(std::vector<notify_info> &requests, std::uint32_t sts, const kernel::thread *requester,
    std::int32_t code);

}  // namespace ulmaro::epoc
