/*
 * Plays a tone list through a mono output stream fed by a generator, and completes the guest's
 * request from an event of the emulated clock, not from the audio itself. Play builds the
 * generator first and then the stream whose callback pulls samples from it; teardown runs the
 * other way round. The event handler finds the medium by its handle and compares serials under the
 * kernel lock before it touches the request. Restoring brings back the list, the request and the
 * serial, but starts no stream.
 */
#include "dispatch/audio/dsp_epoc_tone.h"

#include <mutex>

#include "common/log.h"
#include "dispatch/audio/tone_generator.h"
#include "dispatch/dispatcher.h"
#include "drivers/audio/audio_driver.h"
#include "kernel/kernel.h"
#include "mem/ntimer.h"
#include "system/system.h"

namespace ulmaro::dispatch {

int get_tone_done_event(system *sys, mem::ntimer *timing) {
    if (!timing) {
        return -1;
    }
    const int found = timing->find_event_type(tone_done_event_name);
    if (found >= 0) {
        return found;
    }
    // Runs on the timing thread, outside the clock's lock, so it may wait for the kernel.
    return timing->define_event_type(
        tone_done_event_name,
        [sys](std::uint64_t userdata, std::int32_t) {
            auto *disp = dynamic_cast<dispatcher *>(sys->get_dispatcher());
            if (!disp) {
                return;
            }
            // The kernel lock is taken first and the media mutex inside it, for the lookup only;
            // the shared pointer keeps the medium alive once the mutex is released.
            const std::lock_guard kernel_guard(disp->get_kernel()->lock());
            std::shared_ptr<dsp_medium> medium;
            {
                const std::lock_guard guard(disp->get_media().mutex);
                medium = disp->get_media().find(static_cast<std::uint32_t>(userdata));
            }
            if (!medium || medium->kind() != dsp_medium_kind::tone) {
                return;
            }
            auto &tone = static_cast<dsp_epoc_tone &>(*medium);
            // The serial sits in the upper half: handle 3 with serial 5 arrives as
            // 0x0000000500000003, and the event is dropped unless the tone still has serial 5.
            if (tone.serial != static_cast<std::uint32_t>(userdata >> 32)) {
                return;
            }
            disp->complete_if_alive(tone.request, 0);
            tone.request = {};
        },
        false);
}

dsp_epoc_tone::dsp_epoc_tone(dsp_manager *manager, std::uint64_t owner)
    : dsp_medium(manager, dsp_medium_kind::tone, owner) {}

dsp_epoc_tone::~dsp_epoc_tone() {
    end_output();
}

void dsp_epoc_tone::set_volume(std::uint32_t volume) {
    current_volume = volume;
    if (output) {
        output->set_volume(static_cast<float>(volume) / static_cast<float>(tone_max_volume));
    }
}

void dsp_epoc_tone::end_output() {
    // The stream goes first: once its destructor returned, the generator has no caller.
    if (output) {
        output->stop();
    }
    output.reset();
    generator.reset();
}

void dsp_epoc_tone::stop() {
    request = {};
    end_output();
}

void dsp_epoc_tone::play(drivers::audio_driver *audio) {
    end_output();
    const std::uint32_t rate = audio ? audio->native_sample_rate() : 0;
    if (rate == 0) {
        return;
    }
    generator = std::make_unique<tone_generator>(steps, rate, repeats, silence);
    // The callback holds a bare pointer to the generator, so a generator may be replaced only
    // after its stream is destroyed; the end_output call above sees to that.
    tone_generator *source = generator.get();
    output = audio->new_output_stream(rate, 1, [source](std::int16_t *samples, std::size_t frames) {
        return source->fill(samples, frames);
    });
    // The new stream takes over the volume set before this play: 7 of 10 becomes 0.7.
    if (output) {
        output->set_volume(static_cast<float>(current_volume) / static_cast<float>(tone_max_volume));
    }
    if (!output || !output->start()) {
        LOG_ERROR(hle_audio, "Unable to start the audio output stream for a tone");
        end_output();
    }
}

bool dsp_epoc_tone::total_duration(std::uint64_t &total) const {
    return tone_total_duration(steps, repeats, silence, total);
}

void dsp_epoc_tone::save_state(dsp_medium_state &state) {
    state.volume = current_volume;
    state.active = output != nullptr;
    state.request = request;
    state.tone_steps = steps;
    state.tone_repeats = repeats;
    state.tone_silence = silence;
    state.dtmf_on = dtmf_on;
    state.dtmf_off = dtmf_off;
    state.dtmf_pause = dtmf_pause;
    state.serial = serial;
}

void dsp_epoc_tone::restore_state(const dsp_medium_state &state, drivers::audio_driver *, ended_requests &) {
    // A tone still playing from the same play keeps playing.
    if (!state.active || state.serial != serial) {
        end_output();
    }
    // Goes through the setter so that a stream that was kept also gets the restored volume.
    set_volume(state.volume);
    request = state.request;
    steps = state.tone_steps;
    repeats = state.tone_repeats;
    silence = state.tone_silence;
    dtmf_on = state.dtmf_on;
    dtmf_off = state.dtmf_off;
    dtmf_pause = state.dtmf_pause;
    serial = static_cast<std::uint32_t>(state.serial);
}

}  // namespace ulmaro::dispatch
