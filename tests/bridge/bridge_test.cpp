// The call bridge's own rules: where arguments are placed, how they are
// converted, what a result leaves in r0, what a stack that cannot be read
// does, and that a call allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "bridge/read_arg.h"
#include "bridge_fixture.h"
#include "support/captured_log.h"

using namespace ulmaro;
using hle::arg_kind;

namespace {

// Both are atomic because operator new may run on any thread, and constant-initialized, so they
// are ready for allocations made before main.
std::atomic<bool> counting_allocations{false};
std::atomic<int> allocations{0};

}  // namespace

// Every allocation of the test binary passes here, so a call can be watched for them.
void *operator new(std::size_t size) {
    if (counting_allocations) {
        allocations++;
    }
    // malloc may answer null for a size of 0, but operator new has to return a usable pointer or
    // throw, so one byte is asked for.
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler would see free() on what operator new returned.
[[gnu::noinline]] void operator delete(void *p) noexcept {
    std::free(p);
}
// The compiler may pick this sized form for a delete expression; it has to release with free() as
// well, because the memory came from malloc.
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// What the handlers below leave for the tests to compare. An empty value means that the span could
// not be read, which a stored 0 could not tell apart from a real 0.
struct calls {
    int count = 0;
    std::uint32_t words[17] = {};
    epoc::process_memory *memory = nullptr;
    std::optional<std::uint64_t> value;
    std::uint32_t guest = 0;
};

void no_args(calls *c) {
    c->count++;
}
// Storing the converted parameters as whole words exposes bits that a conversion failed to drop.
void flags(calls *c, bool a, std::uint8_t b, bool d) {
    c->count++;
    c->words[0] = a;
    c->words[1] = b;
    c->words[2] = d;
}
// The bridge only passes the span on; the read happens here, so a bad address still reaches the
// handler and shows up as an empty value.
void span_pointer(calls *c, guest_span<std::uint64_t> p) {
    c->count++;
    c->memory = p.memory();
    c->guest = p.address();
    c->value = p.read();
}
void guest_pointer(calls *c, ptr<std::uint32_t> p) {
    c->count++;
    c->guest = p.address;
}
std::int32_t four(calls *c, std::int32_t a, std::int32_t b, std::int32_t c2, std::int32_t d) {
    c->count++;
    return a + b + c2 + d;
}
// With four arguments in registers, the other 13 come from the stack, which makes this the handler
// for long argument lists and for stacks that cannot be read.
void seventeen(calls *c, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t a4,
    std::uint32_t a5, std::uint32_t a6, std::uint32_t a7, std::uint32_t a8, std::uint32_t a9, std::uint32_t a10,
    std::uint32_t a11, std::uint32_t a12, std::uint32_t a13, std::uint32_t a14, std::uint32_t a15,
    std::uint32_t a16) {
    const std::uint32_t all[17] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
    std::copy(std::begin(all), std::end(all), c->words);
    c->count++;
}
ptr<void> guest_result(calls *) {
    return ptr<void>(0x1234);
}

// GoogleTest builds a new fixture for each test, so the counts and the machine's registers carry
// nothing over from another test.
struct bridge_test : ::testing::Test {
    test::bridge_machine guest;
    calls c;
};

}  // namespace

TEST(bridge_layout, seventeen_parameters_take_r0_to_r3_then_stack_words) {
    // The layouts are constant expressions: placement is settled at compile time, without a guest
    // machine.
    constexpr auto layouts = decltype(hle::bridge(seventeen))::layouts;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(layouts[i].kind, arg_kind::gpr);
        EXPECT_EQ(layouts[i].index, i);
    }
    for (int i = 4; i < 17; i++) {
        EXPECT_EQ(layouts[i].kind, arg_kind::stack);
        EXPECT_EQ(layouts[i].index, 4 * (i - 4));
    }
    // The last argument is stack word 12 counted from 0, hence byte offset 4 * (16 - 4) = 48.
    EXPECT_EQ(layouts[16].index, 48);
}

TEST(bridge_layout, a_64_bit_argument_takes_an_even_register_pair_or_an_aligned_stack_slot) {
    // Two ints fill r0 and r1, the 64-bit value takes r2 and r3, and the last int is the first
    // stack word.
    constexpr auto third = hle::place_args<int, int, std::uint64_t, int>();
    EXPECT_EQ(third[2].index, 2);
    EXPECT_EQ(third[3].kind, arg_kind::stack);
    EXPECT_EQ(third[3].index, 0);
    // Three ints fill r0 to r2. A pair cannot start at r3, so the 64-bit value goes to stack bytes
    // 0 to 7 and the int after it to offset 8; r3 stays unused.
    constexpr auto fourth = hle::place_args<int, int, int, std::uint64_t, int>();
    EXPECT_EQ(fourth[3].kind, arg_kind::stack);
    EXPECT_EQ(fourth[3].index, 0);
    EXPECT_EQ(fourth[4].index, 8);
}

TEST_F(bridge_test, seventeen_arguments_arrive_in_order) {
    std::vector<std::uint32_t> stack;
    // Each value is 100 plus its argument's number, so a swapped or shifted argument is noticed:
    // a4 is 104 at SP, a16 is 116 at SP + 48.
    for (std::uint32_t i = 0; i < 4; i++) {
        guest.cpu()->set_reg(static_cast<int>(i), 100 + i);
    }
    for (std::uint32_t i = 4; i < 17; i++) {
        stack.push_back(100 + i);
    }
    guest.set_stack(stack);
    hle::bridge(seventeen)(&c, guest.pr, guest.cpu());
    ASSERT_EQ(c.count, 1);
    for (std::uint32_t i = 0; i < 17; i++) {
        EXPECT_EQ(c.words[i], 100 + i);
    }
}

TEST_F(bridge_test, bytes_come_from_the_low_byte_of_a_register) {
    // 0x100 is nonzero as a word but its low byte is 0, so the bool must be false; 0x1FE must give
    // 0xFE and 0x101 must give true.
    guest.cpu()->set_reg(0, 0x100);
    guest.cpu()->set_reg(1, 0x1FE);
    guest.cpu()->set_reg(2, 0x101);
    hle::bridge(flags)(&c, guest.pr, guest.cpu());
    EXPECT_EQ(c.words[0], 0u);
    EXPECT_EQ(c.words[1], 0xFEu);
    EXPECT_EQ(c.words[2], 1u);
}

// A pointer parameter is a guest span of the calling process, resolved by the handler for what it
// reads: a 64-bit value at 4 mod 8 (as the older ABIs align it) reads, one that crosses the
// chunk's end or lies outside any mapping does not.
TEST_F(bridge_test, guest_spans_carry_the_calling_process_and_resolve_where_used) {
    const std::uint32_t end = guest.stack_base + test::bridge_machine::stack_size;
    const std::uint64_t stored = 0x1122334455667788ull;
    for (const std::uint32_t at : {guest.stack_base + 0x14, end - 8}) {
        ASSERT_TRUE(guest.pr->get_memory().write(at, &stored, sizeof(stored)));
    }
    // The value needs 8 bytes: at end - 8 it just fits, at end - 4 only half of it is mapped, and
    // end is the first address past the chunk.
    const struct {
        std::uint32_t address;
        bool reads;
    } cases[] = {{0, false}, {0x7FFF0000, false}, {guest.stack_base + 0x14, true}, {end - 8, true},
        {end - 4, false}, {end, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.address);
        guest.cpu()->set_reg(0, k.address);
        // Cleared so that a value read in the previous case cannot stand in for this one.
        c.value = std::nullopt;
        hle::bridge(span_pointer)(&c, guest.pr, guest.cpu());
        EXPECT_EQ(c.memory, guest.pr);
        EXPECT_EQ(c.guest, k.address);
        EXPECT_EQ(c.value, k.reads ? std::optional<std::uint64_t>(stored) : std::nullopt);
        // r0 still holds the address, because the void handler before it left the register alone.
        hle::bridge(guest_pointer)(&c, guest.pr, guest.cpu());
        EXPECT_EQ(c.guest, k.address);
    }
}

TEST_F(bridge_test, results_and_void_handlers) {
    // A marker value: a void handler must leave r0 untouched.
    guest.cpu()->set_reg(0, 0xABCD);
    hle::bridge(no_args)(&c, guest.pr, guest.cpu());
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(guest.cpu()->get_reg(0), 0xABCDu);
    hle::bridge(guest_result)(&c, guest.pr, guest.cpu());
    EXPECT_EQ(guest.cpu()->get_reg(0), 0x1234u);
    // The arguments are -2, 0, 0 and 0; their sum, -2, reads back from r0 as 0xFFFFFFFE.
    for (int i = 0; i < 4; i++) {
        guest.cpu()->set_reg(i, i == 0 ? 0xFFFFFFFE : 0);
    }
    hle::bridge(four)(&c, guest.pr, guest.cpu());
    EXPECT_EQ(guest.cpu()->get_reg(0), 0xFFFFFFFEu);
}

TEST_F(bridge_test, a_stack_that_cannot_be_read_drops_the_call_with_an_error) {
    test::captured_log log;
    guest.cpu()->set_reg(0, 0x5555);
    // At the first SP not even one stack word can be read. At the second, a4 and a5 fit in the
    // chunk's last 8 bytes and a6 is the first to fail. In both cases the handler must not run and
    // r0 must keep its value.
    for (const std::uint32_t sp : {0x7FFF0000u, guest.stack_base + test::bridge_machine::stack_size - 8}) {
        SCOPED_TRACE(sp);
        guest.cpu()->set_sp(sp);
        c.count = 0;
        hle::bridge(seventeen)(&c, guest.pr, guest.cpu());
        EXPECT_EQ(c.count, 0);
        EXPECT_EQ(guest.cpu()->get_reg(0), 0x5555u);
    }
    EXPECT_EQ(log.count("Argument on the guest stack at 0x7FFF0000 cannot be read, the call is dropped"), 1);
    // The message names the address of the word that failed, not SP: stack_size - 8 plus two words
    // of 4 bytes is the chunk's end.
    EXPECT_EQ(log.count(fmt::format("at 0x{:X} cannot be read", guest.stack_base + test::bridge_machine::stack_size)),
        1);
}

TEST_F(bridge_test, floating_point_registers_are_not_read) {
    test::captured_log log;
    // Starting from a nonzero value proves that read_arg writes 0 instead of leaving the variable
    // alone. It also answers true, unlike an unreadable stack word, so such an argument does not
    // count as a failed read.
    float value = 7.0f;
    EXPECT_TRUE(hle::read_arg(guest.cpu(), hle::arg_layout{arg_kind::fpr, 0}, guest.pr, value));
    EXPECT_EQ(value, 0.0f);
    guest_span<std::uint32_t> pointer(guest.pr, 0x1234);
    EXPECT_TRUE(hle::read_arg(guest.cpu(), hle::arg_layout{arg_kind::fpr, 1}, guest.pr, pointer));
    EXPECT_TRUE(pointer.is_null());
    EXPECT_EQ(log.count("Reading from FPR unimplemented"), 2);
}

TEST_F(bridge_test, calls_allocate_nothing) {
    // One word for each of the arguments a4 to a16.
    std::vector<std::uint32_t> stack(13, 0);
    guest.set_stack(stack);
    guest.cpu()->set_reg(0, guest.stack_base);
    // The bridged calls are made before counting starts, so only invoking them is measured.
    const hle::bridged_call<calls> bridged_four = hle::bridge(four);
    const hle::bridged_call<calls> bridged_seventeen = hle::bridge(seventeen);
    const hle::bridged_call<calls> bridged_pointer = hle::bridge(span_pointer);
    allocations = 0;
    counting_allocations = true;
    for (int i = 0; i < 100; i++) {
        bridged_four(&c, guest.pr, guest.cpu());
        bridged_seventeen(&c, guest.pr, guest.cpu());
        bridged_pointer(&c, guest.pr, guest.cpu());
    }
    // Switched off before the checks, whose own allocations must not be counted.
    counting_allocations = false;
    EXPECT_EQ(allocations.load(), 0);
    // Three calls in each of 100 rounds; this proves that no call was dropped, which would have
    // made the allocation check meaningless.
    EXPECT_EQ(c.count, 300);
}
