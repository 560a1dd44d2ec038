/*
 * Lets OpenVG calls run with no GPU, by standing in for the driver and checking what reaches it.
 * Commands pass through the driver, which fills in the result handles that callers wait for, then
 * hands the list to the base class for recording. The world builds its EGL state in order: static
 * strings, context, surface, then both made current, since the last step needs the two handles.
 * Tests exchange data with guest memory by byte offset from one base address. Expected numbers
 * come from running a script and parsing its text.
 */
#pragma once

// What the OpenVG tests share: a recording driver that also answers the synchronous creations
// the OpenVG code makes (shader modules, programs, framebuffers, vertex layouts), and a system
// with the real dispatcher whose calling thread has an OpenVG context current on a pbuffer.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../dispatch/dispatch_fixture.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "drivers/graphics/command_builder.h"
#include "support/command_output.h"
#include "support/recording_graphics_driver.h"

namespace ulmaro::test {

class vg_recording_driver : public recording_graphics_driver {
public:
    // Lists received, with their sizes, counting each synchronous command as a list of one.
    std::vector<std::uint64_t> list_sizes;
    // One counter serves all the kinds of object, so no two creations share a handle. It starts
    // above 0 because 0 is what a failed creation returns.
    drivers::handle next_object = 0x100;
    std::uint32_t shader_modules = 0;
    std::uint32_t programs = 0;
    std::uint32_t framebuffers = 0;
    // When set, framebuffer creation fails.
    bool fail_framebuffers = false;

    // Answers the creations in the list first and records the list afterwards. A caller waiting on
    // a creation gets its handle and status from here.
    void submit_command_list(drivers::graphics_command_list &list) override {
        list_sizes.push_back(list.size);
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &c = list.commands[i];
            drivers::handle *result = nullptr;
            bool fail = false;
            switch (c.opcode) {
            case drivers::opcode_create_shader_module:
                result = drivers::read_payload<drivers::payload::create_shader_module>(c).result_handle;
                shader_modules++;
                break;
            case drivers::opcode_create_shader_program:
                result = drivers::read_payload<drivers::payload::create_shader_program>(c).result_handle;
                programs++;
                break;
            case drivers::opcode_create_framebuffer:
                result = drivers::read_payload<drivers::payload::create_framebuffer>(c).result_handle;
                // Counts attempts: a creation that fail_framebuffers turns down is counted too,
                // though it uses up no handle.
                framebuffers++;
                fail = fail_framebuffers;
                break;
            case drivers::opcode_create_input_descriptors:
                result = drivers::read_payload<drivers::payload::create_input_descriptors>(c).result_handle;
                break;
            default:
                break;
            }
            // Opcodes without a result handle skip this block and keep their status for the base
            // class.
            if (result) {
                *result = fail ? 0 : next_object++;
                complete(c.status, fail ? -1 : 0);
                // The status has been completed, so the pointer is cleared before the command goes
                // on to the base class.
                c.status = nullptr;
            }
        }
        recording_graphics_driver::submit_command_list(list);
    }

    // Counts over everything held in the recording, so a test takes the number before and after a
    // call and compares the two.
    std::size_t count(std::uint32_t opcode) const {
        std::size_t n = 0;
        for (const auto &c : commands) {
            n += c.opcode == opcode;
        }
        return n;
    }
};

struct vg_world {
    explicit vg_world(vec2 size = {64, 48})
        : m("vg", epoc94, true) {
        m.d->init_static_strings(&driver);
        context_handle = egl().add_context(std::make_unique<gnuVG::Context>(&egl().vg_shader_cache));
        surface_handle = add_pbuffer(size);
        make_current(context_handle, surface_handle);
    }

    // The bitmap is made through the recording driver, and the controller takes ownership of the
    // surface. The returned handle is what make_current expects.
    std::uint32_t add_pbuffer(vec2 size) {
        const drivers::handle bitmap = drivers::create_bitmap(&driver, size, 32, 24);
        auto surface = std::make_unique<dispatch::egl_surface>(nullptr, nullptr, size, bitmap, 0x6);
        surface->is_pbuffer = true;
        return egl().add_surface(std::move(surface));
    }

    // Uses one surface for both drawing and reading. A failed ASSERT_TRUE leaves this function at
    // once, so the surfaces are attached only after the controller has accepted them.
    void make_current(std::uint32_t context, std::uint32_t surface) {
        dispatch::egl_surface *s = egl().get_surface(surface);
        ASSERT_TRUE(egl().make_current(thread_id(), context, s, s));
        if (dispatch::egl_context *c = egl().get_context(context)) {
            egl().attach_surfaces(c, s, surface, s, surface);
        }
    }

    egl_controller &egl() { return *dispatch::get_egl_controller(m.sys()); }
    std::uint64_t thread_id() { return m.thr->unique_id(); }
    // The cast is unchecked: it relies on context_handle naming the gnuVG::Context that the
    // constructor added.
    gnuVG::Context &ctx() { return *static_cast<gnuVG::Context *>(egl().get_context(context_handle)); }
    gnuVG::GraphicState env() { return {&driver, &egl().vg_shader_cache}; }
    ulmaro::system *sys() { return m.sys(); }

    // Guest data at the offset; its address.
    template <typename T> std::uint32_t put(std::uint32_t offset, const std::vector<T> &values) {
        // The offset is in bytes whatever T is. A failed write is reported but does not stop the
        // test, and the address is returned all the same.
        EXPECT_TRUE(m.pr->get_memory().write(m.data + offset, values.data(),
            static_cast<std::uint32_t>(values.size() * sizeof(T))));
        return m.data + offset;
    }
    template <typename T> std::vector<T> get(std::uint32_t offset, std::size_t count) {
        std::vector<T> out(count);
        EXPECT_TRUE(m.pr->get_memory().read(m.data + offset, out.data(), static_cast<std::uint32_t>(count * sizeof(T))));
        return out;
    }
    std::uint32_t address(std::uint32_t offset) const { return m.data + offset; }

    // Before the machine, whose teardown frees what the EGL state holds on it.
    vg_recording_driver driver;
    dispatch_machine m;
    std::uint32_t context_handle = 0;
    std::uint32_t surface_handle = 0;
};

// The reference script's output for the arguments, as numbers.
inline std::vector<std::vector<double>> reference(const std::string &arguments) {
    // The script path is quoted but the arguments are not, so one string such as "blur 13 13 16 16
    // 4" reaches the script as separate words.
    const std::string out =
        command_output(std::string(ULMARO_PYTHON) + " " + shell_quoted(ULMARO_VG_REFERENCE) + " " + arguments);
    std::vector<std::vector<double>> lines;
    std::size_t start = 0;
    // A last line without a newline still counts, a final newline adds no extra entry, and a blank
    // line gives an empty one.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::vector<double> values;
        const std::string line = out.substr(start, end - start);
        std::size_t at = 0;
        while (at < line.size()) {
            std::size_t used = 0;
            // stod reports how many characters it used, which moves the position on: for "1.5 -2"
            // it uses 3, the space is skipped, and the next number starts at 4. Text that is not a
            // number throws.
            values.push_back(std::stod(line.substr(at), &used));
            at += used;
            while (at < line.size() && line[at] == ' ') {
                at++;
            }
        }
        lines.push_back(values);
        start = end + 1;
    }
    return lines;
}

}  // namespace ulmaro::test
