/*
 * Keeps the flat page tables of address spaces in step with their page directories, and links
 * cores, exclusive monitor and host memory to them. The directories are the source: once entries
 * or table positions have changed there, update_flat_range or rebuild_flat copies host pointers
 * and permissions into the flat tables that page_table_of and host_view_of draw on. Monitor
 * accesses go from the core to its MMU through create_mmu. Chunk memory comes from the shared
 * memory that the views alias, or from private mappings when that is not valid.
 */
#include "mem/control_base.h"

#include <algorithm>

#include "common/virtual_memory.h"
#include "mem/mmu_base.h"

namespace ulmaro::mem {

namespace {

template <typename T>
bool monitor_read(control_base *control, cpu_port *core, std::uint32_t address, T *dest) {
    mmu_base *mmu = control->create_mmu(core);
    return mmu && mmu->read(address, dest);
}

template <typename T>
int monitor_exclusive_write(control_base *control, cpu_port *core, std::uint32_t address, T value, T expected) {
    mmu_base *mmu = control->create_mmu(core);
    // Without an MMU the answer is -1, cannot be written, and not 0, which would mean that memory
    // held another value than expected.
    return mmu ? mmu->exclusive_write(address, value, expected) : -1;
}

}  // namespace

// The page size fixes the whole geometry: with 20 page bits a section is 64 pages of 1 MiB
// (0x4000000 bytes), otherwise 256 pages of 4 KiB (0x100000 bytes). The masks and shifts must
// change together, or an address would be split into the wrong table and entry.
control_base::control_base(exclusive_monitor_port *monitor, page_table_allocator *page_tables,
                           const memory_options *conf, std::uint64_t page_bits, bool eka1_layout)
    : page_tables(page_tables),
      conf(conf),
      ram(conf ? conf->ram_bytes : 0),
      monitor(monitor),
      page_bits(page_bits),
      page_mask(page_bits == 20 ? 0xFFFFF : 0xFFF),
      index_mask(page_bits == 20 ? 0x3F : 0xFF),
      page_shift(static_cast<std::uint32_t>(page_bits)),
      directory_shift(page_bits == 20 ? 26 : 20),
      section_shift(page_bits == 20 ? 26 : 20),
      section_size(page_bits == 20 ? 0x4000000 : 0x100000),
      section_mask(page_bits == 20 ? 0x3FFFFFF : 0xFFFFF),
      section_page_shift(page_bits == 20 ? 6 : 8),
      eka1_layout(eka1_layout) {
    if (!monitor) {
        return;
    }
    // The accessors hold `this` and call the pure virtual create_mmu, so they may run only after
    // the derived model is constructed and while it lives.
    monitor_accessors accessors;
    accessors.read_8_callback = [this](cpu_port *c, std::uint32_t a, std::uint8_t *d) { return monitor_read(this, c, a, d); };
    accessors.read_16_callback = [this](cpu_port *c, std::uint32_t a, std::uint16_t *d) { return monitor_read(this, c, a, d); };
    accessors.read_32_callback = [this](cpu_port *c, std::uint32_t a, std::uint32_t *d) { return monitor_read(this, c, a, d); };
    accessors.read_64_callback = [this](cpu_port *c, std::uint32_t a, std::uint64_t *d) { return monitor_read(this, c, a, d); };
    accessors.exclusive_write_8_callback = [this](cpu_port *c, std::uint32_t a, std::uint8_t v, std::uint8_t e) {
        return monitor_exclusive_write(this, c, a, v, e);
    };
    accessors.exclusive_write_16_callback = [this](cpu_port *c, std::uint32_t a, std::uint16_t v, std::uint16_t e) {
        return monitor_exclusive_write(this, c, a, v, e);
    };
    accessors.exclusive_write_32_callback = [this](cpu_port *c, std::uint32_t a, std::uint32_t v, std::uint32_t e) {
        return monitor_exclusive_write(this, c, a, v, e);
    };
    accessors.exclusive_write_64_callback = [this](cpu_port *c, std::uint32_t a, std::uint64_t v, std::uint64_t e) {
        return monitor_exclusive_write(this, c, a, v, e);
    };
    monitor->install_memory_accessors(accessors);
}

// Defined here because the header only declares mmu_base, and destroying the owned MMUs needs the
// complete type.
control_base::~control_base() = default;

std::optional<std::uint32_t> control_base::read_page_table_window(int, int, std::uint32_t) {
    return std::nullopt;
}

bool control_base::write_page_table_window(int, int, std::uint32_t, std::uint32_t) {
    return false;
}

page_table *control_base::create_page_table() {
    return page_tables->create_page_table(page_bits);
}

// Goes by the id's own directory, not by an address, so id 0 gives the global directory's table.
flat_page_table *control_base::flat_of(int id) {
    page_directory *dir = find_directory(id);
    return dir && dir->flat && dir->flat->valid() ? dir->flat.get() : nullptr;
}

host_page_table *control_base::page_table_of(int id) {
    flat_page_table *flat = flat_of(id);
    return flat ? flat->writable() : nullptr;
}

// A page whose first and last byte are looked up in different directories (the EKA1 global
// boundary at 0x60000000 falls inside a page) stays out of the flat view.
void control_base::set_flat_page(page_directory &dir, std::uint32_t page_index) {
    const std::uint32_t address = page_index << flat_page_bits;
    page_directory *first = directory_for(static_cast<int>(dir.id), address);
    page_directory *last = directory_for(static_cast<int>(dir.id), address | flat_page_mask);
    page_entry *entry = first && first == last ? first->get_page_entry(address) : nullptr;
    if (entry) {
        dir.flat->set(page_index, entry->host, entry->perm);
    } else {
        // An entry that is gone must be cleared, or the flat table would go on resolving the page
        // to its old host memory.
        dir.flat->set(page_index, nullptr, 0);
    }
}

// Section by section: where the whole section is looked up in one directory (nearly always),
// its pages come straight from that directory's table.
void control_base::refresh_flat(page_directory &dir, std::uint32_t first_page, std::uint64_t end_page) {
    const int id = static_cast<int>(dir.id);
    std::uint64_t page = first_page;
    while (page < end_page) {
        const auto section = static_cast<std::uint32_t>(page >> 8);
        // Pages 0x4FE to 0x501 take two rounds: section 4 up to page 0x500, then section 5 up to
        // end_page 0x502.
        const std::uint64_t section_end = std::min<std::uint64_t>((std::uint64_t{section} + 1) << 8, end_page);
        page_directory *first = directory_for(id, section << 20);
        page_directory *last = directory_for(id, (section << 20) | 0xFFFFF);
        // Two null directories also compare equal; the section then has no table and its pages are
        // cleared.
        if (first == last) {
            page_table *table = first ? first->tables[section] : nullptr;
            for (; page < section_end; ++page) {
                const page_entry *entry = table ? &table->entries[page & 0xFF] : nullptr;
                dir.flat->set(static_cast<std::uint32_t>(page), entry ? entry->host : nullptr, entry ? entry->perm : 0);
            }
            continue;
        }
        for (; page < section_end; ++page) {
            set_flat_page(dir, static_cast<std::uint32_t>(page));
        }
    }
    dir.flat->flush_view();
}

void control_base::update_flat_range(std::uint32_t address, std::uint64_t size) {
    if (page_bits != flat_page_bits || size == 0) {
        return;
    }
    // The end is rounded up so that a partly covered last page counts: address 0x1FFF with size 2
    // gives pages 1 and 2. The sum is 64-bit, so a range ending at the top of the address space
    // does not wrap to 0.
    const std::uint32_t first = address >> flat_page_bits;
    const std::uint64_t end = std::min<std::uint64_t>((std::uint64_t{address} + size + flat_page_mask) >> flat_page_bits,
                                                      flat_page_count);
    // Each directory is visited because a change in the global one shows in the flat table of
    // every address space.
    for_each_directory([&](page_directory &dir) {
        if (dir.flat && dir.flat->valid()) {
            refresh_flat(dir, first, end);
        }
    });
}

void control_base::rebuild_flat(page_directory &dir) {
    if (!dir.flat || !dir.flat->valid() || page_bits != flat_page_bits) {
        return;
    }
    dir.flat->reset();
    const int id = static_cast<int>(dir.id);
    // 4096 sections of 1 MiB cover the 4 GiB. A section whose two ends belong to different
    // directories is always refreshed, since one table cannot speak for it.
    for (std::uint32_t section = 0; section < 4096; ++section) {
        page_directory *first = directory_for(id, section << 20);
        page_directory *last = directory_for(id, (section << 20) | 0xFFFFF);
        // A fresh view is empty, so sections without a table need no visit.
        if (first == last && (!first || !first->tables[section])) {
            continue;
        }
        refresh_flat(dir, section << 8, (std::uint64_t{section} + 1) << 8);
    }
}

std::uint8_t *control_base::host_view_of(int id) {
    flat_page_table *flat = flat_of(id);
    return flat ? flat->view(&host_memory_) : nullptr;
}

std::uint8_t *control_base::allocate_host_memory(std::size_t size) {
    if (host_memory_.valid()) {
        // A failed allocation here returns as it is, without a second try in private memory:
        // release_host_memory picks the way to free by the same test, and would hand a private
        // block to the shared memory.
        return host_memory_.allocate(size);
    }
    return static_cast<std::uint8_t *>(common::map_memory(size));
}

void control_base::release_host_memory(std::uint8_t *base, std::size_t size) {
    if (host_memory_.valid()) {
        host_memory_.release(base, size);
    } else {
        common::unmap_memory(base, size);
    }
}

// Has to run before the id is acquired again, or a core could execute code it translated for the
// previous address space.
void control_base::notify_address_space_released(int id) {
    for (const auto &mmu : mmus_) {
        if (mmu && mmu->core) {
            mmu->core->address_space_released(id);
        }
    }
}

// The vector holds owning pointers, so MMUs handed out earlier stay at their address when it
// grows.
mmu_base *control_base::find_or_make_mmu(cpu_port *core, const std::function<std::unique_ptr<mmu_base>()> &make) {
    for (auto &mmu : mmus_) {
        if (!mmu) {
            mmu = make();
            return mmu.get();
        }
        if (mmu->core == core) {
            return mmu.get();
        }
    }
    mmus_.push_back(make());
    return mmus_.back().get();
}

}  // namespace ulmaro::mem
