// Writes the seed corpora of the fuzz targets, one folder per target, made with
// the system's own encoders so that the seeds are well-formed inputs.

#include "common/flate.h"
#include "common/rle.h"
#include "common/scsu.h"

#include <filesystem>
#include <fstream>
#include <string>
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

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return 1;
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
    return 0;
}
