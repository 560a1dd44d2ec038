#pragma once

// A log sink that keeps the payload of every line, from any thread, for a test thread to search
// while the emulator runs.

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ulmaro::test {

class shared_log_lines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    int count(const std::string &text) {
        std::lock_guard lock(lines_mutex);
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string &line) { return line.find(text) != std::string::npos; }));
    }

    // The rest of every line that holds text, after it, in order.
    std::vector<std::string> after(const std::string &text) {
        std::lock_guard lock(lines_mutex);
        std::vector<std::string> found;
        for (const std::string &line : lines) {
            if (const std::size_t at = line.find(text); at != std::string::npos) {
                found.push_back(line.substr(at + text.size()));
            }
        }
        return found;
    }

    void clear() {
        std::lock_guard lock(lines_mutex);
        lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

} // namespace ulmaro::test
