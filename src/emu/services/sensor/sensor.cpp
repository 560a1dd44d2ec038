/*
 * Serves guest sensor requests on top of the host sensor driver, copying records between the
 * guest's layouts and the driver's types. A session keeps four maps keyed by channel number: the
 * open channels, the data request waiting on a channel, the time it was made, and the property
 * listeners. A data request stays open after fetch and is completed by on_channel_data, which the
 * driver's callback enters under the kernel lock; property changes pass through a queue in each
 * listener. A channel must be opened before its data or properties can be used, and stopping or
 * closing it cancels its waiting data request.
 */
#include "services/sensor/sensor.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/time.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "ldd/system_port.h"

namespace ulmaro::epoc {

namespace {

// Host text into a record's descriptor buffer: an empty text empties it; a text longer than a
// modifiable descriptor's maximum leaves it as it was. Never more than the buffer holds.
template <std::size_t N>
void put_text(sensor_des8_buffer<N> &des, const std::string &text) {
    // The top four bits of the length word are the descriptor type and the rest is the length:
    // 0x30000005 is type 3 with 5 bytes. Writes below keep the type bits.
    const std::uint32_t type = des.length_word >> 28;
    if (text.empty()) {
        des.length_word &= 0xF0000000u;
        return;
    }
    const bool modifiable = type >= 2 && type <= 4;
    if (modifiable && des.max_length < text.size()) {
        return;
    }
    // The maximum can come from the guest's own record, so it cannot bound the copy alone: with N
    // 20, a claimed maximum of 100 and a text of 30 bytes, the check above passes and 20 bytes are
    // copied.
    const std::size_t size = std::min(text.size(), N);
    std::memcpy(des.data, text.data(), size);
    des.length_word = (des.length_word & 0xF0000000u) | static_cast<std::uint32_t>(size);
}

// T must fit in the eight bytes; a four-byte T leaves the last four as they were.
template <typename T>
void put(std::uint8_t (&field)[8], T value) {
    std::memcpy(field, &value, sizeof(T));
}

// Copied rather than cast, because a byte array need not be aligned for T.
template <typename T>
T get(const std::uint8_t (&field)[8]) {
    T value{};
    std::memcpy(&value, field, sizeof(T));
    return value;
}

} // namespace

// Works on a record that already has contents. A buffer property leaves value, minimum and maximum
// alone, and an unknown data type changes only the id and the two indexes.
void to_guest_property(const drivers::sensor_property_data &from, sensor_property &to) {
    to.property_id = from.property_id;
    to.item_index = from.item_index;
    to.array_index = static_cast<std::int16_t>(from.array_index);
    switch (from.data_type) {
    case drivers::sensor_property_data::type_int:
        to.property_type = sensor_property_int;
        put(to.value, from.int_value);
        put(to.minimum, from.int_min);
        put(to.maximum, from.int_max);
        break;
    case drivers::sensor_property_data::type_real:
        to.property_type = sensor_property_real;
        put(to.value, from.real_value);
        put(to.minimum, from.real_min);
        put(to.maximum, from.real_max);
        break;
    case drivers::sensor_property_data::type_buffer:
        to.property_type = sensor_property_buffer;
        // The record's own descriptor header decides whether the text is accepted, so the buffer
        // must hold a valid one before this call.
        put_text(to.buffer, from.buffer_value);
        break;
    default:
        break;
    }
}

drivers::sensor_property_data from_guest_property(const sensor_property &from) {
    drivers::sensor_property_data to;
    if (from.property_type == sensor_property_real) {
        to.set_double(get<double>(from.value), from.item_index);
    } else if (from.property_type == sensor_property_buffer) {
        // The length word comes from the guest, so the size is cut to the 20 bytes the record
        // really has; a claimed length of 50 reads 20.
        const std::size_t size = std::min<std::size_t>(from.buffer.length_word & 0xFFFFFF, sizeof(from.buffer.data));
        to.set_buffer(std::string(reinterpret_cast<const char *>(from.buffer.data), size), from.item_index);
    } else {
        // Any type that is neither real nor buffer is read as an integer, including a type of 0.
        to.set_int(get<std::int32_t>(from.value), from.item_index);
    }
    to.property_id = from.property_id;
    to.array_index = from.array_index;
    return to;
}

} // namespace ulmaro::epoc

namespace ulmaro::service {

namespace {

// No data request completes sooner than this after it was made, in host microseconds.
constexpr std::uint64_t data_pacing_us = 60;

void write_count(ipc_context *ctx, int idx, std::uint32_t count) {
    ctx->answer(idx, &count, 4);
}

} // namespace

// The state is shared with the data callbacks, so it outlives the session for as long as a
// callback holds it; its session pointer owns nothing.
sensor_client_session::sensor_client_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version)
    , callback_state(std::make_shared<sensor_client_session_callback_state>()) {
    callback_state->kern = svr->get_kernel();
    callback_state->session = this;
}

sensor_client_session::~sensor_client_session() {
    // Cleared first, so a data callback that gets the kernel lock after this finds no session and
    // returns.
    callback_state->session = nullptr;
    for (auto &[id, channel] : channels) {
        channel->stop_data_listening();
    }
    // Listeners go before the channels: a property change reported while the channels are being
    // destroyed then finds no listener and is ignored.
    listeners.clear();
    data_request_times.clear();
    pending_data.clear();
    channels.clear();
}

drivers::sensor_driver *sensor_client_session::driver() const {
    // The cast relies on these sessions being created by sensor_server, which passes itself as the
    // owner. The driver is looked up on each call and may be null.
    const auto *owner = static_cast<const sensor_server *>(server);
    return owner->find_driver ? owner->find_driver() : nullptr;
}

drivers::sensor *sensor_client_session::find_channel(std::uint32_t channel) {
    const auto found = channels.find(channel);
    return found == channels.end() ? nullptr : found->second.get();
}

void sensor_client_session::fetch(ipc_context *ctx) {
    // Slot 0 is the channel number for all requests except 0, where it is the search record and
    // this value goes unused. An unreadable number becomes channel 0.
    const std::uint32_t channel = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    switch (ctx->msg->function) {
    case 0:
        query_channels(ctx);
        return;
    case 1:
        open_channel(ctx, channel);
        return;
    case 2:
        close_channel(ctx, channel);
        return;
    case 3:
        start_listening(ctx, channel);
        return;
    case 4:
        stop_listening(ctx, channel);
        return;
    case 5:
        channel_data(ctx, channel);
        return;
    case 6:
        get_property(ctx, channel);
        return;
    case 7:
        property_listening(ctx, channel);
        return;
    case 8:
        // Succeeds even when the channel has no listener. A waiting property request is cancelled
        // before this one completes.
        remove_property_listener(channel);
        ctx->complete(0);
        return;
    case 9:
        get_all_properties(ctx, channel);
        return;
    case 17:
        set_property(ctx, channel);
        return;
    default:
        LOG_ERROR(service_sensor, "Unimplemented opcode for Sensor server 0x{:X}", ctx->msg->function);
        ctx->complete(epoc::error_not_supported);
        return;
    }
}

void sensor_client_session::query_channels(ipc_context *ctx) {
    if (!ctx->get_descriptor_argument_ptr(0)) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const epoc::sensor_channel_info search = ctx->get_argument_data_from_descriptor<epoc::sensor_channel_info>(0).value();
    std::uint32_t max_bytes = 0;
    std::uint8_t *out = ctx->get_writable_descriptor_argument(1, max_bytes);
    if (!out) {
        ctx->complete(epoc::error_argument);
        return;
    }
    drivers::sensor_driver *host = driver();
    // Having no driver is not an error here: the client gets success with a count of 0 and an
    // empty buffer. open_channel, in contrast, fails without one.
    if (!host) {
        write_count(ctx, 2, 0);
        ctx->answer_length(1, 0);
        ctx->complete(0);
        return;
    }
    // Only these three fields of the client's record take part in the search; its texts and
    // channel id are not passed on.
    drivers::sensor_info query;
    query.channel_type = search.channel_type;
    query.data_type_id = search.data_type_id;
    query.quantity = search.quantity;
    const std::vector<drivers::sensor_info> found = host->find_channels(query);
    // Only whole records that fit in the client's buffer are written.
    const std::size_t fit = std::min<std::size_t>(found.size(), max_bytes / sizeof(epoc::sensor_channel_info));
    if (fit < found.size()) {
        LOG_WARN(service_sensor, "{} of {} sensor channels do not fit in the client's buffer of {} bytes",
            found.size() - fit, found.size(), max_bytes);
    }
    for (std::size_t i = 0; i < fit; i++) {
        epoc::sensor_channel_info record;
        std::uint8_t *at = out + i * sizeof(record);
        // Starts from the client's bytes so that the reserved fields, which are not set below, go
        // back unchanged.
        std::memcpy(&record, at, sizeof(record));
        record.channel_id = found[i].channel_id;
        record.context_type = 0;
        record.quantity = found[i].quantity;
        record.channel_type = found[i].channel_type;
        // The texts go into fresh buffers: the client's bytes there are no descriptors yet.
        record.location = {};
        record.vendor_id = {};
        epoc::put_text(record.location, found[i].location);
        epoc::put_text(record.vendor_id, found[i].vendor);
        record.data_item_size = found[i].data_item_size;
        record.data_type_id = found[i].data_type_id;
        std::memcpy(at, &record, sizeof(record));
    }
    // The count and the length describe the records written, not those found: 2 records give a
    // length of 168.
    write_count(ctx, 2, static_cast<std::uint32_t>(fit));
    ctx->answer_length(1, static_cast<std::uint32_t>(fit * sizeof(epoc::sensor_channel_info)));
    ctx->complete(0);
}

void sensor_client_session::open_channel(ipc_context *ctx, std::uint32_t channel) {
    if (find_channel(channel)) {
        LOG_ERROR(service_sensor, "Channel with ID {} is already opened!", channel);
        ctx->complete(epoc::error_already_exists);
        return;
    }
    drivers::sensor_driver *host = driver();
    if (!host) {
        LOG_ERROR(service_sensor, "No sensor driver available, unable to open channel {}", channel);
        ctx->complete(epoc::error_not_supported);
        return;
    }
    std::unique_ptr<drivers::sensor> opened = host->new_sensor(channel);
    // Data is measured in items: a channel without an item size could deliver none.
    if (!opened || opened->data_item_size() == 0) {
        LOG_ERROR(service_sensor, "Failed to instantiate a new sensor controller for channel!");
        ctx->complete(epoc::error_general);
        return;
    }
    // The client receives two numbers, 4 and the item size. The 4 equals the upper bound that
    // start_listening puts on its counts.
    write_count(ctx, 1, 4);
    write_count(ctx, 2, opened->data_item_size());
    // Holds a plain pointer to the session, which is valid because the session owns the channel
    // and destroys it before its own members go.
    opened->property_changed = [this, channel](const drivers::sensor_property_data &property) {
        queue_property_change(channel, property);
    };
    channels.emplace(channel, std::move(opened));
    ctx->complete(0);
}

void sensor_client_session::cancel_data_request(std::uint32_t channel) {
    // Once the entry is gone, a delivery that arrives late finds no request and is dropped.
    if (const auto found = pending_data.find(channel); found != pending_data.end()) {
        found->second.cancel();
        pending_data.erase(found);
    }
    data_request_times.erase(channel);
}

void sensor_client_session::close_channel(ipc_context *ctx, std::uint32_t channel) {
    const auto found = channels.find(channel);
    if (found == channels.end()) {
        LOG_ERROR(service_sensor, "Channel with ID {} is not yet opened!", channel);
        ctx->complete(epoc::error_not_ready);
        return;
    }
    // Both kinds of waiting request end before the channel does. An entry left behind would make a
    // reopened channel refuse its first data request as in use.
    cancel_data_request(channel);
    remove_property_listener(channel);
    channels.erase(found);
    ctx->complete(0);
}

void sensor_client_session::start_listening(ipc_context *ctx, std::uint32_t channel) {
    const std::optional<epoc::sensor_listening_parameters> params =
        ctx->get_argument_data_from_descriptor<epoc::sensor_listening_parameters>(1);
    if (!params) {
        ctx->complete(epoc::error_argument);
        return;
    }
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    std::uint32_t desired = params->desired_count;
    std::uint32_t maximum = params->maximum_count;
    // The result always satisfies 1 <= desired <= maximum <= 4. Counts out of range become 4
    // instead of failing: 0 and 2 give 4 and 4, 2 and 10 give 2 and 4, and 3 and 2 give 3 and 4.
    if (desired < 1 || desired > 4) {
        desired = 4;
    }
    if (maximum < desired || maximum > 4) {
        maximum = 4;
    }
    if (!sensor->start_data_listening(static_cast<std::int32_t>(desired), static_cast<std::int32_t>(maximum),
            params->buffering_period)) {
        LOG_ERROR(service_sensor, "Failed to listen for channel data!");
        ctx->complete(epoc::error_general);
        return;
    }
    ctx->complete(0);
}

void sensor_client_session::stop_listening(ipc_context *ctx, std::uint32_t channel) {
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // The channel stays open and its property listener stays in place; only data delivery and the
    // waiting data request end.
    sensor->stop_data_listening();
    cancel_data_request(channel);
    ctx->complete(0);
}

// On success the request is left open, and on_channel_data completes it with the next delivery. A
// channel takes one data request at a time, and the client must ask again after each delivery.
void sensor_client_session::channel_data(ipc_context *ctx, std::uint32_t channel) {
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    if (pending_data.contains(channel)) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    if (!ctx->get_descriptor_argument_ptr(1) || !ctx->get_descriptor_argument_ptr(2) ||
        ctx->get_argument_max_data_size(2) < sizeof(epoc::sensor_data_count)) {
        ctx->complete(epoc::error_bad_descriptor);
        return;
    }
    // The request and its time are stored before the callback is set, because on_channel_data
    // discards a delivery that finds no waiting request.
    pending_data.emplace(channel, held_request(*ctx));
    data_request_times[channel] = common::get_current_time_in_microseconds_since_epoch();
    // Captures the shared state and not the session. The session pointer is tested only after the
    // lock is taken, since the session may end while the driver's thread waits for it.
    sensor->set_data_callback([state = callback_state, channel](const std::vector<std::uint8_t> &data, std::size_t count) {
        std::lock_guard guard(state->kern->lock());
        if (!state->kern->is_shutting_down() && state->session) {
            state->session->on_channel_data(channel, data, count);
        }
    });
}

void sensor_client_session::on_channel_data(std::uint32_t channel, const std::vector<std::uint8_t> &data,
    std::size_t count) {
    const auto found = pending_data.find(channel);
    if (found == pending_data.end()) {
        return;
    }
    // Taken out of the map first, so every way out of this method leaves the channel free for a
    // new request.
    held_request request = std::move(found->second);
    pending_data.erase(found);
    drivers::sensor *sensor = find_channel(channel);
    // With the channel gone or the sender no longer alive, the request is let go without a
    // completion code.
    if (!sensor || !request.sender_alive()) {
        data_request_times.erase(channel);
        return;
    }
    // The arguments were checked when the request was made, but the guest has run since then, so
    // they are checked again before anything is written.
    if (!request->get_descriptor_argument_ptr(1) || !request->get_descriptor_argument_ptr(2)) {
        data_request_times.erase(channel);
        request.complete(epoc::error_bad_descriptor);
        return;
    }
    if (request->get_argument_max_data_size(2) < sizeof(epoc::sensor_data_count)) {
        data_request_times.erase(channel);
        request.complete(epoc::error_overflow);
        return;
    }
    const std::uint64_t max_bytes = request->get_argument_max_data_size(1);
    // The item size cannot be 0, because open_channel refuses such a channel.
    const std::uint64_t capacity = max_bytes / sensor->data_item_size();
    // The count is the whole delivery, and lost is the part beyond the client's capacity: with
    // 16-byte items, a 64-byte buffer and 6 items, the capacity is 4, count is 6, lost is 2, and
    // 64 of the 96 bytes are copied.
    const epoc::sensor_data_count counts{static_cast<std::uint32_t>(count),
        static_cast<std::uint32_t>(count > capacity ? count - capacity : 0)};
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(max_bytes, data.size()));
    // The counts go first; if they cannot be written, the data is not attempted.
    if (!request->write_data_to_descriptor_argument(2, counts) ||
        !request->write_data_to_descriptor_argument(1, data.data(), size)) {
        data_request_times.erase(channel);
        request.complete(epoc::error_bad_descriptor);
        return;
    }
    std::optional<std::uint64_t> asked;
    if (const auto time = data_request_times.find(channel); time != data_request_times.end()) {
        asked = time->second;
        data_request_times.erase(time);
    }
    const std::uint64_t now = common::get_current_time_in_microseconds_since_epoch();
    // Waits out the rest of the pacing time: asked at 1000 and now 1020 gives 1000 + 60 - 1020 =
    // 40 microseconds. If the clock has stepped back, the unsigned difference is huge and there is
    // no wait; without a recorded time the full 60 apply.
    if (!asked || now - *asked < data_pacing_us) {
        const std::uint64_t wait = asked ? *asked + data_pacing_us - now : data_pacing_us;
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    request.complete(0);
}

void sensor_client_session::get_property(ipc_context *ctx, std::uint32_t channel) {
    // The record is both question and answer: its id and two indexes select the property, and the
    // same record, with unset fields kept, is written back to slot 1.
    std::optional<epoc::sensor_property> record = ctx->get_argument_data_from_descriptor<epoc::sensor_property>(1);
    if (!record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    drivers::sensor_property_data property;
    if (!sensor->get_property(record->property_id, record->item_index, record->array_index, property)) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    epoc::to_guest_property(property, *record);
    ctx->answer(1, *record);
    ctx->complete(0);
}

void sensor_client_session::property_listening(ipc_context *ctx, std::uint32_t channel) {
    if (!find_channel(channel)) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // The first call creates the listener, and changes are queued only from then on. The listener
    // outlives each delivery, so changes between two requests are kept.
    property_listener &listener = listeners[channel];
    if (listener.pending) {
        ctx->complete(epoc::error_in_use);
        return;
    }
    listener.pending = held_request(*ctx);
    // A change already in the queue completes the new request at once; otherwise it waits for
    // queue_property_change.
    deliver_property_change(channel);
}

void sensor_client_session::get_all_properties(ipc_context *ctx, std::uint32_t channel) {
    std::uint32_t max_bytes = 0;
    std::uint8_t *out = ctx->get_writable_descriptor_argument(1, max_bytes);
    if (!out) {
        ctx->complete(epoc::error_argument);
        return;
    }
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    const std::vector<drivers::sensor_property_data> properties = sensor->get_all_properties();
    // Only whole records that fit in the client's buffer are written.
    const std::size_t fit = std::min<std::size_t>(properties.size(), max_bytes / sizeof(epoc::sensor_property));
    if (fit < properties.size()) {
        LOG_WARN(service_sensor, "{} of {} sensor properties do not fit in the client's buffer of {} bytes",
            properties.size() - fit, properties.size(), max_bytes);
    }
    for (std::size_t i = 0; i < fit; i++) {
        epoc::sensor_property record;
        std::uint8_t *at = out + i * sizeof(record);
        // Unlike query_channels, this keeps the client's descriptor header in the record, so the
        // client's type and maximum decide whether a text property is stored.
        std::memcpy(&record, at, sizeof(record));
        epoc::to_guest_property(properties[i], record);
        std::memcpy(at, &record, sizeof(record));
    }
    write_count(ctx, 2, static_cast<std::uint32_t>(fit));
    ctx->answer_length(1, static_cast<std::uint32_t>(fit * sizeof(epoc::sensor_property)));
    ctx->complete(0);
}

void sensor_client_session::set_property(ipc_context *ctx, std::uint32_t channel) {
    const std::optional<epoc::sensor_property> record = ctx->get_argument_data_from_descriptor<epoc::sensor_property>(1);
    if (!record) {
        ctx->complete(epoc::error_argument);
        return;
    }
    drivers::sensor *sensor = find_channel(channel);
    if (!sensor) {
        ctx->complete(epoc::error_not_found);
        return;
    }
    // A refusal by the driver is reported as a bad argument, the same code as an unreadable
    // record.
    ctx->complete(sensor->set_property(epoc::from_guest_property(*record)) ? 0 : epoc::error_argument);
}

void sensor_client_session::queue_property_change(std::uint32_t channel,
    const drivers::sensor_property_data &property) {
    const auto found = listeners.find(channel);
    // A channel nobody has listened on drops its changes, so the queue does not grow before the
    // first request.
    if (found == listeners.end()) {
        return;
    }
    found->second.queue.push_back(property);
    deliver_property_change(channel);
}

// Needs an existing listener, as at() throws without one; both callers make sure of it. It sends
// one change for each request, oldest first, so three queued changes take three requests.
void sensor_client_session::deliver_property_change(std::uint32_t channel) {
    property_listener &listener = listeners.at(channel);
    if (!listener.pending || listener.queue.empty()) {
        return;
    }
    epoc::sensor_property record;
    epoc::to_guest_property(listener.queue.front(), record);
    // The change leaves the queue before the write is tried, so a bad descriptor loses it and the
    // next request gets the one after.
    listener.queue.pop_front();
    held_request request = std::move(listener.pending);
    request.complete(request->write_data_to_descriptor_argument(1, record) ? 0 : epoc::error_bad_descriptor);
}

void sensor_client_session::remove_property_listener(std::uint32_t channel) {
    const auto found = listeners.find(channel);
    if (found == listeners.end()) {
        return;
    }
    found->second.pending.cancel();
    // Changes still queued are discarded with the listener, and new ones are ignored until the
    // client listens again.
    listeners.erase(found);
}

sensor_server::sensor_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, sensor_server_name)
    , find_driver([kern]() -> drivers::sensor_driver * {
        ldd::system_port *port = kern->get_ldd_system_port();
        return port ? port->get_sensor_driver() : nullptr;
    }) {}

sensor_server::~sensor_server() {
    // Ends the sessions while find_driver and the rest of the server still exist, since a session
    // points back to its server.
    clear_sessions();
}

void sensor_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    // A session object needs a client version and a key not yet in use; a repeated connect keeps
    // the open channels of the existing session. The base connect runs in every case.
    if (const std::optional<epoc::version> version = get_client_version(ctx); version && !find_session(key)) {
        add_session(key, std::make_unique<sensor_client_session>(this, key, *version));
    }
    server::connect(ctx);
}

} // namespace ulmaro::service
