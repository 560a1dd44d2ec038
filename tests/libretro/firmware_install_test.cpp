// Firmware installation at start-up: which file of the firmware folder goes to which
// installer, what happens after an installation, and when nothing is read at all.

#include <filesystem>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "fake_machine.h"
#include "libretro/emulator.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::libretro;

namespace {

namespace fs = std::filesystem;

// Runs a real emulator object over the fake machine, with both installers replaced by ones that
// write their arguments down as a line of text and return a chosen code. The order of the members
// matters: the folders are built from the ones above them, and record comes before emu so that it
// is destroyed after it, as the machines refer to it.
struct firmware_setup : ::testing::Test {
    test::scratch_dir scratch{"firmware-install"};
    std::string data = (scratch.path / "data").string();
    std::string firmware = data + "/firmware";
    test::machine_record record;
    emulator emu;
    std::vector<std::string> installs;
    // What the next installation returns: 0 adds a device to the registry, any other code adds
    // none.
    int result = 0;

    void SetUp() override {
        emu.make_machine = test::fake_machines(record);
        emu.installers.firmware = [this](device_manager &devices, const common::host_path &vpl,
                                      const common::host_path &data_folder, const common::host_path &rom_folder,
                                      bool isolated, const std::function<std::int32_t(const std::vector<std::string> &)> &choose,
                                      const loader::extract_progress &, const loader::extract_cancel &) {
            // Two made-up variants are offered to the frontend's choice, so the line also shows
            // which index it picked.
            installs.push_back("vpl " + vpl.string() + " " + data_folder.string() + " " + rom_folder.string() + " " +
                               std::to_string(isolated) + " variant " + std::to_string(choose({"first", "second"})));
            return finish(devices);
        };
        emu.installers.rom = [this](device_manager &devices, const common::host_path &rom, const common::host_path &rpkg,
                                 const common::host_path &rom_folder, const common::host_path &z_folder, bool isolated,
                                 const loader::extract_progress &, const loader::extract_cancel &) {
            installs.push_back("rom " + rom.string() + " [" + rpkg.string() + "] " + rom_folder.string() + " " +
                               z_folder.string() + " " + std::to_string(isolated));
            return finish(devices);
        };
    }
    void TearDown() override {
        emu.stop();
        // The base directory is not part of the emulator object and would outlast it, so it is
        // emptied for the tests that follow.
        common::set_base_directory(common::host_path());
    }

    // Shared end of both installers. On success it adds the device the way an installer would,
    // which gives the emulator something to switch to at index 0; a failure leaves the registry
    // untouched.
    int finish(device_manager &devices) {
        if (result == 0) {
            devices.devices.push_back(test::make_device("Phone", "rm-1"));
        }
        return result;
    }

    void put(const std::string &name) {
        // Creates the folders in between as well, so names such as old/b.vpl work. The content
        // does not matter to the replaced installers.
        fs::create_directories(fs::path(firmware + "/" + name).parent_path());
        test::write_file(firmware + "/" + name, "dump");
    }
};

} // namespace

TEST_F(firmware_setup, each_kind_of_dump_goes_to_its_installer) {
    struct row {
        std::vector<std::string> files;
        std::string expected;
    };
    const row rows[] = {
        // The variant list wins over a ROM beside it; its first variant is taken.
        {{"a.rom", "b.vpl"}, "vpl FW/b.vpl DATA DATA/roms/ 0 variant 0"},
        {{"phone.FPSX"}, "rom FW/phone.FPSX [] DATA/roms/ DATA/drives/z/ 0"},
        {{"core.Rom", "z.RPKG"}, "rom FW/core.Rom [FW/z.RPKG] DATA/roms/ DATA/drives/z/ 0"},
    };
    for (const row &r : rows) {
        test::captured_log log;
        // Removes the previous row's dumps and devices.yml; otherwise the checks on files further
        // down could pass on what that row left.
        fs::remove_all(data);
        installs.clear();
        for (const std::string &file : r.files) {
            put(file);
        }
        // Cleared before setup_system, so the list compared below covers the setup and the
        // installation together.
        record.calls.clear();
        emu.setup_system(data);
        ASSERT_TRUE(emu.install_device_if_needed(firmware));
        std::string expected = r.expected;
        // FW and DATA in a row stand for the firmware and data folders, whose paths are known only
        // when the test runs.
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"FW", firmware}, {"DATA", data}}) {
            for (std::size_t at; (at = expected.find(from)) != std::string::npos;) {
                expected.replace(at, from.size(), to);
            }
        }
        EXPECT_EQ(installs, std::vector<std::string>{expected});
        // The start that installs the device mounts its writable drives, as every start does.
        EXPECT_EQ(record.taken(), (std::vector<std::string>{"startup", "set_device 0", "mount 2 2 " + data + "/drives/c/ 16",
                                      "mount 3 2 " + data + "/drives/d/ 16", "mount 4 2 " + data + "/drives/e/ 32"}));
        EXPECT_TRUE(fs::is_directory(data + "/roms"));
        EXPECT_TRUE(fs::exists(data + "/devices.yml"));
        EXPECT_EQ(log.count("Installing device from "), 1);
        EXPECT_EQ(log.count("Device installed"), 1);
    }
}

// Several dumps: every variant list is installed, by name, and the user is told which dumps
// became devices, which failed and which were left.
TEST_F(firmware_setup, every_variant_list_installs_and_the_user_is_told_what_was_left) {
    struct row {
        std::vector<std::string> files;
        // Codes in the order of the installer's calls, which go by name, not in the order of
        // files. In the second row a.vpl therefore fails with 5 and b.vpl succeeds, although b.vpl
        // is listed first.
        std::vector<int> results;
        std::vector<std::string> expected;
        std::string notice;
    };
    const row rows[] = {
        {{"phone_b.vpl", "phone_a.vpl"}, {0, 0},
            {"vpl FW/phone_a.vpl DATA DATA/roms/ 0 variant 0", "vpl FW/phone_b.vpl DATA DATA/roms/ 0 variant 0"},
            "Installed devices from phone_a.vpl, phone_b.vpl in FW"},
        {{"b.vpl", "a.vpl", "c.rom"}, {5, 0},
            {"vpl FW/a.vpl DATA DATA/roms/ 0 variant 0", "vpl FW/b.vpl DATA DATA/roms/ 0 variant 0"},
            "Installed devices from b.vpl in FW; installing FW/a.vpl failed (error 5); not installed: c.rom (with "
            "variant lists there, ROM images and RPKG archives are not installed)"},
        {{"y.rom", "x.rom", "x.rpkg"}, {0},
            {"rom FW/x.rom [FW/x.rpkg] DATA/roms/ DATA/drives/z/ 0"},
            "Installed devices from x.rom in FW; not installed: y.rom (only the first ROM image is installed, with the "
            "first RPKG archive)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.notice);
        fs::remove_all(data);
        installs.clear();
        for (const std::string &file : r.files) {
            put(file);
        }
        std::vector<int> results = r.results;
        // Wraps the installer from SetUp so that each call takes the next code. The inner one is
        // copied before the assignment, so the wrapper does not call itself. It refers to this
        // row's results, which end with the loop body, so SetUp has to put the plain installer
        // back before the next row.
        emu.installers.firmware = [&, inner = emu.installers.firmware](device_manager &devices,
                                      const common::host_path &vpl, const common::host_path &data_folder,
                                      const common::host_path &rom_folder, bool isolated,
                                      const std::function<std::int32_t(const std::vector<std::string> &)> &choose,
                                      const loader::extract_progress &progress, const loader::extract_cancel &cancel) {
            // A row needs one code for each variant list it installs, since front on an empty
            // vector is undefined.
            result = results.front();
            results.erase(results.begin());
            return inner(devices, vpl, data_folder, rom_folder, isolated, choose, progress, cancel);
        };
        // Serves the row without variant lists: the ROM installer is not wrapped and returns this
        // value. The wrapper above overwrites it on each of its calls.
        result = r.results.front();
        emu.setup_system(data);
        test::captured_log log;
        // One failed dump does not fail the whole call when another became a device: the second
        // row still gets true.
        ASSERT_TRUE(emu.install_device_if_needed(firmware));
        const auto spelled = [&](std::string text) {
            for (const auto &[from, to] : {std::pair<std::string, std::string>{"FW", firmware}, {"DATA", data}}) {
                // Goes on behind the inserted path, so a path that itself contains the mark is not
                // expanded again without end.
                for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
                    text.replace(at, from.size(), to);
                }
            }
            return text;
        };
        std::vector<std::string> expected;
        for (const std::string &e : r.expected) {
            expected.push_back(spelled(e));
        }
        EXPECT_EQ(installs, expected);
        EXPECT_EQ(log.count(spelled(r.notice)), 1) << log.text();
        const std::vector<std::string> shown = emu.take_messages();
        // The same notice that went to the log is the one message waiting for the user, even when
        // two dumps were installed or one failed.
        EXPECT_EQ(shown, std::vector<std::string>{spelled(r.notice)});
        emu.stop();
        // Makes a new factory and fresh installers for the next row, which drops the wrapper made
        // above.
        SetUp();
    }
}

TEST_F(firmware_setup, nothing_installable_is_reported_and_nothing_runs) {
    struct row {
        std::vector<std::string> files;
        // False leaves the firmware folder missing, which has a message of its own. That row lists
        // no files, because put would create the folder.
        bool make_folder;
        std::string message;
    };
    const row rows[] = {
        {{}, false, "No firmware directory at " + firmware},
        {{"z.rpkg", "notes.txt"}, true,
            "Nothing to install in " + firmware + " - expected a firmware .vpl, or a .rom (with its .rpkg beside it)"},
        // Sub-folders are never looked into.
        {{"old/b.vpl", "old/a.rom"}, true, "Nothing to install in " + firmware},
    };
    for (const row &r : rows) {
        test::captured_log log;
        fs::remove_all(data);
        installs.clear();
        if (r.make_folder) {
            fs::create_directories(firmware);
        }
        for (const std::string &file : r.files) {
            put(file);
        }
        emu.setup_system(data);
        // Cleared after setup_system here, so the empty list at the end speaks for the
        // installation call alone.
        record.calls.clear();
        EXPECT_FALSE(emu.install_device_if_needed(firmware));
        EXPECT_EQ(log.count(r.message), 1) << r.message;
        EXPECT_TRUE(installs.empty());
        EXPECT_TRUE(record.taken().empty());
    }
}

TEST_F(firmware_setup, a_failed_installation_starts_nothing) {
    test::captured_log log;
    put("a.rom");
    // Any code but 0 would do; the same number has to appear in the logged message.
    result = 5;
    emu.setup_system(data);
    record.calls.clear();
    EXPECT_FALSE(emu.install_device_if_needed(firmware));
    EXPECT_EQ(log.count("Device installation failed (error 5)"), 1);
    // The installer ran once and was not tried again after the failure.
    EXPECT_EQ(installs.size(), 1u);
    EXPECT_TRUE(record.taken().empty());
    // Counterpart of the check in the first test: a failed installation leaves no registry file
    // behind.
    EXPECT_FALSE(fs::exists(data + "/devices.yml"));
}

TEST_F(firmware_setup, with_a_device_installed_the_folder_is_not_read) {
    // Has to be set before the machine is made, because the machine copies the list in its
    // constructor.
    record.installed = {test::make_device("Phone", "rm-1")};
    // A dump that could be installed lies ready, so an empty list of installs means the folder was
    // passed over and not that it held nothing.
    put("a.vpl");
    emu.setup_system(data);
    // Starts after setup_system, so whatever the setup logs does not count against the empty text
    // expected below.
    test::captured_log log;
    record.calls.clear();
    // True means that there is a device to run, not that one was installed by this call.
    EXPECT_TRUE(emu.install_device_if_needed(firmware));
    EXPECT_TRUE(installs.empty());
    EXPECT_TRUE(record.taken().empty());
    EXPECT_EQ(log.text(), "");
}

// The start-up path with the system's own installers: a synthetic ROM image with its RPKG
// archive dropped into the firmware folder becomes the device the system starts on.
TEST(firmware_install, a_synthetic_rom_with_its_rpkg_installs_and_starts) {
    test::captured_log log;
    test::scratch_dir scratch("firmware-real");
    const std::string data = (scratch.path / "data").string();
    fs::create_directories(data + "/firmware");
    // The copy gets an upper-case name and extension, so the real path is also tried with a dump
    // whose extension is not in lower case.
    fs::copy_file(fs::path(ULMARO_TEST_FIRMWARE_DIR) / "eka2.rom", data + "/firmware/SYM.ROM");
    fs::copy_file(fs::path(ULMARO_TEST_FIRMWARE_DIR) / "v2.rpkg", data + "/firmware/z.rpkg");
    // Neither make_machine nor the installers are replaced here, so the emulator uses its own.
    emulator emu;
    emu.setup_system(data);
    ASSERT_EQ(emu.installed_device_count(), 0u);
    EXPECT_TRUE(emu.install_device_if_needed(data + "/firmware"));
    EXPECT_EQ(emu.installed_device_count(), 1u);
    // The system is already switched to the new device, the first and only one in the registry.
    EXPECT_EQ(emu.sys->devices().current, 0);
    EXPECT_EQ(log.count("Device installed"), 1);
    EXPECT_TRUE(fs::exists(data + "/devices.yml"));
    // The next start finds the device in the registry and leaves the folder alone.
    emulator again;
    again.setup_system(data);
    EXPECT_EQ(again.installed_device_count(), 1u);
    EXPECT_TRUE(again.install_device_if_needed(data + "/firmware"));
    // The log has been open since the first start, so a count of 1 over both starts shows that the
    // second installed nothing.
    EXPECT_EQ(log.count("Installing device from"), 1);
    again.stop();
    emu.stop();
    common::set_base_directory(common::host_path());
}
