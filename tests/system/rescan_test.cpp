#include "system/rescan.h"

#include "common/path.h"
#include "common/strings.h"
#include "system/device_manager.h"
#include "system/system_control.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::system_test;
namespace fs = std::filesystem;

namespace {

// Records what the rescan asks of the system, and whether the lock was held when it asked.
struct recording_system : system_control {
    std::vector<std::string> calls;
    bool locked = false;

    // Pausing twice without a resume between fails the test, so the lock must not be nested.
    void pause_and_lock() override {
        EXPECT_FALSE(locked);
        locked = true;
        calls.push_back("pause");
    }
    void unlock_and_resume() override {
        EXPECT_TRUE(locked);
        locked = false;
        calls.push_back("resume");
    }
    // Switching devices is expected under the lock. The false result must not fail the rescan: the
    // first test still expects it to return true with device 0 configured.
    bool set_device(std::uint8_t index) override {
        EXPECT_TRUE(locked);
        calls.push_back("set_device " + std::to_string(index));
        return false;
    }
};

struct rescan_folder : data_folder {
    explicit rescan_folder(const std::string &name)
        : data_folder(name) {
        // The configuration is written beside the data, never into the working directory.
        common::set_base_directory(common::host_path(scratch.path.string()));
    }
    // The base directory outlives this object, so it is reset here, before the base class and its
    // scratch folder are destroyed.
    ~rescan_folder() { common::set_base_directory(common::host_path()); }

    // The Z: folder takes the given name, but the ROM folder takes the lowercased code, so the two
    // can differ: "Other Name" with RM-84 has its ROM in roms/rm-84.
    void dump(const std::string &folder, const std::string &code, bool with_rom) {
        put_file(path / "drives/z" / folder / "resource/versions/product.txt",
            "Manufacturer=Nokia\nProduct=" + code + "\nModel=Model " + code + "\n");
        put_file(path / "drives/z" / folder / "resource/versions/platform.txt",
            "SymbianOSMajorVersion = 9\nSymbianOSMinorVersion = 1\n");
        if (with_rom) {
            put_file(path / "roms" / common::lowercase_string(code) / "SYM.ROM", "rom");
        } else {
            // Leaves a ROM folder that exists but lacks SYM.ROM, so a test can see whether the
            // folder goes with the broken dump.
            put_file(path / "roms" / common::lowercase_string(code) / "leftover", "x");
        }
    }
};

TEST(rescan, registers_dumps_with_a_rom_and_removes_the_others) {
    rescan_folder data("rescan_found");
    data.dump("rm-51", "RM-51", true);
    data.dump("Other Name", "RM-84", true);
    data.dump("broken", "RM-1", false);
    // This folder is what makes RM-84 come back with isolated drives, while RM-51, without one,
    // does not.
    fs::create_directories(data / "drives/rm-84");
    put_file(data / "drives/z/plain-file", "not a dump");
    device_manager devices(&data.conf);
    // Registered without a dump on disk, so it must be gone after the rescan.
    ASSERT_EQ(devices.add_new_device("old", "m", "n", epoc94, 0, false), device_added);
    recording_system system;
    test::captured_log log;

    EXPECT_TRUE(rescan_devices(system, devices, data.conf, 25));
    ASSERT_EQ(devices.devices.size(), 2u);
    std::vector<std::string> codes;
    for (const device &d : devices.devices) {
        codes.push_back(d.firmware_code);
        EXPECT_EQ(d.machine_uid, 0u);
        EXPECT_EQ(d.platform_version, epoc91);
        EXPECT_EQ(d.manufacturer, "Nokia");
        EXPECT_EQ(d.model, "Model " + d.firmware_code);
        EXPECT_EQ(d.isolated_drives, d.firmware_code == "RM-84");
    }
    // Sorted so that the check does not depend on the order in which the dumps were found.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"RM-51", "RM-84"}));
    EXPECT_FALSE(fs::exists(data / "drives/z/broken"));
    EXPECT_FALSE(fs::exists(data / "roms/rm-1"));
    EXPECT_TRUE(fs::exists(data / "drives/z/plain-file"));
    EXPECT_TRUE(log.has("Removing broken device: Model RM-1 (RM-1)"));
    EXPECT_TRUE(log.has("Found a device: Model RM-51 (RM-51)"));
    // The lock is taken twice: the first span ends before the device is chosen, and the second
    // covers the switch to index 0.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"pause", "resume", "pause", "set_device 0", "resume"}));
    EXPECT_EQ(data.conf.device, 0);
    EXPECT_TRUE(fs::exists(data.scratch.path / "config.yml"));

    // devices.yml says what the scan found; loading it gives the devices their model's UID.
    device_manager reloaded(&data.conf);
    ASSERT_EQ(reloaded.devices.size(), 2u);
    for (const device &d : reloaded.devices) {
        EXPECT_EQ(d.machine_uid, d.firmware_code == "RM-51" ? 0x10200F97u : 0x10200F9Au);
    }
}

// With no dump found, the old device still goes and the emptied list is written out, so it cannot
// return on the next load. No device is selected, hence a single pause and resume and no
// config.yml.
TEST(rescan, empty_or_missing_drive_folder) {
    for (const bool make_folder : {true, false}) {
        rescan_folder data("rescan_empty");
        if (make_folder) {
            fs::create_directories(data / "drives/z");
        }
        device_manager devices(&data.conf);
        ASSERT_EQ(devices.add_new_device("old", "m", "n", epoc94, 0, false), device_added);
        recording_system system;
        EXPECT_TRUE(rescan_devices(system, devices, data.conf, 25));
        EXPECT_TRUE(devices.devices.empty());
        EXPECT_EQ(file_text(data / devices_file_name), "{}");
        EXPECT_EQ(system.calls, (std::vector<std::string>{"pause", "resume"}));
        EXPECT_FALSE(fs::exists(data.scratch.path / "config.yml"));
    }
}

TEST(rescan, duplicate_and_unnamed_dumps) {
    rescan_folder data("rescan_duplicates");
    data.dump("first", "RM-51", true);
    // Both calls write to the folder "second", so there are two dumps of one code: one is
    // registered, the other is refused with one log line, and both stay on disk.
    data.dump("second", "rm-51", true);
    data.dump("second", "RM-51", true);
    // Dumps whose code cannot be told or cannot name a folder are left as they are.
    fs::create_directories(data / "drives/z/unknown/sys/bin");
    // The code ".." would make the ROM folder roms/.., the data folder itself; removing that as a
    // broken dump would take everything, which the kept files below rule out.
    data.dump("hostile", "..", false);
    put_file(data / "roms/keep/SYM.ROM", "rom of another device");
    device_manager devices(&data.conf);
    recording_system system;
    test::captured_log log;
    EXPECT_TRUE(rescan_devices(system, devices, data.conf, 25));
    ASSERT_EQ(devices.devices.size(), 1u);
    EXPECT_EQ(devices.devices[0].firmware_code, "RM-51");
    EXPECT_EQ(log.count("Unable to add this device, silently ignore!"), 1);
    for (const char *kept : {"drives/z/first", "drives/z/second", "drives/z/unknown", "drives/z/hostile",
             "roms/keep/SYM.ROM", "roms/rm-51/SYM.ROM"}) {
        EXPECT_TRUE(fs::exists(data / kept)) << kept;
    }
}

} // namespace
