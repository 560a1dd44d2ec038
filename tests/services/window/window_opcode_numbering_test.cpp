// The renumbering of window and window-group opcodes for older clients: each column of guest
// numbers is one combination of client build and OS version.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "services/window/tree/window.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

struct numbering_case {
    const char *name;
    std::uint32_t client_version;
    epocver os_version;
    // Index into raw_numbers::by_column.
    int column;
};

constexpr std::uint32_t version_1_0(std::uint32_t build) {
    return (build << 16) | 1;
}

// A canonical opcode and the guest number that reaches it under each combination (none when
// no guest number does): no renumbering, step 2 only, step 1 only, steps 1 and 2, steps 1 and
// 3, all three.
struct raw_numbers {
    std::uint16_t canonical;
    std::optional<std::uint16_t> by_column[6];
};

const std::vector<raw_numbers> window_and_group_opcodes = {
    // Window level.
    {3, {3, 3, 3, 3, 3, 3}},
    {7, {7, 7, 7, 7, 7, 7}},
    {80, {80, 80, 79, 79, 79, 79}},
    {82, {82, 82, 81, 81, 81, 81}},
    {88, {88, 88, 87, 87, 87, 87}},
    {92, {92, 92, 91, 91, 91, 91}},
    {105, {105, 104, 104, 103, 104, 103}},
    {120, {120, 119, 119, 118, 117, 116}},
    {130, {130, 129, 129, 128, 127, 126}},
    // Window groups.
    {0, {0, 0, 0, 0, 0, 0}},
    {37, {37, 37, 36, 36, 36, 36}},
    {64, {64, 64, 63, 63, 63, 63}},
    {95, {95, 95, 94, 94, 94, 94}},
    {102, {102, 101, 101, 100, 101, 100}},
    {106, {106, 105, 105, 104, 105, 104}},
    {107, {107, 106, 106, 105, std::nullopt, std::nullopt}},
    {108, {108, 107, 107, 106, std::nullopt, std::nullopt}},
};

class opcode_numbering : public ::testing::TestWithParam<numbering_case> {};

}  // namespace

TEST_P(opcode_numbering, guest_numbers_reach_their_canonical_opcodes) {
    const numbering_case &c = GetParam();
    std::vector<std::uint16_t> reached;
    for (std::uint32_t raw = 0; raw < 140; raw++) {
        reached.push_back(renumber_window_opcode(static_cast<std::uint16_t>(raw), c.client_version, c.os_version));
    }
    for (const raw_numbers &row : window_and_group_opcodes) {
        SCOPED_TRACE(row.canonical);
        const std::optional<std::uint16_t> raw = row.by_column[c.column];
        if (raw) {
            EXPECT_EQ(reached[*raw], row.canonical);
        } else {
            EXPECT_EQ(std::count(reached.begin(), reached.end(), row.canonical), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(window_opcodes, opcode_numbering,
    ::testing::Values(numbering_case{"build_160_on_epoc95", version_1_0(160), epoc95, 0},
        numbering_case{"build_145_on_epoc94", version_1_0(145), epoc94, 1},
        numbering_case{"build_130_on_epoc95", version_1_0(130), epoc95, 2},
        numbering_case{"build_130_on_epoc94", version_1_0(130), epoc94, 3},
        numbering_case{"build_160_on_epoc7", version_1_0(160), epoc7, 2},
        numbering_case{"build_160_on_epoc70", version_1_0(160), epoc70, 4},
        numbering_case{"build_130_on_epoc70", version_1_0(130), epoc70, 5},
        // Any other major or minor version keeps its numbers, whatever its build.
        numbering_case{"version_1_1_build_130_on_epoc94", (130u << 16) | 0x0101, epoc94, 0},
        numbering_case{"version_2_0_build_130_on_epoc70", (130u << 16) | 2, epoc70, 0}),
    [](const ::testing::TestParamInfo<numbering_case> &info) { return std::string(info.param.name); });
