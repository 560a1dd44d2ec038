// The font store's three fill operations and the link file reader.

#include <gtest/gtest.h>

#include "counting_adapter.h"
#include "font_fixtures.h"
#include "services/fbs/adapter/linked_font_adapter.h"
#include "services/fbs/requests/font_store.h"
#include "services/fbs/requests/link_file.h"

namespace ulmaro {
namespace {

using epoc::adapter::font_file_adapter_kind;

// Narrows each UTF-16 unit to one char, which gives UTF-8 only for ASCII names such as those used
// here.
std::string utf8(const std::u16string &s) {
    return std::string(s.begin(), s.end());
}

// Names come in entry order, so comparing the whole list also checks where the store placed each
// face.
std::vector<std::string> full_names(const font_store &store) {
    std::vector<std::string> out;
    for (const auto &e : store.entries) {
        out.push_back(utf8(e.face_attrib.full_name.text()));
    }
    return out;
}

TEST(font_store, font_files_give_entries_and_typeface_records) {
    font_store store;
    // A hundred bytes of 1 are no font: the call returns false and the store keeps no adapter for
    // them.
    EXPECT_FALSE(store.add_font_file(std::vector<std::uint8_t>(100, 1), font_file_adapter_kind::freetype, false));
    EXPECT_TRUE(store.adapters.empty());
    ASSERT_TRUE(store.add_font_file(test::font_bytes("pair.ttc"), font_file_adapter_kind::freetype, false));
    EXPECT_EQ(full_names(store), (std::vector<std::string>{"DejaVu Sans Book", "DejaVu Sans Bold"}));
    // The index counts faces within the file, here the second face of the collection.
    EXPECT_EQ(store.entries[1].face_index, 1u);
    ASSERT_EQ(store.typeface_supports.size(), 1u);
    const auto &record = store.typeface_supports[0];
    EXPECT_EQ(utf8(record.typeface_name()), "DejaVu Sans");
    // Both faces are of the family DejaVu Sans, so they share one record and each adds one to its
    // heights.
    EXPECT_EQ(record.num_heights, 2);
    EXPECT_EQ(record.min_height, 8);
    EXPECT_EQ(record.scalable, 1);
    EXPECT_EQ(record.flags, typeface_proportional);

    // The same faces again: no entries, but the heights are counted again.
    ASSERT_TRUE(store.add_font_file(test::font_bytes("subset.ttf"), font_file_adapter_kind::freetype, false));
    EXPECT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.typeface_supports[0].num_heights, 3);
    // The adapter of the second file is kept although its only face was already listed.
    EXPECT_EQ(store.adapters.size(), 2u);

    ASSERT_TRUE(store.add_font_file(test::font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, false));
    EXPECT_EQ(store.typeface_supports.back().scalable, 0);
    EXPECT_EQ(utf8(store.typeface_supports.back().typeface_name()), "Pixel");
}

TEST(font_store, linked_typefaces_come_first) {
    font_store store;
    ASSERT_TRUE(store.add_font_file(test::font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, false));
    ASSERT_TRUE(store.add_font_file(test::font_bytes("subset.ttf"), font_file_adapter_kind::freetype, false));
    // Refused: no components, a bad canonical index, a taken name in other case, an unknown face.
    EXPECT_FALSE(store.add_linked_typeface(u"L", {}, 0));
    // The canonical index counts from 0, so with one component only 0 is in range.
    EXPECT_FALSE(store.add_linked_typeface(u"L", {u"Pixel"}, 1));
    EXPECT_FALSE(store.add_linked_typeface(u"dejavu sans BOOK", {u"Pixel"}, 0));
    // One unknown component refuses the whole typeface; it is not built from the components that
    // were found.
    EXPECT_FALSE(store.add_linked_typeface(u"L", {u"Pixel", u"Nowhere"}, 0));
    EXPECT_EQ(store.linked_count, 0u);

    // "DejaVu Sans" is no full name: the first face of that family.
    ASSERT_TRUE(store.add_linked_typeface(u"First", {u"Pixel", u"dejavu sans"}, 1));
    // A linked typeface may itself be a component, provided it was registered earlier.
    ASSERT_TRUE(store.add_linked_typeface(u"Second", {u"First"}, 0));
    // Added after the linked typefaces, this face still lands behind them: linked entries stay in
    // front in order of registration, and faces from files follow in theirs.
    ASSERT_TRUE(store.add_font_file(test::font_bytes("bold.ttf"), font_file_adapter_kind::freetype, false));
    EXPECT_EQ(full_names(store),
        (std::vector<std::string>{"First", "Second", "Pixel", "DejaVu Sans Book", "DejaVu Sans Bold"}));
    const auto &first = store.entries[0];
    EXPECT_EQ(utf8(first.face_name), "First");
    EXPECT_EQ(utf8(first.face_attrib.family_name.text()), "First");
    // The first coverage word keeps Pixel's bits and has bit 0 set, so choosing component 1 as
    // canonical does not lose what component 0 covers.
    EXPECT_EQ(first.face_attrib.coverage[0], store.entries[2].face_attrib.coverage[0] | 1u);
    auto *linked = dynamic_cast<epoc::adapter::linked_font_file_adapter *>(first.font_adapter);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->components().size(), 2u);
    EXPECT_TRUE(linked->vectorizable());

    // The linked records copy the canonical family's record under the new name.
    const auto &record = store.typeface_supports[2];
    EXPECT_EQ(utf8(record.typeface_name()), "First");
    // Still 1, although bold.ttf has since added a face to the family DejaVu Sans: the record was
    // copied at registration and does not follow its source. Records are also appended, unlike
    // entries: Pixel, DejaVu Sans, First, Second.
    EXPECT_EQ(record.num_heights, 1);
    // Comes from the canonical DejaVu Sans; Pixel, component 0, is a bitmap font whose record has
    // 0.
    EXPECT_EQ(record.scalable, 1);
    EXPECT_EQ(store.typeface_supports[3].num_heights, 1);

    // A family name that no face has as its full name is free for a linked typeface.
    ASSERT_TRUE(store.add_linked_typeface(u"DejaVu Sans", {u"Pixel"}, 0));
    EXPECT_EQ(store.linked_count, 3u);
}

TEST(font_store, custom_fonts_join_by_bitmap_type) {
    font_store store;
    ASSERT_TRUE(store.add_font_file(test::font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, false));
    ASSERT_TRUE(store.add_font_file(test::font_bytes("bold.ttf"), font_file_adapter_kind::freetype, false));
    // With no custom face in the store there is nothing to join, so no linked adapter is made.
    store.link_custom_fonts();
    EXPECT_EQ(store.adapters.size(), 2u);

    ASSERT_TRUE(store.add_font_file(test::font_bytes("subset.ttf"), font_file_adapter_kind::freetype, true));
    // Taken before linking, which replaces the adapter pointers of the other entries.
    const auto *custom_adapter = store.entries[2].font_adapter;
    store.link_custom_fonts();
    // Three adapters from files and one new linked adapter for each of the two ordinary faces.
    ASSERT_EQ(store.adapters.size(), 5u);
    for (std::size_t i = 0; i < 2; i++) {
        auto *linked = dynamic_cast<epoc::adapter::linked_font_file_adapter *>(store.entries[i].font_adapter);
        ASSERT_NE(linked, nullptr) << i;
        EXPECT_EQ(linked->components().size(), 2u);
        EXPECT_EQ(linked->components()[1].adapter, custom_adapter);
        EXPECT_EQ(store.entries[i].face_index, 0u);
    }
    // The custom face keeps its own adapter and is not linked to itself.
    EXPECT_EQ(store.entries[2].font_adapter, custom_adapter);

    // A monochrome custom face serves only monochrome typefaces.
    font_store mono;
    ASSERT_TRUE(mono.add_font_file(test::font_bytes("subset.ttf"), font_file_adapter_kind::freetype, false));
    ASSERT_TRUE(mono.add_font_file(test::font_bytes("sizes.gdr"), font_file_adapter_kind::gdr, true));
    mono.link_custom_fonts();
    // Only the two file adapters: the outline face did not take the monochrome one. In the other
    // direction, above, the custom outline face joined Pixel too.
    EXPECT_EQ(mono.adapters.size(), 2u);
}

// Wraps the same real font under a chosen name, so faces differ only by name and by the counts
// that show which of them was asked.
std::unique_ptr<test::counting_adapter> named_face(const std::u16string &name, test::adapter_counts &counts) {
    return std::make_unique<test::counting_adapter>(
        epoc::adapter::make_font_file_adapter(font_file_adapter_kind::freetype, test::font_bytes("subset.ttf")), counts,
        name);
}

// Registers the groups in file order and ignores the results, so a refused group is just left out;
// callers check linked_count to see what was accepted.
void register_groups(font_store &store, const std::string &text) {
    for (const linked_typeface_group &g : parse_link_file(std::u16string(text.begin(), text.end()))) {
        store.add_linked_typeface(g.name, g.typefaces, g.canonical_index);
    }
}

// A linked typeface that names linked typefaces is made of their faces, each once: a chain of
// any depth is asked like one level. A loop cannot form (a group names only typefaces that
// exist), and a link file makes no more than the limits allow.
TEST(font_store, linked_typefaces_are_resolved_to_their_faces_once) {
    font_store store;
    test::adapter_counts a;
    test::adapter_counts b;
    ASSERT_TRUE(store.add_font_adapter(named_face(u"FaceA", a), false));
    ASSERT_TRUE(store.add_font_adapter(named_face(u"FaceB", b), false));
    constexpr int depth = 16;
    std::string text = "GROUP:FNL0:FaceA\nGROUP:FNL0:FaceB:CANONICAL1\n";
    // Each level names the one below twice. Followed without resolving, L16 would reach each face
    // 2^16 = 65536 times; resolved and with duplicates removed, once.
    for (int k = 1; k <= depth; k++) {
        const std::string below = "L" + std::to_string(k - 1);
        text += "GROUP:FNL" + std::to_string(k) + ":" + below + "\nGROUP:FNL" + std::to_string(k) + ":" + below + "\n";
    }
    // LoopA is refused because LoopB does not exist yet, and LoopB then fails for want of LoopA.
    // Self fails on its own name even though FaceA exists.
    text += "GROUP:FNLoopA:LoopB\nGROUP:FNLoopB:LoopA\nGROUP:FNSelf:Self\nGROUP:FNSelf:FaceA\n";
    register_groups(store, text);
    // L0 to L16 make 17; none of the loop groups was accepted.
    ASSERT_EQ(store.linked_count, static_cast<std::uint64_t>(depth + 1));
    EXPECT_EQ(utf8(store.entries[depth].face_name), "L16");
    auto *top = dynamic_cast<epoc::adapter::linked_font_file_adapter *>(store.entries[depth].font_adapter);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->components().size(), 2u);
    // The canonical face of the bottom level stays the primary.
    EXPECT_EQ(top->primary_index(), 1u);

    // Clears whatever registration counted, so that the numbers below belong to the two queries
    // alone.
    a = {};
    b = {};
    // The fixture lacks this character, so no component can end the search early and each has to
    // be asked.
    EXPECT_FALSE(top->has_character(0, 0x10FFFD, 16));
    std::int32_t token = 0;
    ASSERT_TRUE(top->get_nearest_supported_metrics(0, 16, &token, true));
    EXPECT_EQ(a.has_character, 1u);
    EXPECT_EQ(b.has_character, 1u);
    EXPECT_EQ(a.nearest_metrics, 1u);
    EXPECT_EQ(b.nearest_metrics, 1u);
    // Stands after the count checks because this query would add to them.
    EXPECT_TRUE(top->has_character(0, 'A', 16));

    // Distinct faces in one typeface: up to the limit. A face named twice counts once.
    font_store wide;
    // Sized once, before the loop, because each face is given a reference to its element and a
    // growing vector would move them.
    std::vector<test::adapter_counts> counts(font_store::linked_components_max + 1);
    std::string full = "GROUP:FNFull:Face0\n";
    for (std::size_t i = 0; i < counts.size(); i++) {
        const std::string face = "Face" + std::to_string(i);
        ASSERT_TRUE(wide.add_font_adapter(named_face(std::u16string(face.begin(), face.end()), counts[i]), false));
        // The last face stays out of Full, which then names exactly the limit of distinct faces,
        // with Face0 twice.
        if (i + 1 < counts.size()) {
            full += "GROUP:FNFull:" + face + "\n";
        }
    }
    // Over resolves to the faces of Full plus the one left out, one past the limit, so it is
    // refused and only Full is counted.
    register_groups(wide, full + "GROUP:FNOver:Full\nGROUP:FNOver:Face" + std::to_string(counts.size() - 1) + "\n");
    ASSERT_EQ(wide.linked_count, 1u);
    EXPECT_EQ(dynamic_cast<epoc::adapter::linked_font_file_adapter *>(wide.entries[0].font_adapter)->components().size(),
        font_store::linked_components_max);

    // Linked typefaces: up to the limit.
    for (std::uint64_t i = 0; i <= font_store::linked_typefaces_max; i++) {
        const std::string name = "Many" + std::to_string(i);
        // Read before the call, since a success raises the count. Full already takes one place, so
        // the last two of these names are refused.
        const bool room = wide.linked_count < font_store::linked_typefaces_max;
        EXPECT_EQ(wide.add_linked_typeface(std::u16string(name.begin(), name.end()), {u"Face0"}, 0), room);
    }
    EXPECT_EQ(wide.linked_count, font_store::linked_typefaces_max);
}

TEST(font_store, long_names_are_cut_at_their_fields) {
    font_store store;
    ASSERT_TRUE(store.add_font_file(test::font_bytes("subset.ttf"), font_file_adapter_kind::freetype, false));
    const std::u16string name(40, u'N');
    ASSERT_TRUE(store.add_linked_typeface(name, {u"DejaVu Sans"}, 0));
    // Names too long for a field are shortened, not refused: 40 characters become 32 in the full
    // name and 24 in the typeface record.
    EXPECT_EQ(store.entries[0].face_attrib.full_name.text(), name.substr(0, 32));
    EXPECT_EQ(store.typeface_supports.back().typeface_name(), name.substr(0, 24));
}

std::vector<std::uint8_t> bytes_of(const std::string &s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Starts with the little-endian byte order mark and writes the low byte first: 'A' becomes 41 00.
std::vector<std::uint8_t> utf16_file(const std::u16string &s) {
    std::vector<std::uint8_t> out{0xFF, 0xFE};
    for (const char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// Flattens groups to one string, "Name=face,face,index;", so that names, order and canonical index
// are compared at once.
std::string groups_text(const std::vector<linked_typeface_group> &groups) {
    std::string out;
    for (const auto &g : groups) {
        out += utf8(g.name) + "=";
        for (const auto &t : g.typefaces) {
            out += utf8(t) + ",";
        }
        out += std::to_string(g.canonical_index) + ";";
    }
    return out;
}

TEST(link_file, encodings_and_line_ends_give_the_same_groups) {
    // The section line gives no group. LinkedSans has its mark on the first face, hence 0; Other
    // ends at 1 through the mark on B, its second face.
    const std::string lines[] = {
        "[Section]",
        "GROUP:FNLinkedSans:BaseSans:REGULAR:CANONICAL1",
        "GROUP:FNLinkedSans:ExtraGlyphs:REGULAR",
        "GROUP:FNOther:A : CANONICAL 1",
        "GROUP:FNOther:B:BOLD:CANONICAL=1",
    };
    for (const char *end : {"\r\n", "\n", "\r"}) {
        std::string text;
        for (const auto &l : lines) {
            text += l + end;
        }
        const auto utf8_text = decode_link_file_text(bytes_of(text));
        ASSERT_TRUE(utf8_text);
        const auto utf16_text = decode_link_file_text(utf16_file(std::u16string(text.begin(), text.end())));
        ASSERT_TRUE(utf16_text);
        EXPECT_EQ(*utf8_text, *utf16_text);
        EXPECT_EQ(groups_text(parse_link_file(*utf8_text)), "LinkedSans=BaseSans,ExtraGlyphs,0;Other=A,B,1;");
    }
    // Neither UTF-16 with its mark nor UTF-8: nothing.
    EXPECT_FALSE(decode_link_file_text({'G', 0xC3, 0x28, 'x'}));
    // A one-byte file is UTF-8; an odd trailing byte of UTF-16 is dropped.
    EXPECT_EQ(*decode_link_file_text({'A'}), u"A");
    EXPECT_EQ(*decode_link_file_text({0xFF, 0xFE, 'A', 0, 'B'}), u"A");
}

TEST(link_file, tokens) {
    // Face names are trimmed, and the first token that is no keyword is the face. Keywords depend
    // on case: "canonical1" and "regular" are taken as faces. Where a line has two FN tokens the
    // last names the group, and where several lines carry the canonical mark the last one decides,
    // so Face, Face, X gives 2.
    const std::pair<const char *, const char *> cases[] = {
        {"GROUP:FNG:Face:CANONICAL1 [x]", ""},
        {"GROUP:FNG:Face:CANONICAL", "G=Face,0;"},
        {"GROUP:FNG:Face:CANONICAL0", "G=Face,0;"},
        {"GROUP:FN:Face", ""},
        {"fnG:Face", ""},
        {"GROUP:FNG:canonical1:Face", "G=canonical1,0;"},
        {"GROUP:FNG:SNAP:regular", "G=regular,0;"},
        {"GROUP:FNG:\tFace  :Other", "G=Face,0;"},
        {"GROUP:FNG:Face\nGROUP:FNG:Face:CANONICAL1\nGROUP:FNG:X:CANONICAL1", "G=Face,Face,X,2;"},
        {"GROUP:FNA:FNB:Face", "B=Face,0;"},
    };
    for (const auto &[text, want] : cases) {
        const std::string s = text;
        EXPECT_EQ(groups_text(parse_link_file(std::u16string(s.begin(), s.end()))), want) << text;
    }
}

} // namespace
} // namespace ulmaro
