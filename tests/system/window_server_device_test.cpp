// The real window server on a brought-up device: the system finds it by its name, and the
// device it describes to the server decides the default screen size.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/path.h"
#include "kernel/kernel.h"
#include "system/device_manager.h"
#include "system/window_server_port.h"
#include "system_test_support.h"

using namespace ulmaro;
using namespace ulmaro::system_test;

namespace {

TEST(window_server_device, default_screen_follows_the_device) {
    for (const auto &[machine_uid, width, height] :
        {std::tuple{0x101FBE09u, 640u, 320u}, std::tuple{0x12345678u, 176u, 208u}}) {
        SCOPED_TRACE(machine_uid);
        // Each case builds a new system, so nothing of the first device can decide the second
        // screen. The callback is set before the components are moved into the system under test,
        // and it creates the server with a device source taken from that same system.
        system_components components;
        components.services.init_services = [](ulmaro::system *sys) {
            sys->get_kernel_system()->create<window_server>(sys, window_device_source_of(sys));
        };
        system_under_test t("window_server_device", std::move(components));
        common::set_base_directory(common::host_path(t.folder.scratch.path.string()));
        // The ROM and the drive folder are in place before the device is registered, and the
        // device is registered before startup. Index 0 then selects the one device added.
        std::ifstream in(std::filesystem::path(ULMARO_TEST_ROM_DIR) / "good_eka2.img", std::ios::binary);
        put_file(t.folder / "roms/dev/SYM.ROM", {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        std::filesystem::create_directories(t.folder / "drives/z/dev");
        ASSERT_EQ(t.sys->get_device_manager()->add_new_device("dev", "Model", "Maker", epoc94, machine_uid, false),
            device_added);
        t.sys->startup();
        ASSERT_TRUE(t.sys->set_device(0));

        window_server_port *port = find_window_server(*t.sys->get_kernel_system());
        ASSERT_NE(port, nullptr);
        const std::optional<screen_facts> screen = port->get_screen(0);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->width, width);
        EXPECT_EQ(screen->height, height);
        // A row takes four bytes a pixel with no padding: 640 pixels give 2,560 bytes and 176 give
        // 704.
        EXPECT_EQ(screen->byte_width, 4 * width);
        EXPECT_NE(screen->buffer_address, 0u);
    }
}

}  // namespace
