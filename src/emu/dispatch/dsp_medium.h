#pragma once

// The guest media objects as the dispatcher keeps them: the table that hands out their handles
// and the base every audio object (PCM stream, file and descriptor player, tone player) derives
// from, with the record a saved state keeps of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_limit.h"
#include "dispatch/audio/tone_step.h"
#include "kernel/request_status.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::drivers {
class audio_driver;
class player;
}

namespace ulmaro::dispatch {

class dsp_medium;

// The media table: a handle is a slot's index plus one, so 0 is never one; an empty slot holds
// null. The mutex guards the vector, not the objects.
struct dsp_manager {
    // Live streams, players and tone players in all: each holds a host stream with its ring and
    // its share of the waiting-sample budget, and the mixer visits every one, so a guest making
    // them in a loop is refused past this many rather than growing the host without end.
    static constexpr std::size_t max_media = 256;

    std::vector<std::shared_ptr<dsp_medium>> media;
    std::mutex mutex;
    common::log_limit full_log;

    // The object of the handle, or null for 0, a handle past the table and an empty slot.
    // The caller holds the mutex.
    std::shared_ptr<dsp_medium> find(std::uint32_t handle) const;
    // Puts the object into the first empty slot, or a new one at the end; its handle, or 0 (and
    // a log line) when max_media are live. The caller holds the mutex.
    std::uint32_t add(std::shared_ptr<dsp_medium> medium);
};

enum class dsp_medium_kind : std::uint32_t {
    stream = 0,
    player = 1,
    tone = 2,
};

// A guest request a medium gave up, with the code to end it with. The medium hands it back
// rather than completing it, as it may be stopped outside the kernel lock; the dispatcher ends
// it under the lock (dispatcher::end_requests). Invariant: a stream's pending request ends once,
// by the stream's progress, with the cancel code when the stream stops, is destroyed or goes
// with its owner, or with an error when a load cannot bring its write back; never left pending.
struct ended_request {
    epoc::notify_info request;
    std::int32_t code = 0;
};
using ended_requests = std::vector<ended_request>;

// What a saved state keeps of one medium; each kind fills its own fields.
struct dsp_medium_state {
    epoc::notify_info request;
    std::uint32_t volume = 0;
    // A stream's or a player's host side plays; a tone player has an output stream.
    bool active = false;
    // Streams: the host stream's properties and counters.
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint32_t format = 0;
    std::uint64_t samples_played = 0;
    std::uint64_t samples_copied = 0;
    // Part of the stream's last write was still to be taken: the request cannot end well.
    bool rest_waiting = false;
    // Players: the completion callback, the source (a file's path, or the descriptor stream
    // when the path is empty), its serial, the position and the repeats.
    std::function<void(std::uint8_t *)> player_callback;
    std::string path;
    std::shared_ptr<common::ro_stream> source;
    std::uint64_t serial = 0;
    std::uint64_t position = 0;
    std::uint32_t repeats = 0;
    std::uint32_t silence = 0;
    // Tone players: the list, its repeats and silence, and the DTMF lengths; the serial above.
    std::vector<tone_step> tone_steps;
    std::int32_t tone_repeats = 0;
    std::uint64_t tone_silence = 0;
    std::int32_t dtmf_on = 0;
    std::uint32_t dtmf_off = 0;
    std::uint32_t dtmf_pause = 0;
};

class dsp_medium {
public:
    dsp_medium(dsp_manager *manager, dsp_medium_kind kind, std::uint64_t owner);
    virtual ~dsp_medium() = default;
    dsp_medium(const dsp_medium &) = delete;
    dsp_medium &operator=(const dsp_medium &) = delete;

    virtual std::uint32_t volume() const { return current_volume; }
    virtual std::uint32_t max_volume() const = 0;
    virtual void set_volume(std::uint32_t volume) = 0;
    virtual void save_state(dsp_medium_state &state) = 0;
    // Brings the object back to the record, making new host players through the driver where
    // it needs them; a recorded request that cannot be brought back is handed to `ended`.
    virtual void restore_state(const dsp_medium_state &state, drivers::audio_driver *audio, ended_requests &ended) = 0;
    // Stops all activity and takes the pending guest request off the object: a stream hands its
    // request to `ended` (with the cancel code), players and tone players forget theirs. Called
    // before the object is dropped, inside or outside the kernel lock.
    virtual void stop(ended_requests &ended) = 0;
    // Before a deferred notification is delivered, under the kernel lock: a stream copies what
    // its host input stream filled into guest memory, or gives its host output stream the next
    // part of a write that waits. False while part of that write is still to be taken: the
    // notification is not due yet.
    virtual bool flush_host_buffers(kernel_system &) { return true; }

    dsp_medium_kind kind() const { return medium_kind; }
    // The unique id of the process that created it.
    std::uint64_t owner() const { return owner_id; }
    dsp_manager *manager() const { return owning_manager; }

    // A player's host player, which stores the request to complete when its clip ends; null
    // for the other kinds and for a player without one.
    drivers::player *host_player = nullptr;
    // A stream's pending buffer request, guarded by the stream's mutex.
    epoc::notify_info notification;
    std::mutex mutex;

protected:
    std::uint32_t current_volume = 10;

private:
    dsp_manager *owning_manager;
    dsp_medium_kind medium_kind;
    std::uint64_t owner_id;
};

}  // namespace ulmaro::dispatch
