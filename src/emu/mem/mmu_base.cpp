/*
 * Serves a core's memory accesses by turning guest addresses into host pointers. Plain accesses
 * try the flat view of the current address space first; a miss or a page crossing goes to
 * access_split, which checks the control's page entries through resolve_slow. A successful read,
 * write or fetch then teaches the core the page, so the core can reach it without asking again.
 * The cached id and flat view must change together, which is why derived MMUs report each switch
 * through current_changed.
 */
#include "mem/mmu_base.h"

#include "common/atomic.h"
#include "common/log.h"

namespace ulmaro::mem {

mmu_base::mmu_base(control_base *control, cpu_port *core, const memory_options *conf)
    : control(control), core(core), conf(conf) {
    // Without a core no callbacks are installed, but the access methods still work when called
    // directly; they test the core before teaching it.
    if (!core) {
        return;
    }
    memory_callbacks callbacks;
    callbacks.read_8_callback = [this](std::uint32_t a, std::uint8_t *d) { return read(a, d); };
    callbacks.read_16_callback = [this](std::uint32_t a, std::uint16_t *d) { return read(a, d); };
    callbacks.read_32_callback = [this](std::uint32_t a, std::uint32_t *d) { return read(a, d); };
    callbacks.read_64_callback = [this](std::uint32_t a, std::uint64_t *d) { return read(a, d); };
    callbacks.read_code_callback = [this](std::uint32_t a, std::uint32_t *d) { return read_code(a, d); };
    callbacks.write_8_callback = [this](std::uint32_t a, std::uint8_t *v) { return write(a, v); };
    callbacks.write_16_callback = [this](std::uint32_t a, std::uint16_t *v) { return write(a, v); };
    callbacks.write_32_callback = [this](std::uint32_t a, std::uint32_t *v) { return write(a, v); };
    callbacks.write_64_callback = [this](std::uint32_t a, std::uint64_t *v) { return write(a, v); };
    callbacks.exclusive_write_8_callback = [this](std::uint32_t a, std::uint8_t v, std::uint8_t e) {
        return exclusive_write(a, v, e);
    };
    callbacks.exclusive_write_16_callback = [this](std::uint32_t a, std::uint16_t v, std::uint16_t e) {
        return exclusive_write(a, v, e);
    };
    callbacks.exclusive_write_32_callback = [this](std::uint32_t a, std::uint32_t v, std::uint32_t e) {
        return exclusive_write(a, v, e);
    };
    callbacks.exclusive_write_64_callback = [this](std::uint32_t a, std::uint64_t v, std::uint64_t e) {
        return exclusive_write(a, v, e);
    };
    // Inside the lambda a bare control would name the constructor's parameter, which is not
    // captured, so the member is reached through this.
    callbacks.page_table_callback = [this](std::int32_t id) { return this->control->page_table_of(id); };
    callbacks.host_view_callback = [this](std::int32_t id) { return this->control->host_view_of(id); };
    core->install_memory_callbacks(callbacks);
}

// Both values are replaced together: flat_ serves the fast path and current_id_ the slow one, and
// a mismatch would let one access see two address spaces. A null flat_ sends every plain access
// down the slow path.
void mmu_base::current_changed(int id) {
    current_id_ = id;
    flat_ = control->flat_of(id);
}

void mmu_base::map_range_to_cpu(std::uint32_t, std::uint32_t, std::uint8_t *, std::uint32_t) {}

// The page count is rounded down: with 4 KB pages, a size of 0x2800 unmaps two pages and leaves
// the partial third alone.
void mmu_base::unmap_range_from_cpu(std::uint32_t address, std::uint32_t size) {
    if (!core) {
        return;
    }
    const std::uint32_t page_size = control->page_mask + 1;
    for (std::uint32_t i = 0; i < size / page_size; ++i) {
        core->unmap_page(address);
        address += page_size;
    }
}

// One shared bit between perm and the page's permissions is enough, so a caller that passes read
// and execute together accepts a page that has either. The result already includes the offset
// within the page and is good up to that page's end.
std::uint8_t *mmu_base::resolve_slow(std::uint32_t address, std::uint32_t perm, page_entry **entry) {
    page_entry *found = control->get_page_entry(current_id_, address);
    if (!found || !found->host || (found->perm & perm) == 0) {
        return nullptr;
    }
    // A write needs read permission too: the host offers no write-only protection.
    if ((perm & permission_write) && !(found->perm & permission_read)) {
        return nullptr;
    }
    if (entry) {
        *entry = found;
    }
    return found->host + (address & control->page_mask);
}

// Looks the entry up again because access_split keeps just the host pointers. The core is given
// the start of the page on both the guest and host side, with the page's full permissions rather
// than those this access needed.
void mmu_base::teach(std::uint32_t address) {
    page_entry *entry = control->get_page_entry(current_id_, address);
    if (entry && entry->host && core) {
        core->map_page(address & ~control->page_mask, entry->host, entry->perm);
    }
}

// Both pieces are resolved before any byte moves, so a faulting access changes nothing.
bool mmu_base::access_split(std::uint32_t address, std::uint8_t *buffer, std::uint32_t size, bool is_write) {
    const std::uint32_t page_size = control->page_mask + 1;
    const std::uint32_t offset = address & control->page_mask;
    // With 4 KB pages, an 8-byte access at 0x1FFC has offset 0xFFC, so 4 bytes belong to this page
    // and 4 to the one at 0x2000. An access that came here because the flat view had no page may
    // fit whole, and then second stays null.
    const std::uint32_t first_size = std::min(size, page_size - offset);
    const std::uint32_t perm = is_write ? permission_write : permission_read;
    std::uint8_t *first = resolve_slow(address, perm, nullptr);
    if (!first) {
        return false;
    }
    std::uint8_t *second = nullptr;
    const std::uint32_t second_address = address + first_size;
    if (first_size < size) {
        second = resolve_slow(second_address, perm, nullptr);
        if (!second) {
            return false;
        }
    }
    if (is_write) {
        std::memcpy(first, buffer, first_size);
        if (second) {
            std::memcpy(second, buffer + first_size, size - first_size);
        }
    } else {
        std::memcpy(buffer, first, first_size);
        if (second) {
            std::memcpy(buffer + first_size, second, size - first_size);
        }
    }
    if (is_write ? (conf && conf->log_write) : (conf && conf->log_read)) {
        log_access(address, size, is_write);
    }
    // Teaching waits until the copy is done, so a failed access teaches the core nothing.
    teach(address);
    if (second) {
        teach(second_address);
    }
    return true;
}

bool mmu_base::read_code(std::uint32_t address, std::uint32_t *dest) {
    const std::uint32_t offset = address & control->page_mask;
    // A fetch that crosses a page end is put together from two pages: with 4 KB pages, offset
    // 0xFFE takes 2 bytes from each. Both pages must resolve before dest is written.
    if (offset > control->page_mask + 1 - 4) {
        std::uint8_t bytes[4];
        const std::uint32_t first_size = control->page_mask + 1 - offset;
        std::uint8_t *first = resolve_slow(address, permission_read | permission_execute, nullptr);
        std::uint8_t *second = resolve_slow(address + first_size, permission_read | permission_execute, nullptr);
        if (!first || !second) {
            return false;
        }
        std::memcpy(bytes, first, first_size);
        std::memcpy(bytes + first_size, second, 4 - first_size);
        std::memcpy(dest, bytes, 4);
        teach(address);
        teach(address + first_size);
        return true;
    }
    // Readable pages come from the flat view, as plain reads do; execute-only pages take the slow path.
    if (flat_) {
        const std::uint32_t index = address >> flat_page_bits;
        if (std::uint8_t *page = (*flat_->readable())[index]) {
            std::memcpy(dest, page + offset, 4);
            if (core) {
                core->map_page(address & ~flat_page_mask, page, flat_->permission(index));
            }
            return true;
        }
    }
    // The entry is kept along with the pointer because the core needs the page's host start and
    // permissions, not the address of this one instruction.
    page_entry *entry = nullptr;
    std::uint8_t *host = resolve_slow(address, permission_read | permission_execute, &entry);
    if (!host) {
        return false;
    }
    std::memcpy(dest, host, 4);
    if (core) {
        core->map_page(address & ~control->page_mask, entry->host, entry->perm);
    }
    return true;
}

// Works through the slow lookup alone and neither logs nor teaches the core. The swap needs one
// contiguous host location, so a value that would cross a page end is refused with -1 instead of
// being split.
template <typename T>
int mmu_base::exclusive_write(std::uint32_t address, T value, T expected) {
    if ((address & control->page_mask) > control->page_mask + 1 - sizeof(T)) {
        return -1;
    }
    std::uint8_t *host = resolve_slow(address, permission_write, nullptr);
    if (!host) {
        return -1;
    }
    // Alignment is tested on the host address, since that is what the atomic operation acts on.
    if (reinterpret_cast<std::uintptr_t>(host) % sizeof(T) == 0) {
        return common::atomic_compare_and_swap(reinterpret_cast<volatile T *>(host), value, expected) ? 1 : 0;
    }
    // The guest faults unaligned exclusives before they get here; serve one anyway, without atomicity.
    T current;
    std::memcpy(&current, host, sizeof(T));
    if (current != expected) {
        return 0;
    }
    std::memcpy(host, &value, sizeof(T));
    return 1;
}

// The size is the sizeof of the accessed type, which is 1, 2, 4 or 8 for the installed callbacks,
// so default stands for 8 bytes.
void mmu_base::log_access(std::uint32_t address, std::uint32_t size, bool is_write) {
    if (is_write) {
        switch (size) {
        case 1: LOG_TRACE(memory, "Write 1 byte to address 0x{:X}", address); break;
        case 2: LOG_TRACE(memory, "Write 2 bytes to address 0x{:X}", address); break;
        case 4: LOG_TRACE(memory, "Write 4 bytes to address 0x{:X}", address); break;
        default: LOG_TRACE(memory, "Write 8 bytes to address 0x{:X}", address); break;
        }
        return;
    }
    switch (size) {
    case 1: LOG_TRACE(memory, "Read 1 byte from address 0x{:X}", address); break;
    case 2: LOG_TRACE(memory, "Read 2 bytes from address 0x{:X}", address); break;
    case 4: LOG_TRACE(memory, "Read 4 bytes from address 0x{:X}", address); break;
    default: LOG_TRACE(memory, "Read 8 bytes from address 0x{:X}", address); break;
    }
}

// The template's body is in this source file, so other sources can link just the widths
// instantiated here; a new width needs its own line.
template int mmu_base::exclusive_write<std::uint8_t>(std::uint32_t, std::uint8_t, std::uint8_t);
template int mmu_base::exclusive_write<std::uint16_t>(std::uint32_t, std::uint16_t, std::uint16_t);
template int mmu_base::exclusive_write<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t);
template int mmu_base::exclusive_write<std::uint64_t>(std::uint32_t, std::uint64_t, std::uint64_t);

}  // namespace ulmaro::mem
