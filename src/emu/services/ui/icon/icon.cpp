/*
 * Hands guests pairs of colour and mask bitmaps for icons and shares each pair through a counted
 * cache. A retrieve looks for an entry with the same key, and on a miss renders the image, makes
 * both bitmaps in the font and bitmap server and adds an entry. A free counts the entry down and
 * at zero gives up the cache's references to the bitmaps. Cache and configuration belong to the
 * server, so sessions share them, and both are saved with its state.
 */
#include "services/ui/icon/icon.h"

#include <algorithm>
#include <any>

#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/trampoline/guest_trampoline_process.h"
#include "services/ui/icon/icon_render.h"
#include "services/window/display_mode.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t buffer_descriptor_type = 3;

enum icon_function : std::int32_t {
    function_retrieve = 0,
    function_free = 1,
    function_nop_3 = 3,
    function_nop_4 = 4,
    function_get_config = 5,
    function_nop_6 = 6,
};

} // namespace

// The header's top four bits hold the descriptor type and its low 24 bits the length: 0x30000005
// gives 5, while 0x50000005 gives nothing because its type is 5. A length beyond the inline array
// is refused as well.
std::optional<std::uint32_t> akn_icon_params::name_length() const {
    const std::uint32_t length = name_header & 0xFFFFFF;
    if ((name_header >> 28) != buffer_descriptor_type || length > icon_name_max) {
        return std::nullopt;
    }
    return length;
}

// Clamps the length to the array, so even a header that name_length refuses does not lead to a
// read past the name.
std::u16string akn_icon_params::name_text() const {
    return std::u16string(name, std::min<std::uint32_t>(name_header & 0xFFFFFF, icon_name_max));
}

// Names match without regard to case, but the numbers must be equal, so one icon at 44 by 44 and
// at 88 by 88 takes two entries. The name is compared only once all the numbers agree.
bool same_icon_key(const akn_icon_params &a, const akn_icon_params &b) {
    return a.index == b.index && a.key_524 == b.key_524 && a.width == b.width && a.height == b.height &&
        a.key_536 == b.key_536 && a.key_540 == b.key_540 && a.key_544 == b.key_544 && a.key_556 == b.key_556 &&
        common::compare_ignore_case_u16(a.name_text(), b.name_text()) == 0;
}

akn_icon_server_session::akn_icon_server_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

void akn_icon_server_session::fetch(ipc_context *ctx) {
    auto *icons = static_cast<akn_icon_server *>(server);
    switch (ctx->msg->function) {
    case function_retrieve:
        icons->retrieve_icon(ctx);
        break;
    case function_free:
        icons->free_icon(ctx);
        break;
    case function_nop_3:
    case function_nop_4:
    case function_nop_6:
        ctx->complete(epoc::error_none);
        break;
    case function_get_config:
        icons->get_config(ctx);
        break;
    default:
        LOG_ERROR(service_ui, "Unimplemented IPC opcode for AknIconServer session: 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

akn_icon_server::akn_icon_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, akn_icon_server_name) {}

akn_icon_server::~akn_icon_server() = default;

void akn_icon_server::connect(ipc_context &ctx) {
    // Initialisation waits for a connect and is skipped once the flag is set, which a loaded state
    // may also have done.
    if (!(flags & initialised_flag)) {
        init();
    }
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        if (!find_session(key)) {
            add_session(key, std::make_unique<akn_icon_server_session>(this, key, *version));
        }
    }
    ctx.complete(epoc::error_none);
}

void akn_icon_server::start_trampoline() {
    hle::lib_manager *libs = kern->get_lib_manager();
    if (!libs) {
        LOG_ERROR(service_ui, "AknIconServer: no library manager for its guest process");
        return;
    }
    // Dropping the old process first matters: a plain assignment would construct the new one, with
    // the same name and UID, while the old one still existed.
    trampoline.reset();
    trampoline = std::make_unique<guest_trampoline_process>(*kern, *libs, "AknIconServerProcess", trampoline_uid);
}

void akn_icon_server::get_config(ipc_context *ctx) {
    // The same configuration chooses the display modes in create_icon, so it describes the bitmaps
    // that a guest is given.
    ctx->answer(0, &configuration, sizeof(configuration), true);
    ctx->complete(epoc::error_none);
}

// The position holds only until the cache next changes, since an erase shifts the entries behind
// it.
std::optional<std::size_t> akn_icon_server::find_cached_icon(const akn_icon_params &params) const {
    for (std::size_t i = 0; i < icon_cache.size(); i++) {
        if (same_icon_key(icon_cache[i].params, params)) {
            return i;
        }
    }
    return std::nullopt;
}

// The count starts at 1 for the request that made the icon. Call it only after find_cached_icon
// has found nothing: a second entry with the same key would be hidden behind the first.
void akn_icon_server::add_cached_icon(const akn_icon_result &result, const akn_icon_params &params) {
    icon_cache.push_back(icon_data_item{params, result, 1});
}

bool akn_icon_server::remove_cached_icon(std::size_t position) {
    if (position >= icon_cache.size()) {
        return false;
    }
    // A reference into the cache, so both handles must be used before the erase below. The
    // releases undo the retain calls of create_icon.
    const akn_icon_result &result = icon_cache[position].result;
    if (fbs) {
        for (const std::int32_t handle : {result.colour_handle, result.mask_handle}) {
            // The last reference removes the bitmap from the server, which frees its record and
            // data; a guest that still holds the bitmap keeps it alive.
            if (auto *bmp = fbs->obj_container.get<fbsbitmap>(static_cast<std::uint32_t>(handle))) {
                bmp->release();
            }
        }
    }
    icon_cache.erase(icon_cache.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

void akn_icon_server::free_icon(ipc_context *ctx) {
    const std::optional<akn_icon_params> params = ctx->get_argument_data_from_descriptor<akn_icon_params>(0);
    // The name is held inline: a header of another descriptor type, or one longer than the
    // room, names no text the structure has.
    if (!params || !params->name_length()) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::optional<std::size_t> found = find_cached_icon(*params);
    if (!found) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Two retrieves of one icon need two frees: the first leaves the count at 1, the second takes
    // it to 0 and removes the entry. Removal is not tried while the count is above zero.
    if (--icon_cache[*found].ref_count <= 0 && !remove_cached_icon(*found)) {
        ctx->complete(epoc::error_general);
        return;
    }
    ctx->complete(epoc::error_none);
}

// Needs fbs to be present, which retrieve_icon checks first. On false no bitmap is left behind and
// result is unchanged.
bool akn_icon_server::create_icon(const akn_icon_params &params, akn_icon_result &result) {
    const icon_image image =
        render_icon(kern->get_io_system(), fbs, params.name_text(), params.index, params.width, params.height);
    fbsbitmap_create_info info;
    info.width = image.size.width;
    info.height = image.size.height;
    info.display_mode = static_cast<std::uint32_t>(configuration.colour_mode);
    fbsbitmap *colour = fbs->create_bitmap(info, true, true, true);
    if (!colour) {
        return false;
    }
    info.display_mode = static_cast<std::uint32_t>(configuration.mask_mode);
    fbsbitmap *mask = fbs->create_bitmap(info, true, true, true);
    if (!mask) {
        // Nothing else holds the colour bitmap yet: it goes with the failed request.
        fbs->obj_container.remove(colour);
        return false;
    }

    // The pixels go where the server laid the rows out.
    const epoc::fbs_bitmap_layout &colour_layout = colour->layout;
    const epoc::fbs_bitmap_layout &mask_layout = mask->layout;
    // The depths are taken from the layouts of the bitmaps made and not from the configuration, so
    // that the packing fits the rows it writes to.
    const std::int32_t colour_mode = colour_layout.display_mode;
    const std::uint32_t mask_bpp = epoc::get_bpp_from_display_mode(mask_layout.display_mode);
    std::uint8_t *mask_data = mask_layout.rows();
    const std::uint32_t mask_width = mask_layout.byte_width;
    if (image.rendered) {
        pack_icon_colour(image, colour_layout.rows(), colour_layout.byte_width,
            epoc::get_bpp_from_display_mode(colour_mode), epoc::is_display_mode_alpha(colour_mode));
        pack_icon_mask(image, mask_data, mask_width, mask_bpp);
    } else {
        if (mask_data) {
            // The byte width covers a whole row with its padding: 12 bytes by 44 rows clears 528
            // bytes.
            std::fill_n(mask_data, std::size_t{mask_width} * static_cast<std::size_t>(image.size.height), 0);
        }
        LOG_TRACE(service_ui, "AknIconServer: no renderer for icon idx {} in container", params.index);
    }
    // Taken only when both bitmaps exist, so the failure paths above have no reference to give
    // back. These references belong to the cache entry until remove_cached_icon releases them.
    colour->retain();
    mask->retain();
    result.colour_handle = static_cast<std::int32_t>(colour->id);
    result.mask_handle = static_cast<std::int32_t>(mask->id);
    result.width = image.size.width;
    result.height = image.size.height;
    return true;
}

void akn_icon_server::retrieve_icon(ipc_context *ctx) {
    std::optional<akn_icon_params> params = ctx->get_argument_data_from_descriptor<akn_icon_params>(0);
    // Read only to make sure that argument 1 holds a result structure; its values are not used.
    const std::optional<akn_icon_result> given = ctx->get_argument_data_from_descriptor<akn_icon_result>(1);
    if (!params || !given || !params->name_length()) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // An icon the client cannot be told of is neither made nor held for it.
    if (!ctx->can_answer(0, sizeof(akn_icon_params)) || !ctx->can_answer(1, sizeof(akn_icon_result))) {
        return;
    }
    akn_icon_result result{};
    if (const std::optional<std::size_t> found = find_cached_icon(*params)) {
        icon_data_item &item = icon_cache[*found];
        // A hit returns the same two handles again and makes no bitmap; the higher count is what
        // keeps them through another client's free.
        item.ref_count++;
        result = item.result;
    } else {
        // Icons live in the font and bitmap server; without it no bitmap can be made.
        if (!fbs || !create_icon(*params, result)) {
            ctx->complete(epoc::error_no_memory);
            return;
        }
        add_cached_icon(result, *params);
    }
    ctx->answer(0, &*params, sizeof(akn_icon_params));
    ctx->answer(1, &result, sizeof(result));
    ctx->complete(epoc::error_none);
}

void akn_icon_server::do_state(kernel::state_archive &archive) {
    typical_server::do_state(archive);
    // Configuration and flags are read before the cache, so a cache that fails to load would leave
    // them changed. The copies put them back before the exception goes on to the caller.
    const akn_icon_config kept_config = configuration;
    const std::uint32_t kept_flags = flags;
    archive.raw(configuration);
    archive.raw(flags);
    try {
        archive.value(icon_cache);
    } catch (const std::bad_any_cast &) {
        configuration = kept_config;
        flags = kept_flags;
        throw;
    }
    // Neither the font and bitmap server nor the guest process is saved: a state marked
    // initialised needs both, whatever this instance did before.
    if (archive.loading && (flags & initialised_flag)) {
        find_fbs();
        if (!trampoline) {
            start_trampoline();
        }
    }
}

} // namespace ulmaro::service
