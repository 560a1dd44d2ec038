#pragma once

// A graphics driver without a host context: it answers bitmap creation at once with fresh
// handles and keeps every other command of the lists it is given, for the tests to read.

#include "drivers/graphics/graphics_driver.h"

#include <array>
#include <cstring>
#include <functional>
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
    // What each bitmap creation asked for, successful or not: size, bits per pixel, depth format.
    struct bitmap_request {
        vec2 size;
        std::uint64_t bits_per_pixel;
        std::uint64_t depth_stencil_bits;
    };
    std::vector<bitmap_request> bitmap_requests;
    // Texture handles given out, 1 up; the pixels of each texture upload, copied.
    std::vector<drivers::handle> created_textures;
    struct texture_upload {
        drivers::handle texture;
        std::vector<std::uint8_t> pixels;
    };
    std::vector<texture_upload> uploads;
    // Buffers made by the synchronous call, 0x1000 up, with the size asked for; the bytes of
    // every buffer upload, copied.
    std::vector<drivers::handle> created_buffers;
    std::vector<std::uint64_t> buffer_sizes;
    struct buffer_upload {
        drivers::handle buffer;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<buffer_upload> buffer_uploads;
    // When set, bitmap and texture creation fail.
    bool fail_creation = false;
    // The last upscale shader asked for.
    std::string upscale_shader;
    // Bitmap reads are answered in the OpenGL driver's layout: four bytes (red, green, blue,
    // alpha) per pixel at 8, 24 and 32 bits, 4-byte aligned rows of RGB565 words at 16 bits;
    // the pixel at (x, y) of the area read is read_pixel's, or zero without it.
    std::function<std::array<std::uint8_t, 4>(std::int32_t x, std::int32_t y)> read_pixel;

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
                bitmap_requests.push_back({p.size, p.bits_per_pixel, p.depth_stencil_bits});
                const drivers::handle made = fail_creation ? 0 : (drivers::bitmap_handle_bit | (created.size() + 1));
                *p.result_handle = made;
                if (made) {
                    created.push_back(made);
                }
                complete(command.status, fail_creation ? -1 : 0);
                continue;
            }
            if (command.opcode == drivers::opcode_create_texture) {
                auto p = drivers::read_payload<drivers::payload::create_texture>(command);
                const drivers::handle made = fail_creation ? 0 : created_textures.size() + 1;
                if (p.result_handle) {
                    *p.result_handle = made;
                }
                if (made) {
                    created_textures.push_back(made);
                }
                complete(command.status, fail_creation ? -1 : 0);
                continue;
            }
            if (command.opcode == drivers::opcode_create_buffer &&
                drivers::read_payload<drivers::payload::create_buffer>(command).result_handle) {
                auto p = drivers::read_payload<drivers::payload::create_buffer>(command);
                const drivers::handle made = fail_creation ? 0 : 0x1000 + created_buffers.size();
                *p.result_handle = made;
                if (made) {
                    created_buffers.push_back(made);
                    buffer_sizes.push_back(p.size);
                }
                complete(command.status, fail_creation ? -1 : 0);
                continue;
            }
            if (command.opcode == drivers::opcode_update_buffer_data) {
                const auto p = drivers::read_payload<drivers::payload::update_buffer_data>(command);
                buffer_uploads.push_back({p.buffer, p.offset, std::vector<std::uint8_t>(p.data, p.data + p.size)});
            }
            if (command.opcode == drivers::opcode_update_texture) {
                const auto p = drivers::read_payload<drivers::payload::update_texture>(command);
                uploads.push_back({p.texture, std::vector<std::uint8_t>(p.data, p.data + p.size)});
            }
            if (command.opcode == drivers::opcode_read_bitmap) {
                answer_read(command);
            }
            // A round trip that copies nothing (the wait for earlier lists) is answered at once.
            if (command.opcode == drivers::opcode_copy_objects &&
                drivers::read_payload<drivers::payload::copy_objects>(command).count == 0) {
                complete(command.status, 0);
            }
            drivers::graphics_command kept = command;
            kept.status = nullptr;
            commands.push_back(kept);
            drivers::release_owned_data(command);
        }
        list.release();
    }

    void answer_read(drivers::graphics_command &command) {
        const auto p = drivers::read_payload<drivers::payload::read_bitmap>(command);
        const std::uint64_t bpp = p.bits_per_pixel;
        const bool words = bpp == 16;
        if (!p.destination || (!words && bpp != 8 && bpp != 24 && bpp != 32)) {
            complete(command.status, 0);
            return;
        }
        const auto w = static_cast<std::size_t>(p.size.x);
        const std::size_t pitch = words ? (2 * w + 3) / 4 * 4 : 4 * w;
        auto *out = static_cast<std::uint8_t *>(p.destination);
        for (std::int32_t y = 0; y < p.size.y; y++) {
            for (std::int32_t x = 0; x < p.size.x; x++) {
                const std::array<std::uint8_t, 4> px = read_pixel ? read_pixel(x, y) : std::array<std::uint8_t, 4>{};
                std::uint8_t *at = out + static_cast<std::size_t>(y) * pitch;
                if (words) {
                    const auto word = static_cast<std::uint16_t>((px[0] >> 3) << 11 | (px[1] >> 2) << 5 | (px[2] >> 3));
                    std::memcpy(at + 2 * x, &word, 2);
                } else {
                    std::memcpy(at + 4 * x, px.data(), 4);
                }
            }
        }
        complete(command.status, 1);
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
