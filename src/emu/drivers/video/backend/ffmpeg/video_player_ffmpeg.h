#pragma once

// The FFmpeg video player: demultiplexes and decodes one host file. The decode thread reads
// packets, keeps compressed audio in a bounded queue and decoded audio in a lock-free ring that
// the output stream's data callback drains, and converts every picture to RGBA with a scaler
// remade whenever the picture's size or pixel format changes. Pictures are paced by the frame
// interval alone; audio plays at the output stream's pace.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/event.h"
#include "common/ring_buffer.h"
#include "drivers/ffmpeg/media_source_ffmpeg.h"
#include "drivers/video/video_player.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace ulmaro::drivers {

class audio_output_stream;

class alignas(128) video_player_ffmpeg final : public video_player {
public:
    static constexpr std::size_t ring_samples = 0x20000;
    static constexpr std::size_t max_video_packets = 64;
    static constexpr std::size_t max_audio_packets = 96;
    // The pace of pictures when the media declares no frame rate at all.
    static constexpr float fallback_fps = 25.0f;
    // The largest picture decoded, a 4K frame (32 MiB of RGBA): a media whose picture track
    // declares more plays without it, and larger pictures midway are dropped.
    static constexpr std::int64_t max_picture_pixels = 3840 * 2160;

    video_player_ffmpeg(audio_driver *audio, video_clock clock);
    ~video_player_ffmpeg() override;
    video_player_ffmpeg(const video_player_ffmpeg &) = delete;
    video_player_ffmpeg &operator=(const video_player_ffmpeg &) = delete;

    bool open_file(const std::string &host_path_utf8) override;
    bool open_stream(common::ro_stream *stream) override;
    void close() override;
    void play(const std::uint64_t *range) override;
    void pause() override;
    void stop() override;
    int max_volume() const override { return 10; }
    int volume() const override { return volume_; }
    bool set_volume(int volume) override;
    std::uint64_t duration() const override;
    std::uint64_t position() const override { return position_.load(); }
    void set_position(std::uint64_t position) override;
    vec2 video_size() const override;
    void set_fps(float fps) override { fps_ = fps; }
    float fps() const override { return fps_; }

    // The output stream's data callback (host audio thread): the ring's samples, then silence.
    std::size_t pull_audio(std::int16_t *samples, std::size_t frames);

private:
    bool prepare_codecs();
    void reset_media();
    void decode_loop();
    // Decodes queued audio into the ring while it has room; with flush, an empty queue lets
    // the decoder give out what it still holds, once per play.
    void decode_audio(bool flush);
    void call_done(std::int32_t status);
    void clear_audio_queue();
    std::size_t audio_queue_size();

    std::unique_ptr<audio_output_stream> output;
    std::unique_ptr<std::thread> thread;
    std::mutex audio_queue_mutex;
    std::deque<AVPacket *> audio_queue;
    common::ring_buffer<ring_samples> ring;
    common::event exit_event;
    std::atomic<bool> stop_flag{false};
    std::atomic<std::uint64_t> position_{0};
    std::int64_t play_start = 0;
    std::int64_t play_end = -1;
    audio_driver *audio;
    video_clock clock;
    // The open media file; the demuxer reads it through this alone.
    media_source_ffmpeg media;
    AVFormatContext *format = nullptr;
    AVCodecContext *audio_context = nullptr;
    AVCodecContext *video_context = nullptr;
    AVFrame *audio_frame = nullptr;
    SwrContext *resampler = nullptr;
    std::int32_t audio_index = -1;
    std::int32_t video_index = -1;
    std::int32_t volume_ = 10;
    float fps_ = 1.0f;
    std::atomic<std::int64_t> last_frame_time{0};
    // The size of the last picture delivered; (0, 0) until one was.
    std::atomic<std::int32_t> picture_width{0};
    std::atomic<std::int32_t> picture_height{0};
    // The output stream's channel count, for its data callback.
    std::atomic<std::size_t> output_channels{0};
    bool audio_drained = false;
    std::vector<std::int16_t> audio_scratch;
};

}  // namespace ulmaro::drivers
