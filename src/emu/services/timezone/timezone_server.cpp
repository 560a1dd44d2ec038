/*
 * Answers guest requests about the current time zone, with offsets taken from the host clock. A
 * connecting client first brings the zone's id and name up to date if needed, then gets a session,
 * whose fetch sends each request by number to a handler. Rules take two calls: one builds them
 * into the session's buffer and reports their size, and a later one must quote that size to copy
 * them out. Handlers complete their request before returning, except that an accepted change
 * notification stays held until it is cancelled or the session ends.
 */
#include "services/timezone/timezone_server.h"

#include <cstring>

#include "common/log.h"
#include "common/time.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::service {

namespace {

// Signed, so that guest times before 1970 give negative Unix seconds instead of wrapping.
constexpr std::int64_t epoch_offset = static_cast<std::int64_t>(common::unix_epoch_in_0ad_microseconds);

// Division truncates toward zero, dropping any part of a second: 1.9 s after the Unix epoch gives
// 1, and 1.9 s before it gives -1.
std::int64_t unix_seconds_of(std::int64_t guest_time) {
    return (guest_time - epoch_offset) / 1000000;
}

std::int32_t offset_at(std::int64_t unix_seconds) {
    return common::get_utc_offset_at(unix_seconds).seconds_east;
}

std::int64_t now_unix_seconds() {
    return static_cast<std::int64_t>(common::get_current_time_in_microseconds_since_epoch() / 1000000);
}

// The first word of a descriptor argument of more than `above` bytes: the zone id it names.
std::optional<std::uint32_t> zone_id_argument(ipc_context *ctx, int index, std::uint64_t above) {
    const std::uint8_t *data = ctx->get_descriptor_argument_ptr(index);
    // The comparison is strict, so `above` must be at least 3 for the four bytes copied below to
    // exist.
    if (!data || ctx->get_argument_data_size(index) <= above) {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    std::memcpy(&id, data, 4);
    return id;
}

} // namespace

std::int64_t convert_guest_time(std::int64_t guest_time, std::uint32_t direction) {
    const std::int64_t t = unix_seconds_of(guest_time);
    std::int64_t result = 0;
    if (direction == 0) {
        result = t + offset_at(t);
    } else {
        // The local time's offset is that of the UTC time it stands for: refine a few times, as a
        // time inside a skipped hour has no fixed point.
        std::int64_t d = t - offset_at(t);
        // Say the offset goes from 3600 to 7200 at UTC 1000000. Local 1003000 first gives 995800,
        // then 999400, which repeats and ends the loop. Local 1005000 lies in the skipped hour and
        // swings between 997800 and 1001400; the limit of four passes leaves it at 997800.
        for (int i = 0; i < 4; i++) {
            const std::int64_t next = t - offset_at(d);
            if (next == d) {
                break;
            }
            d = next;
        }
        result = d;
    }
    return result * 1000000 + epoch_offset;
}

timezone_session::~timezone_session() {
    end_pending_change();
}

// The cast holds because connect builds these sessions with the timezone_server itself as their
// server.
timezone_server &timezone_session::owner() {
    return *static_cast<timezone_server *>(server);
}

void timezone_session::end_pending_change() {
    if (!pending_change) {
        return;
    }
    kernel::thread *thr = pending_change->msg->sender;
    // A request is cancelled only while there is a live thread to receive the result and the
    // kernel is still running; the release below happens in either case.
    if (thr && thr->current_state() != kernel::thread_state::stopped && !server->get_kernel()->is_shutting_down()) {
        pending_change.cancel();
    }
    pending_change.release();
}

// Each handler must complete its request on every path, or the client waits on. The one exception
// is notify_change, which keeps the request when it accepts it.
void timezone_session::fetch(ipc_context *ctx) {
    switch (ctx->msg->function) {
    case 0:
        get_current_zone(ctx);
        break;
    case 1:
        convert_time(ctx, false);
        break;
    case 2:
        convert_time(ctx, true);
        break;
    case 3:
        prepare_rules(ctx, false);
        break;
    case 5:
        prepare_rules(ctx, true);
        break;
    case 6:
    // Both numbers read the same buffer, so either works after prepare_rules, whichever of its two
    // forms filled it.
    case 8:
        get_rules(ctx);
        break;
    case 10:
        notify_change(ctx);
        break;
    case 11:
        cancel_notify_change(ctx);
        break;
    case 14:
        get_offsets_for_zone_ids(ctx);
        break;
    case 15:
        is_daylight_saving_on(ctx);
        break;
    case 16: {
        const std::uint32_t one = 1;
        ctx->complete(ctx->write_data_to_descriptor_argument(0, one) ? 0 : epoc::error_bad_descriptor);
        break;
    }
    case 1001:
        ctx->complete(0);
        break;
    default:
        LOG_WARN(service_timezone, "Unimplemented TZSERVER opcode {}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        break;
    }
}

void timezone_session::get_current_zone(ipc_context *ctx) {
    const guest_time_zone &zone = owner().current_zone();
    const auto length = static_cast<std::uint32_t>(zone.name.size());
    // Layout: id at 0, name length at 4, then the name's bytes without a terminator.
    // "Europe/Paris" has 12 characters, so its record takes 20 bytes.
    std::vector<std::uint8_t> record(8 + zone.name.size());
    std::memcpy(record.data(), &zone.id, 4);
    std::memcpy(record.data() + 4, &length, 4);
    std::memcpy(record.data() + 8, zone.name.data(), zone.name.size());
    const bool written = ctx->write_data_to_descriptor_argument(0, record.data(), static_cast<std::uint32_t>(record.size()));
    ctx->complete(written ? 0 : epoc::error_bad_descriptor);
}

// Argument 0 is the time and 1 the direction. The named form carries the zone id in argument 2,
// which moves the result from argument 2 to 3.
void timezone_session::convert_time(ipc_context *ctx, bool named_zone) {
    const std::optional<std::int64_t> time = ctx->get_argument_data_from_descriptor<std::int64_t>(0);
    const std::optional<std::uint32_t> direction = ctx->get_argument_data_from_descriptor<std::uint32_t>(1);
    if (!time || !direction || *direction > 2) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    if (named_zone) {
        const std::optional<std::uint32_t> id = zone_id_argument(ctx, 2, 3);
        if (!id) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
        if (*id != owner().current_zone().id) {
            ctx->complete(epoc::error_not_supported);
            return;
        }
    }
    const std::int64_t converted = convert_guest_time(*time, *direction);
    ctx->complete(ctx->write_data_to_descriptor_argument(named_zone ? 3 : 2, converted) ? 0 : epoc::error_bad_descriptor);
}

void timezone_session::prepare_rules(ipc_context *ctx, bool named_zone) {
    const std::optional<std::int64_t> start = ctx->get_argument_data_from_descriptor<std::int64_t>(0);
    const std::optional<std::int64_t> end = ctx->get_argument_data_from_descriptor<std::int64_t>(1);
    if (!start || !end) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    if (named_zone) {
        // More than 8 bytes are required here, so a bare four-byte id, enough for convert_time, is
        // refused.
        const std::optional<std::uint32_t> id = zone_id_argument(ctx, 2, 8);
        if (!id) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
        if (*id != owner().current_zone().id) {
            ctx->complete(epoc::error_not_supported);
            return;
        }
    } else {
        const std::optional<std::uint32_t> reference = ctx->get_argument_data_from_descriptor<std::uint32_t>(2);
        if (!reference || *reference > 2) {
            ctx->complete(epoc::error_bad_descriptor);
            return;
        }
    }
    // Replaces the rules of any earlier call, so a size reported before may no longer match in
    // get_rules. The years are those of the two times in UTC, not in local time.
    rules = build_host_time_zone_rules(utc_year_of(unix_seconds_of(*start)), utc_year_of(unix_seconds_of(*end)));
    const auto size = static_cast<std::uint32_t>(rules.size());
    ctx->complete(ctx->write_data_to_descriptor_argument(3, size) ? 0 : epoc::error_bad_descriptor);
}

void timezone_session::get_rules(ipc_context *ctx) {
    const std::optional<std::uint32_t> size = ctx->get_argument_data_from_descriptor<std::uint32_t>(0);
    // An empty buffer means that no rules were prepared in this session. The size must match
    // exactly; the buffer is kept after the copy, so the same rules can be fetched again.
    if (!size || ctx->get_argument_data_size(0) == 0 || rules.empty() || *size != rules.size()) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const bool written = ctx->write_data_to_descriptor_argument(1, rules.data(), static_cast<std::uint32_t>(rules.size()));
    ctx->complete(written ? 0 : epoc::error_bad_descriptor);
}

void timezone_session::notify_change(ipc_context *ctx) {
    // A session holds one notification at a time; a second is refused and leaves the first in
    // place.
    if (pending_change) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    pending_change = held_request(*ctx);
}

void timezone_session::cancel_notify_change(ipc_context *ctx) {
    // The held notification is dealt with before the cancel request itself completes. With nothing
    // pending this does nothing, and the cancel still succeeds.
    end_pending_change();
    ctx->complete(0);
}

// Works in place on argument 1: a count, then that many zone ids, each overwritten by an offset in
// minutes.
void timezone_session::get_offsets_for_zone_ids(ipc_context *ctx) {
    const std::optional<std::uint32_t> bytes = ctx->get_argument_value<std::uint32_t>(0);
    std::uint32_t max_bytes = 0;
    const std::uint64_t length = ctx->get_argument_data_size(1);
    std::uint8_t *list = ctx->get_writable_descriptor_argument(1, max_bytes);
    if (!bytes || *bytes <= 3 || !list || length <= 3 || length < *bytes || length > max_bytes) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    std::int32_t count = 0;
    std::memcpy(&count, list, 4);
    // Dividing the space left avoids multiplying a guest-supplied count. A length of 12 leaves
    // room for (12 - 4) / 4 = 2 ids, so a count of 3 is refused before anything is written.
    if (count < 0 || static_cast<std::uint64_t>(count) > (length - 4) / 4) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const guest_time_zone &zone = owner().current_zone();
    const std::int32_t minutes = offset_at(now_unix_seconds()) / 60;
    for (std::int32_t i = 0; i < count; i++) {
        std::uint32_t id = 0;
        std::memcpy(&id, list + 4 + 4 * i, 4);
        // An id other than the current zone's gets 0, and the call as a whole still succeeds.
        const std::int32_t offset = id == zone.id ? minutes : 0;
        std::memcpy(list + 4 + 4 * i, &offset, 4);
    }
    ctx->complete(0);
}

void timezone_session::is_daylight_saving_on(ipc_context *ctx) {
    // A missing or unreadable time counts as 0, and 0 asks about the present moment.
    const std::int64_t time = ctx->get_argument_data_from_descriptor<std::int64_t>(1).value_or(0);
    const std::int64_t at = time == 0 ? now_unix_seconds() : unix_seconds_of(time);
    const std::uint32_t on = common::get_utc_offset_at(at).daylight_saving ? 1 : 0;
    ctx->complete(ctx->write_data_to_descriptor_argument(2, on) ? 0 : epoc::error_bad_descriptor);
}

// Id 0 marks the zone as not yet looked up, so the first connect searches the guest's database.
timezone_server::timezone_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, timezone_server_name)
    , zone{0, common::get_local_timezone_name()} {}

timezone_server::~timezone_server() {
    // Sessions reach back to the server when they end a pending notification, so they are
    // destroyed while this object is still whole.
    clear_sessions();
}

void timezone_server::refresh_host_zone() {
    zone = find_guest_time_zone(kern->get_io_system(), common::get_local_timezone_name());
    LOG_INFO(service_timezone, "Using host time zone '{}' (guest ID {}, current UTC offset {:+d} minutes)", zone.name,
        zone.id, offset_at(now_unix_seconds()) / 60);
}

void timezone_server::connect(ipc_context &ctx) {
    // The lookup returns the host's own name even when it falls back to another zone's id, so a
    // differing name means that the host zone has changed. While the id is 0, each new connection
    // tries the lookup again.
    if (zone.id == 0 || zone.name != common::get_local_timezone_name()) {
        refresh_host_zone();
    }
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A session is added only when the client's version is known and the key has none yet; the
    // base connect runs in either case.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<timezone_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
