#pragma once

// A data folder of the test's own holding a synthetic UIQ 3 device, for the tests that run the
// emulator over the real system: while it lives, every thread logs into its lines (warnings and
// worse of every class, the guest's prints, and the classes asked for at info) and the libretro
// GL procedures are EGL's. Destroy it after the emulator has stopped.

#include "common/host_fs.h"
#include "common/log.h"
#include "libretro/host_window.h"
#include "support/shared_log_lines.h"
#include "support/synthetic_device.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include <unistd.h>

namespace ulmaro::libretro {

class synthetic_device_folder {
public:
    explicit synthetic_device_folder(const std::string &name, std::initializer_list<log::log_class> at_info = {})
        : data(std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        log::shared_logger = std::make_shared<spdlog::logger>("test", lines);
        log::shared_logger->set_level(spdlog::level::trace);
        log::active_filter = std::make_unique<log::level_filter>();
        log::active_filter->set_all(log::level_warn);
        for (const log::log_class c : at_info) {
            log::active_filter->set_level(static_cast<std::int32_t>(c), log::level_info);
        }
        log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::emulated_stdout), log::level_trace);
        drivers::graphics::set_libretro_proc_address(
            reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    }
    ~synthetic_device_folder() {
        drivers::graphics::set_libretro_proc_address(nullptr);
        drivers::graphics::set_libretro_framebuffer_getter({});
        log::shared_logger.reset();
        log::active_filter.reset();
        common::set_base_directory(common::host_path());
        std::error_code error;
        std::filesystem::remove_all(data, error);
    }
    synthetic_device_folder(const synthetic_device_folder &) = delete;
    synthetic_device_folder &operator=(const synthetic_device_folder &) = delete;

    // Installs the device, whose program the ELF is: the program's guest path, or empty.
    std::string install(const std::string &elf) const {
        return test::install_uiq3_device(ULMARO_PYTHON, ULMARO_MAKE_DEVICE, data.string(), "ulmaro-uiq",
            "Synthetic UIQ", elf);
    }

    const std::filesystem::path data;
    const std::shared_ptr<test::shared_log_lines> lines = std::make_shared<test::shared_log_lines>();
};

} // namespace ulmaro::libretro
