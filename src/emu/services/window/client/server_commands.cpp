/*
 * Runs the window-server records that address the server itself: object creation, event queues,
 * window group queries, messages, input and screens. execute_command renumbers the opcode for old
 * clients, finds the handler in a table indexed by opcode and calls it with the client, server,
 * context and record bundled together. A handler checks its payload, writes any reply data to
 * argument 1 and completes the request with an error, 0 or a small result such as a handle, id or
 * count. The remaining client methods send events to windows registered for screen, modifier or
 * focus changes, reading the registrations under the client's lock.
 */
#include "services/window/client/server_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/cvt.h"
#include "common/log.h"
#include "common/wildcard.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "mem/page_table.h"
#include "services/framework/ipc_context.h"
#include "services/window/bitmap/wsbitmap.h"
#include "services/window/client/guest_region.h"
#include "services/window/client/window_server_client.h"
#include "services/window/display_mode.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/fbs_link.h"
#include "services/window/plugin/anim_dll.h"
#include "services/window/plugin/click_dll.h"
#include "services/window/plugin/graphics_piece.h"
#include "services/window/plugin/sprite.h"
#include "services/window/screen/dsa.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/bitmap_backed_canvas.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/window_server.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro::epoc {

namespace {

constexpr std::int32_t error_not_found = ws_error_not_found;
constexpr std::int32_t error_bad_argument = ws_error_bad_argument;
constexpr std::int32_t error_permission_denied = ws_error_permission_denied;

// Raw event types of opcode 57 that become key events.
constexpr std::uint8_t raw_key_down = 3;
constexpr std::uint8_t raw_key_up = 4;
// The bytes of the guest's bitmap record that a window-server bitmap reads.
constexpr std::int32_t double_click_interval_us = 500000;
constexpr std::int32_t double_click_distance = 20;

// One server-level record being run.
struct command_call {
    // References only: execute_command builds this on its stack for one handler call, so a handler
    // must not keep it, or a pointer to it, after returning.
    window_server_client &client;
    window_server &server;
    service::ipc_context &ctx;
    ws_cmd &cmd;

    // A payload field that has to be there. Handlers return without completing when this is empty,
    // so they count on required having completed the request. They ask for the furthest field and
    // then dereference the nearer ones unchecked: a payload that holds a 32-bit word at 12 also
    // holds those at 0, 4 and 8. A handler that reads a new field further out must move the check
    // there.
    template <typename T>
    std::optional<T> need(std::size_t offset) {
        return cmd.required<T>(ctx, offset);
    }
    // Writes the value to argument 1 but does not finish the request; the handler still has to
    // call complete, and does so after the reply is in place.
    template <typename T>
    void reply(const T &value) {
        ctx.answer(1, value);
    }
    void complete(std::int32_t code) { ctx.complete(code); }
    kernel_system &kern() { return *server.get_kernel(); }
};

using command_handler = void (*)(command_call &);

// Whether the sender passes the policy for sending input events. The handlers that inject keys ask
// this before they look at the payload.
bool sender_may_send_events(command_call &c) {
    return c.ctx.check_sender_policy(sw_event_policy());
}

// The window group with that id on any screen, among groups with a client.
window *find_group(command_call &c, std::uint32_t id) {
    return c.server.find_window_group(id).first;
}

// The group itself, for what only window groups carry (names, messages).
window_group *find_group_object(command_call &c, std::uint32_t id) {
    // A cast of a null pointer gives null, so an unknown id and a window of another class look the
    // same to the callers.
    return dynamic_cast<window_group *>(find_group(c, id));
}

// Logs a miss but leaves the request open: the caller chooses the error and must complete with it.
window *find_group_or_log(command_call &c, std::int32_t id) {
    window *group = find_group(c, static_cast<std::uint32_t>(id));
    if (!group) {
        LOG_TRACE(service_window, "Can't find group with id {}", id);
    }
    return group;
}

// Completes with the new object's handle, or no memory when the table is full.
void add_created(command_call &c, std::unique_ptr<window_client_obj> obj) {
    // The client's table takes ownership of the object. A handle of 0 is its sign of failure, so a
    // completion of 0 does not come from here.
    const std::uint32_t handle = c.client.add_object(std::move(obj));
    c.complete(handle ? static_cast<std::int32_t>(handle) : ws_error_no_memory);
}

// Accepted and ignored.
void accept(command_call &c) {
    c.complete(0);
}

void restore_key(command_call &c) {
    LOG_WARN(service_window, "Unknown restore key op.");
    c.complete(error_not_supported);
}

void compute_mode(command_call &c) {
    LOG_TRACE(service_window, "Setting compute mode not supported, instead stubbed");
    // Unlike restore_key, which is refused, this tells the guest that the call succeeded, although
    // no state changes.
    c.complete(0);
}

// Event, redraw and priority-key queues

void event_ready(command_call &c) {
    // There is no completion here: request_notification receives the context, and the request ends
    // through it. The same holds for the redraw and priority-key requests, which differ only in
    // the queue they name. A complete call added here would end the wait at once.
    c.client.request_notification(c.ctx, &c.cmd, notify_queue::events);
}

void cancel_event_ready(command_call &c) {
    // Two requests are involved. The waiting one is left to the queue's cancel_notification, and
    // this one completes with 0 whether or not anything was waiting.
    c.client.events.cancel_notification();
    c.complete(0);
}

void get_event(command_call &c) {
    // An event is taken from the queue only when it can be handed over.
    if (!c.ctx.can_answer(1, sizeof(event), true)) {
        // Nothing is completed on this path, so the refusal is left to can_answer, which has the
        // context.
        return;
    }
    // The check above and the answer below both pass true, the flag that allows a shortened reply.
    // They have to agree: with a laxer check an event could leave the queue and then fail to reach
    // the guest.
    const event evt = c.client.events.get_event();
    // The one reply cut to the descriptor: older clients read events into shorter buffers.
    c.ctx.answer(1, &evt, sizeof(evt), true);
    c.complete(0);
}

void purge_pointer_events(command_call &c) {
    LOG_TRACE(service_window, "Purge pointer events stubbed");
    c.complete(0);
}

void redraw_ready(command_call &c) {
    c.client.request_notification(c.ctx, &c.cmd, notify_queue::redraws);
}

void cancel_redraw_ready(command_call &c) {
    c.client.redraws.cancel_notification();
    c.complete(0);
}

void get_redraw(command_call &c) {
    c.reply(c.client.redraws.get_redraw());
    c.complete(0);
}

void priority_key_ready(command_call &c) {
    c.client.request_notification(c.ctx, &c.cmd, notify_queue::priority_keys);
}

// Settings

void set_keyboard_repeat_rate(command_call &c) {
    // The word at 4 is asked for first. If the payload reaches that far, the word at 0 is there
    // too, which is why it is dereferenced without a check of its own.
    const std::optional<std::uint32_t> interval = c.need<std::uint32_t>(4);
    if (!interval) {
        return;
    }
    c.server.set_key_repeat_rate(*c.cmd.field<std::uint32_t>(0), *interval);
    c.complete(0);
}

void get_keyboard_repeat_rate(command_call &c) {
    // The reply is two 32-bit words, 8 bytes in all, with the delay first and the interval second.
    // Each is cast on its own so the layout does not depend on the types of the server's fields.
    const std::int32_t rates[2] = {static_cast<std::int32_t>(c.server.key_repeat_delay),
        static_cast<std::int32_t>(c.server.key_repeat_interval)};
    c.reply(rates);
    c.complete(0);
}

void get_double_click_settings(command_call &c) {
    // The interval is in microseconds, so 500000 is half a second; the distance follows it. Both
    // are fixed values and not settings a guest can change here.
    const std::int32_t settings[2] = {double_click_interval_us, double_click_distance};
    c.reply(settings);
    c.complete(0);
}

// Object creation

void create_window_group(command_call &c) {
    // The payload holds the client's handle at 0 and the focusable flag at 4. A longer one adds
    // the parent's handle at 8 and a screen device's handle at 12; with 8 bytes or fewer the group
    // goes under the root of the focus screen.
    const std::optional<std::uint32_t> handle = c.need<std::uint32_t>(0);
    if (!handle || !c.need<std::int32_t>(4)) {
        return;
    }
    const bool focusable = *c.cmd.field<std::int32_t>(4) != 0;
    // Called for its effect and not its result, ahead of get_focus_screen. Other handlers that
    // need the focus screen use the same order; keep it when moving code.
    c.server.get_screens();
    screen *scr = c.server.get_focus_screen();
    if (!scr) {
        LOG_ERROR(service_window, "No screen to make a window group on");
        c.complete(error_not_found);
        return;
    }
    window *parent = scr->root.get();
    screen_device *device = nullptr;
    if (c.cmd.payload_size > 8) {
        const std::int32_t device_handle = c.cmd.field<std::int32_t>(12).value_or(0);
        // A handle that is 0, negative or names an object of another class leaves device null, and
        // the client's primary device is used instead.
        if (device_handle > 0) {
            device = dynamic_cast<screen_device *>(c.client.get_object(static_cast<std::uint32_t>(device_handle)));
        }
        if (!device) {
            device = c.client.primary_device;
        }
        // The device's screen replaces the focus screen. This has to be settled before the parent
        // is looked up, because the fallback below takes the root of whichever screen was chosen.
        if (device && device->scr) {
            scr = device->scr;
        }
        const std::int32_t parent_handle = c.cmd.field<std::int32_t>(8).value_or(0);
        // Only a window can hold a group; any other object counts as none.
        parent = parent_handle ? dynamic_cast<window *>(c.client.get_object(static_cast<std::uint32_t>(parent_handle)))
                               : nullptr;
        if (!parent) {
            LOG_WARN(service_window, "Unable to find parent for new group with ID = 0x{:x}. Use root", parent_handle);
            parent = scr->root.get();
        }
    }
    std::unique_ptr<window_group> group = make_window_group(&c.client, scr, parent, *handle, focusable);
    // For a short payload no device has been looked up yet, so the primary one is tried here. A
    // client without any device still gets its group, with screen_device_handle left as the group
    // was made with.
    if (!device) {
        device = c.client.primary_device;
    }
    if (device) {
        group->screen_device_handle = device->client_handle;
    }
    add_created(c, std::move(group));
}

void create_window(command_call &c) {
    // The payload is four words: the parent's handle at 0, the client's own handle at 4, the
    // window type at 8 and the display mode at 12. The check at 12 covers them all.
    const std::optional<std::uint32_t> parent_handle = c.need<std::uint32_t>(0);
    if (!parent_handle || !c.need<std::int32_t>(12)) {
        return;
    }
    auto *parent = dynamic_cast<window *>(c.client.get_object(*parent_handle));
    if (!parent) {
        LOG_WARN(service_window, "Unable to find parent for new window with ID = 0x{:x}. Use root", *parent_handle);
        c.complete(error_bad_argument);
        return;
    }
    // The cast above accepts a window of any kind, such as a group's top canvas, so the kind is
    // tested separately. Groups and client windows are the two that may hold a new window.
    if (parent->kind != window_kind::group && parent->kind != window_kind::client) {
        LOG_ERROR(service_window, "The parent of window user must be a group or another user!");
        c.complete(error_bad_argument);
        return;
    }
    const std::uint32_t handle = *c.cmd.field<std::uint32_t>(4);
    const std::int32_t type = *c.cmd.field<std::int32_t>(8);
    screen *scr = parent->scr;
    auto mode = static_cast<std::uint32_t>(*c.cmd.field<std::int32_t>(12));
    // The guest's mode counts only when it is not 0 and the system version is not above epoc93fp2;
    // otherwise the window takes the screen's current mode. A parent without a screen leaves the
    // mode as it was sent.
    if (scr && (mode == 0 || c.kern().get_epoc_version() > epoc93fp2)) {
        mode = static_cast<std::uint32_t>(scr->display_mode);
    }
    // Under a group the window hangs from the group's top canvas.
    window *canvas_parent = parent;
    if (auto *group = dynamic_cast<window_group *>(parent); group && group->top) {
        canvas_parent = group->top.get();
    }
    std::unique_ptr<window_client_obj> canvas;
    switch (type) {
    case 0:
        canvas = std::make_unique<redraw_msg_canvas>(&c.client, scr, canvas_parent, mode, handle);
        break;
    case 1:
        canvas = std::make_unique<bitmap_backed_canvas>(&c.client, scr, canvas_parent, mode, handle);
        break;
    case 2:
        canvas = std::make_unique<blank_canvas>(&c.client, scr, canvas_parent, mode, handle);
        break;
    // No canvas has been made at this point, so an unknown type leaves the window tree and the
    // client's handle table as they were.
    default:
        LOG_ERROR(service_window, "Unimplemented window type {}!", type);
        c.complete(error_not_supported);
        return;
    }
    add_created(c, std::move(canvas));
}

void create_graphics_context(command_call &c) {
    add_created(c, std::make_unique<graphic_context>(&c.client, nullptr));
}

void create_animation_dll(command_call &c) {
    const std::optional<std::int32_t> length = c.need<std::int32_t>(0);
    if (!length) {
        return;
    }
    // The length counts 16-bit units, not bytes: a name of 5 units takes 10 bytes from offset 4,
    // so the payload must have at least 14. A negative length is caught before the cast, which
    // would turn it into a huge size.
    const std::uint8_t *units =
        *length < 0 ? nullptr : c.cmd.bytes(4, static_cast<std::size_t>(*length) * sizeof(char16_t));
    if (!units) {
        LOG_WARN(service_window, "Animation DLL name of {} units does not fit a payload of {} bytes", *length,
            c.cmd.payload_size);
        c.complete(error_bad_argument);
        return;
    }
    std::u16string name(static_cast<std::size_t>(*length), u'\0');
    // Copied rather than read in place, since the payload need not be aligned for char16_t.
    std::memcpy(name.data(), units, name.size() * sizeof(char16_t));
    // An unknown name is not an error. The object is made with a null factory and the guest
    // receives a handle for it as usual.
    anim_executor_factory *factory = find_anim_executor_factory(c.server.anim_executor_factories, name);
    if (!factory) {
        LOG_TRACE(service_window, "Create ANIMDLL for {}, stubbed object", common::utf16_to_utf8_replacing(name));
    }
    add_created(c, std::make_unique<anim_dll>(&c.client, nullptr, factory));
}

void create_screen_device(command_call &c) {
    LOG_INFO(service_window, "Create screen device.");
    // Both words are optional: an empty payload selects screen 0, and a payload of fewer than 8
    // bytes gives a value of 0 for the second word.
    const std::int32_t number = c.cmd.payload_size > 0 ? c.cmd.field<std::int32_t>(0).value_or(0) : 0;
    screen *scr = c.server.get_screen_object(number);
    if (!scr) {
        LOG_ERROR(service_window, "Can't find screen object with number {}", number);
        c.complete(error_not_found);
        return;
    }
    const std::uint32_t value = c.cmd.payload_size > 7 ? c.cmd.field<std::uint32_t>(4).value_or(0) : 0;
    auto device = std::make_unique<screen_device>(&c.client, scr, value);
    // Taken before the move, after which device is null. The pointer is stored as primary_device
    // only once the table has accepted the object, so a refused device is not left behind there.
    // This is why add_created, which completes at once, is not used here.
    screen_device *made = device.get();
    const std::uint32_t handle = c.client.add_object(std::move(device));
    if (!handle) {
        c.complete(ws_error_no_memory);
        return;
    }
    // The first device a client makes becomes its primary one, and later ones do not replace it
    // while it is set. create_window_group and get_default_owning_window fall back on it.
    if (!c.client.primary_device) {
        c.client.primary_device = made;
    }
    c.complete(static_cast<std::int32_t>(handle));
}

void create_sprite(command_call &c) {
    // The payload holds the window's handle at 0 and the position at 4 and 8, so the check at 8
    // covers all three words.
    const std::optional<std::uint32_t> handle = c.need<std::uint32_t>(0);
    if (!handle || !c.need<std::int32_t>(8)) {
        return;
    }
    // The sprite hangs on a window: an object of another kind is refused like a missing one.
    auto *win = dynamic_cast<window *>(c.client.get_object(*handle));
    if (!win) {
        LOG_WARN(service_window, "Window handle is invalid! Abort");
        c.complete(error_bad_argument);
        return;
    }
    const vec2 position(*c.cmd.field<std::int32_t>(4), *c.cmd.field<std::int32_t>(8));
    add_created(c, std::make_unique<sprite>(&c.client, win->scr, win, position));
}

void create_pointer_cursor(command_call &c) {
    // The same class as create_sprite makes, but with no screen, no window and the origin as its
    // position. No payload is read.
    add_created(c, std::make_unique<sprite>(&c.client, nullptr, nullptr, vec2(0, 0)));
}

void create_bitmap(command_call &c) {
    const std::optional<std::uint32_t> handle = c.need<std::uint32_t>(0);
    if (!handle) {
        return;
    }
    // The handle can mean two things: the id of an object in the font and bitmap server, or the
    // guest address of a bitmap record. The id is tried first, so a value that would fit both is
    // taken as an id. Without that server, the address is the one way left.
    fbs_object_lookup *fbs = c.server.get_fbs_server();
    ref_count_object *object = fbs ? fbs->find_object_by_id(*handle) : nullptr;
    if (object) {
        // A font, or any other object that is not a bitmap, has no record.
        if (!fbs->bitmap_record(object)) {
            LOG_WARN(service_window, "Handle 0x{:X} names a server object that is not a bitmap", *handle);
            c.complete(error_bad_handle);
            return;
        }
    } else if (!c.server.get_bitmap_cache().resolves(bitmap_source::at_guest(*handle))) {
        // Not a bitmap the server knows: the value is the guest address of a bitmap record,
        // which, with all of its pixel data, must lie in readable memory.
        LOG_WARN(service_window, "Bitmap handle 0x{:X} names no bitmap and no readable bitmap record", *handle);
        c.complete(error_bad_handle);
        return;
    }
    // The bitmap is tied either to the server object or to the guest address: the address is
    // passed as 0 when an object was found, and the object is null when the address is used.
    add_created(c, std::make_unique<wsbitmap>(&c.client, object ? 0 : *handle, object));
}

void create_dsa(command_call &c) {
    add_created(c, std::make_unique<dsa>(&c.client));
}

void create_click_dll(command_call &c) {
    LOG_TRACE(service_window, "Create CLICKDLL (button click sound plugin), stubbed object");
    add_created(c, std::make_unique<click_dll>(&c.client, nullptr));
}

void create_graphic_drawer(command_call &c) {
    LOG_TRACE(service_window, "Create graphic drawer stubbed!");
    add_created(c, std::make_unique<graphics_piece>(&c.client, nullptr));
}

// Window group queries

void count_groups(command_call &c, std::int32_t priority) {
    // A priority of -1 means any, which is how count_all_groups uses it; a guest that sends -1
    // itself gets the same count. The 0 is the screen number, so these counts cover screen 0.
    c.complete(static_cast<std::int32_t>(c.server.get_window_group_count(priority, 0)));
}

void count_groups_of_priority(command_call &c) {
    if (const std::optional<std::int32_t> priority = c.need<std::int32_t>(0)) {
        count_groups(c, *priority);
    }
}

void count_all_groups(command_call &c) {
    count_groups(c, -1);
}

// Lists ids, or id pairs, of the screen's groups. The reply is as long as the capacity asks
// but no longer than argument 1 can hold, so a huge capacity allocates nothing large; the
// completion still counts every group the capacity lets through.
void list_groups(command_call &c, bool any_priority, bool pairs) {
    // The payload holds the priority at 0, the capacity at 4 and, if it is longer than 8 bytes,
    // the screen number at 8. The word at 0 must be present even when any_priority makes the
    // handler ignore it.
    const std::optional<std::int32_t> capacity = c.need<std::int32_t>(4);
    if (!capacity) {
        return;
    }
    const std::int32_t priority = any_priority ? -1 : *c.cmd.field<std::int32_t>(0);
    std::int32_t screen_number = 0;
    // Exactly 8 bytes means that no screen was named, and screen 0 is used. Anything longer must
    // hold the whole number: a payload of 10 bytes is refused.
    if (c.cmd.payload_size != 8) {
        const std::optional<std::int32_t> number = c.need<std::int32_t>(8);
        if (!number) {
            return;
        }
        screen_number = *number;
    }
    if (*capacity < 0) {
        LOG_WARN(service_window, "Window group list with a negative capacity {}", *capacity);
        c.complete(error_bad_argument);
        return;
    }
    const auto wanted = static_cast<std::uint32_t>(*capacity);
    // A capacity of 0 asks just for the number of groups, so nothing is written to argument 1.
    if (wanted == 0) {
        c.complete(static_cast<std::int32_t>(c.server.get_window_group_count(priority, screen_number)));
        return;
    }
    const std::uint32_t entry_words = pairs ? 2 : 1;
    // Counted in whole entries: an argument of 20 bytes has room for 5 ids, or for 2 pairs with 4
    // bytes left over.
    const std::uint64_t room = c.ctx.get_argument_max_data_size(1) / (entry_words * sizeof(std::uint32_t));
    const auto entries = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, room));
    // Zero-filled because the whole vector is sent back, not just the part that was found: with 3
    // groups and 5 entries, the last 2 reach the guest as zeros.
    std::vector<std::uint32_t> ids(static_cast<std::size_t>(entries) * entry_words, 0);
    std::uint32_t found = 0;
    if (entries > 0) {
        found = pairs ? c.server.get_window_group_list_and_chain(ids.data(), entries, priority, screen_number)
                      : c.server.get_window_group_list(ids.data(), entries, priority, screen_number);
    }
    // A reply that filled up before the capacity did: the groups beyond it still count.
    if (found == entries && entries < wanted) {
        // With 10 groups, a capacity of 8 and room for 5, found goes from 5 to 8 while the reply
        // holds 5 entries. When argument 1 has no room at all, entries and found are both 0, and
        // the count is taken here as well.
        found = std::min(wanted, c.server.get_window_group_count(priority, screen_number));
    }
    c.ctx.answer(1, ids.data(),
        static_cast<std::uint32_t>(ids.size() * sizeof(std::uint32_t)));
    c.complete(static_cast<std::int32_t>(found));
}

void list_groups_of_priority(command_call &c) {
    list_groups(c, false, false);
}

void list_all_groups(command_call &c) {
    list_groups(c, true, false);
}

void list_groups_and_parents_of_priority(command_call &c) {
    list_groups(c, false, true);
}

void list_all_groups_and_parents(command_call &c) {
    list_groups(c, true, true);
}

void set_group_ordinal_position(command_call &c) {
    const std::optional<std::int32_t> position = c.need<std::int32_t>(4);
    if (!position) {
        return;
    }
    window *group = find_group(c, *c.cmd.field<std::uint32_t>(0));
    if (!group) {
        LOG_WARN(service_window, "No window group with id {} to move", *c.cmd.field<std::uint32_t>(0));
        c.complete(error_bad_argument);
        return;
    }
    group->set_position(*position);
    c.complete(0);
}

void get_group_client_handle(command_call &c) {
    if (const std::optional<std::int32_t> id = c.need<std::int32_t>(0)) {
        window *group = find_group_or_log(c, *id);
        c.complete(group ? static_cast<std::int32_t>(group->client_handle) : error_not_found);
    }
}

void get_group_priority(command_call &c) {
    if (const std::optional<std::int32_t> id = c.need<std::int32_t>(0)) {
        window *group = find_group_or_log(c, *id);
        c.complete(group ? group->priority : error_not_found);
    }
}

void get_group_thread_id(command_call &c) {
    const std::optional<std::int32_t> id = c.need<std::int32_t>(0);
    if (!id) {
        return;
    }
    window *group = find_group_or_log(c, *id);
    if (!group) {
        c.complete(error_not_found);
        return;
    }
    // The client pointer is used unchecked because find_group returns just groups that have a
    // client. Ids are 64 bits wide inside the emulator, but an EKA1 guest is sent 4 bytes and a
    // later one 8.
    const std::uint64_t thread_id = group->client->get_client_thread_id();
    if (c.kern().is_eka1()) {
        c.reply(static_cast<std::uint32_t>(thread_id));
    } else {
        c.reply(thread_id);
    }
    c.complete(0);
}

// The group a search by name or thread starts from: the first one, or the one after the
// group with the previous id.
std::optional<window *> search_start(command_call &c, std::int32_t previous) {
    // There are three outcomes. A window is where the search starts; a null window means that the
    // previous group was the last, so the caller's loop finds nothing and completes with not
    // found. An empty optional means the request has already been completed here, and the caller
    // must return without completing again.
    if (previous == 0) {
        return c.server.first_window_group();
    }
    window *group = find_group(c, static_cast<std::uint32_t>(previous));
    if (!group) {
        LOG_ERROR(service_window, "Previous group sibling not found with id {}", previous);
        c.complete(error_not_found);
        return std::nullopt;
    }
    // The previous group itself is skipped, so a guest can step through all matches by sending
    // back each id it receives, beginning with 0.
    return group->sibling;
}

void find_group_by_thread(command_call &c) {
    // The kernel decides the layout. The previous id is at 0 in both, but the thread id is a
    // 32-bit word at 4 on EKA1 and a 64-bit value at 8 on later kernels, where the 4 bytes between
    // are not read.
    const bool eka1 = c.kern().is_eka1();
    std::optional<std::uint64_t> thread_id;
    if (eka1) {
        thread_id = c.need<std::uint32_t>(4);
    } else {
        thread_id = c.need<std::uint64_t>(8);
    }
    if (!thread_id) {
        return;
    }
    const std::optional<window *> start = search_start(c, *c.cmd.field<std::int32_t>(0));
    if (!start) {
        return;
    }
    for (window *w = *start; w; w = w->sibling) {
        // The sibling chain is walked as it stands, so windows that are not groups and groups
        // without a client have to be passed over before the client is used.
        if (w->kind != window_kind::group || !w->client) {
            continue;
        }
        if (w->client->get_client_thread_id() == *thread_id) {
            c.complete(static_cast<std::int32_t>(w->id));
            return;
        }
    }
    c.complete(error_not_found);
}

void get_group_name(command_call &c) {
    // The payload holds the group's id at 0 and the largest number of 16-bit units wanted at 4.
    const std::optional<std::int32_t> most = c.need<std::int32_t>(4);
    if (!most) {
        return;
    }
    window_group *group = find_group_object(c, *c.cmd.field<std::uint32_t>(0));
    if (!group) {
        LOG_TRACE(service_window, "Can't find group with id {}", *c.cmd.field<std::int32_t>(0));
        c.complete(error_bad_argument);
        return;
    }
    // A group without a name completes with not ready, which lets the guest tell it from an
    // unknown id, answered above with bad argument.
    if (group->name.empty()) {
        c.complete(error_not_ready);
        return;
    }
    // A name of 9 units with a maximum of 5 is cut to its first 5. A negative maximum counts as 0
    // and gives an empty text; without that step the cast would make it huge and lift the limit.
    const std::size_t units = std::min<std::size_t>(group->name.size(), static_cast<std::size_t>(std::max(*most, 0)));
    c.ctx.answer_text(1, group->name.substr(0, units));
    c.complete(0);
}

// The result is 0 when there is no screen or nothing on it has the focus. search_start also reads
// 0 as no group.
std::int32_t focus_group_id(const screen *scr) {
    return scr && scr->focus ? static_cast<std::int32_t>(scr->focus->id) : 0;
}

void get_focus_group(command_call &c) {
    c.server.get_screens();
    screen *scr = c.server.get_focus_screen();
    // An empty payload keeps the focus screen. A number that names no screen is an error here,
    // whereas get_screen_colour_info falls back to the focus screen for it.
    if (c.cmd.payload_size > 0) {
        const std::optional<std::int32_t> number = c.need<std::int32_t>(0);
        if (!number) {
            return;
        }
        scr = c.server.get_screen_object(*number);
        if (!scr) {
            LOG_ERROR(service_window, "Invalid screen number {}", *number);
            c.complete(error_bad_argument);
            return;
        }
    }
    c.complete(focus_group_id(scr));
}

void get_default_owning_window(command_call &c) {
    c.server.get_screens();
    // The screen of the client's primary device is preferred, and the focus screen serves clients
    // without one. Both are just the default for when the payload names no screen.
    screen *scr = c.client.primary_device && c.client.primary_device->scr ? c.client.primary_device->scr
                                                                          : c.server.get_focus_screen();
    // Read with field and not need, since the number is optional: a missing or negative one keeps
    // the screen chosen above. A number of 0 or more must name an existing screen.
    const std::optional<std::int32_t> number = c.cmd.field<std::int32_t>(0);
    if (number && *number >= 0) {
        scr = c.server.get_screen_object(*number);
        if (!scr) {
            LOG_ERROR(service_window, "Invalid screen number {}", *number);
            c.complete(error_bad_argument);
            return;
        }
    }
    c.complete(scr && scr->default_owning_group ? static_cast<std::int32_t>(scr->default_owning_group->id) : 0);
}

void find_group_by_name(command_call &c) {
    // The payload holds the previous id at 0, an offset into the names at 4, the pattern's length
    // in units at 8 and the pattern itself from 12. A pattern of 6 units thus needs 24 bytes in
    // all.
    const std::optional<std::int32_t> length = c.need<std::int32_t>(8);
    if (!length) {
        return;
    }
    const std::int32_t offset = *c.cmd.field<std::int32_t>(4);
    const std::uint8_t *units =
        *length < 0 ? nullptr : c.cmd.bytes(12, static_cast<std::size_t>(*length) * sizeof(char16_t));
    if (!units || offset < 0) {
        LOG_WARN(service_window, "Group name pattern of {} units from offset {} does not fit a payload of {} bytes",
            *length, offset, c.cmd.payload_size);
        c.complete(error_bad_argument);
        return;
    }
    std::u16string pattern16(static_cast<std::size_t>(*length), u'\0');
    std::memcpy(pattern16.data(), units, pattern16.size() * sizeof(char16_t));
    // Each 16-bit unit is widened by itself, here and for the names below. Both sides have to be
    // converted alike, or characters outside the basic plane would not compare equal.
    const std::wstring pattern(pattern16.begin(), pattern16.end());
    const std::optional<window *> start = search_start(c, *c.cmd.field<std::int32_t>(0));
    if (!start) {
        return;
    }
    for (window *w = *start; w; w = w->sibling) {
        auto *group = w->kind == window_kind::group && w->client ? dynamic_cast<window_group *>(w) : nullptr;
        // An offset past the end of the name matches nothing.
        if (!group || static_cast<std::size_t>(offset) > group->name.size()) {
            continue;
        }
        // The offset drops the start of the name before matching: with 3, a group named abcMail is
        // tried as Mail. An offset equal to the length passes the check above, and an empty text
        // is tried.
        const std::wstring subject(group->name.begin() + offset, group->name.end());
        if (common::match_wildcard_wstr_view(subject, pattern, true)) {
            c.complete(static_cast<std::int32_t>(group->id));
            return;
        }
    }
    c.complete(error_not_found);
}

void send_message_to_group(command_call &c) {
    // The payload holds the group's id at 0, a uid at 4, the message's length at 8 and the guest
    // address of its descriptor at 12.
    const std::optional<std::uint32_t> address = c.need<std::uint32_t>(12);
    if (!address) {
        return;
    }
    const std::uint32_t id = *c.cmd.field<std::uint32_t>(0);
    const std::int32_t uid = *c.cmd.field<std::int32_t>(4);
    const std::int32_t length = *c.cmd.field<std::int32_t>(8);
    window_group *group = find_group_object(c, id);
    if (!group) {
        c.complete(error_not_found);
        return;
    }
    // The address belongs to the sending process, so the descriptor and its data are both resolved
    // through that process. With no sender process there is nothing to read, and the request ends
    // as a bad argument.
    kernel::process *pr = c.ctx.sender_process();
    // Descriptors are word-aligned records; another address names none.
    desc8 *message = pr && (*address & 3) == 0 ? resolve_desc<char>(pr, *address) : nullptr;
    // The length must lie within what the descriptor holds.
    const char *data = message && length >= 0 && static_cast<std::uint32_t>(length) <= message->get_length()
        ? message->get_pointer(pr)
        : nullptr;
    if (!data) {
        LOG_WARN(service_window, "Message of {} bytes at 0x{:X} cannot be read", length, *address);
        c.complete(error_bad_argument);
        return;
    }
    // The message is queued before the event is sent, because the event carries no contents: its
    // data is the group's id, the uid and the length, and the bytes are collected through
    // fetch_group_message. In the other order a client could be told of a message that the queue
    // then refused.
    if (!group->queue_message(reinterpret_cast<const std::uint8_t *>(data), static_cast<std::size_t>(length))) {
        LOG_WARN(service_window, "Window group {} holds {} messages of {} bytes; refusing one of {} bytes", id,
            group->messages.size(), group->queued_message_bytes, length);
        c.complete(ws_error_no_memory);
        return;
    }
    event evt;
    evt.type = static_cast<std::uint32_t>(event_code::message_ready);
    evt.time = c.kern().home_time();
    const std::int32_t details[3] = {static_cast<std::int32_t>(id), uid, length};
    std::memcpy(evt.data, details, sizeof(details));
    c.server.send_event_to_window_group(group, evt);
    c.complete(0);
}

void fetch_group_message(command_call &c) {
    const std::optional<std::uint32_t> id = c.need<std::uint32_t>(0);
    if (!id) {
        return;
    }
    window_group *group = find_group_object(c, *id);
    if (!group) {
        c.complete(error_not_found);
        return;
    }
    // Tested before the queue is touched, so a request without a usable descriptor does not cost
    // the group a message.
    if (!c.ctx.get_descriptor_argument_ptr(1)) {
        c.complete(error_bad_argument);
        return;
    }
    // The room offered is the descriptor's current length; no more than the message is taken.
    const std::uint64_t offered = c.ctx.get_argument_data_size(1);
    // A descriptor of length 10 and a waiting message of 24 bytes give a length of 10; a
    // descriptor of 40 gives 24. An empty queue counts as 0 bytes, so the request can still
    // complete with 0 and an empty reply.
    const std::size_t waiting = group->messages.empty() ? 0 : group->messages.front().size();
    std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(offered, waiting));
    // A message is taken from the queue only when it can be handed over.
    if (!c.ctx.can_answer(1, length)) {
        return;
    }
    std::vector<std::uint8_t> copy(length);
    group->get_next_message(copy.data(), length);
    c.ctx.answer(1, copy.data(), length);
    c.complete(0);
}

void send_event_to_group(command_call &c) {
    const std::optional<std::int32_t> id = c.need<std::int32_t>(0);
    if (!id) {
        return;
    }
    // The event starts at 8 and must be there in full; the word at 4 is not read. This is checked
    // before the group is looked up, so a short payload is reported as such even for an unknown
    // id. refuse_short_payload gets the total size needed and is left to complete the request.
    const std::uint8_t *raw = c.cmd.bytes(8, sizeof(event));
    if (!raw) {
        c.cmd.refuse_short_payload(c.ctx, 8 + sizeof(event));
        return;
    }
    window *group = find_group(c, static_cast<std::uint32_t>(*id));
    if (!group) {
        c.complete(error_not_found);
        return;
    }
    event evt;
    // Copied out because the payload need not be aligned for an event.
    std::memcpy(&evt, raw, sizeof(evt));
    c.server.send_event_to_window_group(group, evt);
    c.complete(0);
}

void send_event_to_all_groups(command_call &c, bool once_per_client) {
    // The event sits at 8, as for a single group, so both records share one layout, but the words
    // before it are not read. The two opcodes that lead here differ only in once_per_client.
    const std::uint8_t *raw = c.cmd.bytes(8, sizeof(event));
    if (!raw) {
        c.cmd.refuse_short_payload(c.ctx, 8 + sizeof(event));
        return;
    }
    event evt;
    std::memcpy(&evt, raw, sizeof(evt));
    c.server.send_event_to_all_window_groups(evt, once_per_client);
    c.complete(0);
}

void send_event_to_every_group(command_call &c) {
    send_event_to_all_groups(c, false);
}

void send_event_to_one_group_per_client(command_call &c) {
    send_event_to_all_groups(c, true);
}

// Input

void add_raw_event(command_call &c) {
    // Asked before the payload is read, so a sender without permission gets the same answer
    // whatever it sent.
    if (!sender_may_send_events(c)) {
        c.complete(error_permission_denied);
        return;
    }
    const std::optional<std::uint8_t> type = c.need<std::uint8_t>(0);
    // The type is a single byte at 0 and the scan code a word at 8. A payload too short for the
    // scan code is refused even when the type is one that is ignored below.
    if (!type || !c.need<std::int32_t>(8)) {
        return;
    }
    if (*type != raw_key_down && *type != raw_key_up) {
        LOG_TRACE(service_window, "Add raw event stubbed, event type {}", *type);
        c.complete(0);
        return;
    }
    event evt;
    evt.type = static_cast<std::uint32_t>(*type == raw_key_down ? event_code::key_down : event_code::key_up);
    evt.time = c.kern().universal_time();
    evt.key_evt.scancode = *c.cmd.field<std::uint32_t>(8);
    // Goes through the key dispatcher, whereas simulate_key_event chooses the receiving window
    // itself.
    c.server.key_dispatcher.dispatch(evt);
    c.complete(0);
}

void get_modifier_state(command_call &c) {
    c.complete(static_cast<std::int32_t>(c.server.key_dispatcher.modifiers()));
}

void simulate_key_event(command_call &c) {
    if (!sender_may_send_events(c)) {
        c.complete(error_permission_denied);
        return;
    }
    // Four words are required. The key code at 0, the scan code at 4 and the modifiers at 8 are
    // used; repeats is set to 0 whatever the fourth word holds.
    if (!c.need<std::int32_t>(12)) {
        return;
    }
    const std::uint32_t key_code = *c.cmd.field<std::uint32_t>(0);
    const std::uint32_t modifiers = *c.cmd.field<std::uint32_t>(8);
    event evt;
    evt.type = static_cast<std::uint32_t>(event_code::key);
    evt.time = c.kern().universal_time();
    evt.key_evt.code = key_code;
    evt.key_evt.scancode = *c.cmd.field<std::uint32_t>(4);
    evt.key_evt.modifier = modifiers;
    evt.key_evt.repeats = 0;
    c.server.get_screens();
    screen *focus_screen = c.server.get_focus_screen();
    window *target = focus_screen ? focus_screen->focus : nullptr;
    if (const std::vector<event_capture_key_notifier> *captures = c.server.key_captures.find(key_code)) {
        // The highest priority among the key captures that the modifiers satisfy; the first in
        // storage order among equals.
        const event_capture_key_notifier *best = nullptr;
        for (const event_capture_key_notifier &capture : *captures) {
            // The mask selects the modifiers that matter and the value says how they must be set:
            // with mask 0x30 and value 0x10, modifiers of 0x13 fit and 0x30 do not. Captures of
            // another kind can share the list and are passed over. The strict comparison keeps the
            // earlier capture when priorities are equal.
            if (capture.kind == capture_kind_key && (modifiers & capture.modifier_mask) == capture.modifier_value &&
                (!best || capture.priority > best->priority)) {
                best = &capture;
            }
        }
        target = best ? best->group : nullptr;
    }
    // With no focus window and no capture for the key, the event goes nowhere and the request
    // still completes with 0.
    if (target) {
        c.server.send_event_to_window_group(target, evt);
    }
    c.complete(0);
}

// Screens

screen *screen_or_focus(command_call &c, std::optional<std::int32_t> number) {
    // A missing number and one that names no screen both lead to the focus screen. The result can
    // still be null, so callers have to test it.
    screen *scr = number ? c.server.get_screen_object(*number) : nullptr;
    return scr ? scr : c.server.get_focus_screen();
}

void get_screen_colour_info(command_call &c) {
    c.server.get_screens();
    screen *scr = screen_or_focus(c, c.cmd.field<std::int32_t>(0));
    // The reply is three 32-bit words in this order: colours, greys, mode. Without a screen it
    // goes out as zeros, since the members start at 0 and are filled only when one was found.
    struct {
        std::int32_t colours = 0;
        std::int32_t greys = 0;
        std::int32_t mode = 0;
    } info;
    if (scr) {
        const auto [colours, greys] = scr->get_max_num_colors();
        info.colours = static_cast<std::int32_t>(colours);
        info.greys = static_cast<std::int32_t>(greys);
        info.mode = scr->display_mode;
    }
    c.reply(info);
    c.complete(0);
}

void get_colour_mode_list(command_call &c) {
    const std::optional<std::int32_t> number = c.need<std::int32_t>(0);
    if (!number) {
        return;
    }
    screen *scr = c.server.get_screen_object(*number);
    if (!scr) {
        LOG_ERROR(service_window, "Can't find requested screen {}, use focus one", *number);
        scr = c.server.get_focus_screen();
    }
    const std::int32_t mode = scr ? scr->display_mode : 0;
    // The list is a bit mask with just the current mode in it: mode 1 gives 1 and mode 8 gives
    // 128. The range test keeps the shift between 0 and 31, the widths a 32-bit value allows, and
    // the unsigned 1 lets mode 32 reach the top bit. Without a screen the mode is 0, and so is the
    // mask.
    c.complete(mode >= 1 && mode <= 32 ? static_cast<std::int32_t>(1u << (mode - 1)) : 0);
}

void set_pointer_cursor_area(command_call &c) {
    // The payload is five words: the screen mode at 0, then left, top, right and bottom up to 16.
    // The area is stored as a position and a size, so corners of 10, 20, 110 and 70 become 100 by
    // 50 at 10, 20.
    const std::optional<std::int32_t> bottom = c.need<std::int32_t>(16);
    if (!bottom) {
        return;
    }
    const std::int32_t mode = *c.cmd.field<std::int32_t>(0);
    const std::int32_t left = *c.cmd.field<std::int32_t>(4);
    const std::int32_t top = *c.cmd.field<std::int32_t>(8);
    const std::int32_t right = *c.cmd.field<std::int32_t>(12);
    // The area belongs to screen 0 whichever screen has the focus. If there is no such screen,
    // nothing is stored and the request still completes with 0.
    if (screen *scr = c.server.get_screen_object(0)) {
        // One area per mode the screen has: any other number would only grow the table.
        if (!scr->mode_info(mode)) {
            LOG_WARN(service_window, "Pointer cursor area for screen mode {}, which the screen does not have", mode);
            c.complete(error_bad_argument);
            return;
        }
        // The corners are guest data: their difference is taken without signed overflow.
        scr->pointer_cursor_areas[mode] = guest_rect{left, top, right, *bottom}.to_rect();
    }
    c.complete(0);
}

void set_pointer_cursor_mode(command_call &c) {
    const std::optional<std::int32_t> mode = c.need<std::int32_t>(0);
    if (!mode) {
        return;
    }
    // Only the client that owns the focus group may change it.
    c.server.get_screens();
    screen *focus_screen = c.server.get_focus_screen();
    const window *focus = focus_screen ? focus_screen->focus : nullptr;
    // With no focus window there is no owner to compare with, so that case is refused too.
    if (!focus || focus->client != &c.client) {
        c.complete(error_permission_denied);
        return;
    }
    // One value for the whole server: get_pointer_cursor_mode reads this same field for any
    // client, with no check of the focus.
    c.server.pointer_cursor_mode = *mode;
    c.complete(0);
}

void get_pointer_cursor_mode(command_call &c) {
    c.complete(c.server.pointer_cursor_mode);
}

void set_pointer_cursor_position(command_call &c) {
    const std::optional<std::int32_t> y = c.need<std::int32_t>(4);
    if (!y) {
        return;
    }
    // Applies to screen 0, like the cursor area, and completes with 0 even when that screen is
    // missing. The point is stored as sent.
    if (screen *scr = c.server.get_screen_object(0)) {
        scr->pointer_cursor_position = vec2(*c.cmd.field<std::int32_t>(0), *y);
    }
    c.complete(0);
}

void get_focus_screen(command_call &c) {
    c.server.get_screens();
    screen *scr = c.server.get_focus_screen();
    c.complete(scr ? static_cast<std::int32_t>(scr->number) : 0);
}

// Completes each group's waiting redraw-ready request; canvases drop their stored drawing.
class window_clear_store_walker : public window_tree_walker {
public:
    bool do_it(window *win) override {
        if (win->kind == window_kind::group && win->client) {
            // The queue belongs to the client and not to the group, so a client with two groups
            // gets this call twice in one walk.
            win->client->redraws.notify_if_waiting();
        } else if (win->kind == window_kind::client) {
            auto *canvas = dynamic_cast<canvas_base *>(win);
            // The client kind covers several canvas classes, so the canvas's own kind is needed as
            // well: only those of the redraw-storing kind have a store to drop.
            if (canvas && canvas->ckind == canvas_kind::redraw_storing) {
                canvas->clear_redraw_store();
            }
        }
        return false;
    }
};

void clear_all_redraw_stores(command_call &c) {
    window_clear_store_walker walker;
    // Each screen's tree is walked from its root, so this reaches the windows of all clients and
    // not just those of the caller.
    for (screen *scr = c.server.get_screens(); scr; scr = scr->next.get()) {
        scr->root->walk_tree(walker, window_tree_walk_style::walk_descendants);
    }
    c.complete(0);
}

void get_number_of_screens(command_call &c) {
    std::int32_t count = 0;
    for (screen *scr = c.server.get_screens(); scr; scr = scr->next.get()) {
        const vec2 size = scr->size();
        // A screen whose size has -1 in either direction is left out of the count, though it stays
        // in the list.
        if (size.x != -1 && size.y != -1) {
            count++;
        }
    }
    c.complete(count);
}

struct command_row {
    // In the newer numbering, as renumber_server_opcode returns it, not as an old client sends it.
    std::uint16_t opcode;
    command_handler run;
};

// Every server-level opcode with a handler of its own; all others are not supported.
constexpr command_row command_rows[] = {
    {1, accept},
    {3, restore_key},
    {4, compute_mode},
    {5, event_ready},
    {6, cancel_event_ready},
    {7, get_event},
    {8, purge_pointer_events},
    {9, redraw_ready},
    {10, cancel_redraw_ready},
    {11, get_redraw},
    {12, priority_key_ready},
    {17, set_keyboard_repeat_rate},
    {18, get_keyboard_repeat_rate},
    {19, accept},
    {20, get_double_click_settings},
    {21, create_window_group},
    {22, create_window},
    {23, create_graphics_context},
    {24, create_animation_dll},
    {25, create_screen_device},
    {26, create_sprite},
    {27, create_pointer_cursor},
    {30, create_bitmap},
    {31, count_groups_of_priority},
    {32, count_all_groups},
    {33, list_groups_of_priority},
    {34, list_all_groups},
    {35, set_group_ordinal_position},
    {36, get_group_client_handle},
    {37, get_group_priority},
    {38, get_group_thread_id},
    {39, get_group_name},
    {40, get_focus_group},
    {41, get_default_owning_window},
    {42, send_event_to_group},
    {43, find_group_by_name},
    {44, find_group_by_thread},
    {45, accept},
    {51, get_modifier_state},
    {52, accept},
    {57, add_raw_event},
    {61, send_message_to_group},
    {63, get_screen_colour_info},
    {64, get_colour_mode_list},
    {65, simulate_key_event},
    {66, send_event_to_every_group},
    {68, set_pointer_cursor_area},
    {70, set_pointer_cursor_mode},
    {71, get_pointer_cursor_mode},
    {74, set_pointer_cursor_position},
    {76, accept},
    {79, fetch_group_message},
    {81, create_dsa},
    {84, create_click_dll},
    {85, send_event_to_one_group_per_client},
    {88, get_focus_screen},
    {89, list_groups_and_parents_of_priority},
    {90, list_all_groups_and_parents},
    {92, clear_all_redraw_stores},
    {93, create_graphic_drawer},
    {98, get_number_of_screens},
};

// One more than the highest opcode in command_rows, 98. A row with a larger opcode needs a larger
// size; until then the table below does not compile, because an index out of range is not allowed
// in a constant expression.
constexpr std::size_t command_table_size = 99;

// Built at compile time and indexed by opcode, so finding a handler is a single array access. The
// slots start as null, and those without a row stay so, which execute_command takes as not
// supported. Two rows with the same opcode would compile, and the later one would win.
constexpr std::array<command_handler, command_table_size> command_table = [] {
    std::array<command_handler, command_table_size> table{};
    for (const command_row &row : command_rows) {
        table[row.opcode] = row.run;
    }
    return table;
}();

}  // namespace

// Brings an old client's opcode to the numbering that command_rows uses. The old numbering applies
// when the low half of the client's version is 1 and the high half is below 140; on epoc70 the
// high half does not matter. Other clients' opcodes pass through unchanged.
std::uint16_t renumber_server_opcode(std::uint16_t raw, std::uint32_t client_version, epocver os_version) {
    const bool old_numbering =
        (client_version & 0xFFFF) == 1 && ((client_version >> 16) < 140 || os_version == epoc70);
    if (!old_numbering) {
        return raw;
    }
    std::uint16_t op = raw;
    // Opcodes up to 27 are the same in both numberings. From 28 on they move up by two, so a raw
    // 28 becomes 30, create_bitmap.
    if (op > 27) {
        op += 2;
    }
    // Tests the opcode after the first shift, so the order of the two steps matters. On epoc70 a
    // raw 79 becomes 81 and stays there, while a raw 80 becomes 82 and then 83.
    if (os_version == epoc70 && op > 81) {
        op += 1;
    }
    return op;
}

void window_server_client::send_screen_change_events(screen *scr) {
    std::vector<window *> targets;
    {
        // The lock covers just the walk over the registrations. The events go out after it is
        // released, because send_event_to_window_group is a call into the server and should not
        // run while this client's lock is held.
        const std::lock_guard guard(lock);
        for (const event_screen_change_user &entry : screen_changes) {
            if (entry.user && entry.user->scr == scr) {
                targets.push_back(entry.user);
            }
        }
    }
    for (window *win : targets) {
        event evt;
        evt.type = static_cast<std::uint32_t>(event_code::screen_change);
        server->send_event_to_window_group(win, evt);
    }
}

namespace {

// A client window while it is visible; a group while one of its client windows, under its
// top canvas or straight below it, is.
bool registration_shown(const window *w) {
    // A window that is not a client window, or not a canvas, counts as not visible.
    auto visible = [](const window *c) {
        const auto *canvas = c->kind == window_kind::client ? dynamic_cast<const canvas_base *>(c) : nullptr;
        return canvas && canvas->is_visible();
    };
    if (w->kind != window_kind::group) {
        return visible(w);
    }
    // Looks at two levels: the group's own children and the children of a top canvas. Client
    // windows nested deeper, inside another client window, are not asked.
    for (const window *child = w->child; child; child = child->sibling) {
        if (child->kind != window_kind::top_client) {
            if (visible(child)) {
                return true;
            }
            continue;
        }
        for (const window *c = child->child; c; c = c->sibling) {
            if (visible(c)) {
                return true;
            }
        }
    }
    return false;
}

const window *group_of(const window *w) {
    // Starts with the window itself, so a group is its own answer. The result is null when the
    // window is null or no group lies above it.
    while (w && w->kind != window_kind::group) {
        w = w->parent;
    }
    return w;
}

}  // namespace

void window_server_client::send_modifier_change_events(std::uint32_t changed, std::uint32_t state) {
    const screen *focus_screen = server->get_focus_screen();
    const window *focus = focus_screen ? focus_screen->focus : nullptr;
    const std::lock_guard guard(lock);
    for (const event_mod_notifier_user &entry : mod_notifies) {
        // An entry is told only about modifiers in its mask, and a change wholly outside the mask
        // sends nothing.
        if (!entry.user || !(entry.notify_mask & changed)) {
            continue;
        }
        // A control of 1 requires the window's group to have the focus, and 2 requires the window
        // to be shown. With any other value the window is told in either case.
        if ((entry.control == 1 && group_of(entry.user) != focus) ||
            (entry.control == 2 && !registration_shown(entry.user))) {
            continue;
        }
        event evt;
        evt.type = static_cast<std::uint32_t>(event_code::modifier_changed);
        evt.handle = entry.user->client_handle;
        evt.time = server->get_kernel()->universal_time();
        // The key fields are reused for this event. The code holds the changed modifiers that the
        // window asked about, so a change of 0x6 under a mask of 0x3 is reported as 0x2; the scan
        // code holds the whole state, unmasked.
        evt.key_evt.code = changed & entry.notify_mask;
        evt.key_evt.scancode = state;
        events.queue_event(evt);
    }
}

void window_server_client::send_focus_group_change_events(screen *scr) {
    // Held for the whole walk, unlike in send_screen_change_events, since the events go straight
    // into this client's own queue. Each registration on that screen gets its own event, and the
    // handle tells the client which of its windows is meant.
    const std::lock_guard guard(lock);
    for (const event_focus_group_change_user &entry : focus_group_changes) {
        if (entry.user && entry.user->scr == scr) {
            event evt;
            evt.type = static_cast<std::uint32_t>(event_code::focus_group_changed);
            evt.handle = entry.user->client_handle;
            events.queue_event(evt);
        }
    }
}

void window_server_client::execute_command(service::ipc_context &ctx, ws_cmd &cmd) {
    // Done before the lookup because the table knows just the newer numbering. It needs both the
    // client's version and the system's.
    const std::uint16_t opcode = renumber_server_opcode(cmd.opcode, version, server->get_kernel()->get_epoc_version());
    // The opcode comes from the guest and can be any 16-bit number, so it is compared with the
    // table's size before it is used as an index. Too large a number and an empty slot end in the
    // same refusal.
    command_handler handler = opcode < command_table.size() ? command_table[opcode] : nullptr;
    if (!handler) {
        LOG_INFO(service_window, "Unimplemented ClOp: 0x{:x}", opcode);
        ctx.complete(error_not_supported);
        return;
    }
    // Written back so that code given the record later, such as request_notification, sees the
    // number the handler was chosen by. A refused record keeps the opcode it came with.
    cmd.opcode = opcode;
    command_call call{*this, *server, ctx, cmd};
    handler(call);
}

}  // namespace ulmaro::epoc
