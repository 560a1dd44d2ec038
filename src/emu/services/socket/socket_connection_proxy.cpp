/*
 * Runs the guest's connection subsessions on top of connection states that several of them can
 * share. dispatch picks the handler; start, attach and open_by_name all end in bind_state, which
 * ties a proxy to one state. set_progress on that state calls the bound proxies back, and
 * on_progress records the stage and answers a held progress request. The registry holds states
 * weakly, so a state lives as long as some non-monitor proxy owns it, and its destructor reports
 * the close. Opening and closing also reach the interface observers, whose events wait in a queue
 * until a request collects them.
 */
#include "services/socket/socket_connection_proxy.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "services/centralrepo/central_repo.h"
#include "services/comm/commsdat.h"
#include "services/socket/socket_server.h"

namespace ulmaro::epoc::socket {

namespace {

// Every other stage counts as closed, so the first closing stage, stage_link_layer_closed, already
// ends the open period.
bool is_open_stage(std::int32_t stage) {
    return stage == stage_connection_open || stage == stage_link_layer_open;
}

// A security policy as the clone-open option carries it: a known type, and capability bytes
// that name a capability or none.
bool valid_policy(const epoc::security_policy &policy) {
    // The bytes come straight from the guest, so the type is checked before it decides which
    // capability bytes matter. This relies on vendor_id being the highest policy type.
    if (policy.type > static_cast<std::uint8_t>(epoc::policy_type::vendor_id)) {
        return false;
    }
    const auto valid_cap = [](std::uint8_t cap) { return cap < epoc::cap_count || cap == epoc::cap_none; };
    // Types below capabilities_3 skip this test; the extra bytes further down are examined for
    // capabilities_7 alone.
    if (policy.type >= static_cast<std::uint8_t>(epoc::policy_type::capabilities_3)
        && !std::all_of(std::begin(policy.caps), std::end(policy.caps), valid_cap)) {
        return false;
    }
    if (policy.type == static_cast<std::uint8_t>(epoc::policy_type::capabilities_7)
        && !std::all_of(std::begin(policy.extra), std::end(policy.extra), valid_cap)) {
        return false;
    }
    return true;
}

} // namespace

// Runs when the last owner lets go. A connection that was stopped earlier is no longer open, so
// its closing stages are not reported twice. Monitors are still in progress_callbacks and hear
// both stages, although their weak pointers to this state have already expired.
connection_state::~connection_state() {
    if (open) {
        set_progress(stage_link_layer_closed);
        set_progress(stage_connection_closed);
    }
}

// Moves the connection to a stage and tells the bound proxies, then the interface observers if the
// connection has just opened or closed. Stage and flag are set first, so a callback that looks at
// the state sees the new values.
void connection_state::set_progress(std::int32_t new_stage) {
    stage = new_stage;
    const bool was_open = open;
    open = is_open_stage(new_stage);

    // A callback may unbind its own or another subsession: only those still bound are called,
    // and one bound during the pass waits for the next stage.
    const auto snapshot = progress_callbacks;
    for (const auto &[serial, callback] : snapshot) {
        if (progress_callbacks.contains(serial)) {
            callback(new_stage);
        }
    }

    // Observers hear of a change between open and closed, not of each stage. Going through
    // stage_connection_open and stage_link_layer_open flips the flag once, so one event goes out;
    // closing likewise gives one.
    if (open == was_open) {
        return;
    }
    const std::shared_ptr<interface_observer_list> observers = interface_observers.lock();
    // The registry owns the list, so a state that outlives the registry has nobody left to tell.
    if (!observers) {
        return;
    }
    // The second field is 0 for a connection that came up and 1 for one that went down.
    const interface_notification notification{info, open ? 0u : 1u};
    // Iterates over a copy, because an observer's work may lead to add_interface_observer, which
    // erases from and appends to the shared list.
    const interface_observer_list listed = *observers;
    for (const auto &weak : listed) {
        // Locking keeps the callback object alive for the length of the call, and skips observers
        // whose proxy has dropped them.
        if (const std::shared_ptr<interface_callback> observer = weak.lock()) {
            (*observer)(notification);
        }
    }
}

// Gives a proxy its serial and its public name; serial 7 makes Connection_7. The map holds it
// weakly, so the name stops resolving once the proxy releases the returned pointer. The serial is
// also the proxy's key in progress_callbacks and so must be unique.
std::shared_ptr<connection_reference> connection_registry::add_reference() {
    std::erase_if(references, [](const auto &entry) { return entry.second.expired(); });
    auto reference = std::make_shared<connection_reference>();
    reference->serial = ++name_counter;
    const std::string number = std::to_string(reference->serial);
    reference->name = u"Connection_" + std::u16string(number.begin(), number.end());
    references[reference->name] = reference;
    return reference;
}

// The caller must keep the returned pointer: the registry's own is weak, and the state would
// otherwise die at once.
std::shared_ptr<connection_state> connection_registry::add_state(const connection_info &info) {
    std::erase_if(states, [](const auto &weak) { return weak.expired(); });
    auto made = std::make_shared<connection_state>();
    made->info = info;
    // attach insists on version 1, so a record that a guest got from get_connection_info can be
    // handed back to it.
    made->info.version = 1;
    made->interface_observers = interface_observers;
    states.push_back(made);
    return made;
}

// Matches on the access point and network ids alone. Stopped states are passed over even while a
// proxy still owns them, so a start after a stop makes a new state.
std::shared_ptr<connection_state> connection_registry::find_open_state(const connection_info &info) const {
    for (const auto &weak : states) {
        std::shared_ptr<connection_state> candidate = weak.lock();
        if (candidate && candidate->open && candidate->info.iap_id == info.iap_id
            && candidate->info.net_id == info.net_id) {
            return candidate;
        }
    }
    return nullptr;
}

// Resolves a name that another subsession made public. `error` is set on every path, to 0 on
// success.
std::shared_ptr<connection_state> connection_registry::find_state_by_name(const std::u16string &name,
    const epoc::security_info &opener, std::int32_t &error) const {
    const auto found = references.find(name);
    // An expired entry stays in the map until the next add_reference, so finding the name is not
    // enough; the weak pointer must lock too.
    const std::shared_ptr<connection_reference> reference = found == references.end() ? nullptr : found->second.lock();
    if (!reference) {
        error = error_not_found;
        return nullptr;
    }
    // Permission comes before readiness, so an opener that the policy refuses gets the same error
    // whether or not the connection is open.
    if (!reference->clone_open_enabled || !reference->clone_policy.check(opener)) {
        error = error_permission_denied;
        return nullptr;
    }
    std::shared_ptr<connection_state> target = reference->state.lock();
    if (!target || !target->open) {
        error = error_not_ready;
        return nullptr;
    }
    error = 0;
    return target;
}

std::vector<connection_info> connection_registry::list_open_connections() const {
    std::vector<connection_info> listed;
    for (const auto &weak : states) {
        const std::shared_ptr<connection_state> candidate = weak.lock();
        if (!candidate || !candidate->open) {
            continue;
        }
        // Several open states may carry the same pair of ids; the first one in the list stands for
        // all of them.
        const bool seen = std::ranges::any_of(listed, [&](const connection_info &info) {
            return info.iap_id == candidate->info.iap_id && info.net_id == candidate->info.net_id;
        });
        if (!seen) {
            listed.push_back(candidate->info);
        }
    }
    return listed;
}

// The list holds the observer weakly, so the caller must keep it, and stops the events by dropping
// it.
void connection_registry::add_interface_observer(const std::shared_ptr<interface_callback> &observer) {
    std::erase_if(*interface_observers, [](const auto &weak) { return weak.expired(); });
    interface_observers->push_back(observer);
}

// The session goes to the base first because registry() reaches the server through it.
socket_connection_proxy::socket_connection_proxy(service::socket_client_session *session)
    : socket_subsession(session)
    , reference(registry().add_reference()) {}

// The order matters. The progress callback captures this proxy, so it is removed before anything
// can report a stage, and the observer is dropped before the state, so this proxy does not hear of
// a close that it causes itself. Held requests end with a cancel error.
socket_connection_proxy::~socket_connection_proxy() {
    if (const std::shared_ptr<connection_state> bound = state.lock()) {
        bound->progress_callbacks.erase(reference->serial);
    }
    progress_request.complete_if_sender_alive(error_cancel);
    interface_request.complete_if_sender_alive(error_cancel);
    interface_queue.clear();
    interface_observer.reset();
    reference.reset();
    // Last: it may end the connection, which tells the others.
    owned_state.reset();
}

connection_registry &socket_connection_proxy::registry() const {
    return session->owner().connections();
}

// Gives null for a proxy that was never bound, whose state is gone or whose connection has
// stopped. The returned pointer keeps the state alive while the caller works on it.
std::shared_ptr<connection_state> socket_connection_proxy::open_state() const {
    std::shared_ptr<connection_state> bound = state.lock();
    return bound && bound->open ? bound : nullptr;
}

void socket_connection_proxy::dispatch(service::ipc_context *ctx) {
    const connection_op op = connection_indexes[layout()].find(ctx->msg->function);
    switch (op) {
    case connection_op::close:
        close(ctx);
        return;
    case connection_op::get_connection_name:
        get_connection_name(ctx);
        return;
    case connection_op::start:
        start(ctx, false);
        return;
    case connection_op::start_with_prefs:
        start(ctx, true);
        return;
    case connection_op::stop:
        stop(ctx);
        return;
    case connection_op::get_progress:
        get_progress(ctx);
        return;
    case connection_op::progress_notification:
        // One progress request is held at a time. A second would overwrite progress_request and
        // the first would lose its answer, so it is refused.
        if (progress_request) {
            ctx->complete(error_in_use);
            return;
        }
        progress_notification(*ctx);
        return;
    case connection_op::cancel_progress_notification:
        cancel_progress_notification(ctx);
        return;
    case connection_op::get_last_progress_error:
        get_last_progress_error(ctx);
        return;
    case connection_op::set_start_prefs:
        set_start_prefs(ctx);
        return;
    case connection_op::get_int_setting:
        get_int_setting(ctx);
        return;
    case connection_op::get_des_setting:
        get_des_setting(ctx);
        return;
    case connection_op::enumerate_connections:
        enumerate_connections(ctx);
        return;
    case connection_op::get_connection_info:
        get_connection_info(ctx);
        return;
    case connection_op::control:
        control(ctx);
        return;
    case connection_op::attach:
        attach(ctx);
        return;
    case connection_op::request_interface_notification:
        request_interface_notification(ctx);
        return;
    case connection_op::cancel_interface_notification:
        cancel_interface_notification(ctx);
        return;
    case connection_op::ignored:
        return;
    case connection_op::none:
        break;
    }
    LOG_ERROR(service_esock, "Unimplemented socket connection opcode: {}", ctx->msg->function);
    // Reached for unknown numbers and for operations that this layout lacks. Completing with 0
    // lets the guest's call return.
    ctx->complete(0);
}

// Ties this proxy to a state, replacing an earlier one. A monitor gets just the weak pointer and
// so does not keep the connection up; the caller must hold new_state until this returns.
void socket_connection_proxy::bind_state(const std::shared_ptr<connection_state> &new_state, bool monitor) {
    if (const std::shared_ptr<connection_state> previous = state.lock()) {
        // Removed before owned_state changes: letting go of the old state may close it, and its
        // closing stages must not overwrite the progress of the new one.
        previous->progress_callbacks.erase(reference->serial);
    }
    state = new_state;
    reference->state = new_state;
    // Dropping the previous owning pointer may end that connection.
    owned_state = monitor ? nullptr : new_state;
    new_state->progress_callbacks[reference->serial] = [this](std::int32_t stage) { on_progress(stage); };
    // Takes over the current stage at once, so a proxy that joins a running connection does not
    // have to wait for the next change to learn it.
    on_progress(new_state->stage);
}

// Keeps just the latest stage: one that nobody collected is overwritten by the next.
void socket_connection_proxy::on_progress(std::int32_t stage) {
    progress = {stage, 0};
    progress_reported = false;
    if (!progress_request) {
        return;
    }
    // Moved out first, because progress_notification stores the request again when this is not the
    // stage the guest waits for. A request whose sender has gone is dropped here.
    service::held_request request = std::move(progress_request);
    if (request.sender_alive()) {
        progress_notification(*request);
    }
}

// Binds as an owner, so the connection stays up even after the subsession that published the name
// has closed.
std::int32_t socket_connection_proxy::open_by_name(const std::u16string &name, const epoc::security_info &opener) {
    std::int32_t error = 0;
    const std::shared_ptr<connection_state> target = registry().find_state_by_name(name, opener, error);
    if (target) {
        bind_state(target, false);
    }
    return error;
}

void socket_connection_proxy::get_connection_name(service::ipc_context *ctx) {
    ctx->complete(ctx->write_arg(0, reference->name) ? 0 : error_argument);
}

// Picks an access point, finds its network, then joins the open connection for that pair or opens
// a new one. Preferences come with the request or from an earlier set_start_prefs, and without
// them the id stays 0.
void socket_connection_proxy::start(service::ipc_context *ctx, bool with_prefs) {
    std::optional<std::string> prefs;
    if (with_prefs) {
        // Preferences given here replace stored ones, which are dropped even if this start fails.
        start_prefs.reset();
        prefs = ctx->get_argument_value<std::string>(0);
        if (!prefs) {
            ctx->complete(error_argument);
            return;
        }
    } else {
        prefs = std::move(start_prefs);
        // A moved-from optional still counts as holding a value, so without the reset a later
        // start would find an emptied string here and fail. Stored preferences thus serve one
        // start.
        start_prefs.reset();
    }

    std::uint32_t iap_id = 0;
    if (prefs) {
        // The size is checked before the copies below, which take a 16-bit kind at offset 0 and a
        // 32-bit id at offset 4 and so need 8 bytes.
        if (prefs->size() < start_prefs_min_size) {
            ctx->complete(error_argument);
            return;
        }
        std::uint16_t kind = 0;
        std::memcpy(&kind, prefs->data(), sizeof(kind));
        if (kind != start_prefs_commdb_kind) {
            ctx->complete(error_not_supported);
            return;
        }
        std::memcpy(&iap_id, prefs->data() + 4, sizeof(iap_id));
    }

    service::central_repo *database = commsdat::open_database(*ctx->kern);
    if (!database) {
        ctx->complete(error_not_found);
        return;
    }
    // An id of 0 means no choice was made: the lowest record that has a name is taken. With names
    // in records 2 and 5, the result is 2.
    if (iap_id == 0) {
        for (std::uint32_t record = 1; record <= commsdat::max_record && iap_id == 0; record++) {
            if (database->find_entry(commsdat::make_key(commsdat::table_iap, commsdat::iap_column_name, record))) {
                iap_id = record;
            }
        }
        if (iap_id == 0) {
            ctx->complete(error_not_found);
            return;
        }
    }
    // The id may come straight from the guest, so it is held to the record range before a key is
    // made from it.
    if (iap_id > commsdat::max_record) {
        ctx->complete(error_not_found);
        return;
    }
    const service::central_repo_entry *network =
        database->find_entry(commsdat::make_key(commsdat::table_iap, commsdat::iap_column_network, iap_id));
    // The type is checked because intd is meaningful for integer entries alone.
    if (!network || network->data.etype != service::central_repo_entry_type::integer) {
        ctx->complete(error_not_found);
        return;
    }

    connection_info info;
    info.iap_id = iap_id;
    info.net_id = commsdat::link_record(static_cast<std::uint32_t>(network->data.intd));
    // An open connection for the same pair is shared, so two subsessions starting the same access
    // point end up on one state.
    std::shared_ptr<connection_state> target = registry().find_open_state(info);
    if (!target) {
        target = registry().add_state(info);
    }
    // Binding comes before the stages so that this proxy hears them. A held request for any stage
    // is answered with stage_connection_open; stage_link_layer_open is then kept as unreported and
    // answers the next request at once.
    bind_state(target, false);
    if (!target->open) {
        target->set_progress(stage_connection_open);
        target->set_progress(stage_link_layer_open);
    }
    ctx->complete(0);
}

// Closes the connection for everyone bound to it, owners and monitors alike. The proxies stay
// bound to the stopped state, so a second stop answers not ready.
void socket_connection_proxy::stop(service::ipc_context *ctx) {
    const std::shared_ptr<connection_state> bound = open_state();
    if (!bound) {
        ctx->complete(error_not_ready);
        return;
    }
    bound->set_progress(stage_link_layer_closed);
    bound->set_progress(stage_connection_closed);
    ctx->complete(0);
}

void socket_connection_proxy::get_progress(service::ipc_context *ctx) {
    // Does not mark the stage as reported, so a progress notification can still deliver it
    // afterwards.
    ctx->complete(ctx->write_data_to_descriptor_argument(0, progress) ? 0 : error_argument);
}

// Answers at once if there is a stage the guest has not been told of, and otherwise holds the
// request until on_progress calls this again.
void socket_connection_proxy::progress_notification(service::ipc_context &ctx) {
    if (ctx.get_argument_max_data_size(0) < sizeof(progress_record)) {
        ctx.complete(error_argument);
        return;
    }
    const std::int32_t wanted = ctx.get_argument_value<std::int32_t>(1).value_or(0);
    // A wanted stage of 0, or an unreadable argument, accepts any stage. After one answer the same
    // stage does not count again: a repeated request waits for the next change.
    if (!progress_reported && progress.stage != stage_not_started && (wanted == 0 || wanted == progress.stage)) {
        if (!ctx.write_data_to_descriptor_argument(0, progress)) {
            ctx.complete(error_argument);
            return;
        }
        // Set after the write succeeded, so a failed write leaves the stage to be collected later.
        progress_reported = true;
        ctx.complete(0);
        return;
    }
    progress_request = service::held_request(ctx);
}

// The held request ends with a cancel error before the cancel call itself completes with 0.
void socket_connection_proxy::cancel_progress_notification(service::ipc_context *ctx) {
    progress_request.complete_if_sender_alive(error_cancel);
    ctx->complete(0);
}

void socket_connection_proxy::get_last_progress_error(service::ipc_context *ctx) {
    const progress_record none{};
    ctx->complete(ctx->write_data_to_descriptor_argument(0, none) ? 0 : error_argument);
}

void socket_connection_proxy::set_start_prefs(service::ipc_context *ctx) {
    // Stored without a look at the content; start checks size and kind. An unreadable argument
    // clears what was stored before.
    start_prefs = ctx->get_argument_value<std::string>(0);
    ctx->complete(start_prefs ? 0 : error_argument);
}

// The ids come from the bound state, while the service is looked up in the database under that
// state's access point.
void socket_connection_proxy::get_int_setting(service::ipc_context *ctx) {
    const std::shared_ptr<connection_state> bound = open_state();
    if (!bound) {
        ctx->complete(error_not_ready);
        return;
    }
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    std::optional<std::uint32_t> value;
    // An unreadable name leaves the value empty, and so ends as not found, like a setting that is
    // not known here.
    if (!name) {
    } else if (*name == u"IAP\\Id") {
        value = bound->info.iap_id;
    } else if (*name == u"IAP\\IAPNetwork") {
        value = bound->info.net_id;
    } else if (*name == u"IAP\\IAPService") {
        service::central_repo *database = commsdat::open_database(*ctx->kern);
        const service::central_repo_entry *entry = database
            ? database->find_entry(
                commsdat::make_key(commsdat::table_iap, commsdat::iap_column_service, bound->info.iap_id))
            : nullptr;
        if (entry && entry->data.etype == service::central_repo_entry_type::integer) {
            value = commsdat::link_record(static_cast<std::uint32_t>(entry->data.intd));
        }
    }
    if (!value) {
        ctx->complete(error_not_found);
        return;
    }
    ctx->complete(ctx->write_data_to_descriptor_argument(1, *value) ? 0 : error_argument);
}

void socket_connection_proxy::get_des_setting(service::ipc_context *ctx) {
    const std::shared_ptr<connection_state> bound = open_state();
    if (!bound) {
        ctx->complete(error_not_ready);
        return;
    }
    const std::optional<std::u16string> name = ctx->get_argument_value<std::u16string>(0);
    // Zero stands for a name that matched nothing; the database is then not opened and the answer
    // is not found.
    std::uint32_t column = 0;
    if (name && *name == u"IAP\\Name") {
        column = commsdat::iap_column_name;
    } else if (name && *name == u"IAP\\IAPServiceType") {
        column = commsdat::iap_column_service_type;
    } else if (name && *name == u"IAP\\IAPBearerType") {
        column = commsdat::iap_column_bearer_type;
    }
    service::central_repo *database = column != 0 ? commsdat::open_database(*ctx->kern) : nullptr;
    const service::central_repo_entry *entry =
        database ? database->find_entry(commsdat::make_key(commsdat::table_iap, column, bound->info.iap_id)) : nullptr;
    if (!entry || entry->data.etype != service::central_repo_entry_type::string) {
        ctx->complete(error_not_found);
        return;
    }
    const std::string &bytes = entry->data.strd;
    // A string that does not fit is refused whole with an overflow error rather than cut short.
    if (ctx->get_argument_max_data_size(1) < bytes.size()) {
        ctx->complete(error_overflow);
        return;
    }
    const bool written =
        ctx->write_data_to_descriptor_argument(1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ctx->complete(written ? 0 : error_argument);
}

void socket_connection_proxy::enumerate_connections(service::ipc_context *ctx) {
    // The list is kept so that get_connection_info reads the same snapshot: connections that open
    // or close in between do not shift the indexes. A new enumeration replaces it.
    connection_list = registry().list_open_connections();
    const auto count = static_cast<std::uint32_t>(connection_list.size());
    ctx->complete(ctx->write_data_to_descriptor_argument(0, count) ? 0 : error_argument);
}

void socket_connection_proxy::get_connection_info(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> index = ctx->get_argument_value<std::uint32_t>(0);
    // Indexes start at 1, so with two connections listed 1 and 2 are valid. Before any enumeration
    // the list is empty and every index is refused.
    if (!index || *index == 0 || *index > connection_list.size()) {
        ctx->complete(error_argument);
        return;
    }
    const connection_info &info = connection_list[*index - 1];
    ctx->complete(ctx->write_data_to_descriptor_argument(1, info) ? 0 : error_argument);
}

// Switches opening by name on or off for this subsession. The layouts pass the option differently,
// so it is first brought into one variable.
void socket_connection_proxy::control(service::ipc_context *ctx) {
    std::uint32_t option = 0;
    // The third layout sends the level and the option as two numbers in arguments 0 and 1.
    if (layout() == request_layout::third) {
        const std::optional<std::uint32_t> level = ctx->get_argument_value<std::uint32_t>(0);
        const std::optional<std::uint32_t> name = ctx->get_argument_value<std::uint32_t>(1);
        if (!level || *level != connection_option_level || !name) {
            ctx->complete(error_not_supported);
            return;
        }
        option = *name;
    } else {
        const std::optional<std::string> record = ctx->get_argument_value<std::string>(0);
        if (!record || record->size() != sizeof(connection_info)) {
            ctx->complete(error_argument);
            return;
        }
        // Here the option is the first 4 bytes of a record as large as connection_info, and the
        // level follows in argument 1.
        std::memcpy(&option, record->data(), sizeof(option));
        const std::optional<std::uint32_t> level = ctx->get_argument_value<std::uint32_t>(1);
        if (!level || *level != connection_option_level) {
            ctx->complete(error_not_supported);
            return;
        }
    }

    if (option == option_enable_clone_open) {
        const std::optional<std::string> bytes = ctx->get_argument_value<std::string>(2);
        epoc::security_policy policy;
        // The policy is copied as raw bytes, so the size must match exactly; it is stored only
        // after valid_policy accepts it, and a rejected one leaves the earlier setting in force.
        if (!bytes || bytes->size() != sizeof(policy)) {
            ctx->complete(error_argument);
            return;
        }
        std::memcpy(&policy, bytes->data(), sizeof(policy));
        if (!valid_policy(policy)) {
            ctx->complete(error_argument);
            return;
        }
        // Kept with the name, not with the connection, so it may be set before a start and
        // outlasts a change of state. find_state_by_name reads both fields.
        reference->clone_open_enabled = true;
        reference->clone_policy = policy;
        ctx->complete(0);
        return;
    }
    if (option == option_disable_clone_open) {
        // Stops further openings by name; subsessions that came in this way earlier stay bound.
        reference->clone_open_enabled = false;
        ctx->complete(0);
        return;
    }
    ctx->complete(error_not_supported);
}

// Joins a connection that is already open, described by a record of its ids. Unlike start, it does
// not open one when none matches.
void socket_connection_proxy::attach(service::ipc_context *ctx) {
    const std::optional<std::uint32_t> attach_type = ctx->get_argument_value<std::uint32_t>(0);
    const std::optional<std::string> record = ctx->get_argument_value<std::string>(1);
    if (!attach_type || *attach_type > 1 || !record || record->size() != sizeof(connection_info)) {
        ctx->complete(error_argument);
        return;
    }
    connection_info info;
    std::memcpy(&info, record->data(), sizeof(info));
    if (info.version != 1) {
        ctx->complete(error_not_supported);
        return;
    }
    const std::shared_ptr<connection_state> target = registry().find_open_state(info);
    if (!target) {
        ctx->complete(error_not_found);
        return;
    }
    // Type 0 makes this proxy a co-owner that keeps the connection up; type 1 makes it a monitor,
    // and the connection may end while it watches.
    bind_state(target, *attach_type == 1);
    ctx->complete(0);
}

void socket_connection_proxy::request_interface_notification(service::ipc_context *ctx) {
    // Refused while an earlier request is held, and also while this proxy is bound to a living
    // state, even a stopped one.
    if (interface_request || state.lock()) {
        ctx->complete(error_in_use);
        return;
    }
    if (!ctx->is_modifiable_des8(0) || ctx->get_argument_max_data_size(0) < sizeof(interface_notification)) {
        ctx->complete(error_argument);
        return;
    }
    // Made on the first request and kept between requests, so events that arrive while none is
    // held are queued rather than lost. This pointer is the owning one; the registry's is weak.
    if (!interface_observer) {
        interface_observer = std::make_shared<interface_callback>(
            [this](const interface_notification &notification) { queue_interface_notification(notification); });
        registry().add_interface_observer(interface_observer);
    }
    interface_request = service::held_request(*ctx);
    // An event already in the queue answers the new request immediately.
    deliver_interface_notification();
}

void socket_connection_proxy::queue_interface_notification(const interface_notification &notification) {
    // A guest that stops asking cannot make the queue grow without end: at the limit the oldest
    // event gives way to the newest.
    if (interface_queue.size() >= interface_queue_limit) {
        interface_queue.pop_front();
    }
    interface_queue.push_back(notification);
    deliver_interface_notification();
}

// Pairs one held request with the oldest queued event, and does nothing until both are there. It
// is called whenever either arrives.
void socket_connection_proxy::deliver_interface_notification() {
    if (!interface_request || interface_queue.empty()) {
        return;
    }
    service::held_request request = std::move(interface_request);
    // The request of a dead sender is dropped, but the event stays queued for the next one.
    if (!request.sender_alive()) {
        return;
    }
    // The event leaves the queue only once it has been written; after a failed write it is still
    // there for another request.
    if (request->write_data_to_descriptor_argument(0, interface_queue.front())) {
        interface_queue.pop_front();
        request.complete(0);
    } else {
        request.complete(error_bad_descriptor);
    }
}

void socket_connection_proxy::cancel_interface_notification(service::ipc_context *ctx) {
    // Dropping the observer first stops new events, and clearing the queue keeps old ones from
    // answering a later request, which registers a new observer and starts afresh.
    interface_observer.reset();
    interface_queue.clear();
    interface_request.complete_if_sender_alive(error_cancel);
    ctx->complete(0);
}

}  // namespace ulmaro::epoc::socket
