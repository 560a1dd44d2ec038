/*
 * Exercises per-application settings at three levels: reading one record from YAML text, writing
 * records to files under compat and loading them again, and scanning whole folders with odd names
 * and broken contents. The base folder has to exist before the settings object, because
 * constructing that object already creates and reads compat. Tests that want to see what is on
 * disk therefore build a second settings object or reload a UID.
 */
#include "config/app_settings.h"
#include "config/state.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>

using namespace ulmaro;
using config_test::base_folder;
using config_test::read_file;
using config_test::write_file;

TEST(app_settings, read_record_from_text) {
    // Zero is raised to 1, while text that is not wholly a number, a list or a negative value
    // gives the default of 60. A leading zero means octal, so 017 is 1 * 8 + 7 = 15.
    const struct {
        const char *yaml;
        std::uint32_t fps;
    } fps_cases[] = {
        {"fps: 30", 30}, {"fps: 0", 1}, {"fps: abc", 60}, {"fps: 12abc", 60},
        {"fps: [30]", 60}, {"fps: 0x3C", 60}, {"fps: 017", 15}, {"fps: -5", 60},
    };
    for (const auto &c : fps_cases) {
        config::app_setting record;
        config::read_app_setting(YAML::Load(c.yaml), record, false);
        EXPECT_EQ(record.fps, c.fps) << c.yaml;
    }

    // A key missing from a file reads as its file default; the inherit flag's is true.
    config::app_setting record;
    config::read_app_setting(YAML::Load("fps: 30"), record, false);
    EXPECT_EQ(record.screen_mode, -1);
    EXPECT_EQ(record.screen_upscale, -1.0f);
    EXPECT_TRUE(record.child_inherit_setting);
    EXPECT_FALSE(record.t9_bypass_hack);
    EXPECT_EQ(record.filter_shader_path, "");

    // With merge only the keys present change.
    config::app_setting merged;
    merged.screen_mode = 2;
    merged.time_delay = 9;
    // The inherit flag is missing from this text and stays false, the value a new record starts
    // with. Without merge the same gap would read as true.
    config::read_app_setting(YAML::Load("fps: 25\nscreen-upscale: .inf\nt9-bypass-hack: true"), merged, true);
    EXPECT_EQ(merged.fps, 25u);
    EXPECT_EQ(merged.screen_mode, 2);
    EXPECT_EQ(merged.time_delay, 9u);
    EXPECT_FALSE(merged.child_inherit_setting);
    EXPECT_TRUE(merged.t9_bypass_hack);
    EXPECT_EQ(merged.screen_upscale, std::numeric_limits<float>::infinity());
}

TEST(app_settings, write_and_read_back) {
    base_folder base;
    config::state conf;
    config::app_settings settings(conf);
    EXPECT_TRUE(std::filesystem::is_directory(base / "compat"));

    config::app_setting plain;
    EXPECT_TRUE(settings.update_setting(0xABC, plain));
    // The file name is the UID in upper-case hex without padding, and the text ends without a
    // newline.
    EXPECT_EQ(read_file(base / "compat/ABC.yml"),
              "fps: 60\ntime-delay: 0\nshould-child-inherit-setting: false\nscreen-rotation: 0\nscreen-mode: -1\n"
              "screen-upscale: -1\nscreen-upscale-method: 0\nfilter-shader-path: \"\"\nt9-bypass-hack: false");

    config::app_setting custom;
    custom.fps = 30;
    // This is above the signed 32-bit maximum of 2147483647, so it survives only if it is written
    // and read as unsigned.
    custom.time_delay = 4000000000u;
    custom.screen_rotation = -90;
    custom.screen_upscale = std::numeric_limits<float>::infinity();
    custom.screen_upscale_method = 2;
    // A colon followed by a space would start a map entry in plain YAML, so the path comes back
    // whole only if the writer quotes it.
    custom.filter_shader_path = "shaders/crt: v2.glsl";
    custom.child_inherit_setting = true;
    custom.t9_bypass_hack = true;
    settings.update_setting(0x101F4CD2, custom);
    EXPECT_NE(read_file(base / "compat/101F4CD2.yml").find("screen-upscale: .inf\n"), std::string::npos);

    // A second object starts from the files alone, so what it returns was really saved and not
    // just kept in memory.
    config::app_settings back(conf);
    const config::app_setting *read = back.get_setting(0x101F4CD2);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fps, 30u);
    EXPECT_EQ(read->time_delay, 4000000000u);
    EXPECT_EQ(read->screen_rotation, -90);
    EXPECT_EQ(read->screen_upscale, std::numeric_limits<float>::infinity());
    EXPECT_EQ(read->screen_upscale_method, 2u);
    EXPECT_EQ(read->filter_shader_path, "shaders/crt: v2.glsl");
    EXPECT_TRUE(read->child_inherit_setting);
    EXPECT_TRUE(read->t9_bypass_hack);
    ASSERT_NE(back.get_setting(0xABC), nullptr);
    EXPECT_FALSE(back.get_setting(0xABC)->child_inherit_setting);
    EXPECT_EQ(back.get_setting(0x1), nullptr);

    // Reloading one UID overwrites the record in place.
    write_file(base / "compat/ABC.yml", "fps: 12");
    back.load_setting(0xABC);
    EXPECT_EQ(back.get_setting(0xABC)->fps, 12u);
    // The flag was false before the reload. The new text lacks the key, so the file default of
    // true replaces it: a reload does not merge.
    EXPECT_TRUE(back.get_setting(0xABC)->child_inherit_setting);
}

TEST(app_settings, file_names_merge_and_broken_files) {
    base_folder base;
    // Loading happens in the settings constructor, so the log has to be captured before that
    // object is built.
    config_test::captured_log log;
    write_file(base / "compat/101F4CD2.yml", "fps: 30\n");
    // Nine hex digits do not fit in 32 bits; the low eight are kept, giving 0x23456789. In the
    // same way -1 wraps to 0xFFFFFFFF.
    write_file(base / "compat/123456789.yml", "fps: 20\n");
    write_file(base / "compat/-1.yml", "fps: 21\n");
    // A name counts only if the whole stem is a nonzero hex number and the extension is yml. 12G4
    // must not be taken as 0x12, which is looked up below.
    for (const char *ignored : {"0.yml", "panic.yml", "12G4.yml", "-.yml", "a.b.yml", "ABC.txt"}) {
        write_file(base / "compat" / ignored, "fps: 5\n");
    }
    write_file(base / "compat/BAD.yml", "fps: [30\n");
    // A folder named like a settings file must be passed over, not opened.
    std::filesystem::create_directories(base / "compat/DEF.yml");

    config::state conf;
    config::app_settings settings(conf);
    ASSERT_NE(settings.get_setting(0x101F4CD2), nullptr);
    EXPECT_EQ(settings.get_setting(0x101F4CD2)->fps, 30u);
    EXPECT_TRUE(settings.get_setting(0x101F4CD2)->child_inherit_setting);
    ASSERT_NE(settings.get_setting(0x23456789), nullptr);
    EXPECT_EQ(settings.get_setting(0x23456789)->fps, 20u);
    ASSERT_NE(settings.get_setting(0xFFFFFFFF), nullptr);
    EXPECT_EQ(settings.get_setting(0xFFFFFFFF)->fps, 21u);
    EXPECT_EQ(settings.get_setting(0x12), nullptr);
    EXPECT_EQ(settings.get_setting(0xABC), nullptr);
    EXPECT_EQ(settings.get_setting(0xBAD), nullptr);
    EXPECT_EQ(settings.get_setting(0xDEF), nullptr);
    EXPECT_NE(log.text().find("Encountering error while loading app setting BAD. Error message: "),
              std::string::npos)
        << log.text();

    // A second folder merged over the first changes only the keys it holds.
    write_file(base / "extra/101f4cd2.yml", "screen-mode: 3\n");
    write_file(base / "extra/abc.yml", "fps: 40\n");
    EXPECT_TRUE(settings.load_all_from(common::host_path((base / "extra").string()), true));
    EXPECT_EQ(settings.get_setting(0x101F4CD2)->fps, 30u);
    EXPECT_EQ(settings.get_setting(0x101F4CD2)->screen_mode, 3);
    ASSERT_NE(settings.get_setting(0xABC), nullptr);
    EXPECT_EQ(settings.get_setting(0xABC)->fps, 40u);
    // This UID had no record to merge into, so the keys missing from its file hold the defaults.
    EXPECT_EQ(settings.get_setting(0xABC)->screen_mode, -1);
}
