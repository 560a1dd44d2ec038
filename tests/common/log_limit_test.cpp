// How often a repeated event is logged: the first lines of a kind, the last of them saying that
// the rest are counted; a reset or a forgotten key starts again, and keys past the kept number
// are counted but never logged.

#include "common/log_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using ulmaro::common::keyed_log_limit;
using ulmaro::common::log_limit;
using ulmaro::common::log_turn;

namespace {

// One character per event: '-' unlogged, 'L' logged, 'E' logged with the closing note.
std::string pattern(std::vector<log_turn> turns) {
    std::string out;
    for (const log_turn &turn : turns) {
        out += !turn ? '-' : std::string(turn.end()).empty() ? 'L' : 'E';
    }
    return out;
}

}  // namespace

TEST(log_limit, logs_the_first_lines_then_counts) {
    log_limit four;
    log_limit one{1};
    std::vector<log_turn> fours, ones;
    for (int i = 0; i < 6; i++) {
        fours.push_back(four.note());
        ones.push_back(one.note());
    }
    EXPECT_EQ(pattern(fours), "LLLE--");
    EXPECT_EQ(pattern(ones), "E-----");
    EXPECT_EQ(four.count(), 6u);
    EXPECT_EQ(std::string(one.note().end()), "");
    one.reset();
    EXPECT_EQ(pattern({one.note(), one.note()}), "E-");
}

TEST(log_limit, keys_count_apart_and_are_bounded) {
    keyed_log_limit<std::uint32_t> calls{2};
    EXPECT_EQ(pattern({calls.note(7), calls.note(8), calls.note(7), calls.note(7), calls.note(8)}), "LLE-E");
    calls.forget(7);
    EXPECT_EQ(pattern({calls.note(7)}), "L");
    EXPECT_EQ(calls.count_of(8), 2u);
    // A guest may make up numbers without end: those past the kept ones are never logged.
    constexpr std::size_t kept = keyed_log_limit<std::uint32_t>::keys_kept;
    for (std::uint32_t key = 0; key < kept; key++) {
        calls.note(1000 + key);
    }
    EXPECT_FALSE(calls.note(0xFFFFFFFF));
    EXPECT_EQ(calls.count_of(0xFFFFFFFF), 0u);
    EXPECT_EQ(calls.total(), 6u + kept + 1);
    calls.clear();
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_TRUE(calls.note(0xFFFFFFFF));
}
