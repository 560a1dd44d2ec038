// The recompiler's 4 GiB host view of an address space follows commits, decommits, protections
// and chunk deletion in both memory models, on the same host pages the rest of the system uses.

#include <gtest/gtest.h>

#include "mem/memory_system.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"
#include "mem/model_factory.h"
#include "support/host_maps.h"

namespace ulmaro::mem {
namespace {

using test::host_permissions_at;

// Test parameter: the model constant selects the memory model under test, and the name becomes the
// suffix of the generated test name.
struct view_case {
    int model;
    const char *name;
};

// Members are destroyed in reverse order, so the processes go before the memory system whose
// control they were made from.
class host_view_test : public ::testing::TestWithParam<view_case> {
protected:
    host_view_test() : system(nullptr, &options, GetParam().model, false) {}

    // The returned reference stays valid when more processes are added: the vector may move its
    // unique_ptrs, but not the objects they own.
    mem_model_process &new_process() {
        processes.push_back(make_memory_process(system.control.get(), GetParam().model));
        return *processes.back();
    }

    // Address 0 leaves the placement to the model. A refused creation is recorded with EXPECT,
    // because ASSERT cannot be used in a function that returns a value; the test body therefore
    // has to check the result before it relies on it.
    mem_model_chunk *chunk(mem_model_process &process, std::uint32_t flags, std::uint32_t perm,
                           std::uint32_t size = 0x100000) {
        mem_model_chunk *result = nullptr;
        const chunk_creation_info info{size, flags, perm, 0, nullptr};
        EXPECT_EQ(process.create_chunk(result, info), 0);
        return result;
    }

    memory_options options;
    memory_system system;
    std::vector<std::unique_ptr<mem_model_process>> processes;
};

TEST_P(host_view_test, view_shows_committed_pages_with_their_protection) {
    mem_model_process &process = new_process();
    const int id = process.address_space_id();
    mem_model_chunk *data = chunk(process, chunk_flag_local, 3);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(data->commit(0, 0x3000, false), 0);
    const std::uint32_t base = data->base(&process);
    // Offset 0x1004 lies in the second of the three committed pages.
    data->host_base()[0x1004] = 0x5A;

    // Made after the commit, the view starts with what is already there.
    std::uint8_t *view = system.control->host_view_of(id);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(system.control->host_view_of(id), view);
    EXPECT_EQ(view[base + 0x1004], 0x5A);
    // A write through the view must come back through the chunk's own host pointer, which shows
    // that both map the same memory and that the view is no copy.
    view[base + 0x2008] = 0x66;
    EXPECT_EQ(data->host_base()[0x2008], 0x66);
    // The last letter tells the mappings apart: "s" is a shared mapping of the chunk's pages, "p"
    // the private, inaccessible reservation that fills the rest of the view. Offset 0x3000 is the
    // first byte past the commit.
    EXPECT_EQ(host_permissions_at(view + base), "rw-s");
    EXPECT_EQ(host_permissions_at(view + base + 0x3000), "---p");

    // Later changes reach it: a new commit, a decommit.
    ASSERT_GT(data->commit(0x3000, 0x1000, false), 0);
    EXPECT_EQ(host_permissions_at(view + base + 0x3000), "rw-s");
    // Taking out the second page must leave the third one accessible, so the view has to be
    // updated page by page and not by whole commits.
    data->decommit(0x1000, 0x1000);
    EXPECT_EQ(host_permissions_at(view + base + 0x1000), "---p");
    EXPECT_EQ(host_permissions_at(view + base + 0x2000), "rw-s");
}

TEST_P(host_view_test, read_only_and_deleted_chunks_cannot_be_written_through_the_view) {
    mem_model_process &process = new_process();
    const int id = process.address_space_id();
    // Here the view exists before the chunks do, so each mapping seen below must have been added
    // by a later commit.
    std::uint8_t *view = system.control->host_view_of(id);
    ASSERT_NE(view, nullptr);
    mem_model_chunk *code = chunk(process, chunk_flag_code, 5);
    ASSERT_NE(code, nullptr);
    ASSERT_GT(code->commit(0, 0x1000, false), 0);
    const std::uint32_t code_base = code->base(&process);
    // Permission 5 carries bit 4 beside the read bit, yet the host mapping is only readable: guest
    // code is not made executable on the host.
    EXPECT_EQ(host_permissions_at(view + code_base), "r--s");

    mem_model_chunk *data = chunk(process, chunk_flag_local, 3);
    ASSERT_GT(data->commit(0, 0x2000, false), 0);
    const std::uint32_t data_base = data->base(&process);
    EXPECT_EQ(host_permissions_at(view + data_base + 0x1000), "rw-s");
    // The base was fetched before this call, so the checks below need nothing from the deleted
    // chunk. Both of its pages must be gone, not only the first.
    process.delete_chunk(data);
    EXPECT_EQ(host_permissions_at(view + data_base), "---p");
    EXPECT_EQ(host_permissions_at(view + data_base + 0x1000), "---p");
}

TEST_P(host_view_test, each_view_shows_what_its_own_address_space_sees) {
    mem_model_process &a = new_process();
    mem_model_process &b = new_process();
    const int id_a = a.address_space_id();
    const int id_b = b.address_space_id();
    std::uint8_t *view_a = system.control->host_view_of(id_a);
    std::uint8_t *view_b = system.control->host_view_of(id_b);
    ASSERT_TRUE(view_a && view_b);
    ASSERT_NE(view_a, view_b);

    // A global chunk is seen by both address spaces in the multiple model; in the flexible one
    // only by the process that made it. Either way the views agree with the address spaces.
    for (const std::uint32_t flags : {chunk_flag_global, chunk_flag_local}) {
        mem_model_chunk *c = chunk(a, flags, 3);
        ASSERT_NE(c, nullptr);
        ASSERT_GT(c->commit(0, 0x1000, false), 0);
        const std::uint32_t base = c->base(&a);
        c->host_base()[0] = 0x31;
        EXPECT_EQ(view_a[base], 0x31);
        const bool seen_by_b = system.control->get_host_pointer(id_b, base) != nullptr;
        // Of the four pairs of flag and model, only a global chunk in the multiple model is
        // visible to b.
        EXPECT_EQ(seen_by_b, flags == chunk_flag_global && GetParam().model == memory_model_multiple);
        if (seen_by_b) {
            EXPECT_EQ(view_b[base], 0x31);
        } else {
            // Reading view_b here would raise a host fault, so the test asks for the mapping's
            // permissions instead.
            EXPECT_EQ(host_permissions_at(view_b + base), "---p");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(models, host_view_test,
    ::testing::Values(view_case{memory_model_multiple, "multiple"}, view_case{memory_model_flexible, "flexible"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulmaro::mem
