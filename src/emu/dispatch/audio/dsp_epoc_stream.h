#pragma once

// The guest PCM stream: a media object around a host DSP stream. The guest writes buffers into
// an output stream (or queues buffers to fill into an input stream) and is told through one
// pending request each time the host stream has consumed (or filled) a buffer.

#include <cstdint>
#include <memory>

#include "dispatch/dsp_medium.h"
#include "drivers/audio/dsp/dsp_stream.h"

namespace ulmaro::dispatch {

class dispatcher;

class dsp_epoc_stream final : public dsp_medium {
public:
    dsp_epoc_stream(dsp_manager *manager, std::unique_ptr<drivers::dsp_stream> host, std::uint64_t owner);
    ~dsp_epoc_stream() override;

    std::uint32_t max_volume() const override;
    // Output streams pass it to the host stream; input streams take it as their gain.
    void set_volume(std::uint32_t volume) override;
    void save_state(dsp_medium_state &state) override;
    void restore_state(const dsp_medium_state &state, drivers::audio_driver *audio) override;
    void stop() override;
    // Copies every full input buffer into the owner's memory; under the kernel lock.
    void flush_host_buffers(kernel_system &kern) override;

    // The buffer-ready callback: delivers at once when the kernel lock is free, else hands the
    // handle to the dispatcher's deferred list. Runs on the host audio thread.
    void register_buffer_ready(kernel_system *kern, dispatcher *disp, std::uint32_t handle);

    drivers::dsp_stream &stream() { return *host; }
    drivers::dsp_output_stream *output();
    drivers::dsp_input_stream *input();

private:
    std::unique_ptr<drivers::dsp_stream> host;
};

}  // namespace ulmaro::dispatch
