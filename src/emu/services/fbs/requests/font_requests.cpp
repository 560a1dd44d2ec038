// The session's font requests: fonts by description (with the nearest-face matching), by the UID
// of a font bitmap and by id; typeface enumeration, face attributes, character queries, shaping
// and font tables.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/bits.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/font.h"
#include "services/fbs/requests/font_match.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

// get_nearest_font clamps the wanted height to these bounds, in pixels: 0 or a negative height
// becomes 2, and 1000 becomes 256.
constexpr std::int16_t min_font_height = 2;
constexpr std::int16_t max_font_height = 256;

// Read as raw bytes from the client's descriptor, so the order and widths of the fields are part
// of the interface: 4 + 1 + 1 + 1 + 1 = 8 bytes. get_font_by_uid uses the flags and the height
// factor.
struct alg_style {
    std::int32_t baseline_offset = 0;
    std::uint8_t flags = 0;
    std::uint8_t width_factor = 0;
    std::uint8_t height_factor = 0;
    std::uint8_t unused = 0;
};
static_assert(sizeof(alg_style) == 8);

// The client's shaping argument, read as raw bytes: the range comes first and the 8 bytes after it
// are ignored. The size must stay 16 to match the descriptor.
struct shaping_request {
    epoc::adapter::shaping_parameter range;
    std::uint8_t unused[8] = {};
};
static_assert(sizeof(shaping_request) == 16);

// The answer to a font table request: where the table's copy lies, as record_offset gives it, and
// its length in bytes. It is copied to the client as it stands.
struct font_table_location {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

bool names_equal(const std::u16string &a, const std::u16string &b) {
    return common::compare_ignore_case_u16(a, b) == 0;
}

bool spec_italic(const font_spec &spec) {
    return (spec.style & font_style_italic) != 0;
}

bool spec_bold(const font_spec &spec) {
    return (spec.style & font_style_bold) != 0;
}

} // namespace

// A bold, proportional serif request of height 12 against a face of the same family and style at
// height 14 scores 10 + 10 + 2 + 2 + 3 + 1 - 2 = 26. Height can outweigh all the rest: a full
// match 19 pixels off scores 9, below the 10 of a face that agrees in nothing but height.
std::int32_t font_match_score(const epoc::adapter::face_attrib_record &attrib, const std::u16string &family,
    const font_spec &spec, std::int32_t height) {
    using namespace epoc::adapter;
    std::int32_t score = 10;
    const std::u16string name = spec.name_text();
    // Without the check for an empty name, a request naming no font would earn the family points
    // from a face whose family name is empty.
    if (!name.empty() && names_equal(name, family)) {
        score += 10;
    }
    if (spec_italic(spec) == ((attrib.style & style_italic) != 0)) {
        score += 2;
    }
    if (spec_bold(spec) == ((attrib.style & style_bold) != 0)) {
        score += 2;
    }
    // The two flags have opposite senses, so they agree when they differ: proportional wanted and
    // mono width not set earns the points.
    if (((spec.flags & typeface_proportional) != 0) != ((attrib.style & style_mono_width) != 0)) {
        score += 3;
    }
    if (((spec.flags & typeface_serif) != 0) == ((attrib.style & style_serif) != 0)) {
        score += 1;
    }
    return score - std::abs(spec.height - height);
}

// Tries the names exactly first, then scores every face. The result points into store.entries and
// is not a copy, so it holds only as long as that entry stays in place.
const font_store_entry *find_nearest_font(font_store &store, const font_spec &spec) {
    using namespace epoc::adapter;
    const std::u16string name = spec.name_text();
    if (!name.empty()) {
        // A matching name with the wrong italic or bold is not an exact match; such a face can
        // still win by score below.
        auto style_agrees = [&](const font_store_entry &e) {
            return spec_italic(spec) == ((e.face_attrib.style & style_italic) != 0) &&
                spec_bold(spec) == ((e.face_attrib.style & style_bold) != 0);
        };
        // Full names are searched through all entries before any family name, so a full name late
        // in the list beats a family name early in it. Height plays no part in these two passes.
        for (const font_store_entry &e : store.entries) {
            if (style_agrees(e) && names_equal(e.face_attrib.full_name.text(), name)) {
                return &e;
            }
        }
        for (const font_store_entry &e : store.entries) {
            if (style_agrees(e) && names_equal(e.face_attrib.family_name.text(), name)) {
                return &e;
            }
        }
    }
    const font_store_entry *best = nullptr;
    bool best_acceptable = false;
    std::int32_t best_score = 0;
    int best_coverage = 0;
    const bool want_symbol = (spec.flags & typeface_symbol) != 0;
    // design_heights runs parallel to entries, with one cache for each index. It is only grown
    // here; slots that no longer fit their entry are caught inside the loop.
    if (store.design_heights.size() < store.entries.size()) {
        store.design_heights.resize(store.entries.size());
    }
    for (std::size_t index = 0; index < store.entries.size(); index++) {
        const font_store_entry &e = store.entries[index];
        // A vectorizable face is always acceptable; any other must agree with the request on being
        // a symbol font or not.
        const bool acceptable =
            e.font_adapter->vectorizable() || ((e.face_attrib.style & style_symbol) != 0) == want_symbol;
        std::int32_t height = spec.height;
        font_store::height_cache &cache = store.design_heights[index];
        // The slot belongs to an index, not to a face. If another face now stands at this index,
        // its cached heights are dropped, or they would be used for the wrong font.
        if (cache.adapter != e.font_adapter || cache.face != e.face_index) {
            cache = {};
            cache.adapter = e.font_adapter;
            cache.face = e.face_index;
        }
        // Heights outside the cache's array are still answered, but the adapter is asked again
        // each time.
        const bool cacheable = spec.height >= 0 && static_cast<std::size_t>(spec.height) < cache.design.size();
        std::int32_t known = cacheable ? cache.design[static_cast<std::size_t>(spec.height)] : cache.unknown;
        // Two marks are kept apart: unknown means the adapter was not asked yet, no_metrics that
        // it was asked and had none. Storing the second saves asking again.
        if (known == cache.unknown) {
            const std::optional<font_metrics> metrics = e.font_adapter->get_nearest_supported_metrics(e.face_index,
                static_cast<std::uint16_t>(spec.height), nullptr, true);
            known = metrics ? metrics->design_height : cache.no_metrics;
            if (cacheable) {
                cache.design[static_cast<std::size_t>(spec.height)] = known;
            }
        }
        // A face without metrics keeps the requested height, so it loses no points for distance.
        if (known != cache.no_metrics) {
            height = known;
        }
        const std::int32_t score = font_match_score(e.face_attrib, e.face_attrib.family_name.text(), spec, height);
        // Coverage is the number of bits set in the face's coverage words; it only settles equal
        // scores.
        int coverage = 0;
        for (const std::uint32_t word : e.face_attrib.coverage) {
            coverage += common::count_ones(word);
        }
        bool replace = false;
        // Faces are compared by acceptability, then score, then coverage. An acceptable face
        // scoring 12 replaces an unacceptable one scoring 27. Both comparisons are strict, so on a
        // full tie the earlier entry stays.
        if (!best) {
            replace = true;
        } else if (acceptable != best_acceptable) {
            replace = acceptable;
        } else if (score != best_score) {
            replace = score > best_score;
        } else {
            replace = coverage > best_coverage;
        }
        if (replace) {
            best = &e;
            best_acceptable = acceptable;
            best_score = score;
            best_coverage = coverage;
        }
    }
    return best;
}

// Argument 0 names a font in one of two ways: as a guest address for clients that use absolute
// addresses, otherwise as a handle of this session. Null comes back for a missing or zero argument
// and for a handle to something other than a font, so callers must check.
fbsfont *fbscli::get_font_argument(service::ipc_context *ctx) {
    const std::uint32_t value = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    if (value == 0) {
        return nullptr;
    }
    if (use_absolute_addresses()) {
        return server()->find_font_by_guest_address(value);
    }
    auto *font = dynamic_cast<fbsfont *>(obj_table.get(value));
    return font && font->type == fbs_object_font ? font : nullptr;
}

// Opens a session handle for the font and tells the client about it. It completes the request on
// every path, so callers return straight after it.
void fbscli::write_font_info(service::ipc_context *ctx, fbsfont *font, int argument) {
    font_info info;
    info.handle = obj_table.add(font);
    if (!info.handle) {
        // No handle left: a font nobody holds goes again.
        if (font->count == 0) {
            server()->font_container.remove(font);
        }
        ctx->complete(epoc::error_no_memory);
        return;
    }
    // The client gets three references: its own handle, the place of the guest record, and the
    // server-wide id by which duplicate_font finds the font.
    info.address_offset = font->guest_font_offset;
    info.server_handle = font->id;
    // A handle the client was not told of is closed again, which lets a new font go.
    if (!ctx->answer(argument, info)) {
        obj_table.remove(info.handle);
    }
    ctx->complete(epoc::error_none);
}

// Builds a new font in order: container, store entry, metrics, guest records, and at last the
// handle. A failure before the handle removes the font from the container. The request is
// completed on every path.
void fbscli::make_font(service::ipc_context *ctx, const font_store_entry &entry,
    const std::optional<epoc::adapter::font_metrics> &metrics, std::uint32_t token, const font_spec &spec,
    int argument) {
    fbs_server &serv = *server();
    // A font without metrics or without guest records is never listed for long: it goes at
    // once, and it frees only what it allocated itself.
    fbsfont *font = serv.font_container.make_new<fbsfont>();
    font->owner_server = &serv;
    font->take_entry(entry);
    if (!metrics) {
        serv.font_container.remove(font);
        ctx->complete(epoc::error_not_found);
        return;
    }
    font->size_metrics = *metrics;
    // The token names the size the adapter chose. It is handed back on later calls such as
    // has_character and shape_text, so it must stay with the metrics it came with.
    font->size_token = token;
    std::uint32_t vtable = serv.bitmap_font_vtable;
    kernel::process *requester = ctx->sender_process();
    // The vtable address is looked up for the requesting process. Without a segment or a process
    // the stored value goes through unchanged, and so does 0.
    if (vtable && serv.fntstr_seg && requester) {
        vtable = serv.fntstr_seg->lookup_no_relocate(requester, vtable);
    }
    if (!create_guest_font(serv, *font, spec, use_absolute_addresses(), vtable)) {
        serv.font_container.remove(font);
        ctx->complete(epoc::error_no_memory);
        return;
    }
    write_font_info(ctx, font, argument);
}

// Serves functions 33 to 36: 33 and 34 give heights in twips, 35 and 36 in pixels. The height is
// converted and clamped, the nearest face found, and then either a live font of about that size is
// shared or a new one made.
void fbscli::get_nearest_font(service::ipc_context *ctx) {
    fbs_server &serv = *server();
    std::optional<font_spec> read = ctx->get_argument_data_from_descriptor<font_spec>(0);
    if (!read) {
        ctx->complete(epoc::error_argument);
        return;
    }
    font_spec spec = *read;
    const std::int32_t function = ctx->msg->function;
    std::optional<std::int32_t> max_height;
    // The size argument is optional; of its three numbers only the first, the maximum height, is
    // used.
    if (ctx->get_descriptor_argument_ptr(2)) {
        if (auto size = ctx->get_argument_data_from_descriptor<std::array<std::int32_t, 3>>(2)) {
            max_height = (*size)[0];
        }
    }
    const epocver version = serv.get_kernel()->get_epoc_version();
    // In this mode the size is matched by maximum height instead of design height. It needs a
    // version after epoc81a, function 34 or 36, and a size argument that could be read; otherwise
    // the design height counts.
    const bool max_mode = version > epoc81a && (function == 34 || function == 36) && max_height;
    if (function == 33 || function == 34) {
        const auto twips = static_cast<float>(epoc::get_twips_per_pixel(version));
        // The division drops the fraction: at 15 twips to a pixel, 240 gives 16 and 250 gives 16
        // too.
        spec.height = static_cast<std::int32_t>(static_cast<float>(spec.height) / twips);
        if (max_height) {
            max_height = static_cast<std::int32_t>(static_cast<float>(*max_height) / twips);
        }
    }
    // Clamped after the conversion, because the bounds are in pixels.
    spec.height = std::clamp<std::int32_t>(spec.height, min_font_height, max_font_height);
    if (spec.name_text().empty()) {
        // The default name is filled in before the search, so a request without a name goes
        // through the exact name passes too.
        spec.set_name(serv.default_typeface_name);
    }
    const font_store_entry *entry = find_nearest_font(serv.font_store, spec);
    if (!entry) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::u16string full_name = entry->face_attrib.full_name.text();
    fbsfont *reuse = nullptr;
    // Looks for a live font to share instead of building another. for_each runs over the whole
    // container, so once one is found the rest are passed over by the first test. Fonts without a
    // guest record are skipped, as there is nothing to point the client to.
    serv.font_container.for_each([&](epoc::ref_count_object &object) {
        auto *font = dynamic_cast<fbsfont *>(&object);
        if (reuse || !font || !font->owner_server || !font->font_record) {
            return;
        }
        const std::int32_t distance = max_mode ? *max_height - font->size_metrics.max_height
                                               : spec.height - font->size_metrics.design_height;
        // One pixel of difference is accepted: a request for 16 shares a font of 15 or 17, but not
        // one of 14. The full name must be identical, case included.
        if (distance >= -1 && distance <= 1 && font->face_attrib.full_name.text() == full_name) {
            reuse = font;
        }
    });
    if (reuse) {
        write_font_info(ctx, reuse, 1);
        return;
    }
    const std::int32_t size = max_mode ? *max_height : spec.height;
    std::int32_t token = 0;
    // The last argument tells the adapter how to read the size: true for a design height, false
    // for a maximum height. The token it fills in goes into the new font.
    const std::optional<epoc::adapter::font_metrics> metrics = entry->font_adapter->get_nearest_supported_metrics(
        entry->face_index, static_cast<std::uint16_t>(size), &token, !max_mode);
    make_font(ctx, *entry, metrics, static_cast<std::uint32_t>(token), spec, 1);
}

// Finds the face and its size by UID, then makes a font from them. The answer goes into argument
// 0, not 1 as for the other font requests.
void fbscli::get_font_by_uid(service::ipc_context *ctx) {
    const std::optional<alg_style> style = ctx->get_argument_data_from_descriptor<alg_style>(1);
    const std::optional<std::uint32_t> uid = ctx->get_argument_value<std::uint32_t>(2);
    if (!style || !uid) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::optional<font_store::uid_match> found = server()->font_store.find_font_by_uid(*uid);
    if (!found) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    font_spec spec;
    spec.set_name(found->entry->face_attrib.full_name.text());
    spec.flags = style->flags;
    spec.style = style->flags;
    // The factor scales only the height in the spec: a design height of 12 with a factor of 2
    // gives 24. The metrics passed to make_font stay as found.
    spec.height = found->metrics.design_height * style->height_factor;
    make_font(ctx, *found->entry, found->metrics, found->size_token, spec, 0);
}

void fbscli::num_typefaces(service::ipc_context *ctx) {
    ctx->complete(static_cast<std::int32_t>(server()->font_store.typeface_supports.size()));
}

void fbscli::typeface_support(service::ipc_context *ctx) {
    // The client's record is read only to learn whether argument 1 can hold one; what was in it is
    // not used.
    if (!ctx->get_argument_data_from_descriptor<typeface_support_record>(1)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::optional<std::int32_t> index = ctx->get_argument_value<std::int32_t>(0);
    if (!index) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const typeface_support_record *found = server()->font_store.get_typeface_support(*index);
    if (!found) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // A copy is converted to twips. Scaling the store's own record would multiply it again on
    // every call.
    typeface_support_record record = *found;
    const auto twips = static_cast<std::int32_t>(epoc::get_twips_per_pixel(server()->get_kernel()->get_epoc_version()));
    record.min_height *= twips;
    record.max_height *= twips;
    ctx->answer(1, record);
    ctx->complete(epoc::error_none);
}

// Takes the server-wide id from an earlier font answer, not a session handle, so a session can
// open a font made for another. No font is built: the same object gets one more handle.
void fbscli::duplicate_font(service::ipc_context *ctx) {
    const std::uint32_t id = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    auto *font = server()->font_container.get<fbsfont>(id);
    if (!font) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    write_font_info(ctx, font, 1);
}

// Completes with 1 or 0 as a yes or no, not with an error code; an unknown font is simply 0.
void fbscli::face_attrib(service::ipc_context *ctx) {
    fbsfont *font = get_font_argument(ctx);
    if (!font) {
        ctx->complete(0);
        return;
    }
    ctx->answer(1, font->face_attrib);
    ctx->complete(1);
}

void fbscli::has_character(service::ipc_context *ctx) {
    fbsfont *font = get_font_argument(ctx);
    const std::optional<std::uint32_t> code = ctx->get_argument_value<std::uint32_t>(1);
    if (!font || !code) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // 1 and 0 are the answer itself, while a bad argument gives an error code above.
    ctx->complete(font->font_adapter->has_character(font->face_index_value, *code, font->size_token) ? 1 : 0);
}

void fbscli::set_default_glyph_bitmap_type(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> type = ctx->get_argument_value<std::uint32_t>(0);
    if (!type) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Kept on the server and not in the session, so it holds for all its clients. Only the low 16
    // bits are stored.
    server()->default_glyph_bitmap_type = static_cast<std::uint16_t>(*type);
    ctx->complete(epoc::error_none);
}

void fbscli::get_default_glyph_bitmap_type(service::ipc_context *ctx) {
    // The signed cast means that a stored 0xFFFF comes back as -1.
    ctx->complete(static_cast<std::int16_t>(server()->default_glyph_bitmap_type));
}

void fbscli::get_twips_height(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> handle = ctx->get_argument_value<std::uint32_t>(0);
    if (!handle) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Argument 0 is looked up as a session handle here, whatever addressing the client uses,
    // unlike in get_font_argument.
    auto *font = dynamic_cast<fbsfont *>(obj_table.get(*handle));
    if (!font) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const auto twips = static_cast<std::int32_t>(epoc::get_twips_per_pixel(server()->get_kernel()->get_epoc_version()));
    // The maximum height in pixels turned into twips: 20 pixels at 15 twips each give 300.
    const std::int32_t height = font->size_metrics.max_height * twips;
    ctx->answer(1, height);
    ctx->complete(epoc::error_none);
}

// Shapes the text twice: once without a buffer to learn the glyph count, then into a block of
// general data sized from that count. The client gets the block's place as the completion code and
// gives it back to delete_shaping.
void fbscli::store_shaping(service::ipc_context *ctx) {
    fbs_server &serv = *server();
    fbsfont *font = get_font_argument(ctx);
    const std::optional<shaping_request> params = ctx->get_argument_data_from_descriptor<shaping_request>(2);
    const std::optional<std::u16string> text = ctx->get_argument_value<std::u16string>(1);
    if (!font || !params || !text) {
        ctx->complete(epoc::error_argument);
        return;
    }
    epoc::adapter::shape_header header;
    if (!font->font_adapter->shape_text(font->face_index_value, params->range, *text, font->size_token, header,
            nullptr)) {
        ctx->complete(epoc::error_general);
        return;
    }
    // Five glyphs ask for 70 bytes, none for 20. A negative count is raised to 0 first, since as
    // an unsigned number it would become enormous; the 64-bit product cannot overflow.
    const std::uint64_t size = 20 + 10 * static_cast<std::uint64_t>(std::max(header.glyph_count, 0));
    std::uint8_t *block = serv.allocate_general_data(size);
    if (!block) {
        LOG_TRACE(service_fbs, "Can't allocate data for store shaping!");
        ctx->complete(epoc::error_no_memory);
        return;
    }
    // Cleared so that bytes the adapter leaves unwritten do not show the client what the memory
    // held before.
    std::memset(block, 0, static_cast<std::size_t>(size));
    epoc::adapter::shape_header written;
    // The second run writes from byte 16 on, leaving the start of the block for the header. A
    // count above the first run's does not fit the size worked out from it, so the result is
    // dropped and the block freed.
    if (!font->font_adapter->shape_text(font->face_index_value, params->range, *text, font->size_token, written,
            block + 16) ||
        written.glyph_count > header.glyph_count) {
        serv.free_general_data(block);
        ctx->complete(epoc::error_general);
        return;
    }
    // The header comes from the second run, so that it describes the glyph data actually in the
    // block.
    std::memcpy(block, &written, sizeof(written));
    // The font keeps the block in its list; delete_shaping frees only what it finds there.
    font->guest_allocations.push_back(block);
    const std::uint32_t offset = serv.record_offset(block);
    // Clients with absolute addresses get the chunk's base plus the offset, the others the bare
    // offset. delete_shaping must undo exactly this.
    ctx->complete(static_cast<std::int32_t>(use_absolute_addresses() ? serv.shared_chunk->base(nullptr) + offset
                                                                     : offset));
}

void fbscli::delete_shaping(service::ipc_context *ctx) {
    fbs_server &serv = *server();
    fbsfont *font = get_font_argument(ctx);
    const std::optional<std::uint32_t> reference = ctx->get_argument_value<std::uint32_t>(1);
    if (!font || !reference) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Turns the client's reference back into an offset: with a base of 0x600000, 0x600120 becomes
    // 0x120.
    const std::uint32_t offset =
        use_absolute_addresses() ? *reference - serv.shared_chunk->base(nullptr) : *reference;
    // Only a result the font holds is freed; any other number matches nothing.
    const auto at = std::find_if(font->guest_allocations.begin(), font->guest_allocations.end(),
        [&](std::uint8_t *block) { return serv.record_offset(block) == offset; });
    if (at != font->guest_allocations.end()) {
        serv.free_general_data(*at);
        // Taken off the list along with the free, so a second request for the same result finds
        // nothing and frees nothing.
        font->guest_allocations.erase(at);
    }
    ctx->complete(epoc::error_none);
}

// Gives the client a copy of a font table in general data. The first request for a tag loads it;
// later ones share the copy and raise its count, and free_font_table lowers it.
void fbscli::get_font_table(service::ipc_context *ctx) {
    fbs_server &serv = *server();
    fbsfont *font = get_font_argument(ctx);
    const std::optional<std::uint32_t> tag = ctx->get_argument_value<std::uint32_t>(1);
    if (!font || !tag) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A table whose place the client cannot be told is neither loaded nor held for it.
    if (!ctx->can_answer(2, sizeof(font_table_location))) {
        return;
    }
    const auto held = font->font_tables.find(*tag);
    if (held != font->font_tables.end()) {
        // Each request that gets the held table counts, so it takes as many frees as fetches
        // before the copy goes.
        held->second.table_ref_count++;
        const font_table_location location{held->second.table_offset, held->second.table_size};
        ctx->answer(2, location);
        ctx->complete(epoc::error_none);
        return;
    }
    std::uint32_t size = 0;
    // Without a buffer this call only learns the size and whether the face has the table at all.
    if (!font->font_adapter->get_table(font->face_index_value, *tag, nullptr, size)) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // At least one byte is asked for, so an empty table still has a block of its own.
    std::uint8_t *block = serv.allocate_general_data(std::max<std::uint32_t>(size, 1));
    if (!block) {
        // Nothing is recorded: a later request tries again.
        ctx->complete(epoc::error_no_memory);
        return;
    }
    // Goes in as the room in the block and comes back as the length recorded for the client.
    std::uint32_t copied = size;
    if (!font->font_adapter->get_table(font->face_index_value, *tag, block, copied)) {
        serv.free_general_data(block);
        ctx->complete(epoc::error_not_found);
        return;
    }
    fbsfont::tf_table_info info;
    info.table_offset = serv.record_offset(block);
    info.table_size = copied;
    info.table_ref_count = 1;
    info.data = block;
    // Recorded only after the data has been read, so a failed load leaves no entry for later
    // requests to find.
    font->font_tables.emplace(*tag, info);
    const font_table_location location{info.table_offset, info.table_size};
    ctx->answer(2, location);
    ctx->complete(epoc::error_none);
}

// Gives back one fetch of a table. A tag that is not held is no error: the request completes with
// success and changes nothing.
void fbscli::free_font_table(service::ipc_context *ctx) {
    fbsfont *font = get_font_argument(ctx);
    const std::optional<std::uint32_t> tag = ctx->get_argument_value<std::uint32_t>(1);
    if (!font || !tag) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const auto held = font->font_tables.find(*tag);
    // After two fetches the first free lowers the count from 2 to 1 and keeps the copy; the second
    // brings it to 0 and releases it.
    if (held != font->font_tables.end() && --held->second.table_ref_count <= 0) {
        if (!server()->free_general_data(held->second.data)) {
            LOG_TRACE(service_fbs, "Unable to free font table data!");
        }
        // The entry goes even if the block could not be freed, so the next fetch loads the table
        // anew instead of using the old block.
        font->font_tables.erase(held);
    }
    ctx->complete(epoc::error_none);
}

// Picks the handler by function number. True means that a handler took the request; false means
// that the number is not a font request and nothing was done with it, so the caller still has to
// deal with it.
bool fbscli::fetch_font_request(service::ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 4:
        num_typefaces(ctx);
        return true;
    case 5:
        typeface_support(ctx);
        return true;
    case 12:
        get_font_by_uid(ctx);
        return true;
    case 13:
        duplicate_font(ctx);
        return true;
    case 25:
        rasterize(ctx);
        return true;
    case 26:
        face_attrib(ctx);
        return true;
    case 27:
        has_character(ctx);
        return true;
    case 28:
        set_default_glyph_bitmap_type(ctx);
        return true;
    case 29:
        get_default_glyph_bitmap_type(ctx);
        return true;
    // Four numbers share one handler, which reads the function number again to tell twips from
    // pixels and whether the maximum height may apply.
    case 33:
    case 34:
    case 35:
    case 36:
        get_nearest_font(ctx);
        return true;
    case 37:
        store_shaping(ctx);
        return true;
    case 38:
        delete_shaping(ctx);
        return true;
    case 41:
        get_twips_height(ctx);
        return true;
    case 62:
        get_font_table(ctx);
        return true;
    case 63:
        free_font_table(ctx);
        return true;
    default:
        return false;
    }
}

} // namespace ulmaro
