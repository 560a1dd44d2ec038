// Chunk calls through the bridge: what the creation record's attribute bits
// make, and what each adjust type does on each kind of chunk.

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/svc/chunk_calls.h"
#include "kernel/thread.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Sends chunk calls as a guest thread would, with their arguments placed in guest memory, and
// looks up the resulting chunk objects so that tests can compare both views.
struct chunk_calls_test : ::testing::Test {
    // Returns the new handle, or a negative error code. By default a chunk starts with 0x1000
    // bytes out of a maximum of 0x10000; an owner of 1 puts the handle in the thread's table
    // instead of the process's.
    std::int32_t make(std::uint32_t attribute, const std::string &name = "", std::uint32_t top = 0x1000,
        std::uint8_t clear = 0, std::int32_t owner = 0, std::int32_t max_size = 0x10000) {
        // Zeroed first, so the fields not set below reach the call as 0.
        epoc::chunk_create info{};
        info.attribute = attribute;
        info.initial_top = top;
        info.max_size = max_size;
        info.clear_byte = clear;
        return guest.result(epoc::chunk_new, owner, name.empty() ? guest.put_desc8("") : guest.put_desc8(name),
            guest.put(&info, sizeof(info)));
    }
    // The cast is unchecked: pass only a handle known to name a chunk, after testing that creation
    // gave a positive value.
    chunk *chunk_of(std::int32_t handle) {
        return static_cast<chunk *>(guest.kern()->resolve_handle(static_cast<std::uint32_t>(handle), guest.thr));
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(chunk_calls_test, attribute_bits_choose_kind_access_protection_and_name) {
    // The low two bits choose the kind: 0 is normal, 1 double-ended, 2 and 3 both disconnected.
    // Bit 4 makes the chunk global, so 0x12 is a disconnected global chunk. An empty name gets a
    // generated one.
    const struct {
        std::uint32_t attribute;
        std::string name;
        chunk_type type;
        chunk_access access;
        std::string name_start;
    } cases[] = {
        {0x10, "", chunk_type::normal, chunk_access::global, "anonymous"},
        {0x00, "", chunk_type::normal, chunk_access::local, "local"},
        {0x03, "d", chunk_type::disconnected, chunk_access::local, "d"},
        {0x01, "de", chunk_type::double_ended, chunk_access::local, "de"},
        {0x12, "shared", chunk_type::disconnected, chunk_access::global, "shared"},
        {0x20, "code", chunk_type::normal, chunk_access::local, "code"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.attribute);
        const std::int32_t handle = make(k.attribute, k.name);
        ASSERT_GT(handle, 0);
        chunk *c = chunk_of(handle);
        EXPECT_EQ(c->get_chunk_type(), k.type);
        EXPECT_EQ(c->get_chunk_access(), k.access);
        // A result of 0 from rfind with position 0 means the name begins with the given text; a
        // generated name may continue after it.
        EXPECT_EQ(c->object_name().rfind(k.name_start, 0), 0u) << c->object_name();
    }
    // Executable memory only with bit 5: code the core fetches from it needs execute permission.
    const std::int32_t code = make(0x20, "x");
    const std::int32_t data = make(0x00, "y");
    // Asks for four bytes, one ARM instruction, at the chunk's base with execute permission. Null
    // means the core could not fetch there.
    const auto fetchable = [&](std::int32_t handle) {
        return guest.pr->get_memory().resolve_contiguous(guest.result(epoc::chunk_base, handle), 4, arm::permission_execute) !=
            nullptr;
    };
    EXPECT_TRUE(fetchable(code));
    EXPECT_FALSE(fetchable(data));
}

TEST_F(chunk_calls_test, new_chunks_start_filled_with_the_clear_byte_in_the_asked_table) {
    const std::int32_t handle = make(0, "filled", 0x1000, 0xAB, 1);
    ASSERT_GT(handle, 0);
    // The owner argument of 1 shows up as the thread bit in the handle.
    EXPECT_NE(static_cast<std::uint32_t>(handle) & handle_thread_bit, 0u);
    const std::uint32_t base = guest.result(epoc::chunk_base, handle);
    std::vector<std::uint8_t> bytes(0x1000);
    guest.pr->get_memory().read(base, bytes.data(), 0x1000);
    // Counting over the whole 0x1000 bytes makes a single unfilled byte fail the test.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xAB), 0x1000);
    EXPECT_EQ(guest.result(epoc::chunk_size, handle), 0x1000);
    // The memory model may round the maximum up.
    EXPECT_EQ(guest.result(epoc::chunk_max_size, handle), static_cast<std::int32_t>(chunk_of(handle)->max_size()));
    EXPECT_GE(guest.result(epoc::chunk_max_size, handle), 0x10000);
    EXPECT_EQ(guest.result(epoc::chunk_top, handle), 0x1000);
    EXPECT_EQ(guest.result(epoc::chunk_bottom, handle), 0);
    // The handle names a thread, not a chunk. The base call answers 0 for it, while the size call
    // answers the error -8.
    EXPECT_EQ(guest.result(epoc::chunk_base, current_thread_handle), 0);
    EXPECT_EQ(guest.result(epoc::chunk_size, current_thread_handle), -8);
    EXPECT_EQ(guest.result(epoc::chunk_new, 0, 0, 0), -6);
    // A chunk the memory model cannot make is no chunk: its handle goes again.
    EXPECT_EQ(make(0, "big", 0x1000, 0, 0, -1), -4);
}

TEST_F(chunk_calls_test, adjust_types_per_kind_of_chunk) {
    const std::int32_t normal = make(0x00, "n");
    const std::int32_t double_ended = make(0x01, "de");
    // Starts with a top of 0, so the range at 0x2000 is untouched when the first row below asks
    // for it.
    const std::int32_t disconnected = make(0x02, "dc", 0);
    // The rows run in order on the same three chunks, so moving one changes the results of others.
    // The second row gives -11 because the first already took 0x2000 to 0x3000, and the type 3 row
    // gives that range back. The error for a wrong kind depends on the type: a normal chunk
    // answers -2 to types 2 and 3 but -4 to types 1 and 4. Type 9 on a thread handle gives -8, not
    // -2, so the handle is checked before the type.
    const struct {
        std::int32_t handle;
        std::uint32_t type;
        std::int32_t a1;
        std::int32_t a2;
        std::int32_t result;
    } cases[] = {
        {disconnected, 2, 0x2000, 0x1000, 0},
        {disconnected, 2, 0x2000, 0x1000, -11},
        {normal, 2, 0, 0x1000, -2},
        {disconnected, 3, 0x2000, 0x1000, 0},
        {normal, 3, 0, 0x1000, -2},
        {disconnected, 4, 0x1000, 0, 0},
        {normal, 4, 0x1000, 0, -4},
        {double_ended, 0, 0x3000, 0, 0},
        {disconnected, 0, 0x3000, 0, -4},
        {double_ended, 1, 0x1000, 0x4000, 0},
        {normal, 1, 0x1000, 0x4000, -4},
        {normal, 5, 0, 0, 0},
        {normal, 6, 0, 0, 0},
        {normal, 7, 0, 0, -2},
        {normal, 0xFFFFFFFF, 0, 0, -2},
        {static_cast<std::int32_t>(current_thread_handle), 0, 0x1000, 0, -8},
        {static_cast<std::int32_t>(current_thread_handle), 9, 0, 0, -8},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.handle << " type " << k.type << " " << k.a1);
        EXPECT_EQ(guest.result(epoc::chunk_adjust, k.handle, k.type, k.a1, k.a2), k.result);
    }
    // A double-ended chunk's type 0 moves only its top; type 1 both ends.
    EXPECT_EQ(guest.result(epoc::chunk_bottom, double_ended), 0x1000);
    EXPECT_EQ(guest.result(epoc::chunk_top, double_ended), 0x4000);
    // The argument is the new top offset, not a size: with the bottom at 0x1000, 0x5000 gives a
    // top of 0x5000 and not 0x6000.
    EXPECT_EQ(guest.result(epoc::chunk_adjust, double_ended, 0, 0x5000, 0), 0);
    EXPECT_EQ(guest.result(epoc::chunk_bottom, double_ended), 0x1000);
    EXPECT_EQ(guest.result(epoc::chunk_top, double_ended), 0x5000);
}
