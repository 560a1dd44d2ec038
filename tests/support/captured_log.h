#pragma once

// A logger that captures bare log messages in memory for the life of the object,
// shared by every area's tests.

#include "common/log.h"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

// A sink into a stream with its lock in reach: host threads (event loops, audio) may log while a
// test reads what was logged.
class locked_ostream_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit locked_ostream_sink(std::ostream &out) : out(out) {}
    std::mutex &lock() { return mutex_; }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        out.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
    }
    void flush_() override { out.flush(); }

private:
    std::ostream &out;
};

struct captured_log {
    std::ostringstream out;
    bool with_levels;
    std::shared_ptr<locked_ostream_sink> sink;

    // With levels, every line starts with the level's name and a bar ("error|...").
    explicit captured_log(bool with_levels = false) : with_levels(with_levels) {
        sink = std::make_shared<locked_ostream_sink>(out);
        sink->set_pattern(with_levels ? "%l|%v" : "%v");
        log::shared_logger = std::make_shared<spdlog::logger>("test", sink);
        log::shared_logger->set_level(spdlog::level::trace);
        log::active_filter = std::make_unique<log::level_filter>();
    }
    ~captured_log() {
        log::shared_logger.reset();
        log::active_filter.reset();
    }
    captured_log(const captured_log &) = delete;
    captured_log &operator=(const captured_log &) = delete;

    std::string text() const {
        const std::lock_guard guard(sink->lock());
        return out.str();
    }

    // How many times the text occurs in everything logged so far.
    int count(const std::string &needle) const {
        const std::string s = text();
        int n = 0;
        for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) {
            n++;
        }
        return n;
    }

    // The message of each line, without the "file:line [class]: " prefix (after the level and
    // its bar when levels are kept).
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find("]: ");
            if (at == std::string::npos) {
                result.push_back(line);
            } else if (with_levels) {
                result.push_back(line.substr(0, line.find('|')) + "|" + line.substr(at + 3));
            } else {
                result.push_back(line.substr(at + 3));
            }
        }
        return result;
    }

    bool has(const std::string &message) const {
        for (const auto &m : messages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    void clear() {
        const std::lock_guard guard(sink->lock());
        out.str("");
    }
};

} // namespace ulmaro::test
