#pragma once

// The guest PCM stream: a media object around a host DSP stream. The guest writes buffers into
// an output stream (or queues buffers to fill into an input stream) and is told through one
// pending request each time the host stream has consumed (or filled) a buffer.

#include <cstdint>
#include <deque>
#include <memory>

#include "dispatch/dsp_medium.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "utils/guest_span.h"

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
    // A recorded request whose write was still being taken is handed to `ended` with an error:
    // the rest is not part of the state, so that write can no more play whole.
    void restore_state(const dsp_medium_state &state, drivers::audio_driver *audio, ended_requests &ended) override;
    // Ends what the guest gave the stream, then stops the host stream (see stop_playing).
    void stop(ended_requests &ended) override;
    // The guest's stop, under the kernel lock: the host stream stops, and when it does, what the
    // guest gave the stream ends with it: the rest of a write that waits and the input buffers
    // queued are dropped, and the pending request goes to `ended` with the cancel code. So
    // nothing of a stopped write plays after the next start, and a new write is taken. False,
    // changing nothing, when the host stream refused to stop.
    bool stop_playing(ended_requests &ended);
    // Copies every full input buffer into the memory of the process that queued it, or gives
    // the output stream the next part of a write that waits; under the kernel lock.
    bool flush_host_buffers(kernel_system &kern) override;

    // Takes the guest's write of `size` readable bytes of the writer's, the process with unique
    // id `writer` whose memory `data` lies in (emulator thread, kernel lock): the part the
    // output stream takes now, and the rest part by part as it asks for more, the notification
    // coming once the last part is taken; so a write larger than all the stream holds plays
    // whole. False, taking nothing, while the rest of an earlier write waits.
    bool write(const guest_span<std::uint8_t> &data, std::uint32_t size, std::uint64_t writer);

    // Queues the guest's buffer of `size` writable bytes of the reader's, the process with unique
    // id `reader` whose memory `data` lies in, to be filled by the input stream (emulator thread,
    // kernel lock); false when the stream queues no more.
    bool read(const guest_span<std::uint8_t> &data, std::uint32_t size, std::uint64_t reader);

    // The buffer-ready callback: delivers at once when the kernel lock is free, else hands the
    // handle to the dispatcher's deferred list. Runs on the host audio thread.
    void register_buffer_ready(kernel_system *kern, dispatcher *disp, std::uint32_t handle);

    drivers::dsp_stream &stream() { return *host; }
    drivers::dsp_output_stream *output();
    drivers::dsp_input_stream *input();

private:
    // Takes the pending request off (to `ended`, with the cancel code) and drops the rest of a
    // write that waits.
    void end_requests(ended_requests &ended);

    std::unique_ptr<drivers::dsp_stream> host;
    // The guest bytes of a write that the output stream has not taken yet, guarded by the mutex.
    // Only its place is kept: its bytes are read from the guest as the stream takes them. Each
    // byte of a write reaches the stream once and in order: a part is taken only behind all that
    // was queued before it, and the next part starts where the part taken ended.
    // A rest is read only from the process that made the write, found again by its unique id
    // each time, through the checked range accessor; once that process has gone the rest is
    // dropped unread and the notification completed with an error.
    std::uint32_t rest_address = 0;
    std::uint32_t rest_size = 0;
    std::uint64_t rest_writer = 0;

    // The input buffers queued and not filled yet, oldest first, under the kernel lock: the input
    // stream's tag for each is its serial here. A filled buffer is written only into the
    // process that queued it, found again by its unique id, and dropped once that process has
    // gone; the stream hands buffers back in the order queued, so the ones before it were
    // dropped by the stream.
    struct queued_read {
        std::uint32_t serial = 0;
        std::uint32_t address = 0;
        std::uint64_t reader = 0;
    };
    std::deque<queued_read> reads;
    std::uint32_t last_read = 0;
};

}  // namespace ulmaro::dispatch
