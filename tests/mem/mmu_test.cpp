/*
 * Exercises the callbacks through which an emulated CPU core reads, writes, fetches and looks up
 * pages, once for each memory model. The fixture creates an MMU for a fake core, then a process
 * with a partly committed chunk, and makes that process current; this has to happen before an
 * access, since the access callbacks take only an address. Results are checked against the chunk's
 * host memory and against the pages the fake core recorded as mapped or unmapped. Page tables, in
 * contrast, are requested by address space id and can be inspected without a switch.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fake_core.h"
#include "support/captured_log.h"
#include "mem/memory_system.h"
#include "mem/mem_model_chunk.h"
#include "mem/mmu_base.h"
#include "mem/model_factory.h"

namespace ulmaro::mem {
namespace {

using testing::fake_core;
using testing::fake_monitor;

// A process with one local chunk of `pages` committed pages at 0x00400000, for either model.
struct process_fixture {
    // The monitor, options and core are declared ahead of the system because their addresses are
    // handed to it and to the MMU, and so they also outlive it. The process is declared after the
    // system and is destroyed first.
    explicit process_fixture(int model, std::uint32_t perm = 3, std::uint32_t pages = 2)
        : system(&monitor, &options, model, false) {
        // This fills in core.callbacks, so no callback may be used before it.
        mmu = system.create_mmu(&core);
        process = make_memory_process(system.control.get(), model);
        chunk_creation_info info;
        info.size = 0x100000;
        info.flags = chunk_flag_local | chunk_flag_disconnected;
        info.perm = perm;
        EXPECT_EQ(process->create_chunk(chunk, info), 0);
        // By default 0x2000 bytes of the reserved 0x100000 are committed, which makes base +
        // 0x2000 the first address that must fault.
        EXPECT_GT(chunk->commit(0, pages * 0x1000, false), 0);
        EXPECT_TRUE(mmu->set_current_address_space(process->address_space_id()));
        base = chunk->base(process.get());
    }

    fake_monitor monitor;
    memory_options options;
    fake_core core;
    memory_system system;
    mmu_base *mmu = nullptr;
    std::unique_ptr<mem_model_process> process;
    mem_model_chunk *chunk = nullptr;
    std::uint32_t base = 0;
};

class mmu_test : public ::testing::TestWithParam<int> {};

TEST_P(mmu_test, callbacks_read_and_write_every_width_and_teach_the_page) {
    process_fixture f(GetParam());
    // The tests below that use literal addresses or look for them in the log rely on this base.
    ASSERT_EQ(f.base, 0x00400000u);
    EXPECT_EQ(f.core.installs, 1);
    std::uint8_t v8 = 0xA5;
    std::uint16_t v16 = 0xBEEF;
    std::uint32_t v32 = 0x12345678;
    std::uint64_t v64 = 0x1122334455667788ull;
    // The four writes cover bytes 1, 2 to 3, 4 to 7 and 8 to 15, so each is aligned to its width
    // and none overwrites another before it is read back.
    ASSERT_TRUE(f.core.callbacks.write_8_callback(f.base + 1, &v8));
    ASSERT_TRUE(f.core.callbacks.write_16_callback(f.base + 2, &v16));
    ASSERT_TRUE(f.core.callbacks.write_32_callback(f.base + 4, &v32));
    ASSERT_TRUE(f.core.callbacks.write_64_callback(f.base + 8, &v64));
    std::uint8_t r8 = 0;
    std::uint16_t r16 = 0;
    std::uint32_t r32 = 0;
    std::uint64_t r64 = 0;
    ASSERT_TRUE(f.core.callbacks.read_8_callback(f.base + 1, &r8));
    ASSERT_TRUE(f.core.callbacks.read_16_callback(f.base + 2, &r16));
    ASSERT_TRUE(f.core.callbacks.read_32_callback(f.base + 4, &r32));
    ASSERT_TRUE(f.core.callbacks.read_64_callback(f.base + 8, &r64));
    EXPECT_EQ(r8, v8);
    EXPECT_EQ(r16, v16);
    EXPECT_EQ(r32, v32);
    EXPECT_EQ(r64, v64);
    ASSERT_FALSE(f.core.mapped.empty());
    // The core is told about the whole page: the recorded address is the page start and not base +
    // 8, the address of the last access.
    EXPECT_EQ(f.core.mapped.back().address, f.base);
    EXPECT_EQ(f.core.mapped.back().host, f.chunk->host_base());
    EXPECT_EQ(f.core.mapped.back().perm, 3u);
    // The host bytes are little-endian guest bytes.
    EXPECT_EQ(std::memcmp(f.chunk->host_base() + 4, "\x78\x56\x34\x12", 4), 0);
}

// Read tracing is switched on so that the failing path also runs with it. A failed read must
// neither change the caller's variable nor map a page in the core.
TEST_P(mmu_test, unmapped_read_fails_and_leaves_destination) {
    process_fixture f(GetParam());
    f.options.log_read = true;
    std::uint32_t value = 0xCAFEBABE;
    EXPECT_FALSE(f.core.callbacks.read_32_callback(f.base + 0x2000, &value));
    EXPECT_EQ(value, 0xCAFEBABEu);
    EXPECT_TRUE(f.core.mapped.empty());
}

TEST_P(mmu_test, write_to_read_only_page_faults_without_touching_host_memory) {
    process_fixture f(GetParam(), 1);
    std::uint32_t value = 7;
    EXPECT_FALSE(f.core.callbacks.write_32_callback(f.base, &value));
    // The page holds zero and the expected value is 0, so the comparison would succeed; -1 can
    // only come from the missing write permission.
    EXPECT_EQ(f.core.callbacks.exclusive_write_32_callback(f.base, 1, 0), -1);
    // Starting from 1 shows that the 0 checked below was really loaded, and thus that neither
    // refused write reached the page.
    std::uint32_t read = 1;
    EXPECT_TRUE(f.core.callbacks.read_32_callback(f.base, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(f.core.mapped.back().perm, 1u);
}

TEST_P(mmu_test, access_across_page_end_is_split_and_faults_on_absent_second_page) {
    process_fixture f(GetParam());
    std::uint32_t value = 0xDDCCBBAA;
    // The four bytes land at 0xFFE, 0xFFF, 0x1000 and 0x1001. In little-endian order AA and BB end
    // the first page, while CC and DD start the second.
    ASSERT_TRUE(f.core.callbacks.write_32_callback(f.base + 0xFFE, &value));
    EXPECT_EQ(f.chunk->host_base()[0xFFE], 0xAA);
    EXPECT_EQ(f.chunk->host_base()[0x1001], 0xDD);
    std::uint32_t read = 0;
    ASSERT_TRUE(f.core.callbacks.read_32_callback(f.base + 0xFFE, &read));
    EXPECT_EQ(read, value);
    // The second page of this pair is not committed: nothing is written to the first.
    std::uint64_t wide = ~0ull;
    // Eight bytes from 0x1FFC reach 0x2003, past the committed range. Both pages must be checked
    // before the first byte is stored, or a faulting write would leave half its data behind. All
    // bits are set in the value, so a stray byte would show.
    EXPECT_FALSE(f.core.callbacks.write_64_callback(f.base + 0x1FFC, &wide));
    EXPECT_EQ(f.chunk->host_base()[0x1FFC], 0);
}

TEST_P(mmu_test, compare_and_store) {
    process_fixture f(GetParam());
    std::uint32_t value = 5;
    ASSERT_TRUE(f.core.callbacks.write_32_callback(f.base, &value));
    // The arguments are address, new value and expected value. Memory holds 5, so expecting 4
    // returns 0 and stores nothing, while expecting 5 returns 1 and stores 9. The result -1 is
    // kept for an address that cannot be written, so a caller can tell a fault from a lost race.
    EXPECT_EQ(f.core.callbacks.exclusive_write_32_callback(f.base, 9, 4), 0);
    EXPECT_EQ(f.core.callbacks.exclusive_write_32_callback(f.base, 9, 5), 1);
    EXPECT_EQ(f.core.callbacks.exclusive_write_32_callback(f.base + 0x5000, 9, 5), -1);
    std::uint32_t read = 0;
    ASSERT_TRUE(f.core.callbacks.read_32_callback(f.base, &read));
    EXPECT_EQ(read, 9u);
    // The monitor's accessors reach the same MMU through the core.
    std::uint32_t through_monitor = 0;
    ASSERT_TRUE(f.monitor.accessors.read_32_callback(&f.core, f.base, &through_monitor));
    EXPECT_EQ(through_monitor, 9u);
    // The byte at the base is the low byte of the 32-bit 9, hence the expected value 9 for an
    // 8-bit exchange.
    EXPECT_EQ(f.monitor.accessors.exclusive_write_8_callback(&f.core, f.base, 1, 9), 1);
}

TEST_P(mmu_test, traced_reads_and_writes_are_logged_but_fetches_never) {
    process_fixture f(GetParam(), 7);
    test::captured_log log;
    // The options are changed after the MMU was created and still take effect, since the system
    // was given a pointer to them.
    f.options.log_read = true;
    f.options.log_write = true;
    std::uint32_t value = 0;
    EXPECT_TRUE(f.core.callbacks.read_32_callback(f.base + 0xFFC, &value));
    EXPECT_TRUE(f.core.callbacks.read_code_callback(f.base + 0x10, &value));
    EXPECT_FALSE(f.core.callbacks.read_32_callback(f.base + 0x3000, &value));
    std::uint8_t byte = 1;
    EXPECT_TRUE(f.core.callbacks.write_8_callback(f.base + 3, &byte));
    const std::string text = log.text();
    // Four accesses give two lines: the code fetch succeeds silently, and the failed read at
    // 0x403000 is not traced as a read.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("[Memory]: Read 4 bytes from address 0x400FFC"), std::string::npos);
    EXPECT_NE(text.find("Write 1 byte to address 0x400003"), std::string::npos);
    EXPECT_EQ(text.find("0x400010"), std::string::npos);
    EXPECT_EQ(text.find("0x403000"), std::string::npos);
    EXPECT_EQ(f.core.mapped.front(), (testing::mapped_page{f.base, f.chunk->host_base(), 7}));
}

TEST_P(mmu_test, unmap_range_unmaps_whole_pages_only) {
    process_fixture f(GetParam());
    // The range ends at 0x004017FF, in the middle of the second page, so only the first page is
    // fully covered and may be dropped.
    f.mmu->unmap_range_from_cpu(0x00400000, 0x1800);
    EXPECT_EQ(f.core.unmapped, (std::vector<std::uint32_t>{0x00400000}));
}

TEST_P(mmu_test, flat_table_follows_commit_decommit_and_switch) {
    process_fixture f(GetParam());
    host_page_table *table = f.core.callbacks.page_table_callback(f.process->address_space_id());
    ASSERT_NE(table, nullptr);
    // The table is indexed by address divided by 0x1000, here 0x400, and an entry points to the
    // host memory of the page's first byte. A null entry means the page is not accessible.
    EXPECT_EQ((*table)[f.base >> 12], f.chunk->host_base());
    EXPECT_EQ((*table)[(f.base >> 12) + 2], nullptr);
    // The table pointer is not requested again: commits and decommits must update the same table
    // in place, because a core may keep the pointer.
    f.chunk->commit(0x2000, 0x1000, false);
    EXPECT_EQ((*table)[(f.base >> 12) + 2], f.chunk->host_base() + 0x2000);
    f.chunk->decommit(0, 0x1000);
    EXPECT_EQ((*table)[f.base >> 12], nullptr);
    // Another address space does not see this process's private pages.
    auto other = make_memory_process(f.system.control.get(), GetParam());
    host_page_table *other_table = f.core.callbacks.page_table_callback(other->address_space_id());
    ASSERT_NE(other_table, nullptr);
    // Page 2 is compared because it is still committed in the first process; page 0 was
    // decommitted above and would be null in either table.
    EXPECT_EQ((*other_table)[(f.base >> 12) + 2], nullptr);
    ASSERT_TRUE(f.mmu->set_current_address_space(other->address_space_id()));
    std::uint32_t read = 0;
    EXPECT_FALSE(f.core.callbacks.read_32_callback(f.base + 0x2000, &read));
}

// A program image at the local section's start and a stack chunk beside it, as a bare-machine
// runner lays them out; the host loads the image through the range accessor.
TEST_P(mmu_test, program_and_stack_chunks_of_one_process) {
    fake_monitor monitor;
    memory_options options;
    fake_core core;
    memory_system system(&monitor, &options, GetParam(), false);
    mmu_base *mmu = system.create_mmu(&core);
    auto process = make_memory_process(system.control.get(), GetParam());
    mem_model_chunk *image = nullptr;
    mem_model_chunk *stack = nullptr;
    // The image demands its address, while the stack passes 0 and is placed by the model. The
    // image reserves 0x100000 bytes from 0x00400000, so the stack cannot start below 0x00500000.
    ASSERT_EQ(process->create_chunk(image, {0x100000, chunk_flag_local | chunk_flag_normal, 7, 0x00400000, nullptr}), 0);
    ASSERT_EQ(process->create_chunk(stack, {0x100000, chunk_flag_local | chunk_flag_normal, 3, 0, nullptr}), 0);
    EXPECT_EQ(image->base(process.get()), 0x00400000u);
    const std::uint32_t stack_base = stack->base(process.get());
    EXPECT_GE(stack_base, 0x00500000u);
    // 0xFFFFFFFF as bottom leaves the bottom where it is. The image gets two committed pages, the
    // stack its whole reservation.
    image->adjust(0xFFFFFFFF, 0x2000);
    stack->adjust(0xFFFFFFFF, 0x100000);
    const std::uint32_t code[] = {0xE3A00001, 0xEF000000};
    // The accessor is bound to an address space id, so the image can be loaded before the process
    // is made current on the MMU.
    ASSERT_TRUE(system.memory(process->address_space_id()).write(0x00400000, code, sizeof code));
    ASSERT_TRUE(mmu->set_current_address_space(process->address_space_id()));
    std::uint32_t fetched = 0;
    ASSERT_TRUE(core.callbacks.read_code_callback(0x00400004, &fetched));
    EXPECT_EQ(fetched, 0xEF000000u);
    std::uint32_t pushed = 0x1234;
    // The first push of a descending stack uses the topmost word, offset 0xFFFFC, which lies in
    // the last page at 0xFF000.
    ASSERT_TRUE(core.callbacks.write_32_callback(stack_base + 0x100000 - 4, &pushed));
    host_page_table *table = core.callbacks.page_table_callback(process->address_space_id());
    ASSERT_NE(table, nullptr);
    EXPECT_NE((*table)[(stack_base + 0xFF000) >> 12], nullptr);
    // 0x00402000 is the first page past the image's adjusted top: reserved, but not committed.
    EXPECT_EQ((*table)[0x00402000 >> 12], nullptr);
}

INSTANTIATE_TEST_SUITE_P(models, mmu_test, ::testing::Values(memory_model_multiple, memory_model_flexible),
    [](const auto &info) { return std::string(info.param == memory_model_multiple ? "multiple" : "flexible"); });

}  // namespace
}  // namespace ulmaro::mem
