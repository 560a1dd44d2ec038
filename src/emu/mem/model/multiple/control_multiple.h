#pragma once

// The multiple memory model's control: one page directory per process, a global directory for
// what all processes share, and the layout's areas from which chunks are placed.

#include <memory>
#include <vector>

#include "mem/address_region.h"
#include "mem/control_base.h"
#include "mem/model/multiple/multiple_layout.h"

namespace ulmaro::mem {

class mmu_multiple;

class control_multiple : public control_base {
public:
    control_multiple(exclusive_monitor_port *monitor, page_table_allocator *page_tables, const memory_options *conf,
                     std::uint64_t page_bits, bool eka1_layout);
    ~control_multiple() override;

    mmu_base *create_mmu(cpu_port *core) override;
    int model_type() const override { return 1; }
    page_directory *directory_for(int id, std::uint32_t address) override;
    page_directory *find_directory(int id) override;
    void for_each_directory(const std::function<void(page_directory &)> &visit) override;
    std::optional<std::uint32_t> read_page_table_window(int id, int id2, std::uint32_t address) override;
    bool write_page_table_window(int id, int id2, std::uint32_t address, std::uint32_t value) override;
    int acquire_address_space() override;
    // Gives a destroyed process's id back (its directory emptied), so ids are not used up.
    void release_address_space(int id);
    void assign_page_table(page_table *table, std::uint32_t linear_address, std::uint32_t flags, const int *ids,
                           std::uint32_t count) override;
    // Takes the table out of every directory that holds it and frees it, once its last chunk is
    // gone: every page table a chunk took goes back with the chunk.
    void release_page_table(page_table *table);

    bool is_global(std::uint32_t address) const { return is_global_address(eka1_layout, address); }
    std::uint32_t address_space_count() const { return static_cast<std::uint32_t>(address_spaces.size()); }

    static constexpr std::uint32_t max_address_spaces = 255;

    std::vector<std::unique_ptr<page_directory>> address_spaces;   // position i holds id i + 1
    page_directory global_directory;
    address_region global_region;
    address_region code_region;
    address_region rom_region;
    address_region kernel_region;

private:
    void assign_in(page_directory &dir, page_table *table, std::uint32_t index, std::int32_t previous);

    // Set once the page table window put a process's table into the global directory.
    bool window_placed_tables = false;
};

}  // namespace ulmaro::mem
