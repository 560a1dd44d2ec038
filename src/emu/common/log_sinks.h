#pragma once

// Where log lines go when logging is set up for a log file: a file kept below
// a fixed number of lines, a UI log view and a colour console that can be
// switched on and off.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/path.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace ulmaro::log {

// Writes the log file and, when the cap is reached, drops the oldest half of its lines.
class capped_file_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    capped_file_sink(const std::string &file_path, std::uint64_t cap);

    static std::string trim_notice(std::uint64_t dropped);

    std::uint64_t lines() const { return line_count; }
    std::uint64_t dropped() const { return dropped_total; }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    void trim();
    void restart_with_notice(const std::string &kept);

    spdlog::details::file_helper log_file;
    std::string path;
    std::uint64_t max_lines;
    std::uint64_t line_count = 0;
    std::uint64_t dropped_total = 0;
    // The file helper writes through a null stream once a reopen failed, so this guards it.
    bool file_open = false;
};

// The interface of a UI log view; it receives each formatted line.
class ui_log_target {
public:
    virtual ~ui_log_target() = default;
    virtual void add_line(const char *line) = 0;
};

// Hands each formatted line to a UI log view that the caller keeps alive.
class imgui_logger_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit imgui_logger_sink(ui_log_target *view) : target(view) {}

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}

private:
    ui_log_target *target;
};

using console_sink_type = spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>;

extern std::shared_ptr<spdlog::sinks::dist_sink<std::mutex>> distribution_sink;
extern std::shared_ptr<console_sink_type> console_sink;
extern bool console_enabled;
extern bool log_ready;

// The log file of a run and the one kept from the run before, in the base directory.
inline constexpr const char *log_file_name = "Ulmaro.log";
inline constexpr const char *previous_log_file_name = "Ulmaro_TakeThis.log";
inline constexpr std::uint64_t log_file_max_lines = 640000;

// Builds the file-logging logger over the console switch, the capped log file and, when
// given, the UI view (which the caller keeps alive). Errors opening the log file reach the
// caller as spdlog exceptions.
void setup_log(const std::shared_ptr<ui_log_target> &ui_target);

// A sink over the emptied file.
std::shared_ptr<capped_file_sink> make_capped_file_sink(const common::host_path &file_path, std::uint64_t cap);
void toggle_console();
bool is_console_enabled();
void spdlog_error_handler(const std::string &error);

} // namespace ulmaro::log
