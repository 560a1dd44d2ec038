// Packed entries on both kernel generations (fixed sizes, the gap, text padding, fields not
// carried) and the splitting of change events into groups of 15 ids.

#include <gtest/gtest.h>

#include <cstring>

#include "common/chunkyseri.h"
#include "services/msv/packed_entry.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;

namespace {

entry sample() {
    entry ent;
    ent.id = 0x100005;
    ent.parent_id = 0x1002;
    ent.data = 0x8000;
    ent.service_id = 0x1001;
    ent.type_uid = message_entry_uid;
    ent.mtm_uid = 0x1000102C;
    ent.date = 0x00E1234567890ABCLL;
    ent.size = 321;
    ent.bio_type = 7;
    ent.description = u"abc";
    ent.details = u"Ann";
    ent.error = 99;
    return ent;
}

std::uint32_t word_at(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

TEST(PackedEntry, LayoutAndRoundTripOnBothKernels) {
    for (const bool eka2 : {false, true}) {
        SCOPED_TRACE(eka2);
        entry ent = sample();
        common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
        absorb_packed_entry(measure, ent, eka2);
        const std::uint64_t fixed = eka2 ? packed_entry_fixed_size_eka2 : packed_entry_fixed_size_eka1;
        // Three units of description padded by 2 bytes, then three of details padded by 2.
        EXPECT_EQ(measure.used_size(), fixed + 8 + 8);

        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(measure.used_size()), 0xEE);
        common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
        absorb_packed_entry(writer, ent, eka2);
        EXPECT_EQ(word_at(bytes, 28), message_entry_uid);
        EXPECT_EQ(word_at(bytes, 32), 0x1000102Cu);
        if (eka2) {
            EXPECT_EQ(word_at(bytes, 36), 0u) << "the gap";
        }
        EXPECT_EQ(word_at(bytes, eka2 ? 40 : 36), 0x67890ABCu) << "the date's low word";
        EXPECT_EQ(word_at(bytes, fixed - 16), 3u) << "description length word";
        EXPECT_EQ(word_at(bytes, 12), 0u) << "bytes not carried are zero";
        EXPECT_EQ(bytes[fixed + 6], 0);
        EXPECT_EQ(bytes[fixed + 7], 0);
        EXPECT_EQ(bytes[fixed + 8], 'A');

        entry back;
        back.error = 5;
        common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        absorb_packed_entry(reader, back, eka2);
        EXPECT_FALSE(reader.failed);
        EXPECT_EQ(back.id, ent.id);
        EXPECT_EQ(back.date, ent.date);
        EXPECT_EQ(back.bio_type, 7);
        EXPECT_EQ(back.details, u"Ann");
        EXPECT_EQ(back.error, 5) << "a field not carried keeps its value";
    }
}

TEST(PackedEntry, TextLongerThanTheBytesFailsTheRead) {
    entry ent = sample();
    std::vector<std::uint8_t> bytes(88 + 16);
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    absorb_packed_entry(writer, ent, true);
    const std::uint32_t huge = 0x00FFFFFF;
    std::memcpy(bytes.data() + 72, &huge, 4);
    entry back;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    absorb_packed_entry(reader, back, true);
    EXPECT_TRUE(reader.failed);
    EXPECT_TRUE(back.description.empty());
}

TEST(ChangeEvent, SplitsIntoGroupsOfFifteen) {
    change_event fifteen{change_entries_moved, 0x1005, 0x1002, {}};
    for (std::uint32_t id = 1; id <= 15; id++) {
        fifteen.ids.push_back(id);
    }
    EXPECT_EQ(split_change_event(fifteen).size(), 1u);
    change_event sixteen = fifteen;
    sixteen.ids.push_back(16);
    const auto parts = split_change_event(sixteen);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].ids.size(), 15u);
    EXPECT_EQ(parts[1].ids, std::vector<std::uint32_t>{16});
    EXPECT_EQ(parts[1].arg2, 0x1002u);
    EXPECT_EQ(split_change_event(change_event{9, 0, 0, {}}).size(), 1u) << "an event without ids still goes out";
}

} // namespace
