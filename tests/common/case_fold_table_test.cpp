#include "common/case_fold_table.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "common/path.h"

using namespace ulmaro::common;

namespace {

bool assigned_by_unicode_5_0(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    return age[0] < 5 || (age[0] == 5 && age[1] == 0);
}

std::u16string utf16_of(UChar32 c) {
    std::u16string s;
    if (c > 0xFFFF) {
        s.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        s.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        s.push_back(static_cast<char16_t>(c));
    }
    return s;
}

// ICU's simple default folding, limited to what Unicode 5.0 had, is the reference.
TEST(case_fold_table, equals_icu_simple_folding_of_unicode_5_0) {
    std::vector<case_fold_pair> expected;
    for (UChar32 c = 0; c <= 0x10FFFF; c++) {
        if (!assigned_by_unicode_5_0(c)) {
            continue;
        }
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded != c) {
            expected.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(folded)});
        }
    }
    ASSERT_EQ(expected.size(), 934u);
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(case_fold_table[i].code, expected[i].code) << i;
        EXPECT_EQ(case_fold_table[i].folded, expected[i].folded) << i;
    }
}

// Every code point through the key builder: ASCII by its own rule, '/' as '\', the rest as ICU
// folds it when Unicode 5.0 had it, unchanged otherwise.
TEST(case_fold_table, key_of_every_code_point_matches_icu) {
    for (UChar32 c = 1; c <= 0x10FFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        UChar32 want = c;
        if (c == '/') {
            want = '\\';
        } else if (c < 0x80) {
            want = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
        } else if (assigned_by_unicode_5_0(c)) {
            want = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        }
        const std::u16string text = utf16_of(c);
        ASSERT_EQ(fold_guest_path_key(text.data(), text.size()), utf16_of(want)) << std::hex << c;
    }
}

} // namespace
