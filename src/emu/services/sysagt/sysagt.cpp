/*
 * Answers the guest's calls on system states and wakes the clients that wait for them to change. A
 * session's fetch routes each message by its number: reads and sets go straight to the kernel
 * property, while a wait that cannot be answered at once is kept in the session's single request
 * object, which the server lists by address. set_state stores the new value and then calls
 * notify_state_change, which picks the concerned waiters from the server's indexes, completes them
 * and unlists them. Those indexes are guarded by requests_lock, and a request has to leave them
 * before the session that owns it is destroyed.
 */
#include "services/sysagt/sysagt.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/thread.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "utils/des.h"

namespace ulmaro::service {

namespace {

// A property a guest attached to but nobody defined is no state yet.
property *find_state(kernel_system *kern, std::uint32_t uid) {
    property *prop =
        kern->properties().find(static_cast<std::int32_t>(system_state_category), static_cast<std::int32_t>(uid));
    return prop && prop->is_defined() ? prop : nullptr;
}

// The guest address of the data of the descriptor at `address`, with room for `size` bytes (its
// maximum length for a modifiable one, its length otherwise); every word is read through the
// checked accessor. A modifiable descriptor is required when `writable` is set.
std::optional<std::uint32_t> descriptor_data(const mem::guest_memory &memory, std::uint32_t address,
    std::uint32_t size, bool writable) {
    std::uint32_t header = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    if (!memory.read_value(address, header)) {
        return std::nullopt;
    }
    // The first word carries the type in its top four bits and the current length below them. What
    // follows depends on the type: the constant kinds have their data or a pointer next, the
    // modifiable ones a maximum length.
    const auto type = static_cast<epoc::des_type>(header >> 28);
    const std::uint32_t length = header & epoc::des_length_mask;
    switch (type) {
    case epoc::des_type::buf_const:
        return !writable && length >= size ? std::optional(address + 4) : std::nullopt;
    case epoc::des_type::ptr_const:
        if (writable || length < size || !memory.read_value(address + 4, second)) {
            return std::nullopt;
        }
        return second;
    // All three modifiable kinds keep their maximum length in the second word, so they share the
    // size check below and differ only in where the data lies. Their current length is not looked
    // at, even when the caller only wants to read.
    case epoc::des_type::ptr:
    case epoc::des_type::buf:
    case epoc::des_type::ptr_to_buf:
        break;
    default:
        return std::nullopt;
    }
    if (!memory.read_value(address + 4, second) || second < size) {
        return std::nullopt;
    }
    if (type == epoc::des_type::buf) {
        return address + 8;
    }
    if (!memory.read_value(address + 8, third)) {
        return std::nullopt;
    }
    // The third word of a ptr is the data address itself; that of a ptr_to_buf points at a buffer
    // whose data starts after its own length word. With a third word of 0x2000 the data is at
    // 0x2000 for the first and 0x2004 for the second.
    return type == epoc::des_type::ptr ? third : third + 4;
}

// Writes a word into the data of a modifiable descriptor of at least 4 bytes; false, writing
// nothing, when the descriptor or its data cannot be reached so.
template <typename T>
bool write_descriptor_word(kernel::process *pr, std::uint32_t address, T value) {
    const mem::guest_memory memory = pr->get_memory();
    const std::optional<std::uint32_t> data = descriptor_data(memory, address, sizeof(T), true);
    return data && memory.write(*data, &value, sizeof(T));
}

} // namespace

bool system_agent_request::conditions_hold() const {
    // all_of is true for an empty range, so without this test a wait with no list would be
    // satisfied at once.
    if (conditions.empty()) {
        return false;
    }
    return std::all_of(conditions.begin(), conditions.end(), [this](const system_agent_condition &condition) {
        const property *state = find_state(kern, condition.uid);
        if (!state) {
            return false;
        }
        const std::int32_t s = state->get_int();
        const std::int32_t v = condition.value;
        // The condition's value stands on the left of the comparison: value_greater with a value
        // of 5 holds while the state is 3 and fails once it reaches 5. An unknown comparison makes
        // the whole list fail.
        switch (condition.comparison) {
        case state_equals:
            return v == s;
        case state_differs:
            return v != s;
        case value_greater:
            return v > s;
        case value_less:
            return v < s;
        default:
            return false;
        }
    });
}

system_agent_session::system_agent_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version)
    , request(svr->get_kernel()) {}

system_agent_session::~system_agent_session() {
    // The server keeps a bare pointer to the request, so it is unlisted first; after that no state
    // change can reach it while it is completed or destroyed.
    owner().remove_request(&request);
    // While the kernel shuts down nobody is left to be told.
    if (server->get_kernel()->is_shutting_down()) {
        request.request.drop_held();
    } else if (!request.request.empty()) {
        request.request.complete_held(epoc::error_cancel);
    }
}

system_agent_server &system_agent_session::owner() {
    // The cast holds because sessions are created in system_agent_server::connect, which passes
    // itself as the server.
    return *static_cast<system_agent_server *>(server);
}

void system_agent_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
        get_state(ctx);
        break;
    case 1:
        get_states(ctx);
        break;
    case 2:
        notify_on_event(ctx, false);
        break;
    case 3:
        notify_on_event(ctx, true);
        break;
    case 4:
        notify_on_conditions(ctx);
        break;
    case 5:
        notify_cancel(ctx);
        break;
    case 8:
        set_conditions(ctx);
        break;
    case 9:
        set_state(ctx);
        break;
    case 10:
        ctx->complete(0);
        break;
    default:
        LOG_ERROR(service_sysagt, "Unimplemented opcode for System Agent server 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

void system_agent_session::get_state(ipc_context *ctx) {
    const std::uint32_t uid = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const property *state = find_state(server->get_kernel(), uid);
    if (!state) {
        LOG_INFO(service_sysagt, "System Agent can't find state with UID 0x{:X}", uid);
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::int32_t value = state->get_int();
    ctx->complete(ctx->write_data_to_descriptor_argument(1, value) ? 0 : epoc::error_argument);
}

void system_agent_session::get_states(ipc_context *ctx) {
    // Widened to 64 bits so that the byte count cannot wrap: a count of 0x40000001 gives
    // 0x100000004 bytes, which in 32 bits would be 4 and pass the size checks.
    const std::uint64_t count = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const std::uint64_t bytes = count * 4;
    std::uint32_t out_max = 0;
    const std::uint8_t *uids = ctx->get_descriptor_argument_ptr(1);
    const bool fits = uids && ctx->get_argument_max_data_size(1) >= bytes && ctx->get_argument_max_data_size(2) >= bytes;
    std::uint8_t *values = fits ? ctx->get_writable_descriptor_argument(2, out_max) : nullptr;
    if (!values || out_max < bytes) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // The UIDs are copied out before any value is written, so an output descriptor that covers the
    // same memory cannot alter UIDs still to be looked up.
    std::vector<std::uint32_t> wanted(static_cast<std::size_t>(count));
    if (bytes != 0) {
        std::memcpy(wanted.data(), uids, static_cast<std::size_t>(bytes));
    }
    for (std::size_t i = 0; i < wanted.size(); i++) {
        const property *state = find_state(server->get_kernel(), wanted[i]);
        // A missing state reads as 0 here and the call still succeeds, whereas get_state reports
        // not found.
        std::int32_t value = 0;
        if (state) {
            value = state->get_int();
        } else {
            LOG_INFO(service_sysagt, "System Agent can't find state with UID 0x{:X}, set result to 0", wanted[i]);
        }
        std::memcpy(values + 4 * i, &value, 4);
    }
    ctx->answer_length(2, static_cast<std::uint32_t>(bytes));
    ctx->complete(0);
}

void system_agent_session::notify_on_event(ipc_context *ctx, bool any_state) {
    kernel::process *pr = ctx->sender_process();
    const std::uint32_t uid_des = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const std::uint32_t value_des = ctx->get_argument_value<std::uint32_t>(1).value_or(0);
    if (!pr || !pr->get_memory().accessible(uid_des, 4, mem::permission_read) ||
        !pr->get_memory().accessible(value_des, 4, mem::permission_read)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A session has one request object, so a second wait of either kind is refused while the first
    // is pending.
    if (!request.request.empty()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    // The any-state form does not read a UID from the guest; its UID descriptor serves only to
    // receive the one that changed. A guest that names 0xFFFFFFFF in the other form gets the same
    // wait.
    std::uint32_t wanted = system_agent_any_state;
    if (!any_state) {
        const mem::guest_memory memory = pr->get_memory();
        const std::optional<std::uint32_t> data = descriptor_data(memory, uid_des, 4, false);
        if (!data || !memory.read_value(*data, wanted)) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
    }
    // These fields are filled before add_request, which picks the index from them and ignores a
    // request without a status address. The message is not completed here: a state change, a
    // cancel or the end of the session does that.
    request.uid_descriptor = uid_des;
    request.value_descriptor = value_des;
    request.wanted_uid = wanted;
    request.on_conditions = false;
    request.request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    request.request.hold();
    owner().add_request(&request);
}

void system_agent_session::notify_on_conditions(ipc_context *ctx) {
    if (!request.request.empty()) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    request.on_conditions = true;
    if (request.conditions_hold()) {
        // A satisfied list is used up, here as in notify_state_change, so the next wait needs a
        // new one from set_conditions. A wait begun with no list stays pending without being
        // indexed under any state.
        request.conditions.clear();
        ctx->complete(0);
        return;
    }
    request.request = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    request.request.hold();
    owner().add_request(&request);
}

void system_agent_session::notify_cancel(ipc_context *ctx) {
    // Unlisted before it is completed, so that a state change cannot find a request already
    // answered. The cancel itself succeeds even when nothing was pending, and the condition list
    // is kept.
    if (!request.request.empty()) {
        owner().remove_request(&request);
        request.request.complete_held(epoc::error_cancel);
    }
    ctx->complete(0);
}

void system_agent_session::set_conditions(ipc_context *ctx) {
    const std::uint64_t count = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    // Computed in 64 bits: 0x15555556 records of 12 bytes are 0x100000008 bytes, which would wrap
    // to 8 in 32 bits and slip past the length check.
    const std::uint64_t bytes = count * sizeof(system_agent_condition);
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(1);
    if (count == 0 || !data || ctx->get_argument_data_size(1) < bytes) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // Tested before the resize, so the guest's count cannot make the list grow beyond 256 records,
    // or 3072 bytes.
    if (count > system_agent_max_conditions) {
        if (const common::log_turn turn = limit_log.note()) {
            LOG_WARN(service_sysagt, "A list of {} conditions is refused{}", count, turn.end());
        }
        ctx->complete(epoc::error_no_memory);
        return;
    }
    request.conditions.resize(static_cast<std::size_t>(count));
    std::memcpy(request.conditions.data(), data, static_cast<std::size_t>(bytes));
    // Listing it again assigns a new sequence, so the wait moves behind those already listed. The
    // new list is not evaluated here but at the next change of one of its states.
    if (request.sequence != 0 && request.on_conditions) {
        // A pending wait is indexed under the states of its new list.
        owner().remove_request(&request);
        owner().add_request(&request);
    }
    ctx->complete(0);
}

void system_agent_session::set_state(ipc_context *ctx) {
    const std::uint32_t uid = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    const std::int32_t value = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    kernel_system *kern = server->get_kernel();
    property *state =
        kern->properties().find(static_cast<std::int32_t>(system_state_category), static_cast<std::int32_t>(uid));
    if (!state) {
        state = kern->properties().create(static_cast<std::int32_t>(system_state_category),
            static_cast<std::int32_t>(uid), ctx->sender_process());
        if (!state) {
            ctx->complete(epoc::error_no_memory);
            return;
        }
    }
    // The property may exist only because a guest attached to it; defining it as an integer turns
    // it into a state that find_state accepts.
    if (!state->is_defined()) {
        state->define(property_int, 4);
    }
    // Stored before the waiters are told, because conditions_hold reads the property rather than
    // the value passed along. Setting an unchanged value also wakes them.
    state->set_int(value);
    owner().notify_state_change(uid, value);
    ctx->complete(0);
}

system_agent_server::system_agent_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, system_agent_server_name) {}

system_agent_server::~system_agent_server() {
    // Each session's destructor takes its request off this server's lists, so the sessions must go
    // while the lists and their lock still exist; both are gone by the time the base destructor
    // runs.
    clear_sessions();
}

void system_agent_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A repeated connect keeps the session already stored under the key, along with its pending
    // request.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<system_agent_session>(this, key, *version));
    }
    server::connect(ctx);
}

void system_agent_server::add_request(system_agent_request *req) {
    const std::lock_guard guard(requests_lock);
    if (req->request.empty() || req->sequence != 0) {
        return;
    }
    // Numbering starts at 1, which leaves 0 to mean not listed.
    req->sequence = ++next_sequence;
    requests.emplace(req->sequence, req);
    req->indexed_uids.clear();
    if (req->on_conditions) {
        for (const system_agent_condition &condition : req->conditions) {
            req->indexed_uids.push_back(condition.uid);
        }
        // Several conditions may name one state; UIDs 7, 3, 7 are indexed as 3, 7.
        std::sort(req->indexed_uids.begin(), req->indexed_uids.end());
        req->indexed_uids.erase(std::unique(req->indexed_uids.begin(), req->indexed_uids.end()), req->indexed_uids.end());
    } else if (req->wanted_uid == system_agent_any_state) {
        any_state.insert(req->sequence);
    } else {
        req->indexed_uids.push_back(req->wanted_uid);
    }
    for (const std::uint32_t uid : req->indexed_uids) {
        by_state[uid].insert(req->sequence);
    }
}

// The caller must hold requests_lock. It is not recursive, so notify_state_change calls this
// directly instead of remove_request.
void system_agent_server::unlist(system_agent_request *req) {
    if (req->sequence == 0) {
        return;
    }
    requests.erase(req->sequence);
    any_state.erase(req->sequence);
    for (const std::uint32_t uid : req->indexed_uids) {
        const auto found = by_state.find(uid);
        if (found != by_state.end()) {
            found->second.erase(req->sequence);
            // Empty sets are dropped, so by_state holds only states that somebody is waiting on.
            if (found->second.empty()) {
                by_state.erase(found);
            }
        }
    }
    req->indexed_uids.clear();
    req->sequence = 0;
}

void system_agent_server::remove_request(system_agent_request *req) {
    const std::lock_guard guard(requests_lock);
    unlist(req);
}

std::size_t system_agent_server::pending_count() {
    const std::lock_guard guard(requests_lock);
    return requests.size();
}

void system_agent_server::notify_state_change(std::uint32_t uid, std::int32_t value) {
    const std::lock_guard guard(requests_lock);
    // A copy of the sequences, since unlist erases from these sets during the loop. A request sits
    // in any_state or in by_state, not both, so no sequence appears twice.
    std::vector<std::uint64_t> concerned(any_state.begin(), any_state.end());
    if (const auto found = by_state.find(uid); found != by_state.end()) {
        concerned.insert(concerned.end(), found->second.begin(), found->second.end());
        // Merges the two groups into waiting order: any-state waiter 4 followed by waiters 2 and 9
        // on this state becomes 2, 4, 9.
        std::sort(concerned.begin(), concerned.end());
    }
    for (const std::uint64_t sequence : concerned) {
        const auto listed = requests.find(sequence);
        if (listed == requests.end()) {
            continue;
        }
        // Refers to the object inside the session, not to the map entry, so it stays valid after
        // unlist erases that entry.
        system_agent_request &req = *listed->second;
        kernel::thread *thr = req.request.requester;
        // With its thread gone or stopped there is nobody to wake, so the request is released
        // without being completed.
        if (req.request.empty() || !thr || thr->current_state() == kernel::thread_state::stopped) {
            req.request.drop_held();
            unlist(&req);
            continue;
        }
        if (req.on_conditions) {
            // If the list does not hold yet, the request stays listed and is tried again at the
            // next change of one of its states.
            if (req.conditions_hold()) {
                req.conditions.clear();
                req.request.complete_held(0);
                unlist(&req);
            }
            continue;
        }
        kernel::process *pr = thr->owning_process();
        if (!pr) {
            LOG_ERROR(service_sysagt, "Awake target does not have a parent process!");
            // Dropped alone: the other waiters on this change are still told.
            req.request.drop_held();
            unlist(&req);
            continue;
        }
        // Both words are written before the completion, so the guest finds them in place when it
        // wakes. A failed write is only logged; the wait still completes with 0.
        if (!write_descriptor_word(pr, req.uid_descriptor, uid)) {
            LOG_ERROR(service_sysagt, "Pointer to fill event UID is unavailable!");
        }
        if (!write_descriptor_word(pr, req.value_descriptor, value)) {
            LOG_ERROR(service_sysagt, "Pointer to fill event state is unavailable!");
        }
        req.request.complete_held(0);
        unlist(&req);
    }
}

} // namespace ulmaro::service
