// Every SVG the converters make from the fixture corpus (make_icons.py) is
// well-formed XML and renders with librsvg; where the generator drew the same
// picture as plain SVG, both render alike, and SVG text inside containers
// comes out byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/stream.h"
#include "loader/icon_container.h"
#include "loader/nvg.h"
#include "loader/svgb.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Converts fixture files to SVG in memory and checks the results in two ways. Two tests write each
// SVG to a scratch directory and pass a list of checks to a Python script in one run; the third
// compares bytes directly. They share one conversion helper, whose empty result stands for any
// failure, so each test asserts on it before using the text. The pairs and texts lists are split
// at whitespace, so a path in them cannot contain a space.
const std::string corpus = ULMARO_TEST_ICON_DIR;
const std::string checker = std::string(ULMARO_SOURCE_DIR) + "/tests/support/svg_check.py";
// Goes into the conversion hint and into each render check, so both work with the same number.
constexpr int size = 32;

std::vector<std::uint8_t> read_bytes(const std::string &path) {
    const std::string s = test::read_file(path);
    return {s.begin(), s.end()};
}

// The SVG made from a bare file, or from one entry of a container.
std::optional<std::string> convert(const std::string &relative, const std::string &entry) {
    const auto data = read_bytes(corpus + "/" + relative);
    common::wo_growable_buf_stream out;
    const loader::nvg_convert_hint hint{size, size, 0};
    common::ro_buf_stream in(data.data(), data.size());
    bool ok;
    // A "-" marks a bare file. Anything else has to start with a decimal index, since std::stoul
    // throws when it finds no digits.
    if (entry != "-") {
        loader::icon_container icons(&in);
        if (!icons.do_read_headers()) {
            return std::nullopt;
        }
        std::int32_t length = 0;
        // The null buffer makes this call only fetch the length, which sizes the buffer for the
        // second call. A length below 1 is turned away before the cast, where -1 would become a
        // huge size.
        if (!icons.read_entry(std::stoul(entry), nullptr, length) || length < 1) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
        icons.read_entry(std::stoul(entry), buffer.data(), length);
        ok = loader::icon_container::read_icon_as_svg(buffer.data(), static_cast<std::size_t>(length), out, &hint);
    } else if (relative.ends_with(".nvg")) {
        loader::nvg_error_list errors;
        // A conversion that succeeds but records errors counts as failed too. Bare files without
        // the .nvg suffix all go to the other converter.
        ok = loader::nvg_to_svg(in, out, errors, &hint) && errors.empty();
    } else {
        loader::svgb_error_list errors;
        ok = loader::svgb_to_svg(in, out, errors) && errors.empty();
    }
    if (!ok) {
        return std::nullopt;
    }
    return out.content();
}

// Runs the checks (one per line) in one go; the failures' messages, empty when all pass.
std::string check(const test::scratch_dir &scratch, const std::vector<std::string> &checks) {
    std::string list;
    for (const auto &c : checks) {
        list += c + "\n";
    }
    test::write_file(scratch / "checks.txt", list);
    int status = 0;
    // Standard error is merged in, so a Python traceback shows up in the test's message.
    const std::string output = test::run_command("python3 " + checker + " " + (scratch / "checks.txt") + " 2>&1", &status);
    // The exit status decides, not the output: what a passing run prints is dropped, and a silent
    // failure becomes "failed", because callers take an empty string as success.
    return status == 0 ? std::string() : output.empty() ? "failed" : output;
}

std::vector<std::vector<std::string>> lines_of(const std::string &name) {
    std::ifstream in(corpus + "/" + name);
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) {
            fields.push_back(w);
        }
        // A blank line is kept as an empty list, which then fails the caller's field count.
        lines.push_back(fields);
    }
    return lines;
}

class vector_corpus : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a missing tool fails the test
        // instead of skipping it.
        ASSERT_TRUE(test::have_tool("xmllint") && test::have_tool("rsvg-convert"))
            << "xmllint and rsvg-convert are needed (scripts/install_deps.sh installs them)";
    }
    test::scratch_dir scratch{"vector_corpus"};

    std::string write_svg(const std::string &name, const std::string &svg) {
        std::string leaf = name;
        // A slash would name a subdirectory of the scratch directory: "icon/a.ico0" becomes
        // "icon_a.ico0.svg".
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        const std::string path = scratch / (leaf + ".svg");
        test::write_file(path, svg);
        return path;
    }
};

} // namespace

TEST_F(vector_corpus, every_conversion_is_well_formed_and_renders) {
    std::vector<std::string> checks;
    for (const char *folder : {"nvg", "svgb", "icon"}) {
        for (const auto &file : fs::directory_iterator(corpus + "/" + folder)) {
            const std::string relative = std::string(folder) + "/" + file.path().filename().string();
            std::vector<std::string> entries = {"-"};
            if (std::string(folder) == "icon") {
                // A container is converted once per entry, by index, in place of the single "-".
                entries.clear();
                const auto data = read_bytes(file.path().string());
                common::ro_buf_stream in(data.data(), data.size());
                loader::icon_container icons(&in);
                ASSERT_TRUE(icons.do_read_headers()) << relative;
                for (std::size_t i = 0; i < icons.entries().size(); i++) {
                    entries.push_back(std::to_string(i));
                }
            }
            for (const auto &entry : entries) {
                const auto svg = convert(relative, entry);
                ASSERT_TRUE(svg) << relative << " " << entry;
                checks.push_back("render " + write_svg(relative + entry, *svg) + " " + std::to_string(size));
            }
        }
    }
    // Keeps a nearly empty corpus from passing with hardly anything checked.
    EXPECT_GT(checks.size(), 20u);
    EXPECT_EQ(check(scratch, checks), "");
}

TEST_F(vector_corpus, conversions_render_like_the_reference_pictures) {
    const auto pairs = lines_of("pairs.txt");
    ASSERT_FALSE(pairs.empty());
    std::vector<std::string> checks;
    for (const auto &p : pairs) {
        // The fields are the file, its entry or "-", the reference picture, and a last value
        // handed to the checker as it stands.
        ASSERT_EQ(p.size(), 4u);
        const auto svg = convert(p[0], p[1]);
        ASSERT_TRUE(svg) << p[0] << " " << p[1];
        checks.push_back("compare " + write_svg(p[0] + p[1], *svg) + " " + corpus + "/" + p[2] + " " + p[3]);
    }
    EXPECT_EQ(check(scratch, checks), "");
}

TEST_F(vector_corpus, svg_text_in_containers_comes_out_unchanged) {
    const auto texts = lines_of("texts.txt");
    ASSERT_FALSE(texts.empty());
    for (const auto &t : texts) {
        ASSERT_EQ(t.size(), 3u);
        const auto svg = convert(t[0], t[1]);
        ASSERT_TRUE(svg) << t[0] << " " << t[1];
        EXPECT_EQ(*svg, test::read_file(corpus + "/" + t[2])) << t[0] << " " << t[1];
    }
}
