// The rewrite of guest OpenGL ES Shading Language 1.00 text for the host compiler, on the three
// host dialects: the version line, where the default precision goes, and which precision words
// go (whole words outside comments only).

#include <gtest/gtest.h>

#include "dispatch/libraries/gles2/gles2_objects.h"

using namespace ulmaro;
using dispatch::es2_host_dialect;

namespace {

// A dialect decides the version line and the precision rules. Every source is written once in
// guest form, and the table pairs it with a dialect and the exact text expected back. In these
// rows the second flag goes with "#version 100" and an added default precision. With the first two
// flags false the result starts with "#version 120" and no default is added, and the third flag
// then decides whether precision words survive.
const es2_host_dialect gles_host{true, true, true};
const es2_host_dialect es2_desktop{false, true, false};
const es2_host_dialect plain_desktop{false, false, false};

struct rewrite_case {
    const char *what;
    // In the rows that add a default, 0 gets highp and 1 gets mediump.
    std::uint32_t kind;
    es2_host_dialect dialect;
    const char *in;
    // Compared byte for byte, so leftovers of removed words count: "uniform mediump float" becomes
    // "uniform  float" with two spaces, and a removed precision statement leaves its line feed
    // behind.
    const char *out;
};

const rewrite_case cases[] = {
    {"the version line is replaced and the default precision follows it", 1, gles_host,
        "#version 100\nprecision lowp float;\nvoid main() {}\n",
        "#version 100\nprecision mediump float;\nprecision lowp float;\nvoid main() {}\n"},
    {"vertex shaders default to high precision", 0, es2_desktop, "void main() {}\n",
        "#version 100\nprecision highp float;\nvoid main() {}\n"},
    {"the precision goes after the last #extension line", 1, gles_host,
        "#extension GL_OES_standard_derivatives : enable\n  #  extension GL_EXT_shader_texture_lod : enable\n"
        "void main() {}\n",
        "#version 100\n#extension GL_OES_standard_derivatives : enable\n"
        "  #  extension GL_EXT_shader_texture_lod : enable\nprecision mediump float;\nvoid main() {}\n"},
    {"extension in a comment or an identifier is no directive", 1, es2_desktop,
        "// no extension here\n/* #extension GL_X : enable\n*/ float extensionGain;\nvoid main() {}\n",
        "#version 100\nprecision mediump float;\n// no extension here\n/* #extension GL_X : enable\n*/ float "
        "extensionGain;\nvoid main() {}\n"},
    {"an #extension line without a line feed ends the text", 1, gles_host, "#extension GL_X : enable",
        "#version 100\n#extension GL_X : enable\nprecision mediump float;\n"},
    {"plain desktop hosts lose precision statements and qualifiers as whole words", 1, plain_desktop,
        "#version 100\nprecision highp float;\nuniform mediump float highpassGain;\nvarying lowp vec2 v;\n"
        "// lowp in a comment stays\nvoid main() { lowp float lowpass = highpassGain; }\n",
        "#version 120\n\nuniform  float highpassGain;\nvarying  vec2 v;\n// lowp in a comment stays\n"
        "void main() {  float lowpass = highpassGain; }\n"},
    {"an ES 3.1-compatible desktop keeps the qualifiers", 1, {false, false, true},
        "precision lowp float;\nvoid main() {}\n", "#version 120\nprecision lowp float;\nvoid main() {}\n"},
};

}  // namespace

TEST(gles2_translation, rewrites_for_each_host_dialect) {
    for (const rewrite_case &c : cases) {
        const auto out = dispatch::translate_es2_shader_source(c.in, c.kind, c.dialect);
        // Stops the test at an empty result, since the next line dereferences it. A mere text
        // mismatch lets the remaining rows run.
        ASSERT_TRUE(out.has_value()) << c.what;
        EXPECT_EQ(*out, c.out) << c.what;
    }
}

TEST(gles2_translation, a_lone_version_line_makes_no_text) {
    // Without a line feed nothing follows the version line, so the result is empty rather than a
    // bare "#version 100".
    EXPECT_FALSE(dispatch::translate_es2_shader_source("#version 100", 1, gles_host).has_value());
    // The line feed alone is enough to get a text. An empty optional would compare unequal here,
    // so no separate has_value check is needed.
    EXPECT_EQ(dispatch::translate_es2_shader_source("#version 100\n", 1, plain_desktop), "#version 120\n");
}
