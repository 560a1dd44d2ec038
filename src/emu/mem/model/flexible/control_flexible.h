#pragma once

// The flexible memory model's control: a pool of 512 page directories (an address space's id is
// its directory's slot), the global address space with the global and kernel sections, the chunks
// processes create, and one MMU per core.

#include <array>
#include <memory>
#include <vector>

#include "mem/address_region.h"
#include "mem/control_base.h"

namespace ulmaro::mem::flexible {

class address_space;
class flexible_mem_model_chunk;

class control_flexible : public control_base {
public:
    control_flexible(exclusive_monitor_port *monitor, page_table_allocator *page_tables, const memory_options *conf,
                     std::uint64_t page_bits, bool eka1_layout);
    ~control_flexible() override;

    mmu_base *create_mmu(cpu_port *core) override;
    int model_type() const override { return 2; }
    page_directory *directory_for(int id, std::uint32_t address) override;
    page_directory *find_directory(int id) override;
    void for_each_directory(const std::function<void(page_directory &)> &visit) override;
    int acquire_address_space() override;
    void assign_page_table(page_table *table, std::uint32_t linear_address, std::uint32_t flags, const int *ids,
                           std::uint32_t count) override;

    bool is_global(std::uint32_t address) const { return eka1_layout ? address > 0x4FFFFFFF : address >= 0x80000000; }

    // The directory pool: take marks the first free directory in use, empties it and returns it
    // (null when all are in use); release frees a slot; find gives the in-use directory with an id.
    page_directory *take_directory();
    void release_directory(int id);
    page_directory *find_pool_directory(int id);

    // The chunk list of chunks made through processes.
    flexible_mem_model_chunk *new_chunk(std::uint32_t owner_id);
    bool remove_chunk(flexible_mem_model_chunk *chunk);

    static constexpr std::size_t pool_size = 512;

    std::array<std::unique_ptr<page_directory>, pool_size> dir_pool;
    address_region global_section;
    address_region kernel_section;
    std::vector<std::unique_ptr<flexible_mem_model_chunk>> chunks;
    std::unique_ptr<address_space> global_space;
};

}  // namespace ulmaro::mem::flexible
