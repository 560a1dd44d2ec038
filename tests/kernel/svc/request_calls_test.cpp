// The request semaphore calls, the guest's 32-bit counters and the random
// numbers, called through the bridge.

#include <gtest/gtest.h>

#include "kernel/svc/request_calls.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct request_calls_test : ::testing::Test {
    std::uint32_t word(std::int32_t value) { return guest.put(&value, sizeof(value)); }
    std::int32_t at(std::uint32_t address) { return guest.get<std::int32_t>(address); }

    test::svc_machine guest;
};

}  // namespace

TEST_F(request_calls_test, signals_are_taken_by_waits_until_one_blocks) {
    guest.call(epoc::request_signal, 2);
    EXPECT_EQ(guest.thr->request_count(), 2);
    guest.call(epoc::request_signal, 0);
    guest.call(epoc::request_signal, static_cast<std::uint32_t>(-3));
    EXPECT_EQ(guest.thr->request_count(), 2);
    guest.call(epoc::wait_for_any_request);
    guest.call(epoc::wait_for_any_request);
    EXPECT_EQ(guest.thr->current_state(), thread_state::running);
    EXPECT_EQ(guest.thr->request_count(), 0);
    guest.call(epoc::wait_for_any_request);
    EXPECT_EQ(guest.thr->current_state(), thread_state::wait_semaphore);
    guest.call(epoc::request_signal, 1);
    EXPECT_NE(guest.thr->current_state(), thread_state::wait_semaphore);
}

TEST_F(request_calls_test, locked_counters_wrap_and_answer_the_value_before) {
    const struct {
        std::int32_t (*call)(kernel_system *, guest_span<std::int32_t>);
        std::int32_t before;
        std::int32_t after;
    } cases[] = {
        {epoc::locked_inc_32, 0x7FFFFFFF, INT32_MIN},
        {epoc::locked_dec_32, INT32_MIN, 0x7FFFFFFF},
        {epoc::locked_inc_32, -1, 0},
        {epoc::locked_dec_32, 0, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.before);
        const std::uint32_t address = word(k.before);
        EXPECT_EQ(static_cast<std::int32_t>(guest.call(k.call, address)), k.before);
        EXPECT_EQ(at(address), k.after);
    }
    EXPECT_EQ(guest.call(epoc::locked_inc_32, 0x7FFF0000), 0u);
    // A word at any alignment is counted; one that crosses the end of its chunk is not touched.
    const std::uint32_t odd = guest.alloc(8) + 1;
    guest.pr->get_memory().write_value(odd, std::int32_t{9});
    EXPECT_EQ(guest.call(epoc::locked_inc_32, odd), 9u);
    EXPECT_EQ(at(odd), 10);
    const std::uint32_t end = guest.data->base(guest.pr) + test::svc_machine::data_size;
    guest.pr->get_memory().write_value(end - 2, std::uint16_t{0x7777});
    EXPECT_EQ(guest.call(epoc::locked_dec_32, end - 2), 0u);
    EXPECT_EQ(guest.get<std::uint16_t>(end - 2), 0x7777u);
    // A word the guest may read but not write is left as it is.
    const std::int32_t word_value = 41;
    const std::uint32_t read_only = guest.read_only_page(&word_value, sizeof(word_value));
    EXPECT_EQ(guest.call(epoc::locked_inc_32, read_only), 0u);
    EXPECT_EQ(guest.call(epoc::locked_dec_32, read_only), 0u);
    EXPECT_EQ(at(read_only), 41);
}

TEST_F(request_calls_test, safe_counters_change_only_positive_words) {
    const struct {
        std::int32_t (*call)(kernel_system *, guest_span<std::int32_t>);
        std::int32_t before;
        std::int32_t after;
    } cases[] = {
        {epoc::safe_inc_32, 5, 6},
        {epoc::safe_inc_32, 0, 0},
        {epoc::safe_inc_32, -4, -4},
        {epoc::safe_dec_32, 1, 0},
        {epoc::safe_dec_32, 0, 0},
        {epoc::safe_dec_32, INT32_MIN, INT32_MIN},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.before);
        const std::uint32_t address = word(k.before);
        EXPECT_EQ(static_cast<std::int32_t>(guest.call(k.call, address)), k.before);
        EXPECT_EQ(at(address), k.after);
    }
    EXPECT_EQ(guest.call(epoc::safe_dec_32, 0x7FFF0000), 0u);
}

TEST_F(request_calls_test, random_numbers_cover_the_word) {
    std::uint32_t seen_or = 0;
    std::uint32_t seen_and = 0xFFFFFFFF;
    for (int i = 0; i < 64; i++) {
        const std::uint32_t value = guest.call(epoc::math_rand);
        seen_or |= value;
        seen_and &= value;
    }
    EXPECT_EQ(seen_or, 0xFFFFFFFFu);
    EXPECT_EQ(seen_and, 0u);
}
