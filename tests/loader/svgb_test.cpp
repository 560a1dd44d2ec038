// Binary SVG to SVG: document structure, numbers, the attribute decoders, and
// the escaping that keeps an icon's strings from adding markup or references.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/stream.h"
#include "loader/svgb.h"
#include "support/byte_writer.h"
#include "support/memory_bound.h"

using namespace ulmaro;
using code = loader::svgb_convert_error_code;
using test::byte_writer;

namespace {

// Comparisons against this text are exact, and a document without elements converts to just this.
const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.0//EN\" "
                           "\"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";
// Left without its closing ">" because the root's own attributes follow the two namespaces; each
// expectation adds ">" itself.
const std::string svg_open = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// The three results are kept apart because they vary independently: a conversion can fail with no
// error recorded, and can succeed with errors in the list.
struct conversion {
    bool ok;
    std::string svg;
    loader::svgb_error_list errors;
};

// The output is taken whether or not the conversion succeeded, so tests can also check what was
// written before a failure.
conversion convert(const std::vector<std::uint8_t> &data) {
    common::ro_buf_stream in(data.data(), data.size());
    common::wo_growable_buf_stream out;
    conversion c;
    c.ok = loader::svgb_to_svg(in, out, c.errors);
    c.svg = out.content();
    return c;
}

// The signature is a little-endian word whose lowest values carry the version: version 0 gives the
// bytes CC 56 FA 03, and version 3 gives CF 56 FA 03.
byte_writer document(std::uint32_t version = 0) {
    return byte_writer().u32(0x03FA56CC + version);
}

// An empty element with the given attribute bytes, inside an open svg element.
std::vector<std::uint8_t> element_with(std::uint8_t element, const std::vector<std::uint8_t> &attributes,
    std::uint32_t version = 0) {
    // Byte 0 opens svg and code 1000 ends its attribute list. The tested element follows with its
    // own list and another 1000, then one 0xFE for each of the two open elements and 0xFF for the
    // document. If a decoder reads too few or too many attribute bytes, the 1000 after them is
    // misread, so many length mistakes show up as a failed conversion.
    return document(version).u8(0).s16(1000).u8(element).bytes(attributes).s16(1000).u8(0xFE).u8(0xFE).u8(0xFF).data;
}

// The attributes written on that element: the text between its name and "/>".
std::string attributes_of(const conversion &c, const std::string &element) {
    // This is a prefix search that takes the first match, and it relies on the element being
    // empty: one with children ends in ">", and the search for "/>" would run on into later
    // markup.
    const auto at = c.svg.find("<" + element);
    if (at == std::string::npos) {
        // Differs from the empty string, which is the result for an element that is present but
        // has no attributes.
        return "(none)";
    }
    // The extra 1 skips "<". The space before the first attribute stays in the result, so expected
    // texts start with a space.
    const auto start = at + element.size() + 1;
    return c.svg.substr(start, c.svg.find("/>", start) - start);
}

} // namespace

TEST(svgb, worked_example_byte_for_byte) {
    // Signature CC 56 FA 03; 00 opens svg and E8 03 (1000) ends its attributes; 0B opens g, which
    // FE closes at once; 19 (25) opens text. FD 06 announces six bytes of UTF-16, 41 00 26 00 42
    // 00, which is "A&B". FE FE closes text and svg, and FF ends the document.
    const auto data = byte_writer()
                          .bytes({0xCC, 0x56, 0xFA, 0x03, 0x00, 0xE8, 0x03, 0x0B, 0xE8, 0x03, 0xFE, 0x19, 0xE8, 0x03,
                              0xFD, 0x06, 0x41, 0x00, 0x26, 0x00, 0x42, 0x00, 0xFE, 0xFE, 0xFF})
                          .data;
    const auto c = convert(data);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.errors.empty());
    // Text stays on one line with its tags, since added whitespace would become content. The
    // closing tag of an element that had content is followed by an additional "\n" after "\r\n".
    EXPECT_EQ(c.svg, header + svg_open + ">\r\n  <g/>\r\n  <text>A&amp;B</text>\r\n\n</svg>\r\n\n");
}

TEST(svgb, signatures_and_document_ends) {
    // The header is written as soon as the signature is accepted. Input that stops before the
    // first element then fails without a record, unlike input that stops inside the signature,
    // which is reported as read_failed below.
    EXPECT_EQ(convert(document().data).svg, header);
    EXPECT_FALSE(convert(document().data).ok);
    EXPECT_TRUE(convert(document().data).errors.empty());
    const auto only_end = convert(document(3).u8(0xFF).data);
    EXPECT_TRUE(only_end.ok);
    EXPECT_EQ(only_end.svg, header);

    const auto three = convert({0xCC, 0x56, 0xFA});
    ASSERT_EQ(three.errors.size(), 1u);
    EXPECT_EQ(three.errors[0].code, code::read_failed);
    // These are the neighbours of the accepted range 0x03FA56CC to 0x03FA56CF. The output must
    // stay empty, so the signature has to be checked before the header is written.
    for (const std::uint32_t word : {0x03FA56CBu, 0x03FA56D0u}) {
        const auto c = convert(byte_writer().u32(word).u8(0xFF).data);
        EXPECT_FALSE(c.ok);
        EXPECT_TRUE(c.svg.empty());
        ASSERT_EQ(c.errors.size(), 1u);
        EXPECT_EQ(c.errors[0].code, code::signature_unknown);
    }
    // An element left open by the closing byte 0xFF is closed where the document ends.
    const auto open = convert(document().u8(0).s16(1000).u8(0xFF).data);
    EXPECT_TRUE(open.ok);
    EXPECT_EQ(open.svg, header + svg_open + ">\r\n</svg>\r\n\n");
    // A stray end marker closes nothing and writes nothing.
    const auto stray = convert(document().u8(0xFE).u8(0xFF).data);
    EXPECT_TRUE(stray.ok);
    EXPECT_EQ(stray.svg, header);
}

TEST(svgb, unknown_elements_and_attribute_codes) {
    // Each input stops right where the error is detected, which lets the loop compare the reported
    // position with the input size.
    struct probe {
        std::vector<std::uint8_t> data;
        code expected;
        std::string text;
    };
    // The record's text depends on the error: an unknown element or attribute gives its number, an
    // unsupported attribute gives its name, and a failed read gives nothing. Attribute codes are
    // signed, so 0xFFFF is reported as -1, while element bytes are unsigned, so 0xFC is 252.
    const probe probes[] = {
        {document().u8(0x2B).data, code::element_unknown, "43"},
        {document().u8(0xFC).data, code::element_unknown, "252"},
        {document().u8(0).s16(137).data, code::attribute_unknown, "137"},
        {document().u8(0).u16(0xFFFF).data, code::attribute_unknown, "-1"},
        {document().u8(0).s16(67).data, code::attribute_unsupported, "style"},
        {document().u8(0).s16(124).data, code::attribute_unsupported, "UNCNOUN"},
        {document().u8(0).s16(18).data, code::attribute_unsupported, "color-interpolation"},
        {document().u8(0).s16(1000).data, code::read_failed, ""},
        {document().u8(0).s16(1000).u8(0xFD).u8(4).u8('a').data, code::read_failed, ""},
        // A document has one root element, and no text outside it.
        {document().u8(0xFD).data, code::outside_root, "text"},
        {document().u8(11).s16(1000).u8(0xFE).u8(11).data, code::outside_root, "11"},
    };
    for (const auto &p : probes) {
        const auto c = convert(p.data);
        EXPECT_FALSE(c.ok);
        ASSERT_EQ(c.errors.size(), 1u) << p.text;
        EXPECT_EQ(c.errors[0].code, p.expected) << p.text;
        EXPECT_EQ(c.errors[0].text, p.text);
        // The position counts the bytes consumed, including the offending one, so it points just
        // past the error.
        EXPECT_EQ(c.errors[0].position, p.data.size());
    }
    // The input ending inside an attribute code fails without a record.
    const auto cut = convert(document().u8(0).u8(0x01).data);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.errors.empty());
}

TEST(svgb, number_text) {
    // The cases fit rounding to four decimals, cutting trailing zeros down to two places and
    // dropping a fraction of zero: 0.12345 gives 0.1235, 2.0340 gives 2.034, 0.1000 gives 0.10.
    // The sign survives rounding to zero, hence "-0". NaN and infinity become 0 because they have
    // no SVG spelling.
    const std::pair<float, const char *> cases[] = {{3, "3"}, {12.5f, "12.50"}, {0.1f, "0.10"}, {1.2f, "1.20"},
        {1.25f, "1.25"}, {2.034f, "2.034"}, {0.12345f, "0.1235"}, {-0.00001f, "-0"}, {-0.04f, "-0.04"},
        {100, "100"}, {-7.5f, "-7.50"}, {__builtin_nanf(""), "0"}, {__builtin_inff(), "0"}};
    for (const auto &[value, text] : cases) {
        // The "x" must not appear in the result: with false the earlier content is replaced, with
        // true, as below, the number is added after it.
        std::string out = "x";
        EXPECT_EQ(loader::append_number(out, value, false), text) << value;
    }
    std::string joined = "a";
    EXPECT_EQ(loader::append_number(joined, 2, true), "a2");

    // Version 1 fixed point divides the fraction by 65535; version 0 is a float.
    const auto fixed = convert(element_with(27, byte_writer().s16(28).bytes({0x00, 0x80, 0x01, 0x00}).data, 1));
    // The low half comes first: 00 80 is the fraction 32768, and 01 00 is the whole part 1. 32768
    // / 65535 is about 0.500008, which prints as 1.50.
    EXPECT_EQ(attributes_of(fixed, "circle"), " r=\"1.50\"");
    const auto floating = convert(element_with(27, byte_writer().s16(28).bytes({0x00, 0x00, 0x80, 0x3F}).data, 0));
    // The same attribute in version 0 reads its four bytes as an IEEE float, and 00 00 80 3F is
    // 1.0.
    EXPECT_EQ(attributes_of(floating, "circle"), " r=\"1\"");
}

TEST(svgb, path_data_and_points) {
    // Passing declared writes a number count that differs from the floats that really follow; -1
    // means the two agree.
    const auto path = [](std::vector<std::uint8_t> commands, std::vector<float> numbers, int declared = -1) {
        byte_writer w;
        // The layout is code 79, a command count, one byte per command, a number count, then all
        // the numbers together, so commands and their arguments are matched up only while
        // decoding.
        w.s16(79).s16(std::int16_t(commands.size())).bytes(commands).s16(std::int16_t(declared >= 0 ? declared : numbers.size()));
        for (const float v : numbers) {
            w.f32(v);
        }
        return convert(element_with(30, w.data));
    };
    const auto c = path({0, 1, 4}, {10, -20, 30, 40});
    EXPECT_TRUE(c.ok);
    // Commands 0, 1 and 4 are M, L and z, taking two, two and no numbers. A minus sign separates
    // by itself, so no comma stands before -20.
    EXPECT_EQ(attributes_of(c, "path"), " d=\"M10-20L30,40z\"");
    // Command 2 is Q with four numbers and 3 is C with six, which uses up all ten.
    EXPECT_EQ(attributes_of(path({2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "path"), " d=\"Q1,2,3,4C5,6,7,8,9,10\"");
    EXPECT_EQ(attributes_of(path({}, {}), "path"), " d=\"\"");

    // Too few numbers, or a command byte above 4, stop without a record.
    for (const auto &stopped : {path({0, 1}, {1, 2, 3}), path({0, 5}, {1, 2}), path({3}, {1, 2, 3, 4, 5, 6}, 5)}) {
        // The first case leaves one number for an L that needs two. The last has six floats in the
        // input but declares five, so the declared count is what limits C.
        EXPECT_FALSE(stopped.ok);
        EXPECT_TRUE(stopped.errors.empty());
    }
    // Two numbers are declared, but only one float and a single byte follow. Here the input itself
    // runs out, which is recorded, unlike a command lacking declared numbers.
    const auto short_input = convert(document().u8(30).s16(79).s16(1).u8(0).s16(2).f32(1).u8(0).data);
    ASSERT_EQ(short_input.errors.size(), 1u);
    EXPECT_EQ(short_input.errors[0].code, code::read_failed);

    byte_writer points;
    // Points share the path layout, but the command byte is not checked: 9 would stop a path.
    // Numbers are used in pairs, so the fifth is dropped.
    points.s16(78).s16(1).u8(9).s16(5).f32(1).f32(2).f32(3).f32(4).f32(5);
    EXPECT_EQ(attributes_of(convert(element_with(31, points.data)), "polygon"), " points=\"1 2 3 4\"");
}

TEST(svgb, colours_fills_and_indexed_values) {
    const auto attrs = [](std::uint8_t element, const std::vector<std::uint8_t> &data, std::uint32_t version = 0) {
        return convert(element_with(element, data, version));
    };
    // The first three bytes are red, green, blue in version 0 and blue, green, red in version 2.
    // The fourth is not written.
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(1).bytes({0x12, 0xAB, 0x05, 0xFF}).data, 0), "rect"),
        " stroke=\"#12AB05\"");
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(1).bytes({0x12, 0xAB, 0x05, 0xFF}).data, 2), "rect"),
        " stroke=\"#05AB12\"");
    // Fill starts with a kind byte, and kind 0 is a colour whose fourth byte can select a keyword:
    // 1 is none, 2 is currentColor.
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(0).u8(0).bytes({0xFF, 0xFF, 0xFF, 0x01}).data), "rect"),
        " fill=\"none\"");
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(0).u8(0).bytes({0xFF, 0xFF, 0xFF, 0x02}).data), "rect"),
        " fill=\"currentColor\"");
    // Stroke has no kind byte and gives the fourth byte no meaning, so the bytes that mean none
    // for fill are plain white here.
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(1).bytes({0xFF, 0xFF, 0xFF, 0x01}).data), "rect"),
        " stroke=\"#FFFFFF\"");
    // Kind 1 is a reference: a count in bytes, not characters, then UTF-16 text, so "gr" has count
    // 4.
    EXPECT_EQ(attributes_of(attrs(33, byte_writer().s16(0).u8(1).u8(4).text16("gr").data), "rect"),
        " fill=\"url(#gr)\"");
    // An unknown kind leaves the length of what follows unknown, so the conversion has to stop.
    // The byte is reported as signed, which turns 0xFF into -1.
    for (const std::uint8_t kind : {2, 0xFF}) {
        const auto bad = attrs(33, byte_writer().s16(0).u8(kind).data);
        EXPECT_FALSE(bad.ok);
        ASSERT_EQ(bad.errors.size(), 1u);
        EXPECT_EQ(bad.errors[0].code, code::paint_kind_unknown);
        EXPECT_EQ(bad.errors[0].text, kind == 2 ? "2" : "-1");
    }

    // An index without a text is recorded and the next attribute still comes out.
    const auto weight = attrs(25, byte_writer().s16(7).s32(14).s16(3).s32(1).data);
    // The bad index has been consumed in full, so reading continues at the next attribute code.
    // Success therefore does not imply an empty error list.
    EXPECT_TRUE(weight.ok);
    EXPECT_EQ(attributes_of(weight, "text"), " visibility=\"hidden\"");
    ASSERT_EQ(weight.errors.size(), 1u);
    EXPECT_EQ(weight.errors[0].code, code::value_out_of_range);
    EXPECT_EQ(weight.errors[0].text, "14");
    EXPECT_EQ(weight.errors[0].attribute_name, "font-weight");
    // Index 3 is in range but its text is empty, and the attribute is still written, unlike an
    // index out of range.
    for (const auto &[index, text] : {std::pair{20, "inherit"}, std::pair{3, ""}, std::pair{16, "none"}}) {
        EXPECT_EQ(attributes_of(attrs(11, byte_writer().s16(9).s32(index).data), "g"),
            std::string(" display=\"") + text + "\"");
    }
    EXPECT_EQ(attributes_of(attrs(40, byte_writer().s16(86).u8(1).s16(85).u8(2).data), "linearGradient"),
        " gradientUnits=\"objectBoundingBox\" spreadMethods=\"repeat\"");
    // For these one-byte indexes, 2 is merely recorded and skipped, whereas 0x80 below ends the
    // conversion as a failed read.
    const auto units = attrs(40, byte_writer().s16(86).u8(2).data);
    EXPECT_TRUE(units.ok);
    EXPECT_EQ(units.errors.at(0).code, code::value_out_of_range);
    const auto high = attrs(40, byte_writer().s16(86).u8(0x80).data);
    EXPECT_FALSE(high.ok);
    EXPECT_EQ(high.errors.at(0).code, code::read_failed);
}

TEST(svgb, element_dependent_and_structured_values) {
    // On the root element a length has a percent flag and preserveAspectRatio two bytes.
    const auto root =
        convert(document().u8(0).s16(26).u8(1).f32(100).s16(27).u8(0).f32(50).s16(91).u8(1).u8(2).s16(1000).u8(0xFF).data);
    // Flag 1 adds the percent sign and flag 0 leaves it out. The two bytes of code 91 are consumed
    // but nothing is written for them.
    EXPECT_EQ(root.svg, header + svg_open + " width=\"100%\" height=\"50\">\r\n</svg>\r\n\n");
    // On any other element tested here the length has no flag byte; reading one would shift every
    // byte after it.
    EXPECT_EQ(attributes_of(convert(element_with(33, byte_writer().s16(26).f32(100).data)), "rect"), " width=\"100\"");

    // x on text is a list; a list of 0 writes nothing.
    EXPECT_EQ(attributes_of(convert(element_with(25, byte_writer().s16(49).u8(2).f32(1).f32(2).data)), "text"),
        " x=\"1 2\"");
    // The y that follows shows that an empty list consumes just its count byte.
    EXPECT_EQ(attributes_of(convert(element_with(25, byte_writer().s16(49).u8(0).s16(48).u8(1).f32(3).data)), "text"),
        " y=\"3\"");
    EXPECT_EQ(attributes_of(convert(element_with(33, byte_writer().s16(49).f32(4).data)), "rect"), " x=\"4\"");

    byte_writer matrix;
    matrix.s16(123);
    for (int i = 0; i < 6; i++) {
        // Gradient matrix entries are divided by 65535, so this value has to come out as exactly
        // 1.
        matrix.f32(65535.0f);
    }
    EXPECT_EQ(attributes_of(convert(element_with(40, matrix.data)), "linearGradient"),
        " gradientTransform=\"matrix(1 1 1 1 1 1)\"");
    byte_writer transform;
    // The six floats are stored row by row, a c e then b d f, and written in SVG's column order,
    // so 1 3 5 2 4 6 becomes 1 2 3 4 5 6. Four more bytes follow the matrix and are skipped; the
    // opacity after them proves the reader is still aligned.
    transform.s16(66).f32(1).f32(3).f32(5).f32(2).f32(4).f32(6).u32(0).s16(22).f32(0.5f);
    EXPECT_EQ(attributes_of(convert(element_with(11, transform.data)), "g"),
        " transform=\"matrix(1 2 3 4 5 6)\" opacity=\"0.50\"");
    EXPECT_EQ(convert(document().u8(0).s16(88).f32(0).f32(0).f32(24).f32(16.5f).s16(1000).u8(0xFF).data).svg,
        header + svg_open + " viewBox=\"0 0 24 16.50\">\r\n</svg>\r\n\n");
    EXPECT_EQ(attributes_of(convert(element_with(33, byte_writer().s16(8).u8(2).f32(1).f32(2.5f).data)), "rect"),
        " stroke-dasharray=\"1,2.50\"");
    // A count of 0x80 acts like 0: no numbers are read, yet the attribute is written empty, unlike
    // an empty x list.
    for (const std::uint8_t count : {0x80, 0}) {
        EXPECT_EQ(attributes_of(convert(element_with(33, byte_writer().s16(8).u8(count).data)), "rect"),
            " stroke-dasharray=\"\"");
    }
}

TEST(svgb, strings_are_escaped_and_references_made_inert) {
    const std::string family = "a\"b' <c> & d";
    byte_writer text;
    // The count is in bytes, twice the characters, and has to fit in one byte.
    text.s16(4).u8(std::uint8_t(2 * family.size())).text16(family).s16(92).u8(0);
    const auto c = convert(element_with(25, text.data));
    EXPECT_EQ(attributes_of(c, "text"), " font-family=\"a&quot;b&apos; &lt;c&gt; &amp; d\" id=\"\"");

    const auto content = convert(document().u8(25).s16(1000).u8(0xFD).u8(10).text16("<\"'&>").u8(0xFE).u8(0xFF).data);
    EXPECT_NE(content.svg.find("<text>&lt;&quot;&apos;&amp;&gt;</text>"), std::string::npos);

    // An odd byte count drops the last byte; an empty text still counts as text.
    const auto odd = convert(document().u8(25).s16(1000).u8(0xFD).u8(3).bytes({'h', 0, 'i'}).u8(0xFE).u8(0xFF).data);
    EXPECT_NE(odd.svg.find("<text>h</text>"), std::string::npos);
    const auto empty = convert(document().u8(25).s16(1000).u8(0xFD).u8(0).u8(0xFE).u8(0xFF).data);
    EXPECT_NE(empty.svg.find("<text></text>\r\n\n"), std::string::npos);
    // A lone surrogate cannot become UTF-8: it is replaced.
    const auto lone = convert(document().u8(25).s16(1000).u8(0xFD).u8(2).bytes({0x00, 0xD8}).u8(0xFE).u8(0xFF).data);
    EXPECT_NE(lone.svg.find("<text>\xEF\xBF\xBD</text>"), std::string::npos);

    // The quote tries to end the attribute early and add an onload handler, so both the escaping
    // and the leading "#" are exercised.
    const std::string external = "http://example.invalid/x.svg\" onload=\"y";
    // Code 109 has a one-byte count, the text, then a second count with that many bytes to skip;
    // with an empty text it ends after the first count and writes nothing. Code 136 has a
    // four-byte count and writes even an empty text. A "#" is put in front unless one is already
    // there.
    const struct {
        std::vector<std::uint8_t> data;
        const char *written;
    } references[] = {
        {byte_writer().s16(109).u8(5).text("#tile").u8(2).u16(0xEEEE).s16(49).f32(1).data,
            " xlink:href=\"#tile\" x=\"1\""},
        {byte_writer().s16(109).u8(std::uint8_t(external.size())).text(external).u8(0).data,
            " xlink:href=\"#http://example.invalid/x.svg&quot; onload=&quot;y\""},
        {byte_writer().s16(136).s32(18).text("file:///etc/passwd").data, " xlink:href=\"#file:///etc/passwd\""},
        {byte_writer().s16(136).s32(0).data, " xlink:href=\"\""},
        // References are 8-bit text; what is not UTF-8 in them cannot stand in the document.
        {byte_writer().s16(136).s32(6).bytes({'#', 0x80, 't', 0xC3, 0xAE, 'x'}).data,
            " xlink:href=\"#\xEF\xBF\xBDt\xC3\xAEx\""},
        {byte_writer().s16(109).u8(0).s16(49).f32(1).data, " x=\"1\""},
    };
    for (const auto &reference : references) {
        const auto r = convert(element_with(26, reference.data));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(attributes_of(r, "use"), reference.written);
    }

    // Characters XML does not allow are replaced; url() references in any string become
    // fragments, xml:base (which would re-root the fragments) is not written, and a style
    // sheet cannot import another.
    const auto controls = convert(document().u8(25).s16(1000).u8(0xFD).u8(6).bytes({1, 0, 'x', 0, 0xFF, 0xFF})
                                      .u8(0xFE).u8(0xFF).data);
    EXPECT_NE(controls.svg.find("<text>\xEF\xBF\xBDx\xEF\xBF\xBD</text>"), std::string::npos);
    const std::string paint = "a) url( 'http://example.invalid/p";
    byte_writer urls;
    // The fill text is itself wrapped in url(#...), so its own ")" closes that wrapper early and
    // the second url( becomes live. The "#" must therefore go in past the space and the opening
    // quote.
    urls.s16(0).u8(1).u8(std::uint8_t(2 * paint.size())).text16(paint);
    // The string of code 93 still has to be consumed although it is not written, or the id after
    // it would be misread.
    urls.s16(93).u8(2 * 4).text16("http").s16(92).u8(2 * 8).text16("URL(x.y)");
    const auto u = convert(element_with(33, urls.data));
    EXPECT_TRUE(u.ok);
    // The match on url( ignores case but keeps the spelling, as in URL(#x.y).
    EXPECT_EQ(attributes_of(u, "rect"), " fill=\"url(#a) url( &apos;#http://example.invalid/p)\" id=\"URL(#x.y)\"");
    // XML allows an attribute once an element: a name given again keeps its first value.
    const auto twice = convert(element_with(33, byte_writer().s16(92).u8(2).text16("a").s16(49).f32(1).s16(92).u8(2)
                                                    .text16("b").data));
    EXPECT_EQ(attributes_of(twice, "rect"), " id=\"a\" x=\"1\"");
    const std::string sheet = "@import 'a.css'; @IMPORT url(b.css); rect { fill: red }";
    const auto style = convert(document().u8(24).s16(1000).u8(0xFD).u8(std::uint8_t(2 * sheet.size())).text16(sheet)
                                   .u8(0xFE).u8(0xFF).data);
    // The dash breaks the at-keyword in either case, and the url( rule applies to style text as
    // well.
    EXPECT_NE(style.svg.find("<style>@-import &apos;a.css&apos;; @-IMPORT url(#b.css); rect { fill: red }</style>"),
        std::string::npos) << style.svg;

    // A long string whose count is negative or beyond the input cannot be read.
    for (const std::int32_t count : {-1, 0x7FFFFFFF}) {
        const auto bad = convert(element_with(26, byte_writer().s16(136).s32(count).data));
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.errors.at(0).code, code::read_failed);
    }
}

// 30,000 nested groups (make_icons.py) would indent the rest of the document by up to 60,000
// spaces a line, over a gigabyte of text: the conversion stops at the depth limit instead.
TEST(svgb, nesting_is_bounded) {
    std::ifstream in(std::string(ULMARO_TEST_ICON_DIR) + "/hostile/deep.svgb", std::ios::binary);
    const std::vector<std::uint8_t> deep{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Stops the test if the file is missing or cut short. Each group needs at least three bytes,
    // an element byte and the two of code 1000, so 30,000 groups take 90,000.
    ASSERT_GT(deep.size(), 80000u);
    // Checks run inside the bounded call because the converted text and its errors live only
    // there; afterwards just the outcome and the memory growth are left to test.
    const test::bounded_run run = test::run_bounded(512 << 20, [&] {
        const auto c = convert(deep);
        return !c.ok && c.errors.size() == 1 && c.errors[0].code == code::nesting_too_deep &&
            c.errors[0].text == std::to_string(loader::svgb_max_depth) && c.svg.size() < (1 << 20);
    });
    EXPECT_TRUE(run.completed);
    EXPECT_LT(run.peak_growth, 16u << 20);

    // The limit itself is fine.
    byte_writer nested = document();
    // Every group stays open, so the nesting reaches exactly the limit, with the outermost group
    // counted as the root. The single 0xFF then closes them all.
    for (std::size_t i = 0; i < loader::svgb_max_depth; i++) {
        nested.u8(11).s16(1000);
    }
    const auto at_limit = convert(nested.u8(0xFF).data);
    EXPECT_TRUE(at_limit.ok);
    EXPECT_TRUE(at_limit.svg.ends_with("</g>\r\n\n"));
}
