#pragma once

// The one log statement of the system: a class, a level, a message.
// A statement whose level is below its class's minimum is dropped before any
// argument is formatted.

#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace ulmaro::log {

enum log_level : std::int32_t {
    level_trace = 0,
    level_debug = 1,
    level_info = 2,
    level_warn = 3,
    level_error = 4,
    level_critical = 5,
    level_off = 6,
};

enum class log_class : std::int32_t {
    frontend_ui = 0,
    frontend_cmdline,
    config,
    cpu,
    cpu_tovrik,
    cpu_dyncom,
    kernel,
    gdbstub,
    loader,
    memory,
    system,
    bridge,
    ldd,
    ldd_mmcif,
    ldd_hal,
    service_track,
    service_alarm,
    service_accessory,
    service_applist,
    service_keysound,
    service_bluetooth,
    service_backup,
    service_cdleng,
    service_cenrep,
    service_ecomm,
    service_internet,
    service_efsrv,
    service_domain,
    service_drm,
    service_ecom,
    service_etel,
    service_fbs,
    service_featmgr,
    service_msv,
    service_loader,
    service_notifier,
    service_posix,
    service_remcon,
    service_sensor,
    service_sms,
    service_shutdown,
    service_sisregistry,
    service_sysagt,
    service_timezone,
    service_esock,
    service_ui,
    service_uiss,
    service_unipertar,
    service_hwrm,
    service_window,
    service_mmfaudio,
    service_install,
    service_goommonitor,
    service_redir,
    service_lbs,
    emulated_stdout,
    driver_audio,
    driver_graphics,
    driver_sensor,
    driver_video,
    driver_camera,
    vfs,
    utils,
    common,
    disasm,
    packages,
    scripting,
    hle_audio,
    hle_scrdvc,
    hle_gles1,
    hle_dispatcher,
    hle_camera,
    j2me,
};

inline constexpr std::int32_t log_class_count = 73;
static_assert(static_cast<std::int32_t>(log_class::j2me) == log_class_count - 1);

// Per-class minimum levels; read without a lock, written only during start-up.
class level_filter {
public:
    bool set_level(std::int32_t cls, std::int32_t level);
    bool should_log(std::int32_t cls, std::int32_t level) const {
        return cls >= 0 && cls < log_class_count && level >= levels_[cls];
    }
    void set_all(std::int32_t level);
    void reset() { set_all(level_trace); }
    // level_off for a class outside the table.
    std::int32_t level_of(std::int32_t cls) const {
        return cls >= 0 && cls < log_class_count ? levels_[cls] : level_off;
    }

private:
    std::int32_t levels_[log_class_count] = {};
};

extern std::shared_ptr<spdlog::logger> shared_logger;
extern std::unique_ptr<level_filter> active_filter;

// Name of a class from the fixed table, or null outside 0..72.
const char *log_class_to_string(std::int32_t cls);
bool string_to_log_class(const char *name, std::int32_t &out);
bool string_to_level(const char *name, std::int32_t &out);

// Applies "<class>:<level>" rules separated by blanks; bad rules are logged and skipped.
void apply_filter_rules(level_filter &filter, const std::string &rules);

inline bool should_emit(log_class cls, std::int32_t level) {
    return shared_logger && active_filter && active_filter->should_log(static_cast<std::int32_t>(cls), level);
}

inline const char *class_name(log_class cls) {
    return log_class_to_string(static_cast<std::int32_t>(cls));
}

} // namespace ulmaro::log

#define ULMARO_LOG(cls, lvl, fmt_str, ...)                                                            \
    do {                                                                                              \
        if (::ulmaro::log::should_emit(::ulmaro::log::log_class::cls, lvl)) {                        \
            ::ulmaro::log::shared_logger->log(static_cast<spdlog::level::level_enum>(lvl),            \
                "{:s}:{} [{:s}]: " fmt_str, __FILE__, __LINE__,                                       \
                ::ulmaro::log::class_name(::ulmaro::log::log_class::cls) __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                             \
    } while (0)

#define LOG_TRACE(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_trace, fmt_str __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_debug, fmt_str __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_info, fmt_str __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_warn, fmt_str __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_error, fmt_str __VA_OPT__(, ) __VA_ARGS__)
#define LOG_CRITICAL(cls, fmt_str, ...) ULMARO_LOG(cls, ::ulmaro::log::level_critical, fmt_str __VA_OPT__(, ) __VA_ARGS__)
