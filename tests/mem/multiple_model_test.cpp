/*
 * Tests the multiple memory model from the inside: the choice between global and private page
 * directories, chunk placement, committing and adjusting, and the reuse of ids, slots and page
 * tables. Tests of global memory create chunks directly on the control object, without a process;
 * tests of private memory create a process on the same control, which gives them an address space
 * of their own. The fixture is declared first in a test, so that processes and chunks are
 * destroyed while the control still exists. The last tests cover the page table allocator alone
 * and the selection of a model.
 */
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fake_core.h"
#include "support/host_maps.h"
#include "mem/memory_system.h"
#include "mem/mmu_base.h"
#include "mem/model/multiple/control_multiple.h"
#include "mem/model/multiple/multiple_mem_model_chunk.h"
#include "mem/model/multiple/multiple_mem_model_process.h"
#include "mem/model_factory.h"

namespace ulmaro::mem {
namespace {

struct multiple_fixture {
    // The downcast is valid because the system is always created with the multiple model here. The
    // control stays owned by the system.
    explicit multiple_fixture(bool eka1 = false) : system(nullptr, &options, memory_model_multiple, eka1) {
        control = static_cast<control_multiple *>(system.control.get());
    }

    // Creates a chunk that belongs to no process. Address 0 lets the model pick the place. The
    // chunk is returned even when creation fails, with the failure recorded in the test.
    std::unique_ptr<multiple_mem_model_chunk> global_chunk(std::uint64_t size, std::uint32_t flags = chunk_flag_global,
                                                           std::uint32_t address = 0) {
        auto chunk = std::make_unique<multiple_mem_model_chunk>(control, 0);
        chunk_creation_info info;
        info.size = size;
        info.flags = flags;
        info.perm = 3;
        info.address = address;
        EXPECT_EQ(chunk->create(info), 0);
        return chunk;
    }

    memory_options options;
    memory_system system;
    control_multiple *control;
};

TEST(multiple_model_test, global_and_private_boundaries_of_both_layouts) {
    struct boundary {
        bool eka1;
        std::uint32_t address;
        bool global;
    };
    // The cases sit on both sides of the borders. In the EKA1 layout 0x60000000 itself still
    // counts as global and 0x60000001 does not, so that border is inclusive, unlike the one at
    // 0x40000000 in the other layout.
    const boundary cases[] = {
        {false, 0x3FFFFFFF, false}, {false, 0x40000000, true}, {false, 0x77FFFFFF, true},
        {false, 0x78000000, false}, {false, 0x7FFFFFFF, false}, {false, 0x80000000, true},
        {true, 0x0FFFFFFF, false},  {true, 0x10000000, true},  {true, 0x60000000, true},
        {true, 0x60000001, false},  {true, 0x87FFFFFF, false}, {true, 0x88000000, true},
    };
    for (const auto &c : cases) {
        // The layout is fixed when the system is constructed, so each case needs a fresh one.
        multiple_fixture f(c.eka1);
        const int id = f.control->acquire_address_space();
        page_directory *dir = f.control->directory_for(id, c.address);
        EXPECT_EQ(dir == &f.control->global_directory, c.global) << std::hex << c.address;
        // Id 0 stands for the global directory whatever the address, even one that would be
        // private for a process.
        EXPECT_EQ(f.control->directory_for(0, c.address), &f.control->global_directory);
    }
}

TEST(multiple_model_test, page_table_windows) {
    multiple_fixture f;
    // The values can be checked against the slot offsets, with four bytes to a slot. Offset 0x10
    // is slot 4 and reads 0x4001; offset 0x80008 from 0x41000000 is slot 0x20002 and reads just
    // that; offset 0x404 from 0x42000000 is slot 0x101 and reads 0x101000.
    EXPECT_EQ(f.control->read_page_table_window(0, 0, 0x41000010), 0x4001u);
    EXPECT_EQ(f.control->read_page_table_window(0, 0, 0x41080008), 0x20002u);
    EXPECT_EQ(f.control->read_page_table_window(0, 0, 0x42000404), 0x101000u);
    // These two windows can be read but refuse writes.
    EXPECT_FALSE(f.control->write_page_table_window(0, 0, 0x41080008, 1));
    EXPECT_FALSE(f.control->write_page_table_window(0, 0, 0x42000404, 1));
    // An address outside the windows gives an empty optional, so a caller can tell it from a slot
    // that reads as a number.
    EXPECT_FALSE(f.control->read_page_table_window(0, 0, 0x50000000).has_value());
    // A directory-window write hands a process's page table to the global directory.
    multiple_mem_model_process process(f.control);
    mem_model_chunk *chunk = nullptr;
    chunk_creation_info info{0x1000, chunk_flag_local, 3, 0, nullptr};
    ASSERT_EQ(process.create_chunk(chunk, info), 0);
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    chunk->host_base()[0] = 0x5A;
    // One four-byte slot stands for one MiB: 0x30000000 >> 20 is 0x300, so the slot is at
    // 0x41000C00.
    const std::uint32_t slot = 0x41000000 + (0x30000000 >> 20) * 4;
    // The same write is refused when the first argument is 1 and accepted when it is 0.
    EXPECT_FALSE(f.control->write_page_table_window(1, 1, slot, 0x00400000));
    ASSERT_TRUE(f.control->write_page_table_window(0, 1, slot, 0x00400000));
    // The process's chunk lies at 0x00400000. After the write its page is also found at 0x30000000
    // through id 0, with the byte stored above.
    EXPECT_EQ(*f.control->get_host_pointer(0, 0x30000000), 0x5A);
}

TEST(multiple_model_test, chunk_placement) {
    multiple_fixture f;
    auto first = f.global_chunk(0x1000);
    auto second = f.global_chunk(0x1000);
    EXPECT_EQ(first->base_address, 0x40000000u);
    // One page was requested, but the reservation is rounded up to a full 0x100000 section, which
    // is why the second chunk starts one MiB further on.
    EXPECT_EQ(first->reserved_size, 0x100000u);
    EXPECT_EQ(second->base_address, 0x40100000u);
    // EKA2 code chunks are page-granular and share the section's page table.
    auto code_a = f.global_chunk(0x1800, chunk_flag_code);
    auto code_b = f.global_chunk(0x1800, chunk_flag_code);
    EXPECT_EQ(code_a->base_address, 0x70000000u);
    // The size 0x1800 is rounded up to two pages only, and the next code chunk follows directly at
    // 0x70002000.
    EXPECT_EQ(code_a->reserved_size, 0x2000u);
    EXPECT_EQ(code_b->base_address, 0x70002000u);
    ASSERT_GT(code_a->commit(0, 0x2000, false), 0);
    ASSERT_GT(code_b->commit(0, 0x2000, false), 0);
    // Both chunks lie in the MiB from 0x70000000, which one page table covers, so neither of them
    // has that table to itself.
    EXPECT_EQ(code_a->page_table_ids, code_b->page_table_ids);
    // A required address is taken at its section's start.
    auto fixed = f.global_chunk(0x1000, chunk_flag_global, 0x40345678);
    // The low 20 bits of the requested address are dropped. The fixed flag was not passed in;
    // creation adds it because an address was given.
    EXPECT_EQ(fixed->base_address, 0x40300000u);
    EXPECT_TRUE(fixed->flags & chunk_flag_fixed);
    auto none = std::make_unique<multiple_mem_model_chunk>(f.control, 0);
    chunk_creation_info info{0x1000, chunk_flag_local, 3, 0, nullptr};
    EXPECT_EQ(none->create(info), -2);   // local without an owning process
}

TEST(multiple_model_test, commit_rules_and_page_tables_per_section) {
    multiple_fixture f;
    auto chunk = f.global_chunk(0x300000);
    EXPECT_EQ(chunk->commit(0, 0x1000, false), 0x1000);
    // Committing a page twice is an error unless the last argument is true. Then the call succeeds
    // and reports the full size, but the page is not counted a second time.
    EXPECT_EQ(chunk->commit(0, 0x1000, false), -1);
    EXPECT_EQ(chunk->commit(0, 0x1000, true), 0x1000);
    EXPECT_EQ(chunk->committed(), 0x1000u);
    // The range runs from 0x80000 to 0x280000 and touches all three sections of the chunk, so each
    // section needs a page table and no entry may keep the 0xFFFFFFFF placeholder.
    EXPECT_EQ(chunk->commit(0x80000, 0x200000, false), 0x200000);
    EXPECT_EQ(chunk->page_table_ids.size(), 3u);
    for (std::uint32_t id : chunk->page_table_ids) {
        EXPECT_NE(id, 0xFFFFFFFFu);
    }
    // Pages are numbered from the start of the chunk: 0x80000 / 0x1000 is 0x80.
    EXPECT_TRUE(chunk->is_page_committed(0x80));
    EXPECT_FALSE(chunk->is_page_committed(0x7F));
    chunk->decommit(0x80000, 0x200000);
    EXPECT_EQ(chunk->committed(), 0x1000u);
    EXPECT_FALSE(chunk->is_page_committed(0x80));
}

TEST(multiple_model_test, adjust_moves_top_and_bottom_by_whole_pages) {
    multiple_fixture f;
    auto normal = f.global_chunk(0x100000, chunk_flag_global | chunk_flag_normal);
    // 0x1001 bytes need two pages, so the top is rounded up. Top and bottom are stored in pages,
    // not bytes.
    EXPECT_TRUE(normal->adjust(0xFFFFFFFF, 0x1001));
    EXPECT_EQ(normal->top, 2u);
    EXPECT_EQ(normal->bottom, 0u);
    EXPECT_EQ(normal->committed(), 0x2000u);
    // A top past the reserved size is refused and changes nothing.
    EXPECT_FALSE(normal->adjust(0xFFFFFFFF, 0x100001));
    EXPECT_EQ(normal->committed(), 0x2000u);
    // The limit is inclusive: a top equal to the reserved size is accepted, one byte more was
    // refused above.
    EXPECT_TRUE(normal->adjust(0xFFFFFFFF, 0x100000));
    EXPECT_EQ(normal->committed(), 0x100000u);
    normal->adjust(0xFFFFFFFF, 0);
    EXPECT_EQ(normal->committed(), 0u);
    auto double_ended = f.global_chunk(0x100000, chunk_flag_global | chunk_flag_double_ended);
    double_ended->adjust(0, 0x4000);
    // The bottom is rounded down, from 0x1FFF to page 1, while the top stays at page 4. Pages 1 to
    // 3 remain, which is 0x3000 bytes. Rounding outwards at both ends keeps partly used pages
    // committed.
    double_ended->adjust(0x1FFF, 0x4000);
    EXPECT_EQ(double_ended->bottom, 1u);
    EXPECT_EQ(double_ended->committed(), 0x3000u);
}

// The protection of the host pages of a committed range, from the host's own map.
std::string host_protection(const void *address) {
    return test::host_permissions_at(address).substr(0, 3);
}

TEST(multiple_model_test, commit_and_decommit_change_host_protection_and_keep_contents) {
    multiple_fixture f;
    auto chunk = f.global_chunk(0x100000);
    // The host address range exists from creation on, without access rights; committing only
    // changes the protection, so this pointer stays the same throughout the test.
    std::uint8_t *host = chunk->host_base();
    EXPECT_EQ(host_protection(host), "---");
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    EXPECT_EQ(host_protection(host), "rw-");
    host[10] = 0x42;
    chunk->decommit(0, 0x1000);
    EXPECT_EQ(host_protection(host), "---");
    // This call takes the address first, unlike get_host_pointer of the control object. The guest
    // side must lose the page together with the host side.
    EXPECT_EQ(f.system.get_host_pointer(0x40000000, 0), nullptr);
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    // Decommitting does not clear the memory, so a page that is committed again shows its old
    // bytes and must not be assumed to be zero.
    EXPECT_EQ(host[10], 0x42);
}

TEST(multiple_model_test, address_space_ids_are_returned_when_processes_end) {
    multiple_fixture f;
    // The process ends with each pass. 300 passes are more than the 255 ids available, so an id
    // that is not returned would make a later creation fail; in addition the lowest free id, 1,
    // must be reused every time.
    for (int i = 0; i < 300; ++i) {
        multiple_mem_model_process process(f.control);
        ASSERT_EQ(process.address_space_id(), 1) << "creation " << i;
    }
    // Without releases the 256th acquisition fails.
    for (int i = 0; i < 255; ++i) {
        ASSERT_GT(f.control->acquire_address_space(), 0);
    }
    EXPECT_EQ(f.control->acquire_address_space(), -1);
}

TEST(multiple_model_test, reused_address_space_starts_empty) {
    multiple_fixture f;
    std::uint8_t *seen = nullptr;
    {
        multiple_mem_model_process process(f.control);
        mem_model_chunk *chunk = nullptr;
        chunk_creation_info info{0x1000, chunk_flag_local, 3, 0, nullptr};
        ASSERT_EQ(process.create_chunk(chunk, info), 0);
        ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
        // A first local chunk is placed at 0x00400000. Finding the page here proves that there was
        // something to clean up.
        seen = process.get_host_pointer(0x00400000);
        ASSERT_NE(seen, nullptr);
    }
    multiple_mem_model_process next(f.control);
    EXPECT_EQ(next.get_host_pointer(0x00400000), nullptr);
    // The new process gets the freed id again and with it the same place in the control. Its
    // directory must hold no page table from the previous owner, not merely lack a visible page.
    EXPECT_EQ(f.control->directory_for(next.address_space_id(), 0x00400000)->get_page_table(0x00400000), nullptr);
}

TEST(multiple_model_test, chunk_positions_are_reused_after_1024) {
    multiple_fixture f;
    multiple_mem_model_process process(f.control);
    chunk_creation_info info{0x1000, chunk_flag_local, 3, 0, nullptr};
    std::vector<mem_model_chunk *> made;
    // The local section has room for 1020 one-section chunks; the DLL-data section takes the rest.
    for (int i = 0; i < 1024; ++i) {
        mem_model_chunk *chunk = nullptr;
        info.flags = i < 1020 ? chunk_flag_local : chunk_flag_dll_data;
        ASSERT_EQ(process.create_chunk(chunk, info), 0) << i;
        made.push_back(chunk);
    }
    mem_model_chunk *extra = nullptr;
    // The limit reached here is the number of chunk positions, not address space. The request is
    // for a DLL-data chunk and succeeds below once a local chunk is deleted, although that frees
    // nothing in the DLL-data section.
    EXPECT_EQ(process.create_chunk(extra, info), -1);
    EXPECT_TRUE(process.delete_chunk(made[5]));
    ASSERT_EQ(process.create_chunk(extra, info), 0);
    // Slots are numbered from 1, so the sixth chunk, made[5], had slot 6.
    EXPECT_EQ(static_cast<multiple_mem_model_chunk *>(extra)->slot_number, 6u);
}

TEST(multiple_model_test, fixed_placement_over_pages_in_use_is_refused) {
    multiple_fixture f;
    multiple_mem_model_process process(f.control);
    chunk_creation_info info{0x1000, chunk_flag_local, 3, 0x00400000, nullptr};
    mem_model_chunk *first = nullptr;
    ASSERT_EQ(process.create_chunk(first, info), 0);
    ASSERT_GT(first->commit(0, 0x1000, false), 0);
    first->host_base()[0] = 0x11;
    mem_model_chunk *second = nullptr;
    // An occupied fixed address gives -3, distinct from -1 for no free position and -2 for a local
    // chunk without a process.
    EXPECT_EQ(process.create_chunk(second, info), -3);
    // The same holds for a fixed address inside a chunk placed by the model.
    info.address = 0;
    mem_model_chunk *placed = nullptr;
    ASSERT_EQ(process.create_chunk(placed, info), 0);
    // Nothing was committed in this chunk, so its reservation alone must be enough to refuse the
    // address.
    info.address = placed->base(&process);
    EXPECT_EQ(process.create_chunk(second, info), -3);
    // The first chunk keeps its pages, and they stay its own after the refusals.
    std::uint8_t *seen = process.get_host_pointer(0x00400000);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, 0x11);
    EXPECT_TRUE(process.delete_chunk(placed));
    EXPECT_EQ(*process.get_host_pointer(0x00400000), 0x11);
    // Once the first chunk is gone its address can be taken again.
    EXPECT_TRUE(process.delete_chunk(first));
    info.address = 0x00400000;
    EXPECT_EQ(process.create_chunk(second, info), 0);
}

TEST(multiple_model_test, exclusive_store_to_global_chunk_from_a_later_process) {
    multiple_fixture f;
    testing::fake_core core;
    mmu_base *mmu = f.system.create_mmu(&core);
    // A core has one MMU: asking again for the same core returns the existing one.
    EXPECT_EQ(f.system.create_mmu(&core), mmu);
    auto chunk = f.global_chunk(0x1000);
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    // The directory of this process is made after the chunk's table went to every directory.
    multiple_mem_model_process later(f.control);
    ASSERT_TRUE(mmu->set_current_address_space(later.address_space_id()));
    // A failed switch must leave the current address space as it was.
    EXPECT_FALSE(mmu->set_current_address_space(-1));
    EXPECT_EQ(mmu->current_address_space(), later.address_space_id());
    // A newly committed page reads as zero, so the expected value 0 matches and 0x99 is stored.
    EXPECT_EQ(core.callbacks.exclusive_write_32_callback(0x40000000, 0x99, 0), 1);
    std::uint32_t value = 0;
    ASSERT_TRUE(f.system.read(0x40000000, &value, 4));
    EXPECT_EQ(value, 0x99u);
}

TEST(multiple_model_test, freed_page_table_is_handed_out_empty) {
    basic_page_table_allocator allocator;
    for (int i = 0; i < 4; ++i) {
        allocator.create_page_table(12)->assigned_index = i;
    }
    std::uint8_t byte = 0;
    // Leaves a mapped entry in the table before it is freed. If it survived, the next owner of the
    // table would see a page that it never mapped.
    allocator.get_page_table(3)->entries[7] = {3, &byte};
    allocator.free_page_table(3);
    page_table *reused = allocator.create_page_table(12);
    // The freed id is reused ahead of a new one.
    EXPECT_EQ(reused->id, 3u);
    EXPECT_EQ(reused->entries[7].host, nullptr);
    EXPECT_EQ(allocator.get_page_table(5), nullptr);
    // A directory of 1 MiB sections needs 4096 slots to cover 4 GiB, so 4095 is the last valid
    // index and 4096 must be refused without a write.
    page_directory dir(12, 1);
    EXPECT_FALSE(dir.set_page_table(4096, reused));
    EXPECT_TRUE(dir.set_page_table(4095, reused));
}

TEST(multiple_model_test, os_versions_choose_model_and_layout) {
    struct choice {
        epocver version;
        int model;
        bool eka1;
    };
    // The versions are picked as neighbours around the two changes: the layout changes between
    // epoc81a and epoc81b, the model between epoc94 and epoc95.
    const choice cases[] = {
        {epocu6, memory_model_multiple, true},   {epoc81a, memory_model_multiple, true},
        {epoc81b, memory_model_multiple, false}, {epoc94, memory_model_multiple, false},
        {epoc95, memory_model_flexible, false},  {epoc100, memory_model_flexible, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memory_model_of(c.version), c.model) << c.version;
        EXPECT_EQ(uses_eka1_layout(c.version), c.eka1) << c.version;
    }
}

TEST(multiple_model_test, systems_of_unknown_models_have_no_control) {
    for (int model : {0, 3}) {
        // An unknown model number must not stop construction. The system then has no control
        // object, and its accessors have to report failure instead of using the null pointer.
        memory_system system(nullptr, nullptr, model, false);
        EXPECT_EQ(system.control, nullptr);
        std::uint8_t byte = 0;
        EXPECT_FALSE(system.read(0x1000, &byte, 1));
    }
}

}  // namespace
}  // namespace ulmaro::mem
