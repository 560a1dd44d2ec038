/*
 * Gives host functions checked access to guest memory. A byte range is used in place when it is
 * contiguous on the host; otherwise its pieces are gathered into a copy, which commit writes back.
 * Strings and readable lengths are instead walked page by page in the current process's memory.
 */
#include "dispatch/guest_call.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/address_space.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

kernel::process *current_process_of(system *sys) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    return kern ? kern->current_process() : nullptr;
}

// Texts and readable lengths are looked at one guest page at a time.
constexpr std::uint32_t text_piece = mem::min_page_size;

}  // namespace

bool guest_bytes::resolve(const mem::guest_memory &memory, std::uint32_t address, std::uint32_t size,
    bool writable) {
    size_ = 0;
    in_place_ = nullptr;
    pieces_.clear();
    copy_.clear();
    // An empty range succeeds even at address 0, so this test has to come before the null test.
    if (size == 0) {
        return true;
    }
    const std::uint32_t perm = mem::permission_read | (writable ? mem::permission_write : 0);
    if (address == 0) {
        return false;
    }
    // The common case takes no host memory at all.
    if ((in_place_ = memory.resolve_contiguous(address, size, perm))) {
        size_ = size;
        return true;
    }
    if (!memory.resolve(address, size, perm, pieces_)) {
        pieces_.clear();
        return false;
    }
    size_ = size;
    copy_.resize(size);
    // The pieces are packed in guest order: sizes 16 and 32 land at copy offsets 0 and 16.
    std::uint32_t at = 0;
    for (const mem::host_span &piece : pieces_) {
        std::memcpy(copy_.data() + at, piece.data, piece.size);
        at += piece.size;
    }
    return true;
}

void guest_bytes::commit(std::uint32_t count) {
    // Writes to an in-place range have already reached guest memory.
    if (in_place_) {
        return;
    }
    std::uint32_t at = 0;
    for (const mem::host_span &piece : pieces_) {
        if (at >= count) {
            break;
        }
        // The last piece may be written in part: with pieces of 16 and 32 bytes and a count of 20,
        // 16 bytes go to the first and 4 to the second.
        const std::uint32_t n = std::min(piece.size, count - at);
        std::memcpy(piece.data, copy_.data() + at, n);
        at += n;
    }
}

guest_call::guest_call(kernel::process *pr, range_error error)
    : process_(pr && pr->has_address_space() ? pr : nullptr)
    , memory_(process_)
    , error_(error) {}

// A process without an address space is treated as no process at all.
void guest_call::look_up() const {
    kernel::process *pr = current_process_of(sys_);
    sys_ = nullptr;
    process_ = pr && pr->has_address_space() ? pr : nullptr;
    memory_ = process_;
}

std::uint64_t guest_call::readable_length(std::uint32_t address, std::uint64_t length) const {
    if (!process() || address == 0) {
        return 0;
    }
    const mem::guest_memory memory = process_->get_memory();
    std::uint64_t done = 0;
    while (done < length) {
        // The sum is 64-bit so that a range running past the top of the guest's address space ends
        // there instead of wrapping to 0.
        const std::uint64_t at = std::uint64_t{address} + done;
        if (at > 0xFFFFFFFFu) {
            break;
        }
        // The first piece ends at a page boundary, so the result is the readable run from the
        // address up to the first page that fails, never more than the length asked for.
        const std::uint64_t piece = std::min<std::uint64_t>(length - done, text_piece - (at % text_piece));
        if (!memory.accessible(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(piece),
                mem::permission_read)) {
            break;
        }
        done += piece;
    }
    return done;
}

bool guest_call::read_string(std::uint32_t address, std::uint32_t limit, std::string &out) const {
    out.clear();
    if (!process() || address == 0) {
        return checked(false);
    }
    const mem::guest_memory memory = process_->get_memory();
    std::uint64_t at = address;
    while (at <= 0xFFFFFFFFu) {
        // Going no further than the page's end lets a string that stops just before unreadable
        // memory still be read.
        const std::uint32_t piece = text_piece - static_cast<std::uint32_t>(at % text_piece);
        const std::uint8_t *host =
            memory.resolve_contiguous(static_cast<std::uint32_t>(at), piece, mem::permission_read);
        if (!host) {
            break;
        }
        const auto *nul = static_cast<const std::uint8_t *>(std::memchr(host, 0, piece));
        const std::size_t length = nul ? static_cast<std::size_t>(nul - host) : piece;
        // The limit leaves out the terminator, and a longer text fails rather than being cut: with
        // a limit of 8, eight characters pass and nine leave the output empty.
        if (out.size() + length > limit) {
            break;
        }
        out.append(reinterpret_cast<const char *>(host), length);
        if (nul) {
            return true;
        }
        at += piece;
    }
    out.clear();
    return checked(false);
}

bool guest_call::bytes(std::uint32_t address, std::uint64_t size, bool writable, guest_bytes &out) const {
    const std::optional<guest_extent> range = guest_range(address, 0, size, 1);
    // A zero size needs no process: the null memory handed over is not used, as resolve returns
    // first.
    if (range && range->size == 0) {
        out.resolve(mem::guest_memory(nullptr, 0), address, 0, writable);
        return true;
    }
    return checked(range && process() && out.resolve(process_->get_memory(), range->start, range->size, writable));
}

}  // namespace ulmaro::dispatch
