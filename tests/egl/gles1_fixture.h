/*
 * Builds a current context and surface on top of egl_world, so that a test can call the
 * dispatcher's entry points at once through sys(). Inputs travel by put(), which copies values
 * into guest memory and returns the address to pass on, and results come back by get(), which
 * copies them out again. The typed getters join both halves: the query writes at one shared output
 * offset and get() reads from there, so each query overwrites the guest copy of the one before.
 */
#pragma once

// An OpenGL ES 1.1 context current on the test thread with a 240x320 surface, and guest memory
// to pass vectors and take results through. The draw preparation is the tests' own: draws
// always work.

#include <cstring>
#include <memory>
#include <vector>

#include "dispatch/libraries/gles1/gles1_calls.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "egl_fixture.h"

namespace ulmaro::test {

class es1_test_context final : public dispatch::egl_context_es1 {
public:
    bool prepare_draw(drivers::graphics_driver *, egl_controller *, kernel::process *, std::int32_t, std::int32_t,
        std::uint32_t) override {
        return true;
    }
};

struct gles1_world : egl_world {
    explicit gles1_world(std::uint32_t config = 6) {
        surface = egl().add_surface(
            std::make_unique<dispatch::egl_surface>(nullptr, scr, vec2(240, 320), 0x77, config));
        // The raw pointer is taken before the move hands ownership on; ctx owns nothing and is
        // good only while the context itself lives.
        auto owned = std::make_unique<es1_test_context>();
        ctx = owned.get();
        handle = egl().add_context(std::move(owned));
        EXPECT_TRUE(make_current(handle, surface));
    }
    system *sys() { return m.sys(); }
    unsigned error() { return dispatch::glGetError(sys()); }

    // Values placed in guest memory at the offset; their address.
    template <typename T> std::uint32_t put(std::uint32_t offset, const std::vector<T> &values) {
        write(offset, values.data(), static_cast<std::uint32_t>(values.size() * sizeof(T)));
        return m.data + offset;
    }
    template <typename T> std::vector<T> get(std::uint32_t offset, std::size_t count) {
        std::vector<T> out(count);
        EXPECT_TRUE(m.pr->get_memory().read(m.data + offset, out.data(), static_cast<std::uint32_t>(count * sizeof(T))));
        return out;
    }
    std::vector<float> get_floats(unsigned pname, std::size_t count) {
        // count only says how many values are read back and does not limit the query, so it has to
        // match what pname yields, such as 16 for a matrix.
        dispatch::glGetFloatv(sys(), pname, ptr<float>(m.data + out_offset));
        return get<float>(out_offset, count);
    }
    std::vector<int> get_ints(unsigned pname, std::size_t count) {
        dispatch::glGetIntegerv(sys(), pname, ptr<int>(m.data + out_offset));
        return get<int>(out_offset, count);
    }
    std::vector<int> get_fixed(unsigned pname, std::size_t count) {
        dispatch::glGetFixedv(sys(), pname, ptr<int>(m.data + out_offset));
        return get<int>(out_offset, count);
    }
    std::vector<unsigned char> get_booleans(unsigned pname, std::size_t count) {
        dispatch::glGetBooleanv(sys(), pname, ptr<unsigned char>(m.data + out_offset));
        return get<unsigned char>(out_offset, count);
    }

    static constexpr std::uint32_t out_offset = 0x400;
    std::uint32_t surface = 0;
    std::uint32_t handle = 0;
    es1_test_context *ctx = nullptr;
};

}  // namespace ulmaro::test
