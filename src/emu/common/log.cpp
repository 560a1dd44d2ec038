#include "common/log.h"

#include "common/strings.h"

#include <array>
#include <vector>

namespace ulmaro::log {

std::shared_ptr<spdlog::logger> shared_logger;
std::unique_ptr<level_filter> active_filter;

namespace {

constexpr std::array<const char *, log_class_count> class_names = {
    "Frontend.UI", "Frontend.Cmdline", "Config", "CPU", "CPU.Tovrik", "CPU.DynCom", "Kernel", "Gdbstub",
    "Loader", "Memory", "System", "Bridge", "Ldd", "Ldd.MmcIf", "Ldd.Hal", "Service.Track", "Service.Alarm",
    "Service.Accessory", "Service.Applist", "Service.Keysound", "Service.Bluetooth", "Service.Backup",
    "Service.CdlEng", "Service.CenRep", "Service.Ecomm", "Service.Internet", "Service.EFsrv", "Service.Domain",
    "Service.Drm", "Service.Ecom", "Service.Etel", "Service.Fbs", "Service.Featmgr", "Service.Msv",
    "Service.Loader", "Service.Notifier", "Service.Posix", "Service.Remcon", "Service.Sensor", "Service.Sms",
    "Service.Shutdown", "Service.SisRegistry", "Service.Sysagt", "Service.Timezone", "Service.Esock",
    "Service.UI", "Service.UISS", "Service.Unipertar", "Service.HWRM", "Service.Window", "Service.MMFAudio",
    "Service.Install", "Service.GOOMMonitor", "Service.Redir", "Service.Lbs", "Emulated.Stdout", "Driver.Audio",
    "Driver.Graphics", "Driver.Sensor", "Driver.Video", "Driver.Camera", "VFS", "Utils", "Common", "Disasm",
    "Packages", "Scripting", "Hle.Audio", "Hle.ScrDvc", "Hle.GLES1", "Hle.Dispatcher", "Hle.Camera", "J2ME",
};

struct level_name {
    const char *name;
    std::int32_t level;
};

constexpr level_name level_names[] = {
    {"Trace", level_trace}, {"Debug", level_debug}, {"Info", level_info}, {"Warn", level_warn},
    {"Warning", level_warn}, {"Error", level_error}, {"Err", level_error}, {"Critical", level_critical},
    {"Off", level_off},
};

} // namespace

bool level_filter::set_level(std::int32_t cls, std::int32_t level) {
    if (cls < 0 || cls >= log_class_count) {
        return false;
    }
    levels_[cls] = level;
    return true;
}

void level_filter::set_all(std::int32_t level) {
    for (auto &l : levels_) {
        l = level;
    }
}

const char *log_class_to_string(std::int32_t cls) {
    if (cls < 0 || cls >= log_class_count) {
        return nullptr;
    }
    return class_names[cls];
}

bool string_to_log_class(const char *name, std::int32_t &out) {
    for (std::int32_t i = 0; i < log_class_count; i++) {
        if (common::compare_ignore_case(name, class_names[i]) == 0) {
            out = i;
            return true;
        }
    }
    return false;
}

bool string_to_level(const char *name, std::int32_t &out) {
    for (const auto &entry : level_names) {
        if (common::compare_ignore_case(name, entry.name) == 0) {
            out = entry.level;
            return true;
        }
    }
    return false;
}

void apply_filter_rules(level_filter &filter, const std::string &rules) {
    for (const std::string &rule : common::split_string(rules, " ")) {
        const std::vector<std::string> pieces = common::split_string(rule, ":");
        if (pieces.size() != 2) {
            LOG_ERROR(common, "Rule {} is invalid (valid format: <class>:<level>)!", rule);
            continue;
        }
        std::int32_t level = 0;
        if (!string_to_level(pieces[1].c_str(), level)) {
            LOG_ERROR(common, "Unrecognised level {} in rule {}", pieces[1], rule);
            continue;
        }
        if (pieces[0] == "*") {
            filter.set_all(level);
            continue;
        }
        std::int32_t cls = 0;
        if (string_to_log_class(pieces[0].c_str(), cls)) {
            filter.set_level(cls, level);
        } else {
            LOG_ERROR(common, "Unrecognized class {} in rule {}", pieces[0], rule);
        }
    }
}

} // namespace ulmaro::log
