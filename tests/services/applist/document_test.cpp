// Data types: the recogniser over media files made by ffmpeg and by hand (checked against
// libmagic where it knows them), wildcard matching against Python's fnmatch, the choice of an
// application for a type, the supported-types list as a Python reader decodes it, and the
// document requests in the layouts of each level.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/stream.h"
#include "services/applist/applist_server.h"
#include "services/applist/mime.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using service::applist_server;

namespace {

namespace fs = std::filesystem;

// Feeds bytes, names and type patterns to the data recogniser and type matcher, and drives the
// application list server through a guest session. Expected values come from three places: outside
// tools run on scratch files (ffmpeg, file, python3), formats worked out by hand, and
// registrations made on the spot. The server tests share one path: a client builds descriptors,
// sends a numbered request and reads back the reply descriptor along with the status. Each test
// makes its own client and scratch folder, so no registration or file carries over from one test
// to the next.
struct scratch_folder {
    fs::path path;
    // The process id in the name keeps test processes running at the same time apart. Clearing the
    // folder first matters because an earlier process that ended abruptly may have left one under
    // the same id.
    explicit scratch_folder(const std::string &name)
        : path(fs::path(ULMARO_BINARY_DIR) / "test-scratch" / (name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_folder() {
        // The overload taking an error code reports a failed removal there instead of throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// emptiness where the file must exist.
std::string file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream reads straight from the string's memory, so the string has to outlive the call. An
// empty name leaves only the bytes to decide the type.
epoc::data_recognition_result recognise(const std::string &bytes, const std::u16string &name) {
    common::ro_buf_stream stream(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return service::recognize_data_type(stream, common::guest_path(name));
}

// Command output ends in a newline that would spoil a comparison with a plain type name. Only line
// ends at the back are removed; spaces stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

apa_app_registry handler(std::uint32_t uid, std::vector<apa_data_type> types) {
    apa_app_registry reg;
    reg.info.uid = uid;
    reg.info.app_path.assign(u"C:\\sys\\bin\\handler.exe");
    // The letter keeps the resource paths of nearby UIDs apart: 0x101 is 257, 257 % 26 is 23, so
    // its file is x_reg.rsc, and 0x104 wraps round to a_reg.rsc. UIDs that differ by a multiple of
    // 26 would share a path.
    reg.rsc_path = common::guest_path(u"c:\\private\\10003a3f\\apps\\" + std::u16string(1, char16_t(u'a' + uid % 26)) +
                                      u"_reg.rsc");
    reg.data_types = std::move(types);
    return reg;
}

// A server with one connected session, holding only the registrations a test adds. The server and
// session are created through the kernel in client.machine and nothing here deletes them, so both
// pointers are good only while client exists.
struct applist_client {
    explicit applist_client(epocver version = epoc94)
        : client(version) {
        server = client.machine.kern->create<applist_server>(nullptr, 1);
        server->loaded_flags = 1;
        session = client.machine.kern->create<service::session>(server, 0);
        kernel::ipc_arg connect = test::ipc_args(1);
        // The older levels take the connection's version as a four-byte buffer in argument 1, the
        // later ones as a plain number in argument 0. The string needs its explicit length,
        // because without it the text would stop at the first zero byte.
        if (version <= 3) {
            connect = test::ipc_args(0, client.buffer8(std::string("\1\0\0\0", 4), 4), 0, 0, test::des8_arg(1));
        }
        EXPECT_EQ(client.send(session, service::connect_function, connect), 0);
    }
    // Sorting after each addition means the order in which a test adds handlers need not be the
    // order the search sees. That order matters where two handlers are worth the same.
    void add(const apa_app_registry &reg) {
        server->add_registration(reg);
        server->sort_registrations();
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(session, function, args); }
    // An empty descriptor with room for max bytes. The server's write sets its length, so bytes()
    // returns just what was written, and an empty result shows that a refused request wrote
    // nothing.
    std::uint32_t reply(std::uint32_t max) { return client.buffer8(std::string(), max); }
    std::string bytes(std::uint32_t d) { return client.contents<char>(d); }

    test::ipc_client client;
    applist_server *server = nullptr;
    service::session *session = nullptr;
};

} // namespace

TEST(applist_document, recogniser_over_media_files) {
    scratch_folder scratch("applist-media");
    // The command's own output, errors included, is dropped. A failed or absent ffmpeg shows up as
    // an empty file, which the two assertions below turn into a clear message.
    const auto made = [&](const std::string &name, const std::string &ffmpeg_args) {
        const fs::path out = scratch.path / name;
        test::command_output("ffmpeg -hide_banner -loglevel error -y " + ffmpeg_args + " " +
                             test::shell_quoted(out.string()) + " 2>&1");
        return file_bytes(out);
    };
    const std::string wav = made("tone.wav", "-f lavfi -i sine=frequency=440:duration=0.1");
    const std::string mp4 = made("clip.mp4", "-f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v mpeg4 -brand mp42");
    ASSERT_FALSE(wav.empty()) << "ffmpeg made no WAV";
    ASSERT_FALSE(mp4.empty()) << "ffmpeg made no MP4";

    // An MPEG frame header (layer III, 128 kbit/s, 44.1 kHz) repeated as a stream of frames.
    std::string frames;
    for (int i = 0; i < 8; i++) {
        // A frame of this kind without padding is 144 * 128000 / 44100 = 417.9 bytes, cut to 417.
        // With that length each header starts exactly where the frame before it ends, so a reader
        // stepping from frame to frame finds all eight.
        std::string frame(417, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\x64';
        frames += frame;
    }
    // Ten bytes of tag header whose size field is zero, so the first audio frame follows at offset
    // 10. The explicit length keeps the zero bytes in the string.
    const std::string id3 = std::string("ID3\x03\0\0\0\0\0\0", 10) + frames;
    // A movie header (frame rectangle, rate, count), plain and zlib-compressed.
    const std::string movie("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00\x00\x18\x01\x00", 13);
    // The length field counts the whole file: 8 bytes of header and 13 of movie make 21, or 0x15.
    const std::string swf = std::string("FWS\x0A\x15\0\0\0", 8) + movie;
    // The length field still gives the unpacked size, 8 + 13 = 21. The zlib stream happens to be
    // 21 bytes long as well, so the file itself is 29 bytes.
    const std::string cws = std::string("CWS\x0A\x15\0\0\0", 8) +
                            std::string("\x78\x9C\xAB\x60\x60\x8D\x67\x60\xE0\x5F\xC0\xC0\x20\xC1\xC8\x00\x00\x0E\x85\x01\xA5", 21);
    // The first byte after each signature line is a frame header that fixes the frame's size: 0x3C
    // takes 31 more bytes here, and 0x04 takes 17 in the wideband sample. Each sample therefore
    // holds one complete frame.
    const std::string amr = std::string("#!AMR\n") + std::string("\x3C", 1) + std::string(31, '\0');
    const std::string amr_wb = std::string("#!AMR-WB\n") + std::string("\x04", 1) + std::string(17, '\0');

    struct row {
        const char *label;
        std::string bytes;
        std::u16string name;
        const char *type;
        std::int32_t confidence;
        // What `file --mime-type` answers for the bytes, when libmagic knows the format.
        std::vector<std::string> magic;
    };
    // Rows without a name test the data alone. The mixed case in Page.HTM and game.Swf shows that
    // extensions are compared without regard to case, and the two ringing tone rows hold the same
    // four bytes, so only the extension can tell them apart.
    const std::vector<row> rows = {
        {"WAV", wav, u"", "audio/wav", epoc::confidence_certain, {"audio/x-wav", "audio/wav"}},
        {"MP4", mp4, u"clip.mp4", "video/mp4", epoc::confidence_probable, {"video/mp4"}},
        {"MP3 with ID3", id3, u"", "audio/mpeg", epoc::confidence_probable, {"audio/mpeg"}},
        {"MP3 frames", frames, u"", "audio/mpeg", epoc::confidence_probable, {"audio/mpeg"}},
        {"SWF", swf, u"", "application/x-shockwave-flash", epoc::confidence_probable,
            {"application/x-shockwave-flash"}},
        {"compressed SWF", cws, u"", "application/x-shockwave-flash", epoc::confidence_probable,
            {"application/x-shockwave-flash"}},
        {"AMR", amr, u"", "audio/amr", epoc::confidence_certain, {"audio/amr"}},
        {"AMR-WB", amr_wb, u"", "audio/amr-wb", epoc::confidence_certain, {}},
        // The name decides, and the data is not read.
        {"HTML by name", "RIFF....WAVE", u"C:\\Page.HTM", "text/html", epoc::confidence_probable, {}},
        {"XML by name", "", u"feed.xml", "text/xml", epoc::confidence_probable, {}},
        {"SWF by name", "nothing", u"game.Swf", "application/x-shockwave-flash", epoc::confidence_probable, {}},
        // A ringing tone only under its own extension.
        {"ringing tone", std::string("\x02\x4A\0\0", 4), u"Tone.rng", "application/vnd.nokia.ringing-tone",
            epoc::confidence_probable, {}},
        {"ringing tone bytes elsewhere", std::string("\x02\x4A\0\0", 4), u"Tone.bin", "application/octet-stream",
            epoc::confidence_probable, {}},
        {"short unknown", "ab", u"", "application/octet-stream", epoc::confidence_probable, {}},
        {"empty", "", u"", "application/octet-stream", epoc::confidence_probable, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        const epoc::data_recognition_result result = recognise(r.bytes, r.name);
        EXPECT_EQ(result.type.type(), r.type);
        EXPECT_EQ(result.confidence, r.confidence);
        // The recogniser names the type in text and leaves its UID at zero. The text is a
        // descriptor inside the record: the top four bits of the header give its kind, the other
        // 28 its length.
        EXPECT_EQ(result.type.uid, 0u);
        EXPECT_EQ(result.type.max_length, 256u);
        EXPECT_EQ(result.type.header >> 28, 3u);
        // Rows with no libmagic answers skip this check. Where there are several, any one passes,
        // since the same format can go by more than one name.
        if (!r.magic.empty()) {
            const fs::path sample = scratch.path / "sample.bin";
            // The stream is a temporary, closed at the end of the statement, so the bytes are on
            // disk before the command reads them. Each row overwrites the same file, and its
            // neutral extension gives no hint.
            std::ofstream(sample, std::ios::binary) << r.bytes;
            const std::string magic =
                trimmed(test::command_output("file -b --mime-type " + test::shell_quoted(sample.string())));
            EXPECT_NE(std::find(r.magic.begin(), r.magic.end(), magic), r.magic.end()) << "libmagic says " << magic;
        }
    }
}

TEST(applist_document, wildcards_match_as_fnmatch_does) {
    struct pair {
        const char *declared;
        const char *wanted;
    };
    // Patterns are tried in both directions, so a wanted type may hold the wildcard too. Dots,
    // brackets, plus signs, ^ and $ must count as plain characters: a.b does not match axb, as it
    // would in a regular expression.
    const std::vector<pair> pairs = {{"image/*", "image/png"}, {"image/png", "image/*"}, {"image/*", "Image/png"},
        {"*", ""}, {"", "*"}, {"audio/?av", "audio/wav"}, {"audio/?av", "audio/wave"}, {"a*b*c", "axxbyyc"},
        {"a*b*c", "axxbyy"}, {"video/mp4", "video/mp4"}, {"video/MP4", "video/mp4"}, {"*/*", "text/x.y+z"},
        {"te?t/(html)", "text/(html)"}, {"a.b", "axb"}, {"a^b$", "a^b$"}, {"?", ""}, {"**", "x"},
        {"image/", "image/*"}};
    scratch_folder scratch("applist-fnmatch");
    const fs::path script = scratch.path / "pairs.py";
    {
        std::ofstream out(script);
        // The script answers 1 for equal strings before it tries any pattern, so a pair that is
        // both equal and matching counts as exact. It uses fnmatchcase, which keeps case
        // significant on every platform: video/MP4 and video/mp4 give 0.
        out << "import fnmatch\npairs = [\n";
        for (const pair &p : pairs) {
            out << "  (" << std::quoted(p.declared) << ", " << std::quoted(p.wanted) << "),\n";
        }
        out << "]\nfor d, w in pairs:\n"
               "    print(1 if d == w else 2 if fnmatch.fnmatchcase(w, d) or fnmatch.fnmatchcase(d, w) else 0)\n";
    }
    const std::string answers = test::command_output("python3 " + test::shell_quoted(script.string()));
    // Each pair prints one digit and a newline, so 18 pairs make 36 characters and the digit for
    // pair i sits at 2 * i. A script that stops early fails here, with its output shown, before
    // anything is indexed.
    ASSERT_EQ(answers.size(), 2 * pairs.size()) << answers;
    for (std::size_t i = 0; i < pairs.size(); i++) {
        SCOPED_TRACE(std::string(pairs[i].declared) + " against " + pairs[i].wanted);
        const service::data_type_match expected = answers[2 * i] == '1'   ? service::data_type_match::exact
                                                  : answers[2 * i] == '2' ? service::data_type_match::wildcard
                                                                          : service::data_type_match::none;
        EXPECT_EQ(service::match_data_type(pairs[i].declared, pairs[i].wanted), expected);
    }
}

TEST(applist_document, application_for_a_type_by_priority) {
    applist_client c;
    c.add(handler(0x101, {{10, "image/*"}}));
    c.add(handler(0x102, {{10, "image/*"}}));
    // Two patterns at 10 count 9: the earlier registration wins among them.
    EXPECT_EQ(c.server->find_app_for_data_type("image/png", 7), 0x101u);
    // An exact match keeps its full 10 and so beats the two wildcard handlers, although it was
    // added last.
    c.add(handler(0x103, {{10, "image/png"}}));
    EXPECT_EQ(c.server->find_app_for_data_type("image/png", 7), 0x103u);
    // No handler: the default.
    EXPECT_EQ(c.server->find_app_for_data_type("text/plain", 7), 7u);
    // The first matching type of a registration is the one that counts.
    c.add(handler(0x104, {{1, "video/*"}, {50, "video/mp4"}}));
    c.add(handler(0x105, {{5, "video/mp4"}}));
    EXPECT_EQ(c.server->find_app_for_data_type("video/mp4", 0), 0x105u);
    // 0xFFF9 keeps its worth on a wildcard match; another high priority wraps as 16 bits.
    c.add(handler(0x106, {{0xFFF9, "audio/*"}}));
    c.add(handler(0x107, {{0xFFF9 - 1, "audio/wav"}}));
    EXPECT_EQ(c.server->find_app_for_data_type("audio/wav", 0), 0x106u);
    // One less for the wildcard makes -32768 into -32769, which as a signed 16-bit number is
    // 32767. The handler is therefore found, and the default of 3 is not used.
    c.add(handler(0x108, {{-32768, "text/*"}}));
    EXPECT_EQ(c.server->find_app_for_data_type("text/plain", 3), 0x108u);

    // Through the session: a 268-byte data type, its UID as the default.
    epoc::data_type type;
    type.set_type("image/png");
    const std::uint32_t in = c.client.buffer8(std::string(reinterpret_cast<const char *>(&type), sizeof(type)), 272);
    std::uint32_t out = c.reply(4);
    ASSERT_EQ(c.send(14, test::ipc_args(in, out, 0, 0, test::desc8_arg(0) | test::des8_arg(1))), 0);
    // UID 0x103 as four little-endian bytes, the same winner as in the direct call above.
    EXPECT_EQ(c.bytes(out), std::string("\x03\x01\0\0", 4));
    // Four bytes too many: 268 + 4 = 272 fits the buffer, but the request accepts a record of its
    // exact size only.
    const std::uint32_t long_in =
        c.client.buffer8(std::string(reinterpret_cast<const char *>(&type), sizeof(type)) + "xxxx", 272);
    EXPECT_EQ(c.send(14, test::ipc_args(long_in, out, 0, 0, test::desc8_arg(0) | test::des8_arg(1))), -6);
    // Here the record has the right size but the text inside claims 300 characters, more than its
    // 256-character maximum. The server has to check this inner length before it reads the text.
    type.header = (3u << 28) | 300;
    const std::uint32_t bad_length =
        c.client.buffer8(std::string(reinterpret_cast<const char *>(&type), sizeof(type)), 272);
    EXPECT_EQ(c.send(14, test::ipc_args(bad_length, out, 0, 0, test::desc8_arg(0) | test::des8_arg(1))), -6);
}

TEST(applist_document, supported_types_list_as_a_reader_decodes_it) {
    applist_client c;
    EXPECT_EQ(c.send(31), 195);
    // One byte short of the 195 just reported. The request must refuse and leave the buffer empty,
    // not write a cut-off list.
    std::uint32_t out = c.reply(194);
    EXPECT_EQ(c.send(32, test::ipc_args(out, 0, 0, 0, test::des8_arg(0))), -9);
    EXPECT_TRUE(c.bytes(out).empty());
    out = c.reply(300);
    ASSERT_EQ(c.send(32, test::ipc_args(out, 0, 0, 0, test::des8_arg(0))), 0);
    const std::string block = c.bytes(out);
    ASSERT_EQ(block.size(), 195u);

    // A compact count: one byte v << 1 below 64, two bytes (v << 2) | 1 below 8192, else four.
    scratch_folder scratch("applist-types");
    // The decoder checks the layout independently of the server's own writer. Each text is led by
    // a count of twice its length plus one: nine characters give 19, stored as the single byte 38,
    // while 34 characters give 69, which needs two bytes, (69 << 2) | 1 = 277. Bytes left at the
    // end stop the script.
    std::ofstream(scratch.path / "types.bin", std::ios::binary) << block;
    const std::string decoded = test::command_output("python3 -c " + test::shell_quoted(R"(
import sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def count():
    global pos
    b = data[pos]
    if b & 1 == 0:
        pos += 1
        return b >> 1
    if b & 2 == 0:
        v = int.from_bytes(data[pos:pos + 2], 'little') >> 2
        pos += 2
        return v
    v = int.from_bytes(data[pos:pos + 4], 'little') >> 3
    pos += 4
    return v
n = count()
for _ in range(n):
    c = count()
    assert c & 1 == 1, 'not an 8-bit text'
    print(data[pos:pos + (c >> 1)].decode('ascii'))
    pos += c >> 1
assert pos == len(data), 'bytes left over'
)") + " " + test::shell_quoted((scratch.path / "types.bin").string()));
    std::string expected;
    // Built in the order of the server's own table, one type to a line as the script prints them,
    // so a missing, extra or moved type fails the comparison.
    for (const std::string_view type : service::supported_mime_types()) {
        expected += std::string(type) + "\n";
    }
    EXPECT_EQ(decoded, expected);

    // Level -3 writes the size into argument 0; level -1 answers it as the status.
    applist_client old(epoc6);
    out = old.reply(4);
    ASSERT_EQ(old.send(22, test::ipc_args(out, 0, 0, 0, test::des8_arg(0))), 0);
    // 0xC3 is 195, the same size as the later level reports.
    EXPECT_EQ(old.bytes(out), std::string("\xC3\0\0\0", 4));
    applist_client level_1(epoc81a);
    EXPECT_EQ(level_1.send(23), 195);
}

TEST(applist_document, app_for_document_by_level_and_setting) {
    struct row {
        epocver version;
        std::int32_t opcode;
        const char16_t *path;
        bool mime_detection;
        const char *type;
    };
    const std::vector<row> rows = {
        {epoc94, 26, u"C:\\Music\\Song.mp3", true, "MP3"},
        {epoc94, 26, u"C:\\Music\\Song", true, "UNK"},
        {epoc94, 26, u"C:\\Game.SWF", true, "application/x-shockwave-flash"},
        {epoc94, 26, u"C:\\Music\\Song.mp3", false, ""},
        {epoc80, 17, u"C:\\Music\\Song.mp3", true, "MP3"},
        {epoc80, 17, u"C:\\Music\\Song", false, ""},
        {epoc6, 16, u"C:\\Music\\Song.mp3", true, "MP3"},
        {epoc6, 16, u"C:\\Music\\Song", true, "UNK"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.version) + " " + std::string(r.type));
        applist_client c(r.version);
        // Set after the session has connected, so the rows that differ only in this setting pass
        // only if the server reads it later than that.
        c.client.machine.conf.mime_detection = r.mime_detection;
        c.add(handler(0x201, {{10, "MP3"}}));
        const std::uint32_t path = c.client.buffer16(r.path, 64);
        epoc::data_type type;
        // Starts at a value that is not expected, so the zero checked below must have come from
        // the reply.
        std::uint32_t uid = 0xFFFFFFFF;
        // The older levels answer in two buffers, 4 bytes of UID and 268 of type. The later ones
        // pack both into one record of 4 + 268 = 272 bytes.
        if (r.version <= epoc70) {
            const std::uint32_t uid_out = c.reply(4);
            const std::uint32_t type_out = c.reply(268);
            ASSERT_EQ(c.send(r.opcode, test::ipc_args(path, uid_out, type_out, 0,
                                           test::des16_arg(0) | test::des8_arg(1) | test::des8_arg(2))),
                0);
            std::memcpy(&uid, c.bytes(uid_out).data(), 4);
            ASSERT_EQ(c.bytes(type_out).size(), sizeof(type));
            std::memcpy(&type, c.bytes(type_out).data(), sizeof(type));
        } else {
            const std::uint32_t out = c.reply(272);
            // The path and the reply trade places between levels, and the descriptor flags must
            // move with them, since they tell the server which arguments are descriptors and
            // whether the text is 8-bit or 16-bit.
            const kernel::ipc_arg args = r.version == epoc80
                                             ? test::ipc_args(path, out, 0, 0, test::des16_arg(0) | test::des8_arg(1))
                                             : test::ipc_args(out, 0, path, 0, test::des8_arg(0) | test::des16_arg(2));
            ASSERT_EQ(c.send(r.opcode, args), 0);
            epoc::app_for_document answer;
            ASSERT_EQ(c.bytes(out).size(), sizeof(answer));
            std::memcpy(&answer, c.bytes(out).data(), sizeof(answer));
            uid = answer.uid;
            type = answer.type;
        }
        // The extension's type names no application: it is only reported.
        EXPECT_EQ(uid, 0u);
        EXPECT_EQ(type.type(), r.type);
    }
    // A path that is not there: the argument error.
    applist_client c;
    EXPECT_EQ(c.send(26, test::ipc_args(c.reply(272), 0, 0, 0, test::des8_arg(0))), -6);
}

TEST(applist_document, recognition_requests) {
    applist_client c;
    c.add(handler(0x301, {{10, "audio/*"}}));
    // Sixteen bytes, no more than the RIFF header and the start of the format chunk. That is
    // already enough for a certain answer.
    const std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    const std::uint32_t data = c.client.buffer8(wave, 16);
    std::uint32_t out = c.reply(272);
    ASSERT_EQ(c.send(10, test::ipc_args(out, 0, data, 0, test::des8_arg(0) | test::desc8_arg(2))), 0);
    epoc::data_recognition_result result;
    ASSERT_EQ(c.bytes(out).size(), sizeof(result));
    std::memcpy(&result, c.bytes(out).data(), sizeof(result));
    EXPECT_EQ(result.type.type(), "audio/wav");
    EXPECT_EQ(result.confidence, epoc::confidence_certain);

    // The document's executable: the recognised type's handler.
    const std::uint32_t exe = c.client.buffer16(u"", 64);
    const std::uint32_t name = c.client.buffer16(u"", 64);
    const std::uint32_t doc = c.client.buffer16(u"tone.dat", 16);
    ASSERT_EQ(c.send(19, test::ipc_args(exe, name, doc, data,
                             test::des16_arg(0) | test::des16_arg(1) | test::des16_arg(2) | test::desc8_arg(3))),
        0);
    EXPECT_EQ(c.client.contents<char16_t>(name), u"C:\\sys\\bin\\handler.exe");
    // No handler for octet streams, and no registration of UID 0.
    const std::uint32_t other = c.client.buffer8("zz", 2);
    EXPECT_EQ(c.send(19, test::ipc_args(exe, name, doc, other,
                             test::des16_arg(0) | test::des16_arg(1) | test::des16_arg(2) | test::desc8_arg(3))),
        -1);

    // Handles that name no file server session or file.
    EXPECT_EQ(c.send(11, test::ipc_args(out, 0x1234, 1, 0, test::des8_arg(0))), -6);
    EXPECT_EQ(c.send(27, test::ipc_args(out, 0, 0x1234, 1, test::des8_arg(0))), -6);
}
