/*
 * Answers the requests of one application-list session from the registry that applist_server
 * keeps. fetch takes the server's legacy level and the request's opcode, finds a handler in the
 * table of that level and lets it read the arguments, write its answer and complete the request.
 * Most handlers keep nothing between requests, but a listing does: init_attr_filtered_list must
 * come before get_next_app, which then moves one shared position through the registry. A session
 * also holds at most one pending notification, which do_state carries over by thread id together
 * with the listing position.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/thread.h"
#include "services/applist/applist_handlers.h"
#include "services/applist/applist_server.h"
#include "utils/externalize.h"

namespace ulmaro::service {

namespace {

// The room counted for each owned file when get_owned_files tests the client's buffer. It is not
// the size written, which is measured from the names themselves.
constexpr std::uint32_t owned_file_entry_size = 520;

applist_server &owner_of(applist_session &s) {
    return s.owner();
}

// The application information as the guest sees it: a host-launch UID shows its mapped
// executable name in place of the path, when the name fits.
apa_app_info guest_app_info(applist_server &server, const apa_app_registry &reg) {
    // Changes are made to a copy, so the registry's own record keeps its real path.
    apa_app_info info = reg.info;
    if (const std::u16string *launcher = server.host_launch_name(reg.info.uid)) {
        // The name is assigned to a second buffer first. When assign refuses it, info still holds
        // the untouched path.
        apa_buf_des16<256> mapped = info.app_path;
        if (mapped.assign(mapped_executable_name(*launcher))) {
            info.app_path = mapped;
        }
    }
    return info;
}

// Applications with attribute bit 2 set are left out, so attributes 5 count and attributes 6 do
// not. The count travels as the completion code, with no answer slot written.
void get_app_count(applist_session &s, ipc_context &ctx) {
    std::int32_t count = 0;
    for (const apa_app_registry &reg : owner_of(s).get_registrations()) {
        if (!(reg.caps.attributes & 2)) {
            count++;
        }
    }
    ctx.complete(count);
}

// An unknown UID completes with not found and leaves the client's buffer untouched. The record
// pointer is valid only until the registry next changes, so it is used at once and never stored.
void get_app_info(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    apa_app_registry *reg = owner_of(s).get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    const apa_app_info info = guest_app_info(owner_of(s), *reg);
    ctx.answer(1, info);
    ctx.complete(epoc::error_none);
}

// The argument order is the reverse of get_app_info: the UID comes in slot 1 and the answer goes
// to slot 0.
void get_app_capability(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(1);
    apa_app_registry *reg = owner_of(s).get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    ctx.answer(0, &reg->caps, sizeof(reg->caps), true);
    ctx.complete(epoc::error_none);
}

void get_executable_name_for_app_uid(applist_session &s, ipc_context &ctx) {
    owner_of(s).get_executable_names_for_uid(ctx, *ctx.get_argument_value<std::uint32_t>(2));
}

void get_native_executable_name(applist_session &s, ipc_context &ctx) {
    owner_of(s).get_native_executable_name(ctx);
}

// Works in two steps for the client: a buffer that is too small completes with the size needed, so
// that the client can come back with a larger one. Three owned files need 4 + 3 * 520 = 1564, and
// a buffer of 1000 completes with 1564 and no data.
void get_owned_files(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    const std::uint32_t buffer_size = *ctx.get_argument_value<std::uint32_t>(1);
    apa_app_registry *reg = owner_of(s).get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    // Computed in 64 bits so that a long file list cannot wrap. The completion code is a signed
    // 32-bit value, hence the cap at INT32_MAX below.
    const std::uint64_t needed = 4 + std::uint64_t{owned_file_entry_size} * reg->owned_files.size();
    if (buffer_size < needed) {
        ctx.complete(static_cast<std::int32_t>(std::min<std::uint64_t>(needed, INT32_MAX)));
        return;
    }
    // The serialiser takes names by non-const reference because the same call can also read, so it
    // gets a copy and not the registry's strings.
    std::vector<std::u16string> files = reg->owned_files;
    const auto absorb = [&files](common::chunkyseri &seri) {
        std::uint32_t count = static_cast<std::uint32_t>(files.size());
        seri.absorb(count);
        for (std::u16string &name : files) {
            epoc::absorb_des_string16(name, seri);
        }
    };
    // The same lambda runs twice, first to measure and then to write. Both passes must absorb the
    // same fields in the same order, or the block would have the wrong size.
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb(measure);
    std::vector<std::uint8_t> block(measure.used_size());
    common::chunkyseri write(block.data(), block.size(), common::chunkyseri_mode::writing);
    absorb(write);
    ctx.answer(2, block.data(), static_cast<std::uint32_t>(block.size()));
    ctx.complete(epoc::error_none);
}

// Language 100 and values of zero or below are reported as 1, and others pass unchanged: 0 gives
// 1, 100 gives 1, 5 gives 5.
void get_app_language(applist_session &, ipc_context &ctx) {
    std::int32_t language = ctx.kern->get_system_language();
    if (language == 100 || language <= 0) {
        language = 1;
    }
    ctx.answer(1, language);
    ctx.complete(epoc::error_none);
}

void complete_at_once(applist_session &, ipc_context &ctx) {
    ctx.complete(epoc::error_none);
}

void get_preferred_buf_size(applist_session &, ipc_context &ctx) {
    LOG_TRACE(service_applist, "AppList::GetPreferredBufSize stubbed to 0");
    ctx.complete(epoc::error_none);
}

// The screen number is returned as the completion code, the same channel that carries not found
// for an unknown UID.
void get_default_screen_number(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    apa_app_registry *reg = owner_of(s).get_registration(uid);
    ctx.complete(reg ? reg->default_screen_number : epoc::error_not_found);
}

// Completes with 1 for any name that can be read from the argument and 0 when it cannot. The
// registry is not consulted.
void check_launch_permission(applist_session &, ipc_context &ctx) {
    const std::optional<std::u16string> text = ctx.get_argument_value<std::u16string>(0);
    if (text) {
        LOG_TRACE(service_applist, "Asking permission to launch: {}, accepted", common::utf16_to_utf8_replacing(*text));
    }
    ctx.complete(text ? 1 : 0);
}

// Tells whether the record names a registration resource: 1 when rsc_path is set, 0 when it is
// empty. An unknown UID is an error, not a 0.
void is_registered_by_file(applist_session &s, ipc_context &ctx) {
    const std::uint32_t uid = *ctx.get_argument_value<std::uint32_t>(0);
    apa_app_registry *reg = owner_of(s).get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    const std::uint8_t by_file = reg->rsc_path.empty() ? 0 : 1;
    ctx.answer(1, by_file);
    ctx.complete(epoc::error_none);
}

// The test is an actual load through the library manager, so a path that does not load answers 0
// while the request still completes without error. Only an unreadable path argument is an error.
void is_program(applist_session &, ipc_context &ctx) {
    const std::optional<common::guest_path> path = ctx.get_argument_value<common::guest_path>(0);
    if (!path) {
        ctx.complete(epoc::error_argument);
        return;
    }
    hle::lib_manager *libs = ctx.kern->get_lib_manager();
    const std::uint32_t loads = (libs && libs->load(*path)) ? 1 : 0;
    ctx.answer(1, loads);
    ctx.complete(epoc::error_none);
}

// Table entries take just the session and the context, so these small wrappers fix the extra flag
// of a shared handler. This lets one implementation serve several opcodes.
void launch_with_thread_id(applist_session &s, ipc_context &ctx) {
    launch_app_from_command_line(s, ctx, true);
}
void launch_without_thread_id(applist_session &s, ipc_context &ctx) {
    launch_app_from_command_line(s, ctx, false);
}
void icon_by_size_index(applist_session &s, ipc_context &ctx) {
    get_app_icon(s, ctx, true);
}
void icon_by_size(applist_session &s, ipc_context &ctx) {
    get_app_icon(s, ctx, false);
}
void icon_sizes_checked(applist_session &s, ipc_context &ctx) {
    get_app_icon_sizes(s, ctx, true);
}
void icon_sizes_unchecked(applist_session &s, ipc_context &ctx) {
    get_app_icon_sizes(s, ctx, false);
}

// The table holds plain function pointers, so the handlers that need session state are reached
// through these forwarding functions.
void session_get_next_app(applist_session &s, ipc_context &ctx) {
    s.get_next_app(ctx);
}
void session_set_notify(applist_session &s, ipc_context &ctx) {
    s.set_notify(ctx);
}
void session_cancel_notify(applist_session &s, ipc_context &ctx) {
    s.cancel_notify(ctx);
}
void session_init_attr_filtered_list(applist_session &s, ipc_context &ctx) {
    s.init_attr_filtered_list(ctx);
}

// Tables sorted by opcode.
constexpr applist_opcode level_0_table[] = {
    {0x03, session_get_next_app},
    {0x05, get_app_count},
    {0x06, get_app_info},
    {0x07, get_app_capability},
    {0x0A, recognize_data},
    {0x0B, recognize_data_by_file_handle},
    {0x0E, app_for_data_type},
    {0x13, get_executable_name_for_document},
    {0x16, get_executable_name_for_app_uid},
    {0x18, get_native_executable_name},
    {0x19, icon_by_size_index},
    {0x1A, app_for_document_path},
    {0x1B, app_for_document_file_handle},
    {0x1F, get_data_types_size},
    {0x20, get_data_types},
    {0x21, session_set_notify},
    {0x22, session_cancel_notify},
    {0x24, icon_by_size},
    {0x25, icon_sizes_checked},
    {0x28, get_owned_files},
    {0x2B, session_init_attr_filtered_list},
    {0x2C, get_app_icon_file_name},
    {0x37, get_app_language},
    {0x38, complete_at_once},
    {0x39, complete_at_once},
    {0x3A, get_preferred_buf_size},
    {0x40, get_default_screen_number},
    {0x41, check_launch_permission},
    {0x63, is_registered_by_file},
};

// Opcodes mean different things from level to level and must not be moved between tables. Opcode
// 7, for example, reads the capability at levels 0 and -1, launches at level -3 and has no handler
// at level -2.
constexpr applist_opcode level_1_table[] = {
    {6, get_app_info},
    {7, get_app_capability},
    {8, launch_without_thread_id},
    {23, get_data_types_size},
    {24, get_data_types},
    {28, icon_by_size},
    {36, get_app_icon_file_name},
    {99, is_registered_by_file},
};

constexpr applist_opcode level_2_table[] = {
    {5, get_app_info},
    {17, app_for_document_path},
    {23, get_data_types_size},
    {24, get_data_types},
    {28, icon_by_size},
};

constexpr applist_opcode level_3_table[] = {
    {5, get_app_info},
    {7, launch_with_thread_id},
    {16, app_for_document_path},
    {17, is_program},
    {22, get_data_types_size},
    {23, get_data_types},
    {27, icon_by_size},
    {28, icon_sizes_unchecked},
};

// The comparison is strict, so a duplicated opcode fails as well as a misplaced one. Tables of
// zero or one entry pass.
constexpr bool sorted(std::span<const applist_opcode> table) {
    for (std::size_t i = 1; i < table.size(); i++) {
        if (table[i - 1].opcode >= table[i].opcode) {
            return false;
        }
    }
    return true;
}
// Checked at compile time because the binary search in find_applist_handler gives wrong results on
// an unsorted table.
static_assert(sorted(level_0_table) && sorted(level_1_table) && sorted(level_2_table) && sorted(level_3_table));

// Levels other than 0, -1 and -2 share the last table. The spans point at constants of static
// lifetime, so callers may keep them.
std::span<const applist_opcode> table_of(std::int32_t level) {
    switch (level) {
    case 0:
        return level_0_table;
    case -1:
        return level_1_table;
    case -2:
        return level_2_table;
    default:
        return level_3_table;
    }
}

} // namespace

// lower_bound yields the first entry not below the opcode, which need not be equal. At level -1,
// opcode 9 lands on 23 and opcode 100 lands on the end, and both give null.
applist_handler find_applist_handler(std::int32_t level, std::int32_t opcode) {
    const std::span<const applist_opcode> table = table_of(level);
    const auto found = std::lower_bound(table.begin(), table.end(), opcode,
        [](const applist_opcode &entry, std::int32_t wanted) { return entry.opcode < wanted; });
    return found != table.end() && found->opcode == opcode ? found->handler : nullptr;
}

applist_session::applist_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

// A request still pending gives up its hold here and is not completed.
applist_session::~applist_session() {
    if (!pending_notification.empty()) {
        pending_notification.drop_held();
    }
}

void applist_session::fetch(ipc_context *ctx) {
    const std::int32_t level = owner().legacy_level();
    const std::int32_t opcode = ctx->msg->function;
    if (const applist_handler handler = find_applist_handler(level, opcode)) {
        handler(*this, *ctx);
        return;
    }
    if (level >= -1) {
        LOG_ERROR(service_applist, "Unimplemented applist opcode 0x{:X}", opcode);
    } else {
        LOG_ERROR(service_applist, "Unimplemented applist opcode {}", opcode);
    }
    // An opcode without a handler must still be completed, or the guest would wait on the request
    // for ever.
    ctx->complete(epoc::error_not_supported);
}

// Each request returns one application and remembers where it stopped. A record must pass both the
// screen test and the attribute filter.
void applist_session::get_next_app(ipc_context &ctx) {
    if (list_state == 2) {
        ctx.complete(epoc::error_not_ready);
        return;
    }
    // The registry is loaded before the first listing, as for a look-up by UID.
    std::vector<apa_app_registry> &registry = owner().get_registrations();
    for (std::uint64_t i = next_index; i < registry.size(); i++) {
        const apa_app_registry &reg = registry[i];
        // A negative screen mode accepts every application. Otherwise a record without views
        // counts as belonging to screen mode 0 only, and one with views needs a view of the wanted
        // mode.
        bool screen_match = screen_mode < 0;
        if (!screen_match) {
            if (reg.views.empty()) {
                screen_match = screen_mode == 0;
            } else {
                screen_match = std::any_of(reg.views.begin(), reg.views.end(),
                    [this](const apa_app_view &view) { return view.screen_mode == screen_mode; });
            }
        }
        // Advanced before the filter is applied, so both rejected and returned records are passed
        // over by the next request.
        next_index = i + 1;
        // With mask 2 and value 0, attributes 5 are listed (5 & 2 is 0) and attributes 6 are
        // skipped (6 & 2 is 2). A value with bits outside the mask matches nothing, while mask 0
        // with value 0 matches everything.
        if (screen_match && list_state == 1 && (reg.caps.attributes & filter_mask) == filter_value) {
            const apa_app_info info = guest_app_info(owner(), reg);
            ctx.answer(1, info);
            ctx.complete(epoc::error_none);
            return;
        }
    }
    // The position stays at or past the end and never moves back. Further requests answer not
    // found until the list is initialised again or the registry grows beyond it.
    next_index = std::max<std::uint64_t>(next_index, registry.size());
    ctx.complete(epoc::error_not_found);
}

// One notification may be outstanding per session, and a second request is refused with in use. A
// non-zero first argument completes at once and leaves nothing pending.
void applist_session::set_notify(ipc_context &ctx) {
    if (!pending_notification.empty()) {
        ctx.complete(epoc::error_in_use);
        return;
    }
    if (*ctx.get_argument_value<std::uint32_t>(0) != 0) {
        ctx.complete(epoc::error_none);
        return;
    }
    // The request is deliberately left uncompleted here, with its status address and sending
    // thread remembered. The hold comes after the assignment because it belongs to the new object.
    pending_notification = epoc::notify_info(ctx.msg->request_status_addr, ctx.msg->sender);
    pending_notification.hold();
}

// The pending request ends with the cancel code before the cancel call itself completes.
// Cancelling with nothing pending also succeeds.
void applist_session::cancel_notify(ipc_context &ctx) {
    if (!pending_notification.empty()) {
        pending_notification.complete_held(epoc::error_cancel);
    }
    ctx.complete(epoc::error_none);
}

// Setting list_state to 1 is what lets get_next_app answer. Calling this in the middle of a
// listing replaces the filter and starts again from the first record.
void applist_session::init_attr_filtered_list(ipc_context &ctx) {
    screen_mode = *ctx.get_argument_value<std::int32_t>(0);
    filter_mask = *ctx.get_argument_value<std::uint32_t>(1);
    filter_value = *ctx.get_argument_value<std::uint32_t>(2);
    list_state = 1;
    next_index = 0;
    ctx.complete(epoc::error_none);
}

// Saving and loading run through the same raw calls, so their order and types are the layout of
// the saved state. Changing either makes earlier states unreadable.
void applist_session::do_state(kernel::state_archive &archive) {
    typical_session::do_state(archive);
    archive.raw(next_index);
    archive.raw(filter_mask);
    archive.raw(filter_value);
    archive.raw(screen_mode);
    archive.raw(list_state);
    std::uint32_t status = pending_notification.sts;
    std::uint8_t flags = pending_notification.flags;
    // A thread pointer means nothing in a later run, so the unique id is stored instead, with 0
    // for no requester.
    std::uint64_t thread_id = pending_notification.requester ? pending_notification.requester->unique_id() : 0;
    archive.raw(status);
    archive.raw(flags);
    archive.raw(thread_id);
    if (!archive.loading) {
        return;
    }
    // A saved requester that no longer exists leaves nothing pending: there is no one to complete.
    kernel::thread *requester = nullptr;
    // The id is matched against the kernel's current threads, so they must be restored before this
    // session for the requester to be found.
    if (thread_id != 0) {
        for (const auto &object : server->get_kernel()->objects_of(kernel::object_type::thread)) {
            if (object && object->unique_id() == thread_id) {
                requester = static_cast<kernel::thread *>(object.get());
                break;
            }
        }
    }
    // The notification the session had before the load gives up its hold before it is overwritten.
    if (!pending_notification.empty()) {
        pending_notification.drop_held();
    }
    // Both a requester and a non-zero status address are needed. The constructor takes only these
    // two, so the saved flags are put back afterwards, before the hold is taken again.
    pending_notification = requester && status ? epoc::notify_info(status, requester) : epoc::notify_info();
    if (!pending_notification.empty()) {
        pending_notification.flags = flags;
        pending_notification.hold();
    }
}

} // namespace ulmaro::service
