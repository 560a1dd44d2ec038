/*
 * Translates the guest's version-dependent request numbers into operation numbers and carries out
 * view switches that span sessions. On connect it loads the priority and creates the session
 * objects, which call back here when a request concerns the view active in any session. The server
 * keeps no record of the active view: it looks for the session whose active view is set, so a
 * switch must clear the old session before it sets the new one. Queue room is tested first; only
 * then is state changed, are events queued and are armed sessions notified.
 */
#include "services/ui/view/view_server.h"

#include <array>
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "loader/rsc.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;
constexpr std::int32_t priority_resource = 2;

// The groups of OS versions whose guests number the view server's requests alike.
enum version_group : std::size_t {
    group_up_to_epoc80,
    group_epoc81a,
    group_epoc93fp1_94_100,
    group_epoc81b_91_95,
    group_epoc93fp2,
    group_count,
};

// Versions without a case of their own are placed by order: those above epoc81a share the
// 9.3/9.4/10 column, the rest the first column. A new version that numbers its requests
// differently needs its own case.
version_group group_of(std::int32_t version) {
    switch (version) {
    case epoc81a:
        return group_epoc81a;
    case epoc81b:
    case epoc91:
    case epoc95:
        return group_epoc81b_91_95;
    case epoc93fp2:
        return group_epoc93fp2;
    default:
        return version > epoc81a ? group_epoc93fp1_94_100 : group_up_to_epoc80;
    }
}

constexpr std::int32_t none = -1;

// An operation may have several rows: epoc91 sends 19 or 21 for set_background_colour, and both
// become 22. The array is indexed by version_group, so its columns must keep the order of that
// enum.
struct numbering_row {
    view_operation operation;
    std::array<std::int32_t, group_count> function;
};

using op = view_operation;

// The function number each version group sends for each operation.
constexpr numbering_row numbering[] = {
    //                                           to 8.0  8.1a  9.3/9.4/10  8.1b/9.1/9.5  9.3fp2
    {op::add_view, {2, 3, 2, 2, 2}},
    {op::remove_view, {3, 4, 3, 3, 3}},
    {op::request_view_event, {4, 5, 4, 4, 4}},
    {op::cancel_request_view_event, {5, 6, 5, 5, 5}},
    {op::activate_view_when_taken, {6, 7, 6, 6, 6}},
    {op::get_custom_message, {7, 8, 7, 7, 7}},
    {op::deactivate_active_view, {9, 9, 9, 9, 9}},
    {op::deactivate_active_view_b, {14, 14, 13, 13, 13}},
    {op::deactivate_active_view_c, {20, 20, 19, 18, 19}},
    {op::request_deactivation_notification, {10, 10, 10, 10, 10}},
    {op::request_activation_notification, {11, 11, 11, 11, 11}},
    {op::activate_view, {13, 13, 12, 12, 12}},
    {op::check_source_of_view_switch, {16, 16, 15, 15, 15}},
    {op::store_request, {17, 17, 16, 16, 16}},
    {op::complete_at_once, {18, 18, 17, none, 17}},
    {op::get_priority, {21, 21, 20, 20, 21}},
    {op::get_priority_b, {105, 105, 105, 105, 105}},
    {op::get_priority_c, {112, 112, 112, 112, 112}},
    {op::set_background_colour, {22, 22, 21, 19, 20}},
    {op::set_background_colour, {none, none, none, 21, none}},
    {op::get_active_view_id, {23, 23, 22, 22, 22}},
    {op::get_active_view_id, {none, none, 23, 23, 23}},
};

} // namespace

// Searches one column of the table and takes the first row holding the number. The same number can
// mean different things: 6 is activate_view_when_taken on epoc80, but cancel_request_view_event
// (5) on epoc81a.
std::optional<std::int32_t> view_operation_number(std::int32_t version, std::int32_t function) {
    const version_group group = group_of(version);
    for (const numbering_row &row : numbering) {
        if (row.function[group] == function) {
            return static_cast<std::int32_t>(row.operation);
        }
    }
    return std::nullopt;
}

const char *get_view_server_name(std::int32_t version) {
    return version > epoc80 ? "!ViewServer" : "ViewServer";
}

view_server::view_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, get_view_server_name(kern->get_epoc_version())) {}

// A null io skips the search and ends at the warning with priority 0, leaving priority_found
// false.
void view_server::load_priority(io_system *io) {
    priority_value = 0;
    for (std::int32_t drv = drive_z; io && drv >= drive_a; drv--) {
        if (!io->drive_info(static_cast<drive_number>(drv))) {
            continue;
        }
        std::u16string path(1, drive_to_char16(drv));
        path += u":\\resource\\apps\\PrioritySet.rsc";
        const common::guest_path candidate(path);
        // Most drives have none: look before opening, which would log every miss.
        std::unique_ptr<file> found =
            io->path_exists(candidate) ? io->open_path(candidate, open_read_binary) : nullptr;
        if (!found) {
            continue;
        }
        ro_file_stream stream(*found);
        loader::rsc_file resources(stream);
        const std::vector<std::uint8_t> data = resources.read(priority_resource);
        // A resource shorter than a word gives the bytes it has.
        std::uint32_t word = 0;
        // Bytes the resource lacks stay 0 in the word: on a little-endian host the two bytes 2C 01
        // give 300.
        if (!data.empty()) {
            std::memcpy(&word, data.data(), std::min<std::size_t>(data.size(), sizeof(word)));
        }
        priority_value = static_cast<std::int32_t>(word);
        // Set even when the resource gave no bytes, so a file that was found ends the search for
        // later connects too.
        priority_found = true;
        return;
    }
    LOG_WARN(service_ui, "Can't find priority set resource file for view server! Priority set to standard 0.");
}

// A session is created only when the client's version can be read and the key has none yet, so a
// repeated connect keeps the existing session and its views. The base class's connect runs in
// either case.
void view_server::connect(ipc_context &ctx) {
    if (!priority_found) {
        load_priority(get_kernel()->get_io_system());
    }
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        if (!find_session(key)) {
            add_session(key, std::make_unique<view_session>(this, key, *version));
        }
    }
    server::connect(ctx);
}

// The cast relies on connect adding nothing but view_session objects to this server.
template <typename F>
void view_server::for_each_view_session(F &&visit) {
    for_each_session([&](typical_session &ss) { visit(static_cast<view_session &>(ss)); });
}

// Returns the first session with an active view, or null. The visit has no early exit, so the test
// of found keeps later sessions from replacing it.
view_session *view_server::active_view_session() {
    view_session *found = nullptr;
    for_each_view_session([&](view_session &ss) {
        if (!found && ss.active_view()) {
            found = &ss;
        }
    });
    return found;
}

void view_server::notify_activation(const view_id &id) {
    for_each_view_session([&](view_session &ss) { ss.notify_activation(id); });
}

void view_server::notify_deactivation(const view_id &id) {
    for_each_view_session([&](view_session &ss) { ss.notify_deactivation(id); });
}

// With no view active there is nothing to do and the result is still 0. The other-view fields of
// the event stay 0 here, as no view takes over.
std::int32_t view_server::deactivate_active_view() {
    view_session *active = active_view_session();
    if (!active) {
        return 0;
    }
    if (!active->queue().has_room(1, 0)) {
        return epoc::error_no_memory;
    }
    // Copied because clear_active_view empties the session's answer while the notification still
    // needs the id.
    const view_id former = *active->active_view();
    view_event event;
    event.type = view_event_deactivate;
    event.view_app_uid = former.app_uid;
    event.view_uid = former.view_uid;
    active->queue().queue_event(event, {});
    active->clear_active_view();
    notify_deactivation(former);
    return 0;
}

// Only the activation carries the message, so the session losing its view needs room for one event
// and no bytes.
bool view_server::switch_fits(view_session &target, std::uint64_t message_bytes) {
    view_session *active = active_view_session();
    if (active == &target) {
        // Both the deactivate and the activate event go to this one queue. With 255 of 256 places
        // taken, a switch between two views of the session is refused, though one event would
        // still fit.
        return target.queue().has_room(2, message_bytes);
    }
    return target.queue().has_room(1, message_bytes) && (!active || active->queue().has_room(1, 0));
}

// The id must already be in the target's view list, since set_active_view ignores an unknown one;
// view_session::activate_view checks that first. Going from view 1 to view 2, the deactivate event
// names 1 with 2 as the other view, and the activate event names 2 with 1 as the other.
std::int32_t view_server::activate(view_session &target, const view_id &id, view_event_extras extras) {
    // Every event the switch queues must fit, or the switch does not begin.
    if (!switch_fits(target, extras.message.size())) {
        return epoc::error_no_memory;
    }
    view_session *active = active_view_session();
    // Stays all zero when no view was active, which the activate event then reports as its other
    // view.
    view_id previous;
    if (active) {
        previous = *active->active_view();
        view_event event;
        event.type = view_event_deactivate;
        event.view_app_uid = previous.app_uid;
        event.view_uid = previous.view_uid;
        event.other_app_uid = id.app_uid;
        event.other_view_uid = id.view_uid;
        active->queue().queue_event(event, {});
        // Must come before set_active_view: when the target is also the session losing its view,
        // clearing afterwards would wipe out the new active view.
        active->clear_active_view();
        notify_deactivation(previous);
    }
    target.set_active_view(id);
    view_event event;
    event.type = view_event_activate;
    event.view_app_uid = id.app_uid;
    event.view_uid = id.view_uid;
    event.other_app_uid = previous.app_uid;
    event.other_view_uid = previous.view_uid;
    event.message_uid = extras.message_uid;
    // Read before extras is moved into the queue below. The cast keeps the value because
    // activate_view refuses messages above 0x100000 bytes.
    event.message_length = static_cast<std::int32_t>(extras.message.size());
    extras.source_valid = true;
    target.queue().queue_event(event, std::move(extras));
    notify_activation(id);
    return 0;
}

} // namespace ulmaro::service
