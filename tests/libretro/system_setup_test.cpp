// System setup and bring-up over a fake machine: the built-in data files written into the data
// folder, the configuration read from it, the device chosen and the drives mounted, and what
// bring-up hands the system.

#include "common/test_support.h"
#include "drivers/audio/audio_driver.h"
#include "libretro/builtin_files.h"
#include "libretro/emulator.h"
#include "libretro/fake_machine.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;

// Read from the source tree when the tests run, so the expected bytes are the shader files
// themselves and not a second copy kept with the tests.
const fs::path shader_tree = fs::path(ULMARO_SOURCE_DIR) / "src/emu/drivers/graphics/resources";

// Keeps the nanoseconds as well as the seconds, so a rewrite within the same second can still be
// told apart.
struct timespec modified(const fs::path &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

TEST(builtin_files, are_the_trees_shaders_written_only_when_missing_or_different) {
    // Every shader of the tree is in the table, byte for byte, at its path under resources/.
    std::size_t shaders = 0;
    // The walk also yields folders such as upscale/, which have no table entry and must not be
    // counted.
    for (const auto &entry : fs::recursive_directory_iterator(shader_tree)) {
        if (entry.is_regular_file()) {
            shaders++;
        }
    }
    EXPECT_EQ(builtin_file_count, shaders);
    // The equality above would also hold for an empty tree and an empty table; this floor rules
    // that out.
    EXPECT_GE(builtin_file_count, 29u);

    test::scratch_dir scratch("builtin-files");
    emulator emu;
    // Nothing here creates new/ or new/data, so the write has to make the missing parents itself.
    emu.data_folder = (scratch.path / "new/data").string();
    emu.write_builtin_files();
    for (const auto &entry : fs::recursive_directory_iterator(shader_tree)) {
        if (entry.is_regular_file()) {
            const fs::path written = scratch.path / "new/data/resources" / fs::relative(entry.path(), shader_tree);
            EXPECT_EQ(test::read_file(written.string()), test::read_file(entry.path().string())) << written;
        }
    }
    EXPECT_TRUE(fs::is_directory(scratch.path / "new/data/resources/upscale"));

    // Identical files are left as they are, times included; a changed byte or one byte more is
    // written over whole.
    const fs::path data = scratch.path / "new/data";
    const fs::path brush = data / "resources/brush.frag";
    const fs::path sharpen = data / "resources/upscale/sharpen.frag";
    const fs::path untouched = data / "resources/pen.vert";
    const auto brush_bytes = test::read_file(brush.string());
    std::string changed = brush_bytes;
    // Flipping one bit keeps the length, so only a comparison of contents can find this change.
    // The newline added to sharpen.frag below is the other case, where the length differs too.
    changed[3] ^= 1;
    test::write_file(brush.string(), changed);
    test::write_file(sharpen.string(), test::read_file(sharpen.string()) + "\n");
    const timespec before = modified(untouched);
    // Taken after the damage above, so any later difference in time comes from the second
    // write_builtin_files() and not from the test's own write.
    const timespec brush_before = modified(brush);
    ::sleep(1);
    emu.write_builtin_files();
    const timespec after = modified(untouched);
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec);
    // Whole seconds are enough here: the one-second sleep before the second write puts the two
    // times in different seconds.
    EXPECT_NE(modified(brush).tv_sec, brush_before.tv_sec);
    EXPECT_EQ(test::read_file(brush.string()), brush_bytes);
    EXPECT_EQ(test::read_file(sharpen.string()), test::read_file((shader_tree / "upscale/sharpen.frag").string()));
}

TEST(builtin_files, a_file_that_cannot_be_written_is_logged_and_the_rest_go_on) {
    test::captured_log log;
    test::scratch_dir scratch("builtin-files-blocked");
    // A folder where a file should be.
    fs::create_directories(scratch.path / "resources/brush.frag");
    emulator emu;
    emu.data_folder = scratch.path.string();
    emu.write_builtin_files();
    // The folder is still in the way at its path, so the failure is reported for that path, and
    // once only.
    EXPECT_EQ(log.count("Could not write " + (scratch.path / "resources/brush.frag").string()), 1);
    EXPECT_TRUE(fs::is_regular_file(scratch.path / "resources/upscale/2xBR.frag"));
}

// A data folder made the base directory by setup, with an emulator over fake machines.
struct setup : ::testing::Test {
    // Declared before data, whose initialiser reads scratch.path. Only the path is formed here;
    // the data folder itself is made by configure() or left to setup.
    test::scratch_dir scratch{"system-setup"};
    std::string data = (scratch.path / "data").string();
    // Outlives emu, since members are destroyed in reverse order: the machines that emu makes
    // report into this record, their destruction included.
    test::machine_record record;
    emulator emu;

    // The factory has to be in place before the first setup_system(), which makes the machine
    // through it.
    void SetUp() override { emu.make_machine = test::fake_machines(record); }
    // The base directory is shared by the whole process, so it is put back before the scratch
    // folder goes; otherwise a later test would start with a base that no longer exists.
    void TearDown() override {
        emu.stop();
        common::set_base_directory(common::host_path());
    }

    // Replaces the whole configuration. It takes effect at the next setup_system(), which reads
    // the file.
    void configure(const std::string &yaml) {
        fs::create_directories(data);
        test::write_file(data + "/config.yml", yaml);
    }
    // The mount calls expected from setup, in order. The first number is the drive's place in the
    // alphabet counted from 0: c is 2, d is 3, e is 4, and z, mounted only by bring-up, is 25.
    std::vector<std::string> writable_mounts() const {
        return {"mount 2 2 " + data + "/drives/c/ 16", "mount 3 2 " + data + "/drives/d/ 16",
            "mount 4 2 " + data + "/drives/e/ 32"};
    }
};

TEST_F(setup, without_a_device_the_system_is_made_but_neither_started_nor_mounted) {
    test::captured_log log;
    // Asked before any setup, when there is no system yet: the answer is 0.
    EXPECT_EQ(emu.installed_device_count(), 0u);
    configure("audio-master-volume: 40\n");
    EXPECT_TRUE(emu.setup_system(data));
    EXPECT_TRUE(emu.has_system());
    EXPECT_EQ(record.made.load(), 1);
    EXPECT_EQ(record.cache_folder, data + "/cache/");
    EXPECT_TRUE(record.taken().empty());
    // The load of content is where the missing device is told; setup says nothing of it.
    EXPECT_EQ(log.count("No device installed"), 0);
    // The configuration is the data folder's, and names the data folder for the drives.
    EXPECT_EQ(emu.conf.audio_master_volume, 40);
    EXPECT_EQ(emu.conf.data_storage.string(), data);
    EXPECT_NE(emu.app_settings, nullptr);

    // A second setup replaces the system.
    emu.setup_system(data);
    EXPECT_EQ(record.made.load(), 2);
    // Two made and one destroyed leave exactly one system alive.
    EXPECT_EQ(record.destroyed.load(), 1);

    // Bring-up needs a current device.
    emu.bring_up_system();
    EXPECT_EQ(log.count("No current device; the system is not brought up"), 1);
    EXPECT_FALSE(emu.brought_up);
    EXPECT_TRUE(record.taken().empty());
    EXPECT_EQ(record.audio, nullptr);
}

// One row: what the configuration and the chooser ask for, which indices the fake system turns
// down, and the calls and final index that must follow.
struct device_choice_case {
    const char *name;
    std::int32_t configured;
    // -1: no chooser.
    std::int32_t chosen;
    std::set<int> refused;
    // The calls expected between "startup" and the drive mounts.
    std::vector<std::string> switches;
    // The index that runs, which the configuration must also hold after setup.
    std::int32_t final_device;
};

TEST_F(setup, the_configured_or_chosen_device_runs_and_an_index_that_fails_falls_back_to_the_first) {
    record.installed = {test::make_device("N-Gage", "RM-1"), test::make_device("N95", "RM-2"),
        test::make_device("E90", "RM-3")};
    // With three devices the valid indices are 0 to 2. Indices outside that range never reach
    // set_device, while a refused one does: the last row shows "set_device 2" before the fallback.
    // Each fallback rescans drive 25 (z) before it takes device 0. 257 is there because 257 mod
    // 256 is 1, a device that exists, so a narrowed index would pass unnoticed.
    const std::vector<device_choice_case> cases = {
        {"configured", 1, -1, {}, {"set_device 1"}, 1},
        {"chosen", 0, 2, {}, {"set_device 2"}, 2},
        {"beyond the list", 7, -1, {}, {"rescan 25", "set_device 0"}, 0},
        // As 8 bits 257 would name device 1.
        {"beyond 8 bits", 257, -1, {}, {"rescan 25", "set_device 0"}, 0},
        {"negative", -1, -1, {}, {"rescan 25", "set_device 0"}, 0},
        {"refused by the system", 2, -1, {2}, {"set_device 2", "rescan 25", "set_device 0"}, 0},
    };
    for (const device_choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::captured_log log;
        // The record and the emulator are shared by all rows, so the calls of the row before are
        // dropped first.
        record.calls.clear();
        record.refused = c.refused;
        configure("device: " + std::to_string(c.configured) + "\n");
        // A chooser left from an earlier row would override this row's configured index.
        emu.device_chooser = nullptr;
        if (c.chosen >= 0) {
            emu.device_chooser = [&c](device_manager &devices) {
                EXPECT_EQ(devices.devices.size(), 3u);
                return c.chosen;
            };
        }
        emu.setup_system(data);
        // The whole sequence is compared, so the order counts too: startup, then the device
        // switches, then the mounts once the device is settled.
        std::vector<std::string> expected = {"startup"};
        expected.insert(expected.end(), c.switches.begin(), c.switches.end());
        for (const std::string &m : writable_mounts()) {
            expected.push_back(m);
        }
        EXPECT_EQ(record.taken(), expected);
        // A fallback is stored back: configured 7 ends as 0.
        EXPECT_EQ(emu.conf.device, c.final_device);
        // The chooser's answer takes precedence over the configured index. Configured 0 with 2
        // chosen ends at 2, which is no fallback; configured 257 ends at 0, which is one and is
        // logged with 257 in the message.
        const bool fell_back = c.final_device != (c.chosen >= 0 ? c.chosen : c.configured);
        const std::int32_t asked = c.chosen >= 0 ? c.chosen : c.configured;
        EXPECT_EQ(log.count("Device index " + std::to_string(asked) +
                            " is out of range; falling back to the first installed device"),
            fell_back ? 1 : 0);
        const device &running = record.installed[static_cast<std::size_t>(c.final_device)];
        // Only the device that ends up running is announced; after a refusal of index 2 this is
        // the N95's neighbour at index 0, the N-Gage.
        EXPECT_EQ(log.count("Device: " + running.model + " (" + running.firmware_code + ")"), 1);
        EXPECT_EQ(emu.installed_device_count(), 3u);
    }
}

// A screen nothing is drawn on: bring-up only registers its redraw callback.
struct idle_screen final : presented_screen {
    std::int32_t orientation() const override { return 0; }
    vec2 mode_size() const override { return vec2(176, 208); }
    drivers::handle bitmap() const override { return 0; }
    float display_scale() const override { return 1.0f; }
    bool uses_upscale_shader() const override { return false; }
    void set_scale_factor(drivers::graphics_driver *, float, float) override {}
    void set_host_offset(vec2) override {}
};

// Counts the registrations and drops the callbacks themselves, so no redraw ever runs. The screens
// are borrowed pointers; the test owns them.
struct recording_window_server : window_server_link {
    std::vector<presented_screen *> screen_list;
    int callbacks = 0;
    std::vector<presented_screen *> screens() override { return screen_list; }
    void add_redraw_callback(presented_screen &, std::function<void(presented_screen &)>) override { callbacks++; }
    void queue_input_from_driver(const drivers::input_event &) override {}
};

// For one system version, whether each patch library is expected to replace its ROM file.
struct patch_case {
    epocver version;
    bool avkon;
    bool goom;
};

TEST_F(setup, bring_up_mounts_z_hands_over_audio_and_puts_patch_libraries_over_their_rom_files) {
    record.installed = {test::make_device("N95", "RM-2")};
    const fs::path z = scratch.path / "z";
    const std::string avkon = (z / "sys/bin/avkonfep.dll").string();
    const std::string goom = (z / "sys/bin/goommonitor.dll").string();
    // Maps guest paths to host files, which is how bring-up finds the file that a patch library
    // goes over.
    record.host_files = {{u"Z:\\sys\\bin\\avkonfep.dll", avkon}, {u"Z:\\sys\\bin\\goommonitor.dll", goom}};
    recording_window_server server;
    idle_screen first, second;
    server.screen_list = {&first, &second};
    record.server = &server;

    // The rows bracket where each patch starts: avkonfep between epoc91 and epoc93fp1, goommonitor
    // between epoc93fp1 and epoc94. The last row shows that both still apply later.
    const std::vector<patch_case> cases = {
        {epoc91, false, false}, {epoc93fp1, true, false}, {epoc94, true, true}, {epoc100, true, true}};
    for (const patch_case &c : cases) {
        SCOPED_TRACE(c.version);
        // Removes the .bak files of the row before along with the patched libraries. An existing
        // backup is kept, so a leftover one would make the checks on backups meaningless.
        fs::remove_all(z);
        fs::create_directories(z / "sys/bin");
        test::write_file(avkon, "rom avkon");
        test::write_file(goom, "rom goom");
        configure("audio-master-volume: 40\nmidi-backend: minibae\n");
        fs::create_directories(data + "/patch");
        test::write_file(data + "/patch/avkonfep_general.dll", "patch avkon");
        test::write_file(data + "/patch/goommonitor_general.dll", "patch goom");
        record.version = c.version;
        fs::remove_all(data + "/resources");
        // The version has no bearing on the bank; this row is simply the one that has a SoundFont
        // in its data folder.
        if (c.version == epoc94) {
            fs::create_directories(data + "/resources");
            test::write_file(data + "/resources/defaultbank.sf2", "bank");
        }
        emu.setup_system(data);
        // Drops the calls made by setup, so that the list compared below holds bring-up's alone.
        record.calls.clear();
        server.callbacks = 0;

        test::captured_log log;
        emu.bring_up_system();
        EXPECT_TRUE(emu.brought_up);
        EXPECT_EQ(record.taken(), (std::vector<std::string>{"mount 25 4 " + data + "/drives/z/ 24", "audio",
                                      "user side", "registries"}));
        ASSERT_NE(record.audio, nullptr);
        EXPECT_EQ(record.audio->master_volume(), 40u);
        // miniBAE has no library here: its clips go to the SoundFont player, said once.
        EXPECT_EQ(record.audio->preferred_midi_player(), drivers::midi_player_tsf);
        EXPECT_EQ(log.count("midi-backend: minibae is not available"), 1);
        // The path is given although no row writes this file.
        EXPECT_EQ(record.audio->get_bank_path(drivers::midi_bank_hsb), data + "/resources/defaultbank.hsb");
        // Without a bank in the data folder the SoundFont is Debian's General MIDI one.
        EXPECT_EQ(record.audio->get_bank_path(drivers::midi_bank_sf2),
            c.version == epoc94 ? data + "/resources/defaultbank.sf2" : "/usr/share/sounds/sf2/default-GM.sf2");
        // One callback for each of the two screens.
        EXPECT_EQ(server.callbacks, 2);
        EXPECT_EQ(test::read_file(avkon), c.avkon ? "patch avkon" : "rom avkon");
        EXPECT_EQ(test::read_file(goom), c.goom ? "patch goom" : "rom goom");
        EXPECT_EQ(fs::exists(avkon + ".bak"), c.avkon);
        EXPECT_EQ(fs::exists(goom + ".bak"), c.goom);

        // Once brought up, a second bring-up does nothing.
        emu.bring_up_system();
        // taken() leaves the recorded calls in place, so a count still at 4 means that nothing was
        // added.
        EXPECT_EQ(record.taken().size(), 4u);
        EXPECT_EQ(server.callbacks, 2);

        // After a stop and a new setup the first backup stays and the patch library is copied
        // again.
        emu.stop();
        EXPECT_FALSE(emu.brought_up);
        // New contents, so that a fresh copy can be told from the one left by the first bring-up.
        test::write_file(data + "/patch/avkonfep_general.dll", "patch avkon 2");
        emu.setup_system(data);
        emu.bring_up_system();
        EXPECT_EQ(test::read_file(avkon), c.avkon ? "patch avkon 2" : "rom avkon");
        if (c.avkon) {
            // A second backup would have saved "patch avkon", the library in place by then, and
            // lost the ROM's own file.
            EXPECT_EQ(test::read_file(avkon + ".bak"), "rom avkon");
        }
        emu.stop();
    }

    // A row whose guest file is not backed by a host file is skipped.
    record.host_files.erase(u"Z:\\sys\\bin\\goommonitor.dll");
    fs::remove_all(z);
    // A version at which goommonitor is patched, so the missing host file is the only reason left
    // for skipping it.
    record.version = epoc94;
    emu.setup_system(data);
    emu.bring_up_system();
    EXPECT_FALSE(fs::exists(goom));
}

TEST_F(setup, the_audio_pull_is_silence_before_bring_up_and_after_stop) {
    record.installed = {test::make_device("N95", "RM-2")};
    // 735 frames of two samples each, 1470 in all, filled with 7 so that silence has to be written
    // and cannot be left over. The buffer is refilled before each later pull for the same reason.
    std::vector<std::int16_t> out(735 * 2, 7);
    emu.pull_audio(out.data(), 735);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 735 * 2);
    emu.setup_system(data);
    emu.bring_up_system();
    ASSERT_NE(record.audio, nullptr);
    std::fill(out.begin(), out.end(), 7);
    emu.pull_audio(out.data(), 735);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 735 * 2) << "no stream plays";
    emu.stop();
    std::fill(out.begin(), out.end(), 7);
    emu.pull_audio(out.data(), 735);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 735 * 2);
}

} // namespace
} // namespace ulmaro::libretro
