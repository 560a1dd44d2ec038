// Device bring-up: the device made current, its OS version, ROM and ROM file system, the
// servers, HAL and hooks of the start-up step, drives that follow the device, and the
// user-side start.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/path.h"
#include "config/state.h"
#include "kernel/chunk.h"
#include "kernel/lib_manager.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/server.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"
#include "services/applist/applist_server.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "system/device_manager.h"
#include "system/hal.h"
#include "system_test_support.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using namespace ulmaro::system_test;

namespace {

const std::filesystem::path test_rom = std::filesystem::path(ULMARO_TEST_ROM_DIR) / "good_eka2.img";

// A system over a data folder holding the devices, each with the test ROM unless told not.
struct bring_up : system_under_test {
    explicit bring_up(const std::string &name, system_components components = {})
        : system_under_test(name, std::move(components)) {
        common::set_base_directory(common::host_path(folder.scratch.path.string()));
        folder.conf.language = 1;
    }

    void add(const std::string &code, epocver version, bool with_rom = true, bool isolated = false) {
        std::filesystem::create_directories(folder / ("drives/z/" + code));
        if (with_rom) {
            std::filesystem::create_directories(folder / ("roms/" + code));
            std::filesystem::copy_file(test_rom, folder / ("roms/" + code + "/SYM.ROM"),
                std::filesystem::copy_options::overwrite_existing);
        }
        ASSERT_EQ(sys->get_device_manager()->add_new_device(code, "Model", "Maker", version, 0x20000, isolated),
            device_added);
    }

    kernel::chunk *rom_chunk() {
        for (const auto &object : sys->get_kernel_system()->objects_of(kernel::object_type::chunk)) {
            if (object->name() == "ROM") {
                return static_cast<kernel::chunk *>(object.get());
            }
        }
        return nullptr;
    }
};

}  // namespace

TEST(device_bring_up, the_os_version_of_the_device_and_a_missing_rom) {
    bring_up t("bring_up_versions");
    t.add("eka1dev", epoc6, false);
    t.add("flexdev", epoc95, false);
    t.sys->startup();
    struct expected {
        std::uint8_t index;
        epocver version;
        int model;
        std::uint32_t clock;
        const char *code;
    };
    for (const expected &c : {expected{0, epoc6, mem::memory_model_multiple, 104000000, "eka1dev"},
             expected{1, epoc95, mem::memory_model_flexible, 680000000, "flexdev"}}) {
        test::captured_log log;
        EXPECT_FALSE(t.sys->set_device(c.index));
        const std::string rom = (t.folder.path / "roms" / c.code / "SYM.ROM").string();
        EXPECT_TRUE(log.has("ROM file not present: " + rom)) << log.text();
        // What comes before the ROM is done: the device is current in its OS version.
        EXPECT_EQ(t.sys->get_device_manager()->current, c.index);
        EXPECT_EQ(t.sys->get_symbian_version_use(), c.version);
        EXPECT_EQ(t.sys->get_kernel_system()->get_cpu_clock_hz(), c.clock);
        EXPECT_EQ(t.sys->get_memory_system()->control->model_type(), c.model);
    }
    // An index past the devices changes nothing.
    EXPECT_FALSE(t.sys->set_device(2));
    EXPECT_EQ(t.sys->get_device_manager()->current, 1);
    // Nothing was brought up, so the user side does not start.
    test::captured_log log;
    t.sys->initialize_user_parties();
    EXPECT_TRUE(log.has("No device has been set up, skipping user-side initialisation"));
}

TEST(device_bring_up, the_rom_is_mapped_at_its_base_and_its_file_system_reused) {
    event_log services;
    system_components components;
    components.services.init_services = [&services](ulmaro::system *sys) {
        services.push_back("servers on kernel " + std::to_string(sys->get_kernel_system() != nullptr));
    };
    components.services.init_services_post_boot = [&services](ulmaro::system *) { services.push_back("post boot"); };
    bring_up t("bring_up_rom", std::move(components));
    t.add("first", epoc94);
    t.add("second", epoc93fp2);
    t.sys->startup();
    int resets = 0;
    t.sys->add_system_reset_callback([&](ulmaro::system *sys) {
        resets++;
        // The callbacks come after the start-up step: the HAL is there.
        EXPECT_NE(sys->get_hal(0), nullptr);
    });

    ASSERT_TRUE(t.sys->set_device(0));
    EXPECT_EQ(t.sys->get_rom_info()->header.rom_base, 0x80000000u);
    kernel::chunk *rom = t.rom_chunk();
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom->base(nullptr), 0x80000000u);
    // The first bytes of the image are what the guest sees at the base.
    std::uint32_t word = 0;
    ASSERT_TRUE(t.sys->get_memory_system()->memory(-1).read_value(0x8000008C, word));
    EXPECT_EQ(word, 0x80000000u);
    // Once Z: is mounted, a file of the dump that the ROM holds is read from the mapped image.
    put_file(t.folder / "drives/z/first/sys/bin/app.exe", "host copy");
    t.sys->mount(drive_z, drive_media::rom, (t.folder.path / "drives/z").string(), internal);
    std::unique_ptr<file> app = t.sys->get_io_system()->open_path(common::guest_path(u"Z:\\sys\\bin\\app.exe"), read_mode);
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->is_in_rom());
    char bytes[9] = {};
    EXPECT_EQ(app->read(bytes, 1, 9), 9u);
    EXPECT_EQ(std::string(bytes, 9), "app.exeap");
    const std::optional<std::uint64_t> rom_fs = test::system_peer::rom_file_system_id(*t.sys);
    ASSERT_TRUE(rom_fs.has_value());
    for (const std::uint32_t category : {0u, 1u, 4u, 5u, 9u}) {
        EXPECT_NE(t.sys->get_hal(category), nullptr) << category;
    }
    EXPECT_EQ(t.sys->get_system_language(), 1);
    EXPECT_EQ(resets, 1);

    ASSERT_TRUE(t.sys->set_device(1));
    EXPECT_EQ(test::system_peer::rom_file_system_id(*t.sys), rom_fs);
    EXPECT_EQ(t.sys->get_symbian_version_use(), epoc93fp2);
    EXPECT_NE(t.rom_chunk(), nullptr);
    // A reset brings the current device up again.
    ASSERT_TRUE(t.sys->reset());
    EXPECT_EQ(t.sys->get_device_manager()->current, 1);
    EXPECT_EQ(test::system_peer::rom_file_system_id(*t.sys), rom_fs);
    EXPECT_EQ(resets, 3);
    EXPECT_EQ(services, (event_log{"servers on kernel 1", "servers on kernel 1", "servers on kernel 1"}));

    t.sys->initialize_user_parties();
    EXPECT_EQ(services.back(), "post boot");
}

// Without a bootstrap of its own the system runs the server bootstrap: the file server with its
// system drive property, the loader server, the locale properties, the servers made on every
// version, and the application list server, in which the host launchers map the browser.
TEST(device_bring_up, the_default_bootstrap_makes_the_servers_and_locale_of_each_boot) {
    test::captured_log log;
    bring_up t("bring_up_bootstrap");
    t.add("dev", epoc94);
    t.sys->startup();
    ASSERT_TRUE(t.sys->set_device(0));
    kernel_system *kern = t.sys->get_kernel_system();
    EXPECT_NE(kern->get_by_name<service::server>("!FileServer"), nullptr);
    EXPECT_NE(kern->get_by_name<service::server>("!Loader"), nullptr);
    // The bootstrap's twelve, the hardware resource server's three power properties, the
    // telephony server's nine states and the serial comms server's two.
    EXPECT_EQ(kern->objects_of(kernel::object_type::prop).size(), 26u);
    EXPECT_NE(kern->get_by_name<service::server>("!EtelServer"), nullptr);
    EXPECT_NE(kern->properties().find(0x101F75B6, 0x102045DD), nullptr);
    EXPECT_NE(kern->properties().find(0x10205041, 1), nullptr);
    EXPECT_NE(kern->get_by_name<service::server>("!FeatMgrServer"), nullptr);
    EXPECT_NE(kern->get_by_name<service::server>("SystemAgent"), nullptr);
    EXPECT_NE(kern->get_by_name<service::server>("!Fontbitmapserver"), nullptr);
    EXPECT_NE(kern->get_by_name<service::server>("!SocketServer"), nullptr);
    EXPECT_EQ(kern->get_by_name<service::server>("!TzServer"), nullptr) << "from epoc95 on";
    EXPECT_NE(kern->properties().find(0x100039E3, 0x10283049), nullptr);
    EXPECT_NE(kern->properties().find(0x101F75B6, 0x10208903), nullptr);
    auto *applist = dynamic_cast<service::applist_server *>(kern->get_by_name<service::server>("!AppListServer"));
    ASSERT_NE(applist, nullptr);
    ASSERT_NE(applist->host_launch_name(service::browser_app_uid), nullptr);
    EXPECT_EQ(*applist->host_launch_name(service::browser_app_uid), u"browser");
    EXPECT_EQ(log.count("No application list server"), 0);
}

TEST(device_bring_up, the_language_falls_back_to_the_device_default_and_is_saved) {
    bring_up t("bring_up_language");
    t.folder.conf.language = -1;
    t.add("dev", epoc94);
    t.sys->startup();
    ASSERT_TRUE(t.sys->set_device(0));
    // No languages.txt: the device offers English only, which becomes the configured language.
    EXPECT_EQ(t.folder.conf.language, 1);
    config::state reread;
    reread.deserialize(false);
    EXPECT_EQ(reread.language, 1);
}

TEST(device_bring_up, device_drives_follow_the_device_and_leave_other_mounts_alone) {
    bring_up t("bring_up_drives");
    t.add("shared", epoc94);
    t.add("own", epoc94, true, true);
    t.add("shared2", epoc94);
    t.sys->startup();
    ASSERT_TRUE(t.sys->set_device(0));
    EXPECT_EQ(t.sys->get_device_drive_path(drive_z), "");
    EXPECT_EQ(t.sys->get_device_drive_path(static_cast<drive_number>(5)), "");
    EXPECT_EQ(t.sys->get_device_drive_path(drive_c), (t.folder.path / "drives/c").string() + "/");
    ASSERT_TRUE(t.sys->mount_device_drives());
    const auto package_events = [&] {
        event_log found;
        for (const std::string &entry : t.log) {
            if (entry.rfind("package", 0) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    };
    const auto host_of = [&](drive_number drive) {
        const std::optional<ulmaro::drive> info = t.sys->get_io_system()->drive_info(drive);
        return info ? info->real_path : std::string();
    };
    EXPECT_EQ(host_of(drive_d), (t.folder.path / "drives/d").string() + "/");

    // Another folder on E: (a game card) stays where it is through the switch.
    const std::string card = (t.folder.path / "card").string();
    std::filesystem::create_directories(card);
    t.sys->get_io_system()->unmount(drive_e);
    t.sys->mount(drive_e, drive_media::physical, card, removable);
    t.log.clear();
    ASSERT_TRUE(t.sys->set_device(1));
    EXPECT_EQ(host_of(drive_c), (t.folder.path / "drives/own/c").string() + "/");
    EXPECT_EQ(host_of(drive_d), (t.folder.path / "drives/own/d").string() + "/");
    EXPECT_EQ(host_of(drive_e), card + "/");
    EXPECT_EQ(package_events(), event_log{"package registries loaded"});

    // Back to shared folders, then to another device sharing them: nothing moves the second time.
    ASSERT_TRUE(t.sys->set_device(0));
    EXPECT_EQ(host_of(drive_c), (t.folder.path / "drives/c").string() + "/");
    t.log.clear();
    ASSERT_TRUE(t.sys->set_device(2));
    EXPECT_EQ(host_of(drive_c), (t.folder.path / "drives/c").string() + "/");
    EXPECT_EQ(package_events(), event_log{});
    EXPECT_EQ(host_of(drive_e), card + "/");
}

TEST(device_bring_up, package_hooks_answer_from_the_current_device) {
    bring_up t("bring_up_package_hooks");
    t.add("dev", epoc94);
    t.sys->startup();
    ASSERT_TRUE(t.sys->set_device(0));
    auto *packages = static_cast<fake_packages *>(t.sys->get_package_manager());
    ASSERT_TRUE(packages->device_value && packages->language);
    EXPECT_EQ(packages->device_value(0), 0x101F7E7B);
    EXPECT_EQ(packages->device_value(5), 0x20000);
    EXPECT_EQ(packages->device_value(7), 0);
    // The bootstrap's window server answers with its first screen, of the default size.
    EXPECT_EQ(packages->device_value(31), 176);
    EXPECT_EQ(packages->device_value(32), 208);

    struct choice {
        std::vector<std::int32_t> offered;
        std::int32_t configured;
        std::int32_t picked;
    };
    // The device's default language is English (1).
    for (const choice &c : {choice{{2, 1, 3}, 3, 3}, choice{{2, 1}, 5, 1}, choice{{4, 2}, 5, 4}}) {
        t.folder.conf.language = c.configured;
        EXPECT_EQ(packages->language(c.offered.data(), static_cast<std::int32_t>(c.offered.size())), c.picked);
    }
}

TEST(device_bring_up, launching_a_process_that_is_not_there_fails) {
    bring_up t("bring_up_launch");
    t.add("dev", epoc94);
    t.sys->startup();
    ASSERT_TRUE(t.sys->set_device(0));
    EXPECT_FALSE(t.sys->launch_process(u"Z:\\sys\\bin\\missing.exe", u""));
    EXPECT_FALSE(t.sys->is_uiq3_device());
    EXPECT_FALSE(t.sys->is_uiq2_device());
    EXPECT_EQ(t.sys->get_default_install_drive(), drive_e);
}

TEST(device_bring_up, a_breakpoint_reaches_a_connected_debugger_only_when_the_stub_is_on) {
    for (const bool stub_on : {false, true}) {
        bring_up t(std::string("bring_up_breakpoint_") + (stub_on ? "on" : "off"));
        t.folder.conf.enable_gdb_stub = stub_on;
        t.add("dev", epoc94);
        t.sys->startup();
        ASSERT_TRUE(t.sys->set_device(0));
        EXPECT_EQ(t.stub->is_server_enabled(), stub_on);
        EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "gdb stub initialised"), stub_on ? 1 : 0);
        t.stub->connected = true;

        kernel_system &kern = *t.sys->get_kernel_system();
        kernel::process *pr = test::make_guest_process(kern);
        kernel::thread *thr = kern.create<kernel::thread>(t.sys->get_memory_system(), t.sys->get_ntimer(), pr,
            kernel::local_access, "debugged", 0x1000, 0x2000, 0x1000, 0x100000, true, 0, 0, 0);
        kern.get_thread_scheduler()->make_ready(thr);
        kern.reschedule();
        ASSERT_EQ(kern.current_thread(), thr);
        kern.report_guest_exception(arm::exception_type::breakpoint, 0x1234);
        if (!stub_on) {
            EXPECT_TRUE(t.stub->traps.empty());
            continue;
        }
        ASSERT_EQ(t.stub->traps.size(), 1u);
        EXPECT_EQ(t.stub->traps[0], std::make_pair(thr, 5));
        EXPECT_EQ(t.sys->get_cpu()->get_pc(), 0x1234u);
        EXPECT_EQ(thr->get_context().gpr[15], 0x1234u);
        // Halted by the stop report: slices run nothing until the debugger resumes.
        const std::uint32_t slice = thr->get_time_slice();
        EXPECT_EQ(t.sys->loop(), 1);
        EXPECT_EQ(thr->get_time_slice(), slice);
        // A second bring-up does not initialise the stub again but renews the hook.
        ASSERT_TRUE(t.sys->set_device(0));
        EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "gdb stub initialised"), 1);
    }
}
