#include "dispatch/audio/dsp_epoc_stream.h"

#include <mutex>
#include <span>

#include "common/log.h"
#include "dispatch/audio/stream_calls.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "kernel/kernel.h"
#include "kernel/process.h"

namespace ulmaro::dispatch {

dsp_epoc_stream::dsp_epoc_stream(dsp_manager *manager, std::unique_ptr<drivers::dsp_stream> host, std::uint64_t owner)
    : dsp_medium(manager, dsp_medium_kind::stream, owner)
    , host(std::move(host)) {}

dsp_epoc_stream::~dsp_epoc_stream() {
    if (host) {
        host->stop();
        host.reset();
    }
}

drivers::dsp_output_stream *dsp_epoc_stream::output() {
    return host->is_input() ? nullptr : static_cast<drivers::dsp_output_stream *>(host.get());
}

drivers::dsp_input_stream *dsp_epoc_stream::input() {
    return host->is_input() ? static_cast<drivers::dsp_input_stream *>(host.get()) : nullptr;
}

std::uint32_t dsp_epoc_stream::max_volume() const {
    if (host->is_input()) {
        return static_cast<const drivers::dsp_input_stream &>(*host).max_gain();
    }
    return static_cast<const drivers::dsp_output_stream &>(*host).max_volume();
}

void dsp_epoc_stream::set_volume(std::uint32_t volume) {
    current_volume = volume;
    if (drivers::dsp_output_stream *out = output()) {
        out->set_volume(volume);
    } else {
        input()->set_gain(static_cast<std::uint8_t>(volume));
    }
}

void dsp_epoc_stream::save_state(dsp_medium_state &state) {
    state.volume = current_volume;
    state.active = host->is_playing();
    state.sample_rate = host->sample_rate();
    state.channels = static_cast<std::uint8_t>(host->channels());
    state.format = host->format();
    state.samples_played = host->samples_played();
    state.samples_copied = host->samples_copied();
    const std::lock_guard guard(mutex);
    state.request = notification;
    state.rest_waiting = rest_size != 0;
}

void dsp_epoc_stream::restore_state(const dsp_medium_state &state, drivers::audio_driver *, ended_requests &ended) {
    {
        // What the saved stream had still to take of a write is not part of the state: that
        // write ends with an error, never as if it had played whole.
        const std::lock_guard guard(mutex);
        notification = state.request;
        if (state.rest_waiting && notification.sts) {
            ended.push_back(ended_request{notification, media_error_general});
            notification = epoc::notify_info();
        }
        rest_address = 0;
        rest_size = 0;
        rest_writer = 0;
    }
    // Nor are the input buffers queued: the restored stream has none.
    reads.clear();
    drivers::dsp_output_stream *out = output();
    if (!out) {
        return;
    }
    out->stop();
    if (out->format() != state.format) {
        out->set_format(state.format);
    }
    out->set_properties(state.sample_rate, state.channels);
    set_volume(state.volume);
    if (state.active) {
        out->start();
    }
    out->samples_played_ = state.samples_played;
    out->samples_copied_ = state.samples_copied;
}

void dsp_epoc_stream::end_requests(ended_requests &ended) {
    const std::lock_guard guard(mutex);
    if (notification.sts) {
        ended.push_back(ended_request{notification, media_error_cancel});
    }
    notification = epoc::notify_info();
    rest_address = 0;
    rest_size = 0;
    rest_writer = 0;
}

void dsp_epoc_stream::stop(ended_requests &ended) {
    // The guest's part goes first: outside the kernel lock the data callback may deliver, and it
    // then finds nothing waiting and no request.
    end_requests(ended);
    host->stop();
}

bool dsp_epoc_stream::stop_playing(ended_requests &ended) {
    // Under the kernel lock a data callback only defers its delivery, which then finds nothing.
    if (!host->stop()) {
        return false;
    }
    end_requests(ended);
    // A stopped input stream has dropped the buffers queued to it.
    reads.clear();
    return true;
}

namespace {

drivers::dsp_write_source source_of(const guest_span<std::uint8_t> &data) {
    return [data](std::uint64_t offset, std::uint8_t *into, std::size_t count) {
        return data.read(std::span<std::uint8_t>(into, count), offset);
    };
}

}  // namespace

bool dsp_epoc_stream::write(const guest_span<std::uint8_t> &data, std::uint32_t size, std::uint64_t writer) {
    const std::lock_guard guard(mutex);
    if (rest_size != 0) {
        return false;
    }
    const std::uint32_t taken = output()->write_from(size, source_of(data), false);
    if (taken < size) {
        rest_address = data.address() + taken;
        rest_size = size - taken;
        rest_writer = writer;
    }
    return true;
}

bool dsp_epoc_stream::flush_host_buffers(kernel_system &kern) {
    drivers::dsp_input_stream *in = input();
    if (!in) {
        const std::lock_guard guard(mutex);
        if (rest_size == 0) {
            return true;
        }
        // A rest that cannot be read is dropped, and the write it belongs to ends with an error:
        // it did not play whole.
        const auto drop_rest = [&](const char *why) {
            LOG_WARN(hle_audio, "The rest of a PCM write at 0x{:X} {}, {} bytes dropped", rest_address, why, rest_size);
            rest_size = 0;
            if (notification.live_requester(kern)) {
                notification.complete(media_error_general);
            } else {
                notification = epoc::notify_info();
            }
            return true;
        };
        // The writer may have exited since: its memory is gone, and the write with it.
        kernel::process *writer = kern.get_by_uid<kernel::process>(rest_writer);
        if (!writer || writer->has_ended()) {
            return drop_rest("lay in a process that has exited");
        }
        // The guest may have unmapped the buffer since it wrote it: then the rest is lost.
        const guest_span<std::uint8_t> rest = guest_call(writer).span<std::uint8_t>(rest_address);
        if (!rest.accessible(rest_size)) {
            return drop_rest("cannot be read any more");
        }
        const std::uint32_t taken = output()->write_from(rest_size, source_of(rest), false);
        rest_address += taken;
        rest_size -= taken;
        return rest_size == 0;
    }
    drivers::dsp_filled_buffer filled;
    while (in->take_filled(filled)) {
        while (!reads.empty() && reads.front().serial != filled.tag) {
            reads.pop_front();
        }
        if (reads.empty()) {
            continue;
        }
        const queued_read queued = reads.front();
        reads.pop_front();
        kernel::process *reader = kern.get_by_uid<kernel::process>(queued.reader);
        if (!reader || reader->has_ended()) {
            LOG_WARN(hle_audio, "The reader of a recorded buffer at 0x{:X} has exited, dropped", queued.address);
            continue;
        }
        // The guest may have unmapped the buffer since it queued it: then the audio is lost.
        if (!guest_call(reader).write(queued.address, std::span<const std::uint8_t>(filled.bytes))) {
            LOG_WARN(hle_audio, "A recorded buffer at 0x{:X} cannot be written back, dropped", queued.address);
        }
    }
    return true;
}

bool dsp_epoc_stream::read(const guest_span<std::uint8_t> &data, std::uint32_t size, std::uint64_t reader) {
    // Serial 0 is never handed out, so that no tag of a zeroed buffer matches.
    const std::uint32_t serial = last_read + 1 == 0 ? 1 : last_read + 1;
    if (!input()->read(serial, size)) {
        return false;
    }
    last_read = serial;
    reads.push_back(queued_read{serial, data.address(), reader});
    return true;
}

void dsp_epoc_stream::register_buffer_ready(kernel_system *kern, dispatcher *disp, std::uint32_t handle) {
    host->register_callback(
        drivers::dsp_notification_buffer_copied,
        [this, kern, disp, handle](void *) {
            std::unique_lock kernel_lock(kern->lock(), std::try_to_lock);
            if (!kernel_lock.owns_lock()) {
                disp->queue_deferred_notify(handle);
                return true;
            }
            if (flush_host_buffers(*kern)) {
                const std::lock_guard guard(mutex);
                disp->complete_if_alive(notification, 0);
            }
            return true;
        },
        this);
}

}  // namespace ulmaro::dispatch
