// The application command line in its record and text forms.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/chunkyseri.h"
#include "utils/command_line.h"

using namespace ulmaro;
using bytes = std::vector<std::uint8_t>;

namespace {

bytes record_of(epoc::apa::command_line &cmd) {
    const std::string record = cmd.to_string();
    // The record may hold zero bytes, so it is copied by its range and not as a C string.
    return bytes(record.begin(), record.end());
}

void put_word(bytes &out, std::int32_t value) {
    for (int i = 0; i < 4; i++) {
        // The low byte goes first: 2 becomes 02 00 00 00. The cast to unsigned makes the shift
        // well defined for negative values, and -1 gives four bytes of FF.
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
    }
}

}  // namespace

TEST(command_line, text_form) {
    epoc::apa::command_line cmd;
    cmd.executable_path = common::guest_path(u"C:\\sys\\bin\\app.exe");
    EXPECT_EQ(cmd.to_string_eka1(true), u"\"C:\\sys\\bin\\app.exe\" R\"\" ");

    const std::pair<std::int32_t, char16_t> letters[] = {{0, u'O'}, {1, u'C'}, {3, u'B'}, {5, u'W'}, {7, u'R'},
        {-1, u'R'}};
    for (const auto &[command, letter] : letters) {
        cmd.launch_command = command;
        // The letter follows the opening quote, the path, the closing quote and a blank. For the
        // 18 units of this path that is index 21.
        EXPECT_EQ(cmd.to_string_eka1(true)[cmd.executable_path.text().size() + 3], letter) << command;
    }

    cmd.launch_command = epoc::apa::launch_open;
    cmd.document_name = u"C:\\data\\note.txt";
    cmd.tail = "abc";
    // The tail is packed two bytes a unit with the low byte first: "ab" becomes U+6261, and the
    // odd "c" stands alone as U+0063.
    EXPECT_EQ(cmd.to_string_eka1(true), u"\"C:\\sys\\bin\\app.exe\" O\"C:\\data\\note.txt\" \u6261\u0063");
}

TEST(command_line, record_form) {
    epoc::apa::command_line cmd;
    // Each of the four empty strings takes one byte, the document name first and the path second.
    // Seven words follow, so the size is 4 + 7 * 4 = 32.
    bytes expected = {0x00, 0x00, 0x02, 0x02};
    for (const std::int32_t value : {2, 0, -1, 0, 0, 0, -1}) {
        put_word(expected, value);
    }
    EXPECT_EQ(record_of(cmd), expected);
    EXPECT_EQ(expected.size(), 32u);
    // Without the EKA1 flag the record is packed two bytes a unit.
    const std::u16string packed = cmd.to_string_eka1(false);
    ASSERT_EQ(packed.size(), 16u);
    EXPECT_EQ(packed[0], 0x0000);
    EXPECT_EQ(packed[1], 0x0202);
    EXPECT_EQ(packed[2], 0x0002);
    // An odd size leaves the high byte of the last unit 0.
    cmd.tail = "x";
    ASSERT_EQ(cmd.to_string().size(), 33u);
    EXPECT_EQ(cmd.to_string_eka1(false).size(), 17u);
    // The record ends in the word -1, so the byte left over is FF and the unit 0x00FF.
    EXPECT_EQ(cmd.to_string_eka1(false).back(), 0x00FF);
    cmd.tail.clear();

    cmd.executable_path = common::guest_path(u"Z:\\Sys\\Bin\\Calc.EXE");
    cmd.document_name = u"\u041f\u0440\u0438\u0432\u0435\u0442.txt";
    // The length is given because the data holds a zero byte, at which a plain literal would be
    // cut to one byte.
    cmd.opaque_data = std::string("\x01\x00\x02", 3);
    cmd.tail = "-x";
    cmd.launch_command = epoc::apa::launch_background;
    cmd.carried = {1, 2, 3, 4, 5, 6};
    std::string record = cmd.to_string();

    epoc::apa::command_line back;
    common::chunkyseri read(reinterpret_cast<std::uint8_t *>(record.data()), record.size(),
        common::chunkyseri_mode::reading);
    back.absorb(read);
    EXPECT_FALSE(read.failed);
    // Paths compare equal whatever their case, so the text is checked separately to show that the
    // spelling survives the round trip.
    EXPECT_EQ(back.executable_path, common::guest_path(u"z:\\sys\\bin\\calc.exe"));
    EXPECT_EQ(back.executable_path.text(), u"Z:\\Sys\\Bin\\Calc.EXE");
    EXPECT_EQ(back.document_name, cmd.document_name);
    EXPECT_EQ(back.opaque_data, cmd.opaque_data);
    EXPECT_EQ(back.tail, "-x");
    EXPECT_EQ(back.launch_command, epoc::apa::launch_background);
    EXPECT_EQ(back.carried, cmd.carried);
}

TEST(command_line, a_path_holding_nul_is_refused) {
    // Document name empty; executable path of the one unit U+0000 (SCSU passes byte 0 through).
    bytes record = {0x00, 0x04, 0x00, 0x02, 0x02};
    // The seven words complete the record, so the read fails because of the path and not for want
    // of bytes.
    for (int i = 0; i < 7; i++) {
        put_word(record, 0);
    }
    epoc::apa::command_line cmd;
    cmd.executable_path = common::guest_path(u"C:\\old.exe");
    common::chunkyseri read(record.data(), record.size(), common::chunkyseri_mode::reading);
    cmd.absorb(read);
    EXPECT_TRUE(read.failed);
    // The old path does not survive a refused read.
    EXPECT_TRUE(cmd.executable_path.empty());
}
