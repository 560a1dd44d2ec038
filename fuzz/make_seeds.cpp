// Writes the seed corpora of the fuzz targets, one folder per target, made with
// the system's own encoders (and libarchive's writers) so that the seeds are
// well-formed inputs; a few hostile ones stand beside them. The ROM and ELF
// targets replay the images the tests build as well.

#include "common/base64.h"
#include "common/chunkyseri.h"
#include "common/flate.h"
#include "common/host_fs.h"
#include "common/path.h"
#include "common/rle.h"
#include "common/scsu.h"
#include "config/app_settings.h"
#include "config/keybind.h"
#include "config/state.h"
#include "services/bluetooth/protocols/mdns_message.h"
#include "guest_pointers_input.h"
#include "support/big_inputs.h"
#include "support/rar_archive.h"
#include "support/sevenzip_archive.h"
#include "support/xz_index.h"
#include "svc_input.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <locale.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

void write_seed(const fs::path &folder, int index, const bytes &data) {
    fs::create_directories(folder);
    std::ofstream out(folder / ("seed" + std::to_string(index)), std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes text_bytes(const std::string &s) {
    return {s.begin(), s.end()};
}

bytes utf16(const std::u16string &s) {
    bytes out;
    for (const char16_t u : s) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// Central repositories: text files of every section and value type (one as UTF-16 with its
// mark), and binary files of versions 0 and 3 laid out field by field.
void put_word(bytes &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

bytes cre_file(std::uint8_t version) {
    bytes out;
    for (const std::uint32_t word : {0x10000037u, 0u, 0x10202BE9u, 0xCC776985u, 20u}) {
        put_word(out, word);
    }
    out.push_back(version);
    put_word(out, 0x1234);
    if (version > 2) {
        out.push_back(1);
    }
    put_word(out, 0x1234);
    const bytes pass_policy = {0x22, 1, 0, 0, 0, 0, 0, 0, 0};
    put_word(out, 1);
    for (const std::uint32_t word : {0x10u, 0x20u, 0u}) {
        put_word(out, word);
    }
    for (int i = 0; i < 2; i++) {
        out.insert(out.end(), pass_policy.begin(), pass_policy.end());
    }
    put_word(out, 0);
    for (int i = 0; i < 2; i++) {
        out.insert(out.end(), pass_policy.begin(), pass_policy.end());
    }
    if (version > 1) {
        put_word(out, 0);
        put_word(out, 0);
    }
    put_word(out, 0x10);
    put_word(out, 1);
    for (const std::uint32_t word : {0x100u, 0x1FFu, 0u, 0x20u}) {
        put_word(out, word);
    }
    for (int i = 0; i < 8; i++) {
        out.push_back(static_cast<std::uint8_t>(i));
    }
    put_word(out, 3);
    put_word(out, 1);
    put_word(out, 0);
    out.push_back(0);
    put_word(out, 0xFFFFFFFF);
    put_word(out, 2);
    put_word(out, 0);
    out.push_back(1);
    for (int i = 0; i < 8; i++) {
        out.push_back(i == 7 ? 0x3F : 0);
    }
    put_word(out, 3);
    put_word(out, 0);
    out.push_back(2);
    const std::string text = "text";
    out.push_back(static_cast<std::uint8_t>((text.size() * 2 + 1) * 2));
    out.insert(out.end(), text.begin(), text.end());
    if (version > 0) {
        put_word(out, 1);
        put_word(out, 0x55);
    }
    return out;
}

// Haptics packet scripts: each packet behind its length and a time step.
void haptics_seeds(const fs::path &folder) {
    const auto word = [](bytes &out, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const auto packet = [](bytes &script, std::uint8_t step, const bytes &p) {
        script.push_back(static_cast<std::uint8_t>(p.size()));
        script.push_back(step);
        script.insert(script.end(), p.begin(), p.end());
    };
    bytes open = {18, 0};
    word(open, 1);
    const auto play = [&](std::uint16_t type, std::uint32_t duration, std::uint8_t kind, std::uint32_t period) {
        bytes p = {static_cast<std::uint8_t>(type), 0};
        word(p, 1);
        word(p, duration);
        word(p, 6000);
        p.push_back(kind);
        for (const std::uint32_t v : {period, 10u, 100u, 10u, 100u}) {
            word(p, v);
        }
        return p;
    };
    const auto effect = [&](std::uint16_t type, std::uint32_t handle) {
        bytes p = {static_cast<std::uint8_t>(type), 0};
        word(p, handle);
        word(p, 1);
        return p;
    };
    bytes strength = {16, 0};
    word(strength, 1);
    word(strength, 3);
    strength.push_back(1);
    strength.push_back(4);
    word(strength, 5000);
    bytes capability = {9, 0, 1};
    word(capability, 2);
    word(capability, 9);

    bytes plays;
    packet(plays, 0, open);
    packet(plays, 1, strength);
    packet(plays, 2, play(28, 1000, 0, 0));
    packet(plays, 3, effect(25, 1));
    packet(plays, 9, effect(26, 1));
    packet(plays, 40, effect(27, 1));
    packet(plays, 1, play(29, 0x7FFFFFFF, 1, 5));
    write_seed(folder, 0, plays);
    bytes queries;
    packet(queries, 0, open);
    packet(queries, 0, capability);
    packet(queries, 0, effect(7, 3));
    bytes close = {19, 0};
    word(close, 1);
    packet(queries, 0, close);
    packet(queries, 0, open);
    write_seed(folder, 1, queries);
}

void cenrep_seeds(const fs::path &folder) {
    const std::string full = "cenrep\nversion 1\nprotected\n[owner] 0x10\n[timestamp] 123 \n"
                             "[defaultmeta]\n0x10\n0x100 0x1FF 0x20\n0x2000000 mask = 0xFF000000 0x30\n"
                             "[platsec]\ncap_rd=AlwaysPass\n[main]\n1 int -12 0x5\n2 real 1.5\n"
                             "3 string \"a b\\t\"\n4 string8 'x'\n5 binary 00ff\n6 binary -\n# note\n";
    write_seed(folder, 0, bytes(full.begin(), full.end()));
    const std::string small = "CENREP\r\nVERSION 0x101\r\n[MAIN]\r\n0x10 int 0xFFFFFFFF\r\n[platsec]\r\n";
    write_seed(folder, 1, bytes(small.begin(), small.end()));
    bytes wide = {0xFF, 0xFE};
    for (const char c : full) {
        wide.push_back(static_cast<std::uint8_t>(c));
        wide.push_back(0);
    }
    write_seed(folder, 2, wide);
    write_seed(folder, 3, cre_file(0));
    write_seed(folder, 4, cre_file(3));
}

void write_texts(const fs::path &folder, const std::vector<std::string> &texts, int first = 0) {
    for (std::size_t i = 0; i < texts.size(); i++) {
        write_seed(folder, first + static_cast<int>(i), text_bytes(texts[i]));
    }
}

bytes file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct archive_item {
    const char *name;
    unsigned type;
    std::string data;
    const char *link = nullptr;
};

// An archive of the items in one of libarchive's formats, optionally with a hard link to the
// first file where the format keeps them.
bytes write_archive(int format, bool gzip, const std::vector<archive_item> &items, const char *hard_link,
    const char *compression = nullptr) {
    // Names are UTF-8: the writers convert them from the thread's locale, which must say so (a
    // zip writer then flags the names that are not ASCII, as zip tools do).
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(utf8);
    std::vector<char> out(1 << 16);
    std::size_t used = 0;
    ::archive *a = archive_write_new();
    archive_write_set_format(a, format);
    if (compression) {
        archive_write_set_format_option(a, "7zip", "compression", compression);
    }
    if (gzip) {
        archive_write_add_filter_gzip(a);
    }
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const archive_item &it : items) {
        ::archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, it.name);
        archive_entry_set_filetype(e, it.type);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(it.data.size()));
        if (it.link) {
            archive_entry_set_symlink(e, it.link);
        }
        archive_write_header(a, e);
        archive_write_data(a, it.data.data(), it.data.size());
        archive_entry_free(e);
    }
    if (hard_link) {
        ::archive_entry *h = archive_entry_new();
        archive_entry_set_pathname(h, hard_link);
        archive_entry_set_filetype(h, AE_IFREG);
        archive_entry_set_hardlink(h, items.at(1).name);
        archive_write_header(a, h);
        archive_entry_free(h);
    }
    archive_write_close(a);
    archive_write_free(a);
    uselocale(previous);
    return bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
}

// A zip whose files are packed with LZMA (method 14) as zip tools pack them: the LZMA version and
// properties at the start of each entry's data, the stream ending in its end marker. The
// properties claim `dictionary` bytes, whatever the stream was packed with: a decoder sized by
// that claim is what a reader must refuse past its bound. Packed with xz (method 95) instead,
// each entry is one xz stream, its index (when damaged) naming 4,095 blocks of no size before
// its one real block; or three streams of a third of the data each, with stream padding between
// them, the first stream's block (when raised) declaring a dictionary of 1 GiB.
enum class zip_packing { lzma, xz, xz_damaged, xz_streams, xz_streams_raised };

// One xz stream of the data, of one block.
std::string xz_stream_of(const std::string &data) {
    std::string stream(data.size() + 1024, '\0');
    std::size_t used = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t *>(data.data()),
            data.size(), reinterpret_cast<std::uint8_t *>(stream.data()), &used, stream.size()) != LZMA_OK) {
        return {};
    }
    stream.resize(used);
    return stream;
}
bytes zip_lzma(const std::vector<archive_item> &items, std::uint32_t dictionary, zip_packing packing = zip_packing::lzma) {
    bytes out;
    bytes directory;
    const auto le = [](bytes &to, std::uint64_t value, int count) {
        for (int i = 0; i < count; i++) {
            to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    for (const archive_item &it : items) {
        const std::string name = it.type == AE_IFDIR ? std::string(it.name) + "/" : std::string(it.name);
        bytes data;
        std::uint64_t method = 0;
        if (it.type != AE_IFDIR && packing != zip_packing::lzma) {
            method = 95;
            std::string stream = xz_stream_of(it.data);
            if (packing == zip_packing::xz_streams || packing == zip_packing::xz_streams_raised) {
                const std::size_t third = it.data.size() / 3;
                stream = xz_stream_of(it.data.substr(0, third));
                if (packing == zip_packing::xz_streams_raised && stream.size() > 24) {
                    // The block's LZMA2 property, and its header's CRC.
                    const std::size_t header = (static_cast<std::uint8_t>(stream[12]) + 1u) * 4;
                    const std::size_t filter = stream.find(std::string("\x21\x01", 2), 12);
                    if (filter + 2 < 12 + header - 4) {
                        stream[filter + 2] = 36;
                    }
                    const auto crc = static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef *>(stream.data() + 12), static_cast<uInt>(header - 4)));
                    for (int i = 0; i < 4; i++) {
                        stream[12 + header - 4 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
                    }
                }
                stream += std::string(4, '\0') + xz_stream_of(it.data.substr(third, third)) + std::string(8, '\0') +
                    xz_stream_of(it.data.substr(2 * third));
            }
            if (packing == zip_packing::xz_damaged) {
                ulmaro::test::xz_stream parts(stream);
                parts.records.insert(parts.records.begin(), 4095, {0, 1});
                stream = parts.bytes();
            }
            data.assign(stream.begin(), stream.end());
        } else if (it.type != AE_IFDIR) {
            method = 14;
            lzma_options_lzma options;
            lzma_lzma_preset(&options, 0);
            options.dict_size = 1 << 16;
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
            std::uint8_t properties[5];
            lzma_properties_encode(&filters[0], properties);
            std::memcpy(properties + 1, &dictionary, 4);
            data = {9, 20, 5, 0};
            data.insert(data.end(), properties, properties + 5);
            lzma_stream stream = LZMA_STREAM_INIT;
            if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
                return {};
            }
            bytes packed(it.data.size() + (1 << 16));
            stream.next_in = reinterpret_cast<const std::uint8_t *>(it.data.data());
            stream.avail_in = it.data.size();
            stream.next_out = packed.data();
            stream.avail_out = packed.size();
            while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {
            }
            packed.resize(stream.total_out);
            lzma_end(&stream);
            data.insert(data.end(), packed.begin(), packed.end());
        }
        const std::uint64_t crc = crc32(0, reinterpret_cast<const Bytef *>(it.data.data()), static_cast<uInt>(it.data.size()));
        const std::uint64_t offset = out.size();
        const auto common_fields = [&](bytes &to) {
            le(to, 63, 2);
            le(to, method ? 2 : 0, 2);
            le(to, method, 2);
            le(to, 0, 4);
            le(to, crc, 4);
            le(to, data.size(), 4);
            le(to, it.data.size(), 4);
            le(to, name.size(), 2);
            le(to, 0, 2);
        };
        le(out, 0x04034b50, 4);
        common_fields(out);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        le(directory, 0x02014b50, 4);
        le(directory, 63, 2);
        common_fields(directory);
        le(directory, 0, 2 + 2 + 2);
        le(directory, it.type == AE_IFDIR ? 0x10 : 0, 4);
        le(directory, offset, 4);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const std::uint64_t directory_at = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    le(out, 0x06054b50, 4);
    le(out, 0, 4);
    le(out, items.size(), 2);
    le(out, items.size(), 2);
    le(out, directory.size(), 4);
    le(out, directory_at, 4);
    le(out, 0, 2);
    return out;
}

// An archive in one of libarchive's formats with a folder, files, links, hostile names, names
// that are not ASCII and one longer than a bounded listing takes.
bytes make_archive(int format, bool gzip) {
    static const std::string long_name = "game/" + std::string(300, 'n');
    return write_archive(format, gzip,
        {{"game", AE_IFDIR, ""}, {"game/a.txt", AE_IFREG, "alpha"}, {"game\\b.bin", AE_IFREG, "\x01\x02\x03"},
            {"game/l", AE_IFLNK, "", "/etc"}, {"game/l/x", AE_IFREG, "through"}, {"../up.txt", AE_IFREG, "up"},
            {"/abs.txt", AE_IFREG, "abs"}, {"C:drive.txt", AE_IFREG, "drive"},
            {"game/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", AE_IFREG, "utf8"}, {long_name.c_str(), AE_IFREG, "long"}},
        "game/hard");
}

// A RAR archive of the items (folders and files; links are left out), written by the tests' own
// RAR writer: every file stored but the first, which the archive target decodes. In RAR 4 that one
// is packed, its filter program declaring `static_size` bytes of static data and a PPMd block
// claiming `ppmd_megabytes` MiB (none when 0) after it; in RAR 5 it is stored under a header
// claiming a dictionary of 128 KiB times 2 to the power `rar5_power`.
enum class rar_kind { rar4, rar5 };
bytes rar_archive(const std::vector<archive_item> &items, rar_kind kind, std::uint64_t static_size,
    std::uint32_t ppmd_megabytes = 0, std::uint32_t rar5_power = 0) {
    namespace rar = ulmaro::test::rar;
    std::size_t packed = 0;
    while (packed < items.size() && items[packed].type != AE_IFREG) {
        packed++;
    }
    std::vector<rar::rar4_entry> rar4;
    std::vector<rar::rar5_entry> rar5;
    for (std::size_t i = 0; i < items.size(); i++) {
        const archive_item &it = items[i];
        if (it.type != AE_IFDIR && it.type != AE_IFREG) {
            continue;
        }
        const bool directory = it.type == AE_IFDIR;
        if (kind == rar_kind::rar5) {
            rar5.push_back({it.name, it.data, it.data.size(), i == packed ? rar5_power : 0, 0, directory});
            continue;
        }
        if (i != packed) {
            rar4.push_back({it.name, it.data, it.data, UINT64_MAX, 0x30, directory});
            continue;
        }
        rar::lz_stream s;
        s.tables();
        for (const char c : it.data) {
            s.literal(static_cast<std::uint8_t>(c));
        }
        s.match(8, 1);
        rar::filter_record f;
        f.static_size = static_size;
        s.filter(f);
        s.end_block(true, ppmd_megabytes != 0);
        if (ppmd_megabytes != 0) {
            s.ppmd_block(ppmd_megabytes, std::string("\x3C\x91\x07\xE2\x55\x18", 6));
        }
        rar4.push_back({it.name, s.packed(), s.unpacked()});
    }
    const std::string out = kind == rar_kind::rar5 ? rar::rar5_archive(rar5) : rar::rar4_archive(rar4);
    return bytes(out.begin(), out.end());
}

// An N-Gage game card: a root folder holding system/apps/<game>/ with the game's executable and
// registration (UID1 0x10000037, then the caption) and system/libs; hostile names beside them
// when asked for. A 7z card may be packed (LZMA, LZMA2, PPMd), a zip card packed with LZMA
// claiming a dictionary, and a RAR 4 card packed with a filter program declaring static data.
bytes make_game_card(int format, bool hostile, const char *compression = nullptr, std::uint32_t dictionary = 0,
    std::uint64_t rar_static_size = 0) {
    const std::string registration = std::string("\x37\x00\x00\x10", 4) + std::string(4, '\0') +
        std::string("\x01\x5A\x00\x10", 4) + std::string(4, '\0') + "Fuzzed Game";
    std::vector<archive_item> items = {{"MyCard", AE_IFDIR, ""}, {"MyCard/System", AE_IFDIR, ""},
        {"MyCard/System/Apps", AE_IFDIR, ""}, {"MyCard/System/Apps/Game", AE_IFDIR, ""},
        {"MyCard/System/Apps/Game/Game.app", AE_IFREG, "not an image"},
        {"MyCard/System/Apps/Game/Game.aif", AE_IFREG, registration},
        {"MyCard/System/Libs/game.dll", AE_IFREG, "library"}, {"MyCard/readme.txt", AE_IFREG, "card"},
        {"Other/x.txt", AE_IFREG, "other"}};
    // A name that is not ASCII; hostile cards add names that leave the card, a link, and a name
    // longer than the phone holds.
    items.push_back({"MyCard/Donn\xc3\xa9\x65s/caf\xc3\xa9.txt", AE_IFREG, "utf8"});
    static const std::string long_name = "MyCard/" + std::string(300, 'n') + ".txt";
    if (hostile) {
        items.push_back({"MyCard/System/Apps/../../../../escape.txt", AE_IFREG, "up"});
        items.push_back({"/MyCard/abs.txt", AE_IFREG, "abs"});
        items.push_back({"MyCard/System/l", AE_IFLNK, "", "/etc"});
        items.push_back({long_name.c_str(), AE_IFREG, "long"});
    }
    if (dictionary != 0) {
        return zip_lzma(items, dictionary);
    }
    if (rar_static_size != 0) {
        return rar_archive(items, rar_kind::rar4, rar_static_size);
    }
    return write_archive(format, false, items, nullptr, compression);
}

// A plain state as objects write it, for the serializer target.
bytes serialized_state(std::int16_t version, const std::string &text, const std::u16string &units) {
    std::uint32_t word = 0x11223344;
    std::uint64_t wide = 0x5566778899AABBCCull;
    std::uint8_t byte = 7;
    std::string copy = text;
    std::u16string units_copy = units;
    std::string second = "second";
    const auto absorb_all = [&](common::chunkyseri &s) {
        s.expect("rec", 3);
        s.absorb(version);
        s.absorb(word);
        s.absorb(wide);
        s.absorb_string(copy);
        s.absorb_u16string(units_copy);
        s.do_marker("middle", 0xC0DE);
        s.absorb(byte);
        s.absorb_string(second);
    };
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb_all(measure);
    bytes out(measure.used_size());
    common::chunkyseri writer(out.data(), out.size(), common::chunkyseri_mode::writing);
    absorb_all(writer);
    return out;
}

// The files the configuration writes for a state with hosts, friends, a password and bindings.
void configuration_seeds(const fs::path &root) {
    const fs::path work = root / "config-work";
    fs::create_directories(work);
    common::set_base_directory(common::host_path(work.string()));
    config::state s;
    s.hosts = {{"a.example", "10.0.0.1"}, {"*.games.example", "[::1]:8080"}};
    s.friends = {{"192.168.0.7", 35689}};
    s.btnet_password = "pass";
    config::keybind key;
    key.source.type = "key";
    key.source.data.keycode = 42;
    key.target = 7;
    config::keybind pad;
    pad.source.type = "controller";
    pad.source.data.button = {0, 3};
    pad.target = 9;
    config::keybind other;
    other.source.type = "wheel";
    s.keybinds = {key, pad, other};
    s.serialize(true);
    write_seed(root / "config", 0, file_bytes(work / "config.yml"));
    write_seed(root / "keybind", 0, file_bytes(work / "bindings/default.yml"));
    config::app_settings settings(s);
    config::app_setting record;
    record.screen_upscale = 2.5f;
    record.filter_shader_path = "shaders/crt.glsl";
    settings.update_setting(0xABC, record);
    write_seed(root / "app_settings", 0, file_bytes(work / "compat/ABC.yml"));
    common::set_base_directory(common::host_path());
    fs::remove_all(work);
}

// A gateway's device description in the form the UPnP device architecture gives it.
const char *gateway_description = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>gateway</friendlyName>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
)";

} // namespace

// A little-endian word, and parts joined, for command payloads.
bytes word(std::uint32_t value) {
    return bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A window-server command record: header, handle when given ("SELF" stands for the client's
// own handle in the fuzz target), payload.
void ws_record(bytes &out, std::uint16_t opcode, const char *handle, const bytes &payload = {}) {
    const std::uint32_t header = opcode | (handle ? 0x8000u : 0u) | static_cast<std::uint32_t>(payload.size()) << 16;
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
    }
    if (handle) {
        out.insert(out.end(), handle, handle + 4);
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

// Records of the file server target: request, flags, maximum and current length, overhang
// past the memory's end, length and position.
void fs_request_seeds(const fs::path &folder) {
    const auto record = [](bytes &out, std::uint8_t request, std::uint8_t flags, std::uint16_t max,
                            std::uint16_t length, std::uint16_t overhang, std::int32_t count, std::int32_t position) {
        const std::uint16_t halves[3] = {max, length, overhang};
        out.push_back(request);
        out.push_back(flags);
        const auto *h = reinterpret_cast<const std::uint8_t *>(halves);
        out.insert(out.end(), h, h + 6);
        const auto *c = reinterpret_cast<const std::uint8_t *>(&count);
        out.insert(out.end(), c, c + 4);
        const auto *p = reinterpret_cast<const std::uint8_t *>(&position);
        out.insert(out.end(), p, p + 4);
    };
    bytes plain;
    record(plain, 1, 0, 64, 64, 0, 64, 0);
    record(plain, 0, 0, 64, 0, 0, 32, 16);
    record(plain, 0, 1, 64, 0, 0, 32, -1);
    record(plain, 2, 0, 128, 0, 0, 100, 250);
    record(plain, 3, 0, 512, 0, 0, 0, 0);
    write_seed(folder, 0, plain);
    bytes edges;
    record(edges, 0, 2, 4096, 0, 1, 4096, 0);
    record(edges, 1, 2, 300, 300, 8, 300, 100);
    record(edges, 2, 2, 200, 0, 4, 200, 0);
    record(edges, 3, 2, 100, 0, 2, 0, 0);
    record(edges, 1, 4, 8, 8, 0, 8, 0x3FFFFFFF);
    record(edges, 0, 4, 16, 0, 0, -1, -2);
    write_seed(folder, 1, edges);
    // The session path (4): with room, too short, and with data ending at the memory's last bytes.
    bytes answers;
    record(answers, 4, 0, 64, 0, 0, 0, 0);
    record(answers, 4, 0, 8, 3, 0, 0, 0);
    record(answers, 4, 2, 32, 0, 24, 0, 0);
    write_seed(folder, 2, answers);
}

// Records of the pooled descriptors' target: operation, then three argument bytes (see
// fs_descriptors_fuzz.cpp: 0 open, 1 close, 2 read, 3 write, 4 seek, 5 remove, 6 move, 7 move the
// folder, 8 tell, 9 size).
void fs_descriptor_seeds(const fs::path &folder) {
    bytes crowd;
    // Every name opened to write, written and read back by turns, past the pool of four.
    for (std::uint8_t name = 0; name < 7; name++) {
        const std::uint8_t more[] = {0, name, 2, 0, 3, name, 20, 'a', 4, name, 3, 0, 2, name, 10, 0, 8, name, 0, 0};
        crowd.insert(crowd.end(), std::begin(more), std::end(more));
    }
    for (std::uint8_t slot = 0; slot < 7; slot++) {
        const std::uint8_t more[] = {2, slot, 5, 0, 3, slot, 7, 'b', 9, slot, 0, 0, 8, slot, 0, 0};
        crowd.insert(crowd.end(), std::begin(more), std::end(more));
    }
    write_seed(folder, 0, crowd);
    // Files removed, replaced and moved while open, the folder moved under them.
    const bytes moves = {0, 0, 2, 0, 3, 0, 30, 'x', 0, 1, 3, 0, 3, 1, 9, 'y', 0, 3, 2, 0, 3, 2, 12, 'z', 5, 0, 0, 0,
        6, 1, 0, 0, 7, 0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 4, 0, 4, 0, 2, 0, 40, 0, 4, 1, 0, 0, 2, 1, 40, 0,
        4, 2, 0, 0, 2, 2, 40, 0, 5, 1, 0, 0, 5, 2, 0, 0, 7, 0, 0, 0, 2, 3, 40, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    write_seed(folder, 1, moves);
}

// Glyph requests of both sessions at both sizes, enough huge ones to fill the shared heap, with
// the guest's writes and sessions ending between them.
void glyph_cache_seeds(const fs::path &folder) {
    const auto op = [](bytes &out, std::uint8_t operation, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        out.insert(out.end(), {operation, a, b, c});
    };
    bytes fill;
    for (std::uint8_t i = 0; i < 60; i++) {
        op(fill, 1, i, 0, 0);
        op(fill, 0x81, i, 0, 0);
    }
    for (std::uint8_t i = 0; i < 20; i++) {
        op(fill, 0, i, 0, 0);
        op(fill, 0x80, i, 1, 1);
    }
    write_seed(folder, 0, fill);
    bytes scribbled;
    for (std::uint8_t i = 0; i < 40; i++) {
        op(scribbled, (i & 1) ? 0x81 : 1, i, 0, 0);
        op(scribbled, (i & 1) ? 0x82 : 2, i % 4, i, static_cast<std::uint8_t>(i * 7));
    }
    op(scribbled, 3, 0, 0, 0);
    op(scribbled, 0x83, 0, 0, 0);
    for (std::uint8_t i = 0; i < 20; i++) {
        op(scribbled, 1, i, 0, 0);
        op(scribbled, 0x81, i, 0, 0);
    }
    write_seed(folder, 1, scribbled);
    // Glyph indices 512 apart share a slot in both modes.
    bytes colliding;
    for (std::uint8_t i = 0; i < 20; i++) {
        op(colliding, 1, i, 0, 1);
        op(colliding, 1, i, 2, 1);
        op(colliding, 0x81, i, 0, 1);
        op(colliding, 0x81, i, 2, 1);
    }
    write_seed(folder, 2, colliding);
}

void window_command_seeds(const fs::path &folder) {
    const char *self = "SELF";
    const char *first = "\x01\x00\x01\x00";
    const char *second = "\x02\x00\x02\x00";
    const char *third = "\x03\x00\x03\x00";
    bytes batches;
    ws_record(batches, 5, first);
    ws_record(batches, 6, nullptr);
    ws_record(batches, 7, self);
    ws_record(batches, 9, second, {4, 0, 0, 0});
    ws_record(batches, 2, third, {4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12});
    ws_record(batches, 3, first);
    write_seed(folder, 0, batches);

    bytes frees;
    ws_record(frees, 1, first, {2, 0, 2, 0});
    ws_record(frees, 4, second);
    ws_record(frees, 0, nullptr);
    ws_record(frees, 0, third);
    ws_record(frees, 8, nullptr);
    write_seed(folder, 1, frees);

    bytes requests;
    ws_record(requests, 5, self, {0, 0x10, 0, 0});
    ws_record(requests, 6, nullptr);
    ws_record(requests, 9, nullptr);
    ws_record(requests, 12, nullptr, {1, 2});
    ws_record(requests, 11, nullptr);
    ws_record(requests, 10, nullptr);
    ws_record(requests, 99, nullptr, bytes(40, 0xEE));
    write_seed(folder, 2, requests);

    // Cut short inside a payload, and a first record that names no object.
    bytes cut = batches;
    cut.resize(cut.size() - 3);
    write_seed(folder, 3, cut);
    bytes headless;
    ws_record(headless, 2, nullptr, {0, 0, 0, 0});
    ws_record(headless, 2, first, {9});
    write_seed(folder, 4, headless);

    // Server-level commands whose payloads carry counts, lengths, addresses and group ids.
    bytes server_level;
    ws_record(server_level, 32, self);
    ws_record(server_level, 34, nullptr, join({word(0), word(0x7FFFFFFF)}));
    ws_record(server_level, 90, nullptr, join({word(0), word(0xFFFFFFFF), word(0)}));
    ws_record(server_level, 33, nullptr, join({word(0), word(3), word(1)}));
    ws_record(server_level, 24, nullptr, join({word(0x40000000), word(0x410041)}));
    ws_record(server_level, 30, nullptr, word(0xFFFFFFF0));
    ws_record(server_level, 26, nullptr, join({word(0x00040004), word(1), word(2)}));
    ws_record(server_level, 26, nullptr, join({word(0x00050005), word(1), word(2)}));
    ws_record(server_level, 35, nullptr, join({word(4), word(0xFFFFFFFF)}));
    ws_record(server_level, 42, nullptr, join({word(4), word(0), bytes(48, 0x11)}));
    ws_record(server_level, 44, nullptr, join({word(4), word(0), word(1), word(0)}));
    ws_record(server_level, 43, nullptr, join({word(0), word(2), word(0xFFFFFFFF), word(0x2A0057)}));
    ws_record(server_level, 61, nullptr, join({word(4), word(7), word(0x7FFFFFFF), word(0x1000)}));
    ws_record(server_level, 65, nullptr, join({word(97), word(30), word(0)}));
    ws_record(server_level, 68, nullptr, join({word(0), word(1), word(2), word(0x80000000), word(3)}));
    ws_record(server_level, 17, nullptr, join({word(0), word(0)}));
    ws_record(server_level, 92, nullptr);
    ws_record(server_level, 98, nullptr);
    write_seed(folder, 5, server_level);

    // Objects made on the target's live ones (slots 4 and 5 hold groups, 6 a screen device), and
    // group queries by the small ids the server hands out.
    bytes making;
    ws_record(making, 25, self, join({word(0), word(0x77)}));
    ws_record(making, 21, nullptr, join({word(0x10), word(1), word(0x00040004), word(0x00060006)}));
    ws_record(making, 21, nullptr, join({word(0x11), word(0), word(0x00030003), word(0)}));
    ws_record(making, 22, nullptr, join({word(0x00040004), word(0x12), word(0), word(0)}));
    ws_record(making, 23, nullptr);
    ws_record(making, 4, "\x06\x00\x06\x00");
    ws_record(making, 21, self, join({word(0x13), word(1), word(0), word(0)}));
    for (std::uint32_t id = 1; id <= 12; id++) {
        ws_record(making, 39, nullptr, join({word(id), word(4)}));
        ws_record(making, 79, nullptr, word(id));
        ws_record(making, 61, nullptr, join({word(id), word(1), word(4), word(0x400000)}));
    }
    ws_record(making, 40, nullptr);
    ws_record(making, 41, nullptr);
    ws_record(making, 70, nullptr, word(2));
    write_seed(folder, 6, making);
}

// Run-length packed pixels by the system's own encoder for that pixel size (1, 2 or 3 bytes).
bytes rle_packed(const bytes &pixels, int pixel_bytes) {
    common::ro_buf_stream source(pixels.data(), pixels.size());
    common::wo_growable_buf_stream packed;
    std::uint64_t size = 0;
    using encoder = bool (*)(common::ro_stream &, common::wo_stream *, std::uint64_t &);
    const encoder encoders[] = {
        common::compress_rle_8bpp_stream, common::compress_rle_16bpp_stream, common::compress_rle_24bpp_stream};
    encoders[pixel_bytes - 1](source, &packed, size);
    const std::string p = packed.content();
    return {p.begin(), p.end()};
}

// A 76-byte guest bitmap record followed by its data: UID, settings (both display modes),
// byte width, bitmap size (40 + data), header size 40, width, height, bits per pixel,
// compression and the data offset 76.
bytes bitmap_record(std::int32_t width, std::int32_t height, std::uint32_t mode, std::uint32_t bpp,
    std::uint32_t compression, const bytes &data, std::uint32_t uid = 0x10000040) {
    bytes out(76, 0);
    const auto put = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const std::uint32_t byte_width = ((static_cast<std::uint32_t>(width) * (bpp == 12 ? 16 : bpp) + 31) / 32) * 4;
    put(0, uid);
    put(4, mode | mode << 8);
    put(16, byte_width);
    put(20, static_cast<std::uint32_t>(40 + data.size()));
    put(24, 40);
    put(28, static_cast<std::uint32_t>(width));
    put(32, static_cast<std::uint32_t>(height));
    put(44, bpp);
    put(56, compression);
    put(64, 76);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Window drawing for the window-command target: the first record's bytes double as the bitmap
// record the stocked window server bitmap names (at the start of the target's guest chunk); the
// redraw-storing window (slot 8) is activated, sized and drawn into by the context (slot 7):
// a comb polygon, blits of the stocked bitmap (slot 9) and of bitmaps made from records that
// follow "CHNK" (one sound, two hostile), then oversized extents and messages whose descriptor
// follows "BUFA".
void window_drawing_seeds(const fs::path &folder) {
    const auto text = [](const char *t) { return bytes(t, t + 4); };
    const char *stand_in = "\x01\x00\x01\x00";
    const char *gc = "\x07\x00\x07\x00";
    const char *canvas = "\x08\x00\x08\x00";
    const bytes canvas_handle = {8, 0, 8, 0};
    const bytes stocked_bitmap = {9, 0, 9, 0};
    const bytes sound = bitmap_record(8, 8, 12, 32, 0, bytes(8 * 8 * 4, 0x5A));

    bytes drawing;
    // The stand-in answers an unknown opcode; its header and handle are the record's first 8 bytes.
    ws_record(drawing, 99, stand_in, bytes(sound.begin() + 8, sound.end()));
    ws_record(drawing, 14, canvas);
    ws_record(drawing, 9, nullptr, join({word(176), word(16384)}));
    ws_record(drawing, 17, nullptr);
    ws_record(drawing, 1, gc, canvas_handle);
    ws_record(drawing, 10, nullptr, word(0));
    ws_record(drawing, 13, nullptr, word(1));
    bytes comb = join({word(4 * 40), word(0)});
    for (std::uint32_t t = 0; t < 40; t++) {
        comb = join({comb, word(2 * t), word(0), word(2 * t), word(207), word(2 * t + 1), word(207), word(2 * t + 1),
            word(0)});
    }
    ws_record(drawing, 26, nullptr, comb);
    ws_record(drawing, 64, nullptr, join({stocked_bitmap, word(3), word(4)}));
    bytes far = bitmap_record(8, 8, 12, 32, 0, bytes(8 * 8 * 4, 0x33));
    far[64] = 0;
    far[67] = 0x40;
    bytes huge = sound;
    huge[20] = 0xF0;
    huge[21] = huge[22] = huge[23] = 0xFF;
    ws_record(drawing, 30, "SELF", join({text("CHNK"), sound}));
    ws_record(drawing, 30, nullptr, join({text("CHNK"), far}));
    ws_record(drawing, 30, nullptr, join({text("CHNK"), huge}));
    ws_record(drawing, 64, gc, join({stocked_bitmap, word(40), word(40)}));
    ws_record(drawing, 19, canvas);
    ws_record(drawing, 9, nullptr, join({word(176), word(4000000)}));
    write_seed(folder, 7, drawing);

    // Messages to the first groups, their descriptor (a constant one of 4 bytes) after the field.
    bytes messages;
    for (std::uint32_t id = 1; id <= 4; id++) {
        ws_record(messages, 61, "SELF", join({word(id), word(5), word(4), text("BUFA"), word(4), text("abcd")}));
        ws_record(messages, 79, nullptr, word(id));
    }
    write_seed(folder, 8, messages);
}

void bitmap_record_seeds(const fs::path &folder) {
    const auto ramp = [](std::size_t n) {
        bytes b(n);
        for (std::size_t i = 0; i < n; i++) {
            b[i] = static_cast<std::uint8_t>(i * 7 / 3);
        }
        return b;
    };
    const auto runs = [](std::size_t n, std::size_t pixel_bytes) {
        bytes b(n);
        for (std::size_t i = 0; i < n; i++) {
            b[i] = static_cast<std::uint8_t>((i / (pixel_bytes * 5)) * 40);
        }
        return b;
    };
    const std::vector<bytes> seeds = {
        bitmap_record(5, 3, 11, 32, 0, ramp(5 * 4 * 3)),
        bitmap_record(5, 3, 12, 32, 0, ramp(5 * 4 * 3)),
        bitmap_record(7, 2, 8, 24, 0, ramp(24 * 2)),
        bitmap_record(6, 3, 7, 16, 0, ramp(12 * 3)),
        bitmap_record(9, 2, 6, 8, 0, ramp(12 * 2)),
        bitmap_record(9, 2, 5, 4, 0, ramp(8 * 2)),
        bitmap_record(9, 2, 3, 4, 0, ramp(8 * 2)),
        bitmap_record(33, 3, 1, 1, 0, ramp(8 * 3)),
        bitmap_record(16, 4, 6, 8, 1, rle_packed(runs(16 * 4, 1), 1)),
        bitmap_record(8, 4, 7, 16, 3, rle_packed(runs(16 * 4, 2), 2)),
        bitmap_record(8, 4, 8, 24, 4, rle_packed(runs(24 * 4, 3), 3)),
        bitmap_record(8, 2, 10, 12, 2, {0x03, 0x12, 0x31, 0x40, 0x05}),
        // A vector icon whose header carries a solid colour.
        bitmap_record(4, 4, 12, 32, 0,
            {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x66, 0x99, 0, 0, 0, 0, 0}, 0x39B9273E),
        // Hostile ones: more rows than data, a bitmap size below the header, a data offset
        // beyond the chunk, and run lengths far past the rows.
        bitmap_record(64, 64, 11, 32, 0, ramp(16)),
        [&] {
            bytes b = bitmap_record(4, 4, 11, 32, 0, ramp(64));
            b[20] = 8;
            b[21] = 0;
            return b;
        }(),
        [&] {
            bytes b = bitmap_record(4, 4, 11, 32, 0, ramp(64));
            b[66] = 0x10;
            return b;
        }(),
        bitmap_record(4, 4, 6, 8, 1, {0x7F, 0xAA, 0x7F, 0xBB, 0x80}),
    };
    for (std::size_t i = 0; i < seeds.size(); i++) {
        write_seed(folder, static_cast<int>(i), seeds[i]);
    }
}

// One call of the executive-call target: its number (raw) and four (kind, value) arguments.
struct svc_call {
    std::uint32_t number;
    std::array<std::pair<fuzz::svc_arg_kind, std::uint32_t>, 4> args;
};

bytes svc_seed(std::uint8_t version, const bytes &scratch, const std::vector<svc_call> &calls) {
    bytes out{version, static_cast<std::uint8_t>(scratch.size())};
    out.insert(out.end(), scratch.begin(), scratch.end());
    const auto put_word = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    for (const svc_call &call : calls) {
        put_word(call.number | fuzz::svc_raw_number);
        for (const auto &[kind, value] : call.args) {
            out.push_back(kind);
            put_word(value);
        }
    }
    return out;
}

// Images behind the eight bytes that pick stride, output size and layout: a 3 x 2 BMP of 24 bits
// and a 1 x 1 GIF, in each layout, with room and short of it.
// A 1 x 1 RGBA PNG (5 bytes of image data) whose image data inflates to `inflated` bytes of
// zeros: the reader's buffer would grow with it.
bytes inflating_png(std::size_t inflated) {
    bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    const auto be32 = [](bytes &to, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            to.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    const auto chunk = [&](const char *type, const bytes &body) {
        be32(out, static_cast<std::uint32_t>(body.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    bytes header;
    be32(header, 1);
    be32(header, 1);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    z_stream z{};
    deflateInit(&z, 9);
    const bytes zeros(1 << 20, 0);
    bytes packed(64 * 1024);
    bytes idat;
    for (std::size_t left = inflated; left != 0 || z.avail_in != 0;) {
        const std::size_t take = std::min(left, zeros.size());
        z.next_in = const_cast<Bytef *>(zeros.data());
        z.avail_in = static_cast<uInt>(take);
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, flush);
            idat.insert(idat.end(), packed.data(), packed.data() + (packed.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) {
            break;
        }
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

void image_decode_seeds(const fs::path &folder) {
    bytes bmp = {'B', 'M'};
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const auto u16 = [&](std::uint16_t v) {
        bmp.push_back(static_cast<std::uint8_t>(v));
        bmp.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u32(54 + 24);
    u32(0);
    u32(54);
    u32(40);
    u32(3);
    u32(2);
    u16(1);
    u16(24);
    for (const std::uint32_t v : {0u, 24u, 2835u, 2835u, 0u, 0u}) {
        u32(v);
    }
    for (int i = 0; i < 24; i++) {
        bmp.push_back(static_cast<std::uint8_t>(i * 11));
    }
    const std::string gif_text("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                               "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    const bytes gif(gif_text.begin(), gif_text.end());
    // Past the fuzzing runs' memory bound once inflated: a reader that grows its buffer with the
    // data fails the run.
    const bytes png_bomb = inflating_png(std::size_t{300} << 20);
    // A PNG cut short in its image data chunk, which claims 500 MB: past the bound too, for a
    // reader that sizes its buffer by the claim.
    bytes png_claim = inflating_png(16);
    png_claim.resize(png_claim.size() - 12);
    constexpr std::size_t idat_length_at = 8 + 25;
    for (int i = 0; i < 4; i++) {
        png_claim[idat_length_at + i] = static_cast<std::uint8_t>((500u << 20) >> (24 - 8 * i));
    }
    // The same claim in a file that ends three bytes into the chunk's data, its checksum
    // missing: the reader still takes the chunk's length and type and sizes its buffer by them.
    bytes png_cut = png_claim;
    png_cut.resize(idat_length_at + 8 + 3);
    // A JPEG behind fill bytes whose one Huffman table counts 4,080 symbols: a reader that
    // stores them all writes past its tables.
    bytes jpeg_table = {0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0xC4, 0x10, 0x02, 0x00};
    jpeg_table.insert(jpeg_table.end(), 16, 0xFF);
    jpeg_table.insert(jpeg_table.end(), {0xFF, 0xD9});
    int index = 0;
    const std::vector<const bytes *> images = {&bmp, &gif, &png_bomb, &png_claim, &png_cut, &jpeg_table};
    for (const bytes *image : images) {
        for (const std::uint32_t format : {0u, 1u, 2u}) {
            for (const std::uint32_t out_size : {64u, 20u}) {
                const std::uint16_t stride = 16;
                bytes seed(8, 0);
                std::memcpy(seed.data(), &stride, 2);
                std::memcpy(seed.data() + 2, &out_size, 4);
                seed[6] = static_cast<std::uint8_t>(format);
                seed.insert(seed.end(), image->begin(), image->end());
                write_seed(folder, index++, seed);
            }
        }
    }
}

void svc_seeds(const fs::path &folder) {
    using namespace fuzz;
    constexpr auto raw = svc_arg_raw;
    constexpr auto scratch = svc_arg_scratch;
    constexpr auto word = svc_arg_scratch_word;
    constexpr auto unmapped = svc_arg_unmapped;
    constexpr auto handle = svc_arg_handle;
    // epoc94 (version 0): a semaphore signalled by the largest count twice, then waited on.
    write_seed(folder, 0, svc_seed(0, {}, {
        {0x70, {{{raw, 0}, {raw, 0}, {raw, 0}, {raw, 0}}}},
        {0x21, {{{handle, 2}, {raw, 0x7FFFFFFF}, {raw, 0}, {raw, 0}}}},
        {0x21, {{{handle, 2}, {raw, 0x7FFFFFFF}, {raw, 0}, {raw, 0}}}},
        {0x1F, {{{handle, 2}, {raw, 1000}, {raw, 0}, {raw, 0}}}}}));
    // Message queues too large and of a message size at the bottom of its range, then a send.
    write_seed(folder, 1, svc_seed(0, {}, {
        {0xB4, {{{raw, 0}, {raw, 0x7FFFFFFF}, {raw, 1}, {raw, 0}}}},
        {0xB4, {{{raw, 0}, {raw, 1}, {raw, 0x80000000}, {raw, 0}}}},
        {0xB4, {{{raw, 0}, {raw, 4}, {raw, 16}, {raw, 0}}}},
        {0xB5, {{{handle, 2}, {scratch, 1}, {raw, 16}, {raw, 0}}}}}));
    // A thread made from a record in the scratch chunk, killed with an exit type of no meaning,
    // then asked about into a record at an odd address; a descriptor printed from an odd address.
    const bytes thread_scratch = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0x20, 0, 0, 0x1C, 0x10, 0, 0};
    write_seed(folder, 2, svc_seed(0, thread_scratch, {
        {0x68, {{{word, 0x40}, {raw, 0}, {word, 0}, {raw, 0}}}},
        {0x28, {{{handle, 2}, {raw, 0}, {raw, 0}, {raw, 0}}}},
        {0x73, {{{handle, 2}, {raw, 3}, {raw, 7}, {raw, 0}}}},
        {0x3E, {{{handle, 2}, {scratch, 0x101}, {raw, 0}, {raw, 0}}}},
        {0x56, {{{scratch, 0x21}, {raw, 0}, {raw, 0}, {raw, 0}}}}}));
    // A data parameter of 2^31-1 bytes, a find handle record at a word boundary, a logon whose
    // status lies in pages that are not mapped, and a kill of the caller's own process with type 3.
    write_seed(folder, 3, svc_seed(0, {}, {
        {0xCF, {{{handle, 0}, {raw, 1}, {scratch, 0}, {raw, 0x7FFFFFFF}}}},
        {0x69, {{{raw, 0}, {word, 4}, {raw, 0}, {raw, 0}}}},
        {0x74, {{{handle, 1}, {unmapped, 0x10}, {raw, 0}, {raw, 0}}}},
        {0x7A, {{{handle, 0}, {raw, 3}, {raw, 9}, {raw, 0}}}}}));
    // epoc80 (version 3): the object executor with its record in the scratch chunk and its
    // request status in pages that are not mapped, then at an odd address; a descriptor search
    // with a pattern of 2^31-1 bytes; a locked increment at an odd address.
    write_seed(folder, 4, svc_seed(3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {
        {0xC00076, {{{raw, 27}, {word, 0}, {unmapped, 0}, {raw, 0}}}},
        {0xC00076, {{{raw, 25}, {word, 0}, {scratch, 0x31}, {raw, 0}}}},
        {0x800056, {{{scratch, 0x40}, {scratch, 0}, {raw, 0x7FFFFFFF}, {raw, 0}}}},
        {0x8D, {{{scratch, 0x43}, {raw, 0}, {raw, 0}, {raw, 0}}}}}));
    // Numbers no table has, by the hundred, under epoc6 (version 4).
    std::vector<svc_call> unknown;
    for (std::uint32_t i = 0; i < 48; i++) {
        unknown.push_back({0x7654321 + i % 3, {{{raw, 0}, {raw, 0}, {raw, 0}, {raw, 0}}}});
    }
    write_seed(folder, 5, svc_seed(4, {}, unknown));
}

// One call of the guest-pointer target: its word and eight (kind, value) arguments.
struct guest_call {
    std::uint32_t word;
    std::array<std::pair<fuzz::guest_arg_kind, std::uint32_t>, fuzz::guest_call_arguments> args;
};

bytes guest_pointer_seed(std::uint8_t version, const std::vector<guest_call> &calls) {
    bytes out{version, 0};
    const auto put_word = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    for (const guest_call &call : calls) {
        put_word(call.word);
        for (const auto &[kind, value] : call.args) {
            out.push_back(kind);
            put_word(value);
        }
    }
    return out;
}

// The confirmed faults of pointer arguments, each behind the call that makes its object: tone
// descriptors whose header is the last word of the scratch, names and result arrays that run past
// its end, 64-bit times at 4 mod 8, a stream write of 0xFFFFFF00 bytes, OpenGL ES counts of 2^31-1;
// and requests to the first servers with descriptors at the scratch's end.
void guest_pointer_seeds(const fs::path &folder) {
    using namespace fuzz;
    constexpr auto raw = guest_arg_raw;
    constexpr auto word = guest_arg_scratch_word;
    constexpr auto edge = guest_arg_edge;
    constexpr auto des = guest_arg_descriptor;
    constexpr auto huge = guest_arg_huge;
    constexpr auto result = guest_arg_result;
    const auto row = [](std::uint32_t number) { return number | guest_call_raw_row; };
    // A descriptor value: kind, length and maximum indices, record place, data place.
    const auto descriptor = [](std::uint32_t kind, std::uint32_t length, std::uint32_t maximum, std::uint32_t place,
                                std::uint32_t data) {
        return kind | length << 3 | maximum << 6 | place << 9 | data << 11;
    };
    const std::pair<guest_arg_kind, std::uint32_t> none{raw, 0};
    using arguments = std::array<std::pair<guest_arg_kind, std::uint32_t>, guest_call_arguments>;
    const auto args = [&](std::initializer_list<std::pair<guest_arg_kind, std::uint32_t>> given) {
        arguments out;
        out.fill(none);
        std::copy(given.begin(), given.end(), out.begin());
        return out;
    };
    write_seed(folder, 0, guest_pointer_seed(0, {
        {row(0xd0), args({{raw, 0xd0}})},
        {row(0xd7), args({{raw, 0xd7}, {result, 0}, {des, descriptor(0, 5, 0, 1, 0)}})},
        {row(0xe2), args({{raw, 0xe2}, {result, 0}, {des, descriptor(0, 6, 0, 1, 0)}})},
        {row(0xd8), args({{raw, 0xd8}, {result, 0}, {des, descriptor(1, 7, 0, 2, 1)}})}}));
    write_seed(folder, 1, guest_pointer_seed(0, {
        {row(0x20), args({{raw, 0x20}})},
        {row(0x22), args({{raw, 0x22}, {result, 0}, {edge, 4}, {raw, 256}, {edge, 4}})},
        {row(0x23), args({{raw, 0x23}, {result, 0}, {des, descriptor(2, 1, 5, 0, 2)}, {edge, 4}})},
        {row(0x3a), args({{raw, 0x3a}, {result, 0}, {edge, 4}, {raw, 100}})},
        {row(0x3d), args({{raw, 0x3d}, {result, 0}, {raw, 0}, {edge, 4}, {raw, 1000}})}}));
    write_seed(folder, 2, guest_pointer_seed(3, {
        {row(0x80), args({{raw, 0x80}})},
        {row(0x8f), args({{raw, 0x8f}, {result, 0}, {word, 0x104}})},
        {row(0x90), args({{raw, 0x90}, {result, 0}, {word, 0x204}})},
        {row(0x91), args({{raw, 0x91}, {result, 0}, {edge, 4}})},
        {row(0x85), args({{raw, 0x85}, {result, 0}, {edge, 12}})},
        {row(0x9c), args({{raw, 0x9c}, {result, 0}, {edge, 4}})},
        {row(0x83), args({{raw, 0x83}, {result, 0}, {des, descriptor(3, 7, 1, 2, 0)}})}}));
    write_seed(folder, 3, guest_pointer_seed(0, {
        {row(0x40), args({{raw, 0x40}})},
        {row(0x41), args({{raw, 0x41}, {result, 0}, {word, 0}, {huge, 10}})},
        {row(0xa0), args({{raw, 0xa0}, {des, descriptor(4, 7, 7, 0, 1)}, {raw, 10}, {word, 0x40}})},
        {row(0x61), args({{raw, 0x61}, {raw, 0}, {edge, 8}})}}));
    write_seed(folder, 4, guest_pointer_seed(1, {
        {row(0x11ce), args({{huge, 0}, {word, 0}})},
        {row(0x11ef), args({{raw, 1}, {raw, 1}, {word, 0}, {edge, 4}})},
        {row(0x1102), args({{raw, 1}, {raw, 0x26}, {raw, 0}, {edge, 4}})},
        {row(0x1108), args({{raw, 1}, {raw, 0x26}, {raw, 0x3020}, {edge, 2}})}}));
    std::vector<guest_call> requests;
    for (std::uint32_t server = 0; server < 24; server++) {
        requests.push_back({guest_call_server | server << 16 | (server % 8), args({{des, descriptor(server % 5, 5, 6,
            1 + server % 3, server % 4)}, {edge, 4}, {des, descriptor(2, 1, 7, 2, 1)}, {huge, server}, {raw, 0x924}})});
    }
    write_seed(folder, 5, guest_pointer_seed(0, requests));
    // An OpenGL ES 1.1 context made current, then deletions of 2^30-1 names read from the
    // scratch's last word: the count must be checked against the guest's memory before the host
    // takes room for it.
    write_seed(folder, 6, guest_pointer_seed(0, {
        {row(0x1102), args({{raw, 1}, {raw, 0}, {raw, 0}, {raw, 0}})},
        {row(0x1111), args({{raw, 1}, {raw, 0}, {raw, 0}, {result, 0}})},
        {row(0x112e), args({{huge, 4}, {edge, 4}})},
        {row(0x118b), args({{huge, 4}, {edge, 8}})}}));
    // Request 14 of every server (the file server's session path) into a modifiable 16-bit
    // descriptor whose data of 64 units runs past the scratch's end: the answer cannot be
    // written, so the request must not complete with success.
    std::vector<guest_call> answers;
    for (std::uint32_t server = 0; server < guest_max_calls; server++) {
        answers.push_back({guest_call_server | server << 16 | 14, args({{des, descriptor(2, 0, 4, 0, 1)}, none,
            none, none, {raw, 5}})});
    }
    write_seed(folder, 7, guest_pointer_seed(0, answers));
}

constexpr const char *usage_text =
    "Usage: fuzz_make_seeds FOLDER\n"
    "\n"
    "Writes the seed corpora of the fuzz targets into FOLDER, one folder per target, made with\n"
    "the system's own encoders and libarchive's writers, with a few hostile inputs beside them.\n"
    "\n"
    "  -h, --help  show this help\n";

// LAN discovery: the messages the discovery sends, behind the byte that picks the sender's port
// (odd: 5353); names behind the byte that picks their start, compressed ones among them.
void mdns_seeds(const fs::path &root) {
    namespace mdns = epoc::bt::mdns;
    const mdns::local_names names = mdns::make_local_names({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, "room", 35689);
    const mdns::interface_address interface{0x0100090A, 0x00FFFFFF};
    const std::vector<mdns::question> questions{{names.instance_name_lower, mdns::type_srv},
        {names.service_name, mdns::type_any}};
    const std::vector<bytes> messages{
        mdns::build_response(names, 0, {}, 120, false, interface),
        mdns::build_response(names, 0, {}, 0, false, interface),
        mdns::build_response(names, 0x1234, questions, 10, true, interface),
        mdns::build_query(questions),
    };
    int index = 0;
    for (const bytes &message : messages) {
        for (const std::uint8_t port : {1, 0}) {
            bytes seed{port};
            seed.insert(seed.end(), message.begin(), message.end());
            write_seed(root / "mdns_message", index++, seed);
        }
    }
    bytes name{0};
    mdns::write_name(name, names.instance_name);
    write_seed(root / "mdns_name", 0, name);
    // "x" at 0, then a pointer to it, then a pointer to that pointer.
    write_seed(root / "mdns_name", 1, {5, 1, 'x', 0, 0xC0, 0x00, 0xC0, 0x03});
    write_seed(root / "mdns_name", 2, {0, 0xC0, 0x00});
}

// Graphs of DLLs in the import chains target's form: a count, the DLL loaded first, and per DLL
// its shape byte (import count; bit 2 for data and BSS past 4 GiB) and its imports.
struct dll_graph {
    bytes raw;
    dll_graph(std::uint16_t count, std::uint16_t first)
        : raw{0, std::uint8_t(count - 1), std::uint8_t((count - 1) >> 8), std::uint8_t(first), std::uint8_t(first >> 8)} {}
    void dll(std::initializer_list<std::uint16_t> imports, bool huge_data = false) {
        raw.push_back(static_cast<std::uint8_t>(imports.size() | (huge_data ? 4 : 0)));
        for (const std::uint16_t target : imports) {
            raw.push_back(static_cast<std::uint8_t>(target));
            raw.push_back(static_cast<std::uint8_t>(target >> 8));
        }
    }
};

void import_chain_seeds(const fs::path &folder) {
    // 200 DLLs in one chain, loaded from its head; and from its middle first, which holds the
    // chain's last hundred before the head adds the rest.
    for (const std::uint16_t first : {std::uint16_t(0), std::uint16_t(100)}) {
        dll_graph chain(200, first);
        for (std::uint16_t i = 0; i < 200; i++) {
            if (i + 1 < 200) {
                chain.dll({std::uint16_t(i + 1)});
            } else {
                chain.dll({});
            }
        }
        write_seed(folder, first == 0 ? 0 : 1, chain.raw);
    }
    // A cycle of three with a tail, a fan-out of pairs, a DLL no drive holds (index 8 of 8) and
    // one whose data cannot be mapped.
    dll_graph mixed(8, 3);
    mixed.dll({1, 4});
    mixed.dll({2});
    mixed.dll({0, 3});
    mixed.dll({4, 5});
    mixed.dll({5, 6});
    mixed.dll({7});
    mixed.dll({}, true);
    mixed.dll({8});
    write_seed(folder, 2, mixed.raw);
    // A lattice of 120 levels of 8 whose last level imports a DLL no drive holds, one of 127
    // levels of 16 (the bound) and one of 130 (past it); a tournament of 64 whose last imports
    // the first.
    write_seed(folder, 3, {1, 119, 7, 1});
    write_seed(folder, 4, {1, 126, 15, 0});
    write_seed(folder, 5, {1, 129, 3, 0});
    write_seed(folder, 6, {2, 63, 1});
}

int main(int argc, char **argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage_text, stderr);
        return 2;
    }
    const fs::path root(argv[1]);

    const std::vector<bytes> pages = {
        {0x00, 0x41, 0x42, 0x43},
        {0x01, 0xFF, 0x80, 0x41, 0x42, 0x80, 0x80, 0x43, 0xFF, 0x80},
        {0x02, 0xFF, 0x80, 0x41, 0x42, 0x81, 0x80, 0x80, 0x81},
        // A block header with two pages.
        {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 0, 3, 0, 0x00, 0x41, 0x42, 0x43, 0x00, 0x44, 0x45},
    };
    for (std::size_t i = 0; i < pages.size(); i++) {
        write_seed(root / "bytepair", static_cast<int>(i), pages[i]);
    }

    const std::vector<std::string> texts = {"", "A", std::string(600, 'x'),
        "the phone kernel server window thread the phone kernel server window thread",
        "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc0123456789"};
    for (std::size_t i = 0; i < texts.size(); i++) {
        write_seed(root / "flate", static_cast<int>(i), flate::deflate(texts[i].data(), texts[i].size()));
    }

    // EPOC Record files: the store header, the sound stream and a dictionary whose count is in
    // each of the compact encodings.
    const std::vector<bytes> counts = {{0x04}, {0x09, 0x00}, {0x13, 0x00, 0x00, 0x00}};
    for (std::size_t i = 0; i < counts.size(); i++) {
        bytes file;
        auto put32 = [&file](std::uint32_t v) {
            for (int b = 0; b < 4; b++) {
                file.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
            }
        };
        const std::uint32_t length = 300;
        for (const std::uint32_t word : {0x10000037u, 0x1000006Du, 0x1000007Eu, 0x5508ACCFu, 20u + 20u + length}) {
            put32(word);
        }
        put32(length);
        put32(0);
        put32(0);
        put32(0);
        put32(length);
        for (std::uint32_t s = 0; s < length; s++) {
            file.push_back(static_cast<std::uint8_t>(s * 7));
        }
        file.insert(file.end(), counts[i].begin(), counts[i].end());
        put32(0x10000052);
        put32(20);
        put32(0x10000053);
        put32(20);
        write_seed(root / "epoc_record", static_cast<int>(i), file);
    }

    int rle_index = 0;
    for (int kind = 0; kind < 4; kind++) {
        const bytes pixels = text_bytes("AAAAAAAABCDEFFFFFFFFFFFFGHIJKKKKKKKKKKKKKKKKKKKKKKKKLMNOP");
        common::ro_buf_stream source(pixels.data(), pixels.size() - pixels.size() % (kind + 1));
        common::wo_growable_buf_stream packed;
        std::uint64_t size = 0;
        using encoder = bool (*)(common::ro_stream &, common::wo_stream *, std::uint64_t &);
        const encoder encoders[] = {common::compress_rle_8bpp_stream, common::compress_rle_16bpp_stream,
            common::compress_rle_24bpp_stream, common::compress_rle_32bpp_stream};
        encoders[kind](source, &packed, size);
        bytes seed = {static_cast<std::uint8_t>(kind), 8};
        const std::string p = packed.content();
        seed.insert(seed.end(), p.begin(), p.end());
        write_seed(root / "rle", rle_index++, seed);
    }
    write_seed(root / "rle", rle_index++, {4, 2, 0xBC, 0x3A, 0x01, 0x00, 0x34, 0xF2});
    bitmap_record_seeds(root / "bitmap_records");

    const std::vector<std::u16string> scsu_texts = {u"Plain ASCII", u"Caf\u00e9 cr\u00e8me",
        u"\u041f\u0440\u0438\u0432\u0435\u0442", u"\u4e2d\u6587\u6587\u672c", u"\U0001F600 x \ud55c\uad6d"};
    for (std::size_t i = 0; i < scsu_texts.size(); i++) {
        const bytes in = utf16(scsu_texts[i]);
        common::scsu_state state;
        bytes out(in.size() * 2 + 8);
        out.resize(common::scsu_compressor::compress(state, in.data(), in.size(), out.data(), out.size()));
        write_seed(root / "scsu", static_cast<int>(i), out);
    }
    write_seed(root / "scsu", 10, {0x0B, 0x20, 0x00, 0x80, 0x0F, 0xF1, 0x20, 0x01, 0x81, 0x1C, 0x08, 0x96});

    const std::vector<std::string> inis = {
        "[section]\nk = v\nkey = a, b, c\nsingle\n",
        "a b c = d e = f\nk = \"quoted, text\", \"x y\"\n; comment\n// comment\n# hash\n",
        "Model=X 100\r\nProduct = AB-12\r\n[abc\n[]\n",
        "n = 0x1F, 12, -3, abc, 0X10\nb = true, false\n[ spaced ]\nk==v\n",
    };
    for (std::size_t i = 0; i < inis.size(); i++) {
        write_seed(root / "ini", static_cast<int>(i), text_bytes(inis[i]));
    }
    // UTF-16 files, one with a lone surrogate.
    write_seed(root / "ini", 10, {0xFF, 0xFE, 'k', 0, '=', 0, '1', 0, '\n', 0, 'x', 0, 0x00, 0xD8, 'y', 0, '\n', 0});
    write_seed(root / "ini", 11, {0xFE, 0xFF, 0, '[', 0, 's', 0, ']', 0, '\n', 0, 'a', 0, '=', 0, 'b'});

    int archive_index = 0;
    for (const int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
             ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FORMAT_CPIO_SVR4_NOCRC}) {
        write_seed(root / "archive", archive_index++, make_archive(format, false));
    }
    write_seed(root / "archive", archive_index++, make_archive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true));
    // 7z headers that declare far more than they hold, stored and packed, and zip end records
    // that understate their directory (a zip64 record of one entry in 54 bytes).
    for (const bytes &header : {ulmaro::test::sevenzip_streams(1, 100'000'000, 100'000'000),
             ulmaro::test::sevenzip_streams(3, 70, 70), ulmaro::test::sevenzip_empty_files(1000)}) {
        write_seed(root / "archive", archive_index++, ulmaro::test::sevenzip_stored(header));
        write_seed(root / "archive", archive_index++, ulmaro::test::sevenzip_packed(header));
    }
    const fs::path understated = root / "understated.zip";
    for (const bool zip64 : {false, true}) {
        ulmaro::test::write_empty_zip(understated.string(), 100, [](std::uint64_t i) { return "e" + std::to_string(i); },
            ulmaro::test::zip_claims{1, zip64 ? std::optional<std::uint64_t>(54) : std::nullopt, zip64});
        write_seed(root / "archive", archive_index++, file_bytes(understated));
    }
    fs::remove(understated);
    // Entries whose decoders their archives size: 7z folders packed with LZMA, LZMA2 and PPMd,
    // zip entries with LZMA claiming a small dictionary, one at the 256 MiB bound and 4 GiB, and
    // with xz.
    const std::vector<archive_item> packed_items = {{"game", AE_IFDIR, ""}, {"game/a.txt", AE_IFREG, "alpha alpha"},
        {"game/b.bin", AE_IFREG, std::string(4096, 'b')}};
    for (const char *compression : {"lzma1", "lzma2", "ppmd"}) {
        write_seed(root / "archive", archive_index++,
            write_archive(ARCHIVE_FORMAT_7ZIP, false, packed_items, nullptr, compression));
    }
    for (const std::uint32_t dictionary : {1u << 16, 256u << 20, 0xFFFFFFFFu}) {
        write_seed(root / "archive", archive_index++, zip_lzma(packed_items, dictionary));
    }
    // zip entries packed with xz, their indexes as written and naming blocks of no size, and of
    // three streams with padding between, the first claiming 1 GiB or not.
    for (const zip_packing packing : {zip_packing::xz, zip_packing::xz_damaged, zip_packing::xz_streams,
             zip_packing::xz_streams_raised}) {
        write_seed(root / "archive", archive_index++, zip_lzma(packed_items, 0, packing));
    }
    // RAR entries whose packed data or header sizes their decoder: a RAR 4 filter program with
    // 4 KiB of static data and one declaring 4 GiB, 100 MiB of it then a PPMd block of 200 MiB, a
    // PPMd block of 1 MiB; RAR 5 dictionaries of 128 KiB and 4 GiB.
    write_seed(root / "archive", archive_index++, rar_archive(packed_items, rar_kind::rar4, 4096));
    write_seed(root / "archive", archive_index++, rar_archive(packed_items, rar_kind::rar4, 0xFFFFFFFFu));
    write_seed(root / "archive", archive_index++, rar_archive(packed_items, rar_kind::rar4, 100u << 20, 200));
    write_seed(root / "archive", archive_index++, rar_archive(packed_items, rar_kind::rar4, 0, 1));
    for (const std::uint32_t power : {0u, 15u}) {
        write_seed(root / "archive", archive_index++, rar_archive(packed_items, rar_kind::rar5, 0, 0, power));
    }
    int card_index = 0;
    for (const int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_TAR_USTAR}) {
        for (const bool hostile : {false, true}) {
            write_seed(root / "game_card", card_index++, make_game_card(format, hostile));
        }
    }
    write_seed(root / "game_card", card_index++, make_game_card(ARCHIVE_FORMAT_7ZIP, false, "lzma2"));
    for (const std::uint32_t dictionary : {1u << 16, 0xFFFFFFFFu}) {
        write_seed(root / "game_card", card_index++, make_game_card(ARCHIVE_FORMAT_ZIP, false, nullptr, dictionary));
    }
    for (const std::uint64_t static_size : {std::uint64_t{4096}, std::uint64_t{0xFFFFFFFFu}}) {
        write_seed(root / "game_card", card_index++, make_game_card(0, false, nullptr, 0, static_size));
    }

    window_command_seeds(root / "window_commands");
    window_drawing_seeds(root / "window_commands");
    fs_request_seeds(root / "fs_requests");
    fs_descriptor_seeds(root / "fs_descriptors");
    glyph_cache_seeds(root / "glyph_cache");
    svc_seeds(root / "svc");
    guest_pointer_seeds(root / "guest_pointers");
    image_decode_seeds(root / "image_decode");
    // The first byte picks the DTMF lengths; then DTMF text, a byte-code sequence, a ringing tone.
    write_seed(root / "tone_parsers", 0, {0, '1', 0, ',', 0, '#', 0, 'd', 0});
    write_seed(root / "tone_parsers", 1, {1, 0x00, 0x11, 0x05, 0x05, 0x03, 0x62, 0x0A, 0x06, 0x07, 0x0B});
    write_seed(root / "tone_parsers", 2, {0, 0x02, 0x4a, 0x3a, 0x40, 0x0c, 0x40, 0x02, 0x4d, 0x02, 0x20, 0x01, 0x88,
                                             0x09, 0x44, 0x00});
    write_seed(root / "tone_parsers", 3, {0, 0x03, 0x44, 0x4a, 0x3a, 0x48, 0x98, 0xe8, 0x01, 0x04, 0x04, 0x00, 0x02,
                                             0x69, 0x00});

    write_texts(root / "text_reader", {"first\nsecond\r\nthird", "no line end", "x"});
    write_seed(root / "text_reader", 3, {0xFF, 0xFE, 'a', 0, '\n', 0, 'b', 0, 0x3D, 0xD8, 0x00, 0xDE, '\n', 0});
    write_seed(root / "text_reader", 4, {0xFE, 0xFF, 0, 'a', 0, '\n', 0xDC, 0x00, 0, 'b', 0});
    write_seed(root / "text_reader", 5, {0xEF, 0xBB, 0xBF, 'x', '\n', 0xC3, 0xA9, '\n', 0xFF, '\n'});

    cenrep_seeds(root / "cenrep");
    import_chain_seeds(root / "import_chains");
    haptics_seeds(root / "haptics");

    write_seed(root / "chunkyseri", 0, serialized_state(2, "text", u"units"));
    write_seed(root / "chunkyseri", 1, serialized_state(3, std::string(300, 'x'), u""));
    write_seed(root / "chunkyseri", 2, serialized_state(9, "", u""));

    configuration_seeds(root);
    write_texts(root / "config", {"language: 2\nhosts:\n  a.example: 10.0.0.1\n  \"*.b\": \"[::1]:81\"\n",
        "internet-bluetooth-friends:\n  - address: 10.0.0.9\n    port: 99\n  - port: 7\n",
        "cpu: [dynarmic\n", "- not a map\n", "audio-master-volume: 0x1FF\ndevice: 010\nlog-filter: \"\"\n",
        "log-filter: \"*:trace\\r\\r\"\nhosts:\n  \"a\\r\": \"b\\r\\r\"\n"}, 1);
    write_texts(root / "keybind", {"- {source: {type: mouse, data: {keycode: 1}}, target: 5}\n",
        "- {source: {type: key, data: {keycode: abc}}, target: 5}\n- {source: {type: Key}, target: 1}\n", "[]\n",
        "{a: b}\n", "- source:\n    type: controller\r\r\n    data: {controller_id: 1, button_id: 2}\n  target: 7\n"}, 1);
    write_texts(root / "app_settings", {"fps: 30\n", "fps: 0\nscreen-upscale: .nan\n", "fps: [30]\n", "- x\n",
        "screen-upscale: -.inf\ntime-delay: 0x10\n"}, 1);

    write_seed(root / "dictcomp", 0, {0x08, 0x00, 0x0A});
    write_seed(root / "dictcomp", 1, {0x88, 0x07, 0xBA, 0xDC, 0xFE, 0x0F, 0x01, 0xFF});
    write_seed(root / "dictcomp", 2, {0x03, 0x8F, 0x00, 0x00, 0x00, 0x55, 0xAA});

    write_texts(root / "cvt", {"plain", "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80", "\xED\xA0\x80", "a\xE2\x82",
        "\xC0\x80\xF5\x80\x80\x80"});
    write_seed(root / "cvt", 5, utf16(u"\U0001F600 \u00e9"));
    write_seed(root / "cvt", 6, {0x00, 0xD8, 0x41, 0x00});
    // A lone high surrogate as the last unit, which the strict conversion drops.
    write_seed(root / "cvt", 7, {0x61, 0x00, 0x00, 0xD8});

    const std::string sample = "any bytes \x01\xFF";
    write_texts(root / "base64", {common::base64_encode_string(sample.data(), sample.size()), "QUJD", "QQ==", "Q===",
        "@@@@", "QUJ"});

    write_texts(root / "host_address", {"a.example 10.0.0.1\n*.games.example [::1]:8080\nA.example. 10.0.0.2\n",
        "host:65535", "[::1]:0", "1.2.3.4", "  Name.Example.  ", "*.", "bad_host!:80"});

    write_texts(root / "log_filter", {config::default_log_filter, "*:info Kernel:trace", "Nope:warn Kernel:",
        ":::: * :off"});

    // The ROM and ELF targets replay the images the tests build; these stand beside them.
    write_seed(root / "rom", 0, {0x00, 0x01, 0x02, 0x03});
    write_seed(root / "elf", 0, {0x7F, 'E', 'L', 'F', 1, 1, 1, 0});

    write_seed(root / "upnp_description", 0, text_bytes(gateway_description));
    // The last: a description cut just after an element name's namespace colon.
    write_texts(root / "upnp_description",
        {"<root><device></device></root>", "<", "<root><device><serviceType>urn:x:1</serviceType><b:"}, 1);

    mdns_seeds(root);
    // Pairs of a sender and the time before it: a burst of one sender, many senders at once,
    // and senders coming back after seconds.
    write_seed(root / "sender_limits", 0, bytes(64, 0x01));
    bytes many;
    for (std::uint8_t sender = 0; sender < 32; sender++) {
        many.insert(many.end(), {sender, 0x41});
    }
    write_seed(root / "sender_limits", 1, many);
    write_seed(root / "sender_limits", 2, {0, 1, 1, 1, 2, 0x8A, 0, 0x8A, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0});
    // One sender more than the table holds, round and round with no time passing.
    bytes rounds;
    for (int round = 0; round < 40; round++) {
        for (std::uint8_t sender = 0; sender < 9; sender++) {
            rounds.insert(rounds.end(), {sender, 0});
        }
    }
    write_seed(root / "sender_limits", 3, rounds);

    // Guest-call accesses (a kind, an offset from 4 KiB below the chunk, a count): 0x3FFFFFFF words
    // from the chunk's last two, 0x7FFFFFFF bytes 64 before its end, a text, a write across the
    // end and a writable range inside; then at address 0 (kind bit 7) 0x40000000 words, and 4 GiB
    // of bytes and of words (bit 6: a count of 4 GiB over the element size, plus the count's
    // value modulo 9, less 4) at address 0 and inside the chunk.
    const auto access = [](std::uint8_t kind, std::uint32_t offset, std::uint32_t count) {
        bytes out{kind};
        for (const std::uint32_t word : {offset, count}) {
            for (int i = 0; i < 4; i++) {
                out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            }
        }
        return out;
    };
    bytes accesses;
    for (const bytes &one : {access(0, 0x4FF8, 0x3FFFFFFF), access(2, 0x4FC0, 0x7FFFFFFF), access(1, 0x1000, 0x100),
             access(4, 0x4FFC, 8), access(3, 0x2000, 0x800), access(0, 0x1000, 4), access(0x80, 0, 0x40000000),
             access(0xC2, 0, 4), access(0xC3, 0, 4), access(0xC0, 0, 4), access(0x40, 0x1000, 4),
             access(0x42, 0x1000, 5)}) {
        accesses.insert(accesses.end(), one.begin(), one.end());
    }
    write_seed(root / "guest_call", 0, accesses);
    // The object identity sweep: seeds of the tests' sets, of both OpenGL ES versions and of
    // OpenVG (with and without the small program budget), by number.
    const std::pair<std::uint32_t, std::uint8_t> sweeps[] = {
        {1, 0}, {2, 0}, {9, 0}, {1001, 1}, {1007, 1}, {2001, 2}, {2005, 2}, {2101, 4}};
    for (std::size_t i = 0; i < std::size(sweeps); i++) {
        const auto [seed, es1] = sweeps[i];
        write_seed(root / "gl_identity", static_cast<int>(i),
            {std::uint8_t(seed), std::uint8_t(seed >> 8), std::uint8_t(seed >> 16), std::uint8_t(seed >> 24), es1});
    }
    return 0;
}
