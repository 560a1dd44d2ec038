#include "mem/guest_memory.h"

#include <algorithm>
#include <cstring>

#include "common/call_charge.h"
#include "mem/address_space.h"
#include "mem/control_base.h"

namespace ulmaro::mem {

namespace {

// Whether every piece allows the access: a write needs read permission too, the host having no
// write-only protection.
bool allows(const page_entry *entry, std::uint32_t perm) {
    if (!entry || !entry->host) {
        return false;
    }
    if ((entry->perm & perm) != perm) {
        return false;
    }
    return !(perm & permission_write) || (entry->perm & permission_read);
}

// The bytes host code moves through guest memory count toward the guest call it serves.
bool charged(bool moved, std::uint32_t size) {
    if (moved) {
        common::call_charge::add(std::uint64_t{size} * common::call_charge::byte_ns);
    }
    return moved;
}

}  // namespace

guest_memory::guest_memory(control_base *control, int id) : control_(control), id_(id) {
    if (control_) {
        flat_ = control_->flat_of(id < 1 ? 0 : id);
    }
}

std::uint8_t *guest_memory::page_host(std::uint32_t address, std::uint32_t perm) const {
    if (flat_) {
        const std::uint32_t index = address >> flat_page_bits;
        const std::uint32_t page_perm = flat_->permission(index);
        std::uint8_t *host = (*flat_->readable())[index];
        if (host) {
            return (page_perm & perm) == perm ? host : nullptr;
        }
    }
    // Pages the flat view leaves out (absent, not readable, or split between directories).
    const page_entry *entry = control_->get_page_entry(id_, address);
    return allows(entry, perm) ? entry->host : nullptr;
}

template <typename Visit>
bool guest_memory::for_each_piece(std::uint32_t address, std::uint32_t size, std::uint32_t perm, Visit &&visit) const {
    if (size == 0) {
        return true;
    }
    if (!control_ || std::uint64_t{address} + size > address_space_size) {
        return false;
    }
    const std::uint32_t page_mask = control_->page_mask;
    const std::uint32_t page_size = page_mask + 1;
    // Ranges of up to this many pages keep their resolved pages, so each is looked up once.
    constexpr std::uint32_t kept_pages = 16;
    std::uint8_t *kept[kept_pages];
    const std::uint64_t last = std::uint64_t{address} + size - 1;
    const auto pages = static_cast<std::uint32_t>((last >> control_->page_shift) - (address >> control_->page_shift) + 1);
    // Check the whole range first, so a failure changes nothing.
    std::uint32_t page_address = address & ~page_mask;
    for (std::uint32_t i = 0; i < pages; ++i, page_address += page_size) {
        std::uint8_t *host = page_host(page_address, perm);
        if (!host) {
            return false;
        }
        if (i < kept_pages) {
            kept[i] = host;
        }
    }
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; done < size; ++i) {
        const std::uint32_t a = address + done;
        const std::uint32_t offset = a & page_mask;
        const std::uint32_t piece = std::min(size - done, page_size - offset);
        std::uint8_t *host = (i < kept_pages ? kept[i] : page_host(a & ~page_mask, perm)) + offset;
        visit(host, done, piece);
        done += piece;
    }
    return true;
}

bool guest_memory::read(std::uint32_t address, void *dest, std::uint32_t size) const {
    auto *out = static_cast<std::uint8_t *>(dest);
    return charged(for_each_piece(address, size, permission_read,
                       [&](std::uint8_t *host, std::uint32_t done, std::uint32_t piece) {
                           std::memcpy(out + done, host, piece);
                       }),
        size);
}

bool guest_memory::write(std::uint32_t address, const void *src, std::uint32_t size) const {
    const auto *in = static_cast<const std::uint8_t *>(src);
    return charged(for_each_piece(address, size, permission_write,
                       [&](std::uint8_t *host, std::uint32_t done, std::uint32_t piece) {
                           std::memcpy(host, in + done, piece);
                       }),
        size);
}

bool guest_memory::resolve(std::uint32_t address, std::uint32_t size, std::uint32_t perm,
                           std::vector<host_span> &spans) const {
    std::vector<host_span> found;
    const bool ok = for_each_piece(address, size, perm, [&](std::uint8_t *host, std::uint32_t, std::uint32_t piece) {
        if (!found.empty() && found.back().data + found.back().size == host) {
            found.back().size += piece;
        } else {
            found.push_back({host, piece});
        }
    });
    if (charged(ok, size)) {
        spans = std::move(found);
    }
    return ok;
}

std::uint8_t *guest_memory::resolve_contiguous(std::uint32_t address, std::uint32_t size, std::uint32_t perm) const {
    // An empty range still names a host address: it is checked as the byte there, so that no
    // caller gets a pointer into a page the access is not allowed on.
    if (size == 0) {
        size = 1;
    }
    std::uint8_t *start = nullptr;
    std::uint8_t *next = nullptr;
    bool contiguous = true;
    const bool ok = for_each_piece(address, size, perm, [&](std::uint8_t *host, std::uint32_t, std::uint32_t piece) {
        if (!start) {
            start = host;
        } else if (host != next) {
            contiguous = false;
        }
        next = host + piece;
    });
    return charged(ok && contiguous, size) ? start : nullptr;
}

bool guest_memory::accessible(std::uint32_t address, std::uint32_t size, std::uint32_t perm) const {
    return for_each_piece(address, size, perm, [](std::uint8_t *, std::uint32_t, std::uint32_t) {});
}

bool guest_memory::copy(const guest_memory &from, std::uint32_t from_address, const guest_memory &to,
                        std::uint32_t to_address, std::uint32_t size) {
    if (!from.accessible(from_address, size, permission_read) || !to.accessible(to_address, size, permission_write)) {
        return false;
    }
    // Overlapping ranges of one address space go through a copy, so no piece reads bytes an
    // earlier piece already wrote.
    const bool same_space = from.control_ == to.control_ && from.id_ == to.id_;
    if (same_space && std::uint64_t{from_address} < std::uint64_t{to_address} + size &&
        std::uint64_t{to_address} < std::uint64_t{from_address} + size) {
        std::vector<std::uint8_t> bytes(size);
        return from.read(from_address, bytes.data(), size) && to.write(to_address, bytes.data(), size);
    }
    const std::uint32_t from_mask = from.control_->page_mask;
    const std::uint32_t to_mask = to.control_->page_mask;
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t src = from_address + done;
        const std::uint32_t dst = to_address + done;
        const std::uint32_t piece =
            std::min({size - done, from_mask + 1 - (src & from_mask), to_mask + 1 - (dst & to_mask)});
        std::memcpy(to.page_host(dst & ~to_mask, permission_write) + (dst & to_mask),
                    from.page_host(src & ~from_mask, permission_read) + (src & from_mask), piece);
        done += piece;
    }
    return charged(true, size);
}

}  // namespace ulmaro::mem
