/*
 * Checks access to guest memory by address range, from resolving host spans to reading, writing
 * and copying, and checks that the flat page tables agree with the page entries. The range tests
 * share a fixture whose two chunks meet at 0x40100000 with one committed page on either side, so a
 * few bytes around that address cross chunks, and going a page further reaches uncommitted memory.
 * Ranges succeed or fail as a whole, which the tests confirm by looking at the bytes after a
 * failure. The last test makes random changes under both memory models and compares tables and
 * entries after each step.
 */
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mem/guest_memory.h"
#include "mem/memory_system.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model/multiple/multiple_mem_model_chunk.h"
#include "mem/model_factory.h"

namespace ulmaro::mem {
namespace {

// Two global chunks next to each other in guest space but apart in host memory.
struct adjacent_chunks {
    // Leaves exactly 0x400FF000 to 0x40100FFF accessible: the last page of first and the first
    // page of second. A second_perm of 1 makes the upper of these two pages read-only. The checks
    // are EXPECT because the ASSERT macros return from the enclosing function and do not compile
    // in a constructor.
    explicit adjacent_chunks(std::uint32_t second_perm = 3) : system(nullptr, nullptr, memory_model_multiple, false) {
        // No address is requested, so placement follows creation order. first must be made before
        // second for the fixed addresses used by the tests to hold.
        first = make(3);
        second = make(second_perm);
        EXPECT_EQ(first->base(nullptr), 0x40000000u);
        EXPECT_EQ(second->base(nullptr), 0x40100000u);
        EXPECT_GT(first->commit(0xFF000, 0x1000, false), 0);
        EXPECT_GT(second->commit(0, 0x1000, false), 0);
    }
    std::unique_ptr<mem_model_chunk> make(std::uint32_t perm) {
        auto chunk = make_memory_chunk(system.control.get(), 0, memory_model_multiple);
        chunk_creation_info info{0x100000, chunk_flag_global, perm, 0, nullptr};
        EXPECT_EQ(chunk->create(info), 0);
        return chunk;
    }

    // Declared ahead of the chunks so that it is destroyed after them; they are created on its
    // control.
    memory_system system;
    std::unique_ptr<mem_model_chunk> first;
    std::unique_ptr<mem_model_chunk> second;
};

TEST(guest_memory_test, ranges_across_chunks_are_copied_page_by_page) {
    adjacent_chunks c;
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Four bytes remain before 0x40100000, so the write splits evenly: 1 to 4 end the first chunk
    // and 5 to 8 begin the second.
    ASSERT_TRUE(c.system.write(0x400FFFFC, bytes, 8));
    EXPECT_EQ(std::memcmp(c.first->host_base() + 0xFFFFC, bytes, 4), 0);
    EXPECT_EQ(std::memcmp(c.second->host_base(), bytes + 4, 4), 0);
    std::uint8_t back[8] = {};
    ASSERT_TRUE(c.system.read(0x400FFFFC, back, 8));
    EXPECT_EQ(std::memcmp(back, bytes, 8), 0);

    std::vector<host_span> spans;
    // 0x1800 bytes from a page start give one full page in the first chunk and 0x800 bytes in the
    // second, hence two spans in guest order.
    ASSERT_TRUE(c.system.memory(0).resolve(0x400FF000, 0x1800, permission_read, spans));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].data, c.first->host_base() + 0xFF000);
    EXPECT_EQ(spans[0].size, 0x1000u);
    EXPECT_EQ(spans[1].data, c.second->host_base());
    EXPECT_EQ(spans[1].size, 0x800u);
    // Both pages are readable, but their host memory is not adjacent, so no single pointer can
    // cover the range. The next call stays inside one page and gets its pointer.
    EXPECT_EQ(c.system.memory(0).resolve_contiguous(0x400FFFFC, 8, permission_read), nullptr);
    EXPECT_EQ(c.system.memory(0).resolve_contiguous(0x400FF010, 16, permission_read), c.first->host_base() + 0xFF010);
}

TEST(guest_memory_test, a_bad_page_anywhere_fails_the_whole_range_and_changes_nothing) {
    adjacent_chunks c(1);
    std::vector<std::uint8_t> bytes(0x2000, 0xEE);
    const guest_memory view = c.system.memory(0);
    struct bad_range {
        std::uint32_t address;
        std::uint32_t size;
    };
    // Reaching an uncommitted page, wrapping past the top of the address space.
    for (const bad_range &r : {bad_range{0x400FFFF8, 0x1010}, bad_range{0x400FEFFC, 8}, bad_range{0xFFFFFFF8, 16}}) {
        EXPECT_FALSE(view.read(r.address, bytes.data(), r.size)) << std::hex << r.address;
        EXPECT_FALSE(view.write(r.address, bytes.data(), r.size));
    }
    // The failed reads, including the one whose first page was readable, must not have written to
    // the buffer.
    EXPECT_EQ(bytes[0], 0xEE);
    // The second chunk is read-only: writing into it must not reach its protected host pages.
    EXPECT_FALSE(view.write(0x400FFFF8, bytes.data(), 16));
    // The first eight bytes of that write fall in a writable page. They must stay 0, which shows
    // that permissions are checked for the whole range before any byte is stored.
    EXPECT_EQ(c.first->host_base()[0xFFFF8], 0);
    std::uint32_t word = 0;
    EXPECT_TRUE(view.read_value(0x40100000, word));
    // With size 0 there is nothing to copy, so a null buffer is accepted.
    EXPECT_TRUE(view.read(0x40100000, nullptr, 0));
}

TEST(guest_memory_test, an_empty_range_resolves_only_where_its_byte_allows_the_access) {
    adjacent_chunks c(1);
    const guest_memory view = c.system.memory(0);
    struct empty_case {
        std::uint32_t address;
        std::uint32_t perm;
        std::uint8_t *host;
    };
    // Size 0 does not bypass the check: the page holding the address must be committed and grant
    // every permission asked. The same address, 0x40100010, therefore resolves for reading and
    // gives null once writing is added.
    const empty_case cases[] = {
        {0x400FF010, permission_read | permission_write, c.first->host_base() + 0xFF010},
        {0x40100010, permission_read, c.second->host_base() + 0x10},
        // The second chunk is read-only, and the page after its first is not committed.
        {0x40100010, permission_read | permission_write, nullptr},
        {0x40101000, permission_read, nullptr},
        {0x400FE000, permission_read, nullptr},
    };
    for (const empty_case &e : cases) {
        EXPECT_EQ(view.resolve_contiguous(e.address, 0, e.perm), e.host) << std::hex << e.address << " " << e.perm;
    }
}

// Copies between ranges: across the pages of two chunks, overlapping in either
// direction within one space, and nothing at all when either side is short.
TEST(guest_memory_test, copies_move_whole_ranges_or_nothing) {
    adjacent_chunks c;
    const guest_memory view = c.system.memory(0);
    std::vector<std::uint8_t> bytes(0x20);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    // Bytes 1 to 0x20 are laid across the chunk edge, from 0x400FFFF0 to 0x4010000F, 0x10 on each
    // side.
    ASSERT_TRUE(view.write(0x400FFFF0, bytes.data(), 0x10));
    ASSERT_TRUE(view.write(0x40100000, bytes.data() + 0x10, 0x10));
    std::vector<std::uint8_t> back(0x20);
    // Forward and backward overlaps across the chunk edge see the bytes as they were.
    ASSERT_TRUE(guest_memory::copy(view, 0x400FFFF0, view, 0x400FFFF4, 0x18));
    ASSERT_TRUE(view.read(0x400FFFF0, back.data(), 0x20));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 4, back.begin() + 0x1C),
        std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 0x18));
    // Moves the same bytes back down by four, which overlaps the other way and restores the
    // original first 0x18 bytes.
    ASSERT_TRUE(guest_memory::copy(view, 0x400FFFF4, view, 0x400FFFF0, 0x18));
    ASSERT_TRUE(view.read(0x400FFFF0, back.data(), 0x18));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 0x18),
        std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 0x18));

    // Past the committed page, the destination keeps what it held.
    ASSERT_TRUE(view.read(0x40100000, back.data(), 0x10));
    // The source has only eight committed bytes left before 0x40101000, so not even those eight
    // may reach the destination. In the next call it is the destination that runs out.
    EXPECT_FALSE(guest_memory::copy(view, 0x40100FF8, view, 0x40100000, 0x10));
    EXPECT_FALSE(guest_memory::copy(view, 0x400FFFF0, view, 0x40100FF8, 0x10));
    std::vector<std::uint8_t> after(0x10);
    ASSERT_TRUE(view.read(0x40100000, after.data(), 0x10));
    EXPECT_EQ(after, std::vector<std::uint8_t>(back.begin(), back.begin() + 0x10));
    EXPECT_TRUE(guest_memory::copy(view, 0x40100000, view, 0x400FF000, 0));
}

TEST(guest_memory_test, address_zero_has_no_host_pointer_in_the_memory_system) {
    memory_system system(nullptr, nullptr, memory_model_multiple, false);
    auto process = make_memory_process(system.control.get(), memory_model_multiple);
    mem_model_chunk *chunk = nullptr;
    chunk_creation_info info{0x1000, chunk_flag_local, 3, 0, nullptr};
    ASSERT_EQ(process->create_chunk(chunk, info), 0);
    ASSERT_GT(chunk->commit(0, 0x1000, false), 0);
    // Point the global directory's first section at the process's table, so page 0 is mapped.
    ASSERT_TRUE(system.control->write_page_table_window(0, process->address_space_id(), 0x41000000, 0x00400000));
    // Shows that page 0 really is mapped in space 0, so the null result below is due to the
    // address being zero and not to a missing page.
    ASSERT_NE(system.control->get_host_pointer(0, 0x1), nullptr);
    EXPECT_EQ(system.get_host_pointer(0, 0), nullptr);
    // The memory system takes the address first and the space second, the reverse of the control.
    // Address 1, on the same page, resolves.
    EXPECT_NE(system.get_host_pointer(1, 0), nullptr);
}

// What the flat view of an address space must show for a page, from the page entries.
void expect_flat_matches_entries(control_base &control, int id, std::uint32_t first_page, std::uint32_t pages) {
    flat_page_table *flat = control.flat_of(id);
    ASSERT_NE(flat, nullptr);
    for (std::uint32_t page = first_page; page < first_page + pages; ++page) {
        page_entry *entry = control.get_page_entry(id, page << 12);
        std::uint8_t *host = entry ? entry->host : nullptr;
        // A page without a host pointer counts as having no permission, whatever its entry holds.
        // With a host pointer, permission 3 must fill both tables, while 1 and 5 must fill the
        // readable one and leave the writable one null.
        const std::uint32_t perm = host ? entry->perm : 0;
        ASSERT_EQ((*flat->readable())[page], (perm & 1) ? host : nullptr) << "space " << id << " page " << page;
        ASSERT_EQ((*flat->writable())[page], (perm & 3) == 3 ? host : nullptr) << "space " << id << " page " << page;
    }
}

class flat_view_test : public ::testing::TestWithParam<int> {};

// Random commits, decommits, attaches and process turnover, with the flat view of every address
// space checked against the page entries after each step.
TEST_P(flat_view_test, flat_views_follow_every_change) {
    const int model = GetParam();
    memory_system system(nullptr, nullptr, model, false);
    control_base &control = *system.control;
    // The fixed seed makes every run repeat the same sequence, so a failing step can be
    // reproduced.
    std::mt19937 rng(1234);
    std::vector<std::unique_ptr<mem_model_process>> processes;
    // Borrowed pointers: a pair is usable only while its process is alive, since check_all asks
    // the chunk for its base in that process.
    std::vector<std::pair<mem_model_process *, mem_model_chunk *>> local_chunks;
    std::vector<std::unique_ptr<mem_model_chunk>> global_chunks;
    auto add_process = [&] {
        processes.push_back(make_memory_process(&control, model));
        mem_model_chunk *chunk = nullptr;
        chunk_creation_info info{0x200000, chunk_flag_local | chunk_flag_disconnected, 3, 0, nullptr};
        ASSERT_EQ(processes.back()->create_chunk(chunk, info), 0);
        local_chunks.push_back({processes.back().get(), chunk});
    };
    for (int i = 0; i < 3; ++i) {
        add_process();
    }
    for (std::uint32_t flags : {chunk_flag_code, chunk_flag_rom}) {
        global_chunks.push_back(make_memory_chunk(&control, 0, model));
        // Neither permission used here has the write bit, so these chunks must never appear in a
        // writable table; the local chunks, with 3, cover that side.
        chunk_creation_info info{0x180000, flags | chunk_flag_disconnected, flags == chunk_flag_rom ? 1u : 5u, 0, nullptr};
        ASSERT_EQ(global_chunks.back()->create(info), 0);
    }
    auto check_all = [&] {
        // Space 0 is checked along with every live process, and each space is compared over the
        // ranges of all chunks, including local chunks that belong to another process.
        std::vector<int> ids{0};
        for (auto &process : processes) {
            ids.push_back(process->address_space_id());
        }
        for (int id : ids) {
            for (auto &[owner, chunk] : local_chunks) {
                expect_flat_matches_entries(control, id, chunk->base(owner) >> 12, 0x200);
            }
            for (auto &chunk : global_chunks) {
                expect_flat_matches_entries(control, id, chunk->base(nullptr) >> 12, 0x180);
            }
        }
    };
    for (int step = 0; step < 60; ++step) {
        // 0 and 1 commit and decommit a local chunk, 2 and 3 do the same to a global one, and 4
        // replaces a process.
        const int what = static_cast<int>(rng() % 5);
        // Offset and size reach at most page 0x17F + 0x40 = 0x1BF. That stays inside a local chunk
        // of 0x200 pages but can pass the end of a global one of 0x180. The results are ignored,
        // since the tables must match the entries whether or not the request was accepted.
        const std::uint32_t offset = (rng() % 0x180) * 0x1000;
        const std::uint32_t size = (1 + rng() % 0x40) * 0x1000;
        if (what == 4) {
            // The oldest process ends and a new one takes its place.
            const mem_model_process *gone = processes.front().get();
            // The pairs go before the process does, so that local_chunks never holds a process
            // that has been destroyed.
            std::erase_if(local_chunks, [&](const auto &item) { return item.first == gone; });
            processes.erase(processes.begin());
            add_process();
        } else {
            mem_model_chunk *chunk = what < 2 ? local_chunks[rng() % local_chunks.size()].second
                                              : global_chunks[rng() % global_chunks.size()].get();
            if (what % 2 == 0) {
                chunk->commit(offset, size, true);
            } else {
                chunk->decommit(offset, size);
            }
        }
        check_all();
        // Also catches a failed ASSERT inside add_process, which would leave only that lambda.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Runs the whole sequence once per model; the lambda supplies a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(models, flat_view_test, ::testing::Values(memory_model_multiple, memory_model_flexible),
    [](const auto &info) { return std::string(info.param == memory_model_multiple ? "multiple" : "flexible"); });

}  // namespace
}  // namespace ulmaro::mem
