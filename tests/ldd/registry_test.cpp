// The driver registry: exact lower-case keys only, and the names the factories install.

#include <gtest/gtest.h>

#include "fake_system_port.h"
#include "ldd/registry.h"

using namespace ulmaro;

// Takes each driver from its key to a factory and on to an open channel, then follows the same
// path through the kernel's callbacks, where the kernel keeps the objects. The order is fixed:
// look up, create, install, then open a channel. A factory has no name until install() gives it
// one, and kernel lookups go by that name, not by the key.
TEST(ldd_registry, keys_match_exactly_and_factories_install_their_names) {
    test::fake_system_port sys;
    sys.uiq3 = true;
    const struct {
        const char *key;
        const char *installed;
    } entries[] = {
        {"ecomm", "EComm"},
        {"ekeyb", "EKeyB"},
        {"dhal", "RHalDriver"},
        {"gd1drv", "MmcIf"},
        {"cameraldd", "camera"},
        {"videodriver", "VideoDriver"},
        {"lcd", "lcd"},
        {"accelerometer", "accelerometer"},
        {"ext_sound_drv", "ext_sound_drv"},
    };
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.key);
        ldd::factory_instantiate_func creator = ldd::get_factory_func(entry.key);
        ASSERT_NE(creator, nullptr);
        std::unique_ptr<ldd::factory> made = creator(&sys);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->get_object_type(), kernel::object_type::logical_device);
        EXPECT_EQ(made->name(), "");
        EXPECT_EQ(made->get_owner(), nullptr);
        made->install();
        EXPECT_EQ(made->name(), entry.installed);
        std::unique_ptr<ldd::channel> opened = made->create(0x12345678);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->get_object_type(), kernel::object_type::logical_channel);
        EXPECT_EQ(opened->requested_version(), 0x12345678u);
    }
    // Near misses: installed spelling, other case, a suffix, a trailing space or newline, a
    // cut-off key and the empty string.
    for (const char *other : {"EComm", "ECOMM", "ecomm.ldd", "ecomm ", "lcd.LDD", "Lcd", "", "ecom", "dhal\n"}) {
        EXPECT_EQ(ldd::get_factory_func(other), nullptr) << other;
    }
    EXPECT_EQ(ldd::get_factory_func(nullptr), nullptr);

    // The external sound driver exists on UIQ 3 devices only.
    sys.uiq3 = false;
    // The key is still found here; the refusal comes from the creator, so a caller must check both
    // results for null.
    ldd::factory_instantiate_func ext_sound = ldd::get_factory_func("ext_sound_drv");
    ASSERT_NE(ext_sound, nullptr);
    EXPECT_EQ(ext_sound(&sys), nullptr);
}

TEST(ldd_registry, kernel_callbacks_reach_the_registry_and_keep_made_objects) {
    test::fake_system_port sys;
    kernel_system &kern = *sys.machine.kern;
    // Knows no driver, so "ecomm" has to be answered by the callback registered after it.
    kern.register_ldd_factory_request_callback([](const char *) -> ldd::factory_instantiate_func { return nullptr; });
    kern.register_ldd_factory_request_callback(ldd::get_factory_func);
    EXPECT_EQ(kern.run_ldd_factory_request_callbacks("nothing"), nullptr);
    ldd::factory_instantiate_func creator = kern.run_ldd_factory_request_callbacks("ecomm");
    ASSERT_NE(creator, nullptr);

    auto *made = static_cast<ldd::factory *>(kern.add_object(creator(kern.get_ldd_system_port())));
    // Needed before the lookup by "EComm" below can succeed.
    made->install();
    auto *opened = static_cast<ldd::channel *>(kern.add_object(made->create(0)));
    EXPECT_EQ(kern.get_by_name<ldd::factory>("EComm"), made);
    EXPECT_EQ(kern.objects_of(kernel::object_type::logical_channel).size(), 1u);

    // A channel holds an open on the process that opened it, and gives it back when it goes.
    test::driver_client client(sys.machine);
    // The process may already have opens, so only the change is checked.
    const std::int32_t opens = client.pr->get_access_count();
    opened->set_owner(client.pr);
    EXPECT_EQ(client.pr->get_access_count(), opens + 1);
    EXPECT_TRUE(kern.destroy(opened));
    EXPECT_EQ(client.pr->get_access_count(), opens);
    EXPECT_TRUE(kern.objects_of(kernel::object_type::logical_channel).empty());
}
