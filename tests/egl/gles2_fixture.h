/*
 * Lets a test make guest GL calls and look at what reaches the driver. gles2_world sets up EGL, a
 * surface and a context, and copies arguments and results through guest memory. The calls record
 * command lists, which es2_recording_driver reads on submission: it answers creation commands with
 * made-up handles, notes their contents and then passes the list to the base class. What a linked
 * program reports comes from the metadata set on the driver, so that has to be set before the
 * link.
 */
#pragma once

// An OpenGL ES 2.0 context made by EGL's own maker, current on the test thread with a 240x320
// surface, on a recording driver that also answers the synchronous creation of shader modules,
// programs (with the metadata tables the test gives), renderbuffers, framebuffers and vertex
// layouts, and keeps the uniforms and vertex layouts recorded.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/libraries/gles2/gles2_calls.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "dispatch/libraries/gles_shared/gles_draw_calls.h"
#include "drivers/graphics/graphics_command.h"
#include "drivers/graphics/shader_metadata.h"
#include "egl_fixture.h"

namespace ulmaro::test {

// One entry of a program's metadata: name, host location, driver type code, array size.
struct program_variable {
    // The name's length is stored in one byte of the blob, so it can be at most 255 characters
    // long.
    std::string name;
    std::int32_t location;
    std::int32_t type;
    // Stays 1 for a variable that is not an array.
    std::int32_t size = 1;
};

// The driver's metadata blob for the two tables.
inline std::vector<std::uint8_t> make_program_metadata(const std::vector<program_variable> &attributes,
    const std::vector<program_variable> &uniforms) {
    // A 16-byte header of 16-bit fields comes first: the start of each table, the two counts, the
    // two longest names and the total size. With the single attribute a_pos and no uniforms, its
    // record takes 1 + 5 + 12 = 18 bytes from 16 to 34, its offset entry ends at 36, and the
    // uniform table starts there. Offsets are 16 bits wide, so the blob has to stay below 64 KiB.
    std::vector<std::uint8_t> blob(16, 0);
    // Takes blob.data() anew on each call, because the appends in between can move the storage.
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(blob.data() + at, &v, 2); };
    // Appends a record for each variable, made of a length byte, the name without terminator and
    // three 32-bit values, and then the list of record offsets. The offsets count from the start
    // of the blob. Returns the longest name with its terminator, 6 for a_pos, or 0 for an empty
    // table.
    const auto table = [&](const std::vector<program_variable> &vars) {
        std::vector<std::uint16_t> offsets;
        std::uint16_t longest = 0;
        for (const program_variable &v : vars) {
            offsets.push_back(static_cast<std::uint16_t>(blob.size()));
            blob.push_back(static_cast<std::uint8_t>(v.name.size()));
            blob.insert(blob.end(), v.name.begin(), v.name.end());
            for (std::int32_t value : {v.location, v.type, v.size}) {
                const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
                blob.insert(blob.end(), p, p + 4);
            }
            longest = std::max<std::uint16_t>(longest, static_cast<std::uint16_t>(v.name.size() + 1));
        }
        for (std::uint16_t o : offsets) {
            blob.push_back(static_cast<std::uint8_t>(o));
            blob.push_back(static_cast<std::uint8_t>(o >> 8));
        }
        return longest;
    };
    put16(0, 16);
    const std::uint16_t longest_attribute = table(attributes);
    // The uniform table starts where the attributes end, so the size has to be read between the
    // two table calls.
    put16(2, static_cast<std::uint16_t>(blob.size()));
    const std::uint16_t longest_uniform = table(uniforms);
    put16(4, static_cast<std::uint16_t>(attributes.size()));
    put16(6, static_cast<std::uint16_t>(uniforms.size()));
    put16(8, longest_attribute);
    put16(10, longest_uniform);
    put16(12, static_cast<std::uint16_t>(blob.size()));
    return blob;
}

// Handles are a base for the kind plus a running number, such as 0x5001 for the first shader and
// 0x6001 for the first program, so a handle in a recorded command shows what it refers to. Layouts
// all share 0x9000.
class es2_recording_driver : public recording_graphics_driver {
public:
    struct uniform_record {
        std::uint32_t location;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    };

    // The metadata the next linked programs describe themselves with.
    std::vector<std::uint8_t> metadata;
    std::vector<std::string> compiled_sources;
    std::vector<uniform_record> uniforms;
    std::vector<std::vector<drivers::input_descriptor>> layouts;
    // Gets an entry for each creation command, while renderbuffers_made counts just those that ask
    // for a new handle.
    std::vector<vec2> renderbuffer_sizes;
    std::uint32_t renderbuffers_made = 0;
    std::uint32_t framebuffers_made = 0;
    // While set, compiling gives handle 0, a log text and a status of -1. fail_link does the same
    // for programs and also returns no metadata.
    bool fail_compile = false;
    bool fail_link = false;

    void submit_command_list(drivers::graphics_command_list &list) override {
        for (std::uint64_t i = 0; i < list.size; i++) {
            drivers::graphics_command &c = list.commands[i];
            switch (c.opcode) {
            case drivers::opcode_create_shader_module: {
                const auto p = drivers::read_payload<drivers::payload::create_shader_module>(c);
                // The text is copied before the handle is made, so the number added to 0x5000
                // starts at 1.
                compiled_sources.emplace_back(static_cast<const char *>(p.data), p.size);
                *p.result_handle = fail_compile ? 0 : 0x5000 + compiled_sources.size();
                if (p.info_log) {
                    *p.info_log = fail_compile ? "compile failed" : "";
                }
                complete(c.status, fail_compile ? -1 : 0);
                break;
            }
            case drivers::opcode_create_shader_program: {
                const auto p = drivers::read_payload<drivers::payload::create_shader_program>(c);
                programs_made++;
                *p.result_handle = fail_link ? 0 : 0x6000 + programs_made;
                if (p.metadata_out) {
                    // Each program gets a copy of its own. Appending to a deque leaves the earlier
                    // elements in place, so pointers already handed out stay valid when a test
                    // sets other metadata for the next link.
                    blobs.push_back(metadata);
                    *p.metadata_out = fail_link ? nullptr : blobs.back().data();
                }
                if (p.link_info) {
                    *p.link_info = fail_link ? "link failed" : "";
                }
                complete(c.status, fail_link ? -1 : 0);
                break;
            }
            case drivers::opcode_create_renderbuffer: {
                const auto p = drivers::read_payload<drivers::payload::create_renderbuffer>(c);
                renderbuffer_sizes.push_back(p.size);
                // Without a result handle there is no new object to number and no status to
                // complete, but the size has been noted above.
                if (p.result_handle) {
                    *p.result_handle = 0x7000 + ++renderbuffers_made;
                    complete(c.status, 0);
                }
                break;
            }
            case drivers::opcode_create_framebuffer: {
                const auto p = drivers::read_payload<drivers::payload::create_framebuffer>(c);
                *p.result_handle = 0x8000 + ++framebuffers_made;
                complete(c.status, 0);
                break;
            }
            case drivers::opcode_create_input_descriptors: {
                const auto p = drivers::read_payload<drivers::payload::create_input_descriptors>(c);
                const auto *d = reinterpret_cast<const drivers::input_descriptor *>(p.descriptors);
                layouts.emplace_back(d, d + p.count);
                if (p.result_handle) {
                    *p.result_handle = 0x9000;
                    complete(c.status, 0);
                }
                break;
            }
            case drivers::opcode_set_uniform: {
                const auto p = drivers::read_payload<drivers::payload::set_uniform>(c);
                uniforms.push_back({p.binding, p.type, std::vector<std::uint8_t>(p.data, p.data + p.size)});
                break;
            }
            default:
                break;
            }
        }
        // The base class records the list after the creations in it have been answered.
        recording_graphics_driver::submit_command_list(list);
    }

    // The opcodes recorded since the mark.
    std::vector<std::uint32_t> opcodes_since(std::size_t mark) const {
        // The mark is an earlier value of commands.size().
        std::vector<std::uint32_t> out;
        for (std::size_t i = mark; i < commands.size(); i++) {
            out.push_back(commands[i].opcode);
        }
        return out;
    }
    std::size_t count(std::uint32_t opcode) const {
        std::size_t n = 0;
        for (const auto &c : commands) {
            n += c.opcode == opcode;
        }
        return n;
    }

    std::uint32_t programs_made = 0;
    std::deque<std::vector<std::uint8_t>> blobs;
};

struct gles2_world {
    gles2_world() {
        // The driver is set before the surface and the context are made.
        w.egl().set_graphics_driver(&driver);
        surface = w.egl().add_surface(
            std::make_unique<dispatch::egl_surface>(nullptr, w.scr, vec2(240, 320), 0x77, 0x0E));
        handle = make_context();
        EXPECT_TRUE(w.make_current(handle, surface));
        ctx = static_cast<dispatch::egl_context_es2 *>(w.egl().get_context(handle));
    }
    // A new ES 2.0 context from EGL's maker, sharing the objects of `share` when given.
    std::uint32_t make_context(dispatch::egl_context_es2 *share = nullptr) {
        // EGL takes ownership of the context and the caller gets its handle. Passing the other
        // context's objects is what makes names valid in both.
        auto made = w.egl().make_context(dispatch::egl_context_type_es2, share ? share->objects : nullptr);
        EXPECT_NE(made, nullptr);
        return w.egl().add_context(std::move(made));
    }
    ulmaro::system *sys() { return w.m.sys(); }
    unsigned error() { return dispatch::glGetError(sys()); }

    template <typename T> std::uint32_t put(std::uint32_t offset, const std::vector<T> &values) {
        // Takes an offset into the test's guest data and returns the full guest address, which is
        // what GL calls expect. get takes an offset too, not the returned address.
        w.write(offset, values.data(), static_cast<std::uint32_t>(values.size() * sizeof(T)));
        return w.m.data + offset;
    }
    std::uint32_t put_string(std::uint32_t offset, const std::string &text) {
        w.write(offset, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
        return w.m.data + offset;
    }
    template <typename T> std::vector<T> get(std::uint32_t offset, std::size_t count) {
        std::vector<T> out(count);
        EXPECT_TRUE(w.m.pr->get_memory().read(w.m.data + offset, out.data(), static_cast<std::uint32_t>(count * sizeof(T))));
        return out;
    }

    // A shader of the kind with the source, compiled.
    unsigned shader(unsigned type, const std::string &source) {
        const unsigned s = dispatch::glCreateShader(sys(), type);
        // The text and its one-entry pointer list use the same scratch offsets for each shader, so
        // a second call overwrites the first source. The null length makes glShaderSource read up
        // to the terminator.
        const std::uint32_t text = put_string(0x800, source);
        const std::uint32_t list = put<std::uint32_t>(0x7F0, {text});
        dispatch::glShaderSource(sys(), s, 1, ptr<const unsigned>(list), ptr<const int>(0));
        dispatch::glCompileShader(sys(), s);
        return s;
    }
    // A linked program whose driver tables are the given ones.
    unsigned program(const std::vector<program_variable> &attributes, const std::vector<program_variable> &uniforms) {
        // Set before the link, which copies it. The two sources declare none of the listed
        // variables: the tables alone decide what the program reports.
        driver.metadata = make_program_metadata(attributes, uniforms);
        const unsigned p = dispatch::glCreateProgram(sys());
        dispatch::glAttachShader(sys(), p, shader(0x8B31, "void main() { gl_Position = vec4(0.0); }\n"));
        dispatch::glAttachShader(sys(), p, shader(0x8B30, "void main() { gl_FragColor = vec4(1.0); }\n"));
        dispatch::glLinkProgram(sys(), p);
        return p;
    }
    int attrib_location(unsigned p, const std::string &name) {
        return dispatch::glGetAttribLocation(sys(), p, ptr<const char>(put_string(0x900, name)));
    }
    int uniform_location(unsigned p, const std::string &name) {
        return dispatch::glGetUniformLocation(sys(), p, ptr<const char>(put_string(0x900, name)));
    }

    // Before the world, whose teardown frees the contexts' objects on it.
    es2_recording_driver driver;
    egl_world w;
    std::uint32_t surface = 0;
    std::uint32_t handle = 0;
    // Not owned: EGL holds the context, and the pointer is good only until it is destroyed.
    dispatch::egl_context_es2 *ctx = nullptr;
};

}  // namespace ulmaro::test
