/*
 * Hands each message the sink receives to the host's log print function, and drops it while none
 * is stored.
 */
#include "libretro/frontend_log_sink.h"

#include "libretro/frontend_state.h"

namespace ulmaro::libretro {

retro_log_level frontend_log_sink::host_level(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::info:
        return RETRO_LOG_INFO;
    case spdlog::level::warn:
        return RETRO_LOG_WARN;
    case spdlog::level::err:
    case spdlog::level::critical:
        return RETRO_LOG_ERROR;
    default:
        return RETRO_LOG_DEBUG;
    }
}

void frontend_log_sink::sink_it_(const spdlog::details::log_msg &msg) {
    const retro_log_printf_t print = host().log_print.load();
    if (!print) {
        return;
    }
    // A payload is not null-terminated, so its length goes along as the precision of %.*s and
    // bounds the read.
    print(host_level(msg.level), "%.*s\n", static_cast<int>(msg.payload.size()), msg.payload.data());
}

} // namespace ulmaro::libretro
