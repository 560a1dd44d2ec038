/*
 * Serves the guest's PCM stream calls by turning a handle into a shared stream object and passing
 * the request to the host stream inside it. Creation builds the host stream, wraps it, puts it in
 * the dispatcher's media table and only then hooks up the buffer-ready report, which needs the
 * handle. Two locks divide the shared state: the manager's mutex covers changes to the table, the
 * stream's own mutex covers its stored notification. Stopping and destroying gather the requests
 * they end in a local list and complete them through the dispatcher afterwards.
 */
#include "dispatch/audio/stream_calls.h"

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/log.h"
#include "dispatch/audio/dsp_epoc_stream.h"
#include "dispatch/dispatcher.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

// The stream of the handle, or null for a bad handle.
std::shared_ptr<dsp_epoc_stream> find_stream(system *sys, media_handle h) {
    // The caller holds a share of the object, so the stream stays alive for the length of the call
    // even if its table slot is cleared meanwhile.
    return find_medium<dsp_epoc_stream>(sys, h, dsp_medium_kind::stream);
}

// Shared by both create calls; `input` only picks the kind of host stream. Any failure answers
// handle 0, and nothing enters the table unless the host stream exists.
media_created create_stream(system *sys, bool input) {
    dispatcher *disp = dispatcher_of(sys);
    drivers::audio_driver *audio = sys ? sys->get_audio_driver() : nullptr;
    std::unique_ptr<drivers::dsp_stream> host;
    if (input) {
        host = drivers::new_dsp_in_stream(audio, 0);
    } else {
        host = drivers::new_dsp_out_stream(audio, 0);
    }
    if (!host || !disp) {
        LOG_ERROR(hle_audio, "Unable to create new DSP out stream!");
        return media_created(0);
    }
    kernel_system *kern = sys->get_kernel_system();
    kernel::process *pr = kern->current_process();
    // The stream records the id of the process that creates it, or 0 when no process is current.
    auto stream = std::make_shared<dsp_epoc_stream>(&disp->get_media(), std::move(host), pr ? pr->unique_id() : 0);
    std::uint32_t handle = 0;
    {
        // The lock is held just for the insertion, so the registration below runs without the
        // manager's mutex.
        const std::lock_guard guard(disp->get_media().mutex);
        handle = disp->get_media().add(stream);
    }
    if (handle == 0) {
        return media_created(0);
    }
    // This has to follow the insertion, because the handle it passes on is not known before.
    stream->register_buffer_ready(kern, disp, handle);
    return media_created(handle);
}

}  // namespace

media_created eaudio_dsp_out_stream_create(system *sys, std::uint32_t, guest_span<std::uint8_t>) {
    return create_stream(sys, false);
}

media_created eaudio_dsp_in_stream_create(system *sys, std::uint32_t, guest_span<std::uint8_t>) {
    return create_stream(sys, true);
}

// One call serves both directions: the stream's own kind, not the call number, decides whether
// `data` is a source or a buffer to fill. A stream that refuses the buffer gives -18, which
// differs from the -6 for a range the guest may not use.
int eaudio_dsp_stream_write(system *sys, std::uint32_t, media_handle h, guest_span<std::uint8_t> data,
    std::uint32_t size) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // The buffer is read or filled in the calling process, whose memory `data` lies in.
    const kernel::process *caller = sys->get_kernel_system()->current_process();
    const std::uint64_t caller_id = caller ? caller->unique_id() : 0;
    if (stream->input()) {
        // The second argument asks for writable memory, since an input stream stores recorded
        // bytes there; the output branch below asks for read access alone.
        if (!data.accessible(size, true)) {
            return media_error_argument;
        }
        return stream->read(data, size, caller_id) ? media_error_none : media_error_not_ready;
    }
    if (!data.accessible(size)) {
        return media_error_argument;
    }
    // The bytes are read as the stream takes them, never copied whole beforehand.
    return stream->write(data, size, caller_id) ? media_error_none : media_error_not_ready;
}

int eaudio_dsp_stream_set_properties(system *sys, std::uint32_t, media_handle h, std::uint32_t rate,
    std::uint32_t channels) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // A rate and channel count the host stream turns down come back as -5.
    return stream->stream().set_properties(rate, static_cast<std::uint8_t>(channels)) ? media_error_none
                                                                                       : media_error_not_supported;
}

int eaudio_dsp_stream_start(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    return stream->stream().start() ? media_error_none : media_error_general;
}

// The list is filled while the stream stops and its requests are completed only once that has
// worked, so a woken guest thread finds playback already stopped. Success is 1 on systems up to
// epoc6 and 0 on later ones, so a caller must not take every nonzero answer for an error.
int eaudio_dsp_stream_stop(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    ended_requests ended;
    if (!stream->stop_playing(ended)) {
        return media_error_general;
    }
    dispatcher_of(sys)->end_requests(ended);
    return sys->get_symbian_version_use() <= epocver::epoc6 ? 1 : media_error_none;
}

int eaudio_dsp_stream_set_format(system *sys, std::uint32_t, media_handle h, int format) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    return stream->stream().set_format(static_cast<std::uint32_t>(format)) ? media_error_none
                                                                           : media_error_not_supported;
}

// A volume above the maximum is refused with -6 and the old one stays, unlike the tone call, which
// clamps. With a maximum of 10, 10 is accepted and 11 is not.
int eaudio_dsp_stream_set_volume(system *sys, std::uint32_t, media_handle h, std::uint32_t volume) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    if (volume > stream->max_volume()) {
        return media_error_argument;
    }
    stream->set_volume(volume);
    return media_error_none;
}

// Volume and error share one int: an answer of 0 or more is a volume, and -8 means a bad handle.
int eaudio_dsp_stream_max_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    return stream ? static_cast<int>(stream->max_volume()) : media_error_bad_handle;
}

// Stores the status address together with the calling thread and returns at once; the completion
// comes later. The stream's mutex guards the field because the cancel call works on it too.
int eaudio_dsp_stream_notify_buffer_ready(system *sys, std::uint32_t, media_handle h, ptr<epoc::request_status> sts) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    const std::lock_guard guard(stream->mutex);
    stream->notification = epoc::notify_info(sts.address, sys->get_kernel_system()->current_thread());
    return media_error_none;
}

int eaudio_dsp_stream_destroy(system *sys, std::uint32_t, media_handle h) {
    std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // The stream is stopped and its requests are completed before the manager's mutex is taken, so
    // that work does not hold up other users of the table.
    ended_requests ended;
    stream->stop(ended);
    dispatcher_of(sys)->end_requests(ended);
    dsp_manager &media = dispatcher_of(sys)->get_media();
    const std::lock_guard guard(media.mutex);
    // The lookup let go of the table before this point, so the slot is compared again and cleared
    // only if it still holds this stream. Handles are 1-based: handle 1 is slot 0. `stream` was
    // declared before the guard, so if it is the last owner the object is destroyed after the
    // mutex is released.
    if (h <= media.media.size() && media.media[h - 1] == stream) {
        media.media[h - 1] = nullptr;
    }
    return media_error_none;
}

int eaudio_dsp_stream_get_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    return stream ? static_cast<int>(stream->volume()) : media_error_bad_handle;
}

// Does nothing beyond checking the handle; the last argument is ignored.
int eaudio_dsp_stream_check_4d(system *sys, std::uint32_t, media_handle h, std::uint32_t) {
    return find_stream(sys, h) ? media_error_none : media_error_bad_handle;
}

int eaudio_dsp_stream_bytes_played(system *sys, std::uint32_t, media_handle h, guest_span<std::uint64_t> out) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // Counts two bytes for each sample, and widens to 64 bits before doubling: 3,000,000,000
    // samples give 6,000,000,000 bytes, which 32 bits could not hold.
    const std::uint64_t bytes = std::uint64_t{stream->stream().samples_played()} * 2;
    return out.write(bytes) ? media_error_none : media_error_argument;
}

int eaudio_dsp_stream_position(system *sys, std::uint32_t, media_handle h, guest_span<std::uint64_t> out) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    return out.write(stream->stream().real_position()) ? media_error_none : media_error_argument;
}

int eaudio_dsp_stream_get_format(system *sys, std::uint32_t, media_handle h, guest_span<std::int32_t> out) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // The format goes out as a signed word, the same type the set call takes, so a guest can pass
    // back what it read.
    const auto format = static_cast<std::int32_t>(stream->stream().format());
    return out.write(format) ? media_error_none : media_error_argument;
}

int eaudio_dsp_stream_cancel_notify_buffer_ready(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    // Held across the completion, so a notify call on another thread cannot replace the request
    // halfway through. The call itself answers 0; the -3 goes to the request.
    const std::lock_guard guard(stream->mutex);
    dispatcher_of(sys)->complete_if_alive(stream->notification, media_error_cancel);
    return media_error_none;
}

int eaudio_dsp_stream_reset_stat(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_stream> stream = find_stream(sys, h);
    if (!stream) {
        return media_error_bad_handle;
    }
    stream->stream().reset_stat();
    return media_error_none;
}

}  // namespace ulmaro::dispatch
