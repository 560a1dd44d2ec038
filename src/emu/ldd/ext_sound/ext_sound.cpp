/*
 * Plays guest PCM through a host output stream, one copied buffer at a time. The format can change
 * only while no stream exists; opening makes the shared chunk and starts the stream, and a play
 * request copies samples out of the chunk. The stream's callback drains that copy on the audio
 * thread, pads with silence, and once dry completes the waiting play under the kernel lock.
 * Samples, read position and byte count are shared under buffer_lock. Requests are kept as a
 * status address and a thread id, so a thread that has ended is noticed before completion.
 */
#include "ldd/ext_sound/ext_sound.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/log.h"
#include "drivers/audio/audio_driver.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "ldd/system_port.h"

namespace ulmaro::ldd {

namespace {

constexpr std::uint32_t pcm16_encoding = 1;
constexpr std::uint32_t smallest_buffer = 16;
constexpr std::uint32_t largest_buffer = 65536;

// Indexed by the bit number of the rate: bit 0 is 8000 Hz, bit 8 is 48000 Hz. The capabilities
// mask 0x1FF names these nine bits, so the two must change together.
constexpr std::array<std::uint32_t, 9> rate_table = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

enum ext_sound_control : std::int32_t {
    control_capabilities = 0,
    control_get_config = 1,
    control_set_config = 2,
    control_open = 3,
    control_close = 4,
    control_pause = 5,
    control_resume = 6,
    control_bytes_played = 7,
    control_cancel = 0x7FFFFFFF,
};

enum ext_sound_request : std::int32_t {
    request_play = 0,
    request_notify = 1,
};

// The host view of a guest record of the process, when the whole record lies in one piece.
template <typename Record>
std::uint8_t *record_in(kernel::process *pr, std::uint32_t address, std::uint32_t perm) {
    // The upper bound keeps the record from wrapping past the 32-bit space: a 32-byte record may
    // start at 0xFFFFFFE0 at the latest, where its last byte is 0xFFFFFFFF.
    if (!pr || !pr->has_address_space() || address < 1 || address > 0xFFFFFFFFu - sizeof(Record) + 1) {
        return nullptr;
    }
    return pr->get_memory().resolve_contiguous(address, sizeof(Record), perm);
}

template <typename Record>
bool read_record(kernel::process *pr, std::uint32_t address, Record &out) {
    const std::uint8_t *host = record_in<Record>(pr, address, arm::permission_read);
    if (!host) {
        return false;
    }
    // A byte copy, because the guest may pass an address that is not aligned for Record.
    std::memcpy(&out, host, sizeof(Record));
    return true;
}

template <typename Record>
bool write_record(kernel::process *pr, std::uint32_t address, const Record &record) {
    std::uint8_t *host = record_in<Record>(pr, address, arm::permission_write);
    if (!host) {
        return false;
    }
    std::memcpy(host, &record, sizeof(Record));
    return true;
}

kernel::process *process_of(kernel::thread *thr) { return thr ? thr->owning_process() : nullptr; }

}  // namespace

std::uint32_t ext_sound_rate_hz(std::uint32_t rate_bit) {
    // Zero and combined bits are refused here. For example, 128 has its bit at index 7 and gives
    // 44100, while 512 gives index 9, past the table, and so 0.
    if (!std::has_single_bit(rate_bit)) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(std::countr_zero(rate_bit));
    return index < rate_table.size() ? rate_table[index] : 0;
}

ext_sound_channel::ext_sound_channel(kernel_system *kern, system_port *sys, std::uint32_t version)
    : channel(kern, sys, version) {}

// The reset has to be explicit: members are destroyed in reverse order, so the lock and the buffer
// the callback uses would otherwise go before the stream.
ext_sound_channel::~ext_sound_channel() {
    // The audio thread is done with the channel once the stream is gone.
    stream.reset();
}

// The stream stops first, so that no callback works on the requests or the buffer while they are
// torn down.
int ext_sound_channel::destroy() {
    if (stream) {
        stream->stop();
        stream.reset();
    }
    complete(play_request, epoc::error_cancel);
    complete(notify_request, epoc::error_cancel);
    release_chunk();
    return channel::destroy();
}

void ext_sound_channel::complete(pending_request &request, std::int32_t code) {
    // The slot is emptied before anything else, so a request is completed at most once and the
    // slot is free even when the thread is gone. A zero sts marks an empty slot, which makes
    // completing it harmless.
    const pending_request taken = request;
    request = {};
    if (taken.sts == 0 || kern->is_shutting_down()) {
        return;
    }
    kernel::thread *thr = kern->get_by_uid<kernel::thread>(taken.thread_id);
    if (!thr || thr->get_exit_type() != kernel::entity_exit_type::pending) {
        return;
    }
    epoc::notify_info(taken.sts, thr).complete(code);
}

void ext_sound_channel::write_buffer_record(kernel::process *pr, std::uint32_t address) {
    // The record starts zeroed and reports the full buffer size, not the length played. The guest
    // therefore has to set the length and notify_drain again before each play.
    ext_sound_buffer_record record{};
    record.address = buffer_chunk ? buffer_chunk->base(opener) : 0;
    record.length = format.buffer_size;
    write_record(pr, address, record);
}

void ext_sound_channel::release_chunk() {
    // Gives back the reference taken in open, except during shutdown. The pointers are cleared
    // either way, so a second call does nothing.
    if (buffer_chunk && !kern->is_shutting_down()) {
        buffer_chunk->release_ref();
    }
    buffer_chunk = nullptr;
    opener = nullptr;
}

// Undoes a failed open. It takes buffer_lock itself, which is not recursive, so the caller must
// not hold it.
void ext_sound_channel::cleanup() {
    complete(play_request, epoc::error_cancel);
    complete(notify_request, epoc::error_cancel);
    release_chunk();
    std::lock_guard guard(buffer_lock);
    buffer.clear();
    read_position = 0;
    paused = false;
}

std::int32_t ext_sound_channel::set_config(kernel::thread *caller, std::uint32_t address) {
    // The callback reads the channel count without a lock and the chunk has the configured size,
    // so the format must stay fixed while a stream exists.
    if (stream) {
        return epoc::error_in_use;
    }
    ext_sound_format wanted{};
    if (!read_record(process_of(caller), address, wanted)) {
        return epoc::error_argument;
    }
    const std::uint32_t hz = ext_sound_rate_hz(wanted.rate);
    // The buffer must hold whole frames: with two channels a frame is 4 bytes, so 4096 passes and
    // 4098 is refused. A refused format leaves the previous one in force.
    if (hz == 0 || wanted.encoding != pcm16_encoding || (wanted.channels != 1 && wanted.channels != 2) ||
        wanted.buffer_size < smallest_buffer || wanted.buffer_size > largest_buffer ||
        wanted.buffer_size % (2 * wanted.channels) != 0) {
        return epoc::error_not_supported;
    }
    format = wanted;
    rate_hz = hz;
    return 0;
}

std::int32_t ext_sound_channel::open(kernel::process *pr, std::uint32_t record_address) {
    // Tested before anything is created, so a bad address needs no undoing.
    if (!record_in<ext_sound_buffer_record>(pr, record_address, arm::permission_write)) {
        return epoc::error_argument;
    }
    if (stream) {
        return epoc::error_in_use;
    }
    drivers::audio_driver *audio = sys->get_audio_driver();
    if (!audio) {
        return epoc::error_not_ready;
    }
    kernel::chunk *made = kern->create<kernel::chunk>(kern->get_memory_system(), pr, "ExtSoundPlayback", 0,
        format.buffer_size, format.buffer_size, 3, kernel::chunk_type::normal, kernel::chunk_access::local,
        kernel::chunk_named);
    if (!made) {
        return epoc::error_no_memory;
    }
    made->add_ref();
    // Stored before the chunk is checked, because cleanup releases the chunk through these
    // members.
    buffer_chunk = made;
    opener = pr;
    if (made->base(pr) == 0 || !made->host_base()) {
        cleanup();
        return epoc::error_no_memory;
    }
    {
        std::lock_guard guard(buffer_lock);
        // Reset before the stream exists, since its callback adds to the count. Closing leaves the
        // count alone, so it can still be read until the next open.
        bytes_played = 0;
    }
    stream = audio->new_output_stream(rate_hz, static_cast<std::uint8_t>(format.channels),
        [this](std::int16_t *samples, std::size_t frames) { return fill_host_buffer(samples, frames); });
    if (!stream) {
        cleanup();
        return epoc::error_not_ready;
    }
    stream->set_volume(1.0f);
    if (!stream->start()) {
        stream->stop();
        stream.reset();
        cleanup();
        return epoc::error_not_ready;
    }
    write_buffer_record(pr, record_address);
    return 0;
}

void ext_sound_channel::close() {
    if (stream) {
        stream->stop();
        stream.reset();
    }
    complete(play_request, epoc::error_cancel);
    // A pending notification ends with 0 on an orderly close, whereas destroy and cleanup cancel
    // it.
    complete(notify_request, 0);
    release_chunk();
    std::lock_guard guard(buffer_lock);
    buffer.clear();
    read_position = 0;
    paused = false;
}

std::int32_t ext_sound_channel::do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t) {
    switch (opcode) {
    case control_capabilities: {
        const ext_sound_format caps{pcm16_encoding, 0x1FF, 2, smallest_buffer, largest_buffer};
        return write_record(process_of(caller), a1, caps) ? 0 : epoc::error_argument;
    }
    case control_get_config:
        return write_record(process_of(caller), a1, format) ? 0 : epoc::error_argument;
    case control_set_config:
        return set_config(caller, a1);
    case control_open:
        return open(process_of(caller), a1);
    case control_close:
        close();
        return 0;
    case control_pause:
        if (stream) {
            stream->pause();
            paused = true;
        }
        return 0;
    case control_resume:
        // Only a paused stream can resume. If the start fails, paused stays set and the guest may
        // try again.
        if (stream && paused && stream->start()) {
            paused = false;
            return 0;
        }
        return epoc::error_not_ready;
    case control_bytes_played: {
        std::lock_guard guard(buffer_lock);
        // Returns the low 32 bits of the 64-bit count, which start over after 4 GiB.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes_played));
    }
    case control_cancel:
        if (a1 == 0) {
            complete(play_request, epoc::error_cancel);
        } else if (a1 == 1) {
            complete(notify_request, epoc::error_cancel);
        }
        return 0;
    default:
        return epoc::error_not_supported;
    }
}

void ext_sound_channel::play(const epoc::notify_info &request, std::uint32_t record_address) {
    const pending_request asked{request.sts, request.requester ? request.requester->unique_id() : 0};
    // Completes a local copy, so refusing a new request leaves the one already playing untouched.
    const auto refuse = [&](std::int32_t code) {
        pending_request refused = asked;
        complete(refused, code);
    };
    // Only the process that opened the channel may play, because the chunk's address is looked up
    // for that process.
    if (!stream || process_of(request.requester) != opener) {
        refuse(epoc::error_not_ready);
        return;
    }
    if (play_request.sts != 0) {
        refuse(epoc::error_in_use);
        return;
    }
    ext_sound_buffer_record record{};
    const std::uint32_t chunk_address = buffer_chunk->base(opener);
    // The record must name the start of the chunk and hold whole frames: in stereo, 6 bytes leave
    // a remainder of 2 and are refused. Length 0 passes and completes on a later callback.
    if (!read_record(opener, record_address, record) || record.address != chunk_address ||
        record.length > format.buffer_size || record.length % (2 * format.channels) != 0) {
        refuse(epoc::error_argument);
        return;
    }
    std::lock_guard guard(buffer_lock);
    // The length is in bytes and the buffer in 16-bit samples. The samples and the read position
    // change under one lock, so the callback cannot pair new samples with an old position.
    buffer.resize(record.length / 2);
    if (record.length != 0 && !opener->get_memory().read(chunk_address, buffer.data(), record.length)) {
        buffer.clear();
    }
    play_record = record_address;
    read_position = 0;
    play_request = asked;
    notify_on_drain = record.notify_drain != 0;
}

std::int32_t ext_sound_channel::do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t) {
    // Zero marks an empty slot, so such a request could not be stored. Later failures reach the
    // guest through the request itself, and the call returns 0.
    if (request.sts == 0) {
        return epoc::error_argument;
    }
    switch (opcode) {
    case request_play:
        play(request, a1);
        break;
    case request_notify:
        // One notification waits at a time, until a drain that asked for it, a cancel or a close
        // ends it.
        if (notify_request.sts != 0) {
            request.complete(epoc::error_in_use);
        } else {
            notify_request = {request.sts, request.requester ? request.requester->unique_id() : 0};
        }
        break;
    default:
        request.complete(epoc::error_not_supported);
        break;
    }
    return 0;
}

std::size_t ext_sound_channel::fill_host_buffer(std::int16_t *samples, std::size_t frames) {
    bool drained = false;
    {
        std::lock_guard guard(buffer_lock);
        // Counts samples, not frames. With 480 stereo frames wanted and 200 samples left, 200 are
        // copied, 760 are zeroed and the byte count grows by 400.
        const std::size_t wanted = frames * format.channels;
        const std::size_t left = buffer.size() - std::min<std::size_t>(read_position, buffer.size());
        const std::size_t copied = std::min(wanted, left);
        std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(read_position), copied, samples);
        std::fill(samples + copied, samples + wanted, 0);
        read_position += copied;
        bytes_played += copied * 2;
        drained = read_position >= buffer.size();
    }
    // buffer_lock is already released here. The play path takes it while the kernel lock may be
    // held, so holding it while taking the kernel lock would reverse that order.
    if (!drained) {
        return frames;
    }
    // Never wait for the emulator thread, which may hold the lock while it stops this stream;
    // the buffer stays drained, so a later call tries again.
    std::unique_lock kernel_guard(kern->lock(), std::try_to_lock);
    if (!kernel_guard.owns_lock() || kern->is_shutting_down() || play_request.sts == 0) {
        return frames;
    }
    {
        std::lock_guard guard(buffer_lock);
        // A new play may have refilled the buffer between the two locks; its request must not
        // complete before its own samples are drained.
        if (read_position < buffer.size()) {
            return frames;
        }
    }
    kernel::thread *thr = kern->get_by_uid<kernel::thread>(play_request.thread_id);
    kernel::process *pr = process_of(thr);
    // If the thread is gone, the process is null and this fails; complete then finds no thread and
    // merely empties the slot.
    if (record_in<ext_sound_buffer_record>(pr, play_record, arm::permission_write)) {
        write_buffer_record(pr, play_record);
        complete(play_request, 0);
    } else {
        complete(play_request, epoc::error_argument);
    }
    if (notify_on_drain) {
        complete(notify_request, epoc::error_underflow);
    }
    return frames;
}

}  // namespace ulmaro::ldd
