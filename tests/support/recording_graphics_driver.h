#pragma once

// A graphics driver without a host context: it answers bitmap creation at once with fresh
// handles and keeps every other command of the lists it is given, for the tests to read.

#include "drivers/graphics/graphics_driver.h"

#include <string>
#include <vector>

namespace ulmaro::test {

class recording_graphics_driver : public drivers::graphics_driver {
public:
    recording_graphics_driver()
        : graphics_driver(drivers::backend_opengl) {}

    // Commands other than bitmap creation, in the order they came; owned buffers released.
    std::vector<drivers::graphics_command> commands;
    std::vector<drivers::handle> created;
    // When set, bitmap creation fails.
    bool fail_creation = false;
    // The last upscale shader asked for.
    std::string upscale_shader;

    void run() override {}
    void abort() override {}
    void set_surface(void *) override {}
    void set_surface_size(const vec2 &) override {}
    void set_upscale_shader(const std::string &name) override { upscale_shader = name; }
    std::string get_active_upscale_shader() override { return upscale_shader; }
    bool is_feature_supported(std::uint32_t) override { return false; }
    bool query_feature_value(std::uint32_t, void *) override { return false; }

    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &command = list.commands[i];
            if (command.opcode == drivers::opcode_create_bitmap) {
                auto p = drivers::read_payload<drivers::payload::create_bitmap>(command);
                const drivers::handle made = fail_creation ? 0 : (drivers::bitmap_handle_bit | (created.size() + 1));
                *p.result_handle = made;
                if (made) {
                    created.push_back(made);
                }
                complete(command.status, fail_creation ? -1 : 0);
                continue;
            }
            drivers::graphics_command kept = command;
            kept.status = nullptr;
            commands.push_back(kept);
            drivers::release_owned_data(command);
        }
        list.release();
    }

    // The handles of the destroy_bitmap commands received.
    std::vector<drivers::handle> destroyed() const {
        std::vector<drivers::handle> out;
        for (const auto &c : commands) {
            if (c.opcode == drivers::opcode_destroy_bitmap) {
                out.push_back(drivers::read_payload<drivers::payload::handle_arg>(c).object);
            }
        }
        return out;
    }
};

} // namespace ulmaro::test
