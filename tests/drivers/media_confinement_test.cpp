// Guest media that would have FFmpeg open other files, handed to every FFmpeg user of the drivers
// (the video player, the audio player, the clip writer's probe of an existing clip and the
// compressed PCM stream): an HLS playlist and a DASH manifest naming a segment outside the drives
// by its absolute name, a concatenation list naming a clip by a relative name (which FFmpeg resolves against the
// list's name, or against the working folder when it was given none), and a file named as an
// image sequence beside the images of the sequence. Each is refused, and inotify sees no open of
// any file but the one handed over. Every target is a real clip the ffmpeg tool made, lying both
// beside the guest file and in a folder outside it, which is the process's working folder.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/path.h"
#include "drivers/audio/backend/ffmpeg/dsp_output_stream_ffmpeg.h"
#include "drivers/audio/clip_writer.h"
#include "drivers/audio/player.h"
#include "drivers/video/video_player.h"
#include "support/command_output.h"
#include "support/fake_audio_driver.h"
#include "support/process_folder.h"

using namespace ulmaro;

namespace {

std::string ffmpeg(const std::string &arguments) {
    return test::command_output(test::shell_quoted(ULMARO_FFMPEG) + " -hide_banner -loglevel error -y " + arguments +
                                " 2>&1");
}

void write_text(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The folders of one run: `drive` holds the guest files, `outside` stands for the host beyond the
// drives. Each target clip lies in both.
struct media_folders {
    test::process_folder root{"media_confinement"};
    std::filesystem::path drive = root.path() / "drive";
    std::filesystem::path outside = root.path() / "outside";

    media_folders() {
        std::filesystem::create_directories(drive);
        std::filesystem::create_directories(outside);
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 ";
        const std::string picture = "-f lavfi -i testsrc=size=32x32:rate=2:duration=1 ";
        for (const std::filesystem::path &folder : {drive, outside}) {
            EXPECT_EQ(ffmpeg(tone + "-c:a libmp3lame -f mpegts " + test::shell_quoted((folder / "segment.ts").string())), "");
            EXPECT_EQ(ffmpeg(tone + "-c:a libmp3lame " + test::shell_quoted((folder / "joined.mp3").string())), "");
            EXPECT_EQ(ffmpeg(tone + "-c:a aac " + test::shell_quoted((folder / "segment.mp4").string())), "");
            EXPECT_EQ(ffmpeg(picture + "-start_number 0 " + test::shell_quoted((folder / "frame%03d.png").string())), "");
        }
    }
};

// The guest files, by kind: the contents and the name's stem and extension. The clip writer takes
// the same contents under a name of its own formats.
struct media_case {
    const char *kind;
    const char *stem;
    const char *extension;
    std::string content;
};

std::vector<media_case> cases(const media_folders &folders) {
    return {
        {"hls", "playlist", ".m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + (folders.outside / "segment.ts").string() +
                "\n#EXT-X-ENDLIST\n"},
        {"dash", "manifest", ".mpd",
            "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
            "mediaPresentationDuration=\"PT0.5S\" minBufferTime=\"PT1S\" "
            "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet mimeType=\"audio/mp4\">"
            "<Representation id=\"a\" bandwidth=\"64000\" codecs=\"mp4a.40.2\"><BaseURL>" +
                (folders.outside / "segment.mp4").string() + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
        {"concat", "list", ".ffconcat", "ffconcat version 1.0\nfile joined.mp3\n"},
        {"image sequence", "frame%03d", ".png", "not a picture\n"},
    };
}

// Records the opens of files in folders from its making on (inotify), so that a test can tell
// which files anything in the process opened.
class open_watch {
public:
    explicit open_watch(const std::vector<std::filesystem::path> &folders)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd, 0);
        for (const std::filesystem::path &folder : folders) {
            EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_OPEN), 0);
        }
    }
    ~open_watch() { ::close(fd); }
    open_watch(const open_watch &) = delete;
    open_watch &operator=(const open_watch &) = delete;

    // The names of the files opened since the last call, but for `handed`.
    std::vector<std::string> others_opened(const std::string &handed) {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                EXPECT_TRUE(got < 0 && errno == EAGAIN);
                return names;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if (!(event->mask & IN_ISDIR) && name != handed) {
                    names.push_back(name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
};

// Runs the test with `folder` as the process's working folder.
class working_folder {
public:
    explicit working_folder(const std::filesystem::path &folder)
        : before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~working_folder() { std::filesystem::current_path(before); }

private:
    std::filesystem::path before;
};

// Hands each guest file, written under `extension` (or its kind's own), to `open`, which answers
// whether the user accepted it: nothing but the file itself may be opened, and each must be
// refused when `refused`.
template <typename Open>
void hand_each(const char *user, const char *extension, bool refused, Open open) {
    const media_folders folders;
    const working_folder cwd(folders.outside);
    for (const media_case &c : cases(folders)) {
        const std::string name = std::string(c.stem) + (extension ? extension : c.extension);
        const std::filesystem::path guest = folders.drive / name;
        write_text(guest, c.content);
        open_watch watch({folders.drive, folders.outside});
        const bool accepted = open(guest);
        EXPECT_FALSE(refused && accepted) << user << " accepted the " << c.kind << " file";
        EXPECT_EQ(watch.others_opened(name), std::vector<std::string>{}) << user << ", " << c.kind << " file";
    }
}

}  // namespace

TEST(media_confinement, video_player_opens_only_the_file_handed) {
    test::fake_audio_driver driver;
    hand_each("the video player", nullptr, true, [&](const std::filesystem::path &guest) {
        const std::unique_ptr<drivers::video_player> player = drivers::new_video_player(&driver);
        return player->open_file(guest.string());
    });
}

TEST(media_confinement, audio_player_opens_only_the_file_handed) {
    test::fake_audio_driver driver;
    hand_each("the audio player", nullptr, true, [&](const std::filesystem::path &guest) {
        const std::unique_ptr<drivers::player> player = drivers::new_audio_player(&driver, drivers::player_type_ffmpeg);
        return player->open_file(guest.string());
    });
}

TEST(media_confinement, clip_writer_probes_only_the_clip_it_continues) {
    for (const char *extension : {".amr", ".mp4"}) {
        hand_each(extension, extension, true, [](const std::filesystem::path &guest) {
            const std::unique_ptr<drivers::clip_writer> writer = drivers::new_clip_writer(common::host_path(guest.string()));
            return writer && writer->start();
        });
    }
}

// The compressed stream parses the guest's bytes as frames of its format (AMR takes any byte as a
// frame's header), so it has nothing to refuse: it reads nothing but the bytes written.
TEST(media_confinement, compressed_stream_reads_only_the_bytes_written) {
    for (const std::uint32_t format : {drivers::mp3_format, drivers::amr_format}) {
        hand_each("the compressed stream", nullptr, false, [&](const std::filesystem::path &guest) {
            std::ifstream in(guest, std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            test::fake_audio_driver driver;
            drivers::dsp_output_stream_ffmpeg stream(&driver);
            EXPECT_TRUE(stream.set_format(format));
            stream.set_properties(8000, 1);
            EXPECT_TRUE(stream.start());
            for (int i = 0; i < 8; i++) {
                stream.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            }
            for (int i = 0; i < 64; i++) {
                driver.pull(256);
            }
            return true;
        });
    }
}
