/*
 * Answers guest requests for location modules, positioner subsessions and positions. A session's
 * fetch maps several opcode ranges onto shared request numbers. A position request is held in its
 * positioner while the server queues a timer event carrying the positioner's id; when it fires,
 * the server either completes the request from the current fix or arms another event. Sessions own
 * the positioners and the server's map holds raw pointers to them, so a positioner must leave that
 * map before it is freed. The driver starts with the first position request and stops when the
 * last positioner goes.
 */
#include "services/lbs/lbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "mem/ntimer.h"

namespace ulmaro::service {

namespace {

// Completion code for a request answered without a fix because its positioner accepts partial
// updates.
constexpr std::int32_t partial_update = 2;

// Wait before the first look for a fix and between later looks, unless a deadline falls sooner.
constexpr std::uint64_t check_period_us = 1000000;

// Smallest records the handlers accept. The last module info field is four bytes at offset 432,
// hence 436; the optional flag of the update options sits at 40, hence 44.
constexpr std::size_t module_info_size = 436;
constexpr std::size_t module_status_size = 16;
constexpr std::size_t update_options_size = 40;
constexpr std::size_t update_options_flag_size = 44;
constexpr std::size_t position_min_size = 32;
constexpr std::size_t position_part_size = 112;
constexpr std::size_t course_part_size = 152;

// Copies bytes because an offset need not suit the alignment of T. There is no bounds check, so
// the record's size must be checked beforehand.
template <typename T>
void put(std::vector<std::uint8_t> &record, std::size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof(T));
}

template <typename T>
T get(const std::vector<std::uint8_t> &record, std::size_t offset) {
    T value{};
    std::memcpy(&value, record.data() + offset, sizeof(T));
    return value;
}

// The descriptor's current data, which the handler changes and writes back over it.
std::optional<std::vector<std::uint8_t>> read_record(ipc_context *ctx, int idx) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(idx);
    if (!data) {
        return std::nullopt;
    }
    const std::uint64_t size = ctx->get_argument_data_size(idx);
    return std::vector<std::uint8_t>(data, data + size);
}

bool write_record(ipc_context *ctx, int idx, const std::vector<std::uint8_t> &record) {
    return ctx->write_data_to_descriptor_argument(idx, record.data(), static_cast<std::uint32_t>(record.size()));
}

std::optional<std::size_t> module_index_of(std::uint32_t id) {
    for (std::size_t i = 0; i < std::size(lbs_modules); i++) {
        if (lbs_modules[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// A packed module id in the argument's descriptor that names one of the modules.
std::optional<std::uint32_t> read_module_id(ipc_context *ctx, int idx) {
    const std::optional<std::uint32_t> id = ctx->get_argument_data_from_descriptor<std::uint32_t>(idx);
    if (!id || !module_index_of(*id)) {
        return std::nullopt;
    }
    return id;
}

} // namespace

// The record must hold at least 16 bytes, since the first two fields are written unchecked. The
// class bits at offset 0 come from the client and choose the parts: with bits 5 (1 and 4), a
// 120-byte record gets the position part but not the course part, which needs 152.
void lbs_fill_position_info(std::vector<std::uint8_t> &record, const std::optional<drivers::location_fix> &fix,
    std::uint32_t module_id, std::uint64_t universal_time) {
    put<std::uint32_t>(record, 8, module_id);
    put<std::uint32_t>(record, 12, 1);
    const auto classes = get<std::uint32_t>(record, 0);
    const double nan64 = std::numeric_limits<double>::quiet_NaN();
    const float nan32 = std::numeric_limits<float>::quiet_NaN();
    if ((classes & lbs_position_part) && record.size() >= position_part_size) {
        put<double>(record, 32, fix ? fix->latitude : nan64);
        put<double>(record, 40, fix ? fix->longitude : nan64);
        put<float>(record, 48, fix ? fix->altitude : nan32);
        put<float>(record, 60, fix ? fix->horizontal_accuracy : nan32);
        put<float>(record, 64, fix ? fix->vertical_accuracy : nan32);
        // The time comes from the caller, not from the fix, and is written even when there is no
        // fix.
        put<std::int64_t>(record, 88, static_cast<std::int64_t>(universal_time));
    }
    if ((classes & lbs_course_part) && record.size() >= course_part_size) {
        put<float>(record, 112, fix ? fix->speed : nan32);
        put<float>(record, 116, fix ? fix->heading : nan32);
        put<float>(record, 120, fix ? fix->speed_accuracy : nan32);
        put<float>(record, 124, fix ? fix->heading_accuracy : nan32);
        // A fix has a single heading, so it and its accuracy fill this second pair of fields too.
        put<float>(record, 128, fix ? fix->heading : nan32);
        put<float>(record, 132, fix ? fix->heading_accuracy : nan32);
    }
}

// Takes each positioner out of the server before the map frees it; removing the server's last one
// also stops the driver. The server must therefore still be intact when its sessions are
// destroyed.
lbs_client_session::~lbs_client_session() {
    // Pending requests go without completion.
    for (auto &[handle, pos] : positioners) {
        owner().remove_positioner(*pos);
    }
    positioners.clear();
}

// The cast holds because lbs_server::connect creates these sessions with itself as their server.
lbs_server &lbs_client_session::owner() const {
    return *static_cast<lbs_server *>(server);
}

// Different opcodes reach the same request: 0x1007 and 0x40000006 both become server request 7,
// and 0x200A and 0x4000100A both become positioner request 10.
void lbs_client_session::fetch(ipc_context *ctx) {
    const auto f = static_cast<std::uint32_t>(ctx->msg->function);
    if (f >= 0x1000 && f <= 0x1FFF) {
        handle_server_request(ctx, f - 0x1000);
    } else if (f >= 0x2000 && f <= 0x2FFF) {
        handle_positioner_request(ctx, f - 0x2000);
    } else if (f >= 0x40000000 && f <= 0x40000FFF) {
        // Opcode 0x40000000 stays request 0 and the later ones move up by one, so 0x40000001 is
        // request 2 and request 1 cannot be reached through this range.
        handle_server_request(ctx, f == 0x40000000 ? 0 : f - 0x40000000 + 1);
    } else if (f >= 0x40001000 && f <= 0x40001FFF) {
        handle_positioner_request(ctx, f - 0x40001000);
    } else {
        LOG_ERROR(service_lbs, "Unimplemented location server opcode 0x{:X}", f);
        ctx->complete(epoc::error_not_supported);
    }
}

void lbs_client_session::handle_server_request(ipc_context *ctx, std::uint32_t n) {
    switch (n) {
    case 0:
        cancel_request(ctx);
        return;
    case 1:
    case 8:
        ctx->complete(0);
        return;
    case 2: {
        const std::uint32_t id = lbs_gps_module;
        ctx->answer(0, &id, 4);
        ctx->complete(0);
        return;
    }
    case 3: {
        const auto count = static_cast<std::uint32_t>(std::size(lbs_modules));
        ctx->answer(0, &count, 4);
        ctx->complete(0);
        return;
    }
    case 4: {
        // A missing index counts as 0, the first module; one past the table becomes nullopt and
        // ends as not found.
        const std::uint32_t index = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
        get_module_info(ctx, index < std::size(lbs_modules) ? std::optional<std::size_t>(index) : std::nullopt);
        return;
    }
    case 5: {
        const std::optional<std::uint32_t> id = read_module_id(ctx, 0);
        get_module_info(ctx, id ? module_index_of(*id) : std::nullopt);
        return;
    }
    case 6:
        get_module_status(ctx);
        return;
    // Held rather than answered, until cancel_request ends it or the session goes. A session can
    // hold one such request at a time.
    case 7:
        if (pending_status) {
            ctx->complete(epoc::error_in_use);
            return;
        }
        pending_status = held_request(*ctx);
        return;
    default:
        LOG_ERROR(service_lbs, "Unimplemented location server request {}", n);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

// Argument 0 names the opcode of the request to cancel, not a request number; 0x1007 and
// 0x40000006 are the two that fetch turns into request 7.
void lbs_client_session::cancel_request(ipc_context *ctx) {
    const std::uint32_t which = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    if (which != 0x1007 && which != 0x3EE && which != 0x40000006) {
        ctx->complete(epoc::error_not_supported);
        return;
    }
    if (!pending_status) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    pending_status.cancel();
    ctx->complete(0);
}

// Shared by the lookups by index and by id; an empty index means that no module matched, and is
// reported before the record is looked at.
void lbs_client_session::get_module_info(ipc_context *ctx, std::optional<std::size_t> index) {
    if (!index) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // Starting from the client's own bytes lets the fields that are not set below go back
    // unchanged.
    std::optional<std::vector<std::uint8_t>> record = read_record(ctx, 1);
    if (!record || record->size() < module_info_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const lbs_module &module = lbs_modules[*index];
    const std::u16string name = module.name;
    put<std::uint32_t>(*record, 8, module.id);
    put<std::uint32_t>(*record, 12, 1);
    // The length shares its word with a tag in the top four bits: the 10 characters of "Ulmaro
    // GPS" give 0x3000000A.
    put<std::uint32_t>(*record, 16, static_cast<std::uint32_t>(name.size()) | 0x30000000u);
    put<std::uint32_t>(*record, 20, 64);
    // Two bytes per UTF-16 character and no terminator: the 14 characters of "Ulmaro Network" take
    // offsets 24 to 51. The text must end before offset 340, where the next field starts.
    std::memcpy(record->data() + 24, name.data(), name.size() * 2);
    put<std::uint32_t>(*record, 340, module.technology);
    put<std::uint32_t>(*record, 344, 1);
    put<std::uint32_t>(*record, 348, 15);
    put<std::uint32_t>(*record, 352, 7);
    for (std::size_t offset = 356; offset <= 376; offset += 4) {
        put<std::uint32_t>(*record, offset, 1);
    }
    put<std::uint32_t>(*record, 432, 1);
    write_record(ctx, 1, *record);
    ctx->complete(0);
}

// The id is only checked for being known; the status is the same for both modules and does not
// depend on whether the driver runs.
void lbs_client_session::get_module_status(ipc_context *ctx) {
    if (!read_module_id(ctx, 0)) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    std::optional<std::vector<std::uint8_t>> record = read_record(ctx, 1);
    if (!record || record->size() < module_status_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    put<std::uint32_t>(*record, 8, 6);
    put<std::uint32_t>(*record, 12, 1);
    write_record(ctx, 1, *record);
    ctx->complete(0);
}

void lbs_client_session::handle_positioner_request(ipc_context *ctx, std::uint32_t n) {
    switch (n) {
    // The opening requests come before the handle lookup because they have no positioner yet.
    // Without a module id from the client, the GPS module is used.
    case 1:
    case 3:
        open_positioner(ctx, lbs_gps_module);
        return;
    case 2:
        if (const std::optional<std::uint32_t> id = read_module_id(ctx, 0)) {
            open_positioner(ctx, *id);
        } else {
            ctx->complete(epoc::error_not_found);
        }
        return;
    default:
        break;
    }
    lbs_positioner *pos = get_positioner(ctx);
    if (!pos) {
        ctx->complete(epoc::error_bad_handle);
        return;
    }
    switch (n) {
    case 0:
        cancel_positioner_request(ctx, *pos);
        return;
    case 4:
        close_positioner(ctx, *pos);
        return;
    case 5:
    case 6:
        ctx->complete(0);
        return;
    case 7:
        set_update_options(ctx, *pos);
        return;
    case 8:
        get_update_options(ctx, *pos);
        return;
    case 9:
        get_last_known_position(ctx);
        return;
    case 10:
        notify_position_update(ctx, *pos);
        return;
    case 11:
        ctx->complete(epoc::error_not_supported);
        return;
    default:
        LOG_ERROR(service_lbs, "Unimplemented positioner request {}", n);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void lbs_client_session::open_positioner(ipc_context *ctx, std::uint32_t module_id) {
    // Checked before anything is created, so no positioner is left behind under a handle the
    // client could not receive.
    if (!ctx->can_answer(3, sizeof(std::uint32_t))) {
        return;
    }
    // Handles start at 1, so the 0 that get_positioner substitutes for a missing argument does not
    // match the first one.
    const std::uint32_t handle = ++handle_counter;
    positioners[handle] = owner().add_positioner(module_id);
    ctx->answer(3, &handle, 4);
    ctx->complete(0);
}

// Looks only in this session's map, so a handle from another session is not recognised as such.
lbs_positioner *lbs_client_session::get_positioner(ipc_context *ctx) {
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    const auto found = positioners.find(handle);
    return found == positioners.end() ? nullptr : found->second.get();
}

void lbs_client_session::cancel_positioner_request(ipc_context *ctx, lbs_positioner &pos) {
    const std::uint32_t which = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    // A wrong opcode and an idle positioner get the same answer, unlike in cancel_request.
    if ((which != 0x200A && which != 0x456 && which != 0x4000100A) || !pos.pending) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // An event left in the queue would find the positioner's next request and could answer it too
    // early.
    owner().cancel_updates(pos);
    pos.pending.cancel();
    ctx->complete(0);
}

void lbs_client_session::close_positioner(ipc_context *ctx, lbs_positioner &pos) {
    owner().cancel_updates(pos);
    pos.pending.cancel();
    owner().remove_positioner(pos);
    const std::uint32_t handle = ctx->get_argument_value<std::uint32_t>(3).value_or(0);
    // This frees the positioner, so pos must not be used afterwards. The handle is the one
    // get_positioner found it by.
    positioners.erase(handle);
    ctx->complete(0);
}

void lbs_client_session::set_update_options(ipc_context *ctx, lbs_positioner &pos) {
    const std::optional<std::vector<std::uint8_t>> record = read_record(ctx, 0);
    if (!record || record->size() < update_options_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const auto interval = get<std::int64_t>(*record, 8);
    const auto timeout = get<std::int64_t>(*record, 16);
    const auto max_age = get<std::int64_t>(*record, 24);
    // The flag is optional: a record of 40 to 43 bytes has no room for it and counts as not
    // accepting partial updates.
    const bool partial = record->size() >= update_options_flag_size && get<std::uint32_t>(*record, 40) != 0;
    // Zero means unset. Otherwise the interval must be below the timeout and the maximum age below
    // the interval: interval 5000000 with timeout 5000000 is refused, but passes with timeout
    // 6000000 and age 1000000. A refused record leaves the old options in place.
    if (interval < 0 || timeout < 0 || max_age < 0 || (timeout != 0 && interval >= timeout) ||
        (interval != 0 && max_age != 0 && max_age >= interval)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    // A new interval or timeout counts from the next request, whose schedule is worked out when it
    // arrives; the partial flag is read at delivery, so it also affects a request already pending.
    pos.update_interval = interval;
    pos.update_timeout = timeout;
    pos.max_update_age = max_age;
    pos.accept_partial = partial;
    ctx->complete(0);
}

void lbs_client_session::get_update_options(ipc_context *ctx, lbs_positioner &pos) {
    std::optional<std::vector<std::uint8_t>> record = read_record(ctx, 0);
    if (!record || record->size() < update_options_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    put<std::int64_t>(*record, 8, pos.update_interval);
    put<std::int64_t>(*record, 16, pos.update_timeout);
    put<std::int64_t>(*record, 24, pos.max_update_age);
    // A shorter record is still valid and simply goes back without the flag.
    if (record->size() >= update_options_flag_size) {
        put<std::uint32_t>(*record, 40, pos.accept_partial ? 1 : 0);
    }
    write_record(ctx, 0, *record);
    ctx->complete(0);
}

// Reads the fix that outlives a driver stop and does not start the driver itself. The answer is
// not tied to the positioner, so the module id is written as 0.
void lbs_client_session::get_last_known_position(ipc_context *ctx) {
    const std::optional<drivers::location_fix> fix = owner().last_known_fix();
    if (!fix) {
        ctx->complete(epoc::error_unknown);
        return;
    }
    std::optional<std::vector<std::uint8_t>> record = read_record(ctx, 0);
    if (!record || record->size() < position_min_size) {
        ctx->complete(epoc::error_argument);
        return;
    }
    lbs_fill_position_info(*record, fix, 0, ctx->kern->universal_time());
    write_record(ctx, 0, *record);
    ctx->complete(0);
}

void lbs_client_session::notify_position_update(ipc_context *ctx, lbs_positioner &pos) {
    if (pos.pending) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    // Checked now so that a bad buffer fails at once; deliver_update checks again, since it reads
    // the descriptor much later.
    if (ctx->get_argument_data_size(0) < position_min_size || !ctx->get_descriptor_argument_ptr(0)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    owner().start_location();
    // The request must be held before its event is queued, because deliver_update ignores a
    // positioner with nothing pending.
    pos.pending = held_request(*ctx);
    owner().schedule_update(pos);
}

// The driver may be null. Requests are then still scheduled, and end by timeout or as partial
// updates, or keep being checked until cancelled.
lbs_server::lbs_server(kernel_system *kern, system *sys, std::unique_ptr<drivers::location_driver> driver)
    : typical_server(kern, sys, kern->get_epoc_version() <= epoc94 ? "PosServer" : "!PosServer")
    , timer(kern->get_ntimer())
    , driver(std::move(driver)) {
    // Pending requests are not kept in snapshots, so neither are their update events.
    update_event = timer->define_event_type(
        "LbsPositionUpdate", [this](std::uint64_t userdata, std::int32_t) { deliver_update(userdata); }, false);
}

lbs_server::lbs_server(kernel_system *kern, system *sys)
    : lbs_server(kern, sys, drivers::new_location_driver()) {}

lbs_server::~lbs_server() {
    // Sessions go first: their destructors call remove_positioner, which needs the timer, the map
    // and the driver.
    clear_sessions();
    if (driver) {
        driver->stop();
    }
    // The event handler captures this server, so it must not outlive it.
    timer->drop_event_type(update_event);
    // Members are destroyed in reverse order of declaration, which would end fix_mutex before the
    // driver whose callback locks it, so the driver is released here.
    driver.reset();
    positioners.clear();
}

void lbs_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A second connect under the same key keeps the existing session, and the base class handles
    // the connect in every case.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<lbs_client_session>(this, key, *version));
    }
    server::connect(ctx);
}

void lbs_server::start_location() {
    if (!driver || location_started) {
        return;
    }
    location_started = true;
    // The callback stores the fix twice because the copies live differently: current_fix is
    // cleared when the driver stops, last_fix stays.
    driver->start([this](const drivers::location_fix &fix) {
        std::lock_guard guard(fix_mutex);
        current_fix = fix;
        last_fix = fix;
    });
}

std::unique_ptr<lbs_positioner> lbs_server::add_positioner(std::uint32_t module_id) {
    auto pos = std::make_unique<lbs_positioner>();
    pos->id = ++positioner_counter;
    pos->module_id = module_id;
    // The map keeps a plain pointer while the caller owns the object. Events carry the id instead
    // of the pointer, so one for a removed positioner just finds nothing.
    positioners[pos->id] = pos.get();
    return pos;
}

void lbs_server::cancel_updates(const lbs_positioner &pos) {
    // Each call removes one event.
    while (timer->cancel_event(update_event, pos.id)) {
    }
}

void lbs_server::remove_positioner(lbs_positioner &pos) {
    cancel_updates(pos);
    positioners.erase(pos.id);
    // A started driver is never null, so stop() needs no check. The mutex is not held across
    // stop(), so a callback still running can finish, and clearing afterwards keeps an old fix
    // from being served after a restart.
    if (positioners.empty() && location_started) {
        driver->stop();
        location_started = false;
        std::lock_guard guard(fix_mutex);
        current_fix.reset();
    }
}

// The interval counts from the last answer and the timeout from the earliest allowed time. In
// seconds, with interval 10, timeout 15, last answer at 100 and now 103, the earliest time is 110,
// the deadline 125 and the first look at 110. A positioner not yet served would look at 104, with
// deadline 118.
void lbs_server::schedule_update(lbs_positioner &pos) {
    const std::uint64_t now = timer->now();
    std::uint64_t earliest = now;
    if (pos.served && pos.update_interval > 0) {
        earliest = std::max(now, pos.last_update_time + static_cast<std::uint64_t>(pos.update_interval));
    }
    pos.deadline = pos.update_timeout > 0 ? earliest + static_cast<std::uint64_t>(pos.update_timeout) : 0;
    arm_update(pos, std::max(now + check_period_us, earliest));
}

void lbs_server::arm_update(lbs_positioner &pos, std::uint64_t at) {
    // Wakes at the deadline when it comes before the next look, so a timeout is not reported late.
    // A deadline of 0 means none.
    if (pos.deadline != 0 && pos.deadline < at) {
        at = pos.deadline;
    }
    const std::uint64_t now = timer->now();
    // The event takes a delay; the times are unsigned, so a moment already past must become 0
    // rather than wrap.
    timer->add_event(at > now ? at - now : 0, update_event, pos.id);
}

std::optional<drivers::location_fix> lbs_server::last_known_fix() {
    std::lock_guard guard(fix_mutex);
    return last_fix;
}

// Takes the kernel lock first and the fix mutex inside it, while the driver's callback takes only
// the mutex. Keep that order.
void lbs_server::deliver_update(std::uint64_t positioner_id) {
    std::lock_guard guard(kern->lock());
    if (kern->is_shutting_down()) {
        return;
    }
    const auto found = positioners.find(positioner_id);
    if (found == positioners.end() || !found->second->pending) {
        return;
    }
    lbs_positioner &pos = *found->second;
    std::optional<drivers::location_fix> fix;
    {
        std::lock_guard fix_guard(fix_mutex);
        fix = current_fix;
    }
    const std::uint64_t now = timer->now();
    std::int32_t result = 0;
    // A fix wins even after the deadline. Without one, an expired deadline comes before a partial
    // answer, and with neither the request stays pending for another period.
    if (!fix) {
        if (pos.deadline != 0 && now >= pos.deadline) {
            result = epoc::error_timed_out;
        } else if (pos.accept_partial) {
            result = partial_update;
        } else {
            arm_update(pos, now + check_period_us);
            return;
        }
    }
    // Moving the request out frees the positioner for a new one. A timeout or a vanished sender
    // also counts as served, so the next interval runs from this moment.
    held_request request = std::move(pos.pending);
    pos.last_update_time = now;
    pos.served = true;
    if (!request.sender_alive()) {
        return;
    }
    if (result == epoc::error_timed_out) {
        request.complete(epoc::error_timed_out);
        return;
    }
    std::optional<std::vector<std::uint8_t>> record = read_record(&*request, 0);
    if (!record || record->size() < position_min_size) {
        request.complete(epoc::error_argument);
        return;
    }
    // For a partial update the fix is empty here, so the measured values are written as NaN.
    lbs_fill_position_info(*record, fix, pos.module_id, kern->universal_time());
    write_record(&*request, 0, *record);
    request.complete(result);
}

} // namespace ulmaro::service
