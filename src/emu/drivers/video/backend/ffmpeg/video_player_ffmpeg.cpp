/*
 * Decodes one media file with FFmpeg on a background thread and hands out RGBA pictures and 16-bit
 * sound. open_file picks the streams and builds the decoders and the output stream; play seeks,
 * clears what an earlier run left and starts decode_loop. That loop sorts packets into a local
 * video queue and a shared audio queue, decode_audio turns the latter into samples in the ring,
 * and pull_audio empties the ring. play, close and set_position call stop() first, since the
 * demuxer and the decoders are used without a lock.
 */
#include "drivers/video/backend/ffmpeg/video_player_ffmpeg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/path.h"
#include "common/time.h"
#include "drivers/audio/audio_driver.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ulmaro::drivers {

namespace {

constexpr std::uint64_t idle_sleep_us = 5000;
// The audio step decodes while the ring has room for this many samples.
constexpr std::size_t audio_room_samples = 8192;

// Rescales a stream timestamp to microseconds without overflow in the product: 90000 ticks of
// 1/90000 s give 1000000, and 3003 ticks give 33367.
std::int64_t to_microseconds(std::int64_t value, AVRational time_base) {
    return av_rescale_q(value, time_base, AV_TIME_BASE_Q);
}

bool usable_rate(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

}  // namespace

video_clock system_video_clock() {
    return {
        [] { return common::get_current_time_in_microseconds_since_epoch(); },
        [](std::uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); },
    };
}

std::unique_ptr<video_player> new_video_player(audio_driver *audio, video_clock clock) {
    if (!clock.now || !clock.sleep) {
        clock = system_video_clock();
    }
    return std::make_unique<video_player_ffmpeg>(audio, std::move(clock));
}

video_player_ffmpeg::video_player_ffmpeg(audio_driver *audio, video_clock clock)
    : audio(audio)
    , clock(std::move(clock)) {}

video_player_ffmpeg::~video_player_ffmpeg() {
    // The thread must be joined before the contexts it uses are freed. audio_frame is freed here
    // because reset_media() keeps it for the next media.
    stop();
    reset_media();
    av_frame_free(&audio_frame);
}

bool video_player_ffmpeg::open_file(const std::string &host_path_utf8) {
    if (format) {
        LOG_ERROR(driver_video, "Another video is still in play queue, can't open another one!");
        return false;
    }
    const int error = media.open(common::host_path(host_path_utf8)) ? media.open_demuxer(&format) : AVERROR(ENOENT);
    if (error < 0) {
        LOG_ERROR(driver_video, "Open new video input failed with code {}", error);
        media.close();
        return false;
    }
    if (!prepare_codecs()) {
        reset_media();
        return false;
    }
    return true;
}

bool video_player_ffmpeg::open_stream(common::ro_stream *) {
    LOG_ERROR(driver_video, "Open video with custom IO is not yet supported!");
    return false;
}

bool video_player_ffmpeg::prepare_codecs() {
    const int error = avformat_find_stream_info(format, nullptr);
    if (error < 0) {
        LOG_ERROR(driver_video, "Find video stream info failed with code {}", error);
        return false;
    }
    video_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index < 0) {
        video_index = -1;
        LOG_INFO(driver_video, "Video does not contain image stream, no image output will be displayed!");
    }
    audio_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio_index < 0) {
        audio_index = -1;
        LOG_INFO(driver_audio, "Video does not contain audio stream, no audio will be ouputted");
        if (video_index == -1) {
            LOG_ERROR(driver_video, "Video does not have both image and audio. What do you gonna do? Show me? Grzz Bark bark");
            return false;
        }
    }

    if (video_index >= 0) {
        AVStream *stream = format->streams[video_index];
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        // Widening to 64 bits before multiplying keeps a huge declared size from overflowing int.
        // 3840x2160 gives 8294400 and still passes; 4096x2160 gives 8847360 and leaves
        // video_context null, so the sound can still play alone.
        if (std::int64_t{stream->codecpar->width} * stream->codecpar->height > max_picture_pixels) {
            LOG_ERROR(driver_video, "The video's pictures of {}x{} are too large to be shown!",
                stream->codecpar->width, stream->codecpar->height);
        } else if (!codec) {
            LOG_ERROR(driver_video, "Can't find suitable decoder to decode video's image!");
        } else if (!(video_context = avcodec_alloc_context3(codec))) {
            LOG_ERROR(driver_video, "Unable to allocate image decode context!");
        } else {
            avcodec_parameters_to_context(video_context, stream->codecpar);
            // The decoder refuses to make a larger picture when the stream grows midway.
            video_context->max_pixels = max_picture_pixels;
            if (avcodec_open2(video_context, codec, nullptr) < 0) {
                LOG_ERROR(driver_video, "Unable to open image decode context!");
                avcodec_free_context(&video_context);
            }
            // A media without a declared rate would make the frame interval undefined: FFmpeg's
            // guess comes next, then a fixed rate.
            AVRational rate = stream->r_frame_rate;
            if (!usable_rate(rate)) {
                rate = av_guess_frame_rate(format, stream, nullptr);
            }
            fps_ = usable_rate(rate) ? static_cast<float>(static_cast<double>(rate.num) / rate.den) : fallback_fps;
            if (video_context) {
                // The declared size serves until decode_loop() stores that of a converted picture,
                // so video_size() has an answer before playback.
                picture_width = video_context->width;
                picture_height = video_context->height;
            }
        }
    }

    if (audio_index >= 0) {
        AVStream *stream = format->streams[audio_index];
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            LOG_ERROR(driver_video, "Can't find suitable decoder to decode video's audio!");
        } else if (!(audio_context = avcodec_alloc_context3(codec))) {
            LOG_ERROR(driver_video, "Unable to allocate audio decode context!");
        } else {
            avcodec_parameters_to_context(audio_context, stream->codecpar);
            if (avcodec_open2(audio_context, codec, nullptr) < 0) {
                LOG_ERROR(driver_video, "Unable to open audio decode context!");
                avcodec_free_context(&audio_context);
            }
            const int rate = stream->codecpar->sample_rate;
            const int channels = stream->codecpar->ch_layout.nb_channels;
            output.reset();
            // The channel count is passed on as 8 bits, so without the upper limit 256 would turn
            // into 0.
            if (audio && rate > 0 && channels > 0 && channels <= 255) {
                output = audio->new_output_stream(static_cast<std::uint32_t>(rate), static_cast<std::uint8_t>(channels),
                    [this](std::int16_t *samples, std::size_t frames) { return pull_audio(samples, frames); });
            }
            if (output) {
                output_channels = static_cast<std::size_t>(channels);
                // The volume outlives the media, so a new stream has to be given it again: 7 of 10
                // becomes 0.7.
                output->set_volume(static_cast<float>(volume_) / 10.0f);
            } else {
                LOG_ERROR(driver_video, "Error while create audio output stream!");
                avcodec_free_context(&audio_context);
            }
        }
    }

    if (!video_context && !audio_context) {
        LOG_ERROR(driver_video, "Can't establish decoders for both audio and video!");
        return false;
    }
    return true;
}

// Returns the player to its state before open_file(), except for the volume; the thread must have
// ended already. The output stream goes first because its callback reads the ring, and the demuxer
// is closed before media because it reads through it. The FFmpeg calls accept null pointers, so a
// half-finished open can be undone here too.
void video_player_ffmpeg::reset_media() {
    output.reset();
    ring.reset();
    avformat_close_input(&format);
    media.close();
    avcodec_free_context(&audio_context);
    avcodec_free_context(&video_context);
    swr_free(&resampler);
    fps_ = 1.0f;
    audio_index = -1;
    video_index = -1;
    position_ = 0;
    picture_width = 0;
    picture_height = 0;
}

void video_player_ffmpeg::close() {
    stop();
    reset_media();
}

void video_player_ffmpeg::play(const std::uint64_t *range) {
    stop();
    if (!format) {
        return;
    }
    if (range) {
        play_start = static_cast<std::int64_t>(range[0]);
        play_end = static_cast<std::int64_t>(range[1]);
    } else {
        play_start = static_cast<std::int64_t>(position_.load());
        // decode_loop() compares the end as unsigned, where -1 is the largest value, so no
        // timestamp reaches it.
        play_end = -1;
    }
    // With stream index -1 the target is in microseconds. The backward flag asks for a point at or
    // before it, and decode_loop() decodes but does not show the pictures in between: for a start
    // at 5000000 and a key picture at 4000000, one second is decoded unseen.
    av_seek_frame(format, -1, play_start, AVSEEK_FLAG_BACKWARD);
    if (video_context) {
        // Flushing forgets data from the old position and lets a decoder that was drained at the
        // end of the last run take packets again.
        avcodec_flush_buffers(video_context);
    }
    if (audio_context) {
        avcodec_flush_buffers(audio_context);
    }
    // The resampler may hold samples from before the seek; decode_audio() makes a new one from the
    // next decoded frame.
    swr_free(&resampler);
    // Both signals are left over from stop() and have to be cleared before the thread starts: a
    // stale stop_flag would end decode_loop() at its first check.
    stop_flag = false;
    exit_event.reset();
    ring.reset();
    if (output) {
        output->start();
    }
    thread = std::make_unique<std::thread>([this] { decode_loop(); });
}

void video_player_ffmpeg::pause() {
    stop();
}

// Ends a run from the owner's side and does no harm when none is active. A thread that finished by
// itself still waits on exit_event, so the event is set before join(), which would otherwise not
// return. The audio queue is emptied after the join, when nothing adds to it any more.
void video_player_ffmpeg::stop() {
    stop_flag = true;
    if (output) {
        output->stop();
    }
    if (thread) {
        exit_event.set();
        thread->join();
        thread.reset();
    }
    clear_audio_queue();
}

bool video_player_ffmpeg::set_volume(int volume) {
    if (static_cast<unsigned>(volume) > 10) {
        volume = 10;
    }
    volume_ = volume;
    if (output) {
        output->set_volume(static_cast<float>(volume) / 10.0f);
    }
    return true;
}

std::uint64_t video_player_ffmpeg::duration() const {
    if (!format || format->duration <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(format->duration);
}

void video_player_ffmpeg::set_position(std::uint64_t position) {
    stop();
    const std::uint64_t d = duration();
    position_ = d > 0 ? std::min(position, d) : 0;
}

vec2 video_player_ffmpeg::video_size() const {
    if (!video_context) {
        return {0, 0};
    }
    return {picture_width.load(), picture_height.load()};
}

void video_player_ffmpeg::call_done(std::int32_t status) {
    if (done_callback.function) {
        done_callback.function(done_callback.user_data, status);
    }
}

void video_player_ffmpeg::clear_audio_queue() {
    const std::lock_guard guard(audio_queue_mutex);
    for (AVPacket *packet : audio_queue) {
        av_packet_free(&packet);
    }
    audio_queue.clear();
}

std::size_t video_player_ffmpeg::audio_queue_size() {
    const std::lock_guard guard(audio_queue_mutex);
    return audio_queue.size();
}

// Zeroing first leaves silence behind the popped samples when the ring runs short. The full frame
// count is returned even then, so a shortage does not look like the end of the sound. The ring
// counts single samples: 480 stereo frames ask for 960.
std::size_t video_player_ffmpeg::pull_audio(std::int16_t *samples, std::size_t frames) {
    const std::size_t channels = output_channels.load();
    std::memset(samples, 0, frames * channels * sizeof(std::int16_t));
    ring.pop(samples, frames * channels);
    return frames;
}

// Runs on the decode thread. Each pass decodes one packet, converts its frames to interleaved
// 16-bit samples and pushes them. It returns when the ring has too little room or the queue is
// empty, without waiting for the audio thread.
void video_player_ffmpeg::decode_audio(bool flush) {
    if (!audio_context || !output) {
        return;
    }
    if (!audio_frame) {
        audio_frame = av_frame_alloc();
    }
    const int channels = output->channels();
    // The room is checked before decoding because samples that do not fit are cut off at the push.
    // A packet of 1024 stereo frames needs 2048 of the 8192.
    while (ring.free_space() >= audio_room_samples) {
        AVPacket *packet = nullptr;
        {
            const std::lock_guard guard(audio_queue_mutex);
            if (audio_queue.empty()) {
                // At the end of the media the decoder gives out what it still holds.
                if (!flush || audio_drained) {
                    return;
                }
                // packet stays null here, and sending null switches the decoder to draining. The
                // flag limits this to once per run, and decode_loop() reads it to know that the
                // decoder has nothing left to give.
                audio_drained = true;
            } else {
                packet = audio_queue.front();
                audio_queue.pop_front();
            }
        }
        const int sent = avcodec_send_packet(audio_context, packet);
        av_packet_free(&packet);
        if (sent < 0) {
            LOG_ERROR(driver_video, "Sending video's audio packet failed with code {}", sent);
            continue;
        }
        while (avcodec_receive_frame(audio_context, audio_frame) == 0) {
            if (!resampler) {
                AVChannelLayout out_layout;
                av_channel_layout_default(&out_layout, channels);
                AVChannelLayout in_layout;
                if (audio_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                    av_channel_layout_default(&in_layout, audio_frame->ch_layout.nb_channels);
                } else {
                    av_channel_layout_copy(&in_layout, &audio_frame->ch_layout);
                }
                const int made = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16,
                    static_cast<int>(output->sample_rate()), &in_layout,
                    static_cast<AVSampleFormat>(audio_frame->format), audio_frame->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&in_layout);
                av_channel_layout_uninit(&out_layout);
                if (made < 0 || !resampler || swr_init(resampler) < 0) {
                    LOG_ERROR(driver_audio, "Error initializing audio resample context!");
                    swr_free(&resampler);
                    av_frame_unref(audio_frame);
                    return;
                }
            }
            const int count = audio_frame->nb_samples;
            audio_scratch.assign(static_cast<std::size_t>(count) * channels, 0);
            std::uint8_t *out = reinterpret_cast<std::uint8_t *>(audio_scratch.data());
            const int got = swr_convert(resampler, &out, count,
                const_cast<const std::uint8_t **>(audio_frame->extended_data), count);
            av_frame_unref(audio_frame);
            if (got < 0) {
                LOG_ERROR(driver_video, "Unable to resample video audio to PCM16 format!");
                break;
            }
            const std::size_t n = std::min(static_cast<std::size_t>(got) * channels, ring.free_space());
            ring.push(audio_scratch.data(), n);
        }
    }
}

// Body of the decode thread. A pass refills the queues, decodes sound into the ring, then sends
// one video packet and delivers the pictures it yields; at the end of the file both decoders are
// drained. A run ended by stop() reports nothing, while the other exits report 0 or -1 once.
void video_player_ffmpeg::decode_loop() {
    AVPacket *packet = av_packet_alloc();
    AVFrame *picture = av_frame_alloc();
    AVFrame *rgba = av_frame_alloc();
    std::deque<AVPacket *> video_fifo;
    SwsContext *scaler = nullptr;
    int scaler_width = 0;
    int scaler_height = 0;
    int scaler_format = AV_PIX_FMT_NONE;
    std::size_t image_size = 0;
    std::vector<std::uint8_t> pixels;

    last_frame_time = 0;
    // The rate is read once, so set_fps() takes effect with the next play(). A rate of 25 gives an
    // interval of 40000 microseconds; zero, negative and non-finite rates fall back to that.
    const float rate = (std::isfinite(fps_) && fps_ > 0.0f) ? fps_ : fallback_fps;
    const auto interval = static_cast<std::uint64_t>(1000000.0f / rate);
    const bool video_on = video_context && frame_callback.function;
    const bool audio_on = audio_context && output;
    // The ring is to hold half a second of sound: 48000 Hz stereo gives 48000 samples. For 96000
    // Hz stereo the cap of 65536 applies, which is half of the ring.
    const std::size_t threshold = audio_on
        ? std::min<std::size_t>(static_cast<std::size_t>(output->sample_rate()) * output->channels() / 2, 65536)
        : 0;
    const AVRational video_time_base = video_index >= 0 ? format->streams[video_index]->time_base : AVRational{1, 1};
    const AVRational audio_time_base = audio_index >= 0 ? format->streams[audio_index]->time_base : AVRational{1, 1};
    bool end_of_file = false;
    bool ended = false;
    bool video_drained = false;
    audio_drained = false;

    // Decides whether to read another packet. Nothing is pushed into the ring during reading, so
    // when sound is low the reading goes on until a queue limit or the end of the file stops it,
    // and decode_audio() then works through the batch.
    auto want_more = [&] {
        if (audio_on) {
            return (video_on && video_fifo.empty()) || ring.level() < threshold;
        }
        return video_on && video_fifo.empty();
    };

    // Delivers the pictures the decoder has; false when the loop must leave.
    auto receive_pictures = [&]() -> bool {
        while (!stop_flag && avcodec_receive_frame(video_context, picture) == 0) {
            if (picture->best_effort_timestamp != AV_NOPTS_VALUE) {
                const std::int64_t t = to_microseconds(picture->best_effort_timestamp, video_time_base);
                if (t < play_start) {
                    av_frame_unref(picture);
                    continue;
                }
                // The end is exclusive. A play_end of -1 casts to the largest 64-bit value, so the
                // test then fails for every timestamp. The sign of t is checked first because a
                // negative one would cast to a huge value too.
                if (t >= 0 && static_cast<std::uint64_t>(t) >= static_cast<std::uint64_t>(play_end)) {
                    position_ = static_cast<std::uint64_t>(play_end);
                    stop_flag = true;
                    // Tells this exit from one by stop(): the done callback is called after the
                    // loop when this is set.
                    ended = true;
                    av_frame_unref(picture);
                    return true;
                }
                position_ = t < 0 ? 0 : static_cast<std::uint64_t>(t);
            }
            if (std::int64_t{picture->width} * picture->height > max_picture_pixels) {
                av_frame_unref(picture);
                continue;
            }
            // The scaler and the buffer follow the picture: a stream may change its size or
            // pixel format midway, and the old geometry would read past the new picture.
            if (!scaler || picture->width != scaler_width || picture->height != scaler_height ||
                picture->format != scaler_format) {
                sws_freeContext(scaler);
                scaler = sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                    picture->width, picture->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                if (!scaler) {
                    LOG_ERROR(driver_video, "Unable to convert the pictures of the video to RGBA!");
                    av_frame_unref(picture);
                    stop_flag = true;
                    call_done(-1);
                    return false;
                }
                scaler_width = picture->width;
                scaler_height = picture->height;
                scaler_format = picture->format;
                // Four bytes a pixel without row padding: 640x360 gives 921600. The buffer is made
                // half as large again, but the callback is told image_size.
                image_size = static_cast<std::size_t>(
                    av_image_get_buffer_size(AV_PIX_FMT_RGBA, picture->width, picture->height, 1));
                pixels.resize(image_size + image_size / 2);
                // resize() may move the buffer, so the plane pointers are set again after it.
                av_image_fill_arrays(rgba->data, rgba->linesize, pixels.data(), AV_PIX_FMT_RGBA, picture->width,
                    picture->height, 1);
            }
            sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, rgba->data, rgba->linesize);
            // Stored before the callback, so a video_size() call made from it matches the pixels
            // handed over.
            picture_width = picture->width;
            picture_height = picture->height;
            av_frame_unref(picture);
            frame_callback.function(frame_callback.user_data, pixels.data(), image_size);

            const std::uint64_t now = clock.now();
            const std::uint64_t last = static_cast<std::uint64_t>(last_frame_time.load());
            // Waits out the rest of the interval: with the last time at 1000000, an interval of
            // 40000 and now at 1015000, it sleeps 25000. last_frame_time starts at 0, so under the
            // system clock no wait follows the first picture. If the clock was set back, the
            // unsigned difference is huge and the wait is skipped.
            if (now - last < interval && last + interval > now) {
                clock.sleep(last + interval - now);
            }
            last_frame_time = static_cast<std::int64_t>(clock.now());
        }
        return true;
    };

    while (true) {
        if (stop_flag) {
            break;
        }
        // While the audio driver is suspended nothing is read or decoded; the short sleep still
        // lets the loop notice stop() soon.
        if (audio && audio->get_suspend_flags() != 0) {
            clock.sleep(idle_sleep_us);
            continue;
        }
        bool decode_video = false;
        if (end_of_file) {
            decode_audio(true);
            decode_video = !video_fifo.empty();
        } else {
            bool hit_end = false;
            bool failed = false;
            while (!stop_flag && video_fifo.size() < max_video_packets && audio_queue_size() < max_audio_packets &&
                want_more()) {
                const int result = av_read_frame(format, packet);
                if (result == AVERROR(EAGAIN)) {
                    continue;
                }
                // A read error at the end of the data, as in a file cut short, counts as a normal
                // end and not as a failure.
                if (result == AVERROR_EOF || (result < 0 && format->pb && avio_feof(format->pb))) {
                    hit_end = true;
                    break;
                }
                if (result < 0) {
                    failed = true;
                    break;
                }
                if (packet->stream_index == video_index && video_on) {
                    video_fifo.push_back(av_packet_clone(packet));
                } else if (packet->stream_index == audio_index && audio_on) {
                    const std::int64_t t =
                        packet->pts != AV_NOPTS_VALUE ? to_microseconds(packet->pts, audio_time_base) : play_start;
                    // A packet that begins before the start but sounds past it is kept: the
                    // first packet of many clips begins before 0 (the encoder's delay).
                    const std::int64_t t_end = packet->duration > 0 && packet->pts != AV_NOPTS_VALUE
                        ? to_microseconds(packet->pts + packet->duration, audio_time_base)
                        : t + 1;
                    // Without a known duration t_end is t + 1, so the first test amounts to t >=
                    // play_start. With a start at 1000000, a packet from 990000 to 1011000 is kept
                    // and one from 970000 to 991000 is dropped.
                    if (t_end > play_start && (play_end == -1 || t < play_end)) {
                        const std::lock_guard guard(audio_queue_mutex);
                        audio_queue.push_back(av_packet_clone(packet));
                    }
                }
                av_packet_unref(packet);
            }
            if (failed) {
                stop_flag = true;
                LOG_ERROR(driver_video, "Unable to read the current video frame!");
                call_done(-1);
                break;
            }
            decode_audio(hit_end);
            if (hit_end) {
                end_of_file = true;
                decode_video = !video_fifo.empty();
            } else if (video_fifo.empty()) {
                clock.sleep(idle_sleep_us);
                continue;
            } else {
                decode_video = true;
            }
        }

        if (decode_video) {
            // One packet is sent per pass, so the sound is topped up between pictures.
            AVPacket *next = video_fifo.front();
            video_fifo.pop_front();
            const int sent = avcodec_send_packet(video_context, next);
            av_packet_free(&next);
            if (sent < 0) {
                LOG_ERROR(driver_video, "Error while sending video frame packet to decoder!");
                stop_flag = true;
                call_done(-1);
                break;
            }
            if (!receive_pictures()) {
                break;
            }
            continue;
        }

        // End of data. The decoder still holds its last pictures: they are given out first.
        if (video_on && !video_drained) {
            // Set before draining so that this step runs once; the null packet makes the decoder
            // release the pictures it kept back for reordering.
            video_drained = true;
            avcodec_send_packet(video_context, nullptr);
            if (!receive_pictures()) {
                break;
            }
            continue;
        }
        // The end is reported once the last samples have left the ring. When the output stream is
        // not playing, nothing would empty the ring, so the wait is skipped.
        if (audio_on && (audio_queue_size() > 0 || ring.level() > 0 || !audio_drained)) {
            if (output->is_playing()) {
                clock.sleep(idle_sleep_us);
                continue;
            }
        }
        stop_flag = true;
        call_done(0);
        break;
    }

    for (AVPacket *queued : video_fifo) {
        av_packet_free(&queued);
    }
    if (ended) {
        call_done(0);
    }
    // A run that ended by itself parks the thread here until stop() sets the event; by then the
    // done callback has returned.
    exit_event.wait();
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_frame_free(&rgba);
    av_packet_free(&packet);
}

}  // namespace ulmaro::drivers
