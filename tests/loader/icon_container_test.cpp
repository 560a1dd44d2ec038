// Icon containers: headers, entries, and the choice of converter for a payload
// (gzip made here with zlib's own deflate).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/stream.h"
#include "loader/icon_container.h"
#include "loader/nvg.h"
#include "support/byte_writer.h"

using namespace ulmaro;
using loader::icon_container;
using test::byte_writer;

namespace {

// Its 62 characters matter to the truncation test, which cuts 40 bytes from the end of a file and
// must still leave part of the entry.
const std::string plain_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";

// The payload starts at 16 + 4 + 12 = 32 bytes, with its type in the word at offset 16.
std::vector<std::uint8_t> entry(std::uint32_t payload_type, const std::vector<std::uint8_t> &payload) {
    return byte_writer().zeros(16).u32(payload_type).zeros(12).bytes(payload).data;
}

std::vector<std::uint8_t> bytes_of(const std::string &s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t> &data) {
    z_stream z{};
    // A negative window size makes zlib write bare deflate data without its own header and
    // checksum, since gzip() adds the gzip ones around it.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, and a buffer of that size lets the single
    // Z_FINISH call below complete.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Drops the unused tail of the buffer, as the gzip trailer has to follow the compressed data
    // directly.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip member: header (flags and their fields as given), raw deflate data, trailer.
std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t> &data, std::uint8_t flags = 0,
    const std::vector<std::uint8_t> &fields = {}, std::uint32_t claimed_size = 0xFFFFFFFF) {
    byte_writer w;
    // The fixed part of the header is ten bytes, so without optional fields the deflate data
    // starts at offset 10.
    w.bytes({0x1F, 0x8B, 0x08, flags}).u32(0).bytes({0, 3}).bytes(fields).bytes(raw_deflate(data));
    w.u32(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // The default stands for the true size, so 0xFFFFFFFF itself cannot be claimed; the test of a
    // huge claim uses 0xFFFFFFF0.
    return w.u32(claimed_size == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : claimed_size).data;
}

struct result {
    bool ok;
    std::string svg;
};

// Keeps whatever was written even when the conversion fails, so that a test can check that a
// refused payload left no output.
result as_svg(const std::vector<std::uint8_t> &e, const loader::nvg_convert_hint *hint = nullptr) {
    common::wo_growable_buf_stream out;
    result r;
    r.ok = icon_container::read_icon_as_svg(e.data(), e.size(), out, hint);
    r.svg = out.content();
    return r;
}

// A negative table_offset or count means the real one. Passing a count changes the header alone,
// so it can promise more records than the table has.
std::vector<std::uint8_t> container(std::int32_t version, const std::vector<std::vector<std::uint8_t>> &entries,
    std::int32_t table_offset = -1, std::int32_t count = -1) {
    const std::int32_t head = version == 3 ? 20 : 16;
    byte_writer w;
    w.text("TEST").s32(version).s32(table_offset >= 0 ? table_offset : head)
        .s32(count >= 0 ? count : std::int32_t(entries.size()));
    if (version != 2) {
        w.u32(0xABCD);
    }
    // Entries follow the table, which takes eight bytes a record. With two entries in version 2
    // the first lands at 16 + 16 = 32, the second right behind it.
    std::int32_t offset = head + 8 * std::int32_t(entries.size());
    for (const auto &e : entries) {
        w.s32(offset).s32(std::int32_t(e.size()));
        offset += std::int32_t(e.size());
    }
    for (const auto &e : entries) {
        w.bytes(e);
    }
    return w.data;
}

} // namespace

TEST(icon_container, headers_and_entries) {
    const auto one = entry(1, bytes_of(plain_svg));
    const auto two = entry(2, {1, 2, 3});
    for (const std::int32_t version : {2, 3}) {
        const auto file = container(version, {one, two});
        common::ro_buf_stream stream(file.data(), file.size());
        icon_container icons(&stream);
        ASSERT_TRUE(icons.do_read_headers()) << version;
        EXPECT_EQ(icons.header().extra, version == 3 ? 0xABCDu : 0u);
        ASSERT_EQ(icons.entries().size(), 2u);
        std::int32_t size = 0;
        // With a null buffer the call just reports the entry's size.
        ASSERT_TRUE(icons.read_entry(1, nullptr, size));
        EXPECT_EQ(size, std::int32_t(two.size()));
        std::vector<std::uint8_t> buffer(64, 0xEE);
        // On the way in, size is the room in the buffer; on the way out, the number of bytes read.
        // The 0xEE filler at index 10 shows that nothing went past that room.
        size = 10;
        ASSERT_TRUE(icons.read_entry(0, buffer.data(), size));
        EXPECT_EQ(size, 10);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10), std::vector<std::uint8_t>(one.begin(), one.begin() + 10));
        EXPECT_EQ(buffer[10], 0xEE);
        // An index equal to the number of entries is refused, and size keeps its old 10.
        EXPECT_FALSE(icons.read_entry(2, nullptr, size));
        EXPECT_EQ(size, 10);
    }
    // The versions on either side of the two accepted ones.
    for (const std::int32_t version : {1, 4}) {
        const auto file = container(version, {one});
        common::ro_buf_stream stream(file.data(), file.size());
        icon_container icons(&stream);
        EXPECT_FALSE(icons.do_read_headers());
    }

    // An entry past the end of the file: its table length, but nothing read.
    auto file = container(2, {one});
    // The entry is 32 + 62 = 94 bytes and is last in the file, so the cut leaves its first 54 and
    // spares the header and table.
    file.resize(file.size() - 40);
    common::ro_buf_stream stream(file.data(), file.size());
    icon_container icons(&stream);
    ASSERT_TRUE(icons.do_read_headers());
    std::int32_t size = 0;
    icons.read_entry(0, nullptr, size);
    EXPECT_EQ(size, std::int32_t(one.size()));
    std::vector<std::uint8_t> buffer(one.size());
    ASSERT_TRUE(icons.read_entry(0, buffer.data(), size));
    // A short read is a success that reports the 54 bytes it got, so a caller has to use the
    // returned size and not the one from the table.
    EXPECT_EQ(size, std::int32_t(one.size()) - 40);
}

TEST(icon_container, corrupt_tables) {
    const auto one = entry(1, bytes_of(plain_svg));
    // A table running past the file's end reads as zero records.
    const auto past = container(2, {one}, 16, 3);
    // The header claims three records from offset 16 where one was written. Record 2 therefore
    // covers bytes 32 to 39, which fall on the zeros that open the entry at 24.
    common::ro_buf_stream past_stream(past.data(), past.size());
    icon_container icons(&past_stream);
    ASSERT_TRUE(icons.do_read_headers());
    // Starts at -1 so that the 0 expected below must have been stored by the call.
    std::int32_t size = -1;
    ASSERT_TRUE(icons.read_entry(2, nullptr, size));
    EXPECT_EQ(size, 0);

    // Counts no file could hold are refused before anything is allocated.
    for (const std::int32_t count : {-1, 0x7FFFFFFF}) {
        // A bare 16-byte header with no table behind it. One count is negative, and the other
        // would need 2147483647 records of eight bytes.
        byte_writer w;
        w.text("TEST").s32(2).s32(16).s32(count);
        common::ro_buf_stream stream(w.data.data(), w.size());
        icon_container bad(&stream);
        EXPECT_FALSE(bad.do_read_headers()) << count;
    }
}

TEST(icon_container, payload_kinds) {
    EXPECT_FALSE(as_svg(entry(1, {})).ok);
    common::wo_growable_buf_stream sink;
    // 40 is more than the 32 bytes in front of a payload, so the size alone gives no ground for
    // refusal and the null pointer must.
    EXPECT_FALSE(icon_container::read_icon_as_svg(nullptr, 40, sink, nullptr));
    // Payloads of one to three bytes fail and four are enough. The content is not checked as SVG:
    // the unfinished "<svg" is copied as it stands.
    for (const std::size_t n : {1u, 2u, 3u}) {
        EXPECT_FALSE(as_svg(entry(1, std::vector<std::uint8_t>(n, 'x'))).ok) << n;
    }
    const auto four = as_svg(entry(1, bytes_of("<svg")));
    EXPECT_TRUE(four.ok);
    EXPECT_EQ(four.svg, "<svg");
    // Types on either side of 1 and 2 are refused even with a good SVG inside, and nothing is
    // written.
    for (const std::uint32_t type : {0u, 3u}) {
        const auto unknown = as_svg(entry(type, bytes_of(plain_svg)));
        EXPECT_FALSE(unknown.ok);
        EXPECT_TRUE(unknown.svg.empty());
    }
    const auto text = as_svg(entry(1, bytes_of(plain_svg)));
    EXPECT_TRUE(text.ok);
    EXPECT_EQ(text.svg, plain_svg);

    // Binary SVG is converted, NVG goes to its converter with the hint.
    const auto binary = as_svg(entry(1, byte_writer().u32(0x03FA56CC).u8(0).s16(1000).u8(0xFE).u8(0xFF).data));
    EXPECT_TRUE(binary.ok);
    EXPECT_NE(binary.svg.find("<svg xmlns="), std::string::npos);
    // The same leading word marks this as binary SVG too. Once it is recognised, a failed
    // conversion is reported and the bytes are not copied as text.
    const auto broken = as_svg(entry(1, byte_writer().u32(0x03FA56CC).u8(0x2B).data));
    EXPECT_FALSE(broken.ok);
    // The first two values turn up as the width and height of the SVG, which shows that the hint
    // reaches the converter.
    const loader::nvg_convert_hint hint{20, 10, 0};
    const auto nvg = as_svg(entry(2, byte_writer().text("nvg").u8(1).u16(8).u16(1).data), &hint);
    EXPECT_TRUE(nvg.ok);
    EXPECT_NE(nvg.svg.find("width=\"20\" height=\"10\""), std::string::npos);
}

TEST(icon_container, gzip_payloads) {
    const auto svg = bytes_of(plain_svg);
    // The extra field starts with its own length, low byte first: 2, then the two bytes 'x' and
    // 'y'.
    const std::vector<std::uint8_t> extra = {2, 0, 'x', 'y'};
    const std::vector<std::uint8_t> name = {'a', '.', 's', 'v', 'g', 0};
    const std::vector<std::uint8_t> comment = {'c', 0};
    // gzip fixes the order of optional fields: extra, name, comment, header checksum. Joined in
    // another order, the fields would be misread and the deflate data looked for in the wrong
    // place.
    std::vector<std::uint8_t> all = extra;
    all.insert(all.end(), name.begin(), name.end());
    all.insert(all.end(), comment.begin(), comment.end());
    // Fills the place of the header checksum but is not computed from the header, and the member
    // is still expected to inflate.
    all.insert(all.end(), {0x12, 0x34});
    // Flag 0x1E is 0x02 + 0x04 + 0x08 + 0x10, all four fields at once. The last two members claim
    // sizes of 0 and 0xFFFFFFF0 and must still inflate in full, so the claimed size cannot decide
    // the result.
    const std::vector<std::vector<std::uint8_t>> members = {gzip(svg), gzip(svg, 0x04, extra), gzip(svg, 0x08, name),
        gzip(svg, 0x10, comment), gzip(svg, 0x1E, all), gzip(svg, 0, {}, 0), gzip(svg, 0, {}, 0xFFFFFFF0)};
    for (std::size_t i = 0; i < members.size(); i++) {
        const auto r = as_svg(entry(1, members[i]));
        EXPECT_TRUE(r.ok) << i;
        EXPECT_EQ(r.svg, plain_svg) << i;
    }

    // A name without its terminating zero runs to the end: the bytes are no
    // gzip then, and no binary SVG either, so they are copied as text.
    auto unterminated = gzip(svg, 0x08);
    // Takes out the zeros of the whole member, compressed data and trailer included, so that no
    // stray one can end the name. The flag byte 0x08 is not zero and stays.
    std::replace(unterminated.begin(), unterminated.end(), std::uint8_t{0}, std::uint8_t{1});
    const auto copied = as_svg(entry(1, unterminated));
    EXPECT_TRUE(copied.ok);
    EXPECT_EQ(copied.svg, std::string(unterminated.begin(), unterminated.end()));

    // Corrupt deflate data is not gzip either.
    auto corrupt = gzip(svg);
    // Offset 10 is the first deflate byte here. The low three bits of 0xFF announce a final block
    // of the reserved type 3, which inflate rejects.
    corrupt[10] = 0xFF;
    EXPECT_EQ(as_svg(entry(1, corrupt)).svg, std::string(corrupt.begin(), corrupt.end()));
}

TEST(icon_container, an_inflate_bomb_stops_at_the_bound) {
    // Zeros that inflate past the 64 MiB bound: the payload comes out as it
    // stands (it is no binary SVG), never inflated.
    const std::vector<std::uint8_t> zeros(icon_container::max_inflated_size + 4096);
    // The trailer claims a size of 0, so the limit has to act on what is really inflated and not
    // on the claim.
    const auto bomb = gzip(zeros, 0, {}, 0);
    const auto r = as_svg(entry(1, bomb));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.svg.size(), bomb.size());

    // One byte below the bound must still come out whole. The claimed 16 bytes are far too few, so
    // the output has to grow well past the claim.
    const std::vector<std::uint8_t> fits(icon_container::max_inflated_size - 1, ' ');
    const auto big = as_svg(entry(1, gzip(fits, 0, {}, 16)));
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(big.svg.size(), fits.size());
}
