// The system object: what it makes when it is built and started, the order in which it takes the
// machine apart, and its registries.

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/state.h"
#include "cpu/cpu_backend.h"
#include "mem/model_factory.h"
#include "system/device_manager.h"
#include "system/hal.h"
#include "system_test_support.h"

using namespace ulmaro;
using namespace ulmaro::system_test;

// The stub and package events are compared as one list, so the check covers their order too: the
// stub is made first, then the package manager.
TEST(system_object_test, a_new_system_holds_only_what_needs_no_device) {
    system_under_test t("system_object_new");
    ulmaro::system &sys = *t.sys;
    EXPECT_EQ(t.log, (event_log{"gdb stub made", "packages made, drive 2"}));
    EXPECT_NE(sys.get_device_manager(), nullptr);
    EXPECT_NE(sys.get_io_system(), nullptr);
    EXPECT_NE(sys.get_disassembler(), nullptr);
    EXPECT_EQ(sys.get_gdb_stub(), t.stub);
    EXPECT_NE(sys.get_package_manager(), nullptr);
    EXPECT_EQ(sys.get_config(), &t.folder.conf);
    // The getters return unrelated pointer types, so each is cast to a plain const void pointer to
    // fit one list. A failure here does not tell which getter gave a pointer.
    for (const void *absent : {static_cast<const void *>(sys.get_cpu()), static_cast<const void *>(sys.get_kernel_system()),
             static_cast<const void *>(sys.get_ntimer()), static_cast<const void *>(sys.get_memory_system()),
             static_cast<const void *>(sys.get_lib_manager()), static_cast<const void *>(sys.get_dispatcher()),
             static_cast<const void *>(sys.get_scripts()), static_cast<const void *>(sys.get_graphics_driver()),
             static_cast<const void *>(sys.get_audio_driver()), static_cast<const void *>(sys.get_sensor_driver()),
             static_cast<const void *>(sys.get_j2me_applist())}) {
        EXPECT_EQ(absent, nullptr);
    }
    EXPECT_EQ(sys.get_symbian_version_use(), epoc94);
    // Without a kernel the getter reports -1, so -1 here means no language is known yet.
    EXPECT_EQ(sys.get_system_language(), -1);
    EXPECT_EQ(sys.get_cpu_backend(), static_cast<std::int32_t>(arm::cpu_backend::dynarmic));
    EXPECT_FALSE(sys.should_exit());
    // Nothing runs before the machine has started, and nothing fails.
    EXPECT_EQ(sys.loop(), 1);
    EXPECT_TRUE(sys.pause());
    EXPECT_TRUE(sys.unpause());

    // The log belongs to the fixture, not to the system, so it can still be read after the system
    // is gone.
    t.sys.reset();
    EXPECT_EQ(t.log.back(), "gdb stub destroyed");
}

TEST(system_object_test, the_device_registry_is_read_at_construction) {
    data_folder folder("system_object_devices");
    {
        // This manager lives only inside the block. The system builds its own one later, so the
        // entry must reach it through what save_devices left behind and not through a shared
        // object.
        device_manager devices(&folder.conf);
        ASSERT_EQ(devices.add_new_device("RM-1", "Phone", "Maker", epoc93fp1, 0, false), device_added);
        devices.save_devices();
    }
    // The system is built directly here because system_under_test would fill every empty factory
    // with a fake, and the absent parts checked at the end would then exist.
    system_create_params params;
    params.conf = &folder.conf;
    ulmaro::system sys(params);
    // An assertion that ends the test is needed, since the next line indexes the list and an empty
    // one has no element 0.
    ASSERT_EQ(sys.get_device_manager()->devices.size(), 1u);
    EXPECT_EQ(sys.get_device_manager()->devices[0].firmware_code, "RM-1");
    // Parts without a factory stay absent.
    EXPECT_EQ(sys.get_gdb_stub(), nullptr);
    EXPECT_EQ(sys.get_package_manager(), nullptr);
}

TEST(system_object_test, a_part_that_fails_leaves_the_parts_before_it_destroyed) {
    // The log is declared before anything that refers to it, because the stub writes its last
    // entry from its destructor, while the exception is unwinding.
    event_log log;
    data_folder folder("system_object_throw");
    system_create_params params;
    params.conf = &folder.conf;
    params.components.gdb_stub = [&log] { return std::make_unique<fake_gdb_stub>(log); };
    // The return type is spelled out because a body that only throws would deduce void, which does
    // not convert to a factory returning a unique_ptr.
    params.components.package_manager = [](io_system *, config::state *, drive_number) -> std::unique_ptr<packages_port> {
        throw std::runtime_error("no package manager");
    };
    EXPECT_THROW(ulmaro::system sys(params), std::runtime_error);
    // The second entry proves that the stub already had an owner when the package factory threw; a
    // stub held by a bare pointer would leave only the first entry.
    EXPECT_EQ(log, (event_log{"gdb stub made", "gdb stub destroyed"}));
}

TEST(system_object_test, startup_builds_the_machine_and_teardown_takes_it_apart_in_order) {
    system_under_test t("system_object_teardown");
    ulmaro::system &sys = *t.sys;
    // The CPU is absent until startup, so the backend is picked before it.
    t.sys->set_cpu_backend(static_cast<std::int32_t>(arm::cpu_backend::dyncom));
    sys.startup();
    ASSERT_NE(sys.get_kernel_system(), nullptr);
    ASSERT_NE(sys.get_cpu(), nullptr);
    ASSERT_NE(sys.get_ntimer(), nullptr);
    EXPECT_EQ(sys.get_kernel_system()->get_cpu(), sys.get_cpu());
    EXPECT_EQ(sys.get_kernel_system()->get_ntimer(), sys.get_ntimer());
    EXPECT_EQ(sys.get_kernel_system()->get_io_system(), sys.get_io_system());
    EXPECT_EQ(sys.get_ntimer()->cpu_mhz(), 484);
    // The memory system, and with it the library manager, comes with the OS version.
    EXPECT_EQ(sys.get_memory_system(), nullptr);
    sys.set_symbian_version_use(epoc94);
    ASSERT_NE(sys.get_memory_system(), nullptr);
    ASSERT_NE(sys.get_lib_manager(), nullptr);
    EXPECT_EQ(sys.get_kernel_system()->get_memory_system(), sys.get_memory_system());

    idle_graphics_driver driver;
    sys.set_graphics_driver(&driver);
    test::system_peer::set_scripts(sys, std::make_unique<fake_scripts>(t.log));
    test::system_peer::set_dispatcher(sys, std::make_unique<fake_dispatcher>(t.log));
    // An event still due when the system goes: the time base must stop before the kernel goes.
    const int type = sys.get_ntimer()->define_event_type("late", [](std::uint64_t, std::int32_t) {}, false);
    // The callback does nothing; what counts is that the entry sits in the schedule.
    // noting_lib_manager looks at that schedule in its destructor and would log "running" if the
    // entry were still there.
    sys.get_ntimer()->add_event(60000000, type, 0);

    t.log.clear();
    // The system is destroyed by hand while the driver is alive. The driver is declared after the
    // fixture and so dies before it at the end of the scope, yet the dispatcher must still be shut
    // down with it.
    t.sys.reset();
    EXPECT_EQ(t.log, (event_log{"scripts destroyed", "dispatcher shut down with the driver", "dispatcher destroyed",
                         "kernel destroyed, time base stopped", "packages destroyed", "gdb stub destroyed"}));
}

TEST(system_object_test, a_second_startup_replaces_the_machine) {
    system_under_test t("system_object_restart");
    ulmaro::system &sys = *t.sys;
    sys.startup();
    // The OS version brings the library manager, and its destructor is what logs the end of the
    // kernel. Without this call the restart below would leave no entry to check.
    sys.set_symbian_version_use(epoc94);

    t.log.clear();
    sys.startup();
    // A single entry also shows that the stub and the package manager survive a restart, as either
    // would log its own destruction.
    EXPECT_EQ(t.log, event_log{"kernel destroyed, time base stopped"});
    EXPECT_NE(sys.get_kernel_system(), nullptr);
    EXPECT_EQ(sys.get_kernel_system()->get_ntimer(), sys.get_ntimer());
    // What the old kernel stood on went with it; the next OS version brings it back.
    EXPECT_EQ(sys.get_memory_system(), nullptr);
    EXPECT_EQ(sys.get_lib_manager(), nullptr);
    // This version differs from the first one in its memory model, so the check below cannot pass
    // on a memory system left over from epoc94.
    sys.set_symbian_version_use(epoc95);
    EXPECT_EQ(sys.get_memory_system()->control->model_type(), mem::memory_model_flexible);
}

TEST(system_object_test, the_os_version_sets_memory_model_and_cpu_clock) {
    system_under_test t("system_object_versions");
    ulmaro::system &sys = *t.sys;
    sys.startup();
    struct expected {
        // A plain int lets bare numbers stand in the table beside the enumerators, and prints as a
        // number when a row fails.
        int version;
        int model;
        std::uint32_t clock;
    };
    const expected cases[] = {
        {epocu6, mem::memory_model_multiple, 104000000},
        {epoc6, mem::memory_model_multiple, 104000000},
        {epoc70, mem::memory_model_multiple, 220000000},
        {epoc81a, mem::memory_model_multiple, 220000000},
        {7, mem::memory_model_multiple, 434000000},
        {epoc81b, mem::memory_model_multiple, 220000000},
        {epoc91, mem::memory_model_multiple, 369000000},
        {epoc93fp2, mem::memory_model_multiple, 369000000},
        {epoc94, mem::memory_model_multiple, 434000000},
        {epoc95, mem::memory_model_flexible, 680000000},
        {epoc100, mem::memory_model_flexible, 1200000000},
        {0, mem::memory_model_multiple, 434000000},
        {15, mem::memory_model_flexible, 434000000},
    };
    // One started machine runs through the rows with no restart between them, so each row must
    // also undo the one before. Going from epoc100 to 0, for example, the model has to change back
    // from flexible to multiple and the clock from 1200000000 to 434000000.
    for (const expected &c : cases) {
        const auto version = static_cast<epocver>(c.version);
        sys.set_symbian_version_use(version);
        EXPECT_EQ(sys.get_symbian_version_use(), version);
        EXPECT_EQ(sys.get_kernel_system()->get_cpu_clock_hz(), c.clock) << c.version;
        EXPECT_EQ(sys.get_memory_system()->control->model_type(), c.model) << c.version;
    }
}

TEST(system_object_test, the_hal_registry_keeps_the_first_object_of_a_category) {
    system_under_test t("system_object_hal");
    ulmaro::system &sys = *t.sys;
    EXPECT_EQ(sys.get_hal(4), nullptr);
    auto first = std::make_unique<epoc::hal>(&sys);
    // The address is taken before the move, which leaves the unique_ptr empty.
    epoc::hal *kept = first.get();
    sys.add_new_hal(4, std::move(first));
    sys.add_new_hal(4, std::make_unique<epoc::hal>(&sys));
    EXPECT_EQ(sys.get_hal(4), kept);
    EXPECT_EQ(sys.get_hal(5), nullptr);
}

TEST(system_object_test, reset_callback_handles_are_slots_plus_one) {
    system_under_test t("system_object_callbacks");
    ulmaro::system &sys = *t.sys;
    const auto callback = [](ulmaro::system *) {};
    // Slot 0 gets handle 1, so 0 can be refused as naming no slot.
    EXPECT_EQ(sys.add_system_reset_callback(callback), 1u);
    EXPECT_EQ(sys.add_system_reset_callback(callback), 2u);
    EXPECT_FALSE(sys.remove_system_reset_callback(0));
    EXPECT_FALSE(sys.remove_system_reset_callback(3));
    // A handle that only matches a slot in its low 32 bits names none.
    EXPECT_FALSE(sys.remove_system_reset_callback((std::size_t{1} << 32) + 1));
    EXPECT_TRUE(sys.remove_system_reset_callback(1));
    // Removing an emptied slot again still succeeds: the result tells that the slot exists, not
    // that it held a callback.
    EXPECT_TRUE(sys.remove_system_reset_callback(1));
    // The emptied slot is used again before the list grows, so handle 1 comes back. Handle 2 is
    // still taken, so the next one is 3. Had the double removal listed slot 0 as free twice, the
    // last call would give 1 again.
    EXPECT_EQ(sys.add_system_reset_callback(callback), 1u);
    EXPECT_EQ(sys.add_system_reset_callback(callback), 3u);
}

TEST(system_object_test, drivers_and_settings_are_the_ones_handed_in) {
    system_under_test t("system_object_setters");
    ulmaro::system &sys = *t.sys;
    idle_audio_driver audio;
    sys.set_audio_driver(&audio);
    EXPECT_EQ(sys.get_audio_driver(), &audio);
    EXPECT_EQ(sys.get_sensor_driver(), nullptr);
    auto *sensor = reinterpret_cast<drivers::sensor_driver *>(&audio);
    sys.set_sensor_driver(sensor);
    EXPECT_EQ(sys.get_sensor_driver(), sensor);
    config::state other;
    sys.set_config(&other);
    EXPECT_EQ(sys.get_config(), &other);

    // With no kernel to take it, the language does not show and the getter stays at -1. The same
    // call after startup reads back as 5.
    sys.set_system_language(5);
    EXPECT_EQ(sys.get_system_language(), -1);
    sys.set_cpu_backend(static_cast<std::int32_t>(arm::cpu_backend::soravel));
    EXPECT_EQ(sys.get_cpu_backend(), static_cast<std::int32_t>(arm::cpu_backend::soravel));
    sys.startup();
    sys.set_system_language(5);
    EXPECT_EQ(sys.get_system_language(), 5);
    sys.stop();
    EXPECT_TRUE(sys.should_exit());
    // A new start clears the exit request.
    sys.startup();
    EXPECT_FALSE(sys.should_exit());
}
