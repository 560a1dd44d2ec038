/*
 * Keeps the settings shared by all streams and tells listeners when the master volume or a bank
 * path changes. Each output stream registers itself as a volume listener on construction and
 * leaves the list before it goes away.
 */
#include "drivers/audio/audio_driver.h"

namespace ulmaro::drivers {

audio_driver::audio_driver(std::uint32_t master_volume, std::int32_t preferred_midi_player)
    : preferred_midi_player_(preferred_midi_player)
    , master_volume_(master_volume) {}

void audio_driver::set_master_volume(std::uint32_t volume) {
    std::lock_guard lock(callback_mutex);
    const std::uint32_t old_volume = master_volume_.load();
    if (old_volume == volume) {
        return;
    }
    // Stored before the callbacks run, so one that reads master_volume() sees the new value. A
    // callback must not register, unregister or set the volume here, since the mutex is held and
    // not recursive.
    master_volume_.store(volume);
    master_volume_callbacks.run(old_volume, volume);
}

void audio_driver::set_preferred_midi_player(std::int32_t type) {
    if (type == midi_player_minibae || type == midi_player_tsf) {
        preferred_midi_player_.store(type);
    }
}

std::optional<std::string> audio_driver::get_bank_path(std::int32_t type) {
    // The type indexes a two-element array, so anything but 0 and 1 must stop here.
    if (type != midi_bank_hsb && type != midi_bank_sf2) {
        return std::nullopt;
    }
    std::lock_guard lock(callback_mutex);
    return bank_paths[type];
}

void audio_driver::set_bank_path(std::int32_t type, const common::host_path &path) {
    if (type != midi_bank_hsb && type != midi_bank_sf2) {
        return;
    }
    std::lock_guard lock(callback_mutex);
    bank_paths[type] = path.string();
    // Listeners run even when the path equals the old one.
    bank_change_callbacks.run(static_cast<midi_bank_type>(type), path);
}

std::size_t audio_driver::register_master_volume_callback(master_volume_callback callback) {
    std::lock_guard lock(callback_mutex);
    return master_volume_callbacks.add(std::move(callback));
}

bool audio_driver::unregister_master_volume_callback(std::size_t id) {
    std::lock_guard lock(callback_mutex);
    // Without the range test, 4294967297 would narrow to 1 and remove another listener.
    return id <= UINT32_MAX && master_volume_callbacks.remove(static_cast<std::uint32_t>(id));
}

std::size_t audio_driver::register_bank_change_callback(bank_change_callback callback) {
    std::lock_guard lock(callback_mutex);
    return bank_change_callbacks.add(std::move(callback));
}

bool audio_driver::unregister_bank_change_callback(std::size_t id) {
    std::lock_guard lock(callback_mutex);
    return id <= UINT32_MAX && bank_change_callbacks.remove(static_cast<std::uint32_t>(id));
}

audio_output_stream::audio_output_stream(audio_driver *driver, std::uint32_t sample_rate, std::uint8_t channels)
    : driver(driver)
    , sample_rate_(sample_rate)
    , channels_(channels) {
    // A derived stream that folds the master volume into its host gain recomputes it.
    volume_callback_id = driver->register_master_volume_callback(
        [this](std::uint32_t, std::uint32_t) { set_volume(get_volume()); });
}

audio_output_stream::~audio_output_stream() {
    unregister_volume_callback();
}

// Id 0 means not registered, so the base destructor's call does nothing after a derived one.
// Unregistering waits for the mutex, so no volume callback is still running on another thread
// afterwards.
void audio_output_stream::unregister_volume_callback() {
    if (volume_callback_id != 0) {
        driver->unregister_master_volume_callback(volume_callback_id);
        volume_callback_id = 0;
    }
}

} // namespace ulmaro::drivers
