#pragma once

// The guest clip player: a media object that opens a file or a descriptor clip through one of
// the host players (the first of the suitable types that accepts it), forwards the guest's
// settings and completion request to it, and records into a clip through a clip writer fed by a
// host input stream. The input stream's callback only buffers the samples; they reach the file
// when the guest asks for the position or stops, so the audio thread never touches the file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/dsp_medium.h"

namespace ulmaro::drivers {
class audio_input_stream;
class clip_writer;
}

namespace ulmaro::dispatch {

class dispatcher;

class dsp_epoc_player final : public dsp_medium {
public:
    dsp_epoc_player(dsp_manager *manager, std::uint64_t owner, kernel_system *kern, dispatcher *disp);
    ~dsp_epoc_player() override;

    std::uint32_t max_volume() const override;
    void set_volume(std::uint32_t volume) override;
    void save_state(dsp_medium_state &state) override;
    void restore_state(const dsp_medium_state &state, drivers::audio_driver *audio, ended_requests &ended) override;
    // Stops playing and recording and forgets the completion request.
    void stop();
    void stop(ended_requests &) override { stop(); }

    // The handle the completion callback defers by; set once the table gave it.
    void set_handle(std::uint32_t value) { handle = value; }

    // Opening keeps the host player when it takes the new source, else tries the suitable types
    // in order; a failed open keeps the previous host player. A descriptor stream becomes the
    // source whatever the outcome.
    bool open_file(drivers::audio_driver *audio, const std::string &path);
    bool open_descriptor(drivers::audio_driver *audio, std::shared_ptr<common::ro_stream> stream);
    drivers::player *host() const { return player.get(); }

    // Stores the guest's request in the host player; false when the host refuses.
    bool notify_any_done(std::uint32_t sts, kernel::thread *requester);
    // Completes a stored request with -3 and forgets it.
    void cancel_notify_done();
    void set_repeats(std::uint32_t times, std::uint32_t silence_us);

    // The clip position for the guest: while recording, the frames recorded so far.
    std::uint64_t query_position();
    // The clock time of the last query that was not slowed down.
    std::uint64_t last_position_query = 0;

    // Recording.
    bool name_destination(const std::string &path);
    bool start_recording(drivers::audio_driver *audio, const std::string &path);
    bool stop_recording();
    bool is_recording() const { return input != nullptr; }
    drivers::clip_writer *destination() const { return writer.get(); }
    // Drops the host player, as a recording does before it starts.
    void drop_host_player();

private:
    bool open_source(drivers::audio_driver *audio, const std::string *path, common::ro_stream *stream);
    bool write_out();
    void install_host(std::unique_ptr<drivers::player> host);

    kernel_system *kern;
    dispatcher *disp;
    std::uint32_t handle = 0;

    std::shared_ptr<common::ro_stream> source;
    std::unique_ptr<drivers::player> player;
    std::string path;
    std::uint64_t serial = 0;
    std::uint32_t repeats = 0;
    std::uint32_t silence = 0;

    std::unique_ptr<drivers::clip_writer> writer;
    std::string destination_path;
    std::unique_ptr<drivers::audio_input_stream> input;
    std::mutex recording_lock;
    std::vector<std::int16_t> recorded_samples;
    std::uint64_t recorded_frames = 0;
};

}  // namespace ulmaro::dispatch
