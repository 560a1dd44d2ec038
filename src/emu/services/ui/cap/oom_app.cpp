/*
 * Answers guest requests about status pane parameters, a shared UI flag, the screen layout and
 * blank counts. A connect makes one session per kernel session id. The session's fetch settles the
 * request number, then either works on its own blank count or hands the context to the server,
 * which holds the state that sessions share. The parameter store and the publisher are made at
 * first use; the window server is looked up when a layout or a window group list is built, and its
 * pointer is kept.
 */
#include "services/ui/cap/oom_app.h"

#include <cstring>

#include "common/chunkyseri.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "loader/rsc.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/window/client/window_server_client.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"
#include "utils/externalize.h"
#include "utils/lang_file.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;
constexpr std::uint32_t fep_id_resource = 8;

enum oom_operation : std::int32_t {
    op_set_app_params = 59,
    op_redraw_status_pane = 61,
    op_set_ui_flag = 63,
    op_get_ui_flag = 64,
    op_layout_config_size = 66,
    op_layout_config = 67,
    op_blank_screen = 71,
    op_unblank_screen = 72,
    op_set_wserv_flag = 74,
    op_complete_at_once = 84,
};

// Where the numbering of versions before epoc94 starts to run one lower.
constexpr std::int32_t first_shifted_function = 68;

// Appends the four bytes in host order and with an explicit length, so that zero bytes inside a
// word do not cut the package short.
void put_word(std::string &out, std::uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

// Multiplies by 131 and adds the next character, keeping the low 32 bits at the end: "ab" gives 97
// * 131 + 98 = 12805, and an empty name gives 0. The cast through int8_t makes a byte above 0x7F
// count as negative on every host, so 0xE9 adds -23; with plain char the hash would depend on the
// platform.
std::uint32_t style_name_hash(const std::string &name) {
    std::uint64_t hash = 0;
    for (const char c : name) {
        hash = hash * 131 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(c)));
    }
    return static_cast<std::uint32_t>(hash);
}

// Hexadecimal digits in either case, with one leading minus; anything else gives 0.
std::int32_t parse_hex(const std::u16string &text) {
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && text[0] == u'-') {
        negative = true;
        start = 1;
    }
    // Unsigned, so that more than eight digits wrap without undefined behaviour and leave the low
    // 32 bits: "123456789" gives 0x23456789.
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size(); i++) {
        const char16_t c = text[i];
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    // The negation is unsigned too: "-10" becomes 0xFFFFFFF0, which reads as -16. An empty text
    // and a lone minus both give 0.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

} // namespace

// integer_arguments is fixed for the life of the session and decides whether request 59 may carry
// plain integers instead of a package. It is true for direct connections on epoc91 and for the
// sessions that the app UI server makes.
oom_ui_app_session::oom_ui_app_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version,
    bool integer_arguments)
    : typical_session(svr, session_id, client_version)
    , integer_arguments(integer_arguments) {}

// The cast holds because a session is constructed with an oom_ui_app_server as its server, both in
// connect and in the app UI session's constructor.
oom_ui_app_server &oom_ui_app_session::owner() const {
    return static_cast<oom_ui_app_server &>(*server);
}

void oom_ui_app_session::fetch(ipc_context *ctx) {
    std::int32_t function = ctx->msg->function;
    // Before epoc94 a guest's 70 becomes 71 and reaches blank_screen, while 67 and below stay as
    // they are. The case labels use the raised numbering. A message must pass here only once,
    // since a second pass would raise it again.
    if (ctx->kern->get_epoc_version() < epoc94 && function >= first_shifted_function) {
        // In 32-bit unsigned arithmetic: a guest's function number may be the largest word.
        function = static_cast<std::int32_t>(static_cast<std::uint32_t>(function) + 1);
        ctx->msg->function = function;
    }
    switch (function) {
    case op_set_app_params:
        owner().set_app_params(ctx, integer_arguments);
        break;
    case op_redraw_status_pane:
        redraw_status_pane(ctx);
        break;
    case op_set_ui_flag:
        owner().set_ui_flag(ctx);
        break;
    case op_get_ui_flag:
        owner().get_ui_flag(ctx);
        break;
    case op_layout_config_size:
        owner().get_layout_config_size(ctx);
        break;
    case op_layout_config:
        owner().get_layout_config_data(ctx);
        break;
    case op_blank_screen:
        blank_screen(ctx);
        break;
    case op_unblank_screen:
        unblank_screen(ctx);
        break;
    case op_set_wserv_flag:
        owner().set_wserv_flag(ctx);
        break;
    case op_complete_at_once:
        ctx->complete(0);
        break;
    default:
        LOG_WARN(service_ui, "Unimplemented opcode for OOM AKNCAP server: 0x{:X}, fake return with epoc::error_none",
            function);
        ctx->complete(0);
        break;
    }
}

void oom_ui_app_session::redraw_status_pane(ipc_context *ctx) {
    LOG_TRACE(service_ui, "Status pane redrawed");
    ctx->complete(0);
}

void oom_ui_app_session::blank_screen(ipc_context *ctx) {
    // Zero after the increment means the count stood at -1, one unblank ahead of the blanks. The
    // request is then aborted, but the count stays at 0, so the next blank succeeds.
    if (++blank_count == 0) {
        LOG_ERROR(service_ui, "App session has blank count negative before called blank screen");
        ctx->complete(epoc::error_abort);
        return;
    }
    LOG_TRACE(service_ui, "Blanking screen in AKNCAP session stubbed");
    ctx->complete(0);
}

void oom_ui_app_session::unblank_screen(ipc_context *ctx) {
    // There is no floor: an unblank without a blank before it takes the count to -1 and still
    // completes with 0. The imbalance shows at the next blank_screen.
    blank_count--;
    LOG_TRACE(service_ui, "Unblanking screen in AKNCAP session stubbed");
    ctx->complete(0);
}

oom_ui_app_server::oom_ui_app_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, oom_ui_app_server_name) {}

oom_ui_app_server::~oom_ui_app_server() = default;

int oom_ui_app_server::destroy() {
    // The store is absent when nothing has asked for it yet, and then there are no callbacks to
    // let go of.
    if (params_store) {
        params_store->detach();
    }
    return typical_server::destroy();
}

void oom_ui_app_server::connect(ipc_context &ctx) {
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        // Adding only when the id is new keeps an existing session, and with it its blank count.
        if (!find_session(key)) {
            add_session(key,
                std::make_unique<oom_ui_app_session>(this, key, *version, kern->get_epoc_version() == epoc91));
        }
    }
    server::connect(ctx);
}

// Makes the store and the publisher together, so whichever getter comes first also prepares the
// object of the other. The attach calls come last, when both objects exist and the FEP id has been
// stored.
void oom_ui_app_server::do_initialisation() {
    const std::lock_guard guard(init_lock);
    auto *repositories = dynamic_cast<central_repo_server *>(find_server_by_name(*kern, central_repo_server_name));
    params_store = std::make_unique<akncap_app_params_store>();
    publisher = std::make_unique<akncap_state_publisher>(*kern);
    io_system *io = kern->get_io_system();
    // Without the central repository server coe stays null, so callers of get_coe_storage must
    // allow for that; the store and the publisher are still set up.
    if (repositories) {
        coe = std::make_unique<coe_storage>(*repositories, io, repositories->get_devices());
        const common::guest_path eikpriv = io ? utils::get_nearest_lang_file(*io,
            common::guest_path(u"z:\\resource\\uiklaf\\eikpriv.rsc"), kern->get_system_language(), drive_z)
                                              : common::guest_path();
        // A missing I/O system leaves the path empty, and the empty path is tested first so that
        // io is not dereferenced when null. If the file does not open, the default FEP id is
        // simply not set.
        if (std::unique_ptr<file> found = eikpriv.empty() ? nullptr : io->open_path(eikpriv, open_read_binary)) {
            ro_file_stream stream(*found);
            loader::rsc_file resources(stream);
            std::vector<std::uint8_t> data = resources.read(fep_id_resource);
            std::u16string fep_id;
            common::chunkyseri seri(data.data(), data.size(), common::chunkyseri_mode::reading);
            epoc::absorb_des_string(seri, fep_id);
            coe->set_default_fep_id(fep_id);
            coe->flush();
        }
    }
    params_store->attach(*kern);
    publisher->attach_window_server(*kern);
}

akncap_app_params_store *oom_ui_app_server::get_app_params_store() {
    if (!params_store) {
        do_initialisation();
    }
    return params_store.get();
}

akncap_state_publisher *oom_ui_app_server::get_state_publisher() {
    if (!publisher) {
        do_initialisation();
    }
    return publisher.get();
}

// Tries the package first, even in a session that allows integers, so both forms work there. Four
// integers have no room for a screen mode, which goes in as -1. With neither form the request ends
// in error_argument and the store is not touched.
void oom_ui_app_server::set_app_params(ipc_context *ctx, bool integer_arguments) {
    akncap_packed_app_params params{};
    if (const std::optional<akncap_packed_app_params> packed =
            ctx->get_argument_data_from_descriptor<akncap_packed_app_params>(0)) {
        params = *packed;
    } else if (integer_arguments) {
        params.window_group_id = *ctx->get_argument_value<std::int32_t>(0);
        params.app_flags = *ctx->get_argument_value<std::uint32_t>(1);
        params.status_pane_layout = *ctx->get_argument_value<std::int32_t>(2);
        params.status_pane_flags = *ctx->get_argument_value<std::int32_t>(3);
        params.screen_mode = -1;
    } else {
        ctx->complete(epoc::error_argument);
        return;
    }
    const bool recorded = get_app_params_store()->set_params(params.window_group_id, params.app_flags,
        params.status_pane_layout, params.status_pane_flags, params.screen_mode);
    ctx->complete(recorded ? 0 : epoc::error_no_memory);
}

void oom_ui_app_server::set_ui_flag(ipc_context *ctx) {
    // Any value but 0 sets the flag. It belongs to the server, so what one session sets, the
    // others read.
    ui_flag = *ctx->get_argument_value<std::int32_t>(0) != 0;
    ctx->complete(0);
}

void oom_ui_app_server::get_ui_flag(ipc_context *ctx) {
    const std::uint32_t value = ui_flag ? 1 : 0;
    ctx->answer(0, value);
    ctx->complete(0);
}

void oom_ui_app_server::get_layout_config_size(ipc_context *ctx) {
    // Built afresh for the size and again for the data, so the data request does not depend on a
    // size request having come before it.
    layout_config = build_layout_config();
    const std::uint32_t size = static_cast<std::uint32_t>(layout_config.size());
    ctx->answer(0, size);
    ctx->complete(0);
}

void oom_ui_app_server::get_layout_config_data(ipc_context *ctx) {
    layout_config = build_layout_config();
    ctx->answer(0, layout_config.data(), static_cast<std::uint32_t>(layout_config.size()));
    ctx->complete(0);
}

void oom_ui_app_server::set_wserv_flag(ipc_context *ctx) {
    const std::uint32_t value = *ctx->get_argument_value<std::uint32_t>(0);
    // The sense is inverted: an argument of 0 sets the publisher's flag and any other value clears
    // it.
    get_state_publisher()->set_wserv_flag(value == 0);
    ctx->complete(0);
}

// Lays out a 16-byte header, then the mode records, then the 16-byte hardware state records. The
// header holds the mode count, the modes' offset, the state count and the states' offset. With 2
// modes and 1 state the states start at 16 + 2 * 36 = 88 and the package is 104 bytes long; on
// epoc91 they start at 16 + 2 * 28 = 72 and it is 88.
std::string oom_ui_app_server::build_layout_config() {
    const epocver version = kern->get_epoc_version();
    // The lookup is repeated while the pointer is null, so a window server that appears later is
    // still found.
    if (!wserv) {
        wserv = dynamic_cast<window_server *>(find_server_by_name(*kern, epoc::get_window_server_name(version)));
    }
    // The screen list starts the window server up first: before that no screen holds the focus.
    const epoc::screen_config *config = wserv && wserv->get_screens() ? wserv->get_focus_screen_config() : nullptr;
    const std::uint32_t mode_count = config ? static_cast<std::uint32_t>(config->modes.size()) : 0;
    const std::uint32_t state_count = config ? static_cast<std::uint32_t>(config->hardware_states.size()) : 0;
    const bool short_records = version == epoc91;
    // Must equal four times the number of words written per mode below, seven or nine, because the
    // states' offset is computed from it before any record is written.
    const std::uint32_t record_size = short_records ? 28 : 36;

    std::string out;
    out.reserve(16 + mode_count * record_size + state_count * 16);
    put_word(out, mode_count);
    put_word(out, 16);
    put_word(out, state_count);
    put_word(out, 16 + mode_count * record_size);
    // The empty package is the header alone: 0, 16, 0, 16.
    if (!config) {
        return out;
    }
    const std::uint32_t twips = epoc::get_twips_per_pixel(version);
    for (const epoc::screen_mode &mode : config->modes) {
        put_word(out, static_cast<std::uint32_t>(mode.mode_number));
        put_word(out, static_cast<std::uint32_t>(mode.size.x));
        put_word(out, static_cast<std::uint32_t>(mode.size.y));
        put_word(out, static_cast<std::uint32_t>(mode.size.x) * twips);
        put_word(out, static_cast<std::uint32_t>(mode.size.y) * twips);
        put_word(out, static_cast<std::uint32_t>(epoc::degrees_to_orientation(mode.rotation)));
        put_word(out, 2);
        // epoc91 records end after seven words; the style name hash and the word after it make up
        // the other 8 bytes of the longer form.
        if (!short_records) {
            put_word(out, style_name_hash(mode.style_name));
            put_word(out, 12);
        }
    }
    // The configuration has no fourth word of its own for a hardware state: it goes out as 0.
    for (const epoc::hardware_state &state : config->hardware_states) {
        put_word(out, static_cast<std::uint32_t>(state.state_number));
        put_word(out, 0);
        put_word(out, static_cast<std::uint32_t>(state.screen_mode));
        put_word(out, static_cast<std::uint32_t>(state.alt_screen_mode));
    }
    return out;
}

bool oom_ui_app_server::parse_window_group_name(const std::u16string &name, akncap_window_group_entry &entry) {
    // The separator is built by count, because a string made from the literal u"\0" would stop at
    // the NUL and be empty.
    const std::vector<std::u16string> parts = common::split_string16(name, std::u16string(1, u'\0'));
    if (parts.size() < 3) {
        return false;
    }
    entry.uid = static_cast<std::uint32_t>(parse_hex(parts[1]));
    // parse_hex gives 0 for text that is not hexadecimal, so this refuses a malformed UID as well
    // as a zero one. The entry's uid has been overwritten by then, so a caller must drop the entry
    // on false.
    if (entry.uid == 0) {
        return false;
    }
    // Only the low 16 bits are kept, so a flags text of "-1" gives 0xFFFF and not a full word of
    // ones.
    entry.flags = static_cast<std::uint16_t>(parse_hex(parts[0]));
    entry.caption = parts[2];
    return true;
}

std::vector<akncap_window_group_entry> oom_ui_app_server::list_window_groups() {
    std::vector<akncap_window_group_entry> entries;
    if (!wserv) {
        wserv = dynamic_cast<window_server *>(
            find_server_by_name(*kern, epoc::get_window_server_name(kern->get_epoc_version())));
    }
    if (!wserv) {
        return entries;
    }
    for (epoc::screen *scr = wserv->get_screens(); scr; scr = scr->next.get()) {
        // The kind is checked before the cast to window_group, and the walk along the siblings
        // ends at the first window that is not a group.
        for (epoc::window *node = scr->first_window_group(); node && node->kind == epoc::window_kind::group;
             node = node->sibling) {
            auto *group = static_cast<epoc::window_group *>(node);
            akncap_window_group_entry entry;
            // Groups whose names do not have the application form are left out, so the list can be
            // shorter than the window tree.
            if (!parse_window_group_name(group->name, entry)) {
                continue;
            }
            entry.screen_number = scr->number;
            // A group without a client or a client thread stays in the list with a null owner.
            if (group->client && group->client->get_client_thread()) {
                entry.owner = group->client->get_client_thread()->owning_process();
            }
            if (group == scr->focus) {
                entry.flags |= 0x100;
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace ulmaro::service
