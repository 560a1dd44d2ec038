/*
 * Saves key binding profiles as YAML and loads them back, then feeds the loader files it can use
 * only partly or not at all. Loading replaces the caller's list when the file parses and leaves it
 * alone when the file is missing or is not YAML. Inside a file that parses, elements are judged
 * one at a time, so a bad one does not cost the others.
 */
#include "config/keybind.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

using namespace ulmaro;
using config_test::base_folder;
using config_test::read_file;
using config_test::write_file;

namespace {

// Only the exact type "controller" fills the button pair; any other type stores first as the
// keycode and ignores second.
config::keybind make_bind(const char *type, std::uint32_t first, std::int32_t second, std::uint32_t target) {
    config::keybind b;
    b.source.type = type;
    if (std::string(type) == "controller") {
        b.source.data.button = {static_cast<std::int32_t>(first), second};
    } else {
        b.source.data.keycode = first;
    }
    b.target = target;
    return b;
}

} // namespace

TEST(keybind_profile, write_and_read_back) {
    base_folder base;
    const common::host_path file((base / "p.yml").string());
    // The type wheel has no data form of its own. It is written with the word error as its data
    // and must still come back with its type and target.
    const std::vector<config::keybind> list = {
        make_bind("key", 65, 0, 4000), make_bind("mouse", 1, 0, 5), make_bind("controller", 0, 3, 7),
        make_bind("wheel", 0, 0, 9)};
    config::save_keybind_profile(list, file);
    const std::string text = read_file(base / "p.yml");
    EXPECT_NE(text.find("- source:\n    type: mouse\n    data:\n      keycode: 1\n  target: 5\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("type: wheel\n    data: error\n"), std::string::npos) << text;

    std::vector<config::keybind> back;
    config::load_keybind_profile(back, file);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].source.type, "key");
    EXPECT_EQ(back[0].source.data.keycode, 65u);
    EXPECT_EQ(back[0].target, 4000u);
    EXPECT_EQ(back[1].source.data.keycode, 1u);
    EXPECT_EQ(back[2].source.data.button.controller_id, 0);
    EXPECT_EQ(back[2].source.data.button.button_id, 3);
    EXPECT_EQ(back[2].target, 7u);
    EXPECT_EQ(back[3].source.type, "wheel");
    EXPECT_EQ(back[3].target, 9u);

    // The list still holds four entries here, so an empty result shows that loading replaces
    // rather than appends.
    config::save_keybind_profile({}, file);
    config::load_keybind_profile(back, file);
    EXPECT_TRUE(back.empty());
}

// A type holding control characters (as a hand-edited profile may) saves and loads back as it
// was, a carriage return before the line's end too.
TEST(keybind_profile, types_with_control_characters_load_back_unchanged) {
    base_folder base;
    const common::host_path file((base / "p.yml").string());
    std::vector<config::keybind> list;
    // "controller\r\r" is not equal to "controller", so make_bind gives it a keycode like the
    // rest.
    for (const char *type : {"controller\r\r", "key\r", "a\tb", "\rkey", "x\ny", "mouse\x7f"}) {
        list.push_back(make_bind(type, 1, 2, 3));
    }
    config::save_keybind_profile(list, file);
    std::vector<config::keybind> back;
    config::load_keybind_profile(back, file);
    // Stops here on a mismatch, since the loop below indexes both lists by the same count.
    ASSERT_EQ(back.size(), list.size()) << read_file(base / "p.yml");
    for (std::size_t i = 0; i < list.size(); i++) {
        EXPECT_EQ(back[i].source.type, list[i].source.type) << i;
    }
}

TEST(keybind_profile, unusable_files_and_elements) {
    base_folder base;
    // One entry is already in the list, so a final size of 1 after an unreadable file means it was
    // kept, and 0 after an empty document means it was cleared.
    const std::vector<config::keybind> before = {make_bind("key", 1, 0, 2)};
    const struct {
        const char *name;
        const char *text; // null: no file
        std::size_t expected_size;
    } cases[] = {
        {"missing file", nullptr, 1},
        {"not YAML", "- [unclosed\n", 1},
        {"empty document", "", 0},
        // Elements with a field that does not convert are skipped; the rest load.
        {"bad elements", "- {source: {type: key, data: {keycode: 1}}, target: abc}\n"
                         "- {source: {type: key}, target: 1}\n"
                         "- {source: {type: [key]}, target: 1}\n"
                         "- plain\n"
                         "- {source: {type: controller, data: {controller_id: -1, button_id: 2}}, target: 8}\n",
         1},
    };
    // In the last case four of the five elements drop out: a target that is not a number, a key
    // without data, a type given as a list, and a plain scalar. The controller element alone
    // remains.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".yml";
        if (c.text) {
            write_file(base / name, c.text);
        }
        std::vector<config::keybind> list = before;
        config::load_keybind_profile(list, common::host_path((base / name).string()));
        ASSERT_EQ(list.size(), c.expected_size);
    }
    std::vector<config::keybind> list;
    write_file(base / "b.yml", "- {source: {type: Key, data: {keycode: 9}}, target: 3}\n"
                               "- {source: {type: controller, data: {controller_id: -1, button_id: 2}}, target: 8}\n");
    config::load_keybind_profile(list, common::host_path((base / "b.yml").string()));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].source.type, "Key");
    // Types are matched by case, so the data of Key is not read and the keycode stays 0, although
    // the element itself is kept.
    EXPECT_EQ(list[0].source.data.keycode, 0u);
    EXPECT_EQ(list[0].target, 3u);
    // A negative controller id is a value like any other and is not filtered out.
    EXPECT_EQ(list[1].source.data.button.controller_id, -1);
    EXPECT_EQ(list[1].target, 8u);
}
