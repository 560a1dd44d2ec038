/*
 * Drives the main configuration through loading, saving and failure, with a real config.yml in a
 * scratch base directory. Most tests save one state and load a second, so that values have to pass
 * through the file. The base folder is declared first in each test, since both directions find
 * their files through it. Saving also changes the state, bringing values into range and names into
 * their standard form, and the flag given to both calls is true where key bindings take part.
 */
#include "config/state.h"

#include "config/app_settings.h"
#include "config_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

using namespace ulmaro;
using config_test::base_folder;
using config_test::read_file;
using config_test::write_file;

namespace {

// What a save writes for a state, read back as text.
std::string saved_text(config::state &s, const base_folder &base) {
    // Saving may alter the state, which is why it is taken by non-const reference.
    s.serialize(false);
    return read_file(base / "config.yml");
}

unsigned file_mode(const std::filesystem::path &path) {
    // Zero-initialised, so a failed stat reports a test failure and yields mode 0 rather than
    // stray memory.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // Drops the file type bits and keeps the nine permission bits.
    return st.st_mode & 0777;
}

} // namespace

TEST(config_state, load_cases) {
    struct load_case {
        const char *name;
        std::string yaml;
        std::function<void(const config::state &)> check;
    };
    const config::state defaults;
    const load_case cases[] = {
        {"only language", "language: 1\n",
         [&](const config::state &s) {
             EXPECT_EQ(s.language, 1);
             EXPECT_EQ(s.cpu, "dynarmic");
             EXPECT_EQ(s.gdb_port, 24689);
             EXPECT_EQ(s.gdb_address, "127.0.0.1");
             // A new state has no level at all; mid is filled in by loading.
             EXPECT_EQ(s.rtos_level, "mid");
             EXPECT_EQ(s.log_filter, config::default_log_filter);
             EXPECT_EQ(s.data_storage.string(), "data");
             EXPECT_TRUE(s.friends.empty());
         }},
        {"debugger on every address", "gdb-address: 0.0.0.0\ngdb-port: 0\n",
         [](const config::state &s) {
             EXPECT_EQ(s.gdb_address, "0.0.0.0");
             EXPECT_EQ(s.gdb_port, 0);
         }},
        {"volume above", "audio-master-volume: 250\n",
         [](const config::state &s) { EXPECT_EQ(s.audio_master_volume, 100); }},
        {"volume below", "audio-master-volume: -5\n",
         [](const config::state &s) { EXPECT_EQ(s.audio_master_volume, 0); }},
        {"enum text in capitals", "screen-buffer-sync: ON\nmidi-backend: MiniBAE\n",
         [](const config::state &s) {
             EXPECT_EQ(s.screen_buffer_sync_option, config::screen_buffer_sync_on);
             // Loading keeps the text as typed and puts its meaning in the option field; only a
             // save rewrites the text.
             EXPECT_EQ(s.screen_buffer_sync, "ON");
             EXPECT_EQ(s.midi_backend_option, config::midi_backend_minibae);
         }},
        {"unknown enum text", "screen-buffer-sync: sometimes\nmidi-backend: fluid\n",
         [](const config::state &s) {
             EXPECT_EQ(s.screen_buffer_sync_option, config::screen_buffer_sync_preferred);
             EXPECT_EQ(s.midi_backend_option, config::midi_backend_tsf);
         }},
        {"ports and numbers", "gdb-port: abc\ninternet-bluetooth-port: 0x10\ndevice: 010\n"
                              "btnet-port-offset: -1\nbtnet-discovery-mode: 7\nlanguage: 12abc\n",
         [](const config::state &s) {
             // Bad text falls back to the field's default. Prefixes count, so 0x10 is 16 and 010
             // is octal 8. An unsigned field refuses -1 instead of wrapping it to a huge offset,
             // and 12abc is not cut down to 12.
             EXPECT_EQ(s.gdb_port, 24689);
             EXPECT_EQ(s.internet_bluetooth_port, 16);
             EXPECT_EQ(s.device, 8);
             EXPECT_EQ(s.btnet_port_offset, 15000u);
             EXPECT_EQ(s.btnet_discovery_mode, 7u);
             EXPECT_EQ(s.language, -1);
         }},
        {"non-scalar values", "cpu:\nimei: [1, 2]\nenable-upnp: {a: b}\nhosts: {a: [1]}\nfont: \"a\\0b\"\n",
         [](const config::state &s) {
             // An empty value, a list or a map where a scalar belongs leaves the default in place.
             // The font text decodes to one with a zero byte inside and is dropped whole.
             EXPECT_EQ(s.cpu, "dynarmic");
             EXPECT_TRUE(s.font.empty());
             EXPECT_EQ(s.imei, "224238530555064");
             EXPECT_TRUE(s.enable_upnp);
             EXPECT_TRUE(s.hosts.empty());
         }},
        {"booleans and map", "log-ipc: yes\nenable-srv-drm: false\nhosts:\n  a.example: 10.0.0.1\n",
         [](const config::state &s) {
             EXPECT_TRUE(s.log_ipc);
             EXPECT_FALSE(s.enable_srv_drm);
             EXPECT_EQ(s.hosts, (std::map<std::string, std::string>{{"a.example", "10.0.0.1"}}));
         }},
        {"empty filter, extensive", "log-filter: ''\nextensive-logging: true\n",
         [](const config::state &s) { EXPECT_EQ(s.log_filter, "*:trace"); }},
        {"empty filter", "log-filter: ''\n",
         [](const config::state &s) { EXPECT_EQ(s.log_filter, config::default_log_filter); }},
        {"own filter", "log-filter: 'Kernel:info'\nextensive-logging: true\n",
         [](const config::state &s) { EXPECT_EQ(s.log_filter, "Kernel:info"); }},
        {"friends", "internet-bluetooth-friends:\n  - {address: 10.0.0.5, port: 4000}\n"
                    "  - {address: peer.example}\n  - {address: x, port: abc}\n  - {port: 1}\n  - {address: late}\n",
         [](const config::state &s) {
             // A missing or unreadable port becomes 35689. The entry without an address ends the
             // list, so the valid one after it is not taken either.
             EXPECT_EQ(s.friends, (std::vector<config::friend_entry>{
                                      {"10.0.0.5", 4000}, {"peer.example", 35689}, {"x", 35689}}));
         }},
        {"missing bank files", "hsb-bank-path: nowhere.hsb\nsf2-bank-path: sound/bank.sf2\n",
         [](const config::state &s) {
             EXPECT_EQ(s.hsb_bank_path.string(), config::default_hsb_bank_path);
             // This one exists below the base directory, so it stays.
             EXPECT_EQ(s.sf2_bank_path.string(), "sound/bank.sf2");
         }},
        {"not a map", "- 1\n- 2\n",
         [](const config::state &s) {
             // A document that parses but is not a map still gets the defaults of a load, unlike a
             // missing file, which leaves the state untouched.
             EXPECT_EQ(s.rtos_level, "mid");
             EXPECT_EQ(s.language, -1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file carries over from the one before. It must precede
        // the state, whose load looks there.
        base_folder base;
        // Present in every case, but it matters only to the bank path case, which needs one path
        // that exists and one that does not.
        write_file(base / "sound/bank.sf2", "bank");
        write_file(base / "config.yml", c.yaml);
        config::state s;
        s.deserialize(true);
        c.check(s);
        // Loading never rewrites the file.
        EXPECT_EQ(read_file(base / "config.yml"), c.yaml);
    }
}

TEST(config_state, save_writes_canonical_names_and_round_trips) {
    base_folder base;
    config::state s;
    EXPECT_TRUE(s.rtos_level.empty());
    s.language = 3;
    s.cpu = "interpreter";
    s.bkg_path = "images/bg.png";
    // Above the limit of 100 on purpose: the save has to correct the state itself as well as the
    // file.
    s.audio_master_volume = 180;
    s.screen_buffer_sync = "ON";
    s.screen_buffer_sync_option = config::screen_buffer_sync_on;
    // As a load of an unknown back-end name leaves it.
    s.midi_backend = "fluid";
    s.midi_backend_option = config::midi_backend_tsf;
    s.hosts = {{"*.a.example", "10.1.1.1:8080"}, {"b.example", "[::1]:1"}};
    s.friends = {{"10.0.0.5", 4000}, {"peer", 5}};
    s.log_filter = "*:trace Kernel:off";
    // Does not fit a signed 32-bit integer, so it checks that the offset stays unsigned both ways.
    s.btnet_port_offset = 4000000000u;
    const std::string text = saved_text(s, base);
    EXPECT_EQ(s.audio_master_volume, 100);
    EXPECT_EQ(s.screen_buffer_sync, "on");
    // The unknown name is replaced by the one belonging to the option in use, so the next load
    // finds a name it knows.
    EXPECT_EQ(s.midi_backend, "tsf");
    EXPECT_EQ(s.current_mmc_id, s.mmc_id);
    // Searching backwards from position 0 can match only at the start, so this fixes the first
    // three keys and their order.
    EXPECT_EQ(text.rfind("bkg-path: images/bg.png\nfont: \"\"\nlog-read: false\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nscreen-buffer-sync: on\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbtnet-port-offset: 4000000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ninternet-bluetooth-friends:\n"), std::string::npos) << text;

    config::state back;
    back.deserialize(false);
    EXPECT_EQ(back.language, 3);
    EXPECT_EQ(back.cpu, "interpreter");
    EXPECT_EQ(back.bkg_path.string(), "images/bg.png");
    EXPECT_EQ(back.hosts, s.hosts);
    EXPECT_EQ(back.friends, s.friends);
    EXPECT_EQ(back.log_filter, s.log_filter);
    EXPECT_EQ(back.btnet_port_offset, 4000000000u);
    EXPECT_EQ(back.midi_backend_option, config::midi_backend_tsf);
    // Loading twice does not duplicate the friends.
    back.deserialize(false);
    EXPECT_EQ(back.friends, s.friends);
    // Saving what was loaded gives the same text byte for byte, so repeated load and save cycles
    // do not drift.
    EXPECT_EQ(saved_text(back, base), text);

    config::state fresh;
    const std::string empty_lists = saved_text(fresh, base);
    // Empty collections are written out as {} and [] instead of being left off.
    EXPECT_NE(empty_lists.find("\nhosts:\n  {}\n"), std::string::npos) << empty_lists;
    EXPECT_NE(empty_lists.find("\nrtos-level: \"\"\n"), std::string::npos) << empty_lists;
    EXPECT_NE(empty_lists.find("\ninternet-bluetooth-friends:\n  []"), std::string::npos) << empty_lists;
}

// Texts holding control characters, carriage returns before the line's end among them, come
// back as they were saved.
TEST(config_state, texts_with_control_characters_round_trip) {
    base_folder base;
    config::state s;
    s.log_filter = "*:trace\r\r";
    s.gdb_address = "\t127.0.0.1\r";
    // The key carries a carriage return as well as the value, since both are written as YAML
    // scalars.
    s.hosts = {{"a.example\r", "10.1.1.1:8080\r\r"}};
    s.friends = {{"peer\r\r", 5}};
    const std::string text = saved_text(s, base);
    config::state back;
    back.deserialize(false);
    EXPECT_EQ(back.log_filter, s.log_filter) << text;
    EXPECT_EQ(back.gdb_address, s.gdb_address) << text;
    EXPECT_EQ(back.hosts, s.hosts) << text;
    EXPECT_EQ(back.friends, s.friends) << text;
}

TEST(config_state, unparsable_file_is_kept_and_moved_aside_before_a_save) {
    base_folder base;
    config_test::captured_log log;
    // The last line opens a list and never closes it, so the document as a whole does not parse.
    const std::string broken = "language: 2\nbtnet-password: \"hunter2\"\ncpu: [dynarmic\n";
    write_file(base / "config.yml", broken);

    config::state s;
    s.deserialize(true);
    // The language line comes before the fault but is not applied: nothing is taken from a file
    // that fails to parse.
    EXPECT_EQ(s.language, -1);
    EXPECT_TRUE(s.btnet_password.empty());
    EXPECT_EQ(read_file(base / "config.yml"), broken);
    // Loading only reads. The broken file is moved when a save is about to replace it.
    EXPECT_FALSE(std::filesystem::exists(base / "config.yml.bad"));
    const std::string lines = log.text();
    // One line is expected for the failure, and it has to name the file and carry the parser's
    // reason.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find((base / "config.yml").string()), std::string::npos) << lines;
    EXPECT_NE(lines.find("end of sequence flow not found"), std::string::npos) << lines;

    s.language = 5;
    s.serialize(false);
    EXPECT_EQ(read_file(base / "config.yml.bad"), broken);
    config::state back;
    back.deserialize(false);
    EXPECT_EQ(back.language, 5);

    // Only the broken file is moved aside; later saves just rewrite.
    std::filesystem::remove(base / "config.yml.bad");
    // This state came from a file that parsed, so its save has nothing to set aside.
    back.serialize(false);
    EXPECT_FALSE(std::filesystem::exists(base / "config.yml.bad"));
    // The broken file holds a password, and neither the error report nor the later saves may copy
    // it into the log.
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos);
}

TEST(config_state, missing_file_changes_nothing) {
    base_folder base;
    config::state s;
    s.language = 7;
    s.deserialize(true);
    EXPECT_EQ(s.language, 7);
    // Even the defaults that a load fills in, such as the rtos level, are left out when there is
    // no file.
    EXPECT_TRUE(s.rtos_level.empty());
    EXPECT_FALSE(std::filesystem::exists(base / "config.yml"));
}

TEST(config_state, password_file_is_owner_only) {
    base_folder base;
    config_test::captured_log log;
    write_file(base / "config.yml", "language: 1\n");
    // Set explicitly so that the starting mode does not depend on the umask of whoever runs the
    // tests.
    std::filesystem::permissions(base / "config.yml", std::filesystem::perms(0644));

    config::state s;
    s.deserialize(false);
    s.btnet_password = "s3cr3t-pass";
    s.serialize(false);
    // Group and others could read the file before; saving a password into it has to take that
    // away.
    EXPECT_EQ(file_mode(base / "config.yml"), 0600u);

    config::state back;
    back.deserialize(false);
    EXPECT_EQ(back.btnet_password, "s3cr3t-pass");
    EXPECT_EQ(log.text().find("s3cr3t-pass"), std::string::npos);

    // Without a password a save keeps the mode the user gave the file.
    std::filesystem::permissions(base / "config.yml", std::filesystem::perms(0640));
    // Clearing the password lifts the owner-only rule. The mode 0640 differs from both 0600 and
    // the earlier 0644, so finding it again means it was preserved.
    back.btnet_password.clear();
    back.serialize(false);
    EXPECT_EQ(file_mode(base / "config.yml"), 0640u);
}

TEST(config_state, key_bindings_live_in_the_base_directory) {
    base_folder base;
    config::state s;
    config::keybind bind;
    bind.source.type = "key";
    bind.source.data.keycode = 42;
    bind.target = 7;
    s.keybinds = {bind};
    s.current_keybind_profile = "mine";
    s.serialize(true);
    EXPECT_TRUE(std::filesystem::exists(base / "bindings/mine.yml"));

    config::state back;
    // Loads config.yml first to learn the profile name, then the bindings from the profile of that
    // name.
    back.deserialize(true);
    ASSERT_EQ(back.keybinds.size(), 1u);
    EXPECT_EQ(back.keybinds[0].source.data.keycode, 42u);

    // A profile name from the file cannot lead out of the bindings folder.
    config_test::captured_log log;
    // Joined to the bindings folder, this name would lead to escaped.yml in the base folder
    // itself, where the next check looks.
    s.current_keybind_profile = "../escaped";
    s.serialize(true);
    EXPECT_FALSE(std::filesystem::exists(base / "escaped.yml"));
    // A valid profile is placed where the name points, so an empty list below means the name was
    // refused and not that the file was missing.
    write_file(base / "escaped.yml", "- {source: {type: key, data: {keycode: 1}}, target: 2}\n");
    write_file(base / "config.yml", "current-keybind-profile: ../escaped\n");
    config::state other;
    other.deserialize(true);
    EXPECT_TRUE(other.keybinds.empty());
}

TEST(config_state, a_save_that_runs_out_of_room_keeps_every_previous_file) {
    // The saves run in a child process whose files may not grow past 64 bytes, as on a full
    // disk; each file it would replace must come out byte for byte as it was.
    base_folder base;
    config::state s;
    s.hosts = {{"a.example", "10.0.0.1"}, {"b.example", "10.0.0.2:81"}};
    s.friends = {{"192.168.0.7", 35689}};
    s.log_filter = "*:info Kernel:trace";
    s.btnet_password = "s3cr3t-pass";
    config::keybind bind;
    bind.source.type = "key";
    bind.source.data.keycode = 42;
    bind.target = 7;
    s.keybinds = {bind, bind};
    // Written before any limit applies, this and the setting below form the good files that the
    // failed saves must not harm.
    s.serialize(true);
    config::app_settings settings(s);
    config::app_setting record;
    record.filter_shader_path = "shaders/some/long/path/to/a/filter.glsl";
    settings.update_setting(0xABC, record);

    const std::filesystem::path files[] = {base / "config.yml", base / "bindings/default.yml", base / "compat/ABC.yml"};
    std::vector<std::string> before;
    for (const auto &file : files) {
        before.push_back(read_file(file));
        // A file of 64 bytes or fewer could be rewritten within the limit, and the failure would
        // never be reached.
        ASSERT_GT(before.back().size(), 64u) << file;
    }

    // The size limit cannot easily be undone, so it is set in a child, which starts with copies of
    // the state and settings and works on the same folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail instead of ending the process
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Each of the three files gets new content, so a save that did go through would show as a
        // difference.
        s.hosts["c.example"] = "10.0.0.3";
        s.keybinds.push_back(bind);
        s.serialize(true);
        record.fps = 30;
        settings.update_setting(0xABC, record);
        // Leaves without running destructors. A normal return would delete the scratch folder
        // while the parent still has to read it, and would carry on the test run in a second
        // process.
        std::_Exit(0);
    }
    int status = 0;
    // Waiting comes before the comparisons, so the child has finished with the files by then.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed save has to return to its caller; a child that crashed or ended early would fail
    // here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (std::size_t i = 0; i < std::size(files); i++) {
        EXPECT_EQ(read_file(files[i]), before[i]) << files[i];
    }
    // The password file must also keep its owner-only mode when its replacement fails.
    EXPECT_EQ(file_mode(files[0]), 0600u);
    // Nothing half-written is left beside them.
    for (const auto &folder : {base.dir, base / "bindings", base / "compat"}) {
        // The iterator does not descend into subfolders, which is why all three folders are
        // listed.
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}
