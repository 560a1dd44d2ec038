// NVG to SVG: flavour 0 (command lists) and flavour 1 (recorded OpenVG calls),
// on inputs built here from the layouts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stream.h"
#include "loader/nvg.h"
#include "support/byte_writer.h"

using namespace ulmaro;
using loader::nvg_convert_hint;
using loader::nvg_error_list;
using test::byte_writer;

namespace {

// The text is kept next to the result flag because a failed conversion may still have written part
// of a document, and the tests check what was left.
struct conversion {
    bool ok;
    std::string svg;
    nvg_error_list errors;
};

conversion convert(const std::vector<std::uint8_t> &data, const nvg_convert_hint *hint = nullptr) {
    common::ro_buf_stream in(data.data(), data.size());
    common::wo_growable_buf_stream out;
    conversion c;
    c.ok = loader::nvg_to_svg(in, out, c.errors, hint);
    c.svg = out.content();
    return c;
}

// The search resumes one character after a match, not behind it, so overlapping matches would be
// counted too. The needles used here cannot overlap themselves.
int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        n++;
    }
    return n;
}

// The sum of what build writes before the operand data: 3 + 1 + 2 + 2 + 18 + 2 + 8 bytes of fixed
// fields make 36, and the four floats of the view box add 16.
constexpr std::uint16_t header_size = 52;

// A flavour-0 file: operand blocks laid out after the command words, path
// coordinates aligned as the data type needs.
struct nvg_file {
    std::uint8_t version = 1;
    std::uint16_t datatype = 0;
    float view_box[4] = {0, 0, 32, 32};
    // blocks and paths run in parallel: entry i of both describes the same operand block, so
    // whatever adds to or shrinks one has to do the same to the other.
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::int32_t>>> paths; // by block index
    std::vector<std::vector<std::uint8_t>> words;
    // A negative value means that the real number of command words is written. Another value lets
    // a test declare more commands than the file carries.
    int declared_commands = -1;
    // Operand blocks between the fixed header and the offset table, so that
    // the command words end the file.
    bool blocks_first = false;

    // Appends an operand block and a command word that names it by its place in the offset table.
    // An index_override changes the index in the word, but the block is still added and still
    // takes up a table slot.
    nvg_file &indirect(std::uint8_t opcode, std::uint8_t flag, std::vector<std::uint8_t> block,
        std::uint16_t index_override = 0xFFFF) {
        blocks.push_back(std::move(block));
        paths.emplace_back();
        const std::uint16_t index = index_override != 0xFFFF ? index_override : std::uint16_t(blocks.size() - 1);
        // The opcode fills the top byte, the flag the next one and the index the low half: opcode
        // 7 with flag 2 and index 0 gives 0x07020000.
        words.push_back(byte_writer().u32((std::uint32_t{opcode} << 24) | (flag << 16) | index).data);
        return *this;
    }
    nvg_file &path(std::uint8_t flag, std::vector<std::uint8_t> segments, std::vector<std::int32_t> coordinates) {
        // The empty block reserves the slot. lay_out_blocks writes the segments and coordinates
        // from paths instead, because their padding depends on where the block ends up in the
        // file.
        indirect(7, flag, {});
        paths.back() = {std::move(segments), std::move(coordinates)};
        return *this;
    }
    // A solid paint is the type word 1 followed by the colour. The alpha travels in the flag byte
    // of the command word, not in the block.
    nvg_file &colour(std::uint8_t opcode, std::uint32_t rgba, std::uint8_t alpha = 255) {
        return indirect(opcode, alpha, byte_writer().u32(1).u32(rgba).data);
    }
    nvg_file &linear(std::uint8_t opcode, float x1, float y1, float x2, float y2) {
        return indirect(opcode, 255, byte_writer().u32(2).f32(x1).f32(y1).f32(x2).f32(y2).data);
    }
    // The operands follow the command word directly and use no table slot, so one entry of words
    // can be longer than four bytes.
    nvg_file &inline_word(std::uint8_t opcode, std::uint8_t flag, const std::vector<std::uint8_t> &operands) {
        words.push_back(byte_writer().u32((std::uint32_t{opcode} << 24) | (flag << 16)).bytes(operands).data);
        return *this;
    }

    // Positions are worked out before anything is written, since the header holds the table's
    // position and the table holds the blocks' offsets. In file order come the header, the offset
    // table, the command count and the command words, with the blocks either last or right behind
    // the header.
    std::vector<std::uint8_t> build() const {
        const std::size_t n = blocks.size();
        std::size_t words_size = 0;
        for (const auto &w : words) {
            words_size += w.size();
        }
        std::vector<std::size_t> offsets;
        // With the blocks in front, the table's position depends on their size, so they are laid
        // out once here to measure them and again below. Both passes start at header_size, so the
        // alignment padding and the total length agree.
        const std::size_t table = blocks_first ? header_size + lay_out_blocks(header_size, offsets).size() : header_size;
        // Versions above 1 pad the table to a multiple of four bytes. With n = 2 the count and
        // offsets take 6 bytes and get 2 more; with n = 3 they take 8 and need none.
        const std::size_t section = table + 2 + 2 * n + ((version > 1 && n % 2 == 0) ? 2 : 0);
        const std::size_t data_start = blocks_first ? header_size : section + 2 + (version > 1 ? 2 : 0) + words_size;
        const byte_writer data = lay_out_blocks(data_start, offsets);
        byte_writer out;
        out.text("nvg").u8(version).s16(std::int16_t(table)).u16(0).zeros(18).u16(datatype).zeros(8);
        for (const float v : view_box) {
            out.f32(v);
        }
        if (blocks_first) {
            out.bytes(data.data);
        }
        out.u16(std::uint16_t(n));
        for (std::size_t i = 0; i < n; i++) {
            out.u16(std::uint16_t(offsets[i]));
        }
        // Writes the padding counted in section, which is nothing for version 1 or an odd n.
        out.zeros(section - out.size());
        out.u16(std::uint16_t(declared_commands >= 0 ? declared_commands : int(words.size())));
        if (version > 1) {
            out.u16(0);
        }
        for (const auto &w : words) {
            out.bytes(w);
        }
        if (!blocks_first) {
            out.bytes(data.data);
        }
        return out.data;
    }

    // The blocks as they lie from data_start on, and each block's file offset.
    byte_writer lay_out_blocks(std::size_t data_start, std::vector<std::size_t> &offsets) const {
        byte_writer data;
        // build may pass the same vector twice, so offsets from the measuring pass have to go.
        offsets.clear();
        for (std::size_t i = 0; i < blocks.size(); i++) {
            offsets.push_back(data_start + data.size());
            // Blocks without path data are copied as they were given.
            if (paths[i].first.empty() && paths[i].second.empty()) {
                data.bytes(blocks[i]);
                continue;
            }
            data.u16(std::uint16_t(paths[i].first.size())).bytes(paths[i].first);
            const std::size_t align = datatype == 3 ? 4 : 2;
            // Alignment is counted from the start of the file, not of the block. With one path of
            // three segment bytes, version 1 puts the block at 62, its count and segments end at
            // 67, and one filler byte moves the coordinates to 68.
            while ((data_start + data.size()) % align != 0) {
                // The filler is not zero, so padding mistaken for coordinates shows up as odd
                // numbers in the path data.
                data.u8(0xEE);
            }
            for (const std::int32_t c : paths[i].second) {
                datatype == 3 ? data.s32(c) : data.s16(std::int16_t(c));
            }
        }
        return data;
    }
};

// Flag values of the path command, opcode 7. A flag of 0 asks for neither and draws nothing.
constexpr std::uint8_t fill = 2, stroke = 1;

// Returns the d attribute of the path element numbered nth from 0. The marker "(none)" keeps a
// missing element apart from one whose path data is empty.
std::string path_data(const std::string &svg, std::size_t nth = 0) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= nth; i++) {
        at = svg.find("<path d=\"", at);
        if (at == std::string::npos) {
            return "(none)";
        }
        // Steps over the nine characters of the search text, to the first character of the
        // attribute's value.
        at += 9;
    }
    return svg.substr(at, svg.find('"', at) - at);
}

} // namespace

TEST(nvg, entry_rejects_short_foreign_and_unknown_flavours) {
    struct probe {
        std::vector<std::uint8_t> data;
        loader::nvg_convert_error_code reason;
        std::int64_t position;
    };
    // The third input ends at byte 6, where the flavour would start, and that is the position
    // reported. The two after it have a flavour field, with values other than 0 and 1.
    const probe probes[] = {
        {{'n', 'v'}, loader::nvg_error_header, 0},
        {{'s', 'v', 'g', 0, 0, 0, 0, 0}, loader::nvg_error_not_nvg, 0},
        {{'n', 'v', 'g', 1, 16, 0}, loader::nvg_error_header, 6},
        {{'n', 'v', 'g', 1, 16, 0, 2, 0}, loader::nvg_error_flavour, 0},
        {{'n', 'v', 'g', 1, 16, 0, 0xFF, 0xFF}, loader::nvg_error_flavour, 0},
    };
    for (const auto &p : probes) {
        const auto c = convert(p.data);
        EXPECT_FALSE(c.ok);
        // An assertion that ends the test, because errors[0] is read next.
        ASSERT_EQ(c.errors.size(), 1u);
        EXPECT_EQ(c.errors[0].reason, p.reason);
        EXPECT_EQ(c.errors[0].position, p.position);
        EXPECT_TRUE(c.svg.empty());
    }
}

TEST(nvg, commands_write_a_whole_document) {
    nvg_file file;
    // The low byte of the colour, 0x80, must not reach the output: the opacity of 1 comes from the
    // alpha of 255 in the flag byte. Coordinates are halves, so 2 4 becomes 1 2. Segment 0 gives
    // the first Z and the end of the path the second.
    file.colour(4, 0xFF000080, 255).path(fill, {2, 4, 0}, {2, 4, 6, 8});
    const nvg_convert_hint hint{32, 24, 2};
    const auto c = convert(file.build(), &hint);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.errors.empty());
    EXPECT_EQ(c.svg, "<svg viewBox=\"0 0 32 32\" xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"24\" "
                     "preserveAspectRatio=\"none\">\n"
                     "<path d=\"M 1 2 L 3 4 Z Z\" stroke=\"none\" fill=\"#FF0000\" fill-opacity=\"1\" />\n</svg>");
}

TEST(nvg, coordinate_formats_and_segment_kinds) {
    struct form {
        std::uint16_t datatype;
        std::vector<std::int32_t> coordinates;
    };
    // 16-bit halves for every type but 2 (sixteenths) and 3 (32-bit 16.16).
    const form forms[] = {{0, {2, 4, 6, 8}}, {1, {2, 4, 6, 8}}, {4, {2, 4, 6, 8}}, {2, {16, 32, 48, 64}},
        {3, {65536, 2 * 65536, 3 * 65536, 4 * 65536}}};
    for (const auto &f : forms) {
        nvg_file file;
        file.datatype = f.datatype;
        // Three segment bytes leave the coordinates misaligned for every type.
        file.path(stroke, {2, 4, 0}, f.coordinates);
        EXPECT_EQ(path_data(convert(file.build()).svg), "M 1 2 L 3 4 Z Z") << f.datatype;
    }

    nvg_file file;
    // An odd segment byte is the relative form of the even one below it: 2 is M and 3 is m. Bytes
    // 18 to 25 are arcs and carry the two arc flags themselves, so an arc takes five coordinates:
    // two radii, the angle, and the end point. The angle of 30 comes out as 30, while the other
    // four are halved.
    file.path(stroke, {3, 6, 9, 10, 13, 14, 16, 18, 21, 22, 25, 0},
        {2, 4, 6, 8, 2, 4, 6, 8, 2, 4, 6, 8, 10, 12, 2, 4, 2, 4, 6, 8, 2, 4, 30, 6, 8, 2, 4, 30, 6, 8, 2, 4, 30, 6, 8,
            2, 4, 30, 6, 8});
    EXPECT_EQ(path_data(convert(file.build()).svg),
        "m 1 2 H 3 v 4 Q 1 2, 3 4 c 1 2, 3 4, 5 6 T 1 2 S 1 2, 3 4 A 1 2, 30, 0 0, 3 4 a 1 2, 30, 0 1, 3 4 "
        "A 1 2, 30, 1 0, 3 4 a 1 2, 30, 1 1, 3 4 Z Z");
}

TEST(nvg, bad_segment_commands_and_short_paths) {
    nvg_file file;
    // Byte 26 is recorded and passed over without using up coordinates, and the 0 behind it still
    // closes the path.
    file.path(fill, {2, 26, 0}, {2, 4});
    const auto c = convert(file.build());
    EXPECT_EQ(path_data(c.svg), "M 1 2 Z Z");
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].reason, loader::nvg_error_path_command);
    EXPECT_EQ(c.errors[0].detail, 26u);

    // Too few coordinates: the path writes nothing, the list goes on.
    nvg_file truncated;
    // The move has both its coordinates, but the line has one of two. Even the complete move is
    // withheld.
    truncated.path(fill, {2, 4}, {2, 4, 6});
    const auto t = convert(truncated.build());
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(path_data(t.svg), "(none)");
    ASSERT_FALSE(t.errors.empty());
    EXPECT_EQ(t.errors[0].reason, loader::nvg_error_operand);

    // Neither fill nor stroke: nothing is read or written.
    nvg_file invisible;
    invisible.path(0, {2}, {2, 4});
    const auto i = convert(invisible.build());
    EXPECT_TRUE(i.ok);
    EXPECT_TRUE(i.errors.empty());
    EXPECT_EQ(path_data(i.svg), "(none)");
}

TEST(nvg, a_truncated_command_list_fails_without_a_closing_tag) {
    nvg_file file;
    file.colour(4, 0x00FF00FF).path(fill, {2, 4, 0}, {0, 0, 8, 8});
    // The command words have to end the file here. With the blocks behind them, the reader would
    // take operand bytes for the three missing commands instead of running out of data.
    file.blocks_first = true;
    file.declared_commands = 5;
    const auto c = convert(file.build());
    EXPECT_FALSE(c.ok);
    // rfind with position 0 tests whether the text begins this way. The start tag and the one
    // finished path stay in the output although the conversion failed.
    EXPECT_EQ(c.svg.rfind("<svg viewBox=", 0), 0u);
    EXPECT_EQ(count_of(c.svg, "<path "), 1);
    EXPECT_EQ(c.svg.find("</svg>"), std::string::npos);
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].reason, loader::nvg_error_header);
}

TEST(nvg, unknown_opcodes_and_bad_indices_are_recorded_and_skipped) {
    nvg_file file;
    file.inline_word(3, 0, {});
    file.indirect(4, 255, byte_writer().u32(1).u32(0x0000FFFF).data, 0x7FFF); // index past the table and the file
    file.colour(4, 0x0000FFFF).path(fill, {2, 0}, {2, 2});
    const auto c = convert(file.build());
    EXPECT_TRUE(c.ok);
    ASSERT_EQ(c.errors.size(), 2u);
    EXPECT_EQ(c.errors[0].reason, loader::nvg_error_unknown_opcode);
    EXPECT_EQ(c.errors[0].detail, 3u);
    // Three blocks were added, the one with the overridden index included, so the table takes 2 +
    // 6 bytes and the command count 2 more. The first command word therefore lies at 52 + 10 = 62.
    EXPECT_EQ(c.errors[0].position, header_size + 2 + 2 * 3 + 2);
    EXPECT_EQ(c.errors[1].reason, loader::nvg_error_operand);
    // The good colour command after the two bad ones still takes effect.
    EXPECT_NE(c.svg.find("fill=\"#0000FF\""), std::string::npos);
    EXPECT_NE(c.svg.find("</svg>"), std::string::npos);
}

TEST(nvg, gradient_elements_are_written_once_per_paint) {
    nvg_file file;
    file.linear(4, 0, 0, 32, 0);
    // The upper half of the first word is the number of stops. Two groups of five floats follow,
    // an offset and then red, green, blue and alpha: opaque red at 0 and opaque blue at 1.
    file.indirect(6, 0, byte_writer().u32(2 << 16).f32(0).f32(1).f32(0).f32(0).f32(1).f32(1).f32(0).f32(0).f32(1).f32(1).data);
    file.path(fill, {2, 4, 0}, {0, 0, 8, 8}).path(fill, {2, 4, 0}, {0, 0, 8, 8});
    // Setting the fill to a new gradient starts a new element, so three paths end up sharing two
    // definitions.
    file.linear(4, 0, 0, 0, 32).path(fill, {2, 4, 0}, {0, 0, 8, 8});
    const auto c = convert(file.build());
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(count_of(c.svg, "<linearGradient"), 2);
    EXPECT_EQ(count_of(c.svg, "id = \"fillBrush0\""), 1);
    EXPECT_EQ(count_of(c.svg, "fill=\"url(#fillBrush0)\""), 2);
    EXPECT_EQ(count_of(c.svg, "id = \"fillBrush1\""), 1);
    EXPECT_EQ(count_of(c.svg, "fill=\"url(#fillBrush1)\""), 1);
    EXPECT_NE(c.svg.find("\t<stop offset=\"0\" stop-color=\"#FF0000\" stop-opacity=\"1\" />\n"), std::string::npos);
    // The definition has to precede the path that refers to it.
    EXPECT_LT(c.svg.find("<linearGradient"), c.svg.find("<path"));
}

TEST(nvg, ramp_paint_type_only_on_the_stroke) {
    nvg_file file;
    file.linear(5, 0, 0, 1, 1);
    file.indirect(5, 128, byte_writer().u32(4 | (1 << 16)).f32(0.5f).f32(0).f32(0).f32(1).f32(1).data);
    file.indirect(4, 255, byte_writer().u32(4 | (1 << 16)).f32(0).f32(0).f32(0).f32(0).f32(1).data);
    file.path(stroke, {2, 0}, {0, 0});
    const auto c = convert(file.build());
    // Paint type 4 is sent to both the stroke and the fill, yet one error is expected.
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].reason, loader::nvg_error_paint_type);
    EXPECT_EQ(c.errors[0].detail, 4u);
    // The stroke keeps its linear type and takes the stops, opacity scaled by 128 / 255.
    EXPECT_NE(c.svg.find("stroke=\"url(#strokeBrush0)\""), std::string::npos);
    EXPECT_NE(c.svg.find("<stop offset=\"0.5\" stop-color=\"#0000FF\" stop-opacity=\"0.5019608\""), std::string::npos);
}

TEST(nvg, transforms_stroke_width_and_miter) {
    // Sets a full transform of six values first and then a second one with the given flag, so that
    // values left over from the first would show. The operands that follow the word depend on the
    // flag: six for 0, two for 0x10, none for 1.
    const auto with = [](std::uint8_t flag, std::vector<float> values) {
        nvg_file file;
        byte_writer operands;
        for (const float v : values) {
            operands.f32(v);
        }
        file.inline_word(8, 0, byte_writer().f32(2).f32(3).f32(0.5f).f32(0.25f).f32(7).f32(9).data);
        file.inline_word(8, flag, operands.data);
        file.path(stroke, {2, 0}, {0, 0});
        return convert(file.build()).svg;
    };
    // The scale of 2 and 3 from the first command is gone: a partial transform starts again from
    // the identity.
    EXPECT_NE(with(0x10, {7, 9}).find(" transform = \"matrix(1 0 0 1 7 9)\""), std::string::npos);
    // The first shear value lands in the third place of the matrix and the second in the second
    // place.
    EXPECT_NE(with(0x04, {0.5f, 0.25f}).find("matrix(1 0.25 0.5 1 0 0)"), std::string::npos);
    // Flag 1 keeps the old values but writes no transform; an exact identity is not written either.
    EXPECT_EQ(with(1, {}).find("transform"), std::string::npos);
    EXPECT_EQ(with(0x02, {1, 1}).find("transform"), std::string::npos);

    nvg_file file;
    // A width of 1 and a miter limit of 4 are the defaults of SVG, so neither attribute is
    // written.
    file.inline_word(9, 0, byte_writer().f32(1).data).inline_word(11, 0, byte_writer().f32(4).data);
    file.path(stroke, {2, 0}, {0, 0});
    const auto plain = convert(file.build()).svg;
    EXPECT_EQ(plain.find("stroke-width"), std::string::npos);
    EXPECT_EQ(plain.find("stroke-miterlimit"), std::string::npos);
    // Added to the same builder, so the second document repeats the plain path and then draws one
    // with both attributes.
    file.inline_word(9, 0, byte_writer().f32(2.5f).data).inline_word(11, 0, byte_writer().f32(8).data);
    file.path(stroke, {2, 0}, {0, 0});
    const auto set = convert(file.build()).svg;
    EXPECT_NE(set.find(" stroke-width=\"2.5\" stroke-miterlimit=\"8\" />"), std::string::npos);
}

// Commands that all name one long path: each would write the path again, the square of the
// file's size, so the conversion stops once its work passes the linear bound.
TEST(nvg, commands_repeating_a_long_path_stop_at_the_work_bound) {
    nvg_file file;
    std::vector<std::uint8_t> segments(20000, 4);
    std::vector<std::int32_t> coordinates(2 * segments.size(), 7);
    file.path(stroke, segments, coordinates);
    for (int i = 0; i < 999; i++) {
        // The override points the command back at block 0, but an empty block is added as well.
        file.indirect(7, stroke, {}, 0);
    }
    // Drops the 999 empty blocks and keeps the command words. Left in, they would lie behind a
    // path of about 100,000 bytes, where their offsets no longer fit the table's 16 bits. Both
    // vectors shrink together because they run in parallel.
    file.blocks.resize(1);
    file.paths.resize(1);
    const std::vector<std::uint8_t> data = file.build();
    const auto c = convert(data);
    EXPECT_FALSE(c.ok);
    ASSERT_FALSE(c.errors.empty());
    // The bound ends the conversion, so its error is the last one. Earlier entries are not ruled
    // out.
    EXPECT_EQ(c.errors.back().reason, loader::nvg_error_too_large);
    EXPECT_LE(c.svg.size(), loader::nvg_work_limit(data.size()));
    // Below the bound the same path drawn a few times converts whole.
    file.words.resize(8);
    const auto few = convert(file.build());
    EXPECT_TRUE(few.ok);
    EXPECT_EQ(count_of(few.svg, "<path "), 8);
}

// Flavour 1.

namespace {

// Fixed fields take eight bytes, and zeros fill the rest up to header. A smaller value is written
// as given without shortening the file, which is how a header size of 7 can be tested.
std::vector<std::uint8_t> tlv(const std::vector<std::uint8_t> &records, std::uint16_t header = 16) {
    return byte_writer().text("nvg").u8(1).u16(header).u16(1).zeros(header > 8 ? header - 8 : 0).bytes(records).data;
}

// Appends record 0, which gives the view box as an origin and a size. The writer is taken by
// value, so a temporary can be passed in and the grown copy is handed back.
byte_writer view_box(byte_writer w, float width, float height) {
    return w.u8(0).f32(0).f32(0).f32(width).f32(height);
}

} // namespace

TEST(nvg_tlv, header_and_size_failures) {
    const auto short_header = convert(tlv({}, 7));
    EXPECT_FALSE(short_header.ok);
    ASSERT_EQ(short_header.errors.size(), 1u);
    EXPECT_EQ(short_header.errors[0].reason, loader::nvg_error_header);
    // Position 4 is where the header size itself is stored.
    EXPECT_EQ(short_header.errors[0].position, 4);

    // A path is drawn, but there is neither a view box record nor a hint to take the document's
    // size from. That is known once the records have been replayed, so the error's position is the
    // end of the data.
    const auto data = tlv(byte_writer().u8(18).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2).data);
    const auto no_size = convert(data);
    EXPECT_FALSE(no_size.ok);
    EXPECT_TRUE(no_size.svg.empty());
    ASSERT_EQ(no_size.errors.size(), 1u);
    EXPECT_EQ(no_size.errors[0].position, std::int64_t(data.size()));
}

TEST(nvg_tlv, view_box_scales_into_the_hinted_size) {
    byte_writer w = view_box(byte_writer(), 32, 16);
    // Record 18 adds a rectangle to path 0 and record 16 draws that path, here with 2 for a fill.
    // The view box of 32 by 16 is stretched to 64 by 64, a scale of 2 across and 4 down. The outer
    // group turns the y axis over: y = 1 becomes 4 and then 64 - 4 = 60.
    w.u8(18).s32(0).f32(1).f32(1).f32(2).f32(2).u8(16).s32(0).u16(2);
    const nvg_convert_hint hint{64, 64, 0};
    const auto c = convert(tlv(w.data), &hint);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.svg,
        "<svg viewBox=\"0 0 64 64\" width=\"64\" height=\"64\" xmlns=\"http://www.w3.org/2000/svg\">\n"
        "<g transform=\"matrix(1 0 0 -1 0 64)\">\n"
        "<path d=\"M 1 1 h 2 v 2 h -2 Z \" transform=\"matrix(2 0 0 4 0 0)\" fill=\"#000000\" fill-opacity=\"1\" "
        "fill-rule=\"evenodd\"/>\n</g>\n</svg>");
}

TEST(nvg_tlv, gradients_and_clips_share_one_id_counter) {
    byte_writer w = view_box(byte_writer(), 16, 16);
    // Gives paint 9 a linear gradient and makes it the fill paint. Unlike flavour 0, a second path
    // drawn with the same paint writes its gradient again under a new number.
    w.u8(4).s32(9).u16(0x1A00).u16(0x1B01).u8(8).s32(9).u8(2);
    for (int i = 0; i < 2; i++) {
        w.u8(21).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2);
    }
    const auto two = convert(tlv(w.data));
    EXPECT_EQ(count_of(two.svg, "<linearGradient id=\"tlvpaint0\""), 1);
    EXPECT_EQ(count_of(two.svg, "<linearGradient id=\"tlvpaint1\""), 1);

    byte_writer s = view_box(byte_writer(), 16, 16);
    s.u8(4).s32(9).u16(0x1A00).u16(0x1B02).u8(8).s32(9).u8(2);
    // Switches clipping on and passes four integers, the rectangle's x, y, width and height. The
    // gradient takes number 0 first, so the clip path gets 1.
    s.u8(1).u16(0x1131).u16(1).u8(28).u16(0x1106).u16(4).s32(1).s32(2).s32(3).s32(4);
    s.u8(21).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2);
    const auto clipped = convert(tlv(s.data));
    EXPECT_NE(clipped.svg.find("<radialGradient id=\"tlvpaint0\""), std::string::npos);
    EXPECT_NE(clipped.svg.find("<defs><clipPath id=\"tlvclip1\"><rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>"),
        std::string::npos);
    EXPECT_NE(clipped.svg.find("<g clip-path=\"url(#tlvclip1)\"><path "), std::string::npos);
}

TEST(nvg_tlv, path_data_matrices_and_stroke_parameters) {
    byte_writer w = view_box(byte_writer(), 16, 16);
    // An absolute line on an empty path starts at the origin.
    w.u8(15).s32(0).u16(1).u8(4).u16(2).f32(3).f32(4);
    w.u8(11); // load identity in the path mode changes nothing
    // A miter limit of 0.5 comes out as 1.
    w.u8(2).u16(0x1113).f32(0.5f);
    // Of the three dash lengths the negative one becomes 0 and the unpaired last one is dropped,
    // which leaves "0 3".
    w.u8(3).u16(0x1114).u16(3).f32(-2).f32(3).f32(5);
    w.u8(24); // a record without operands keeps the replay in step
    w.u8(16).s32(0).u16(1);
    const auto c = convert(tlv(w.data));
    EXPECT_TRUE(c.ok);
    EXPECT_NE(c.svg.find("<path d=\"M 0 0 L 3 4 \" transform=\"matrix(1 0 0 1 0 0)\" fill=\"none\" stroke=\"#000000\" "
                         "stroke-opacity=\"1\" stroke-width=\"1\" stroke-miterlimit=\"1\" stroke-linecap=\"butt\" "
                         "stroke-linejoin=\"miter\" stroke-dasharray=\"0 3\" stroke-dashoffset=\"0\"/>"),
        std::string::npos)
        << c.svg;
}

TEST(nvg_tlv, unknown_opcodes_and_short_records_stop_the_replay) {
    byte_writer w = view_box(byte_writer(), 8, 8);
    w.u8(21).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2);
    // The position of the next record's opcode in the file: 16 bytes of header and the records
    // written so far.
    const std::size_t at = 16 + w.size();
    // Records carry no length, so the end of an unknown one cannot be found. The drawing behind
    // opcode 37 is complete but must not appear.
    w.u8(37).u8(21).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2);
    const auto c = convert(tlv(w.data));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(count_of(c.svg, "<path "), 1);
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].reason, loader::nvg_error_unknown_opcode);
    EXPECT_EQ(c.errors[0].position, std::int64_t(at));
    EXPECT_EQ(c.errors[0].detail, 37u);

    // A record cut short ends the replay; what was drawn before still comes out.
    byte_writer t = view_box(byte_writer(), 8, 8);
    t.u8(21).s32(0).f32(0).f32(0).f32(4).f32(4).u8(16).s32(0).u16(2);
    // The rectangle needs four floats and gets one.
    t.u8(21).s32(0).f32(1);
    const auto cut = convert(tlv(t.data));
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(count_of(cut.svg, "<path "), 1);
    EXPECT_NE(cut.svg.find("</svg>"), std::string::npos);

    // A count larger than the record can hold fails at once.
    byte_writer big = view_box(byte_writer(), 8, 8);
    // At four bytes a value, this count comes to 2^32 bytes, which a 32-bit product would turn
    // into 0 and let through.
    big.u8(6).s32(1).u16(0x1A03).u32(0x40000000);
    EXPECT_TRUE(convert(tlv(big.data)).ok);
}

// A long dash pattern stays set for every later path, which writes it again: the body stops
// growing once it passes the linear bound.
TEST(nvg_tlv, a_dash_pattern_repeated_by_many_paths_stops_at_the_work_bound) {
    const auto with_paths = [](int paths) {
        // One pattern of 20,000 lengths takes 80,000 bytes, and a drawn path adds just 25. Written
        // out again for 2000 paths, an input of about 130,000 bytes would grow to some 80 million
        // characters.
        byte_writer w = view_box(byte_writer(), 16, 16);
        w.u8(3).u16(0x1114).u16(20000);
        for (int i = 0; i < 20000; i++) {
            w.f32(1);
        }
        for (int i = 0; i < paths; i++) {
            w.u8(15).s32(0).u16(1).u8(4).u16(2).f32(3).f32(4).u8(16).s32(0).u16(1);
        }
        return tlv(w.data);
    };
    const std::vector<std::uint8_t> data = with_paths(2000);
    const auto c = convert(data);
    EXPECT_FALSE(c.ok);
    ASSERT_FALSE(c.errors.empty());
    EXPECT_EQ(c.errors.back().reason, loader::nvg_error_too_large);
    // Nothing reaches the output on this failure, whereas flavour 0 may leave a partial document.
    EXPECT_TRUE(c.svg.empty());
    const auto few = convert(with_paths(8));
    EXPECT_TRUE(few.ok);
    EXPECT_EQ(count_of(few.svg, "stroke-dasharray="), 8);
}
