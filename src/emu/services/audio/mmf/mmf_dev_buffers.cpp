// The buffer exchange of an MMF dev session: the chunk that holds one buffer, the buffer and
// error notifications, the events of a message queue, the play and record flow driven by the
// stream's callbacks, and the underflow timer.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/log.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "services/audio/mmf/mmf_dev_server.h"
#include "services/bootstrap/server_bootstrap.h"

namespace ulmaro::service {

namespace {

// Versions after epoc94 use the large record, whose words lie four bytes further on than in the
// small one. Reading, checking and writing a record must all make the choice through this test.
bool uses_large_record(std::int32_t version) {
    return version > epoc94;
}

}  // namespace

// Without a queue this does nothing, so initialize can call it for both kinds of client. Code that
// must reach a client without a queue tests queue itself and completes a notification instead.
void mmf_dev_server_session::send_event(std::int32_t code, std::int32_t error) {
    if (!queue) {
        return;
    }
    mmf_dev_event event{};
    event.code = code;
    event.sixteen_8 = 16;
    event.sixteen_12 = 16;
    event.error = error;
    // A full queue, or one whose messages are too small, drops the event.
    queue->send(&event, sizeof(event));
}

// Returns true when a new chunk was made, which tells prepare_buffer_handle that the client needs
// a new handle. The present chunk is kept while it is large enough, even if the configured size
// has shrunk.
bool mmf_dev_server_session::ensure_buffer_chunk() {
    // The memory model rounds a chunk's maximum size up to its own granule, so the committed
    // size is what tells whether the buffer still fits.
    if (buffer_chunk && buffer_chunk->committed() >= config.buffer_size) {
        return false;
    }
    // The old reference is given up before a chunk with the same name, built from session_id, is
    // created.
    release_buffer_chunk();
    kernel_system *kern = dev_server()->get_kernel_system();
    auto *made = kern->create<kernel::chunk>(kern->get_memory_system(), nullptr,
        fmt::format("MMFBufferDevChunk{}", session_id), 0, config.buffer_size, config.buffer_size, 3,
        kernel::chunk_type::normal, kernel::chunk_access::io_mapping, kernel::chunk_named);
    // This reference is the session's own; release_buffer_chunk gives it back.
    made->add_ref();
    buffer_chunk = made;
    chunk_handed = false;
    // Buffers queued for recording carry this number as their tag, so those meant for an earlier
    // chunk can be told apart and skipped in copy_recorded_buffers.
    chunk_generation++;
    return true;
}

void mmf_dev_server_session::release_buffer_chunk() {
    if (!buffer_chunk) {
        return;
    }
    kernel::chunk *held = buffer_chunk;
    buffer_chunk = nullptr;
    held->release_ref();
}

// Fills parts of the client's record for the held buffer request. An empty chunk_changed leaves
// that word alone, and with_sizes adds the two size words. The small layout has them at offsets 0,
// 8 and 12, the large one at 4, 12 and 16. A configured size of 3000 is reported as 4096. The
// result is false when there is no usable record or a write failed.
bool mmf_dev_server_session::write_buffer_record(std::optional<std::uint32_t> chunk_changed, bool with_sizes,
    bool large) {
    const std::uint32_t record_size = large ? sizeof(mmf_buffer_record_large) : sizeof(mmf_buffer_record_small);
    kernel::thread *thr = buffer_notification.requester;
    if (!buffer_record || buffer_record_room < record_size || !thr || !thr->owning_process()) {
        return false;
    }
    const mem::guest_memory memory = thr->owning_process()->get_memory();
    const std::uint32_t aligned = mmf_aligned_size(config.buffer_size);
    bool written = true;
    const auto put = [&](std::uint32_t offset, std::uint32_t value) {
        // The write stands before the && so that one failed word does not keep the following ones
        // from being tried.
        written = memory.write_value(buffer_record + offset, value) && written;
    };
    const std::uint32_t shift = large ? 4 : 0;
    if (chunk_changed) {
        put(shift + 12, *chunk_changed);
    }
    if (with_sizes) {
        put(shift + 0, aligned);
        put(shift + 8, aligned);
    }
    return written;
}

// Returns the value the notification completes with: a new handle when the chunk was just made, 0
// when the client already has it, or -1 when no handle could be made. The record's chunk_changed
// word is 1 for a new chunk and 0 for a known one. chunk_handle keeps the value for
// report_buffer_to_be_emptied, which completes the request later when recording.
std::int32_t mmf_dev_server_session::prepare_buffer_handle() {
    const bool large = uses_large_record(epoc_version());
    if (ensure_buffer_chunk()) {
        kernel_system *kern = dev_server()->get_kernel_system();
        chunk_handle = static_cast<std::int32_t>(
            kern->add_handle_for_thread(buffer_notification.requester, buffer_chunk, kernel::owner_thread));
        write_buffer_record(1, false, large);
        if (chunk_handle == -1) {
            return -1;
        }
    } else {
        chunk_handle = 0;
        write_buffer_record(0, false, large);
    }
    write_buffer_record(std::nullopt, true, large);
    return chunk_handle;
}

// The callers hold session_mutex. The record is filled before the request completes, since the
// completion is the client's sign to read it.
void mmf_dev_server_session::complete_buffer_notification() {
    if (buffer_notification.empty()) {
        return;
    }
    const std::int32_t handle = prepare_buffer_handle();
    buffer_notification.complete_held(handle == -1 ? mmf_error_general : handle);
}

void mmf_dev_server_session::request_buffer_notification(ipc_context *ctx) {
    // The audio threads complete the notification under the session lock: it is tested under it.
    const std::lock_guard guard(session_mutex);
    // A second request is refused while one is held, and the held one stays as it is with its
    // record.
    if (!buffer_notification.empty()) {
        ctx->complete(mmf_error_bad_handle);
        return;
    }
    std::uint32_t room = 0;
    std::int32_t error = mmf_error_argument;
    const std::optional<std::uint32_t> record = ctx->get_descriptor_argument_address(2, room, &error);
    const std::uint32_t needed =
        uses_large_record(epoc_version()) ? sizeof(mmf_buffer_record_large) : sizeof(mmf_buffer_record_small);
    // A record that does not resolve, is a constant descriptor or cannot hold the layout is never
    // written: the client would find the sizes past its own buffer.
    if (!record || room < needed) {
        // A bad descriptor keeps its own error code; other failures to resolve the record, and a
        // record that is too small, become mmf_error_argument.
        ctx->complete(!record && error == ipc_error_bad_descriptor ? error : mmf_error_argument);
        return;
    }
    buffer_notification.drop_held();
    buffer_notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    buffer_notification.hold();
    buffer_record = *record;
    buffer_record_room = room;
    // After epoc94 a client that is not recording gets its buffer at once. In the other cases the
    // request stays held until play_init, record_init or a stream callback leads to a report.
    if (epoc_version() > epoc94 && mode != mmf_mode_record) {
        complete_buffer_notification();
    }
}

void mmf_dev_server_session::cancel_buffer_notification(ipc_context *ctx) {
    {
        // The notification ends before the cancel request does, so the client finds its status set
        // when the cancel returns.
        const std::lock_guard guard(session_mutex);
        buffer_notification.complete_held(mmf_error_cancel);
    }
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::request_error_notification(ipc_context *ctx) {
    const std::lock_guard guard(session_mutex);
    // Unlike a buffer request, a second error request is not refused: it takes the place of the
    // held one. Sessions without a queue learn through it that a cycle ended in an error.
    error_notification.drop_held();
    error_notification = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    error_notification.hold();
}

void mmf_dev_server_session::cancel_error_notification(ipc_context *ctx) {
    {
        const std::lock_guard guard(session_mutex);
        error_notification.complete_held(mmf_error_cancel);
    }
    ctx->complete(mmf_error_none);
}

bool mmf_dev_server_session::start_cycle_stream() {
    // Started before the cycle begins: a stream the host cannot start (no audio output, no
    // microphone) would never play or fill a buffer, so the client is told instead of waiting for
    // reports that never come, and the session stays as it was.
    if (stream->start()) {
        return true;
    }
    LOG_ERROR(service_mmfaudio, "The host's audio {} cannot be started; the cycle is refused",
        stream->is_input() ? "input" : "output");
    return false;
}

// An active_state of 0 means that no cycle runs. The stream is then started with session_mutex
// free, as its callback takes that mutex; a callback that comes before active_state is set finds 0
// and reports nothing. A call during a running play cycle succeeds without a further report.
void mmf_dev_server_session::play_init(ipc_context *ctx) {
    if (!stream) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    if (active_state == 0) {
        if (!start_cycle_stream()) {
            ctx->complete(mmf_error_not_ready);
            return;
        }
        const std::lock_guard guard(session_mutex);
        active_state = mode;
        do_report_buffer_to_be_filled();
    } else if (active_state != mmf_mode_play) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    ctx->complete(mmf_error_none);
}

// Works like play_init, except that the first buffer goes to the stream to be filled, and the
// client hears of it once on_record_buffer_filled has copied the sound.
void mmf_dev_server_session::record_init(ipc_context *ctx) {
    if (!stream) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    if (active_state == 0) {
        if (!start_cycle_stream()) {
            ctx->complete(mmf_error_not_ready);
            return;
        }
        const std::lock_guard guard(session_mutex);
        active_state = mode;
        prepare_record_buffer();
    } else if (active_state != mmf_mode_record) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    ctx->complete(mmf_error_none);
}

// Takes the sound the client has put in the shared chunk, passes it to the output stream, and asks
// for the next buffer if the stream has room. The record in argument 1 gives the length and says
// whether this is the last buffer.
void mmf_dev_server_session::play_data(ipc_context *ctx) {
    if (active_state != mmf_mode_play || !output()) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    const std::lock_guard guard(session_mutex);
    // The client has delivered, so the timer armed by the last report must not end the cycle.
    if (dev_server()->reports_underflow()) {
        cancel_underflow();
    }
    std::uint32_t length = 0;
    if (uses_large_record(epoc_version())) {
        const std::optional<mmf_buffer_record_large> record =
            ctx->get_argument_data_from_descriptor<mmf_buffer_record_large>(1);
        if (!record) {
            ctx->complete(mmf_error_argument);
            return;
        }
        // Kept for on_play_buffer_copied, which ends the cycle after the last buffer instead of
        // asking for another.
        last_buffer = record->last_buffer;
        length = record->buffer_size;
    } else {
        const std::optional<mmf_buffer_record_small> record =
            ctx->get_argument_data_from_descriptor<mmf_buffer_record_small>(1);
        if (!record) {
            ctx->complete(mmf_error_argument);
            return;
        }
        last_buffer = record->last_buffer;
        length = record->buffer_size;
    }
    drivers::dsp_output_stream *out = output();
    if (buffer_chunk && buffer_chunk->host_base()) {
        // The length comes from the client and is held to what the chunk has: of 5000 bytes
        // claimed with 4096 committed, 4096 are written.
        const auto room = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer_chunk->committed(),
            buffer_chunk->max_size()));
        // A buffer the stream cannot keep is refused whole: the client plays it again later.
        if (!out->write(buffer_chunk->host_base(), std::min(length, room))) {
            ctx->complete(mmf_error_not_ready);
            return;
        }
    }
    // Small 16-bit deliveries make for many round trips: the next chunk is made sixteen times
    // larger.
    if (length * 16 == config.buffer_size && out->format() == drivers::pcm_format_s16) {
        // With a size of 4096 a delivery of 256 bytes matches; 4096 * 16 is 65536, which is
        // clamped to 16384. The chunk in use stays until ensure_buffer_chunk next finds it too
        // small.
        config.buffer_size = std::clamp<std::uint32_t>(config.buffer_size * 16, 2048, 16384);
    }
    ctx->complete(mmf_error_none);
    // When the stream wants nothing yet, the next report is left to on_play_buffer_copied.
    if ((queue || !buffer_notification.empty()) && last_buffer == 0 && out->request_more_data()) {
        do_report_buffer_to_be_filled();
    }
}

// The client has emptied the buffer, so the next one is queued with the stream. Its report follows
// from on_record_buffer_filled, not from here.
void mmf_dev_server_session::record_data(ipc_context *ctx) {
    if (active_state != mmf_mode_record) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    {
        const std::lock_guard guard(session_mutex);
        prepare_record_buffer();
    }
    ctx->complete(mmf_error_none);
}

// Hands out a handle once for a given chunk: the first successful call returns it with
// chunk_changed at 1, and later calls return 0 with chunk_changed at 0 until ensure_buffer_chunk
// makes a new chunk.
void mmf_dev_server_session::get_buffer_chunk(ipc_context *ctx) {
    const std::lock_guard guard(session_mutex);
    if (!buffer_chunk) {
        ctx->complete(mmf_error_bad_handle);
        return;
    }
    std::uint32_t room = 0;
    std::uint8_t *data = ctx->get_writable_descriptor_argument(2, room);
    if (!data) {
        ctx->complete(mmf_error_argument);
        return;
    }
    // The record is written only when the descriptor holds all of it.
    if (room < sizeof(mmf_buffer_record_large)) {
        ctx->complete(mmf_error_argument);
        return;
    }
    mmf_buffer_record_large record{};
    // The client's record is read first, so fields not set below go back as they came.
    std::memcpy(&record, data, sizeof(record));
    const std::uint32_t aligned = mmf_aligned_size(config.buffer_size);
    record.last_buffer = 0;
    record.request_size = aligned;
    record.buffer_size = aligned;
    std::int32_t result = 0;
    if (chunk_handed) {
        record.chunk_changed = 0;
    } else {
        kernel_system *kern = dev_server()->get_kernel_system();
        const auto handle =
            static_cast<std::int32_t>(kern->add_handle_for_thread(ctx->msg->sender, buffer_chunk, kernel::owner_thread));
        // chunk_handed stays false here, so the next call tries to make a handle again.
        if (handle == -1) {
            record.chunk_changed = 0;
            result = mmf_error_general;
        } else {
            record.chunk_changed = 1;
            chunk_handed = true;
            result = handle;
        }
    }
    std::memcpy(data, &record, sizeof(record));
    ctx->complete(result);
}

void mmf_dev_server_session::do_report_buffer_to_be_filled() {
    // Read before the report, because complete_buffer_notification may make the chunk. A report
    // that finds no chunk yet arms no timer, so the client has no time limit for that buffer.
    const bool had_chunk = buffer_chunk != nullptr;
    if (queue) {
        send_event(mmf_event_buffer_to_be_filled, mmf_error_none);
    } else if (!buffer_notification.empty()) {
        complete_buffer_notification();
    } else {
        return;
    }
    if (had_chunk && dev_server()->reports_underflow()) {
        arm_underflow();
    }
}

// chunk_handle was set by prepare_buffer_handle when the buffer was queued, so the client gets a
// new handle or 0 for the chunk it knows.
void mmf_dev_server_session::report_buffer_to_be_emptied() {
    if (queue) {
        send_event(mmf_event_buffer_to_be_emptied, mmf_error_none);
    } else if (!buffer_notification.empty()) {
        buffer_notification.complete_held(chunk_handle);
    }
}

// Makes sure of a chunk and asks the stream to fill a buffer of the aligned size. With neither a
// queue nor a held request there is nobody to tell, and nothing is read.
void mmf_dev_server_session::prepare_record_buffer() {
    if (queue) {
        ensure_buffer_chunk();
    } else if (!buffer_notification.empty()) {
        prepare_buffer_handle();
    } else {
        return;
    }
    drivers::dsp_input_stream *in = input();
    if (in && buffer_chunk) {
        in->read(chunk_generation, mmf_aligned_size(config.buffer_size));
    }
}

void mmf_dev_server_session::copy_recorded_buffers() {
    drivers::dsp_input_stream *in = input();
    if (!in) {
        return;
    }
    drivers::dsp_filled_buffer filled;
    // The loop empties the stream's list. A buffer goes to the start of the chunk and is cut to
    // the committed size, so of two waiting buffers the later one remains.
    while (in->take_filled(filled)) {
        // A buffer queued for a chunk that has gone since would land in the wrong one.
        if (!buffer_chunk || filled.tag != chunk_generation || !buffer_chunk->host_base()) {
            continue;
        }
        const auto room = static_cast<std::size_t>(buffer_chunk->committed());
        std::memcpy(buffer_chunk->host_base(), filled.bytes.data(), std::min(room, filled.bytes.size()));
    }
}

// The cycle is ended before the client is told, so a client that reacts at once finds active_state
// at 0 and can start a new one.
void mmf_dev_server_session::stop_with_play_error(std::int32_t code) {
    stop_stream();
    if (queue) {
        send_event(mmf_event_play_error, code);
    } else {
        error_notification.complete_held(code);
    }
}

void mmf_dev_server_session::stop_with_record_error(std::int32_t code) {
    stop_stream();
    if (queue) {
        send_event(mmf_event_record_error, code);
    } else {
        error_notification.complete_held(code);
    }
}

bool mmf_dev_server_session::on_play_buffer_copied() {
    kernel_system *kern = dev_server()->get_kernel_system();
    // The audio thread tries the kernel lock and does not wait for it; false makes the stream call
    // again. The kernel lock is taken before session_mutex, and code that needs both must keep
    // this order.
    std::unique_lock kernel_lock(kern->lock(), std::try_to_lock);
    if (!kernel_lock.owns_lock()) {
        return false;
    }
    const std::lock_guard guard(session_mutex);
    if (active_state != 0) {
        if (last_buffer) {
            // The stream asks at its refill threshold, with the last buffer still queued:
            // stopping then would cut it off, so the stream is asked to call again until all
            // of it has played.
            if (drivers::dsp_output_stream *out = output(); out && out->has_queued_data()) {
                return false;
            }
            stop_with_play_error(mmf_error_underflow);
        } else {
            do_report_buffer_to_be_filled();
        }
    }
    return true;
}

bool mmf_dev_server_session::on_record_buffer_filled() {
    kernel_system *kern = dev_server()->get_kernel_system();
    std::unique_lock kernel_lock(kern->lock(), std::try_to_lock);
    if (!kernel_lock.owns_lock()) {
        return false;
    }
    const std::lock_guard guard(session_mutex);
    // The sound must be in the chunk before the client hears of it. Copying also takes place when
    // no cycle runs, which clears buffers left in the stream.
    copy_recorded_buffers();
    if (active_state != 0) {
        if (last_buffer) {
            stop_with_record_error(mmf_error_underflow);
        } else {
            report_buffer_to_be_emptied();
        }
    }
    return true;
}

void mmf_dev_server_session::on_underflow() {
    stop_with_play_error(mmf_error_underflow);
}

void mmf_dev_server_session::cancel_underflow() {
    mem::ntimer *timing = dev_server()->get_kernel_system()->get_ntimer();
    if (underflow_type < 0 || !timing) {
        return;
    }
    // Reports may have armed more than one event, so cancelling goes on until none is left for
    // this session.
    while (timing->cancel_event(underflow_type, session_id)) {
    }
}

void mmf_dev_server_session::arm_underflow() {
    kernel_system *kern = dev_server()->get_kernel_system();
    mem::ntimer *timing = kern->get_ntimer();
    if (!timing) {
        return;
    }
    if (underflow_type < 0) {
        // The event type is shared by name among sessions, so an existing one is used before a new
        // one is defined; session_id tells the events apart.
        underflow_type = timing->find_event_type(mmf_underflow_event_name);
    }
    if (underflow_type < 0) {
        // The timing thread runs the event outside its own lock, so it may wait for the kernel.
        underflow_type = timing->define_event_type(
            mmf_underflow_event_name,
            [kern](std::uint64_t session, std::int32_t) {
                // The handler keeps just the kernel and looks up the server and the session anew,
                // since either may be gone when the event fires.
                const std::lock_guard guard(kern->lock());
                auto *svr = dynamic_cast<mmf_dev_server *>(find_server_by_name(*kern, mmf_dev_server_name));
                if (!svr) {
                    return;
                }
                if (auto *ss = dynamic_cast<mmf_dev_server_session *>(svr->find_session(session))) {
                    ss->on_underflow();
                }
            },
            false);
    }
    timing->add_event(mmf_underflow_delay_us, underflow_type, session_id);
}

}  // namespace ulmaro::service
