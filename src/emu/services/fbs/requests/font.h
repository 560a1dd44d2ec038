#pragma once

// The server's fonts. A font exists as an fbsfont in the server's font container and as two
// records in the shared chunk that the guest's own font classes read in place: a CBitmapFont
// record (the guest's font object) and an open-font record with the metrics and the way to
// the glyph caches. Records refer to each other by guest address for absolute-mode sessions
// and by offset for the others; a font keeps the encoding it was made with. The server keeps
// host pointers to every block it allocated for a font and frees through them alone: the
// records lie in guest-writable memory and are never read back to find what to free.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "services/fbs/adapter/font_adapter.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/font_atlas.h"
#include "services/window/fbs_font.h"

namespace ulmaro {

class fbs_server;
struct font_store_entry;

// What a font request describes (64 bytes, read from the guest).
struct font_spec {
    static constexpr std::uint32_t name_capacity = 24;

    std::uint32_t name_header = 0; // length in bits 0-23, descriptor type in bits 28-31
    char16_t name[name_capacity] = {};
    std::uint32_t flags = 0;       // typeface flags
    std::int32_t height = 0;       // twips or pixels, by request
    std::uint32_t style = 0;

    // The guest's length is 24 bits for a 24-unit field: at most 24 units are read.
    std::u16string name_text() const;
    void set_name(const std::u16string &text);
};
static_assert(sizeof(font_spec) == 64);
static_assert(offsetof(font_spec, flags) == 52);
static_assert(offsetof(font_spec, height) == 56);
static_assert(offsetof(font_spec, style) == 60);

// Style bits of a font_spec.
inline constexpr std::uint32_t font_style_italic = 1u << 0;
inline constexpr std::uint32_t font_style_bold = 1u << 1;
inline constexpr std::uint32_t font_style_super = 1u << 2;
inline constexpr std::uint32_t font_style_sub = 1u << 3;

// The answer of every request that hands out a font (12 bytes).
struct font_info {
    std::uint32_t handle = 0;
    std::int32_t address_offset = 0;
    std::uint32_t server_handle = 0;
};
static_assert(sizeof(font_info) == 12);

// The guest's CBitmapFont record above epoc81a.
struct bitmap_font_eka2 {
    std::uint32_t vtable = 0;
    std::uint32_t name_header = 0;
    char16_t name[24] = {};
    std::uint32_t flags = 0;
    std::int32_t height_in_twips = 0;
    std::uint16_t zero = 0;
    std::uint16_t bitmap_type = 0;
    std::uint8_t pad0[8] = {};
    std::int32_t baseline_offset = 0;
    std::uint8_t flag_bytes[4] = {0, 1, 1, 0};
    std::uint8_t pad1[8] = {};
    std::uint32_t open_font = 0;
    std::uint8_t pad2[8] = {};
};
static_assert(sizeof(bitmap_font_eka2) == 104);
static_assert(offsetof(bitmap_font_eka2, flags) == 56);
static_assert(offsetof(bitmap_font_eka2, bitmap_type) == 66);
static_assert(offsetof(bitmap_font_eka2, baseline_offset) == 76);
static_assert(offsetof(bitmap_font_eka2, flag_bytes) == 80);
static_assert(offsetof(bitmap_font_eka2, open_font) == 92);

// The guest's CBitmapFont record on epoc81a and older.
struct bitmap_font_eka1 {
    std::uint32_t vtable = 0;
    std::uint32_t name_header = 0;
    char16_t name[24] = {};
    std::uint32_t flags = 0;
    std::int32_t height_in_twips = 0;
    std::uint16_t zero = 0;
    std::uint16_t bitmap_type = 0;
    std::int32_t baseline_offset = 0;
    std::uint8_t flag_bytes[4] = {0, 1, 1, 0};
    std::uint8_t pad1[8] = {};
    std::uint32_t open_font = 0;
    std::uint8_t pad2[8] = {};
};
static_assert(sizeof(bitmap_font_eka1) == 96);
static_assert(offsetof(bitmap_font_eka1, baseline_offset) == 68);
static_assert(offsetof(bitmap_font_eka1, flag_bytes) == 72);
static_assert(offsetof(bitmap_font_eka1, open_font) == 84);

inline constexpr std::uint32_t open_font_magic_low = 0x0DEAD1AB;
inline constexpr std::uint32_t open_font_magic_high = 0xDEADA11C;

// The open-font record above epoc81a.
struct guest_open_font_eka2 {
    std::uint32_t magic[2] = {open_font_magic_low, open_font_magic_high};
    epoc::adapter::font_metrics metrics;
    std::uint8_t pad0[8] = {};
    std::int32_t ascent = 0;
    std::int32_t descent = 0;
    std::int32_t descent_again = 0;
    std::int32_t line_height = 0;
    std::uint32_t pad1 = 0;
    std::uint32_t face_index = 0;
    std::uint32_t pad2 = 0;
    std::uint32_t glyph_cache_list = 0;
    std::uint32_t pad3 = 0;
};
static_assert(sizeof(guest_open_font_eka2) == 68);
static_assert(offsetof(guest_open_font_eka2, ascent) == 32);
static_assert(offsetof(guest_open_font_eka2, line_height) == 44);
static_assert(offsetof(guest_open_font_eka2, face_index) == 52);
static_assert(offsetof(guest_open_font_eka2, glyph_cache_list) == 60);

// The open-font record on epoc81a and older.
struct guest_open_font_eka1 {
    std::uint32_t magic[2] = {open_font_magic_low, open_font_magic_high};
    epoc::adapter::font_metrics metrics;
    std::uint8_t pad0[8] = {};
    std::uint32_t face_index = 0;
    std::uint32_t empty_cache = 0;
    std::uint32_t glyph_cache_list = 0;
    std::uint32_t pad1 = 0;
};
static_assert(sizeof(guest_open_font_eka1) == 48);
static_assert(offsetof(guest_open_font_eka1, face_index) == 32);
static_assert(offsetof(guest_open_font_eka1, glyph_cache_list) == 40);

// The baseline offset of a spec: raised −28 %, lowered 14 % of its height, truncated.
std::int32_t font_baseline_offset(const font_spec &spec);

struct fbsfont : epoc::fbs_font_object {
    struct tf_table_info {
        std::uint32_t table_offset = 0;
        std::uint32_t table_size = 0;
        std::int32_t table_ref_count = 0;
        std::uint8_t *data = nullptr;
    };

    std::uint32_t type = fbs_object_font;
    std::int32_t guest_font_offset = 0;
    std::u16string face_name;
    std::uint64_t face_index_value = 0;
    epoc::adapter::font_file_adapter_base *font_adapter = nullptr;
    epoc::adapter::face_attrib_record face_attrib;
    epoc::adapter::font_metrics size_metrics;
    std::uint32_t size_token = 0;
    std::uint8_t custom_font = 0;
    fbs_server *owner_server = nullptr;
    epoc::font_atlas font_atlas;
    std::vector<std::uint8_t *> guest_allocations;
    std::map<std::uint32_t, tf_table_info> font_tables;

    // What the server allocated for the records, as it allocated them.
    std::uint8_t *font_record = nullptr;
    std::uint8_t *open_font_record = nullptr;
    std::uint8_t *empty_cache = nullptr;
    // The open-font record's guest address, for the glyph entries.
    std::uint32_t open_font_address = 0;

    ~fbsfont() override;

    // Copies an entry of the font store.
    void take_entry(const font_store_entry &entry);
    // The guest address of the CBitmapFont record (0 without records).
    std::uint32_t guest_address() const;

    // Gives back the atlas texture, the records, shaping results and tables.
    void free_resources() override;
    // Frees the atlas texture only and stops the font from giving anything back later.
    void forget_resources() override;
    void snapshot_state(kernel::state_archive &archive) override;

    // The window server's view.
    epoc::adapter::font_file_adapter_base *adapter() const override { return font_adapter; }
    bool is_scalable() const override;
    std::uint32_t face_index() const override { return static_cast<std::uint32_t>(face_index_value); }
    std::int16_t pixel_height() const override { return size_metrics.design_height; }
    std::int32_t second_size() const override { return static_cast<std::int32_t>(size_token); }
    epoc::font_atlas_port &atlas() override { return font_atlas; }
};

// Fills both records of a new font in the shared heap, by the OS version's layout and the
// address mode; false when the heap cannot hold them (nothing is left allocated then).
bool create_guest_font(fbs_server &server, fbsfont &font, const font_spec &spec, bool absolute,
    std::uint32_t vtable);

} // namespace ulmaro
