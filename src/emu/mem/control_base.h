#pragma once

// The state and operations both memory models share: address spaces, page tables, MMUs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/shared_memory.h"
#include "mem/cpu_port.h"
#include "mem/exclusive_monitor_port.h"
#include "mem/memory_options.h"
#include "mem/page_directory.h"
#include "mem/page_table_allocator.h"
#include "mem/ram_account.h"

namespace ulmaro::mem {

class mmu_base;

// Flags of assign_page_table without an id list.
inline constexpr std::uint32_t assign_all_directories = 1;
inline constexpr std::uint32_t assign_global_directory = 2;

class control_base {
public:
    // Installs the monitor's eight accessors when a monitor is given.
    control_base(exclusive_monitor_port *monitor, page_table_allocator *page_tables, const memory_options *conf,
                 std::uint64_t page_bits, bool eka1_layout);
    virtual ~control_base();
    control_base(const control_base &) = delete;
    control_base &operator=(const control_base &) = delete;

    // The control's MMU for the core, made on first request; the control owns it.
    virtual mmu_base *create_mmu(cpu_port *core) = 0;
    virtual int model_type() const = 0;
    // The directory in which address space `id` looks the address up: the global directory for
    // global addresses and ids below 1; null when the address space does not exist.
    virtual page_directory *directory_for(int id, std::uint32_t address) = 0;
    // The directory of address space `id` itself (0 the global one), or null.
    virtual page_directory *find_directory(int id) = 0;
    // Visits the directory of every existing address space, the global one included.
    virtual void for_each_directory(const std::function<void(page_directory &)> &visit) = 0;

    std::uint8_t *get_host_pointer(int id, std::uint32_t address) {
        page_directory *dir = directory_for(id, address);
        return dir ? dir->get_host_pointer(address) : nullptr;
    }
    page_entry *get_page_entry(int id, std::uint32_t address) {
        page_directory *dir = directory_for(id, address);
        return dir ? dir->get_page_entry(address) : nullptr;
    }
    virtual std::optional<std::uint32_t> read_page_table_window(int id, int id2, std::uint32_t address);
    virtual bool write_page_table_window(int id, int id2, std::uint32_t address, std::uint32_t value);
    virtual page_table *create_page_table();
    // A free address-space id (its directory marked in use), or -1 when none is left.
    virtual int acquire_address_space() = 0;
    virtual void assign_page_table(page_table *table, std::uint32_t linear_address, std::uint32_t flags,
                                   const int *ids, std::uint32_t count) = 0;

    // The writable flat table of address space `id` (see flat_page_table.h), or null.
    host_page_table *page_table_of(int id);
    flat_page_table *flat_of(int id);

    // Brings every address space's flat view in step after entries or table positions covering
    // [address, address + size) changed.
    void update_flat_range(std::uint32_t address, std::uint64_t size);
    // Rebuilds one address space's flat view from its directory and the global directory.
    void rebuild_flat(page_directory &dir);

    // The recompiler's 4 GiB view of address space `id` (see flat_page_table::view), made on
    // first request; null when the address space has no flat table or the host cannot alias
    // guest memory.
    std::uint8_t *host_view_of(int id);

    // Host memory for chunk contents: reserved with no access, committed with
    // common::change_protection. It is shared memory when the host allows, so that address
    // space views can map it; else private memory. Null on failure.
    std::uint8_t *allocate_host_memory(std::size_t size);
    // Frees memory from allocate_host_memory, once no page entry points into it any more.
    void release_host_memory(std::uint8_t *base, std::size_t size);

    const std::vector<std::unique_ptr<mmu_base>> &mmus() const { return mmus_; }
    // Tells the core of every MMU that address space `id` was released.
    void notify_address_space_released(int id);

    page_table_allocator *page_tables;
    const memory_options *conf;
    // What the charged chunks of every address space hold committed.
    ram_account ram;
    exclusive_monitor_port *monitor;
    std::uint64_t page_bits;
    std::uint32_t page_mask;
    std::uint32_t index_mask;
    std::uint32_t page_shift;
    std::uint32_t directory_shift;
    std::uint32_t section_shift;
    std::uint32_t section_size;
    std::uint32_t section_mask;
    std::uint32_t section_page_shift;
    bool eka1_layout;

protected:
    // Declared first so that it outlives the directories and the views that alias it.
    common::shared_memory host_memory_;

    // The MMU serving the core: an existing one, or one made by `make` in the first empty
    // position or at the end.
    mmu_base *find_or_make_mmu(cpu_port *core, const std::function<std::unique_ptr<mmu_base>()> &make);
    void set_flat_page(page_directory &dir, std::uint32_t page_index);
    void refresh_flat(page_directory &dir, std::uint32_t first_page, std::uint64_t end_page);

    std::vector<std::unique_ptr<mmu_base>> mmus_;
};

}  // namespace ulmaro::mem
