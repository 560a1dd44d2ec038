// Entry store files: the empty store, the compact stream counts, a round trip of several
// streams, a header that fails the UID check and lengths that pass the end of the file.

#include <gtest/gtest.h>

#include <string>

#include "common/stream.h"
#include "services/msv/store.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc::msv;

namespace {

std::string written(const store &source) {
    common::wo_growable_buf_stream out;
    EXPECT_TRUE(write_store(source, out));
    return out.content();
}

bool read_from(const std::string &bytes, store &target) {
    common::ro_buf_stream in(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return read_store(target, in);
}

const std::string header("\x68\x3C\x00\x10\x68\x3C\x00\x10\x00\x00\x00\x00\x4B\x8E\x8D\x00", 16);

TEST(MessageStore, EmptyStoreIsTheHeaderAndAZeroCount) {
    const std::string bytes = written(store{});
    EXPECT_EQ(bytes, header + std::string(1, '\0'));
    store back;
    EXPECT_TRUE(read_from(bytes, back));
    EXPECT_TRUE(back.streams().empty());
}

TEST(MessageStore, StreamsRoundTripWithCompactCounts) {
    store source;
    source.stream(0x1000996E) = std::vector<std::uint8_t>(200, 0xAB);
    source.stream(0x10000001) = {1, 2, 3};
    source.stream(0x20000000) = std::vector<std::uint8_t>(0x4000, 7);
    const std::string bytes = written(source);
    // Streams in UID order; 3 bytes count 7 (one byte, 0E), 200 bytes count 401 (two bytes, 45 06),
    // 0x4000 bytes count 0x8001 (four bytes).
    EXPECT_EQ(bytes.substr(16, 1), "\x06");
    EXPECT_EQ(bytes.substr(17, 8), std::string("\x01\x00\x00\x10\x0E\x01\x02\x03", 8));
    EXPECT_EQ(bytes.substr(25, 6), std::string("\x6E\x99\x00\x10\x45\x06", 6));
    EXPECT_EQ(bytes.substr(231, 8), std::string("\x00\x00\x00\x20\x0B\x00\x04\x00", 8));
    EXPECT_EQ(bytes.size(), 239u + 0x4000);

    store back;
    ASSERT_TRUE(read_from(bytes, back));
    EXPECT_EQ(back.streams(), source.streams());
}

TEST(MessageStore, BadFilesFailTheRead) {
    test::captured_log log;
    store back;
    std::string wrong = written(store{});
    wrong[12] = 0;
    EXPECT_FALSE(read_from(wrong, back));
    EXPECT_TRUE(log.has("Store has invalid UID check!"));
    EXPECT_FALSE(read_from(header.substr(0, 15), back));

    store source;
    source.stream(1) = {9};
    source.stream(2) = std::vector<std::uint8_t>(100, 5);
    const std::string whole = written(source);
    // The second stream claims more bytes than are left: the first stays, nothing is sized by it.
    EXPECT_FALSE(read_from(whole.substr(0, whole.size() - 1), back));
    EXPECT_TRUE(back.has_stream(1));
    EXPECT_FALSE(back.has_stream(2));
    std::string huge = header + "\x04" + std::string("\x07\x00\x00\x00\xFB\xFF\xFF\xFF", 8);
    EXPECT_FALSE(read_from(huge, back));
}

} // namespace
