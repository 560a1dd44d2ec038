/*
 * Hands out page-rounded ranges of one growing memory file and maps their pages again at other
 * addresses. allocate appends to the file and records each range by its host base; release, owns
 * and map_alias look ranges up in that map, under the same lock. Host addresses are turned into
 * file offsets by segments, which must be called with the lock held.
 */
#include "common/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "common/log.h"
#include "common/virtual_memory.h"

namespace ulmaro::common {

namespace {

std::size_t round_to_pages(std::size_t size) {
    const std::size_t page = get_host_page_size();
    // The mask works because a page size is a power of two: with 4096-byte pages, 1 and 4096 give
    // 4096, 4097 gives 8192.
    return (size + page - 1) & ~(page - 1);
}

bool page_aligned(const void *address) {
    return (reinterpret_cast<std::uintptr_t>(address) & (get_host_page_size() - 1)) == 0;
}

}  // namespace

shared_memory::shared_memory() {
    fd_ = memfd_create("ulmaro-guest-memory", MFD_CLOEXEC);
    if (fd_ < 0) {
        LOG_WARN(common, "No host memory file for guest memory; the recompiler will not map it directly");
    }
}

shared_memory::~shared_memory() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::uint8_t *shared_memory::allocate(std::size_t size) {
    if (fd_ < 0 || size == 0) {
        return nullptr;
    }
    size = round_to_pages(size);
    std::lock_guard guard(lock_);
    const std::uint64_t offset = file_end_;
    if (ftruncate(fd_, static_cast<off_t>(offset + size)) != 0) {
        LOG_ERROR(common, "Unable to grow the guest memory file to {} bytes", offset + size);
        return nullptr;
    }
    void *base = mmap(nullptr, size, PROT_NONE, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        return nullptr;
    }
    // The end moves on only once the mapping stands, so a failed attempt leaves its offset to the
    // next call.
    file_end_ = offset + size;
    auto *bytes = static_cast<std::uint8_t *>(base);
    ranges_[bytes] = range{size, offset};
    return bytes;
}

void shared_memory::release(std::uint8_t *base, std::size_t size) {
    std::lock_guard guard(lock_);
    const auto found = ranges_.find(base);
    if (found == ranges_.end()) {
        LOG_ERROR(common, "Release of host memory that is not guest memory: {}", static_cast<void *>(base));
        return;
    }
    const range r = found->second;
    if (round_to_pages(size) != r.size) {
        LOG_WARN(common, "Guest memory released with size {} instead of {}", size, r.size);
    }
    // The recorded size counts, not the caller's, so a wrong size still unmaps the whole range.
    // Keeping the file's length leaves later ranges at their offsets.
    munmap(base, r.size);
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.offset), static_cast<off_t>(r.size));
    ranges_.erase(found);
}

bool shared_memory::owns(const std::uint8_t *host, std::size_t size) const {
    std::lock_guard guard(lock_);
    return segments(host, size, nullptr);
}

// Splits [host, host + size) into the pieces that fall in successive ranges (the host may have
// placed two ranges side by side); false when some byte lies in none.
bool shared_memory::segments(const std::uint8_t *host, std::size_t size, std::vector<segment> *out) const {
    while (size > 0) {
        // The range that may hold host is the last one starting at or below it, hence one step
        // back from upper_bound. With 0x2000 bytes at 0x10000 (offset 0) and 0x1000 at 0x12000
        // (offset 0x2000), asking for 0x2000 bytes from 0x11000 gives the pieces {0x1000, 0x1000}
        // and {0x2000, 0x1000}.
        auto after = ranges_.upper_bound(host);
        if (after == ranges_.begin()) {
            return false;
        }
        const auto &[base, r] = *std::prev(after);
        if (host >= base + r.size) {
            return false;
        }
        const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(base + r.size - host));
        if (out) {
            out->push_back({static_cast<std::size_t>(host - base) + r.offset, n});
        }
        host += n;
        size -= n;
    }
    return true;
}

bool shared_memory::map_alias(std::uint8_t *dest, const std::uint8_t *host, std::size_t size,
    std::uint32_t prot) const {
    const int host_prot = translate_protection(prot);
    if (fd_ < 0 || size == 0 || host_prot < 0 || !page_aligned(dest) || !page_aligned(host) ||
        (size & (get_host_page_size() - 1)) != 0) {
        return false;
    }
    // All pieces are found before the first is mapped, so an unowned byte late in the range fails
    // before dest changes.
    std::vector<segment> pieces;
    {
        std::lock_guard guard(lock_);
        if (!segments(host, size, &pieces)) {
            return false;
        }
    }
    for (const segment &piece : pieces) {
        if (mmap(dest, piece.size, host_prot, MAP_SHARED | MAP_FIXED, fd_, static_cast<off_t>(piece.offset)) ==
            MAP_FAILED) {
            return false;
        }
        dest += piece.size;
    }
    return true;
}

}  // namespace ulmaro::common
