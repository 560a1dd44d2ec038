#pragma once

// The log sink used under a libretro host: every formatted line goes to the
// host's log interface, nothing else is written anywhere.

#include <mutex>

#include <libretro.h>
#include <spdlog/sinks/base_sink.h>

namespace ulmaro::libretro {

class frontend_log_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The host level that a log level maps to: info 1, warn 2, error and critical 3, else 0.
    static retro_log_level host_level(spdlog::level::level_enum level);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}
};

} // namespace ulmaro::libretro
