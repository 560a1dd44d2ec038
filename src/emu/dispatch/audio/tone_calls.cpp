/*
 * Serves the guest's tone player calls: the prepare calls fill an object's list of steps, and the
 * play call sounds that list and queues a timer event for its end. Preparing and playing are
 * separate, so repeats, silence and volume can be set in between. Each play, stop or destroy first
 * retires the event of the play before, using a serial number kept in the object. That serial and
 * the handle together form the event's data, which ties an event to one play of one object.
 */
#include "dispatch/audio/tone_calls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/path.h"
#include "dispatch/audio/dsp_epoc_tone.h"
#include "dispatch/audio/player_calls.h"
#include "dispatch/audio/tone_parsers.h"
#include "dispatch/dispatcher.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "system/system.h"
#include "vfs/io_system.h"
#include "vfs/vfs.h"

namespace ulmaro::dispatch {

namespace {

// The files a sequence is read from: read, binary.
constexpr std::uint32_t sequence_file_mode = read_mode | bin_mode;
// No tone sequence is anywhere near this long; a bigger file is not read into memory.
constexpr std::uint64_t max_sequence_file = 1u << 20;

// Null for a bad handle. The shared pointer keeps the tone alive until the call returns, even when
// its slot is cleared.
std::shared_ptr<dsp_epoc_tone> find_tone(system *sys, media_handle h) {
    return find_medium<dsp_epoc_tone>(sys, h, dsp_medium_kind::tone);
}

// Joins the two halves of a guest duration: high 1 and low 500,000 give 4,295,467,296. The cast
// comes before the shift because shifting a 32-bit value by 32 is undefined.
std::uint64_t duration_of(std::uint32_t low, int high) {
    return high < 0 ? 0 : (static_cast<std::uint64_t>(high) << 32) | low;
}

// A negative frequency becomes 0; a plain cast would turn -1 into 4,294,967,295.
std::uint32_t frequency_of(int value) {
    return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

// Fields not set here keep the defaults of `tone_step`.
tone_step single_step(std::uint32_t f1, std::uint32_t f2, std::uint64_t duration) {
    tone_step step;
    step.frequency_1 = f1;
    step.frequency_2 = f2;
    step.duration = duration;
    return step;
}

// Puts the serial in the high word and the handle in the low one: serial 3 and handle 5 give
// 0x300000005. The same pair must be rebuilt exactly to cancel the event.
std::uint64_t event_data(const dsp_epoc_tone &tone, media_handle h) {
    return (static_cast<std::uint64_t>(tone.serial) << 32) | h;
}

// Cancels the pending done event of the current play and moves the serial on.
void retire_event(system *sys, dsp_epoc_tone &tone, media_handle h) {
    mem::ntimer *timing = sys->get_ntimer();
    const int type = get_tone_done_event(sys, timing);
    // A negative type means there is no event type to cancel with; the serial still moves on.
    if (type >= 0) {
        timing->cancel_event(type, event_data(tone, h));
    }
    // Must come after the cancel, since `event_data` reads the serial: raised first, it would no
    // longer match the queued event.
    tone.serial++;
}

}  // namespace

// No audio driver is needed yet; the play call hands it over. The answer is whatever handle the
// table gives.
media_created eaudio_tone_create(system *sys, std::uint32_t) {
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return media_created(0);
    }
    kernel::process *pr = sys->get_kernel_system()->current_process();
    auto tone = std::make_shared<dsp_epoc_tone>(&disp->get_media(), pr ? pr->unique_id() : 0);
    const std::lock_guard guard(disp->get_media().mutex);
    return media_created(disp->get_media().add(std::move(tone)));
}

int eaudio_tone_notify_done(system *sys, std::uint32_t, media_handle h, ptr<epoc::request_status> sts) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // Kept until the tone ends or is stopped; the stop call completes it with -3.
    tone->request = epoc::notify_info(sts.address, sys->get_kernel_system()->current_thread());
    return media_error_none;
}

int eaudio_tone_check_d2(system *sys, std::uint32_t, media_handle h) {
    return find_tone(sys, h) ? media_error_none : media_error_bad_handle;
}

int eaudio_tone_set_volume(system *sys, std::uint32_t, media_handle h, int volume) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // Out-of-range volumes are clamped, not refused: with a maximum of 10, 15 becomes 10 and -3
    // becomes 0.
    tone->set_volume(static_cast<std::uint32_t>(std::clamp(volume, 0, static_cast<int>(tone->max_volume()))));
    return media_error_none;
}

int eaudio_tone_get_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    return tone ? static_cast<int>(tone->volume()) : media_error_bad_handle;
}

int eaudio_tone_max_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    return tone ? static_cast<int>(tone->max_volume()) : media_error_bad_handle;
}

// Only stores the values. The timer is not touched, so the end event of a play already under way
// stays where it was queued.
int eaudio_tone_set_repeats(system *sys, std::uint32_t, media_handle h, int repeats, std::uint32_t silence_low,
    int silence_high) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    tone->repeats = repeats;
    tone->silence = duration_of(silence_low, silence_high);
    return media_error_none;
}

int eaudio_tone_prepare_sequence_desc(system *sys, std::uint32_t, media_handle h, guest_span<epoc::desc8> data) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    const std::optional<std::string> bytes = epoc::read_desc(data);
    if (!bytes) {
        return media_error_argument;
    }
    // The span merely views the string's bytes, so `bytes` has to outlive the parse.
    parse_sequence_data(std::span(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size()), tone->steps);
    return media_error_none;
}

// Reads the whole file before parsing. Every failure returns ahead of the parse, so the steps
// prepared earlier survive it: -1 when the name cannot be opened, -20 when the file is too big or
// comes up short.
int eaudio_tone_prepare_sequence_file(system *sys, std::uint32_t, media_handle h, guest_span<epoc::desc16> path) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    const std::optional<std::u16string> text = epoc::read_desc(path);
    if (!text) {
        return media_error_argument;
    }
    const std::u16string &name = *text;
    io_system *io = sys->get_io_system();
    // A name with a zero unit inside is refused, as code that stops at the terminator would see a
    // different, shorter path.
    if (!io || name.empty() || name.find(u'\0') != std::u16string::npos) {
        return media_error_not_found;
    }
    std::unique_ptr<file> source;
    // A name that cannot be made into a path is reported by exception; it is turned into -1 here
    // so that it does not leave the call.
    try {
        source = io->open_path(common::guest_path(name), sequence_file_mode);
    } catch (const std::invalid_argument &) {
        return media_error_not_found;
    }
    if (!source) {
        return media_error_not_found;
    }
    const std::uint64_t size = source->size();
    // Tested before the buffer is allocated, so a huge file costs no memory, and the size surely
    // fits the signed count passed to the read. Exactly 1,048,576 bytes still pass.
    if (size > max_sequence_file) {
        source->close();
        return media_error_corrupt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // An empty file skips the read; 0 bytes got equals size 0, so the parser is given an empty
    // span.
    const std::uint64_t got = size ? source->read(bytes.data(), 1, static_cast<std::int32_t>(size)) : 0;
    source->close();
    if (got < size) {
        return media_error_corrupt;
    }
    parse_sequence_data(bytes, tone->steps);
    return media_error_none;
}

int eaudio_tone_clear_list(system *sys, std::uint32_t, media_handle h, int) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // Only the steps go; repeats, silence and DTMF lengths stay for the next prepare.
    tone->steps.clear();
    return media_error_none;
}

int eaudio_tone_prepare_tone(system *sys, std::uint32_t, media_handle h, int frequency, std::uint32_t duration_low,
    int duration_high) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // Replaces the whole list with a single step; the second frequency is 0 because this call
    // takes only one.
    tone->steps = {single_step(frequency_of(frequency), 0, duration_of(duration_low, duration_high))};
    return media_error_none;
}

int eaudio_tone_play(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // The old event goes first, so it cannot report the end of the new play. With serial 4, the
    // event of play 4 is cancelled and the new one is queued under the later serial.
    retire_event(sys, *tone, h);
    tone->play(sys->get_audio_driver());
    std::uint64_t total = 0;
    mem::ntimer *timing = sys->get_ntimer();
    const int type = get_tone_done_event(sys, timing);
    // When `total_duration` answers false there is no length to wait for, so no end event is
    // queued.
    if (tone->total_duration(total) && type >= 0) {
        timing->add_event(total, type, event_data(*tone, h));
    }
    return media_error_none;
}

int eaudio_tone_stop(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    retire_event(sys, *tone, h);
    // Copied before the stop, so the completion does not depend on what stopping does to the
    // object's own request. Completing comes last, so the woken thread finds the tone stopped.
    epoc::notify_info pending = tone->request;
    tone->stop();
    if (dispatcher *disp = dispatcher_of(sys)) {
        disp->complete_if_alive(pending, media_error_cancel);
    }
    return media_error_none;
}

int eaudio_tone_check_dd(system *sys, std::uint32_t, media_handle h) {
    return find_tone(sys, h) ? media_error_none : media_error_bad_handle;
}

int eaudio_tone_check_de(system *sys, std::uint32_t, media_handle h) {
    return find_tone(sys, h) ? media_error_none : media_error_bad_handle;
}

// Needs no handle, so it answers -5 even before a tone exists.
int eaudio_tone_unsupported_df(system *, std::uint32_t) {
    return media_error_not_supported;
}

int eaudio_tone_destroy(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // Without this, a queued event would outlast the object and carry a handle that no longer
    // names it.
    retire_event(sys, *tone, h);
    tone->stop();
    dsp_manager &media = dispatcher_of(sys)->get_media();
    const std::lock_guard guard(media.mutex);
    media.media[h - 1] = nullptr;
    return media_error_none;
}

// Like the single tone call, but with both frequencies in the one step; a negative one becomes 0
// on its own.
int eaudio_tone_prepare_dual_tone(system *sys, std::uint32_t, media_handle h, int frequency_1, int frequency_2,
    std::uint32_t duration_low, int duration_high) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    tone->steps = {single_step(frequency_of(frequency_1), frequency_of(frequency_2),
        duration_of(duration_low, duration_high))};
    return media_error_none;
}

int eaudio_tone_prepare_dtmf(system *sys, std::uint32_t, media_handle h, guest_span<epoc::desc16> text) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    const std::optional<std::u16string> digits = epoc::read_desc(text);
    if (!digits) {
        return media_error_argument;
    }
    // The lengths are read from the object at this moment, so they must be set before the digits
    // are prepared. Text the parser rejects gives -20.
    return parse_dtmf(*digits, tone->dtmf_on, tone->dtmf_off, tone->dtmf_pause, tone->steps) ? media_error_none
                                                                                           : media_error_corrupt;
}

int eaudio_tone_set_dtmf_lengths(system *sys, std::uint32_t, media_handle h, int on, int off, int pause) {
    const std::shared_ptr<dsp_epoc_tone> tone = find_tone(sys, h);
    if (!tone) {
        return media_error_bad_handle;
    }
    // For `on`, -1 is let through as it is for `parse_dtmf` to see, while -2 and below become 0.
    // The other two have no such value: -1 becomes 0 there.
    tone->dtmf_on = on <= -2 ? 0 : on;
    tone->dtmf_off = off < 0 ? 0u : static_cast<std::uint32_t>(off);
    tone->dtmf_pause = pause < 0 ? 0u : static_cast<std::uint32_t>(pause);
    return media_error_none;
}

}  // namespace ulmaro::dispatch
