#pragma once

// The guest tone player: a media object holding a tone list (a tone, a dual tone, DTMF digits or
// a parsed sequence) that plays it through its own output stream and a tone generator, while an
// event of the emulated clock ("ToneDoneEvent") completes the guest's request once the list's
// computed duration has passed. A serial, raised by every play, stop and destroy, tags the
// event, so that an event of an earlier play finds another serial and does nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "dispatch/audio/tone_step.h"
#include "dispatch/dsp_medium.h"

namespace ulmaro {
class system;
}

namespace ulmaro::drivers {
class audio_output_stream;
}

namespace ulmaro::mem {
class ntimer;
}

namespace ulmaro::dispatch {

class tone_generator;

inline constexpr const char *tone_done_event_name = "ToneDoneEvent";

// The id of the clock's "ToneDoneEvent" type, defined on first use; its user data is
// (serial << 32) | handle.
int get_tone_done_event(system *sys, mem::ntimer *timing);

class dsp_epoc_tone final : public dsp_medium {
public:
    static constexpr std::uint32_t tone_max_volume = 10;

    dsp_epoc_tone(dsp_manager *manager, std::uint64_t owner);
    ~dsp_epoc_tone() override;

    std::uint32_t max_volume() const override { return tone_max_volume; }
    void set_volume(std::uint32_t volume) override;
    void save_state(dsp_medium_state &state) override;
    void restore_state(const dsp_medium_state &state, drivers::audio_driver *audio, ended_requests &ended) override;
    // Forgets the request without completing it and ends the output.
    void stop();
    void stop(ended_requests &) override { stop(); }

    // Replaces the output with a new generator over the list; nothing sounds without a driver,
    // a native rate or a stream that starts (the last is logged).
    void play(drivers::audio_driver *audio);
    // The list's duration with its repeats and silence; false when it never ends.
    bool total_duration(std::uint64_t &total) const;
    bool playing() const { return output != nullptr; }

    std::vector<tone_step> steps;
    std::int32_t repeats = 0;
    std::uint64_t silence = 0;
    std::int32_t dtmf_on = 250000;
    std::uint32_t dtmf_off = 50000;
    std::uint32_t dtmf_pause = 250000;
    epoc::notify_info request;
    std::uint32_t serial = 0;

private:
    void end_output();

    std::unique_ptr<tone_generator> generator;
    std::unique_ptr<drivers::audio_output_stream> output;
};

}  // namespace ulmaro::dispatch
