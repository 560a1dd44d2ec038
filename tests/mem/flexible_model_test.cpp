/*
 * Exercises the flexible memory model from its parts up to whole chunks: the permission array,
 * page placement by mappings, memory objects shared between address spaces, then processes and
 * chunks built on the control. Beyond the permission array test, each test builds its own memory
 * system with a recording core, and results are read back through page entries, host pointers and
 * the calls the core received. Memory objects and mappings count in pages, while chunk offsets and
 * sizes are in bytes. One test runs its body in a child process because it lowers a process-wide
 * limit.
 */
#include <sys/resource.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "fake_core.h"
#include "mem/memory_system.h"
#include "mem/mmu_base.h"
#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model/flexible/flexible_mem_model_process.h"
#include "mem/model/flexible/mapping.h"
#include "mem/model/flexible/memory_object.h"
#include "mem/model_factory.h"

namespace ulmaro::mem::flexible {
namespace {

// Members are built in declaration order and torn down in reverse, so options must stay above
// system, which is given its address. control and mmu are raw pointers the fixture never frees.
// Tests declare the fixture first, so objects built on control are gone before the memory system
// is.
struct flexible_fixture {
    flexible_fixture() : system(nullptr, &options, memory_model_flexible, false) {
        // The cast is unchecked and relies on system having been constructed with
        // memory_model_flexible.
        control = static_cast<control_flexible *>(system.control.get());
        mmu = system.create_mmu(&core);
    }

    // The core outlives the memory system, whose destruction still calls it.
    testing::fake_core core;
    memory_options options;
    memory_system system;
    control_flexible *control;
    mmu_base *mmu;
};

TEST(flexible_model_test, permission_array_changes_only_the_entries_asked) {
    page_permissions perms(600);
    perms.set_range(14, 4, 3, false);
    // Clears one entry inside the run 14 to 17 just written, so 14, 16 and 17 keep 3, while 12,
    // 13, 18 and 19 show that nothing spilled over.
    perms.set_range(15, 1, 0, true);
    for (std::uint32_t i = 12; i < 20; ++i) {
        EXPECT_EQ(perms.get(i), (i == 14 || i == 16 || i == 17) ? 3u : 0u) << i;
    }
    perms.set_range(599, 2, 5, false);   // past the end: nothing
    EXPECT_EQ(perms.get(599), 0u);
    // Entries 598 and 599 end exactly at the array's last entry, so this range is accepted. 0x15
    // reads back as 5: bit 4 is not kept.
    perms.set_range(598, 2, 0x15, false);
    EXPECT_EQ(perms.get(599), 5u);
}

TEST(flexible_model_test, mappings_are_placed_first_fit_and_forced_bases_are_checked) {
    flexible_fixture f;
    address_space space(f.control);
    EXPECT_EQ(space.id(), 1);
    auto first = std::make_unique<mapping>(&space);
    ASSERT_TRUE(first->instantiate(16, chunk_flag_local, 0));
    EXPECT_EQ(first->base, 0x00400000u);
    mapping second(&space);
    // Sixteen pages take 0x10000 bytes, so the first free address after 0x00400000 is 0x00410000.
    ASSERT_TRUE(second.instantiate(16, chunk_flag_local, 0));
    EXPECT_EQ(second.base, 0x00410000u);
    // Destroying a mapping gives its pages back, so the eight-page request below lands in the gap
    // rather than after second.
    first.reset();
    mapping third(&space);
    ASSERT_TRUE(third.instantiate(8, chunk_flag_local, 0));
    EXPECT_EQ(third.base, 0x00400000u);

    mapping below(&space);
    EXPECT_FALSE(below.instantiate(4, chunk_flag_local, 0x00300000));
    mapping forced(&space);
    ASSERT_TRUE(forced.instantiate(4, chunk_flag_local, 0x00500000));
    EXPECT_EQ(forced.base, 0x00500000u);
    // page_offset counts pages from the start of the section: (0x00500000 - 0x00400000) / 0x1000 =
    // 0x100.
    EXPECT_EQ(forced.page_offset, 0x100u);
    // Pages in use at a forced base are refused, not placed twice.
    mapping overlapping(&space);
    // forced covers 0x00500000 to 0x00503FFF, so two of the four pages asked for here are already
    // taken.
    EXPECT_FALSE(overlapping.instantiate(4, chunk_flag_local, 0x00502000));
    mapping no_section(&space);
    // The disconnected flag alone selects no section to place the mapping in.
    EXPECT_FALSE(no_section.instantiate(4, chunk_flag_disconnected, 0));
}

TEST(flexible_model_test, one_memory_object_seen_from_two_address_spaces) {
    flexible_fixture f;
    address_space a(f.control);
    address_space b(f.control);
    memory_object object(f.control, 32, nullptr);
    mapping in_a(&a);
    mapping in_b(&b);
    ASSERT_TRUE(in_a.instantiate(32, chunk_flag_local, 0));
    ASSERT_TRUE(in_b.instantiate(32, chunk_flag_local, 0x00800000));
    ASSERT_TRUE(object.attach_mapping(&in_a));
    ASSERT_TRUE(object.attach_mapping(&in_b));
    // A second entry for in_b would also show up as an extra unmap in the list compared below.
    EXPECT_FALSE(object.attach_mapping(&in_b));
    // Commits pages 3 to 5. Page 4 of the object then appears at 0x00404000 in a and at 0x00804000
    // in b, both backed by host_base + 0x4000.
    ASSERT_TRUE(object.commit(3, 3, 3));
    object.host_base[4 * 0x1000] = 0x77;
    EXPECT_EQ(*f.control->get_host_pointer(a.id(), 0x00404000), 0x77);
    EXPECT_EQ(*f.control->get_host_pointer(b.id(), 0x00804000), 0x77);
    ASSERT_TRUE(object.decommit(4, 1));
    EXPECT_EQ(f.control->get_host_pointer(a.id(), 0x00404000), nullptr);
    EXPECT_EQ(f.control->get_host_pointer(b.id(), 0x00804000), nullptr);
    EXPECT_NE(f.control->get_host_pointer(b.id(), 0x00805000), nullptr);
    // Every core drops the page in both places.
    EXPECT_EQ(f.core.unmapped, (std::vector<std::uint32_t>{0x00404000, 0x00804000}));
    EXPECT_TRUE(object.detach_mapping(&in_b));
    EXPECT_FALSE(object.detach_mapping(&in_b));
    // Page 3 is still committed in the object, so the null pointer comes from the detach alone.
    EXPECT_EQ(f.control->get_host_pointer(b.id(), 0x00803000), nullptr);
}

TEST(flexible_model_test, late_attach_replays_committed_pages_with_their_permissions) {
    flexible_fixture f;
    address_space space(f.control);
    memory_object object(f.control, 32, nullptr);
    // Both commits happen while no mapping is attached, so attaching has to rebuild the entries
    // from what the object remembers: pages 0 to 9 with 3, pages 20 and 21 with 5, twelve in
    // total.
    ASSERT_TRUE(object.commit(0, 10, 3));
    ASSERT_TRUE(object.commit(20, 2, 5));
    mapping late(&space);
    ASSERT_TRUE(late.instantiate(32, chunk_flag_local, 0));
    ASSERT_TRUE(object.attach_mapping(&late));
    int entries = 0;
    for (std::uint32_t page = 0; page < 32; ++page) {
        page_entry *entry = f.control->get_page_entry(space.id(), late.base + page * 0x1000);
        if (entry && entry->host) {
            ++entries;
            EXPECT_EQ(entry->perm, page < 10 ? 3u : 5u) << page;
            EXPECT_EQ(entry->host, object.host_base + page * 0x1000);
        }
    }
    EXPECT_EQ(entries, 12);
}

TEST(flexible_model_test, address_space_ids_come_back) {
    flexible_fixture f;
    EXPECT_EQ(f.control->global_space->id(), 0);
    int first_id = 0;
    {
        flexible_mem_model_process process(f.control);
        first_id = process.address_space_id();
        EXPECT_EQ(first_id, 1);
    }
    // The process that held this id has ended, so the switch is refused and the mmu stays on space
    // 0.
    EXPECT_FALSE(f.mmu->set_current_address_space(first_id));
    EXPECT_EQ(f.mmu->current_address_space(), 0);
    flexible_mem_model_process next(f.control);
    EXPECT_EQ(next.address_space_id(), 1);
}

TEST(flexible_model_test, mmu_left_on_an_ended_process_faults_instead_of_reading_stale_pages) {
    flexible_fixture f;
    flexible_mem_model_chunk code(f.control, 0);
    ASSERT_EQ(code.create({0x1000, chunk_flag_code | chunk_flag_disconnected, 7, 0, nullptr}), 0);
    ASSERT_GT(code.commit(0, 0x1000, false), 0);
    auto process = std::make_unique<flexible_mem_model_process>(f.control);
    // The switch must come before the reset, so that the mmu is on the space when it ends. A host
    // pointer kept from it would make the read below touch an inaccessible page and crash the test
    // instead of returning false.
    ASSERT_TRUE(f.mmu->set_current_address_space(process->address_space_id()));
    process.reset();
    code.decommit(0, 0x1000);   // its host page loses all access
    std::uint32_t value = 0;
    EXPECT_FALSE(f.core.callbacks.read_32_callback(0x80000000, &value));
}

TEST(flexible_model_test, local_chunk_appears_in_each_attached_process) {
    flexible_fixture f;
    flexible_mem_model_process creator(f.control);
    flexible_mem_model_process other(f.control);
    mem_model_chunk *chunk = nullptr;
    chunk_creation_info info{0x2800, chunk_flag_local | chunk_flag_normal, 3, 0, nullptr};
    ASSERT_EQ(creator.create_chunk(chunk, info), 0);
    EXPECT_EQ(chunk->max_size(), 0x3000u);
    EXPECT_EQ(chunk->base(&creator), 0x00400000u);
    // 0xDEADBEEF is the answer for a process the chunk is not attached to; it is a marker, not an
    // address to use.
    EXPECT_EQ(chunk->base(&other), 0xDEADBEEFu);
    ASSERT_TRUE(other.attach_chunk(chunk));
    EXPECT_EQ(chunk->base(&other), 0x00400000u);
    EXPECT_FALSE(other.attach_chunk(chunk));
    // Makes the first page reachable in both processes. The equality below would also hold for two
    // null pointers, which is why a non-null check follows it.
    chunk->adjust(0xFFFFFFFF, 0x1000);
    EXPECT_EQ(other.get_host_pointer(0x00400000), creator.get_host_pointer(0x00400000));
    EXPECT_NE(other.get_host_pointer(0x00400000), nullptr);
    EXPECT_TRUE(other.detach_chunk(chunk));
    EXPECT_EQ(other.get_host_pointer(0x00400000), nullptr);
    EXPECT_TRUE(creator.delete_chunk(chunk));
    EXPECT_TRUE(f.control->chunks.empty() || !f.control->chunks[0]);
}

TEST(flexible_model_test, code_chunk_has_one_global_address) {
    flexible_fixture f;
    flexible_mem_model_process process(f.control);
    mem_model_chunk *chunk = nullptr;
    chunk_creation_info info{0x3000, chunk_flag_code | chunk_flag_disconnected, 5, 0, nullptr};
    ASSERT_EQ(process.create_chunk(chunk, info), 0);
    EXPECT_EQ(chunk->base(nullptr), 0x80000000u);
    EXPECT_EQ(chunk->base(&process), 0x80000000u);
    // For this chunk attach and detach succeed without moving anything: the lookups below still
    // find it at 0x80000000 after the detach.
    EXPECT_TRUE(process.attach_chunk(chunk));
    EXPECT_TRUE(process.detach_chunk(chunk));
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    for (int id : {-1, 0, process.address_space_id()}) {
        EXPECT_EQ(f.control->get_host_pointer(id, 0x80000000), chunk->host_base()) << id;
    }
    // The process's own directory does not hold global pages.
    EXPECT_EQ(process.get_host_pointer(0x80000000), nullptr);
    EXPECT_TRUE(process.delete_chunk(chunk));
    // Commit and delete together must cause exactly one icache clear.
    EXPECT_EQ(f.core.cleared.size(), 1u);
}

TEST(flexible_model_test, disconnected_chunk_allocation_and_commit_accounting) {
    flexible_fixture f;
    flexible_mem_model_chunk chunk(f.control, 0);
    chunk_creation_info info{16 * 0x1000, chunk_flag_global | chunk_flag_disconnected, 3, 0, nullptr};
    ASSERT_EQ(chunk.create(info), 0);
    EXPECT_EQ(chunk.allocate(0x2000), 0);
    // allocate returns a byte offset, so the 0 above is a success, and this block starts right
    // after the first two pages.
    EXPECT_EQ(chunk.allocate(0x1000), 0x2000);
    EXPECT_EQ(chunk.committed(), 0x3000u);
    // Page 1 is already in use, and with false as the last argument that is refused.
    EXPECT_EQ(chunk.commit(0x1000, 0x1000, false), -1);
    // With true the overlap is accepted. Page 2 is already committed and page 3 is new, so the
    // result is 2 while the committed size grows by just one page, from 0x3000 to 0x4000.
    EXPECT_EQ(chunk.commit(0x2000, 0x2000, true), 2);
    EXPECT_EQ(chunk.committed(), 0x4000u);
    chunk.decommit(0, 0x2000);
    EXPECT_EQ(chunk.committed(), 0x2000u);
    EXPECT_FALSE(chunk.is_page_committed(0));
    EXPECT_TRUE(chunk.is_page_committed(2));
    // 17 pages cannot fit in a 16-page chunk, and the code differs from the -1 of a refused
    // commit.
    EXPECT_EQ(chunk.allocate(0x11000), -2);
}

// The host's address-space size of this process.
std::uint64_t current_address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first field of statm is the total program size in pages, and the product below takes a
    // page to be 4096 bytes. A failed read leaves 0.
    statm >> pages;
    return pages * 4096;
}

// Runs in a child whose address space is capped just above what it holds, so a 1 GiB reservation fails.
int create_chunk_under_address_space_cap() {
    flexible_fixture f;
    flexible_mem_model_process process(f.control);
    // Leaves 16 MiB of headroom, far less than the 0x40000000 bytes requested below. The fixture
    // and the process are built before the cap, so their own reservations are not affected by it.
    const rlimit limit{current_address_space_bytes() + (16u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    mem_model_chunk *chunk = nullptr;
    const chunk_creation_info info{0x40000000, chunk_flag_local | chunk_flag_normal, 3, 0, nullptr};
    return process.create_chunk(chunk, info);
}

TEST(flexible_model_test, chunk_creation_fails_when_host_memory_cannot_be_reserved) {
    // The exit code carries the result out of the child: 0 only when create_chunk returned -3.
    EXPECT_EXIT(std::exit(create_chunk_under_address_space_cap() == -3 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(flexible_model_test, chunks_can_be_placed_at_a_required_address) {
    flexible_fixture f;
    flexible_mem_model_chunk rom(f.control, 0);
    chunk_creation_info info{0x4000, chunk_flag_rom, 5, 0x80100000, nullptr};
    ASSERT_EQ(rom.create(info), 0);
    EXPECT_EQ(rom.base(nullptr), 0x80100000u);
    flexible_mem_model_chunk clash(f.control, 0);
    // rom occupies 0x80100000 to 0x80103FFF, so this base falls on its third page.
    info.address = 0x80102000;
    EXPECT_LT(clash.create(info), 0);
}

}  // namespace
}  // namespace ulmaro::mem::flexible
