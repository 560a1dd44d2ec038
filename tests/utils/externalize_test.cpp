// Compact counts and descriptor strings in the guest's stream form, read from
// streams and moved through the state serializer in all three modes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/chunkyseri.h"
#include "common/test_support.h"
#include "common/stream.h"
#include "utils/externalize.h"

using namespace ulmaro;
using bytes = std::vector<std::uint8_t>;
using common::chunkyseri;
using common::chunkyseri_mode;

namespace {

// Calls the callable twice, once on a serializer without a buffer that measures and once on one
// that writes, and expects both to arrive at the same size. The callable therefore has to yield
// the same form on each call, which is why the string lambdas below build their text inside the
// body.
template <typename Absorb>
bytes written(Absorb absorb, std::size_t lead = 0) {
    bytes buffer(0x10000, 0xEE);
    chunkyseri measure(nullptr, 0, chunkyseri_mode::measuring);
    chunkyseri write(buffer.data(), buffer.size(), chunkyseri_mode::writing);
    std::uint8_t pad = 0;
    // The lead bytes pass through both serializers, so the callable starts at the same offset in
    // each. They matter to forms that depend on their offset and are left out of the returned
    // bytes.
    for (std::size_t i = 0; i < lead; i++) {
        measure.absorb(pad);
        write.absorb(pad);
    }
    absorb(measure);
    absorb(write);
    EXPECT_EQ(measure.used_size(), write.used_size());
    return bytes(buffer.begin() + static_cast<std::ptrdiff_t>(lead), buffer.begin() + static_cast<std::ptrdiff_t>(write.used_size()));
}

// Hands back the serializer so that a test can look at used_size or failed after the callable has
// run. It was built over the caller's bytes, so they must stay alive while it is in use.
template <typename Absorb>
chunkyseri reading(bytes &data, Absorb absorb) {
    chunkyseri read(data.data(), data.size(), chunkyseri_mode::reading);
    absorb(read);
    return read;
}

} // namespace

TEST(externalize, cardinality_forms) {
    // The low bits give the width: a clear bit 0 means one byte holding value << 1, 01 means two
    // bytes holding value << 2, and 011 means four bytes holding value << 3, low byte first. So
    // 128 becomes (128 << 2) | 1 = 0x0201, stored as 01 02, and 0x4000 becomes 0x00020003. The
    // values sit on both sides of each change of width.
    const std::pair<std::uint32_t, bytes> forms[] = {{0, {0x00}}, {127, {0xFE}}, {128, {0x01, 0x02}},
        {0x3FFF, {0xFD, 0xFF}}, {0x4000, {0x03, 0x00, 0x02, 0x00}}, {0x1FFFFFFF, {0xFB, 0xFF, 0xFF, 0xFF}}};
    for (const auto &[value, form] : forms) {
        common::wo_growable_buf_stream out;
        ASSERT_TRUE(epoc::write_cardinality(value, out));
        const std::string got = out.content();
        EXPECT_EQ(bytes(got.begin(), got.end()), form) << value;
        EXPECT_EQ(written([v = value](chunkyseri &s) mutable { epoc::absorb_cardinality(v, s); }), form);

        bytes data = form;
        // A byte after the form shows that both readers stop at its end. The targets start at 7, a
        // value not in the table, so an untouched target cannot pass for a read one.
        data.push_back(0x55);
        common::ro_buf_stream in(data.data(), data.size());
        std::uint32_t read = 7;
        ASSERT_TRUE(epoc::read_cardinality(in, read));
        EXPECT_EQ(read, value);
        EXPECT_EQ(in.tell(), form.size());
        std::uint32_t absorbed = 7;
        const auto seri = reading(data, [&](chunkyseri &s) { epoc::absorb_cardinality(absorbed, s); });
        EXPECT_EQ(absorbed, value);
        EXPECT_EQ(seri.used_size(), form.size());
    }

    // Low bits 111 match none of the three widths. The stream reader succeeds with a count of 0,
    // while the serializer leaves the count as it was, hence the reset to 9 between the two.
    bytes invalid = {0x07, 0x00, 0x00, 0x00};
    common::ro_buf_stream in(invalid.data(), invalid.size());
    std::uint32_t count = 9;
    EXPECT_TRUE(epoc::read_cardinality(in, count));
    EXPECT_EQ(count, 0u);
    count = 9;
    reading(invalid, [&](chunkyseri &s) { epoc::absorb_cardinality(count, s); });
    EXPECT_EQ(count, 9u);

    // 0x03 announces four bytes and only two are there.
    bytes cut = {0x03, 0x00};
    common::ro_buf_stream short_in(cut.data(), cut.size());
    EXPECT_FALSE(epoc::read_cardinality(short_in, count));
}

TEST(externalize, eight_bit_strings) {
    // The header is a cardinality of length * 2 + 1, where the set low bit marks 8-bit text. For
    // "abc" that is 7, stored as 7 << 1 = 0x0E; an empty string gives 1, stored as 0x02.
    EXPECT_EQ(written([](chunkyseri &s) { std::string t = "abc"; epoc::absorb_des_string8(t, s); }),
        (bytes{0x0E, 'a', 'b', 'c'}));
    EXPECT_EQ(written([](chunkyseri &s) { std::string t; epoc::absorb_des_string8(t, s); }), (bytes{0x02}));

    bytes data = {0x0E, 'a', 'b', 'c'};
    common::ro_buf_stream in(data.data(), data.size());
    std::string text;
    ASSERT_TRUE(epoc::read_des_string8(text, in));
    EXPECT_EQ(text, "abc");
    std::string absorbed;
    reading(data, [&](chunkyseri &s) { epoc::absorb_des_string8(absorbed, s); });
    EXPECT_EQ(absorbed, "abc");

    // A body cut short: what is there, and false.
    bytes cut = {0x0E, 'a'};
    common::ro_buf_stream short_in(cut.data(), cut.size());
    EXPECT_FALSE(epoc::read_des_string8(text, short_in));
    EXPECT_EQ(text, "a");
    // A length far beyond the buffer is refused before anything is sized.
    bytes huge = {0xFB, 0xFF, 0xFF, 0xFF, 'x'};
    std::string big = "keep";
    const auto seri = reading(huge, [&](chunkyseri &s) { epoc::absorb_des_string8(big, s); });
    EXPECT_TRUE(seri.failed);
    EXPECT_EQ(big, "keep");
}

TEST(externalize, sixteen_bit_strings) {
    // For 16-bit text the low bit of the count stays clear: three units give 6, stored as 0x0C.
    // The body is SCSU, in which these ASCII letters take one byte each.
    EXPECT_EQ(written([](chunkyseri &s) { std::u16string t = u"abc"; epoc::absorb_des_string16(t, s); }),
        (bytes{0x0C, 'a', 'b', 'c'}));
    EXPECT_EQ(written([](chunkyseri &s) { std::u16string t; epoc::absorb_des_string16(t, s); }), (bytes{0x00}));

    // Text outside the initial window round-trips through both readers.
    const std::u16string greek = u"\u0391\u03b2\u03b3 \u4e2d\u6587 ok";
    bytes form = written([&](chunkyseri &s) { std::u16string t = greek; epoc::absorb_des_string16(t, s); });
    // The header counts units, not body bytes, so a reader finds the end only by decoding. The
    // extra byte shows that neither reader goes past it.
    form.push_back(0x42);
    std::u16string absorbed;
    const auto seri = reading(form, [&](chunkyseri &s) { epoc::absorb_des_string16(absorbed, s); });
    EXPECT_EQ(absorbed, greek);
    EXPECT_EQ(seri.used_size(), form.size() - 1);
    common::ro_buf_stream in(form.data(), form.size());
    std::u16string text;
    ASSERT_TRUE(epoc::read_des_string16(text, in));
    EXPECT_EQ(text, greek);
    EXPECT_EQ(in.tell(), form.size() - 1);

    // A body that ends early is a failed read, from a stream and from the serializer.
    bytes cut = {0x0C, 'a'};
    common::ro_buf_stream short_in(cut.data(), cut.size());
    EXPECT_FALSE(epoc::read_des_string16(text, short_in));
    std::u16string partial;
    EXPECT_TRUE(reading(cut, [&](chunkyseri &s) { epoc::absorb_des_string16(partial, s); }).failed);
    // A body that cannot yield the units within the read-ahead fails: window
    // changes (SC0, 0x10) produce no text.
    bytes bad(1 + 2 * 4 + 10, 0x10);
    bad[0] = 0x04;
    common::ro_buf_stream bad_in(bad.data(), bad.size());
    EXPECT_FALSE(epoc::read_des_string16(text, bad_in));
    // An 8-bit header where text was expected moves the bytes as they are.
    bytes eight = {0x0A, 'h', 0, 'i', 0};
    std::u16string raw;
    reading(eight, [&](chunkyseri &s) { epoc::absorb_des_string16(raw, s); });
    EXPECT_EQ(raw, u"hi");
    // Far more units than the rest could hold are refused before anything is sized.
    bytes huge = {0xFB, 0xFF, 0xFF, 0xFF, 'x'};
    common::ro_buf_stream huge_in(huge.data(), huge.size());
    EXPECT_FALSE(epoc::read_des_string16(text, huge_in));
}

TEST(externalize, resource_strings_pad_to_even_offsets) {
    // The form is a count byte, then the units from the next even offset. With no lead the count
    // is at 0, so a zero fills offset 1; with one lead byte the count is at 1 and the units follow
    // directly. An empty string is the count alone.
    const auto hi = [](chunkyseri &s) { std::u16string t = u"Hi"; epoc::absorb_des_string(s, t); };
    EXPECT_EQ(written(hi, 0), (bytes{0x02, 0x00, 'H', 0x00, 'i', 0x00}));
    EXPECT_EQ(written(hi, 1), (bytes{0x02, 'H', 0x00, 'i', 0x00}));
    EXPECT_EQ(written([](chunkyseri &s) { std::u16string t; epoc::absorb_des_string(s, t); }), (bytes{0x00}));

    bytes data = {0x00, 0x02, 'H', 0x00, 'i', 0x00};
    std::uint8_t lead = 0;
    std::u16string text = u"old";
    reading(data, [&](chunkyseri &s) { s.absorb(lead); epoc::absorb_des_string(s, text); });
    EXPECT_EQ(text, u"Hi");
    bytes empty = {0x00};
    reading(empty, [&](chunkyseri &s) { epoc::absorb_des_string(s, text); });
    EXPECT_TRUE(text.empty());
    // Text longer than a count byte holds is cut so that count and text agree.
    const auto long_form = written([](chunkyseri &s) { std::u16string t(300, u'x'); epoc::absorb_des_string(s, t); });
    // Count byte, pad byte and 255 units of two bytes make 512.
    EXPECT_EQ(long_form.size(), 2u + 2 * 255);
    EXPECT_EQ(long_form[0], 255);
}

using test::uconv;
using test::utf16le;

// The 16-bit string forms against ICU's SCSU converter: ICU decodes the bodies
// we write, and both readers decode the bodies ICU writes, with headers of all
// three sizes.
TEST(externalize, sixteen_bit_strings_against_icu) {
    std::u16string long_mixed;
    // Cyrillic, Latin and Chinese units alternate, so the encoder has to deal with a different
    // script at every step.
    for (int i = 0; i < 300; i++) {
        long_mixed += (i % 3 == 0) ? u"\u0416" : (i % 3 == 1) ? u"x" : u"\u4e2d";
    }
    // The lengths reach each header width: the short texts take one byte, 300 units give 600 and
    // take two, and 0x4000 units give 0x8000 and take four.
    const std::u16string corpus[] = {
        u"",
        u"C:\\sys\\bin\\app.exe",
        u"Caf\u00e9 na\u00efve \u00c5ngstr\u00f6m",
        u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!",
        u"\u4e2d\u6587\u6587\u672c\u3001\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
        u"\U0001F600 emoji \U00020000 and \ue000 private",
        long_mixed,
        std::u16string(0x4000, u'\u0391'),
    };
    for (const auto &text : corpus) {
        const bytes ours = written([&](chunkyseri &s) { std::u16string t = text; epoc::absorb_des_string16(t, s); });
        common::ro_buf_stream header_in(ours.data(), ours.size());
        std::uint32_t header = 0;
        ASSERT_TRUE(epoc::read_cardinality(header_in, header));
        EXPECT_EQ(header, text.size() << 1);
        const bytes body(ours.begin() + static_cast<std::ptrdiff_t>(header_in.tell()), ours.end());
        // The decoded text is compared, not the bytes, because SCSU allows several encodings of
        // one text and ICU may choose another.
        EXPECT_EQ(uconv("scsu", "utf-16le", body), utf16le(text)) << text.size();

        const bytes icu_body = uconv("utf-16le", "scsu", utf16le(text));
        common::wo_growable_buf_stream head;
        ASSERT_TRUE(epoc::write_cardinality(static_cast<std::uint32_t>(text.size() << 1), head));
        const std::string head_bytes = head.content();
        bytes form(head_bytes.begin(), head_bytes.end());
        form.insert(form.end(), icu_body.begin(), icu_body.end());
        form.push_back(0x42);  // what follows the string stays unread

        common::ro_buf_stream in(form.data(), form.size());
        std::u16string read;
        ASSERT_TRUE(epoc::read_des_string16(read, in)) << text.size();
        EXPECT_EQ(read, text);
        EXPECT_EQ(in.tell(), form.size() - 1);
        std::u16string absorbed;
        const auto seri = reading(form, [&](chunkyseri &s) { epoc::absorb_des_string16(absorbed, s); });
        EXPECT_FALSE(seri.failed);
        EXPECT_EQ(absorbed, text);
        EXPECT_EQ(seri.used_size(), form.size() - 1);

        if (!icu_body.empty()) {
            // The same body one byte short.
            bytes cut(form.begin(), form.end() - 2);
            common::ro_buf_stream cut_in(cut.data(), cut.size());
            EXPECT_FALSE(epoc::read_des_string16(read, cut_in)) << text.size();
            EXPECT_TRUE(reading(cut, [&](chunkyseri &s) { epoc::absorb_des_string16(absorbed, s); }).failed);
        }
    }
}
