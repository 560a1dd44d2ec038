#include "common/base64.h"
#include "common/byteswap.h"
#include "common/crc.h"
#include "common/imei.h"

#include "test_support.h"

#include <cstring>
#include <sstream>

using namespace ulmaro;
using namespace ulmaro::common;

TEST(crc16, matches_python_crc_hqx) {
    std::uint16_t crc = 0;
    crc16_ccitt(crc, "123456789", 9);
    EXPECT_EQ(crc, 0x31C3);
    crc16_ccitt(crc, "", 0);
    EXPECT_EQ(crc, 0x31C3);

    // Random inputs and start values against binascii.crc_hqx, in one run of Python.
    std::ostringstream script;
    std::vector<std::uint16_t> ours;
    script << "import binascii\n";
    for (std::uint32_t seed = 0; seed < 64; seed++) {
        const auto data = test::random_bytes(seed * 7 % 300, seed);
        const auto start = static_cast<std::uint16_t>(seed * 2654435761u);
        std::uint16_t v = start;
        crc16_ccitt(v, data.data(), data.size());
        ours.push_back(v);
        script << "print(binascii.crc_hqx(bytes.fromhex('" << test::to_hex(data.data(), data.size()) << "'), "
               << start << "))\n";
    }
    test::scratch_dir dir("crc");
    test::write_file(dir / "crc.py", script.str());
    int status = 0;
    std::istringstream lines(test::run_command("python3 '" + (dir / "crc.py") + "'", &status));
    ASSERT_EQ(status, 0);
    for (const auto v : ours) {
        unsigned expected = 0;
        lines >> expected;
        EXPECT_EQ(v, expected);
    }
}

TEST(uid_checksum, known_triple) {
    const std::uint32_t uids[3] = {0x10000079, 0x100039CE, 0x10005B91};
    std::uint8_t bytes[12];
    std::memcpy(bytes, uids, 12);
    EXPECT_EQ(uid_checksum(bytes), 0x58D3375Au);
}

TEST(byte_swap, widths) {
    EXPECT_EQ(byte_swap16(0x1234), 0x3412);
    EXPECT_EQ(byte_swap32(0x12345678), 0x78563412u);
    EXPECT_EQ(byte_swap64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(byte_swap(std::uint16_t{0xABCD}), 0xCDAB);
}

TEST(base64, fixed_cases) {
    struct {
        std::string text;
        std::string encoded;
    } cases[] = {{"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"", ""}};
    for (const auto &c : cases) {
        EXPECT_EQ(base64_encode_string(c.text.data(), c.text.size()), c.encoded);
        EXPECT_EQ(base64_encode(c.text.data(), c.text.size(), nullptr, 0), c.encoded.size());
    }
    char small[5] = {};
    EXPECT_EQ(base64_encode("ABCD", 4, small, 5), 5u);
    EXPECT_EQ(std::string(small, 5), "QUJDR");

    struct {
        std::string text;
        std::size_t room;
        std::size_t result;
        std::string bytes;
    } decodes[] = {
        {"QUI=", 8, 2, "AB"},
        {"QUI", 8, 0, ""},
        {"Q!I=", 8, 0, ""},
        {"QUJDQUI=", 4, 4, "ABCA"},
        {"QUJD!UI=", 8, 3, "ABC"},
        {"QQ==", 8, 1, "A"},
    };
    for (const auto &d : decodes) {
        std::string out(8, '\0');
        EXPECT_EQ(base64_decode(d.text.data(), d.text.size(), out.data(), d.room), d.result) << d.text;
        EXPECT_EQ(out.substr(0, d.bytes.size()), d.bytes);
        EXPECT_EQ(base64_decode(d.text.data(), d.text.size(), nullptr, 0),
            d.text == "QUJDQUI=" ? 5u : d.result);
    }
}

TEST(base64, matches_python_over_random_inputs) {
    std::ostringstream script;
    std::vector<std::string> ours;
    script << "import base64\n";
    for (std::uint32_t seed = 0; seed < 64; seed++) {
        const auto data = test::random_bytes(seed * 5 % 97, seed + 100);
        ours.push_back(base64_encode_string(data.data(), data.size()));
        script << "print('=' + base64.b64encode(bytes.fromhex('" << test::to_hex(data.data(), data.size())
               << "')).decode())\n";
        // And our decoder gives the bytes back.
        std::vector<std::uint8_t> back(data.size() + 3);
        const auto n = base64_decode(ours.back().data(), ours.back().size(), back.data(), back.size());
        back.resize(n);
        EXPECT_EQ(back, data);
    }
    test::scratch_dir dir("b64");
    test::write_file(dir / "b64.py", script.str());
    int status = 0;
    std::istringstream lines(test::run_command("python3 '" + (dir / "b64.py") + "'", &status));
    ASSERT_EQ(status, 0);
    for (const auto &v : ours) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ("=" + v, expected);
    }
}

TEST(imei, luhn_rule) {
    struct {
        std::string imei;
        int result;
    } cases[] = {
        {"490154203237518", 0},
        {"490154203237517", -2},
        {"356938035643809", 0},
        {"35693803564380", -1},
        {"3569380356438090", -1},
        {"35693803564380A", -3},
        {"", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check_imei(c.imei), c.result) << c.imei;
    }
}
