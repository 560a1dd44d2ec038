#pragma once

// What a firmware dump is: its OS version, its product (manufacturer, firmware code, model) and
// its machine UID, learned from the files of its Z: drive tree alone. Every function takes the
// dump root, a host folder holding that tree; paths inside it are matched without regard to
// case. Nothing here writes to the dump.

#include <cstdint>
#include <string>
#include <vector>

#include "common/epocver.h"

namespace ulmaro::loader {

// Never fails: epoc94 when nothing tells.
epocver determine_symbian_version(const std::string &root);
// From the names of the platform packages in system\install\; false, leaving the output, when
// none is recognised.
bool determine_symbian_version_from_platform_sis(const std::string &root, epocver &version);

// Tries the methods below in turn; false, leaving the strings as passed, when all fail. A
// method that succeeds sets all three strings, one that fails none.
bool determine_product(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model);
// resource\versions\product.txt.
bool read_product_txt(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model);
// sw.txt (or langsw.txt) and model.txt in resource\versions\ or system\versions\.
bool read_sw_and_model_txt(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model);
// A "dev*.sis" name in system\install\ that tells the model.
bool determine_product_code_by_sis_skimming(const std::string &root, std::string &manufacturer,
    std::string &firmware_code, std::string &model);

// The machine UID stored after the HAL's name in the dump's HAL library; 0 when not found.
std::uint32_t get_machine_uid_from_hal_dll(const std::string &root);

// The files whose presence marks a ROM that holds its own Z: drive content, as paths below the
// drive's root.
const std::vector<std::string> &get_rom_version_paths();

} // namespace ulmaro::loader
