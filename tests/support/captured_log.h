#pragma once

// A logger that captures bare log messages in memory for the life of the object,
// shared by every area's tests.

#include "common/log.h"

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>
#include <vector>

namespace ulmaro::test {

struct captured_log {
    std::ostringstream out;

    captured_log() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        sink->set_pattern("%v");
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

    std::string text() const { return out.str(); }

    // How many times the text occurs in everything logged so far.
    int count(const std::string &needle) const {
        const std::string s = out.str();
        int n = 0;
        for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) {
            n++;
        }
        return n;
    }

    // The message of each line, without the "file:line [class]: " prefix.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        std::istringstream in(out.str());
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find("]: ");
            result.push_back(at == std::string::npos ? line : line.substr(at + 3));
        }
        return result;
    }
};

} // namespace ulmaro::test
