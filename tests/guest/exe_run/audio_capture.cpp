/*
 * Plays a WAV file into the emulated audio inputs and collects the mixed output for writing to
 * another WAV file. A puller thread paces both: on each pass it feeds the recording streams
 * through their callbacks, then mixes one block of stereo output and appends it to the capture.
 * The driver keeps a list of its live input streams, guarded by a mutex, which streams join on
 * creation and leave on destruction. The loaded samples and the captured output have no lock, so
 * load the input before start() and write the result after stop().
 */
#include "audio_capture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libretro/audio_driver_libretro.h"

namespace ulmaro::guest {

namespace {

template <typename T>
T read_le(const std::uint8_t *p) {
    // Assembling the value byte by byte works at any alignment and on any host byte order: 0x10,
    // 0x27 gives 0x2710.
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); i++) {
        value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    }
    return value;
}

template <typename T>
void put_le(std::vector<std::uint8_t> &out, T value) {
    for (std::size_t i = 0; i < sizeof(T); i++) {
        // Widening to 64 bits first keeps the shift defined for every integer type up to eight
        // bytes.
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}

}  // namespace

class file_audio_driver;

// An input stream that hears the loaded file, from its start, whenever it records.
class file_input_stream final : public drivers::audio_input_stream {
public:
    file_input_stream(file_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
        drivers::audio_data_callback callback);
    ~file_input_stream() override;

    bool start() override {
        recording = true;
        return true;
    }
    bool stop() override {
        recording = false;
        return true;
    }
    bool is_recording() override { return recording; }
    bool current_frame_position(std::uint64_t *position) override {
        *position = captured;
        return true;
    }

    std::atomic<bool> recording{false};
    // Frames handed to the callback so far, which is also the read position in the file. Neither
    // start() nor stop() resets it, so a stream that records again goes on from here.
    std::atomic<std::uint64_t> captured{0};
    drivers::audio_data_callback callback;
    // Fractional frames owed at this stream's rate.
    double owed = 0;

private:
    // Not owned; the driver must outlive the stream, whose destructor calls it.
    file_audio_driver *owner;
};

class file_audio_driver final : public libretro::audio_driver_libretro {
public:
    file_audio_driver()
        : libretro::audio_driver_libretro(100, drivers::midi_player_tsf) {}

    std::unique_ptr<drivers::audio_input_stream> new_input_stream(std::uint32_t sample_rate, std::uint8_t channels,
        drivers::audio_data_callback callback) override {
        auto stream = std::make_unique<file_input_stream>(this, sample_rate, channels, std::move(callback));
        const std::lock_guard guard(input_mutex);
        // The caller owns the stream and the list holds a plain pointer, valid until the stream's
        // destructor calls forget().
        inputs.push_back(stream.get());
        return stream;
    }
    void forget(file_input_stream *stream) {
        // This is the lock feed() holds throughout, so destroying a stream waits for a feed in
        // progress to finish.
        const std::lock_guard guard(input_mutex);
        std::erase(inputs, stream);
    }

    // Hands every recording stream what it hears in `seconds`, as whole frames.
    void feed(double seconds) {
        const std::lock_guard guard(input_mutex);
        for (file_input_stream *in : inputs) {
            // A skipped stream builds up no owed frames, so it gets no burst of missed sound when
            // it resumes.
            if (!in->recording || !in->callback || get_suspend_flags() != 0) {
                continue;
            }
            in->owed += seconds * in->sample_rate();
            // Only whole frames go out and the fraction carries over. At 22050 Hz, 10 ms is 220.5
            // frames: the first such feed gives 220 and keeps 0.5, the next gives 221.
            const auto frames = static_cast<std::size_t>(in->owed);
            in->owed -= static_cast<double>(frames);
            const std::size_t channels = in->channels() ? in->channels() : 1;
            // Zeros are the silence heard when no file is loaded or its end has passed; the
            // callback still runs then.
            block.assign(frames * channels, 0);
            for (std::size_t f = 0; f < frames; f++) {
                const std::uint64_t at = in->captured + f;
                for (std::size_t c = 0; c < channels; c++) {
                    // The file's channels in turn; a mono file is heard on every channel.
                    if (file_channels > 0 && at < file_frames()) {
                        // One file frame serves one stream frame with no resampling, so the file
                        // should have the stream's rate. Frame 5 of a stereo file is samples 10
                        // and 11; a mono stream takes only sample 10.
                        block[f * channels + c] = file[at * file_channels + c % file_channels];
                    }
                }
            }
            // The callback runs under input_mutex, so it must not create or destroy an input
            // stream of this driver: that would lock the mutex a second time.
            in->callback(block.data(), frames);
            in->captured += frames;
        }
    }
    // The division leaves out an incomplete last frame, and zero channels, the state before a
    // load, gives no frames.
    std::size_t file_frames() const { return file_channels ? file.size() / file_channels : 0; }

    std::vector<std::int16_t> file;
    std::uint32_t file_channels = 0;

private:
    std::mutex input_mutex;
    std::vector<file_input_stream *> inputs;
    std::vector<std::int16_t> block;
};

file_input_stream::file_input_stream(file_audio_driver *owner, std::uint32_t rate, std::uint8_t channels,
    drivers::audio_data_callback callback)
    : drivers::audio_input_stream(owner, rate, channels)
    , callback(std::move(callback))
    , owner(owner) {}

// No feed reaches the stream once it is gone.
file_input_stream::~file_input_stream() {
    owner->forget(this);
}

audio_capture::audio_capture()
    : audio(std::make_unique<file_audio_driver>()) {}

audio_capture::~audio_capture() {
    stop();
}

drivers::audio_driver *audio_capture::driver() {
    return audio.get();
}

bool audio_capture::load_input(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as empty and ends here with the same message.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = path + " is not a WAV file";
        return false;
    }
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = read_le<std::uint32_t>(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        // Clipping to the bytes present lets a truncated file load what it has and keeps the reads
        // below inside the buffer.
        const std::size_t length = std::min<std::size_t>(size, bytes.size() - body);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && length >= 16) {
            const auto tag = read_le<std::uint16_t>(bytes.data() + body);
            audio->file_channels = read_le<std::uint16_t>(bytes.data() + body + 2);
            const auto bits = read_le<std::uint16_t>(bytes.data() + body + 14);
            // Tag 1 is PCM. A data chunk is accepted only after a format chunk that passes this
            // test.
            format_ok = tag == 1 && bits == 16 && audio->file_channels > 0;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && format_ok) {
            audio->file.resize(length / 2);
            std::memcpy(audio->file.data(), bytes.data() + body, audio->file.size() * 2);
            return true;
        }
        // Chunks are padded to an even length that their size leaves out: a 5-byte body at 20 puts
        // the next chunk at 26.
        at = body + length + (length & 1);
    }
    error = path + " holds no 16-bit PCM data";
    return false;
}

void audio_capture::start() {
    // Set before the thread exists, or its loop could end at once. A second start() needs a stop()
    // first, since assigning over a joinable std::thread terminates the program.
    running = true;
    puller = std::thread([this] {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(1000000 * frames_per_pull / libretro::audio_driver_libretro::output_rate);
        auto next = clock::now();
        std::vector<std::int16_t> frame(frames_per_pull * 2);
        while (running) {
            audio->feed(static_cast<double>(frames_per_pull) / libretro::audio_driver_libretro::output_rate);
            audio->mix(frame.data(), frames_per_pull);
            mixed.insert(mixed.end(), frame.begin(), frame.end());
            // Deadlines advance from the previous deadline, not from the current time, so a late
            // pass is made up by shorter sleeps.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

void audio_capture::stop() {
    running = false;
    // The check makes repeated calls harmless, including the destructor's. The join waits for the
    // current pass and its sleep to end, after which nothing appends to the capture.
    if (puller.joinable()) {
        puller.join();
    }
}

bool audio_capture::write_wav(const std::string &path, std::string &error) const {
    constexpr std::uint32_t rate = libretro::audio_driver_libretro::output_rate;
    const auto data_size = static_cast<std::uint32_t>(mixed.size() * 2);
    std::vector<std::uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. With 1000 stereo frames the data is 4000 bytes and this field
    // 4036.
    put_le<std::uint32_t>(out, 36 + data_size);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le<std::uint32_t>(out, 16);
    put_le<std::uint16_t>(out, 1);
    put_le<std::uint16_t>(out, 2);
    put_le<std::uint32_t>(out, rate);
    // Bytes per second: two channels of two bytes each make 4 bytes a frame.
    put_le<std::uint32_t>(out, rate * 4);
    put_le<std::uint16_t>(out, 4);
    put_le<std::uint16_t>(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le<std::uint32_t>(out, data_size);
    for (const std::int16_t s : mixed) {
        put_le<std::uint16_t>(out, static_cast<std::uint16_t>(s));
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
    // A file that did not open leaves the stream in a failed state too, so this also catches a bad
    // path.
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace ulmaro::guest
