/*
 * Builds, finds and releases the pair of records through which the guest sees a server font.
 * take_entry first copies the face data into an fbsfont, and create_guest_font then turns that
 * data and the request into two blocks in the shared chunk, keeping their host pointers in the
 * font. owner_server decides what happens at the end of a font's life: while it is set,
 * free_resources returns the blocks to that server, and once it is null the release paths do
 * nothing. The lookups at the end go from an id or a guest address back to the font.
 */
#include "services/fbs/requests/font.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "services/fbs/fbs_server.h"
#include "services/window/window_server.h"

namespace ulmaro {

namespace {

constexpr std::uint32_t name_length_mask = 0xFFFFFF;

// The family name of a face attribute record, cut to a CBitmapFont name field.
template <typename Record>
void write_family_name(Record &record, const epoc::adapter::face_attrib_record &attrib) {
    const std::u16string family = attrib.family_name.text();
    // A family name longer than 24 units is cut without a terminator. A shorter one leaves the
    // rest of the field at the zeros the record was initialised with.
    const std::size_t length = std::min<std::size_t>(family.size(), std::size(record.name));
    std::copy_n(family.data(), length, record.name);
    record.name_header = static_cast<std::uint32_t>(length);
}

} // namespace

std::u16string font_spec::name_text() const {
    const std::size_t length = std::min<std::size_t>(name_header & name_length_mask, name_capacity);
    return std::u16string(name, length);
}

// Only the low 24 bits of the header change, so the descriptor type survives: a header of
// 0x30000010 given a five-unit name becomes 0x30000005. The field is zeroed first so that no tail
// of a longer earlier name remains.
void font_spec::set_name(const std::u16string &text) {
    const std::size_t length = std::min<std::size_t>(text.size(), name_capacity);
    std::fill(std::begin(name), std::end(name), u'\0');
    std::copy_n(text.data(), length, name);
    name_header = (name_header & ~name_length_mask) | static_cast<std::uint32_t>(length);
}

// Superscript is tested first and wins when both bits are set. A height of 150 gives -42 raised or
// 21 lowered; a height of 10 gives -2 and 1. The product is 64-bit so that a large height from the
// guest cannot overflow it.
std::int32_t font_baseline_offset(const font_spec &spec) {
    if (spec.style & font_style_super) {
        return static_cast<std::int32_t>(-28LL * spec.height / 100);
    }
    if (spec.style & font_style_sub) {
        return static_cast<std::int32_t>(14LL * spec.height / 100);
    }
    return 0;
}

fbsfont::~fbsfont() {
    free_resources();
}

// The adapter is copied as a plain pointer and free_resources does not release it, so it has to
// outlive the font's use of it. The records and owner_server are left alone.
void fbsfont::take_entry(const font_store_entry &entry) {
    face_name = entry.face_name;
    face_index_value = entry.face_index;
    font_adapter = entry.font_adapter;
    face_attrib = entry.face_attrib;
    size_metrics = entry.size_metrics;
    size_token = entry.size_token;
    custom_font = entry.custom_font;
}

std::uint32_t fbsfont::guest_address() const {
    if (!owner_server || !font_record || !owner_server->shared_chunk) {
        return 0;
    }
    return owner_server->shared_chunk->base(nullptr) + static_cast<std::uint32_t>(guest_font_offset);
}

bool fbsfont::is_scalable() const {
    return font_adapter && font_adapter->vectorizable();
}

// A null owner_server marks a font that has already been released or forgotten, which makes a
// second call, or the destructor after an explicit call, harmless.
void fbsfont::free_resources() {
    if (!owner_server) {
        return;
    }
    fbs_server *server = owner_server;
    font_atlas.free(server->get_graphics_driver());
    // Blocks are freed through the host pointers kept when they were allocated.
    for (std::uint8_t *block : {empty_cache, open_font_record, font_record}) {
        // Fonts with the newer layout have no empty cache, and on the older one its allocation may
        // have failed, so a null block is normal here.
        if (block) {
            server->free_general_data(block);
        }
    }
    empty_cache = nullptr;
    open_font_record = nullptr;
    font_record = nullptr;
    for (std::uint8_t *block : guest_allocations) {
        server->free_general_data(block);
    }
    guest_allocations.clear();
    // Tables still loaded go with the font.
    for (auto &[tag, table] : font_tables) {
        if (table.data) {
            server->free_general_data(table.data);
        }
    }
    font_tables.clear();
    owner_server = nullptr;
}

// The block pointers stay set, but with owner_server null neither free_resources nor the
// destructor will hand them to the heap.
void fbsfont::forget_resources() {
    if (!owner_server) {
        return;
    }
    font_atlas.free(owner_server->get_graphics_driver());
    owner_server = nullptr;
}

void fbsfont::snapshot_state(kernel::state_archive &archive) {
    archive.raw(guest_font_offset);
    archive.raw(owner_server);
    archive.raw(font_record);
    archive.raw(open_font_record);
    archive.raw(empty_cache);
    archive.raw(open_font_address);
    archive.value(guest_allocations);
    archive.value(font_tables);
}

// The font needs its adapter, metrics and size token beforehand, and the server its shared chunk.
// owner_server is not set here: until the caller sets it, guest_address returns 0 and
// free_resources frees nothing.
bool create_guest_font(fbs_server &server, fbsfont &font, const font_spec &spec, bool absolute,
    std::uint32_t vtable) {
    const bool eka2 = server.get_kernel()->get_epoc_version() > epoc81a;
    const std::uint32_t open_size = eka2 ? sizeof(guest_open_font_eka2) : sizeof(guest_open_font_eka1);
    const std::uint32_t font_size = eka2 ? sizeof(bitmap_font_eka2) : sizeof(bitmap_font_eka1);
    std::uint8_t *open_record = nullptr;
    std::uint8_t *font_record = nullptr;
    {
        const std::lock_guard guard(server.server_mutex);
        open_record = server.allocate_general_data(open_size);
        // The second block is requested only after the first succeeds, so one null check covers
        // both failures. The font has not been touched at that point.
        font_record = open_record ? server.allocate_general_data(font_size) : nullptr;
        if (!font_record) {
            if (open_record) {
                server.free_general_data(open_record);
            }
            return false;
        }
    }
    const std::uint32_t chunk_base = server.shared_chunk->base(nullptr);
    const std::uint32_t open_address = chunk_base + server.record_offset(open_record);
    const std::uint32_t font_address = chunk_base + server.record_offset(font_record);
    // The offset form is the distance from the CBitmapFont record to the open-font record, with
    // bit 0 set to tell it from an address. With the open record at 0x1000 and the font record at
    // 0x1044, the difference wraps to 0xFFFFFFBC and is stored as 0xFFFFFFBD.
    const std::uint32_t open_reference = absolute ? open_address : ((open_address - font_address) | 1u);
    const epoc::adapter::font_metrics &metrics = font.size_metrics;
    const auto bitmap_type = static_cast<std::uint16_t>(font.font_adapter->get_output_bitmap_type());

    auto fill_font = [&](auto &record) {
        record.vtable = vtable;
        write_family_name(record, font.face_attrib);
        record.flags = spec.flags;
        // Taken from the chosen face's pixel height at 15 twips a pixel, not from the requested
        // height: 12 pixels give 180.
        record.height_in_twips = metrics.design_height * 15;
        record.bitmap_type = bitmap_type;
        record.baseline_offset = font_baseline_offset(spec);
        record.open_font = open_reference;
    };
    // Stays 0 when the session cache pointer for the mode is null. The offset form counts from the
    // open-font record, unlike open_reference, and carries no mark in bit 0.
    std::uint32_t cache_list = 0;
    if (absolute) {
        cache_list = server.session_cache_link ? chunk_base + server.record_offset(server.session_cache_link) : 0;
    } else if (server.session_cache_list) {
        cache_list = static_cast<std::uint32_t>(server.session_cache_list - open_record);
    }

    if (eka2) {
        bitmap_font_eka2 record;
        fill_font(record);
        guest_open_font_eka2 open;
        open.metrics = metrics;
        open.ascent = metrics.ascent;
        open.descent = metrics.descent;
        open.descent_again = metrics.descent;
        // Bitmap faces get 1.2 times ascent plus descent, rounded: 10 and 3 give 161 / 10 = 16.
        // Scalable faces add the adapter's own line gap instead, so a gap of 2 gives 15.
        if (!font.font_adapter->vectorizable()) {
            open.line_height = (12 * (open.ascent + open.descent) + 5) / 10;
        } else {
            open.line_height =
                open.ascent + open.descent + font.font_adapter->get_line_gap(font.face_index_value, font.size_token);
        }
        open.face_index = static_cast<std::uint32_t>(font.face_index_value);
        open.glyph_cache_list = cache_list;
        std::memcpy(font_record, &record, sizeof(record));
        std::memcpy(open_record, &open, sizeof(open));
    } else {
        bitmap_font_eka1 record;
        fill_font(record);
        guest_open_font_eka1 open;
        open.metrics = metrics;
        open.face_index = static_cast<std::uint32_t>(font.face_index_value);
        open.glyph_cache_list = cache_list;
        std::uint8_t *empty = server.allocate_general_data(12);
        // Failure here is tolerated: the record keeps an empty_cache of 0 and the font is still
        // created.
        if (empty) {
            std::memset(empty, 0, 12);
            open.empty_cache = chunk_base + server.record_offset(empty);
        } else {
            LOG_WARN(service_fbs, "Unable to supply empty cache for EKA1's open font!");
        }
        font.empty_cache = empty;
        std::memcpy(font_record, &record, sizeof(record));
        std::memcpy(open_record, &open, sizeof(open));
    }
    font.font_record = font_record;
    font.open_font_record = open_record;
    font.open_font_address = open_address;
    // Kept as an offset from the chunk base, which guest_address and find_font_by_guest_address
    // add back on each call.
    font.guest_font_offset = static_cast<std::int32_t>(server.record_offset(font_record));
    return true;
}

} // namespace ulmaro

namespace ulmaro {

epoc::ref_count_object *fbs_server::find_font(std::uint32_t id) {
    fbsfont *font = font_container.get<fbsfont>(id);
    return font ? static_cast<epoc::fbs_font_object *>(font) : nullptr;
}

fbsfont *fbs_server::find_font_by_guest_address(std::uint32_t address) {
    if (!shared_chunk) {
        return nullptr;
    }
    const std::uint32_t base = shared_chunk->base(nullptr);
    fbsfont *found = nullptr;
    font_container.for_each([&](epoc::ref_count_object &object) {
        auto *font = dynamic_cast<fbsfont *>(&object);
        // The walk does not stop at a match, so the found test keeps the first one. Fonts without
        // records are skipped, as their default offset of 0 would otherwise match the chunk base
        // itself.
        if (!found && font && font->font_record &&
            base + static_cast<std::uint32_t>(font->guest_font_offset) == address) {
            found = font;
        }
    });
    return found;
}

// The window server holds the driver the system hands it; the font and bitmap server asks it
// rather than the system, which this library does not reach.
drivers::graphics_driver *fbs_server::get_graphics_driver() const {
    // Null also results when no window server is registered, and free_resources passes that null
    // on to the atlas.
    if (!kern) {
        return nullptr;
    }
    for (const auto &object : kern->objects_of(kernel::object_type::server)) {
        if (auto *windows = dynamic_cast<const window_server *>(object.get())) {
            return windows->get_graphics_driver();
        }
    }
    return nullptr;
}

} // namespace ulmaro
