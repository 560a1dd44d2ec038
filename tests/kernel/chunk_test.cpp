// Chunks: names, the operations each chunk type allows, and their results.

#include <gtest/gtest.h>

#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// The members depend on their order: the kernel reference and the process both come from the
// machine, so it must be declared first.
struct chunk_test : ::testing::Test {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();

    // With bottom and top left at 0, a chunk starts with nothing committed, so the committed sizes
    // checked later come from the test's own calls.
    chunk *make(const std::string &name, chunk_type type, chunk_access access, std::int32_t attrib = chunk_named,
        std::uint32_t bottom = 0, std::uint32_t top = 0, std::uint8_t clear = 0) {
        return kern.create<chunk>(machine.memory.get(), pr, name, bottom, top, 0x100000, 3, type, access, attrib, clear);
    }
};

bool starts_with_number(const std::string &name, const std::string &prefix) {
    // The length check is needed because a bare prefix has no character left to search, and the
    // search for a non-digit alone would accept it.
    return name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

TEST_F(chunk_test, generated_names) {
    EXPECT_TRUE(starts_with_number(make("", chunk_type::normal, chunk_access::local)->name(), "local"));
    EXPECT_EQ(make("mine", chunk_type::normal, chunk_access::local)->name(), "mine");
    // A code chunk ignores the name it is given and gets a generated one, unlike the local chunk
    // above.
    EXPECT_TRUE(starts_with_number(make("mine", chunk_type::normal, chunk_access::code)->name(), "code"));
    EXPECT_TRUE(starts_with_number(make("", chunk_type::normal, chunk_access::local, chunk_anonymous)->name(),
        "anonymous"));
    chunk *global = make("shared", chunk_type::normal, chunk_access::global);
    EXPECT_EQ(global->get_access_type(), global_access);
    // A global chunk's full name leaves out the process, even though one was passed at creation.
    EXPECT_EQ(global->full_name(), "shared");
    EXPECT_EQ(make("own", chunk_type::normal, chunk_access::local)->full_name(), pr->full_name() + "::own");
}

TEST_F(chunk_test, operations_by_type) {
    chunk *normal = make("n", chunk_type::normal, chunk_access::local, chunk_named, 0, 0x1000);
    // A normal chunk refuses commit, decommit and allocate. Its size changes through adjust, which
    // sets the new top: 0x3000 here, not 0x1000 more.
    EXPECT_EQ(normal->commit(0, 0x1000), -2);
    EXPECT_FALSE(normal->decommit(0, 0x1000));
    EXPECT_EQ(normal->allocate(0x1000), -1);
    EXPECT_TRUE(normal->adjust(0x3000));
    EXPECT_EQ(normal->committed(), 0x3000u);
    EXPECT_FALSE(normal->adjust_double_ended(0x1000, 0x2000));

    chunk *disconnected = make("d", chunk_type::disconnected, chunk_access::local);
    EXPECT_FALSE(disconnected->adjust(0x1000));
    EXPECT_EQ(disconnected->commit(0x2000, 0x1000), 0);
    // Committing a range that is already committed fails, whereas commit_range accepts an overlap.
    EXPECT_EQ(disconnected->commit(0x2000, 0x1000), -11);
    EXPECT_TRUE(disconnected->commit_range(0x1000, 0x3000));
    // The range 0x1000 to 0x4000 includes the page at 0x2000 committed earlier, which counts once,
    // so the total is 0x3000. Decommitting that middle page then leaves 0x2000 in two separate
    // pieces.
    EXPECT_EQ(disconnected->committed(), 0x3000u);
    EXPECT_TRUE(disconnected->decommit(0x2000, 0x1000));
    EXPECT_EQ(disconnected->committed(), 0x2000u);
    EXPECT_GE(disconnected->allocate(0x2000), 0);

    chunk *double_ended = make("de", chunk_type::double_ended, chunk_access::local, chunk_named, 0x2000, 0x4000);
    EXPECT_EQ(double_ended->bottom_offset(), 0x2000u);
    // On a double-ended chunk adjust moves the top alone, and the bottom stays at 0x2000.
    EXPECT_TRUE(double_ended->adjust(0x6000));
    EXPECT_EQ(double_ended->bottom_offset(), 0x2000u);
    EXPECT_EQ(double_ended->top_offset(), 0x6000u);
    EXPECT_TRUE(double_ended->adjust_double_ended(0x1000, 0x3000));
    // The size is counted between the two ends, 0x3000 - 0x1000, not from offset 0.
    EXPECT_EQ(double_ended->committed(), 0x2000u);
}

TEST_F(chunk_test, the_initial_range_is_filled_with_the_clear_byte) {
    chunk *c = make("c", chunk_type::normal, chunk_access::local, chunk_named, 0, 0x1000, 0xFF);
    // The buffer starts as zeros, so the 0xFF bytes can only come from the chunk.
    std::vector<std::uint8_t> bytes(0x1000);
    ASSERT_TRUE(pr->get_memory().read(c->base(pr), bytes.data(), 0x1000));
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(chunk_test, a_chunk_loses_its_memory_with_its_owner_s_address_space) {
    chunk *c = make("c", chunk_type::disconnected, chunk_access::local);
    // This reference keeps the chunk object usable after its owner is killed. It must be released
    // only after the last check.
    c->add_ref();
    EXPECT_TRUE(c->has_memory());
    pr->kill(entity_exit_type::kill, u"Kill", 0);
    EXPECT_FALSE(c->has_memory());
    EXPECT_EQ(c->commit(0, 0x1000), -4);
    EXPECT_EQ(c->base(nullptr), 0u);
    EXPECT_EQ(c->host_base(), nullptr);
    c->release_ref();
}
