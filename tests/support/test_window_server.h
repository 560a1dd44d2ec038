#pragma once

// A window server for tests of what asks the window server about its screens (the HAL, the
// package manager's device values): the screens a test gives it, and the screens whose
// framebuffer was handed over for direct drawing, in order.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/server.h"
#include "system/window_server_port.h"

namespace ulmaro::test {

struct window_server final : service::server, window_server_port {
    window_server(kernel_system *kern, ulmaro::system *sys, std::string name)
        : server(kern, sys, nullptr, name, true, false, service::share_global) {}

    std::optional<screen_facts> get_screen(std::int32_t number) override {
        const auto found = screens.find(number);
        return found == screens.end() ? std::nullopt : std::optional<screen_facts>(found->second);
    }
    void map_direct_framebuffer(std::int32_t number) override { mapped.push_back(number); }

    std::map<std::int32_t, screen_facts> screens;
    std::vector<std::int32_t> mapped;
};

}  // namespace ulmaro::test
