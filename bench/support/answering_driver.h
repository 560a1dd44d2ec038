/*
 * Lets code that records command lists run with no graphics work behind it. Lists enter through
 * submit_command_list, which walks each one once, answers the commands that expect a handle back
 * and frees what the list holds. The other overrides do nothing or return an empty or false
 * answer. The handle counter is the driver's own state and has no lock, so lists must be submitted
 * one at a time.
 */
#pragma once

// A graphics driver for benchmarks of the emulator's side: it answers the synchronous creations
// (textures, buffers, shader modules and programs, vertex layouts, bitmaps, framebuffers) with
// fresh handles and drops every list, so nothing of the host's graphics is timed.

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

namespace ulmaro::bench {

struct answering_driver final : drivers::graphics_driver {
    answering_driver()
        : graphics_driver(drivers::backend_opengl) {}
    void run() override {}
    void abort() override {}
    void set_surface(void *) override {}
    void set_surface_size(const vec2 &) override {}
    void set_upscale_shader(const std::string &) override {}
    std::string get_active_upscale_shader() override { return {}; }
    // Both feature queries answer false, and query_feature_value leaves the caller's output
    // untouched.
    bool is_feature_supported(std::uint32_t) override { return false; }
    bool query_feature_value(std::uint32_t, void *) override { return false; }

    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &c = list.commands[i];
            drivers::handle *result = nullptr;
            switch (c.opcode) {
            case drivers::opcode_create_texture:
                result = drivers::read_payload<drivers::payload::create_texture>(c).result_handle;
                break;
            case drivers::opcode_create_buffer:
                result = drivers::read_payload<drivers::payload::create_buffer>(c).result_handle;
                break;
            case drivers::opcode_create_shader_module:
                result = drivers::read_payload<drivers::payload::create_shader_module>(c).result_handle;
                break;
            case drivers::opcode_create_shader_program:
                result = drivers::read_payload<drivers::payload::create_shader_program>(c).result_handle;
                break;
            case drivers::opcode_create_input_descriptors:
                result = drivers::read_payload<drivers::payload::create_input_descriptors>(c).result_handle;
                break;
            case drivers::opcode_create_bitmap:
                result = drivers::read_payload<drivers::payload::create_bitmap>(c).result_handle;
                break;
            case drivers::opcode_create_framebuffer:
                result = drivers::read_payload<drivers::payload::create_framebuffer>(c).result_handle;
                break;
            default:
                break;
            }
            // Null for an opcode without a case above, and for a creation whose payload holds no
            // result pointer; neither is completed.
            if (result) {
                *result = ++next;
                // Comes after the handle is stored, so a caller that waits on the status finds the
                // handle in place.
                complete(c.status, 0);
            }
            // Runs for ignored commands too, and only after the payload has been read.
            drivers::release_owned_data(c);
        }
        list.release();
    }
    // Raised before use, so the first handle is 1 and the starting 0 is not handed out. The kinds
    // of object share one sequence.
    drivers::handle next = 0;
};


}  // namespace ulmaro::bench
