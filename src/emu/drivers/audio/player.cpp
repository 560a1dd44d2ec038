/*
 * Implements the state common to the players (volume, balance and the stored completion request),
 * and chooses which player types suit a clip. A caller gets an ordered list of types from the
 * probing functions and passes one to the factory. The completion callback and its bytes are set
 * and cleared together.
 */
#include "drivers/audio/player.h"

#include <cstring>

#include "common/stream.h"
#include "drivers/audio/audio_driver.h"
#include "drivers/audio/backend/ffmpeg/player_ffmpeg.h"
#include "drivers/audio/backend/tinysoundfont/player_tsf.h"

namespace ulmaro::drivers {

bool player::set_volume(int volume) {
    // One unsigned comparison covers both ends: -1 becomes 4294967295, which is above the maximum
    // of 10.
    if (static_cast<unsigned>(volume) > static_cast<unsigned>(max_volume())) {
        return false;
    }
    current_volume = volume;
    return true;
}

int player::balance() {
    const std::lock_guard guard(lock);
    return current_balance;
}

bool player::set_balance(int balance) {
    const std::lock_guard guard(lock);
    if (balance < -100 || balance > 100) {
        return false;
    }
    current_balance = balance;
    return true;
}

bool player::notify_any_done(completion_callback_type callback, const void *data, std::size_t size) {
    const std::lock_guard guard(lock);
    completion_callback = std::move(callback);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    // The bytes are copied, so the caller's buffer may go away after this call. With a size of
    // zero, notify_data later answers null although a callback is stored.
    completion_data.assign(bytes, bytes + size);
    return true;
}

std::uint8_t *player::notify_data(std::size_t *size) {
    if (completion_data.empty()) {
        return nullptr;
    }
    if (size) {
        *size = completion_data.size();
    }
    return completion_data.data();
}

// Takes no lock itself: the caller already holds it, and locking a std::mutex twice on one thread
// is undefined.
void player::clear_notify_done() {
    completion_callback = {};
    completion_data.clear();
}

std::unique_ptr<player> new_audio_player(audio_driver *driver, int type) {
    switch (type) {
    case player_type_ffmpeg:
        return std::make_unique<player_ffmpeg>(driver);
    case player_type_tsf:
        return std::make_unique<player_tsf>(driver);
    default:
        return nullptr;
    }
}

std::vector<int> get_suitable_player_types(audio_driver *driver, common::ro_stream &stream) {
    std::vector<int> types;
    const std::uint64_t kept = stream.tell();
    stream.seek(0, common::seek_where::beg);
    if (stream.valid()) {
        char magic[4] = {};
        // A clip shorter than four bytes fails the length test, and without a driver there is no
        // MIDI preference to ask for; both leave FFmpeg alone in the list.
        if (stream.read(magic, 4) == 4 && std::memcmp(magic, "MThd", 4) == 0 && driver) {
            types.push_back(driver->preferred_midi_player());
        }
    }
    // Undoes the probe's seek and read on every path, so the caller's next read continues where it
    // was.
    stream.seek(static_cast<std::int64_t>(kept), common::seek_where::beg);
    types.push_back(player_type_ffmpeg);
    return types;
}

std::vector<int> get_suitable_player_types_for_file(audio_driver *driver, const std::string &path) {
    try {
        common::ro_std_file_stream file{common::host_path(path)};
        return get_suitable_player_types(driver, file);
    } catch (const std::invalid_argument &) {
        return {player_type_ffmpeg};
    }
}

}  // namespace ulmaro::drivers
