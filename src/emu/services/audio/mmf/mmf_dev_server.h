#pragma once

// The MMF dev server ("!MMFDevServer"): guest programs play and record sampled audio through it.
// A session is initialised for a mode, configured, and then exchanges buffers with its client
// through a guest chunk, one buffer at a time; each session drives one DSP stream of the host
// audio driver (an output stream when it plays, an input stream when it records). The client
// learns that a buffer is wanted either through two pending requests (the buffer and error
// notifications) or, on the later opcode table, through events sent into a message queue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kernel/request_status.h"
#include "services/framework/typical_server.h"

namespace ulmaro::drivers {
class audio_driver;
class dsp_stream;
class dsp_output_stream;
class dsp_input_stream;
}  // namespace ulmaro::drivers

namespace ulmaro::kernel {
class chunk;
class msg_queue;
class process;
}  // namespace ulmaro::kernel

namespace ulmaro::service {

inline constexpr const char *mmf_dev_server_name = "!MMFDevServer";
inline constexpr const char *mmf_underflow_event_name = "MMFUnderflowEvent";
// How long a played buffer may go without its successor before playback stops with underflow.
inline constexpr std::uint64_t mmf_underflow_delay_us = 100000;

// Four-character codes the server lists as supported, in its order.
inline constexpr std::uint32_t mmf_format_p8 = 0x38502020;   // "  P8"
inline constexpr std::uint32_t mmf_format_p16 = 0x36315020;  // " P16"
inline constexpr std::uint32_t mmf_format_mp3 = 0x33504D20;  // " MP3"
inline constexpr std::uint32_t mmf_format_aac = 0x43414120;  // " AAC"
inline constexpr std::uint32_t mmf_format_wav = 0x56415720;  // " WAV"

inline constexpr std::int32_t mmf_error_none = 0;
inline constexpr std::int32_t mmf_error_general = -2;
inline constexpr std::int32_t mmf_error_cancel = -3;
inline constexpr std::int32_t mmf_error_not_supported = -5;
inline constexpr std::int32_t mmf_error_argument = -6;
inline constexpr std::int32_t mmf_error_bad_handle = -8;
inline constexpr std::int32_t mmf_error_underflow = -10;
inline constexpr std::int32_t mmf_error_in_use = -14;
inline constexpr std::int32_t mmf_error_not_ready = -18;

enum mmf_dev_mode : std::int32_t {
    mmf_mode_none = 0,
    mmf_mode_play = 1,
    // An output stream without a data path: play data is refused.
    mmf_mode_tone = 2,
    mmf_mode_record = 3,
};

// Sample-rate mask, encoding, channels and buffer size in bytes.
struct mmf_dev_config {
    std::uint32_t rate_mask;
    std::uint32_t encoding;
    std::uint32_t channels;
    std::uint32_t buffer_size;
};
static_assert(sizeof(mmf_dev_config) == 16);
static_assert(offsetof(mmf_dev_config, buffer_size) == 12);

// The client's settings record; only the named fields are read or written, the rest is carried.
struct mmf_dev_settings {
    std::int32_t mode;
    std::uint8_t carried_4[4];
    std::uint32_t format;
    mmf_dev_config capabilities;
    mmf_dev_config config;
    std::uint32_t max_volume;
    std::uint32_t volume;
    std::uint32_t max_gain;
    std::uint32_t gain;
    std::int32_t left;
    std::int32_t right;
    std::uint8_t carried_68[12];
    std::uint32_t aux_word;
    std::uint8_t carried_84[20];
};
static_assert(sizeof(mmf_dev_settings) == 104);
static_assert(offsetof(mmf_dev_settings, format) == 8);
static_assert(offsetof(mmf_dev_settings, capabilities) == 12);
static_assert(offsetof(mmf_dev_settings, config) == 28);
static_assert(offsetof(mmf_dev_settings, max_volume) == 44);
static_assert(offsetof(mmf_dev_settings, volume) == 48);
static_assert(offsetof(mmf_dev_settings, max_gain) == 52);
static_assert(offsetof(mmf_dev_settings, gain) == 56);
static_assert(offsetof(mmf_dev_settings, left) == 60);
static_assert(offsetof(mmf_dev_settings, right) == 64);
static_assert(offsetof(mmf_dev_settings, aux_word) == 80);

// The buffer record up to epoc94.
struct mmf_buffer_record_small {
    std::uint32_t request_size;
    std::uint32_t last_buffer;
    std::uint32_t buffer_size;
    std::uint32_t chunk_changed;
};
static_assert(sizeof(mmf_buffer_record_small) == 16);
static_assert(offsetof(mmf_buffer_record_small, chunk_changed) == 12);

// The buffer record from epoc95 on, and always that of get_buffer_chunk.
struct mmf_buffer_record_large {
    std::uint32_t unused;
    std::uint32_t request_size;
    std::uint32_t last_buffer;
    std::uint32_t buffer_size;
    std::uint32_t chunk_changed;
};
static_assert(sizeof(mmf_buffer_record_large) == 20);
static_assert(offsetof(mmf_buffer_record_large, request_size) == 4);
static_assert(offsetof(mmf_buffer_record_large, chunk_changed) == 16);

enum mmf_dev_event_code : std::int32_t {
    mmf_event_init_complete = 18,
    mmf_event_buffer_to_be_filled = 19,
    mmf_event_buffer_to_be_emptied = 20,
    mmf_event_play_error = 21,
    mmf_event_record_error = 22,
};

// The event message of the message queue.
struct mmf_dev_event {
    std::int32_t code;
    std::uint32_t zero_4;
    std::uint32_t sixteen_8;
    std::uint32_t sixteen_12;
    std::uint8_t zero_16[16];
    std::int32_t error;
    std::uint32_t zero_36;
};
static_assert(sizeof(mmf_dev_event) == 40);
static_assert(offsetof(mmf_dev_event, error) == 32);

enum class mmf_dev_op : std::uint8_t {
    initialize,
    initialize_with_format,
    get_capabilities,
    get_config,
    set_config,
    get_max_volume,
    get_volume,
    set_volume,
    get_max_gain,
    get_gain,
    set_gain,
    get_play_balance,
    set_play_balance,
    request_buffer_notification,
    cancel_buffer_notification,
    request_error_notification,
    cancel_error_notification,
    play_init,
    record_init,
    play_data,
    record_data,
    stop,
    set_aux_word,
    get_supported_data_type_count,
    get_supported_data_types,
    get_samples_played,
    get_samples_recorded,
    set_priority_settings,
    get_buffer_chunk,
    no_operation,
};

struct mmf_dev_opcode {
    std::int32_t function;
    mmf_dev_op op;
};

// Table A serves epoc91 to epoc94; table B every other version.
extern const std::array<mmf_dev_opcode, 28> mmf_dev_table_a;
extern const std::array<mmf_dev_opcode, 29> mmf_dev_table_b;
// The operation of a function number on the OS version; none when neither table lists it.
std::optional<mmf_dev_op> mmf_dev_lookup(std::int32_t version, std::int32_t function);

// Hz of a sample-rate mask; 8,000 for anything but a single known bit.
std::uint32_t mmf_sample_rate_to_hz(std::uint32_t mask);
// The buffer size a configuration gets: by rate, times the channels, within 2,048..16,384.
std::uint32_t mmf_buffer_size_for(const mmf_dev_config &config);
// The size raised to the next multiple of 2,048.
std::uint32_t mmf_aligned_size(std::uint32_t size);

class mmf_dev_server;

class mmf_dev_server_session final : public typical_session {
public:
    mmf_dev_server_session(typical_server *svr, std::uint64_t session_id, epoc::version client_version);
    ~mmf_dev_server_session() override;

    void fetch(ipc_context *ctx) override;
    void do_state(kernel::state_archive &archive) override;

    // The play and record callbacks of the stream (host audio thread): they only try the kernel
    // lock, and answer false when it is busy so that the stream asks again.
    bool on_play_buffer_copied();
    bool on_record_buffer_filled();
    // The underflow event found this session (timing thread, kernel lock held).
    void on_underflow();

    mmf_dev_server *dev_server() const;
    drivers::dsp_stream *get_stream() const { return stream.get(); }
    kernel::chunk *get_buffer_chunk() const { return buffer_chunk; }
    const mmf_dev_config &get_config() const { return config; }
    std::int32_t get_mode() const { return mode; }
    std::int32_t get_active_state() const { return active_state; }
    std::uint32_t get_volume() const { return volume; }
    kernel::msg_queue *get_queue() const { return queue; }

private:
    // Control operations.
    void initialize(ipc_context *ctx, bool with_format, bool with_queue);
    void get_capabilities(ipc_context *ctx);
    void get_config(ipc_context *ctx);
    void set_config(ipc_context *ctx);
    void get_max_volume(ipc_context *ctx);
    void get_volume(ipc_context *ctx);
    void set_volume(ipc_context *ctx);
    void get_max_gain(ipc_context *ctx);
    void get_gain(ipc_context *ctx);
    void set_gain(ipc_context *ctx);
    void get_play_balance(ipc_context *ctx);
    void set_play_balance(ipc_context *ctx);
    void set_aux_word(ipc_context *ctx);
    void get_supported_data_type_count(ipc_context *ctx);
    void get_supported_data_types(ipc_context *ctx);
    void get_samples_played(ipc_context *ctx);
    void get_samples_recorded(ipc_context *ctx);
    void set_priority_settings(ipc_context *ctx);
    void stop(ipc_context *ctx);

    // Buffer exchange.
    void request_buffer_notification(ipc_context *ctx);
    void cancel_buffer_notification(ipc_context *ctx);
    void request_error_notification(ipc_context *ctx);
    void cancel_error_notification(ipc_context *ctx);
    void play_init(ipc_context *ctx);
    void record_init(ipc_context *ctx);
    void play_data(ipc_context *ctx);
    void record_data(ipc_context *ctx);
    void get_buffer_chunk(ipc_context *ctx);

    // A get operation: the record from argument 2 changed by `change` and written back whole.
    template <typename F>
    void update_settings(ipc_context *ctx, F &&change);

    void init_stream_through_state();
    // Starts the stream for a play or record cycle; false, with a log line, when the host
    // cannot start it.
    bool start_cycle_stream();
    void stop_stream();
    void stop_with_play_error(std::int32_t code);
    void stop_with_record_error(std::int32_t code);
    void send_event(std::int32_t code, std::int32_t error);
    bool ensure_buffer_chunk();
    void release_buffer_chunk();
    std::int32_t prepare_buffer_handle();
    void complete_buffer_notification();
    void do_report_buffer_to_be_filled();
    void report_buffer_to_be_emptied();
    void prepare_record_buffer();
    // Copies every full input buffer meant for the current chunk into it.
    void copy_recorded_buffers();
    // Writes the request and buffer sizes and the chunk-changed flag into the client's buffer
    // record, in the layout of the OS version; false when the record does not fit or resolve.
    bool write_buffer_record(std::optional<std::uint32_t> chunk_changed, bool with_sizes, bool large);
    void cancel_underflow();
    void arm_underflow();
    void set_stream_properties();
    void drop_notifications();

    drivers::dsp_output_stream *output() const;
    drivers::dsp_input_stream *input() const;
    std::int32_t epoc_version() const;

    std::array<std::uint8_t, 16> priority_settings{};
    std::uint32_t last_buffer = 0;
    std::vector<std::uint32_t> supported_types;
    mmf_dev_config config{1, 2, 1, 4096};
    std::uint32_t reserved_word = 0;
    std::int32_t active_state = 0;
    std::int32_t mode = mmf_mode_none;
    kernel::chunk *buffer_chunk = nullptr;
    std::int32_t chunk_handle = 0;
    bool chunk_handed = false;
    // Raised with every chunk made: a record buffer queued for an older chunk is dropped.
    std::uint32_t chunk_generation = 0;
    epoc::notify_info error_notification;
    epoc::notify_info buffer_notification;
    // The client's buffer record: a guest address in the buffer notification's process and the
    // room its descriptor gives.
    std::uint32_t buffer_record = 0;
    std::uint32_t buffer_record_room = 0;
    std::unique_ptr<drivers::dsp_stream> stream;
    std::mutex session_mutex;
    std::uint32_t volume = 5;
    std::uint32_t aux_word = 0;
    std::int32_t left = 50;
    std::int32_t right = 50;
    std::int32_t underflow_type = -1;
    kernel::msg_queue *queue = nullptr;
};

class mmf_dev_server final : public typical_server {
public:
    static constexpr std::uint8_t flag_report_underflow = 1;

    mmf_dev_server(kernel_system *kern, system *sys);
    ~mmf_dev_server() override;

    void connect(ipc_context &ctx) override;

    bool reports_underflow() const { return (flags & flag_report_underflow) != 0; }
    // The system's audio driver, or the one set for a host without a system.
    drivers::audio_driver *audio_driver() const;
    void set_audio_driver(drivers::audio_driver *driver) { own_audio = driver; }
    kernel_system *get_kernel_system() const { return kern; }

private:
    std::uint8_t flags = 0;
    drivers::audio_driver *own_audio = nullptr;
};

}  // namespace ulmaro::service
