// The font and bitmap server's fonts: the guest records in both address modes and layouts, the
// font requests and the nearest-face matching, the per-session glyph caches and the glyph
// atlas. Faces are the fontTools fixtures (make_fonts.py); record layouts are checked byte by
// byte at their offsets, independently of the server's own structs.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "counting_adapter.h"
#include "fbs_machine.h"
#include "font_fixtures.h"
#include "services/fbs/requests/font.h"
#include "services/fbs/requests/font_match.h"
#include "services/fbs/requests/glyph_cache.h"
#include "kernel/snapshot.h"

namespace ulmaro::test {
namespace {

using epoc::adapter::font_file_adapter_kind;

constexpr std::uint32_t build_offset_mode = 0x00640004; // client build 100
constexpr std::uint32_t build_absolute_mode = 0x00000004;

std::int32_t at32(const std::uint8_t *p, std::size_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}
std::int16_t at16(const std::uint8_t *p, std::size_t offset) {
    std::int16_t v = 0;
    std::memcpy(&v, p + offset, 2);
    return v;
}

font_spec spec_of(const std::u16string &name, std::int32_t height, std::uint32_t style = 0,
    std::uint32_t flags = typeface_proportional) {
    font_spec spec;
    spec.set_name(name);
    spec.height = height;
    spec.style = style;
    spec.flags = flags;
    return spec;
}

struct font_answer {
    std::int32_t code = 0;
    font_info info;
};

struct font_machine : fbs_machine {
    explicit font_machine(epocver version = epoc94, std::uint32_t client_version = build_offset_mode)
        : fbs_machine(version) {
        c = make_fbs_client();
        EXPECT_EQ(send_fbs(c, service::connect_function, kernel::ipc_arg(client_version, 0)), 0);
        cli = static_cast<fbscli *>(fbs->find_session(c.ss->unique_id()));
        // Only the fixture faces, in a known order.
        fbs->font_store = font_store{};
        for (const char *name : {"subset.ttf", "bold.ttf", "serif.ttf", "mono.ttf"}) {
            EXPECT_TRUE(fbs->font_store.add_font_file(font_bytes(name), font_file_adapter_kind::freetype, false));
        }
        EXPECT_TRUE(fbs->font_store.add_font_file(font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, false));
    }

    font_answer nearest(fbs_client &client, const font_spec &spec, std::int32_t request = 35) {
        const std::uint32_t in = des8_of(client.fs, spec);
        const std::uint32_t out = answer(client);
        font_answer a;
        a.code = send_fbs(client, request, kernel::ipc_arg(in, out, fs_flags(arg_desc8, arg_des8)));
        a.info = read_record<font_info>(client.fs, out);
        return a;
    }
    font_answer nearest(const font_spec &spec, std::int32_t request = 35) { return nearest(c, spec, request); }

    // The font argument of a request: the handle, or in absolute mode the record's address.
    std::uint32_t font_arg(const font_answer &a) {
        return cli->use_absolute_addresses() ? fbs->shared_chunk->base(nullptr) + a.info.address_offset
                                             : a.info.handle;
    }
    std::uint8_t *host(std::uint32_t offset) { return fbs->shared_chunk_base + offset; }
    std::uint8_t *host_of_address(std::uint32_t address) {
        return host(address - fbs->shared_chunk->base(nullptr));
    }
    std::uint32_t address_of(const std::uint8_t *p) {
        return fbs->shared_chunk->base(nullptr) + fbs->record_offset(p);
    }
    std::int32_t rasterize(fbs_client &client, std::uint32_t font, std::uint32_t code, std::uint32_t out = 0) {
        return send_fbs(client, 25, kernel::ipc_arg(font, code, out, fs_flags(arg_int, arg_int, out ? arg_des8 : arg_int)));
    }

    fbs_client c;
    fbscli *cli = nullptr;
};

// Both CBitmapFont layouts, both ways of linking, and the open-font records they lead to.
TEST(fbs_font, guest_records_in_both_layouts_and_modes) {
    struct row {
        epocver version;
        std::uint32_t client;
        bool eka2;
        bool absolute;
    };
    for (const row &t : {row{epoc94, build_offset_mode, true, false}, row{epoc94, build_absolute_mode, true, true},
             row{epoc81b, build_absolute_mode, true, true}, row{epoc6, build_absolute_mode, false, true}}) {
        SCOPED_TRACE(static_cast<int>(t.version));
        font_machine m(t.version, t.client);
        ASSERT_EQ(m.cli->use_absolute_addresses(), t.absolute);
        // EKA1 clients send the nearest-font request in pixels as 13.
        const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 100, font_style_super), t.eka2 ? 35 : 13);
        ASSERT_EQ(a.code, 0);
        EXPECT_EQ(a.info.server_handle, 1u);
        const std::uint8_t *record = m.host(static_cast<std::uint32_t>(a.info.address_offset));
        EXPECT_EQ(at32(record, 4), 11); // "DejaVu Sans"
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(record + 8), 11), u"DejaVu Sans");
        EXPECT_EQ(at32(record, 56), static_cast<std::int32_t>(typeface_proportional));
        EXPECT_EQ(at32(record, 60), 100 * 15); // design height 100 in twips
        EXPECT_EQ(at16(record, 66), 2);        // FreeType's antialiased glyphs
        const std::size_t baseline = t.eka2 ? 76 : 68;
        EXPECT_EQ(at32(record, baseline), -28);
        EXPECT_EQ(record[baseline + 4], 0);
        EXPECT_EQ(record[baseline + 5], 1);
        EXPECT_EQ(record[baseline + 6], 1);
        const std::uint32_t ref = static_cast<std::uint32_t>(at32(record, t.eka2 ? 92 : 84));
        const std::uint8_t *open = nullptr;
        if (t.absolute) {
            EXPECT_EQ(ref & 1, 0u);
            open = m.host_of_address(ref);
        } else {
            ASSERT_EQ(ref & 1, 1u);
            open = record + static_cast<std::int32_t>(ref & ~1u);
        }
        EXPECT_EQ(static_cast<std::uint32_t>(at32(open, 0)), 0x0DEAD1ABu);
        EXPECT_EQ(static_cast<std::uint32_t>(at32(open, 4)), 0xDEADA11Cu);
        EXPECT_EQ(at16(open, 8), 100);
        const std::int32_t ascent = at16(open, 10);
        const std::int32_t descent = at16(open, 12);
        EXPECT_GT(ascent, 0);
        const std::uint32_t list = static_cast<std::uint32_t>(at32(open, t.eka2 ? 60 : 40));
        if (t.absolute) {
            EXPECT_EQ(list, m.address_of(m.fbs->session_cache_link));
        } else {
            EXPECT_EQ(open + static_cast<std::int32_t>(list), m.fbs->session_cache_list);
        }
        if (t.eka2) {
            EXPECT_EQ(at32(open, 32), ascent);
            EXPECT_EQ(at32(open, 36), descent);
            EXPECT_EQ(at32(open, 40), descent);
            // An outline face: ascent, descent and its line gap (DejaVu's hhea line gap is 0 at 100 px
            // or a few pixels; never the GDR rule's 120 %).
            EXPECT_GE(at32(open, 44), ascent + descent);
            EXPECT_LT(at32(open, 44), (12 * (ascent + descent) + 5) / 10);
        } else {
            EXPECT_NE(at32(open, 36), 0); // the empty glyph cache
            EXPECT_TRUE(std::all_of(m.host_of_address(static_cast<std::uint32_t>(at32(open, 36))),
                m.host_of_address(static_cast<std::uint32_t>(at32(open, 36))) + 12, [](std::uint8_t b) { return !b; }));
        }
        // The font is found by id, by its record's address in absolute mode, and by handle otherwise.
        EXPECT_NE(m.fbs->find_font(1), nullptr);
        EXPECT_EQ(m.fbs->find_font(2), nullptr);
        EXPECT_EQ(m.fbs->find_font_by_guest_address(m.address_of(record)) != nullptr, true);
        // Closing the only handle destroys the font and frees its blocks.
        const std::size_t before = m.active_blocks();
        EXPECT_EQ(m.send_fbs(m.c, 2, kernel::ipc_arg(a.info.handle, 0)), 0);
        EXPECT_EQ(m.fbs->find_font(1), nullptr);
        EXPECT_EQ(m.active_blocks(), before - (t.eka2 ? 2 : 3));
    }
}

TEST(fbs_font, baseline_offsets_and_bitmap_line_height) {
    struct row {
        std::int32_t height;
        std::uint32_t style;
        std::int32_t baseline;
    };
    for (const row &t : {row{100, font_style_super, -28}, row{100, font_style_sub, 14},
             row{100, font_style_super | font_style_sub, -28}, row{7, font_style_sub, 0}, row{100, 0, 0}}) {
        EXPECT_EQ(font_baseline_offset(spec_of(u"", t.height, t.style)), t.baseline) << t.height << " " << t.style;
    }
    // The GDR face at 8 pixels: ascent 6, descent 2, so the line is (12 × 8 + 5) / 10 = 10.
    font_machine m;
    const font_answer a = m.nearest(spec_of(u"Pixel", 8, 0, 0));
    ASSERT_EQ(a.code, 0);
    const std::uint8_t *record = m.host(static_cast<std::uint32_t>(a.info.address_offset));
    const std::uint8_t *open = record + static_cast<std::int32_t>(static_cast<std::uint32_t>(at32(record, 92)) & ~1u);
    EXPECT_EQ(at16(open, 10), 6);
    EXPECT_EQ(at16(open, 12), 2);
    EXPECT_EQ(at32(open, 44), 10);
    EXPECT_EQ(at16(record, 66), 1); // monochrome run-length glyphs
}

TEST(fbs_font, long_family_names_are_cut_and_spec_names_read_at_most_24_units) {
    font_spec spec;
    spec.name_header = 0xFFFFFF; // a guest's length far past the field
    std::fill(std::begin(spec.name), std::end(spec.name), u'x');
    spec.height = 0x11111111;
    EXPECT_EQ(spec.name_text(), std::u16string(24, u'x'));
    spec.set_name(std::u16string(30, u'y'));
    EXPECT_EQ(spec.name_text(), std::u16string(24, u'y'));
    EXPECT_EQ(spec.height, 0x11111111);
}

// Nearest-face matching over the fixture store: DejaVu Sans, Sans Bold, Serif, Sans Mono
// (FreeType) and Pixel (GDR, heights 8, 12 and 16).
TEST(fbs_font, nearest_face_matching) {
    font_machine m;
    font_store &store = m.fbs->font_store;
    auto full = [&](const font_spec &spec) {
        const font_store_entry *e = find_nearest_font(store, spec);
        return e ? e->face_attrib.full_name.text() : u"(none)";
    };
    // Exact passes ignore case; asking bold finds only the bold face there.
    EXPECT_EQ(full(spec_of(u"dejavu sans mono book", 12)), u"DejaVu Sans Mono Book");
    EXPECT_EQ(full(spec_of(u"dejavu sans", 12)), u"DejaVu Sans Book");
    EXPECT_EQ(full(spec_of(u"DEJAVU SANS", 12, font_style_bold)), u"DejaVu Sans Bold");
    EXPECT_EQ(full(spec_of(u"dejavu serif", 12)), u"DejaVu Serif Book");
    // No name: scoring alone. Proportional without serif at a height only the outline faces
    // reach: the plain sans (earliest of the equal scores).
    EXPECT_EQ(full(spec_of(u"", 20)), u"DejaVu Sans Book");
    // Monospaced asked (not proportional): the mono face scores 3 more.
    EXPECT_EQ(full(spec_of(u"", 20, 0, 0)), u"DejaVu Sans Mono Book");
    EXPECT_EQ(full(spec_of(u"", 20, 0, typeface_proportional | typeface_serif)), u"DejaVu Serif Book");

    // Scores: everything agreeing at the exact height is 28; three pixels off, 25.
    const font_store_entry &sans = store.entries[0];
    const std::u16string family = sans.face_attrib.family_name.text();
    EXPECT_EQ(font_match_score(sans.face_attrib, family, spec_of(u"DejaVu Sans", 16), 16), 28);
    EXPECT_EQ(font_match_score(sans.face_attrib, family, spec_of(u"DejaVu Sans", 16), 13), 25);
    EXPECT_EQ(font_match_score(sans.face_attrib, family, spec_of(u"", 16, font_style_bold | font_style_italic, 0), 16),
        10 + 1);

    // A store of bitmap faces only, none a symbol face, and a request for symbols: every face
    // is unacceptable, the best score still wins.
    font_store pixels;
    ASSERT_TRUE(pixels.add_font_file(font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, false));
    const font_store_entry *e = find_nearest_font(pixels, spec_of(u"", 12, 0, typeface_symbol));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->face_attrib.family_name.text(), u"Pixel");
    EXPECT_EQ(find_nearest_font(*std::make_unique<font_store>(), spec_of(u"", 12)), nullptr);

    // Coverage breaks a tie: a later face with the same attributes and more coverage bits wins.
    font_store tie;
    ASSERT_TRUE(tie.add_font_file(font_bytes("subset.ttf"), font_file_adapter_kind::freetype, false));
    tie.entries.push_back(tie.entries[0]);
    tie.entries[1].face_attrib.coverage[2] = 0xF;
    EXPECT_EQ(find_nearest_font(tie, spec_of(u"", 12)), &tie.entries[1]);
    tie.entries[1].face_attrib.coverage[2] = 0;
    EXPECT_EQ(find_nearest_font(tie, spec_of(u"", 12)), &tie.entries[0]);
}

TEST(fbs_font, nearest_font_heights_reuse_and_ids) {
    font_machine m;
    struct row {
        std::int32_t height;
        std::int32_t request;
        std::int16_t expected;
    };
    // Pixels clamp to 2..256; twips divide by 9 on this system (epoc94).
    for (const row &t : {row{1, 35, 2}, row{300, 35, 256}, row{90, 33, 10}}) {
        const font_answer a = m.nearest(spec_of(u"DejaVu Serif", t.height), t.request);
        ASSERT_EQ(a.code, 0);
        auto *font = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(m.fbs->find_font(a.info.server_handle)));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->size_metrics.design_height, t.expected) << t.height;
    }
    // One pixel apart: the same font; two pixels: another.
    const font_answer first = m.nearest(spec_of(u"DejaVu Sans", 20));
    const font_answer near = m.nearest(spec_of(u"DejaVu Sans", 21));
    const font_answer far = m.nearest(spec_of(u"DejaVu Sans", 22));
    EXPECT_EQ(first.info.server_handle, 4u);
    EXPECT_EQ(near.info.server_handle, 4u);
    EXPECT_NE(near.info.handle, first.info.handle);
    EXPECT_EQ(far.info.server_handle, 5u);
    // Duplicating by id (13) adds a handle; an unknown id finds nothing.
    const std::uint32_t out = m.answer(m.c);
    EXPECT_EQ(m.send_fbs(m.c, 13, kernel::ipc_arg(4, out, fs_flags(arg_int, arg_des8))), 0);
    EXPECT_EQ(m.read_record<font_info>(m.c.fs, out).server_handle, 4u);
    EXPECT_EQ(m.send_fbs(m.c, 13, kernel::ipc_arg(99, out, fs_flags(arg_int, arg_des8))), -1);
    auto *font = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(m.fbs->find_font(4)));
    EXPECT_EQ(font->count, 3);
    // 150 twips on epoc6 (15 a pixel) ask for 10 pixels.
    font_machine old(epoc6, build_absolute_mode);
    const font_answer a = old.nearest(spec_of(u"DejaVu Sans", 150), 12);
    ASSERT_EQ(a.code, 0);
    auto *made = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(old.fbs->find_font(a.info.server_handle)));
    EXPECT_EQ(made->size_metrics.design_height, 10);
}

TEST(fbs_font, small_requests_tables_and_shaping) {
    font_machine m;
    const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16));
    ASSERT_EQ(a.code, 0);
    const std::uint32_t f = a.info.handle;
    auto *font = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(m.fbs->find_font(a.info.server_handle)));
    // 4 and 5: the typeface records, heights in twips; one past the end is not found.
    const std::int32_t typefaces = m.send_fbs(m.c, 4);
    EXPECT_EQ(typefaces, static_cast<std::int32_t>(m.fbs->font_store.typeface_supports.size()));
    const std::uint32_t support = m.answer(m.c, 72, 72);
    EXPECT_EQ(m.send_fbs(m.c, 5, kernel::ipc_arg(0, support, fs_flags(arg_int, arg_des8))), 0);
    const auto record = m.read_record<typeface_support_record>(m.c.fs, support);
    EXPECT_EQ(record.min_height, m.fbs->font_store.typeface_supports[0].min_height * 9);
    EXPECT_EQ(m.send_fbs(m.c, 5, kernel::ipc_arg(typefaces, support, fs_flags(arg_int, arg_des8))), -1);
    // 26: the face attributes, or 0 for no font.
    const std::uint32_t attrib = m.answer(m.c, 304);
    EXPECT_EQ(m.send_fbs(m.c, 26, kernel::ipc_arg(f, attrib, fs_flags(arg_int, arg_des8))), 1);
    EXPECT_EQ(m.read_record<epoc::adapter::face_attrib_record>(m.c.fs, attrib).full_name.text(), u"DejaVu Sans Book");
    const std::uint32_t untouched = m.answer(m.c, 304);
    EXPECT_EQ(m.send_fbs(m.c, 26, kernel::ipc_arg(0x7777, untouched, fs_flags(arg_int, arg_des8))), 0);
    EXPECT_EQ(m.read8(m.c.fs, untouched).size(), 0u);
    // 27: characters; 28 and 29: the default glyph type; 41: twips height.
    EXPECT_EQ(m.send_fbs(m.c, 27, kernel::ipc_arg(f, 'A', 0)), 1);
    EXPECT_EQ(m.send_fbs(m.c, 27, kernel::ipc_arg(f, 0x4E00, 0)), 0);
    EXPECT_EQ(m.send_fbs(m.c, 28, kernel::ipc_arg(0x12345, 0)), 0);
    EXPECT_EQ(m.send_fbs(m.c, 29), 0x2345);
    const std::uint32_t twips = m.answer(m.c, 4);
    EXPECT_EQ(m.send_fbs(m.c, 41, kernel::ipc_arg(f, twips, fs_flags(arg_int, arg_des8))), 0);
    EXPECT_EQ(m.read_record<std::int32_t>(m.c.fs, twips), font->size_metrics.max_height * 9);
    EXPECT_EQ(m.send_fbs(m.c, 41, kernel::ipc_arg(0x7777, twips, fs_flags(arg_int, arg_des8))), -1);

    // 62 and 63: a table is loaded once and counted; the third free does nothing.
    const std::size_t base = m.active_blocks();
    const std::uint32_t where = m.answer(m.c, 8);
    const std::uint32_t head = tag_of("head");
    EXPECT_EQ(m.send_fbs(m.c, 62, kernel::ipc_arg(f, head, where, fs_flags(arg_int, arg_int, arg_des8))), 0);
    const auto location = m.read_record<std::array<std::uint32_t, 2>>(m.c.fs, where);
    const std::vector<std::uint8_t> expected = font_hex(font_facts("table", "subset.ttf")[0][1]);
    ASSERT_EQ(location[1], expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(m.host(location[0]), m.host(location[0]) + location[1]), expected);
    EXPECT_EQ(m.send_fbs(m.c, 62, kernel::ipc_arg(f, head, where, fs_flags(arg_int, arg_int, arg_des8))), 0);
    EXPECT_EQ(m.active_blocks(), base + 1);
    EXPECT_EQ(m.send_fbs(m.c, 63, kernel::ipc_arg(f, head, 0)), 0);
    EXPECT_EQ(m.active_blocks(), base + 1);
    EXPECT_EQ(m.send_fbs(m.c, 63, kernel::ipc_arg(f, head, 0)), 0);
    EXPECT_EQ(m.active_blocks(), base);
    EXPECT_EQ(m.send_fbs(m.c, 63, kernel::ipc_arg(f, head, 0)), 0);
    EXPECT_EQ(m.send_fbs(m.c, 62, kernel::ipc_arg(f, tag_of("ZZZZ"), where, fs_flags(arg_int, arg_int, arg_des8))), -1);
    EXPECT_EQ(m.active_blocks(), base);

    // 37 and 38: a shaped run lives in the shared heap until it is deleted; a reference the
    // font does not hold frees nothing.
    const std::uint32_t range[4] = {0, 5, 0, 0};
    const std::uint32_t text = m.des16(m.c.fs, u"Hello");
    const std::uint32_t params = m.des8(m.c.fs, std::string(reinterpret_cast<const char *>(range), 16), 16);
    const std::int32_t shaped =
        m.send_fbs(m.c, 37, kernel::ipc_arg(f, text, params, fs_flags(arg_int, arg_desc16, arg_desc8)));
    ASSERT_GT(shaped, 0);
    EXPECT_EQ(at32(m.host(static_cast<std::uint32_t>(shaped)), 0), 5); // five glyphs
    EXPECT_EQ(m.active_blocks(), base + 1);
    EXPECT_EQ(m.send_fbs(m.c, 38, kernel::ipc_arg(f, static_cast<std::uint32_t>(shaped) + 4, 0)), 0);
    EXPECT_EQ(m.active_blocks(), base + 1);
    EXPECT_EQ(m.send_fbs(m.c, 38, kernel::ipc_arg(f, static_cast<std::uint32_t>(shaped), 0)), 0);
    EXPECT_EQ(m.active_blocks(), base);
}

// Offset mode: one hash slot per code modulo 512; the entry's layout and the answer's places.
TEST(fbs_font, offset_mode_glyph_cache) {
    font_machine m;
    EXPECT_EQ(static_cast<std::uint32_t>(m.send_fbs(m.c, 0)), m.cli->connection_id); // the session key
    const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16));
    ASSERT_EQ(a.code, 0);
    const std::uint32_t places = m.answer(m.c, 8);
    EXPECT_EQ(m.rasterize(m.c, a.info.handle, 'A', places), 1);
    const std::uint8_t *list = m.fbs->session_cache_list;
    ASSERT_EQ(static_cast<std::uint32_t>(at32(list, 0)), m.cli->connection_id);
    const std::uint8_t *cache = list + at32(list, 1024);
    EXPECT_EQ(static_cast<std::uint32_t>(at32(cache, 0)), m.cli->connection_id);
    EXPECT_EQ(at32(cache, 20), 512);
    const std::uint8_t *slots = cache + 16 + at32(cache, 16);
    const std::uint8_t *entry = cache + 16 + at32(slots, 65 * 4);
    EXPECT_EQ(at32(entry, 0), 'A');
    EXPECT_EQ(at32(entry, 4), 65);
    EXPECT_EQ(at32(entry, 28), 37);
    const std::uint8_t *record = m.host(static_cast<std::uint32_t>(a.info.address_offset));
    const std::uint8_t *open = record + static_cast<std::int32_t>(static_cast<std::uint32_t>(at32(record, 92)) & ~1u);
    EXPECT_EQ(entry + at32(entry, 32), open);
    const auto answer = m.read_record<std::array<std::uint32_t, 2>>(m.c.fs, places);
    EXPECT_EQ(m.host(answer[0]), entry + 8);
    EXPECT_EQ(m.host(answer[1]), entry + 37);
    // 577 lands in the same slot and replaces the entry (no block left behind).
    const std::size_t blocks = m.active_blocks();
    EXPECT_EQ(m.rasterize(m.c, a.info.handle, 65 + 512), 1);
    EXPECT_EQ(m.active_blocks(), blocks);
    EXPECT_EQ(at32(cache + 16 + at32(slots, 65 * 4), 0), 577);
    // A glyph the face lacks: 0 and nothing made.
    EXPECT_EQ(m.rasterize(m.c, a.info.handle, 0x80000000u | 5000), 0);
    EXPECT_EQ(m.active_blocks(), blocks);
}

// Absolute mode: entries by guest address, first empty slot on a collision, LRU when full.
TEST(fbs_font, absolute_mode_glyph_cache) {
    font_machine m(epoc94, build_absolute_mode);
    const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16));
    ASSERT_EQ(a.code, 0);
    const std::uint32_t f = m.font_arg(a);
    const std::int32_t first = m.rasterize(m.c, f, 'A');
    ASSERT_GT(first, 0);
    const std::uint8_t *entry = m.host_of_address(static_cast<std::uint32_t>(first));
    EXPECT_EQ(at32(entry, 0), 'A');
    EXPECT_EQ(at32(entry, 4), 65);
    EXPECT_EQ(static_cast<std::uint32_t>(at32(entry, 28)), static_cast<std::uint32_t>(first) + 45);
    EXPECT_EQ(static_cast<std::uint32_t>(at32(entry, 32)), static_cast<std::uint32_t>(first) + 8);
    EXPECT_EQ(at32(entry, 40), 0);
    // The node chain: head, then this session's node and cache.
    const std::uint8_t *node = m.host_of_address(static_cast<std::uint32_t>(at32(m.fbs->session_cache_link, 0)));
    const std::uint8_t *cache = m.host_of_address(static_cast<std::uint32_t>(at32(node, 4)));
    EXPECT_EQ(at32(node, 0), 0);
    EXPECT_EQ(at32(cache, 12), 1);
    // 577 finds slot 65 taken and takes slot 0, the first empty one.
    const std::int32_t second = m.rasterize(m.c, f, 577);
    ASSERT_GT(second, 0);
    EXPECT_EQ(at32(m.host_of_address(static_cast<std::uint32_t>(second)), 4), 0);
    EXPECT_EQ(at32(m.host_of_address(static_cast<std::uint32_t>(second)), 40), 1);
    // Fill every slot with codes the face lacks as glyphs but which map to ' '... use glyph
    // indices (bit 31) 1 up, which all exist in the face.
    for (std::uint32_t i = 2; i < 512; i++) {
        ASSERT_GT(m.rasterize(m.c, f, 0x80000000u | (i % 90 + 1)), 0);
    }
    const std::size_t blocks = m.active_blocks();
    // Full: the entry with the smallest last access (the 'A' at 0) goes; a guest-written value
    // takes part: mark 'A' recent and the 577 entry older still.
    std::int32_t recent = 100000;
    std::memcpy(const_cast<std::uint8_t *>(entry) + 40, &recent, 4);
    const std::int32_t third = m.rasterize(m.c, f, 'B');
    ASSERT_GT(third, 0);
    EXPECT_EQ(at32(m.host_of_address(static_cast<std::uint32_t>(third)), 4), 0); // 577's slot
    EXPECT_EQ(m.active_blocks(), blocks);
}

TEST(fbs_font, eka1_glyph_record) {
    font_machine m(epoc6, build_absolute_mode);
    const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16), 13);
    ASSERT_EQ(a.code, 0);
    // EKA1 clients number the request two higher.
    const std::int32_t answer = m.send_fbs(m.c, 27, kernel::ipc_arg(m.font_arg(a), 'A', 0));
    ASSERT_EQ(static_cast<std::uint32_t>(answer), m.cli->glyph_record_address);
    const std::uint8_t *glyph = m.cli->glyph_record;
    EXPECT_EQ(at32(glyph, 0), 'A');
    const std::uint8_t *metrics = m.host_of_address(static_cast<std::uint32_t>(at32(glyph, 32)));
    const std::uint8_t *entry = metrics - 8;
    EXPECT_EQ(static_cast<std::uint32_t>(at32(glyph, 28)), m.address_of(entry) + 41);
    EXPECT_EQ(static_cast<std::uint32_t>(at32(entry, 28)), m.address_of(entry) + 41);
}

// A font asked for at a huge maximum height (request 36): its glyphs are measured and refused
// with -4 before anything is rendered; a font of an ordinary size still rasterises.
TEST(fbs_font, a_glyph_too_large_for_an_entry_is_refused_unrendered) {
    font_machine m;
    const std::int32_t size[3] = {30000, 0, 0};
    const std::uint32_t in = m.des8_of(m.c.fs, spec_of(u"DejaVu Sans", 16));
    const std::uint32_t out = m.answer(m.c);
    const std::uint32_t sizes = m.des8(m.c.fs, std::string(reinterpret_cast<const char *>(size), 12), 12);
    ASSERT_EQ(m.send_fbs(m.c, 36, kernel::ipc_arg(in, out, sizes, fs_flags(arg_desc8, arg_des8, arg_desc8))), 0);
    const font_info huge = m.read_record<font_info>(m.c.fs, out);
    auto *font = static_cast<fbsfont *>(static_cast<epoc::fbs_font_object *>(m.fbs->find_font(huge.server_handle)));
    ASSERT_NE(font, nullptr);
    adapter_counts counts;
    counting_adapter counted(*font->font_adapter, counts);
    font->font_adapter = &counted;
    const std::size_t blocks = m.active_blocks();
    EXPECT_EQ(m.rasterize(m.c, huge.handle, 'A'), -4);
    EXPECT_EQ(counts.glyph_bitmaps, 0u);
    EXPECT_EQ(m.active_blocks(), blocks);
    // A glyph the face lacks is still answered 0; a glyph index is measured as that glyph, not
    // as a character: glyph 1 (the space) has no outline and fits at any size.
    EXPECT_EQ(m.rasterize(m.c, huge.handle, 0x80000000u | 5000), 0);
    EXPECT_EQ(m.rasterize(m.c, huge.handle, 0x80000000u | 1), 1);

    const font_answer plain = m.nearest(spec_of(u"DejaVu Sans", 16));
    ASSERT_EQ(plain.code, 0);
    EXPECT_EQ(m.rasterize(m.c, plain.info.handle, 'A'), 1);
}

// A font of ordinary metrics whose 'A' is an outline 60000 units across: at 16 pixels its
// control box is some 3750 pixels square, and the adapter declines to render it, so request 25
// answers -4 with nothing allocated; the font's other glyph still rasterises.
TEST(fbs_font, an_outline_too_large_at_an_ordinary_size_is_refused_unrendered) {
    auto adapter = epoc::adapter::make_font_file_adapter(font_file_adapter_kind::freetype, font_bytes("wide_outline.ttf"));
    ASSERT_TRUE(adapter && adapter->is_valid());
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t bytes = -1;
    epoc::adapter::glyph_metrics gm;
    EXPECT_EQ(adapter->get_glyph_bitmap(0, 'A', 16, w, h, bytes, nullptr, gm), nullptr);
    EXPECT_GE(w, 3700);
    EXPECT_GE(h, 3700);
    EXPECT_EQ(bytes, 0);
    // The glyph index form reaches the same glyph.
    EXPECT_EQ(adapter->get_glyph_bitmap(0, 0x80000001u, 16, w, h, bytes, nullptr, gm), nullptr);
    EXPECT_NE(adapter->get_glyph_bitmap(0, 0x80000000u, 16, w, h, bytes, nullptr, gm), nullptr);

    font_machine m;
    ASSERT_TRUE(m.fbs->font_store.add_font_file(font_bytes("wide_outline.ttf"), font_file_adapter_kind::freetype, false));
    const font_answer wide = m.nearest(spec_of(u"Wide", 16));
    ASSERT_EQ(wide.code, 0);
    const std::size_t blocks = m.active_blocks();
    EXPECT_EQ(m.rasterize(m.c, wide.info.handle, 'A'), -4);
    EXPECT_EQ(m.rasterize(m.c, wide.info.handle, 0x80000001u), -4);
    EXPECT_EQ(m.active_blocks(), blocks);
    EXPECT_EQ(m.rasterize(m.c, wide.info.handle, 0x80000000u), 1);
}

// A snapshot takes the sessions' glyph caches with the chunk and its allocator: a cache made
// after the capture is gone once the snapshot is loaded, one that was there holds what it held
// then, and every block is freed once when the sessions go.
TEST(fbs_font, glyph_caches_come_back_with_a_snapshot) {
    for (const std::uint32_t mode : {build_offset_mode, build_absolute_mode}) {
        SCOPED_TRACE(mode);
        font_machine m(epoc94, mode);
        ASSERT_GT(m.send_fbs(m.c, 0), 0);
        const std::size_t baseline = m.active_blocks();
        const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16));
        ASSERT_EQ(a.code, 0);
        const std::uint32_t f = m.font_arg(a);
        fbs_client other = m.c;
        other.ss = m.kern().create<service::session>(m.fbs, 0);
        ASSERT_EQ(m.send_fbs(other, service::connect_function, kernel::ipc_arg(mode, 0)), 0);
        ASSERT_GT(m.send_fbs(other, 0), 0);
        auto *other_cli = static_cast<fbscli *>(m.fbs->find_session(other.ss->unique_id()));
        // The other session holds the font by id, the only way it has one in offset mode.
        const std::uint32_t id_out = m.answer(other);
        ASSERT_EQ(m.send_fbs(other, 13, kernel::ipc_arg(a.info.server_handle, id_out, fs_flags(arg_int, arg_des8))), 0);
        const std::uint32_t other_font =
            mode == build_offset_mode ? m.read_record<font_info>(other.fs, id_out).handle : f;
        ASSERT_NE(m.rasterize(m.c, f, 'A'), 0);
        const std::size_t captured_blocks = m.active_blocks();
        const std::uint8_t *captured_record = m.cli->glyph_cache->record;

        m.machine->timing.set_paused(true);
        kernel::snapshot_status result = kernel::snapshot_status::none;
        const std::shared_ptr<kernel::snapshot> snap = kernel::capture(m.kern(), result);
        ASSERT_NE(snap, nullptr) << kernel::snapshot_status_name(result);
        m.machine->timing.set_paused(false);
        ASSERT_NE(m.rasterize(m.c, f, 'B'), 0);
        ASSERT_NE(m.rasterize(other, other_font, 'A'), 0);
        ASSERT_NE(other_cli->glyph_cache, nullptr);
        const std::size_t changed_blocks = m.active_blocks();

        m.machine->timing.set_paused(true);
        ASSERT_EQ(kernel::restore(m.kern(), *snap), kernel::snapshot_status::none);
        m.machine->timing.set_paused(false);
        EXPECT_EQ(other_cli->glyph_cache, nullptr);
        ASSERT_NE(m.cli->glyph_cache, nullptr);
        EXPECT_EQ(m.cli->glyph_cache->record, captured_record);
        EXPECT_EQ(m.active_blocks(), captured_blocks);
        if (mode == build_offset_mode) {
            EXPECT_EQ(m.fbs->glyph_caches.listed_count(), 1u);
        }
        // Both go on as before: 'B' again, and the other session's first glyph; once both
        // sessions are gone (and with them the font), nothing is left.
        ASSERT_NE(m.rasterize(m.c, f, 'B'), 0);
        ASSERT_NE(m.rasterize(other, other_font, 'A'), 0);
        EXPECT_EQ(m.active_blocks(), changed_blocks);
        EXPECT_EQ(m.send_fbs(other, kernel::disconnect_function), 0);
        EXPECT_EQ(m.send_fbs(m.c, kernel::disconnect_function), 0);
        EXPECT_EQ(m.active_blocks(), baseline);
    }
}

// A full shared heap makes room. 3,000 distinct glyphs of a large CJK face at 64 pixels need
// several times the 2 MiB heap: each is made, in both modes, by the session's least recently
// made entries going first, and so are the first ones again afterwards. Every slot the guest can
// follow names a live entry of that slot and no entry is lost; ending the session frees them all.
TEST(fbs_font, a_full_shared_heap_makes_room_for_the_next_glyph) {
    std::ifstream in(ULMARO_DROID_FALLBACK, std::ios::binary);
    const std::vector<std::uint8_t> face(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(face.size(), 1000000u);
    for (const std::uint32_t mode : {build_offset_mode, build_absolute_mode}) {
        SCOPED_TRACE(mode);
        font_machine m(epoc94, mode);
        ASSERT_TRUE(m.fbs->font_store.add_font_file(face, font_file_adapter_kind::freetype, false));
        const std::size_t baseline = m.active_blocks();
        const font_answer a = m.nearest(spec_of(u"Droid Sans Fallback", 64));
        ASSERT_EQ(a.code, 0);
        const std::uint32_t f = m.font_arg(a);
        const auto draw = [&](std::uint32_t code) {
            const std::int32_t answer = m.rasterize(m.c, f, code);
            if (mode == build_offset_mode) {
                return answer == 1;
            }
            return answer > 0 && static_cast<std::uint32_t>(at32(m.host_of_address(static_cast<std::uint32_t>(answer)), 0)) == code;
        };
        std::uint32_t answered = 0;
        for (std::uint32_t code = 0x4E00; code < 0x4E00 + 3000; code++) {
            answered += draw(code) ? 1 : 0;
        }
        EXPECT_EQ(answered, 3000u);
        answered = 0;
        for (std::uint32_t code = 0x4E00; code < 0x4E00 + 100; code++) {
            answered += draw(code) ? 1 : 0;
        }
        EXPECT_EQ(answered, 100u);

        // What the guest finds: each slot names an entry made for it, the last glyph among them.
        const session_glyph_cache &cache = *m.cli->glyph_cache;
        std::uint32_t held = 0;
        bool last_held = false;
        for (std::uint32_t slot = 0; slot < cache.slots.count(); slot++) {
            const std::uint32_t reference = static_cast<std::uint32_t>(at32(cache.slots.storage(), slot * 4));
            if (reference == 0) {
                continue;
            }
            const std::uint8_t *entry = mode == build_offset_mode
                ? cache.record + 16 + reference
                : m.host_of_address(reference);
            ASSERT_EQ(entry, cache.slots.get(slot));
            EXPECT_EQ(static_cast<std::uint32_t>(at32(entry, 4)), slot);
            last_held |= static_cast<std::uint32_t>(at32(entry, 0)) == 0x4E00 + 99;
            held++;
        }
        EXPECT_TRUE(last_held);
        EXPECT_GT(held, 100u);
        EXPECT_EQ(m.send_fbs(m.c, kernel::disconnect_function), 0);
        EXPECT_EQ(m.active_blocks(), baseline);
    }
}

// The guest can write anything into the chunk: corrupt next addresses, slot words and list
// offsets change nothing of what the server frees. Every session's blocks go with it, the
// sessions past the list's 256 places included.
TEST(fbs_font, glyph_caches_free_only_their_own_blocks) {
    for (const std::uint32_t mode : {build_offset_mode, build_absolute_mode}) {
        font_machine m(epoc94, mode);
        const font_answer a = m.nearest(spec_of(u"DejaVu Sans", 16));
        ASSERT_EQ(a.code, 0);
        const std::size_t baseline = m.active_blocks();
        std::vector<fbs_client> clients;
        for (int i = 0; i < 258; i++) {
            // More sessions of the one client program.
            fbs_client c = m.c;
            c.ss = m.kern().create<service::session>(m.fbs, 0);
            ASSERT_EQ(m.send_fbs(c, service::connect_function, kernel::ipc_arg(mode, 0)), 0);
            ASSERT_GT(m.send_fbs(c, 0), 0);
            // The font by id, then two glyphs.
            const std::uint32_t out = m.answer(c);
            ASSERT_EQ(m.send_fbs(c, 13, kernel::ipc_arg(a.info.server_handle, out, fs_flags(arg_int, arg_des8))), 0);
            const font_info info = m.read_record<font_info>(c.fs, out);
            const std::uint32_t f = mode == build_offset_mode ? info.handle : m.font_arg(a);
            EXPECT_NE(m.rasterize(c, f, 'A'), 0);
            EXPECT_NE(m.rasterize(c, f, 'B'), 0);
            clients.push_back(c);
        }
        if (mode == build_offset_mode) {
            EXPECT_EQ(m.fbs->glyph_caches.listed_count(), 256u);
        }
        // Scribble over the guest's view: list offsets, next addresses, slot words.
        std::memset(m.fbs->session_cache_list + 1024, 0x41, 1024);
        std::memset(m.fbs->session_cache_link, 0x42, 8);
        for (fbs_client &c : clients) {
            EXPECT_EQ(m.send_fbs(c, kernel::disconnect_function), 0);
        }
        EXPECT_EQ(m.active_blocks(), baseline);
    }
}

} // namespace
} // namespace ulmaro::test
