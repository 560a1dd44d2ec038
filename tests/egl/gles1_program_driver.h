#pragma once

// A recording driver that also answers the synchronous creations of the OpenGL ES 1.1 draw path
// and of snapshots: shader modules (0x5000 up), linked programs (0x6000 up), input layouts
// (0x7000 up) and object copies (0x9000 up). Every creation is counted, and each kind can be
// told to fail.

#include <string>
#include <vector>

#include "support/recording_graphics_driver.h"

namespace ulmaro::test {

class program_recording_driver : public recording_graphics_driver {
public:
    void submit_command_list(drivers::graphics_command_list &list) override {
        using namespace drivers;
        graphics_command_list rest;
        std::vector<graphics_command> others;
        for (std::uint64_t i = 0; i < list.size; i++) {
            graphics_command &command = list.commands[i];
            if (command.opcode == opcode_create_shader_module) {
                const auto p = read_payload<payload::create_shader_module>(command);
                sources.emplace_back(static_cast<const char *>(p.data), p.size);
                const handle made = fail_modules ? 0 : 0x5000 + ++modules_made;
                *p.result_handle = made;
                complete(command.status, made ? 0 : -1);
                continue;
            }
            if (command.opcode == opcode_create_shader_program) {
                const auto p = read_payload<payload::create_shader_program>(command);
                links++;
                const handle made = fail_links ? 0 : 0x6000 + links;
                *p.result_handle = made;
                complete(command.status, made ? 0 : -1);
                continue;
            }
            if (command.opcode == opcode_create_input_descriptors &&
                read_payload<payload::create_input_descriptors>(command).result_handle) {
                const auto p = read_payload<payload::create_input_descriptors>(command);
                const handle made = fail_layouts ? 0 : 0x7000 + ++layouts_made;
                *p.result_handle = made;
                complete(command.status, made ? 0 : -1);
                continue;
            }
            if (command.opcode == opcode_copy_objects) {
                const auto p = read_payload<payload::copy_objects>(command);
                bool failed = fail_copies;
                for (std::uint64_t e = 0; e < p.count; e++) {
                    copied.push_back(p.entries[e]);
                    const bool gone = failing_source != 0 && p.entries[e].source == failing_source;
                    failed = failed || gone;
                    if (!fail_copies && !gone && p.entries[e].destination == 0) {
                        p.entries[e].destination = 0x9000 + copied.size();
                    }
                }
                complete(command.status, failed ? -1 : 0);
                continue;
            }
            others.push_back(command);
        }
        // The rest goes through the recording driver as one list of its own.
        std::free(list.commands);
        list.commands = nullptr;
        const std::uint64_t count = others.size();
        list.size = 0;
        list.release();
        if (count == 0) {
            return;
        }
        rest.commands = static_cast<graphics_command *>(std::calloc(count, sizeof(graphics_command)));
        std::copy(others.begin(), others.end(), rest.commands);
        rest.size = rest.capacity = rest.max_size = count;
        rest.has_owned_data = true;
        recording_graphics_driver::submit_command_list(rest);
    }

    // Every synchronous creation and every list command so far.
    std::size_t traffic() const { return modules_made + links + layouts_made + commands.size(); }

    std::vector<std::string> sources;
    // Every copy entry asked for; new copies are 0x9000 + their number.
    std::vector<drivers::copy_entry> copied;
    bool fail_copies = false;
    // A copy from this handle fails, as one from a source that is gone does: the others are
    // made, and the command reports the failure.
    drivers::handle failing_source = 0;
    std::size_t modules_made = 0;
    std::size_t links = 0;
    std::size_t layouts_made = 0;
    bool fail_modules = false;
    bool fail_links = false;
    bool fail_layouts = false;
};

}  // namespace ulmaro::test
