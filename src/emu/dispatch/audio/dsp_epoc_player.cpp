/*
 * Plays and records clips for the guest on top of host objects. Opening picks a host player, and
 * the volume, repeats and silence are kept here as well, so that they can be applied again to
 * whichever host comes next. Recording runs apart from that: an input callback fills a buffer
 * under recording_lock, and write_out later moves it to the clip writer. Saving and restoring
 * compare serials to tell whether the source open now is the one that was open when the state was
 * saved.
 */
#include "dispatch/audio/dsp_epoc_player.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "common/stream.h"
#include "dispatch/dispatcher.h"
#include "drivers/audio/audio_driver.h"
#include "drivers/audio/clip_writer.h"
#include "drivers/audio/player.h"
#include "kernel/kernel.h"

namespace ulmaro::dispatch {

namespace {

// Every successful open of any player takes the next serial; a restored record with another
// serial had another source open.
std::atomic<std::uint64_t> serial_counter{0};

}  // namespace

dsp_epoc_player::dsp_epoc_player(dsp_manager *manager, std::uint64_t owner, kernel_system *kern, dispatcher *disp)
    : dsp_medium(manager, dsp_medium_kind::player, owner)
    , kern(kern)
    , disp(disp) {}

dsp_epoc_player::~dsp_epoc_player() {
    // Goes first because it still needs the input and the writer to store the buffered samples.
    // The source goes last, after the host player that may read from it.
    stop_recording();
    if (player) {
        player->stop();
    }
    host_player = nullptr;
    player.reset();
    input.reset();
    writer.reset();
    source.reset();
}

std::uint32_t dsp_epoc_player::max_volume() const {
    return player ? static_cast<std::uint32_t>(player->max_volume()) : 0;
}

void dsp_epoc_player::set_volume(std::uint32_t volume) {
    // Kept even without a host player; open_source applies it to the next one.
    current_volume = volume;
    if (player) {
        player->set_volume(static_cast<int>(volume));
    }
}

void dsp_epoc_player::install_host(std::unique_ptr<drivers::player> host) {
    // The deferred drain reads `host_player` under the kernel lock, as every caller holds it.
    host_player = host.get();
    player = std::move(host);
}

// Takes either a file or a stream, the other being null. The current host player gets the first
// try, then a new one of each suitable type until one accepts the source.
bool dsp_epoc_player::open_source(drivers::audio_driver *audio, const std::string *file, common::ro_stream *stream) {
    const auto open = [&](drivers::player &candidate) {
        return file ? candidate.open_file(*file) : candidate.open_stream(stream);
    };
    bool opened = player && open(*player);
    if (!opened) {
        const std::vector<int> types = file ? drivers::get_suitable_player_types_for_file(audio, *file)
                                            : drivers::get_suitable_player_types(audio, *stream);
        for (const int type : types) {
            // This type has just refused the source. With a type 2 host and suitable types 1, 2
            // and 3, the order tried is 2, 1, 3.
            if (player && player->type() == type) {
                continue;
            }
            std::unique_ptr<drivers::player> candidate = drivers::new_audio_player(audio, type);
            if (stream) {
                // An earlier attempt may have moved the stream, so each candidate starts from its
                // beginning.
                stream->seek(0, common::seek_where::beg);
            }
            if (candidate && open(*candidate)) {
                // Keeps the previous host alive until both pointers name the new one.
                std::unique_ptr<drivers::player> old = std::move(player);
                install_host(std::move(candidate));
                old.reset();
                opened = true;
                break;
            }
        }
    }
    if (!opened) {
        return false;
    }
    // An empty path marks a descriptor source, which is how restore_state chooses what to open
    // again.
    path = file ? *file : std::string();
    // The counter is raised before it is read, so the first serial is 1 and 0 is left to mean that
    // no source was opened.
    serial = ++serial_counter;
    player->set_volume(static_cast<int>(current_volume));
    player->set_repeats(static_cast<int>(repeats), silence);
    return true;
}

bool dsp_epoc_player::open_file(drivers::audio_driver *audio, const std::string &file) {
    return open_source(audio, &file, nullptr);
}

bool dsp_epoc_player::open_descriptor(drivers::audio_driver *audio, std::shared_ptr<common::ro_stream> stream) {
    // The host player may read the old source until its open has replaced it.
    const std::shared_ptr<common::ro_stream> old = std::exchange(source, std::move(stream));
    return open_source(audio, nullptr, source.get());
}

bool dsp_epoc_player::notify_any_done(std::uint32_t sts, kernel::thread *requester) {
    if (!player) {
        return false;
    }
    const epoc::notify_info request(sts, requester);
    drivers::player *host = player.get();
    kernel_system *kernel = kern;
    dispatcher *owner = disp;
    // Copied into the callback now, so set_handle has to come before the request; a later change
    // does not reach a callback already made.
    const std::uint32_t deferred_handle = handle;
    // Runs on the host thread the clip ends on, with the host player's lock held: it never
    // waits for the kernel lock, it hands the handle over instead.
    auto callback = [host, kernel, owner, deferred_handle](std::uint8_t *data) {
        if (!kernel->lock().try_lock()) {
            // The request stays stored in the host player on this path, since the clearing below
            // is not reached.
            owner->queue_deferred_notify_2(deferred_handle);
            return;
        }
        epoc::notify_info stored;
        std::memcpy(&stored, data, sizeof(stored));
        owner->complete_if_alive(stored, 0);
        kernel->lock().unlock();
        host->clear_notify_done();
    };
    return player->notify_any_done(callback, &request, sizeof(request));
}

void dsp_epoc_player::cancel_notify_done() {
    if (!player) {
        return;
    }
    // The completion callback runs with this same lock held, so a cancel cannot overlap the end of
    // the clip.
    const std::lock_guard guard(player->lock);
    std::size_t size = 0;
    std::uint8_t *data = player->notify_data(&size);
    if (!data) {
        return;
    }
    // Shorter data could not hold a whole request, so it is cleared without completing anything.
    if (size >= sizeof(epoc::notify_info)) {
        epoc::notify_info stored;
        std::memcpy(&stored, data, sizeof(stored));
        disp->complete_if_alive(stored, -3);
    }
    player->clear_notify_done();
}

void dsp_epoc_player::set_repeats(std::uint32_t times, std::uint32_t silence_us) {
    repeats = times;
    silence = silence_us;
    if (player) {
        player->set_repeats(static_cast<int>(times), silence_us);
    }
}

std::uint64_t dsp_epoc_player::query_position() {
    if (is_recording()) {
        write_out();
        const std::lock_guard guard(recording_lock);
        // Frames become microseconds: 22050 frames at 44100 Hz give 500000. A rate of 0 gives 0
        // instead of a division by zero.
        return writer->sample_rate ? recorded_frames * 1000000 / writer->sample_rate : 0;
    }
    return player ? player->position() : 0;
}

// Leaves path and serial as they were. That does no harm to a restore, which opens the source
// again when the host player is missing, whatever the serial says.
void dsp_epoc_player::drop_host_player() {
    if (player) {
        player->stop();
    }
    host_player = nullptr;
    player.reset();
}

void dsp_epoc_player::stop() {
    stop_recording();
    if (player) {
        player->stop();
        const std::lock_guard guard(player->lock);
        // The request is forgotten without being completed, unlike in cancel_notify_done.
        player->clear_notify_done();
    }
}

bool dsp_epoc_player::name_destination(const std::string &file) {
    if (is_recording()) {
        return false;
    }
    try {
        // An invalid_argument exception is how an unusable destination shows; it becomes a null
        // writer and a false return.
        writer = drivers::new_clip_writer(common::host_path(file));
    } catch (const std::invalid_argument &) {
        writer.reset();
    }
    destination_path = file;
    return writer != nullptr;
}

bool dsp_epoc_player::start_recording(drivers::audio_driver *audio, const std::string &file) {
    if (is_recording() || !audio) {
        return false;
    }
    // A writer already named for this path is used again; another path, or an earlier failure that
    // left no writer, names the destination anew.
    if ((!writer || destination_path != file) && !name_destination(file)) {
        LOG_ERROR(hle_audio, "Unable to record into {}: its format cannot be written or appended to", file);
        return false;
    }
    if (!writer->start()) {
        LOG_ERROR(hle_audio, "Unable to open {} for recording", file);
        return false;
    }
    const std::uint32_t rate = writer->sample_rate;
    const std::uint32_t channels = writer->channels;
    {
        const std::lock_guard guard(recording_lock);
        recorded_samples.clear();
        // Counting starts from the writer's own totals, so the position carries on when a clip is
        // appended to. With 8000 frames stored, none in the session and a rate of 8000 Hz, the
        // first position is 1000000.
        recorded_frames = writer->stored_frames + writer->session_frames;
    }
    input = audio->new_input_stream(rate, static_cast<std::uint8_t>(channels),
        [this, channels](std::int16_t *samples, std::size_t frames) {
            const std::lock_guard guard(recording_lock);
            // One frame holds a sample per channel: 480 stereo frames add 960 samples but raise
            // the frame count by 480. The buffer grows until write_out empties it.
            recorded_samples.insert(recorded_samples.end(), samples, samples + frames * channels);
            recorded_frames += frames;
            return frames;
        });
    if (input && input->start()) {
        return true;
    }
    LOG_ERROR(hle_audio, "Unable to start the audio input stream for recording");
    // is_recording tests this pointer, so a failed start has to set it back to null; the writer
    // started above is then stopped too.
    input.reset();
    writer->stop();
    return false;
}

bool dsp_epoc_player::write_out() {
    if (!is_recording()) {
        return false;
    }
    std::vector<std::int16_t> samples;
    {
        const std::lock_guard guard(recording_lock);
        // Only the swap happens under the lock, so the input callback never waits for the file
        // write.
        samples.swap(recorded_samples);
    }
    // Nothing to write counts as success, and the channel test also protects the division below.
    if (samples.empty() || writer->channels == 0) {
        return true;
    }
    return writer->write(samples.data(), samples.size() / writer->channels);
}

bool dsp_epoc_player::stop_recording() {
    if (!is_recording()) {
        return false;
    }
    // The order matters: the input stops before the last samples are taken, write_out needs input
    // still set because it checks is_recording, and the writer closes after the final write. The
    // writer is stopped even if that write failed.
    input->stop();
    const bool written = write_out();
    input.reset();
    const bool stopped = writer->stop();
    return written && stopped;
}

void dsp_epoc_player::save_state(dsp_medium_state &state) {
    state.volume = current_volume;
    state.repeats = repeats;
    state.silence = silence;
    // Without a host player only the settings are saved, and the source, serial and request fields
    // are left untouched.
    if (!player) {
        return;
    }
    state.path = path;
    state.source = source;
    state.serial = serial;
    state.active = player->is_playing();
    state.position = player->position();
    const std::lock_guard guard(player->lock);
    std::size_t size = 0;
    if (const std::uint8_t *data = player->notify_data(&size); data && size >= sizeof(epoc::notify_info)) {
        std::memcpy(&state.request, data, sizeof(state.request));
        state.player_callback = player->done_callback();
    }
}

void dsp_epoc_player::restore_state(const dsp_medium_state &state, drivers::audio_driver *audio, ended_requests &) {
    stop_recording();
    current_volume = state.volume;
    repeats = state.repeats;
    silence = state.silence;
    last_position_query = 0;
    if (player) {
        const std::lock_guard guard(player->lock);
        // The request of the state being replaced is dropped without completion; the saved one is
        // placed again further down.
        player->clear_notify_done();
    }
    // The saved player had no source open, so any host player held now has to go.
    if (state.serial == 0) {
        drop_host_player();
        return;
    }
    // A matching serial means the same source is still open, and the host player is kept.
    if (!player || serial != state.serial) {
        if (player) {
            player->stop();
        }
        bool opened = false;
        if (!state.path.empty()) {
            opened = open_file(audio, state.path);
        } else if (state.source) {
            opened = open_descriptor(audio, state.source);
        }
        if (!opened) {
            LOG_ERROR(hle_audio, "The source of a saved player can't be opened again!");
            return;
        }
        // Opening took a fresh serial. Putting the saved one back lets another restore of the same
        // state recognise the source and skip opening it.
        serial = state.serial;
    }
    player->set_volume(static_cast<int>(state.volume));
    player->set_repeats(static_cast<int>(state.repeats), state.silence);
    // A zero sts means that no request was waiting when the state was saved.
    if (state.request.sts) {
        // A callback made now names the host player the object holds now.
        notify_any_done(state.request.sts, state.request.requester);
    }
    // A clip that is already playing only needs to be moved; stopping it first is for the other
    // cases.
    if (state.active && player->is_playing()) {
        player->set_position(state.position);
        return;
    }
    player->stop();
    player->set_position(state.position);
    // A refused play gets one more try after a stop, and the second result is not checked.
    if (state.active && !player->play()) {
        player->stop();
        player->play();
    }
}

}  // namespace ulmaro::dispatch
