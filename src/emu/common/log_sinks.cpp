#include "common/log_sinks.h"

#include "common/host_fs.h"
#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <spdlog/spdlog.h>

namespace ulmaro::log {

std::shared_ptr<spdlog::sinks::dist_sink<std::mutex>> distribution_sink;
std::shared_ptr<console_sink_type> console_sink;
bool console_enabled = false;
bool log_ready = false;

namespace {

constexpr const char *line_pattern = "%L %^%v%$";
constexpr std::size_t copy_chunk = 65536;

std::uint64_t count_newlines(const char *data, std::size_t size) {
    return static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
}

// Reads up to `wanted` lines from the start of the file and leaves the stream just after them.
// A last line without a line end counts as a line.
std::uint64_t skip_lines(std::FILE *in, std::uint64_t wanted) {
    std::uint64_t skipped = 0;
    long offset = 0;
    char last = '\n';
    char buffer[copy_chunk];
    while (skipped < wanted) {
        const std::size_t got = std::fread(buffer, 1, sizeof(buffer), in);
        if (got == 0) {
            // The file ended; a last line without a line end still counts.
            return skipped + (last != '\n' ? 1 : 0);
        }
        std::size_t i = 0;
        while (i < got && skipped < wanted) {
            if (buffer[i++] == '\n') {
                skipped++;
            }
        }
        offset += static_cast<long>(i);
        last = buffer[got - 1];
    }
    std::fseek(in, offset, SEEK_SET);
    return skipped;
}

} // namespace

capped_file_sink::capped_file_sink(const std::string &file_path, std::uint64_t cap)
    : path(file_path), max_lines(cap) {
    log_file.open(path, true);
    file_open = true;
}

std::string capped_file_sink::trim_notice(std::uint64_t dropped) {
    return "--- log trimmed: " + std::to_string(dropped) + " oldest lines dropped so far ---\n";
}

void capped_file_sink::sink_it_(const spdlog::details::log_msg &msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (file_open) {
        log_file.write(formatted);
    }
    line_count += count_newlines(formatted.data(), formatted.size());
    if (line_count >= max_lines) {
        trim();
    }
}

void capped_file_sink::flush_() {
    if (file_open) {
        log_file.flush();
    }
}

void capped_file_sink::trim() {
    const std::string temp = path + ".trim";
    const std::uint64_t count = line_count;

    if (file_open) {
        log_file.flush();
        log_file.close();
        file_open = false;
    }

    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        dropped_total += count;
        restart_with_notice({});
        return;
    }
    const std::uint64_t skipped = skip_lines(in, count / 2 + 1);
    const long kept_from = std::ftell(in);

    if (std::FILE *out = std::fopen(temp.c_str(), "wb")) {
        const std::string notice = trim_notice(dropped_total + skipped);
        bool written = std::fwrite(notice.data(), 1, notice.size(), out) == notice.size();
        std::uint64_t copied_lines = 0;
        char buffer[copy_chunk];
        std::size_t got = 0;
        while (written && (got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
            written = std::fwrite(buffer, 1, got, out) == got;
            copied_lines += count_newlines(buffer, got);
        }
        written = std::fclose(out) == 0 && written;
        if (written) {
            std::fclose(in);
            dropped_total += skipped;
            std::remove(path.c_str());
            std::rename(temp.c_str(), path.c_str());
            log_file.open(path, false);
            file_open = true;
            line_count = 1 + copied_lines;
            return;
        }
        std::remove(temp.c_str());
        std::fseek(in, kept_from, SEEK_SET);
    }

    // The temporary copy could not be written (no room, or no right to create it beside the
    // log): keep the newest lines in memory and rewrite the log file with them instead, so
    // that a full disk does not cost the lines that led up to it.
    std::string kept;
    common::read_rest(in, kept);
    std::fclose(in);
    dropped_total += skipped;
    restart_with_notice(kept);
}

void capped_file_sink::restart_with_notice(const std::string &kept) {
    line_count = 1 + count_newlines(kept.data(), kept.size());
    log_file.open(path, true);
    file_open = true;
    spdlog::memory_buf_t text;
    const std::string notice = trim_notice(dropped_total);
    text.append(notice.data(), notice.data() + notice.size());
    text.append(kept.data(), kept.data() + kept.size());
    log_file.write(text);
}

void imgui_logger_sink::sink_it_(const spdlog::details::log_msg &msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string line(formatted.data(), formatted.size());
    target->add_line(line.c_str());
}

std::shared_ptr<capped_file_sink> make_capped_file_sink(const common::host_path &file_path, std::uint64_t cap) {
    return std::make_shared<capped_file_sink>(file_path.string(), cap);
}

void setup_log(const std::shared_ptr<ui_log_target> &ui_target) {
    const common::host_path current = common::absolute_path_from_base(log_file_name);
    const common::host_path previous = common::absolute_path_from_base(previous_log_file_name);
    if (common::exists(current)) {
        common::move_file(current, previous);
    }
    common::remove(current);

    distribution_sink = std::make_shared<spdlog::sinks::dist_sink<std::mutex>>();
    std::vector<spdlog::sink_ptr> sinks = {distribution_sink, make_capped_file_sink(current, log_file_max_lines)};
    if (ui_target) {
        sinks.push_back(std::make_shared<imgui_logger_sink>(ui_target.get()));
    }
    auto logger = std::make_shared<spdlog::logger>("Ulmaro Logger", sinks.begin(), sinks.end());
    shared_logger = logger;
    spdlog::set_default_logger(logger);
    spdlog::set_error_handler(spdlog_error_handler);
    spdlog::set_pattern(line_pattern);
    spdlog::set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::debug);

    auto filter = std::make_unique<level_filter>();
    filter->reset();
    active_filter = std::move(filter);
    log_ready = true;
}

void toggle_console() {
    if (!log_ready) {
        return;
    }
    if (console_enabled) {
        console_enabled = false;
        distribution_sink->remove_sink(console_sink);
        console_sink.reset();
        return;
    }
    console_sink = std::make_shared<console_sink_type>(spdlog::color_mode::automatic);
    console_sink->set_pattern(line_pattern);
    console_sink->set_level(spdlog::level::trace);
    distribution_sink->add_sink(console_sink);
    console_enabled = true;
}

bool is_console_enabled() {
    return console_enabled;
}

void spdlog_error_handler(const std::string &error) {
    std::cerr << "spdlog error: " << error << std::endl;
}

} // namespace ulmaro::log
