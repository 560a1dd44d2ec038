#pragma once

// A data folder holding a synthetic device, for tests that run the real system: the kit's device
// generator writes the programs as E32 images into a ROM image and its Z: drive dump, and the
// device registry (devices.yml) lists the device.

#include "common/epocver.h"
#include "config/state.h"
#include "support/command_output.h"
#include "system/device_manager.h"

#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace ulmaro::test {

// The guest path of the executable (the first ELF), or empty when the device could not be made.
inline std::string install_synthetic_device(const std::string &python, const std::string &generator,
    const std::string &data_folder, const std::string &code, const std::string &model, epocver os,
    const std::vector<std::string> &elfs) {
    std::string command = shell_quoted(python) + " " + shell_quoted(generator) + " --data " +
                          shell_quoted(data_folder) + " --code " + shell_quoted(code);
    if (os <= epoc81a) {
        command += " --eka1";
    }
    for (const std::string &elf : elfs) {
        command += " " + shell_quoted(elf);
    }
    std::string exe = command_output(command);
    while (!exe.empty() && (exe.back() == '\n' || exe.back() == '\r')) {
        exe.pop_back();
    }
    if (exe.rfind("Z:\\", 0) != 0) {
        return {};
    }
    config::state conf;
    conf.data_storage = common::host_path(data_folder);
    device_manager devices(&conf);
    if (devices.add_new_device(code, model, "Ulmaro", os, 0, false) != device_added) {
        return {};
    }
    devices.save_devices();
    return exe;
}

// A UIQ 3 device (OS 9.1 with Z:\sys\bin\qikctl.dll) whose Z:\sys\bin\linshell.exe is the
// program: the server bootstrap starts it after boot, as the device's own. The program is built
// for the 9.1 call numbers. The guest path of the program, or empty.
inline std::string install_uiq3_device(const std::string &python, const std::string &generator,
    const std::string &data_folder, const std::string &code, const std::string &model, const std::string &elf) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulmaro-uiq3-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        return {};
    }
    const std::filesystem::path scratch(pattern);
    std::error_code error;
    const bool copied = std::filesystem::copy_file(elf, scratch / "linshell.exe.elf", error) &&
                        std::filesystem::copy_file(elf, scratch / "qikctl.dll.elf", error);
    std::string exe;
    if (copied) {
        exe = install_synthetic_device(python, generator, data_folder, code, model, epoc91,
            {(scratch / "linshell.exe.elf").string(), (scratch / "qikctl.dll.elf").string()});
    }
    std::filesystem::remove_all(scratch, error);
    return exe;
}

} // namespace ulmaro::test
