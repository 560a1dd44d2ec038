/*
 * Handles the guest's audio player calls: opening a clip from a file or a descriptor, playing,
 * recording, and reading or changing settings. A call turns its handle into a shared player,
 * checks the guest's arguments, passes the work to the player, its host player or its destination
 * writer, and turns the outcome into a media error code. Names go through one path, from guest
 * text to a guest path on an emulated drive to a host path. Settings of a destination go to the
 * clip writer when there is one, and only otherwise to the host player, so a clip must be opened
 * or a destination named before most of them work.
 */
#include "dispatch/audio/player_calls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/log.h"
#include "common/path.h"
#include "dispatch/audio/dsp_epoc_player.h"
#include "dispatch/dispatcher.h"
#include "drivers/audio/clip_writer.h"
#include "drivers/audio/player.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "system/system.h"
#include "vfs/io_system.h"

namespace ulmaro::dispatch {

namespace {

// A guest that asks for the position more often than this is slowed down to it.
constexpr std::uint64_t position_query_interval_us = 2000;
// Bounds how far ahead the next allowed query may lie before the pacing starts afresh. Each
// delayed query moves the recorded time forward by one interval, so queries made while another
// thread still sleeps push it ahead of the clock.
constexpr std::uint64_t position_query_slack_us = 4000;
constexpr std::uint32_t max_name_length = 256;

// A clip the player owns: the bytes of a guest descriptor, copied when it was opened.
struct owned_clip : common::ro_stream {
    // The view points into the vector's storage, so the bytes must be declared, and thereby built,
    // before the view. The clip is shared by pointer and not copied, since a copied view would
    // still refer to the first object's bytes.
    explicit owned_clip(std::vector<std::uint8_t> data)
        : bytes(std::move(data))
        , view(bytes.data(), bytes.size()) {}

    void seek(std::int64_t offset, common::seek_where where) override { view.seek(offset, where); }
    bool valid() override { return view.valid(); }
    std::uint64_t left() override { return view.left(); }
    std::uint64_t tell() const override { return view.tell(); }
    std::uint64_t size() override { return view.size(); }
    std::uint64_t read(void *buf, std::uint64_t size) override { return view.read(buf, size); }

    std::vector<std::uint8_t> bytes;
    common::ro_buf_stream view;
};

// The shared pointer returned keeps the player alive for the rest of a call, even if its slot in
// the media table is cleared meanwhile. Callers answer an empty result with the bad handle error.
std::shared_ptr<dsp_epoc_player> find_player(system *sys, media_handle h) {
    return find_medium<dsp_epoc_player>(sys, h, dsp_medium_kind::player);
}

// The guest text of `length` units, read whole; -6 when it cannot be, -1 for a length no name has.
std::variant<std::u16string, int> read_name(const guest_span<char16_t> &text, std::uint32_t length) {
    // The guest's names are at most this long; a longer length is no name and is not read.
    if (length > max_name_length) {
        return media_error_not_found;
    }
    // The string is sized before the read because the span covers exactly its units; the length
    // check above therefore also bounds this allocation to 256 units.
    std::u16string name(length, u'\0');
    if (!text.read(std::span<char16_t>(name))) {
        return media_error_argument;
    }
    return name;
}

// The guest text as a guest path; nothing for a NUL inside it. A name without a drive is taken
// from the folder of the running program, so that every name names a file of the emulated
// drives and never a host path or an FFmpeg URL.
std::optional<common::guest_path> guest_path_of(system *sys, std::u16string name) {
    // A NUL is refused before any path work, since code that takes C strings would stop at it and
    // see a different, shorter name.
    if (name.find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    // A name counts as having a drive when the second unit of its root is a colon. With a program
    // in C:\app, the name a.wav has no such root and is looked up in C:\app, while E:\a.wav is
    // left as it is. Without a current process, or with an empty folder, the root of C: serves
    // instead.
    const std::u16string root = common::root_name_u16(name, true);
    if (root.size() < 2 || root[1] != u':') {
        kernel::process *pr = sys->get_kernel_system()->current_process();
        const std::u16string folder = pr ? pr->get_exe_path().file_directory().text() : std::u16string(u"C:\\");
        name = common::absolute_path_u16(name, folder.empty() ? u"C:\\" : folder, true);
    }
    // The path type reports a malformed name by throwing; it is caught here so that a bad guest
    // name becomes an ordinary error code and no exception leaves the call.
    try {
        return common::guest_path(name);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

// The host file behind a guest name, which need not exist; nothing when no drive maps it.
std::optional<std::string> host_path_of(system *sys, const common::guest_path &path) {
    io_system *io = sys->get_io_system();
    return io ? io->host_path_of(path) : std::nullopt;
}

// Chains the two lookups for a file about to be written, so unlike opening a clip it does not ask
// whether the file exists. Empty when the name is malformed or no drive maps it, which callers
// report as not found.
std::optional<std::string> record_path_of(system *sys, const std::u16string &name) {
    const std::optional<common::guest_path> path = guest_path_of(sys, name);
    return path ? host_path_of(sys, *path) : std::nullopt;
}

// Whether the duration can be written once the clip is open: a null one is let through, with a
// warning when it is written.
bool duration_writable(const guest_span<std::uint64_t> &duration) {
    // Asked before a clip is opened, so that a bad pointer fails the call while the player still
    // has what it had before.
    return duration.is_null() || duration.accessible(1, true);
}

// False when the duration could not be written after all (the clip then stays open).
bool write_duration(dsp_epoc_player &player, const guest_span<std::uint64_t> &duration) {
    if (duration.is_null()) {
        LOG_WARN(hle_dispatcher, "Audio duration pointer is supposed to not be null!");
        return true;
    }
    // Writes 0 when the player has no host player to ask.
    return duration.write(player.host() ? player.host()->duration() : 0);
}

}  // namespace

media_created eaudio_player_create(system *sys, std::uint32_t, std::uint32_t) {
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return media_created(0);
    }
    kernel_system *kern = sys->get_kernel_system();
    kernel::process *pr = kern->current_process();
    // The unique id of the calling process becomes the player's owner, or 0 when there is no
    // current process.
    auto player = std::make_shared<dsp_epoc_player>(&disp->get_media(), pr ? pr->unique_id() : 0, kern, disp);
    std::uint32_t handle = 0;
    {
        // The mutex covers only the insertion into the table; the player is built before it and
        // told its handle after it.
        const std::lock_guard guard(disp->get_media().mutex);
        handle = disp->get_media().add(player);
    }
    // Handle 0 stands for failure, so real handles start at 1. On this path the local pointer is
    // the only one left here, and it lets the player go on return.
    if (handle == 0) {
        return media_created(0);
    }
    player->set_handle(handle);
    return media_created(handle);
}

int eaudio_player_notify_any_done(system *sys, std::uint32_t, media_handle h, ptr<epoc::request_status> sts) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // There is nothing to wait for until a clip has been opened, so a request made earlier is
    // refused rather than left pending.
    if (!player->host()) {
        return media_error_not_ready;
    }
    // The request is given as a guest address together with the calling thread, which tells the
    // player whom to notify. A refusal becomes the general error.
    return player->notify_any_done(sts.address, sys->get_kernel_system()->current_thread()) ? media_error_none
                                                                                              : media_error_general;
}

int eaudio_player_open_file(system *sys, std::uint32_t, media_handle h, guest_span<char16_t> text,
    std::uint32_t length, guest_span<std::uint64_t> duration) {
    const std::variant<std::u16string, int> name = read_name(text, length);
    // Errors are found in a fixed order: the name, the duration pointer, the file, and only then
    // the handle. A missing file given with a bad handle is thus reported as not found.
    if (const int *error = std::get_if<int>(&name)) {
        return *error;
    }
    if (!duration_writable(duration)) {
        return media_error_argument;
    }
    const std::optional<common::guest_path> path = guest_path_of(sys, std::get<std::u16string>(name));
    io_system *io = sys->get_io_system();
    if (!path || !io || !io->path_exists(*path)) {
        return media_error_not_found;
    }
    const std::optional<std::string> host = host_path_of(sys, *path);
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // A path that exists for the guest may still have no host file behind it; that case shares the
    // not supported error with a clip the player cannot open.
    if (!host || !player->open_file(sys->get_audio_driver(), *host)) {
        return media_error_not_supported;
    }
    return write_duration(*player, duration) ? media_error_none : media_error_argument;
}

int eaudio_player_open_desc(system *sys, std::uint32_t, media_handle h, guest_span<epoc::desc8> data,
    guest_span<std::uint64_t> duration) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The data is checked over the larger of the length and the maximum before any of it is copied.
    const epoc::desc8 *found = epoc::resolve_desc(data);
    // Only descriptor types up to ptr_to_buf are taken; a higher type value is treated like a
    // descriptor that could not be resolved.
    const epoc::desc8 *des = found && found->get_descriptor_type() <= epoc::des_type::ptr_to_buf ? found : nullptr;
    const std::uint32_t size = des ? des->get_max_length(data.memory()) : 0;
    // A size of zero skips the pointer lookup, and the null pointer is then no error: it makes an
    // empty clip, which the player accepts or refuses. With any other size a null pointer fails
    // the call before the copy.
    const char *bytes = size ? des->get_pointer(data.memory()) : nullptr;
    if (!des || (size && !bytes) || !duration_writable(duration)) {
        return media_error_argument;
    }
    // The host player reads its source on threads of its own, long after the call: it gets a
    // copy of the clip, never a pointer into guest memory, which the guest may unmap.
    auto clip = std::make_shared<owned_clip>(std::vector<std::uint8_t>(bytes, bytes + size));
    if (!player->open_descriptor(sys->get_audio_driver(), std::move(clip))) {
        return media_error_not_supported;
    }
    return write_duration(*player, duration) ? media_error_none : media_error_argument;
}

int eaudio_player_set_volume(system *sys, std::uint32_t, media_handle h, int volume) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The cast lets one comparison catch both ends of the range: -1 becomes 4294967295, which is
    // above the maximum just as a volume that is too large is.
    if (static_cast<std::uint32_t>(volume) > player->max_volume()) {
        return media_error_argument;
    }
    player->set_volume(static_cast<std::uint32_t>(volume));
    return media_error_none;
}

int eaudio_player_get_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    return player ? static_cast<int>(player->volume()) : media_error_bad_handle;
}

int eaudio_player_max_volume(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    return player ? static_cast<int>(player->max_volume()) : media_error_bad_handle;
}

int eaudio_player_play(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (!player->host()) {
        return media_error_not_ready;
    }
    return player->host()->play() ? media_error_none : media_error_general;
}

int eaudio_player_stop(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // Recording is looked at first and has its own result: a recording that stops returns the
    // plain success code whatever the system version, without reaching the version check below.
    if (player->is_recording()) {
        return player->stop_recording() ? media_error_none : media_error_general;
    }
    // A player with no clip open has nothing to stop and counts as stopped; only a host player
    // that refuses makes the call fail.
    if (player->host() && !player->host()->stop()) {
        return media_error_general;
    }
    // EKA1 libraries took 1 for a stop that worked.
    return sys->get_symbian_version_use() <= epoc7 ? 1 : 0;
}

int eaudio_player_pause(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // Pausing without an open clip changes nothing and still succeeds, unlike play, which answers
    // not ready.
    if (player->host()) {
        player->host()->pause();
    }
    return media_error_none;
}

int eaudio_player_cancel_notify_done(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    player->cancel_notify_done();
    return media_error_none;
}

int eaudio_player_get_position(system *sys, std::uint32_t, media_handle h, guest_span<std::uint64_t> position) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The position is written before any delay, so it is the one at the time of the query. A
    // failed write returns here and leaves the pacing time as it was.
    if (!position.write(player->query_position())) {
        return media_error_argument;
    }

    kernel_system *kern = sys->get_kernel_system();
    const std::uint64_t now = kern->get_ntimer()->now();
    const std::uint64_t due = player->last_position_query + position_query_interval_us;
    // With a last query at 10000 and now at 10500, the next is due at 12000: the thread sleeps
    // 1500 and 12000 is recorded. If two more queries come at 10500, the first is due at 14000,
    // 3500 ahead, and sleeps; the second would be due at 16000, 5500 ahead and beyond the slack,
    // so it returns at once and 10500 is recorded. A recorded time of 0 means no query yet and
    // causes no delay.
    if (now < due && player->last_position_query != 0 && due - now <= position_query_slack_us) {
        if (kernel::thread *thr = kern->current_thread()) {
            thr->sleep(static_cast<std::uint32_t>(due - now));
        }
        // The due time is recorded, not the present one, so that the next interval is counted from
        // the moment this thread should wake.
        player->last_position_query = due;
    } else {
        player->last_position_query = now;
    }
    return media_error_none;
}

int eaudio_player_set_position(system *sys, std::uint32_t, media_handle h, std::uint64_t position) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // A seek without an open clip is dropped, not remembered for the next one, and the call still
    // succeeds.
    if (player->host()) {
        player->host()->set_position(position);
    }
    return media_error_none;
}

int eaudio_player_set_balance(system *sys, std::uint32_t, media_handle h, int balance) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (!player->host()) {
        return media_error_not_ready;
    }
    // The range of the balance is left to the host player; its refusal comes back as an argument
    // error.
    return player->host()->set_balance(balance) ? media_error_none : media_error_argument;
}

int eaudio_player_get_balance(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    return player->host() ? player->host()->balance() : 0;
}

int eaudio_player_set_repeats(system *sys, std::uint32_t, media_handle h, int times, std::uint32_t silence_us, int) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The count is passed on as unsigned, so -1 from the guest reaches the player as 4294967295.
    // The last parameter of the call is not used.
    player->set_repeats(static_cast<std::uint32_t>(times), silence_us);
    return media_error_none;
}

int eaudio_player_destroy(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The host player is stopped before the player itself, and both before the slot is cleared,
    // while the handle still leads to the player. Neither stop runs under the media mutex.
    if (player->host() && player->host()->is_playing()) {
        player->host()->stop();
    }
    player->stop();
    dsp_manager &media = dispatcher_of(sys)->get_media();
    const std::lock_guard guard(media.mutex);
    // Handles count from 1 and slots from 0, so handle 3 clears slot 2. The local pointer was
    // declared before the guard and is released after it, so if it is the last one the player's
    // destructor runs with the mutex already free.
    media.media[h - 1] = nullptr;
    return media_error_none;
}

int eaudio_player_get_dest_sample_rate(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The destination comes first: once there is a writer, its rate is the answer even if a host
    // player is open too.
    if (drivers::clip_writer *writer = player->destination()) {
        return static_cast<int>(writer->sample_rate);
    }
    return player->host() ? player->host()->dest_sample_rate() : media_error_not_ready;
}

int eaudio_player_set_dest_sample_rate(system *sys, std::uint32_t, media_handle h, int rate) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (drivers::clip_writer *writer = player->destination()) {
        return writer->set_sample_rate(static_cast<std::uint32_t>(rate)) ? media_error_none : media_error_not_supported;
    }
    if (drivers::player *host = player->host()) {
        // A rate that is already in use succeeds without asking the host player, so it cannot be
        // refused and does not disturb the player.
        if (host->dest_sample_rate() == rate) {
            return media_error_none;
        }
        return host->set_dest_sample_rate(rate) ? media_error_none : media_error_argument;
    }
    return media_error_not_ready;
}

int eaudio_player_get_dest_channel_count(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (drivers::clip_writer *writer = player->destination()) {
        return static_cast<int>(writer->channels);
    }
    return player->host() ? player->host()->dest_channel_count() : media_error_not_ready;
}

int eaudio_player_set_dest_channel_count(system *sys, std::uint32_t, media_handle h, int count) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The same refusal has two codes: a count the writer does not take is not supported, one the
    // host player does not take is a bad argument.
    if (drivers::clip_writer *writer = player->destination()) {
        return writer->set_channel_count(static_cast<std::uint32_t>(count)) ? media_error_none
                                                                            : media_error_not_supported;
    }
    if (drivers::player *host = player->host()) {
        if (host->dest_channel_count() == count) {
            return media_error_none;
        }
        return host->set_dest_channel_count(count) ? media_error_none : media_error_argument;
    }
    return media_error_not_ready;
}

int eaudio_player_set_dest_encoding(system *sys, std::uint32_t, media_handle h, std::uint32_t code) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // A destination's format is fixed by its file name.
    if (drivers::clip_writer *writer = player->destination()) {
        // Setting the encoding of a destination is therefore only a check: the code it already has
        // succeeds and changes nothing, any other is refused.
        return writer->format() == code ? media_error_none : media_error_not_supported;
    }
    if (drivers::player *host = player->host()) {
        return host->set_dest_encoding(code) ? media_error_none : media_error_argument;
    }
    return media_error_not_ready;
}

int eaudio_player_get_dest_encoding(system *sys, std::uint32_t, media_handle h, guest_span<std::uint32_t> code) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // Checked before looking for a source, so a bad pointer is reported as an argument error even
    // when there is neither a writer nor a host player.
    if (!code.accessible(1, true)) {
        return media_error_argument;
    }
    if (drivers::clip_writer *writer = player->destination()) {
        return code.write(writer->format()) ? media_error_none : media_error_argument;
    }
    if (drivers::player *host = player->host()) {
        return code.write(host->dest_encoding()) ? media_error_none : media_error_argument;
    }
    return media_error_not_ready;
}

int eaudio_player_set_player_bit_rate(system *sys, std::uint32_t, media_handle h, std::uint32_t rate) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    // The rate is a request only: the call succeeds without a host player, and does not report
    // what a host player made of it.
    if (drivers::player *host = player->host()) {
        host->set_dest_bit_rate(static_cast<int>(rate));
    }
    return media_error_none;
}

int eaudio_player_record(system *sys, std::uint32_t, media_handle h, guest_span<char16_t> text,
    std::uint32_t length) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (text.is_null() || length == 0) {
        return media_error_argument;
    }
    const std::variant<std::u16string, int> name = read_name(text, length);
    if (const int *error = std::get_if<int>(&name)) {
        return *error;
    }
    // Must come before the host player is dropped and a new recording is started, so that a call
    // made during a recording leaves it running.
    if (player->is_recording()) {
        return media_error_in_use;
    }
    // Recording takes the place of playback, so the opened clip is given up here. This happens
    // before the name is mapped to a host file, so it holds for a call that ends with not found as
    // well.
    player->drop_host_player();
    const std::optional<std::string> host = record_path_of(sys, std::get<std::u16string>(name));
    if (!host) {
        return media_error_not_found;
    }
    return player->start_recording(sys->get_audio_driver(), *host) ? media_error_none : media_error_not_supported;
}

int eaudio_player_set_dest_file(system *sys, std::uint32_t, media_handle h, guest_span<char16_t> text,
    std::uint32_t length) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    if (text.is_null() || length == 0) {
        return media_error_argument;
    }
    const std::variant<std::u16string, int> name = read_name(text, length);
    if (const int *error = std::get_if<int>(&name)) {
        return *error;
    }
    // The destination cannot be renamed while a recording is writing to it.
    if (player->is_recording()) {
        return media_error_in_use;
    }
    const std::optional<std::string> host = record_path_of(sys, std::get<std::u16string>(name));
    if (!host) {
        return media_error_not_found;
    }
    // Only names the destination; recording is started by a call of its own, and the host player
    // is kept. The settings calls that look for a writer can use it from here on.
    return player->name_destination(*host) ? media_error_none : media_error_not_supported;
}

int eaudio_player_get_dest_bit_rate(system *sys, std::uint32_t, media_handle h) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    drivers::clip_writer *writer = player->destination();
    // Only a destination has a bit rate to report; an open host player alone still gives not
    // ready.
    return writer ? static_cast<int>(writer->bit_rate) : media_error_not_ready;
}

int eaudio_player_set_dest_bit_rate(system *sys, std::uint32_t, media_handle h, std::uint32_t rate) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    drivers::clip_writer *writer = player->destination();
    if (!writer) {
        return media_error_not_ready;
    }
    // The bit rate has to be chosen before recording starts; during one the writer is left alone.
    if (player->is_recording()) {
        return media_error_in_use;
    }
    return writer->set_bit_rate(rate) ? media_error_none : media_error_not_supported;
}

int eaudio_player_list_dest_values(system *sys, std::uint32_t, media_handle h, int kind,
    guest_span<std::uint32_t> values, int capacity) {
    const std::shared_ptr<dsp_epoc_player> player = find_player(sys, h);
    if (!player) {
        return media_error_bad_handle;
    }
    drivers::clip_writer *writer = player->destination();
    if (!writer) {
        return media_error_not_ready;
    }
    // A negative capacity has to be refused here, because the cast to an unsigned size below would
    // turn it into a huge one and lift the limit on what is written.
    if (capacity < 0 || kind < 0 || kind > 3) {
        return media_error_argument;
    }
    // Kinds 0 to 2 list what the writer supports; kind 3 gives a single entry, the format the
    // destination already has.
    const std::vector<std::uint32_t> list = kind == 0 ? writer->supported_sample_rates()
                                            : kind == 1 ? writer->supported_channel_counts()
                                            : kind == 2 ? writer->supported_bit_rates()
                                                        : std::vector<std::uint32_t>{writer->format()};
    const std::size_t count = std::min(list.size(), static_cast<std::size_t>(capacity));
    if (!values.write(std::span<const std::uint32_t>(list.data(), count))) {
        return media_error_argument;
    }
    // Returns the length of the full list, not the number written. With five rates and room for
    // three, three are written and 5 is returned, so the guest can tell that its array was too
    // small; a capacity of 0 asks for the count alone.
    return static_cast<int>(list.size());
}

}  // namespace ulmaro::dispatch
