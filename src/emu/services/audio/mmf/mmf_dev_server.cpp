/*
 * Serves MMF dev sessions: connect makes a session, and fetch turns a function number into an
 * operation through one of two tables chosen by the system version. initialize fixes the mode,
 * takes the client's message queue where there is one, and makes the DSP stream, whose callbacks
 * then drive the exchange of buffers. Settings are kept in the session and applied again to a new
 * stream. Requests, stream callbacks and saved state share the cycle's fields, which session_mutex
 * guards where they meet. Stopping ends the cycle and lets the chunk go but keeps the stream for
 * the next one.
 */
#include "services/audio/mmf/mmf_dev_server.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "config/state.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "system/system.h"

namespace ulmaro::service {

// Used from epoc91 to epoc94. Clients of this table pass no message queue and learn of buffers and
// errors through the held requests 19 and 21.
const std::array<mmf_dev_opcode, 28> mmf_dev_table_a = {{
    {0, mmf_dev_op::initialize},
    {3, mmf_dev_op::initialize_with_format},
    {4, mmf_dev_op::get_capabilities},
    {5, mmf_dev_op::get_config},
    {6, mmf_dev_op::set_config},
    {7, mmf_dev_op::get_max_volume},
    {8, mmf_dev_op::get_volume},
    {9, mmf_dev_op::set_volume},
    {10, mmf_dev_op::get_max_gain},
    {11, mmf_dev_op::get_gain},
    {12, mmf_dev_op::set_gain},
    {13, mmf_dev_op::get_play_balance},
    {14, mmf_dev_op::set_play_balance},
    {19, mmf_dev_op::request_buffer_notification},
    {20, mmf_dev_op::cancel_buffer_notification},
    {21, mmf_dev_op::request_error_notification},
    {22, mmf_dev_op::cancel_error_notification},
    {25, mmf_dev_op::play_init},
    {26, mmf_dev_op::record_init},
    {27, mmf_dev_op::play_data},
    {28, mmf_dev_op::record_data},
    {29, mmf_dev_op::stop},
    {37, mmf_dev_op::set_aux_word},
    {38, mmf_dev_op::get_supported_data_type_count},
    {40, mmf_dev_op::get_supported_data_types},
    {42, mmf_dev_op::get_samples_played},
    {44, mmf_dev_op::set_priority_settings},
    {52, mmf_dev_op::no_operation},
}};

// Used for the versions outside table A's range, whose clients pass a message queue to initialize.
// Most numbers are one higher than in table A, but 25 to 29 are the same in both. Errors have no
// request of their own here, as they travel as queue events, and stop answers to both 29 and 62.
const std::array<mmf_dev_opcode, 29> mmf_dev_table_b = {{
    {0, mmf_dev_op::no_operation},
    {1, mmf_dev_op::initialize},
    {4, mmf_dev_op::initialize_with_format},
    {5, mmf_dev_op::get_capabilities},
    {6, mmf_dev_op::get_config},
    {7, mmf_dev_op::set_config},
    {8, mmf_dev_op::get_max_volume},
    {9, mmf_dev_op::get_volume},
    {10, mmf_dev_op::set_volume},
    {11, mmf_dev_op::get_max_gain},
    {12, mmf_dev_op::get_gain},
    {13, mmf_dev_op::set_gain},
    {14, mmf_dev_op::get_play_balance},
    {15, mmf_dev_op::set_play_balance},
    {25, mmf_dev_op::play_init},
    {26, mmf_dev_op::record_init},
    {27, mmf_dev_op::play_data},
    {28, mmf_dev_op::record_data},
    {29, mmf_dev_op::stop},
    {38, mmf_dev_op::set_aux_word},
    {39, mmf_dev_op::get_supported_data_type_count},
    {41, mmf_dev_op::get_supported_data_types},
    {42, mmf_dev_op::get_samples_recorded},
    {43, mmf_dev_op::get_samples_played},
    {45, mmf_dev_op::set_priority_settings},
    {55, mmf_dev_op::request_buffer_notification},
    {56, mmf_dev_op::get_buffer_chunk},
    {62, mmf_dev_op::stop},
    {65, mmf_dev_op::no_operation},
}};

// The same number can mean different things: 4 is get_capabilities in table A and
// initialize_with_format in table B. A number missing from the chosen table gives an empty result,
// which fetch answers as not supported.
std::optional<mmf_dev_op> mmf_dev_lookup(std::int32_t version, std::int32_t function) {
    // The first release of table A kept the priority settings at the next number.
    if (version == epoc91 && function == 46) {
        return mmf_dev_op::set_priority_settings;
    }
    const auto find = [function](const auto &table) -> std::optional<mmf_dev_op> {
        for (const mmf_dev_opcode &entry : table) {
            if (entry.function == function) {
                return entry.op;
            }
        }
        return std::nullopt;
    };
    if (version >= epoc91 && version <= epoc94) {
        return find(mmf_dev_table_a);
    }
    return find(mmf_dev_table_b);
}

// Expects exactly one bit. A mask with none or several, such as 0x3, falls to the default of 8000.
// The bits do not follow the order of the rates: 0x200 is 12000, below the 96000 of 0x100.
std::uint32_t mmf_sample_rate_to_hz(std::uint32_t mask) {
    switch (mask) {
    case 0x1:
        return 8000;
    case 0x2:
        return 11025;
    case 0x4:
        return 16000;
    case 0x8:
        return 22050;
    case 0x10:
        return 32000;
    case 0x20:
        return 44100;
    case 0x40:
        return 48000;
    case 0x80:
        return 88200;
    case 0x100:
        return 96000;
    case 0x200:
        return 12000;
    case 0x400:
        return 24000;
    case 0x800:
        return 64000;
    default:
        return 8000;
    }
}

// The base size grows with the rate and is multiplied by the channels, with 0 counted as one.
// 16000 Hz in stereo gives 4096 * 2 = 8192; 44100 Hz in stereo gives 12288 * 2 = 24576, which is
// clamped to 16384.
std::uint32_t mmf_buffer_size_for(const mmf_dev_config &config) {
    const std::uint32_t rate = mmf_sample_rate_to_hz(config.rate_mask);
    std::uint32_t base = 16384;
    if (rate <= 15999) {
        base = 2048;
    } else if (rate <= 23999) {
        base = 4096;
    } else if (rate <= 44099) {
        base = 8192;
    } else if (rate < 88200) {
        base = 12288;
    }
    const std::uint32_t size = base * (config.channels == 0 ? 1 : config.channels);
    return std::clamp<std::uint32_t>(size, 2048, 16384);
}

// Rounds up to a multiple of 2048: 2048 stays, 2049 becomes 4096 and 0 stays 0. The mask works
// because 2048 is a power of two.
std::uint32_t mmf_aligned_size(std::uint32_t size) {
    return (size + 2047) & ~2047u;
}

mmf_dev_server::mmf_dev_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, mmf_dev_server_name) {
    // Without a configuration the flag stays clear, and no underflow timer is armed.
    if (const config::state *conf = kern->get_config(); conf && conf->report_mmfdev_underflow) {
        flags |= flag_report_underflow;
    }
}

mmf_dev_server::~mmf_dev_server() {
    // Sessions go first: their destructors use this server through dev_server() and cancel events
    // of the type that is dropped below.
    clear_sessions();
    // The underflow event's handler reaches this server's kernel, which is going away.
    if (mem::ntimer *timing = kern->get_ntimer()) {
        if (const int type = timing->find_event_type(mmf_underflow_event_name); type >= 0) {
            timing->drop_event_type(type);
        }
    }
}

// The system's driver has priority; own_audio serves a server that was made without a system.
drivers::audio_driver *mmf_dev_server::audio_driver() const {
    if (system *owner = get_system()) {
        return owner->get_audio_driver();
    }
    return own_audio;
}

void mmf_dev_server::connect(ipc_context &ctx) {
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        add_session(key, std::make_unique<mmf_dev_server_session>(this, key, *version));
    }
    ctx.complete(0);
}

mmf_dev_server_session::mmf_dev_server_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

// The stream's callbacks capture this session and use its queue, chunk and notifications, so the
// stream is stopped before any of these is let go.
mmf_dev_server_session::~mmf_dev_server_session() {
    if (stream) {
        stream->stop();
    }
    if (dev_server()->reports_underflow()) {
        cancel_underflow();
    }
    if (queue) {
        // Gives back the reference that initialize or a loaded state took.
        queue->release_ref();
        queue = nullptr;
    }
    release_buffer_chunk();
    stream.reset();
    drop_notifications();
}

mmf_dev_server *mmf_dev_server_session::dev_server() const {
    return static_cast<mmf_dev_server *>(server);
}

std::int32_t mmf_dev_server_session::epoc_version() const {
    return dev_server()->get_kernel_system()->get_epoc_version();
}

// Null without a stream or with a recording one, so callers can test the direction and get the
// typed pointer in one step. The cast relies on is_input() telling the real type.
drivers::dsp_output_stream *mmf_dev_server_session::output() const {
    return stream && !stream->is_input() ? static_cast<drivers::dsp_output_stream *>(stream.get()) : nullptr;
}

drivers::dsp_input_stream *mmf_dev_server_session::input() const {
    return stream && stream->is_input() ? static_cast<drivers::dsp_input_stream *>(stream.get()) : nullptr;
}

// The handlers complete the request themselves. An accepted notification request is the exception:
// it may stay held after fetch returns.
void mmf_dev_server_session::fetch(ipc_context *ctx) {
    const std::int32_t function = ctx->msg->function;
    const std::optional<mmf_dev_op> op = mmf_dev_lookup(epoc_version(), function);
    if (!op) {
        LOG_ERROR(service_mmfaudio, "Unimplemented MMF dev server session opcode {}", function);
        ctx->complete(mmf_error_not_supported);
        return;
    }
    // This must describe the same versions as mmf_dev_lookup, because it makes initialize read
    // argument 2 as a queue handle.
    const bool table_b = epoc_version() < epoc91 || epoc_version() > epoc94;
    switch (*op) {
    case mmf_dev_op::initialize:
        initialize(ctx, false, table_b);
        break;
    case mmf_dev_op::initialize_with_format:
        initialize(ctx, true, table_b);
        break;
    case mmf_dev_op::get_capabilities:
        get_capabilities(ctx);
        break;
    case mmf_dev_op::get_config:
        get_config(ctx);
        break;
    case mmf_dev_op::set_config:
        set_config(ctx);
        break;
    case mmf_dev_op::get_max_volume:
        get_max_volume(ctx);
        break;
    case mmf_dev_op::get_volume:
        get_volume(ctx);
        break;
    case mmf_dev_op::set_volume:
        set_volume(ctx);
        break;
    case mmf_dev_op::get_max_gain:
        get_max_gain(ctx);
        break;
    case mmf_dev_op::get_gain:
        get_gain(ctx);
        break;
    case mmf_dev_op::set_gain:
        set_gain(ctx);
        break;
    case mmf_dev_op::get_play_balance:
        get_play_balance(ctx);
        break;
    case mmf_dev_op::set_play_balance:
        set_play_balance(ctx);
        break;
    case mmf_dev_op::request_buffer_notification:
        request_buffer_notification(ctx);
        break;
    case mmf_dev_op::cancel_buffer_notification:
        cancel_buffer_notification(ctx);
        break;
    case mmf_dev_op::request_error_notification:
        request_error_notification(ctx);
        break;
    case mmf_dev_op::cancel_error_notification:
        cancel_error_notification(ctx);
        break;
    case mmf_dev_op::play_init:
        play_init(ctx);
        break;
    case mmf_dev_op::record_init:
        record_init(ctx);
        break;
    case mmf_dev_op::play_data:
        play_data(ctx);
        break;
    case mmf_dev_op::record_data:
        record_data(ctx);
        break;
    case mmf_dev_op::stop:
        stop(ctx);
        break;
    case mmf_dev_op::set_aux_word:
        set_aux_word(ctx);
        break;
    case mmf_dev_op::get_supported_data_type_count:
        get_supported_data_type_count(ctx);
        break;
    case mmf_dev_op::get_supported_data_types:
        get_supported_data_types(ctx);
        break;
    case mmf_dev_op::get_samples_played:
        get_samples_played(ctx);
        break;
    case mmf_dev_op::get_samples_recorded:
        get_samples_recorded(ctx);
        break;
    case mmf_dev_op::set_priority_settings:
        set_priority_settings(ctx);
        break;
    case mmf_dev_op::get_buffer_chunk:
        get_buffer_chunk(ctx);
        break;
    case mmf_dev_op::no_operation:
        ctx->complete(mmf_error_none);
        break;
    }
}

// Reads the client's whole settings from argument 2, lets change alter some fields and writes the
// whole back, so the other fields return as the client sent them.
template <typename F>
void mmf_dev_server_session::update_settings(ipc_context *ctx, F &&change) {
    std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(2);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    change(*settings);
    ctx->answer(2, *settings);
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::initialize(ipc_context *ctx, bool with_format, bool with_queue) {
    // A playing stream is not replaced; the client has to stop it first.
    if (stream && stream->is_playing()) {
        ctx->complete(mmf_error_in_use);
        return;
    }
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    // The mode and the queue handle are checked before the session changes, so a request refused
    // for either leaves the earlier queue, mode and stream in place.
    if (settings->mode != mmf_mode_play && settings->mode != mmf_mode_tone && settings->mode != mmf_mode_record) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    if (with_queue) {
        kernel_system *kern = dev_server()->get_kernel_system();
        kernel::kernel_obj *object = kern->resolve_handle(ctx->get_argument_value<std::uint32_t>(2).value_or(0),
            ctx->msg->sender);
        if (!object || object->get_object_type() != kernel::object_type::msg_queue) {
            ctx->complete(mmf_error_bad_handle);
            return;
        }
        // The new reference is taken before the old one goes. If the client passes the same queue
        // again, its count does not drop to zero in between.
        object->add_ref();
        if (queue) {
            queue->release_ref();
        }
        queue = static_cast<kernel::msg_queue *>(object);
    }
    mode = settings->mode;
    init_stream_through_state();

    std::int32_t error = mmf_error_none;
    if (with_format && (!stream || !stream->set_format(settings->format))) {
        LOG_ERROR(service_mmfaudio, "Failed to set target audio format");
        // A client with a queue learns of the failure from the error in the init-complete event,
        // while its request still succeeds. Without a queue the request itself must carry the
        // error.
        if (!queue) {
            ctx->complete(mmf_error_general);
            return;
        }
        error = mmf_error_general;
    }
    send_event(mmf_event_init_complete, error);
    ctx->complete(mmf_error_none);
}

// Makes the stream for the current mode and replaces an earlier one; play and tone share the
// output kind. It can leave stream null, so callers have to test it afterwards.
void mmf_dev_server_session::init_stream_through_state() {
    drivers::audio_driver *audio = dev_server()->audio_driver();
    switch (mode) {
    case mmf_mode_play:
    case mmf_mode_tone:
        stream = drivers::new_dsp_out_stream(audio, 0);
        break;
    case mmf_mode_record:
        stream = drivers::new_dsp_in_stream(audio, 0);
        break;
    default:
        LOG_ERROR(service_mmfaudio, "Unsupported MMF state {}", mode);
        return;
    }
    if (!stream) {
        LOG_ERROR(service_mmfaudio, "No DSP stream for the MMF dev session in mode {}", mode);
        return;
    }
    // A new stream does not know the session's settings, so rate, channels and volume are given to
    // it before its callback is registered.
    set_stream_properties();
    if (drivers::dsp_output_stream *out = output()) {
        out->set_volume(volume);
    }
    if (stream->is_input()) {
        // The callback's result goes back to the stream: false, as when the kernel lock is taken,
        // asks for another call.
        stream->register_callback(
            drivers::dsp_notification_buffer_copied, [this](void *) { return on_record_buffer_filled(); }, nullptr);
    } else {
        stream->register_callback(
            drivers::dsp_notification_buffer_copied, [this](void *) { return on_play_buffer_copied(); }, nullptr);
    }
}

void mmf_dev_server_session::set_stream_properties() {
    if (stream) {
        stream->set_properties(mmf_sample_rate_to_hz(config.rate_mask), static_cast<std::uint8_t>(config.channels));
    }
}

void mmf_dev_server_session::get_capabilities(ipc_context *ctx) {
    update_settings(ctx, [this](mmf_dev_settings &s) {
        s.capabilities = {0xFFF, 2, mode == mmf_mode_record ? 1u : 3u, 4096};
    });
}

void mmf_dev_server_session::get_config(ipc_context *ctx) {
    update_settings(ctx, [this](mmf_dev_settings &s) { s.config = config; });
}

// Needs a stream, so initialize must have come first. The new rate and channels reach the stream
// at once.
void mmf_dev_server_session::set_config(ipc_context *ctx) {
    if (!stream) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    config = settings->config;
    // The client's own buffer size is replaced by one worked out from rate and channels: rate mask
    // 0x4 with two channels gives 8192. A chunk already made stays until ensure_buffer_chunk finds
    // it too small.
    config.buffer_size = mmf_buffer_size_for(config);
    set_stream_properties();
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::get_max_volume(ipc_context *ctx) {
    update_settings(ctx, [](mmf_dev_settings &s) { s.max_volume = 10; });
}

void mmf_dev_server_session::get_volume(ipc_context *ctx) {
    update_settings(ctx, [this](mmf_dev_settings &s) { s.volume = volume; });
}

void mmf_dev_server_session::set_volume(ipc_context *ctx) {
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    // Held to the maximum that get_max_volume reports, so 15 becomes 10. The value is kept even
    // without an output stream, and init_stream_through_state applies it to the next one.
    volume = std::min<std::uint32_t>(settings->volume, 10);
    if (drivers::dsp_output_stream *out = output()) {
        out->set_volume(volume);
    }
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::get_max_gain(ipc_context *ctx) {
    // A missing descriptor or stream counts as a bad argument and is tested before the mode. The
    // test of input() below is needed too, as the lambda uses its result without a check.
    if (!ctx->get_descriptor_argument_ptr(2) || !stream) {
        ctx->complete(mmf_error_argument);
        return;
    }
    if (mode != mmf_mode_record || !input()) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    update_settings(ctx, [this](mmf_dev_settings &s) { s.max_gain = input()->max_gain(); });
}

void mmf_dev_server_session::get_gain(ipc_context *ctx) {
    if (!ctx->get_descriptor_argument_ptr(2) || !stream) {
        ctx->complete(mmf_error_argument);
        return;
    }
    if (mode != mmf_mode_record || !input()) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    update_settings(ctx, [this](mmf_dev_settings &s) { s.gain = input()->gain(); });
}

void mmf_dev_server_session::set_gain(ipc_context *ctx) {
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    if (mode != mmf_mode_record) {
        ctx->complete(mmf_error_not_supported);
        return;
    }
    if (drivers::dsp_input_stream *in = input()) {
        // The value is limited before it is narrowed to a byte: 300 becomes 255, where a bare cast
        // would give 44.
        in->set_gain(static_cast<std::uint8_t>(std::min<std::uint32_t>(settings->gain, 0xFF)));
    }
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::get_play_balance(ipc_context *ctx) {
    update_settings(ctx, [this](mmf_dev_settings &s) {
        s.left = left;
        s.right = right;
    });
}

void mmf_dev_server_session::set_play_balance(ipc_context *ctx) {
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    // The balance is kept in the session for get_play_balance and the saved state.
    left = settings->left;
    right = settings->right;
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::set_aux_word(ipc_context *ctx) {
    // The settings come in argument 2 here, while the other setters read argument 1.
    const std::optional<mmf_dev_settings> settings = ctx->get_argument_data_from_descriptor<mmf_dev_settings>(2);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    aux_word = settings->aux_word;
    ctx->complete(mmf_error_none);
}

// Also fills the list that get_supported_data_types sends, so a client has to ask for the count
// first.
void mmf_dev_server_session::get_supported_data_type_count(ipc_context *ctx) {
    // " AAC" and " WAV" are listed though the output stream refuses them: clients count on five.
    supported_types = {mmf_format_p8, mmf_format_p16, mmf_format_mp3, mmf_format_aac, mmf_format_wav};
    const auto count = static_cast<std::uint32_t>(supported_types.size());
    ctx->answer(2, count);
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::get_supported_data_types(ipc_context *ctx) {
    // Before the count has been asked for, the list is empty: the request succeeds and the
    // client's descriptor is left untouched. Five types make an answer of 20 bytes.
    if (!supported_types.empty()) {
        ctx->answer(2, supported_types.data(),
            static_cast<std::uint32_t>(supported_types.size() * sizeof(std::uint32_t)));
    }
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::get_samples_played(ipc_context *ctx) {
    if (!stream) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    const std::uint32_t played = stream->samples_played();
    ctx->answer(2, played);
    ctx->complete(mmf_error_none);
}

// The stream has one sample counter for both directions, so after the check of the mode the answer
// is the same as for playing.
void mmf_dev_server_session::get_samples_recorded(ipc_context *ctx) {
    if (!stream || mode != mmf_mode_record) {
        ctx->complete(mmf_error_not_ready);
        return;
    }
    get_samples_played(ctx);
}

void mmf_dev_server_session::set_priority_settings(ipc_context *ctx) {
    const std::optional<std::array<std::uint8_t, 16>> settings =
        ctx->get_argument_data_from_descriptor<std::array<std::uint8_t, 16>>(1);
    if (!settings) {
        ctx->complete(mmf_error_argument);
        return;
    }
    priority_settings = *settings;
    ctx->complete(mmf_error_none);
}

void mmf_dev_server_session::stop(ipc_context *ctx) {
    {
        // The cycle ends before the queue is emptied: once active_state is 0, the stream's
        // callbacks send no further events that would outlast the clearing.
        const std::lock_guard guard(session_mutex);
        stop_stream();
    }
    if (queue) {
        // Events the client has not read belong to the cycle that ended.
        std::vector<std::uint8_t> discard(queue->message_size());
        while (queue->receive(discard.data(), queue->message_size())) {
        }
    }
    ctx->complete(mmf_error_none);
}

// Ends the cycle but keeps the stream object, so play_init or record_init can start it again. With
// the chunk let go, the next cycle makes a new one and the client needs a new handle.
void mmf_dev_server_session::stop_stream() {
    if (stream) {
        stream->stop();
    }
    active_state = 0;
    if (dev_server()->reports_underflow()) {
        cancel_underflow();
    }
    release_buffer_chunk();
}

void mmf_dev_server_session::drop_notifications() {
    error_notification.drop_held();
    buffer_notification.drop_held();
    // The record's address belongs to the request just dropped and must not be written to
    // afterwards.
    buffer_record = 0;
    buffer_record_room = 0;
}

namespace {

// A pending request as the state keeps it: its status address and the id of its thread.
void request_state(kernel::state_archive &archive, kernel_system &kern, epoc::notify_info &request) {
    std::uint32_t sts = request.sts;
    std::uint8_t flags = request.flags;
    // A thread pointer means nothing in a later run, so the thread's id is kept, with 0 for none.
    std::uint64_t thread_id = request.requester ? request.requester->unique_id() : 0;
    archive.raw(sts);
    archive.raw(flags);
    archive.raw(thread_id);
    if (!archive.loading) {
        return;
    }
    request.drop_held();
    auto *thr = thread_id ? kern.get_by_uid<kernel::thread>(thread_id) : nullptr;
    // If the status address is 0 or the thread no longer exists, the request stays dropped, as
    // nobody could be told of its completion.
    if (sts && thr) {
        request = epoc::notify_info(sts, thr);
        request.flags = flags;
        request.hold();
    }
}

// A counted reference as the state keeps it: the object's id; loading takes a reference on the
// object of that id and lets the old one go.
template <typename T>
void reference_state(kernel::state_archive &archive, kernel_system &kern, T *&object) {
    std::uint64_t id = object ? object->unique_id() : 0;
    archive.raw(id);
    if (!archive.loading) {
        return;
    }
    T *found = id ? kern.get_by_uid<T>(id) : nullptr;
    // With the same object on both sides the count is already right, and nothing is taken or
    // released.
    if (found == object) {
        return;
    }
    if (found) {
        found->add_ref();
    }
    if (object) {
        object->release_ref();
    }
    object = found;
}

}  // namespace

// One function saves and loads: the same calls write the fields or overwrite them, depending on
// archive.loading. Their order is the layout of the saved state, so both directions stay in step,
// and a field moved or added changes the layout.
void mmf_dev_server_session::do_state(kernel::state_archive &archive) {
    typical_session::do_state(archive);
    kernel_system &kern = *dev_server()->get_kernel_system();
    const std::lock_guard guard(session_mutex);
    // The stream's part is taken before anything is read.
    std::uint8_t had_stream = stream ? 1 : 0;
    // When saving, these locals are what is written; when loading, the calls below overwrite them
    // with the saved values, which are applied to the stream at the end.
    std::uint64_t played = stream ? stream->samples_played_.load() : 0;
    std::uint64_t copied = stream ? stream->samples_copied_.load() : 0;
    std::uint32_t format = stream ? stream->format() : 0;
    // Loading overwrites mode, so the old direction is noted here to tell later whether the
    // present stream can be kept.
    const bool was_record = mode == mmf_mode_record;

    archive.raw(priority_settings);
    archive.raw(last_buffer);
    archive.value(supported_types);
    archive.raw(config);
    archive.raw(reserved_word);
    archive.raw(active_state);
    archive.raw(mode);
    reference_state(archive, kern, buffer_chunk);
    archive.raw(chunk_handle);
    archive.raw(chunk_handed);
    request_state(archive, kern, error_notification);
    request_state(archive, kern, buffer_notification);
    archive.raw(buffer_record);
    archive.raw(buffer_record_room);
    archive.raw(volume);
    archive.raw(aux_word);
    archive.raw(left);
    archive.raw(right);
    reference_state(archive, kern, queue);
    archive.raw(had_stream);
    archive.raw(played);
    archive.raw(copied);
    archive.raw(format);
    archive.raw(chunk_generation);
    if (!archive.loading) {
        return;
    }

    // Whatever was playing belongs to the state being replaced, so it is stopped even if the
    // stream object is used again.
    if (stream) {
        stream->stop();
    }
    if (!had_stream) {
        stream.reset();
        return;
    }
    const bool is_record = mode == mmf_mode_record;
    // A stream of the right direction is kept. A new one is made when there is none, or when, say,
    // a playing session loads a recording state.
    if (!stream || was_record != is_record) {
        init_stream_through_state();
    }
    if (!stream) {
        return;
    }
    if (stream->format() != format) {
        stream->set_format(format);
    }
    // A kept stream still has the rate, channels and volume from before the load, so these are set
    // again from the loaded fields.
    set_stream_properties();
    if (drivers::dsp_output_stream *out = output()) {
        out->set_volume(volume);
    }
    // The stream runs again just when the saved session was in the middle of a cycle.
    if (active_state != 0) {
        stream->start();
    }
    // The counters are set last, so that nothing done to the stream above can change them, and
    // get_samples_played goes on from the saved position.
    stream->samples_played_ = played;
    stream->samples_copied_ = copied;
}

}  // namespace ulmaro::service
