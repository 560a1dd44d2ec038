#include "system/software.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/path.h"
#include "common/strings.h"
#include "common/text_file_reader.h"

namespace ulmaro::loader {

namespace {

struct product_info {
    const char *manufacturer;
    const char *firmware_code;
    const char *model;
};

// UIQ 2 phones by machine UID.
const std::map<std::uint32_t, product_info> &uiq2_products() {
    static const std::map<std::uint32_t, product_info> products = {
        {0x101F408B, {"Sony Ericsson", "P800", "Sony Ericsson P800"}},
        {0x101FB2AE, {"Sony Ericsson", "P900", "Sony Ericsson P900"}},
    };
    return products;
}

common::host_path in_dump(const std::string &root, const char *guest) {
    return common::map_guest_path_to_host(common::host_path(root), common::guest_path(guest));
}

bool dump_has(const std::string &root, const char *guest) {
    return common::exists(in_dump(root, guest));
}

void assign(std::string &manufacturer, std::string &firmware_code, std::string &model, std::string m, std::string c,
    std::string n) {
    manufacturer = std::move(m);
    firmware_code = std::move(c);
    model = std::move(n);
}

// The first value of a top-level key of an INI file, if it has one.
std::optional<std::string> first_value(const common::ini_file &file, const char *key) {
    const auto pair = std::dynamic_pointer_cast<common::ini_pair>(file.find(key));
    if (!pair || pair->values.empty()) {
        return std::nullopt;
    }
    return pair->values.front()->text();
}

// A version number of platform.txt: "0x" and at least one more character is hexadecimal,
// anything else decimal, read as strtoll reads; the low 8 bits count.
std::uint32_t version_number(const std::string &text) {
    const bool hex = text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::strtoll(hex ? text.c_str() + 2 : text.c_str(), nullptr, hex ? 16 : 10);
    return static_cast<std::uint32_t>(value) & 0xFF;
}

// Every file name of system\install\ that matches the wildcard, in listing order.
std::vector<std::string> install_folder_files(const std::string &root, const char *wildcard) {
    std::vector<std::string> names;
    auto it = common::make_directory_iterator(in_dump(root, "system\\install\\"), wildcard);
    it->detail = true;
    common::dir_entry entry;
    while (it->next_entry(entry) >= 0) {
        if (entry.type != static_cast<std::int32_t>(common::file_type::directory)) {
            names.push_back(entry.name.string());
        }
    }
    return names;
}

std::optional<epocver> series60_version(std::int32_t major, std::int32_t minor) {
    switch (major) {
    case 0:
        return epocu6;
    case 1:
        return epoc6;
    case 2:
        if (minor <= 5) {
            return epoc7;
        }
        if (minor <= 7) {
            return epoc80;
        }
        return minor == 8 ? epoc81a : epoc81b;
    case 3:
        if (minor == 0) {
            return epoc91;
        }
        return minor == 1 ? epoc93fp1 : epoc93fp2;
    case 5:
        if (minor == 0) {
            return epoc94;
        }
        return minor >= 3 ? epoc100 : epoc95;
    default:
        return std::nullopt;
    }
}

// The product word of a UIQ 3 productinfo.ini: the value of key 4.
std::optional<std::uint32_t> uiq3_product_word(const std::string &root) {
    common::text_file_reader reader(in_dump(root, "resource\\apps\\productinfo.ini").string());
    if (reader.failed()) {
        return std::nullopt;
    }
    std::string line;
    while (reader.get_line(line)) {
        const auto equals = line.find('=');
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) || equals == std::string::npos) {
            continue;
        }
        if (std::strtol(line.substr(0, equals).c_str(), nullptr, 10) == 4) {
            return static_cast<std::uint32_t>(std::strtoul(line.c_str() + equals + 1, nullptr, 10));
        }
    }
    return std::nullopt;
}

bool read_uiq3_product(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model) {
    const auto word = uiq3_product_word(root);
    if (!word) {
        return false;
    }
    const auto letter = static_cast<unsigned char>(*word >> 24);
    if (!std::isalpha(letter)) {
        return false;
    }
    std::string code(1, static_cast<char>(letter));
    code += std::to_string((*word >> 12) & 0xFFF);
    const auto suffix = static_cast<unsigned char>((*word >> 4) & 0xFF);
    if (std::isalnum(suffix)) {
        code += static_cast<char>(suffix);
    }
    assign(manufacturer, firmware_code, model, "Sony Ericsson", code, "Sony Ericsson " + code);
    return true;
}

// Opens a text file of the dump; one of fewer than two bytes does not count.
std::unique_ptr<common::text_file_reader> open_text(const common::host_path &path) {
    if (common::file_size(path) < 2) {
        return nullptr;
    }
    auto reader = std::make_unique<common::text_file_reader>(path.string());
    return reader->failed() ? nullptr : std::move(reader);
}

std::string without_unsafe_characters(std::string text) {
    std::erase_if(text, [](char c) { return std::strchr("<>:\"/\\|?*\r", c) != nullptr && c != '\0'; });
    return text;
}

} // namespace

epocver determine_symbian_version(const std::string &root) {
    if (dump_has(root, "system\\install\\uiq21platform.sis")) {
        return epoc70;
    }
    if (dump_has(root, "system\\install\\uiq30platform.sis")) {
        return epoc91;
    }
    if (dump_has(root, "system\\install\\series90v10.sis") || dump_has(root, "system\\install\\series90v11.sis")) {
        return epoc7;
    }
    epocver version = epoc94;
    common::ini_file platform;
    if (platform.load(in_dump(root, "resource\\versions\\platform.txt").string(), true) == 0) {
        const auto major_text = first_value(platform, "SymbianOSMajorVersion");
        const auto minor_text = first_value(platform, "SymbianOSMinorVersion");
        if (!major_text || !minor_text) {
            LOG_ERROR(system, "Symbian platform.txt found, but one of two needed nodes weren't present");
            LOG_ERROR(system, "SymbianOSMajorVersion and SymbianOSMinorVersion. Report to developers for investigation.");
            return epoc94;
        }
        const std::uint32_t major = version_number(*major_text);
        const std::uint32_t minor = version_number(*minor_text);
        switch (major) {
        case 5:
            return epocu6;
        case 6:
            return epoc6;
        case 9:
            if (minor == 1) {
                return epoc91;
            }
            if (minor == 5) {
                return epoc95;
            }
            if (minor != 3) {
                return epoc94;
            }
            // 9.3 comes in two feature packs, which the platform package names tell apart.
            version = epoc93fp2;
            if (determine_symbian_version_from_platform_sis(root, version)) {
                return std::min(version, epoc93fp2);
            }
            return epoc93fp2;
        case 100:
        case 101:
            return epoc100;
        default:
            LOG_WARN(system, "Unsupport Symbian version {}, will default to 9.4", major);
            return epoc94;
        }
    }
    LOG_ERROR(system, "Unable to load platform.txt in Z:\\Resources\\Versions.");
    LOG_WARN(system, "First method determining Symbian version failed, second one begins");
    if (!determine_symbian_version_from_platform_sis(root, version)) {
        LOG_ERROR(system, "Second method determining Symbian version failed! Default version is 9.4!");
        LOG_INFO(system, "You can manually edit the Symbian version in devices.yml after this device successfully installed.");
        LOG_INFO(system, "Contact the developer to help improve the automation this process");
    }
    return version;
}

bool determine_symbian_version_from_platform_sis(const std::string &root, epocver &version) {
    std::optional<epocver> found;
    for (const std::string &name : install_folder_files(root, "series60v*.sis")) {
        const std::vector<std::string> pieces = common::split_string(name, ".");
        if (pieces.size() < 2) {
            LOG_ERROR(system, "Unable to extract symbian version from second method! Default to v94");
            continue;
        }
        const std::int32_t major = common::parse_int(pieces[0].size() > 9 ? pieces[0].substr(9) : "", 0, -1);
        const std::int32_t minor = common::parse_int(pieces[1], 0, -1);
        const auto recognised = series60_version(major, minor);
        if (recognised && (!found || *recognised > *found)) {
            found = recognised;
        }
    }
    if (!found) {
        if (dump_has(root, "system\\install\\series80v20.sis")) {
            found = epoc7;
        } else if (dump_has(root, "system\\install\\series80v10.sis")) {
            found = epoc6;
        } else {
            return false;
        }
    }
    version = *found;
    return true;
}

bool determine_product(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model) {
    if (dump_has(root, "system\\install\\sonyericssonp90xplatform.sis")) {
        const auto &products = uiq2_products();
        const auto found = products.find(get_machine_uid_from_hal_dll(root));
        if (found != products.end()) {
            assign(manufacturer, firmware_code, model, found->second.manufacturer, found->second.firmware_code,
                found->second.model);
        } else {
            assign(manufacturer, firmware_code, model, "Sony Ericsson", "P90x", "Sony Ericsson P90x");
        }
        return true;
    }
    if (dump_has(root, "system\\install\\uiq30platform.sis") && read_uiq3_product(root, manufacturer, firmware_code, model)) {
        return true;
    }
    if (read_product_txt(root, manufacturer, firmware_code, model)) {
        return true;
    }
    LOG_WARN(system, "First method of determining product info failed, start the second one.");
    if (read_sw_and_model_txt(root, manufacturer, firmware_code, model)) {
        return true;
    }
    LOG_ERROR(system, "Second method of determining product info failed! Start the third one");
    if (determine_product_code_by_sis_skimming(root, manufacturer, firmware_code, model)) {
        return true;
    }
    LOG_ERROR(system, "Third method of determining product info failed! End product info scanning");
    return false;
}

bool read_product_txt(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model) {
    common::ini_file product;
    if (product.load(in_dump(root, "resource\\versions\\product.txt").string(), false) != 0) {
        LOG_ERROR(system, "Failed to load the file.");
        return false;
    }
    const auto maker = first_value(product, "Manufacturer");
    const auto code = first_value(product, "Product");
    const auto name = first_value(product, "Model");
    if (!maker || !code || !name) {
        LOG_ERROR(system, "product.txt lacks one of Manufacturer, Product and Model");
        return false;
    }
    assign(manufacturer, firmware_code, model, *maker, *code, *name);
    return true;
}

bool read_sw_and_model_txt(const std::string &root, std::string &manufacturer, std::string &firmware_code,
    std::string &model) {
    const char *folder = "resource\\versions\\";
    if (!dump_has(root, folder)) {
        folder = "system\\versions\\";
        if (!dump_has(root, folder)) {
            return false;
        }
    }
    const std::string folder_path(folder);
    auto reader = open_text(in_dump(root, (folder_path + "sw.txt").c_str()));
    if (!reader) {
        reader = open_text(in_dump(root, (folder_path + "langsw.txt").c_str()));
    }
    if (!reader) {
        LOG_ERROR(system, "Can't load langsw.txt!");
        return false;
    }
    std::string line;
    reader->get_line(line);
    // The pieces are separated by a backslash and an n written out, not by line breaks.
    const std::vector<std::string> pieces = common::split_string(line, "\\n");
    if (pieces.size() < 3) {
        LOG_ERROR(system, "The version text of this dump names no product: {}", line);
        return false;
    }
    std::string maker = pieces.size() >= 4 ? without_unsafe_characters(pieces[3]) : "Unknown";
    std::string name;
    common::text_file_reader model_reader(in_dump(root, (folder_path + "model.txt").c_str()).string());
    if (!model_reader.failed() && model_reader.get_line(name)) {
        // A line end of the CR LF kind leaves its CR on the line.
        if (!name.empty() && name.back() == '\r') {
            name.pop_back();
        }
    } else {
        LOG_ERROR(system, "Can't load model.txt, use backup!");
        name = pieces[0];
    }
    assign(manufacturer, firmware_code, model, std::move(maker), without_unsafe_characters(pieces[2]), std::move(name));
    return true;
}

bool determine_product_code_by_sis_skimming(const std::string &root, std::string &manufacturer,
    std::string &firmware_code, std::string &model) {
    for (const std::string &name : install_folder_files(root, "dev*.sis")) {
        const std::vector<std::string> pieces = common::split_string(name, ".");
        if (pieces.size() < 2) {
            LOG_ERROR(system, "Unable to extract symbian device from SIS skimming method!");
            continue;
        }
        if (pieces[0].size() >= 3 && pieces[0].substr(3) == "9300") {
            assign(manufacturer, firmware_code, model, "Nokia", "RAE-6", "Nokia 9300");
            return true;
        }
    }
    LOG_ERROR(system, "Unable to extract symbian device from SIS skimming method! No file found in system/install "
                      "with the dev*.sis file name format!");
    return false;
}

std::uint32_t get_machine_uid_from_hal_dll(const std::string &root) {
    // The length 11 and "HAL-UserHal" in UTF-16LE, then two zero bytes.
    static const std::string marker("\x0B\x00\x00\x00H\0A\0L\0-\0U\0s\0e\0r\0H\0a\0l\0\0\0", 28);
    // A HAL library is tens of kilobytes; it is searched whole.
    constexpr std::uint64_t max_hal_library_bytes = std::uint64_t{16} << 20;
    for (const char *library : {"system\\libs\\hal.dll", "sys\\bin\\hal.dll"}) {
        const auto bytes = common::read_whole_file(in_dump(root, library), max_hal_library_bytes);
        if (!bytes || bytes->empty()) {
            continue;
        }
        const auto at = bytes->find(marker);
        if (at == std::string::npos || bytes->size() < at + 52) {
            continue;
        }
        std::uint32_t uid = 0;
        for (int i = 3; i >= 0; i--) {
            uid = (uid << 8) | static_cast<unsigned char>((*bytes)[at + 48 + i]);
        }
        return uid;
    }
    LOG_WARN(system, "Unable to read the machine UID from this dump's HAL library");
    return 0;
}

const std::vector<std::string> &get_rom_version_paths() {
    static const std::vector<std::string> paths = {
        "resource\\versions\\product.txt",
        "resource\\versions\\sw.txt",
        "resource\\versions\\langsw.txt",
        "system\\versions\\sw.txt",
        "system\\versions\\langsw.txt",
        "system\\install\\sonyericssonp90xplatform.sis",
    };
    return paths;
}

} // namespace ulmaro::loader
