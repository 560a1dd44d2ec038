// The core options: registered only with a device, the device labels, and the device choice.

#include "common/test_support.h"
#include "config/state.h"
#include "libretro/core_options.h"
#include "libretro/frontend_state.h"
#include "system/device_manager.h"

#include <gtest/gtest.h>

#include <map>

namespace ulmaro::libretro {
namespace {

// Plays the frontend for these tests. build_core_options talks to it through the environment
// callback, which stores the submitted option table here and answers the device query from
// device_choice. A null device_choice means the host has no answer.
struct option_host {
    std::vector<std::pair<std::string, std::string>> registered;
    const char *device_choice = nullptr;
    int set_variables_calls = 0;
};
// The callback carries no user pointer, so it finds the running test's fake through this global.
// It is null outside SetUp and TearDown, and the callback dereferences it unchecked.
option_host *options_now = nullptr;

bool environment(unsigned cmd, void *data) {
    if (cmd == RETRO_ENVIRONMENT_SET_VARIABLES) {
        options_now->set_variables_calls++;
        // Each submission replaces the last one, so registered holds one table however often the
        // options are built.
        options_now->registered.clear();
        // The table carries no count; an entry with a null key ends it.
        for (auto *v = static_cast<const retro_variable *>(data); v->key; v++) {
            options_now->registered.emplace_back(v->key, v->value);
        }
        return true;
    }
    if (cmd == RETRO_ENVIRONMENT_GET_VARIABLE) {
        auto *var = static_cast<retro_variable *>(data);
        if (std::string(var->key) == "ulmaro_device_choice" && options_now->device_choice) {
            var->value = options_now->device_choice;
            return true;
        }
    }
    // An unset choice also ends up here, with var->value left untouched.
    return false;
}

struct core_options : ::testing::Test {
    test::scratch_dir scratch{"core-options"};
    config::state conf;
    std::unique_ptr<device_manager> devices;
    option_host fake;

    void SetUp() override {
        conf.data_storage = common::host_path(scratch.path.string());
        devices = std::make_unique<device_manager>(&conf);
        options_now = &fake;
        host().environment = environment;
    }
    void TearDown() override {
        host().environment = nullptr;
        options_now = nullptr;
    }
    void add(const std::string &code, const std::string &model) {
        device d;
        d.firmware_code = code;
        d.model = model;
        devices->devices.push_back(d);
    }
};

TEST_F(core_options, nothing_is_registered_without_a_device_or_a_host) {
    EXPECT_EQ(build_core_options(*devices), 0);
    EXPECT_EQ(fake.set_variables_calls, 0);
    add("RM-1", "N95");
    // A device now exists, so only the missing callback can keep the count at 0.
    host().environment = nullptr;
    EXPECT_EQ(build_core_options(*devices), 0);
    EXPECT_EQ(fake.set_variables_calls, 0);
}

TEST_F(core_options, the_four_options_list_the_devices_and_the_choice_matches_a_label) {
    add("RH-29", "N-Gage QD");
    add("RM-51", "Model|with;marks");
    // Starts as false so that the true checked below must come from the call.
    state().device_choice_pending = false;
    EXPECT_EQ(build_core_options(*devices), 0);
    EXPECT_TRUE(state().device_choice_pending) << "no choice answered: automatic";
    // In a libretro variable ';' ends the description and '|' separates values, so
    // "Model|with;marks" has both turned into spaces. The first value listed is the default.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ulmaro_device_choice", "Device (Restart Required); Automatic|N-Gage QD (RH-29)|Model with marks (RM-51)"},
        {"ulmaro_internal_resolution", "Internal Resolution (Restart Required); 1x|2x|3x|4x|5x|6x"},
        {"ulmaro_touch_map", "Touch Mapping (pad to touch screen); On|Bind|Off"},
        {"ulmaro_touch_stick_radius", "Touch Stick Radius (% of screen height); 15|10|20|25|30|40"},
    };
    EXPECT_EQ(fake.registered, expected);

    // The blanked label is what the host hands back, and it picks that device.
    fake.device_choice = "Model with marks (RM-51)";
    // RM-51 was added second, hence index 1; index 0 would look the same as the automatic result.
    EXPECT_EQ(build_core_options(*devices), 1);
    EXPECT_FALSE(state().device_choice_pending);
    // "Automatic", or a device no longer installed, leaves the choice to the content.
    for (const char *value : {"Automatic", "Gone (RM-999)", "Model|with;marks (RM-51)"}) {
        fake.device_choice = value;
        EXPECT_EQ(build_core_options(*devices), 0) << value;
        EXPECT_TRUE(state().device_choice_pending) << value;
    }
}

} // namespace
} // namespace ulmaro::libretro
