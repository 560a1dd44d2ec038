#pragma once

// An EGL configuration is not an object but a 32-bit value whose bits say what a surface made
// with it holds and which client API a context made with it speaks: bits 1-2 the colour buffer
// code c (8 + 8c bits), bits 3-4 the context type, bit 5 a 16-bit depth buffer without stencil
// (clear: 24-bit depth with 8-bit stencil). The guest receives the values from eglGetConfigs and
// eglChooseConfig and hands them back unchanged.

#include <array>
#include <cstdint>

namespace ulmaro::dispatch {

class egl_config {
public:
    constexpr egl_config() = default;
    constexpr explicit egl_config(std::uint32_t value)
        : value(value) {}

    constexpr std::uint32_t buffer_size() const { return 8 + 8 * ((value >> 1) & 3); }
    // 8, 16, 24 or 32.
    constexpr void set_buffer_size(std::uint32_t bits) { value = (value & ~0x6u) | (((bits / 8 - 1) & 3) << 1); }
    constexpr std::uint32_t context_type() const { return (value >> 3) & 3; }
    constexpr void set_context_type(std::uint32_t type) { value |= (type & 3) << 3; }
    constexpr bool small_depth() const { return (value & 0x20) != 0; }
    // The depth format a surface's driver bitmap is made with: 16, or 24 with 8 stencil bits.
    constexpr std::uint32_t depth_format() const { return small_depth() ? 16 : 24; }
    constexpr std::uint32_t depth_bits() const { return small_depth() ? 16 : 24; }
    constexpr std::uint32_t stencil_bits() const { return small_depth() ? 0 : 8; }

    constexpr std::uint32_t red_bits() const { return component(0); }
    constexpr std::uint32_t green_bits() const { return component(1); }
    constexpr std::uint32_t blue_bits() const { return component(2); }
    constexpr std::uint32_t alpha_bits() const { return component(3); }

    // The EGL renderable-type bit of the context type: OpenGL ES 1 for 0, OpenVG for 2,
    // OpenGL ES 2 for the others.
    constexpr std::uint32_t api_bit() const {
        switch (context_type()) {
        case 0:
            return 1;
        case 2:
            return 2;
        default:
            return 4;
        }
    }

    std::uint32_t value = 0;

private:
    // Red, green, blue, alpha by colour buffer code.
    static constexpr std::uint8_t sizes[4][4] = {{0, 0, 0, 0}, {5, 6, 5, 0}, {8, 8, 8, 0}, {8, 8, 8, 8}};
    constexpr std::uint32_t component(int index) const { return sizes[(value >> 1) & 3][index]; }
};

// The configurations offered, in the order eglGetConfigs and eglChooseConfig give them.
inline constexpr std::array<egl_config, 12> egl_configs = {egl_config(0x22), egl_config(0x02), egl_config(0x24),
    egl_config(0x04), egl_config(0x26), egl_config(0x06), egl_config(0x0A), egl_config(0x0C), egl_config(0x0E),
    egl_config(0x12), egl_config(0x14), egl_config(0x16)};

constexpr bool is_offered_config(std::uint32_t value) {
    for (const egl_config config : egl_configs) {
        if (config.value == value) {
            return true;
        }
    }
    return false;
}

static_assert(egl_config(0x26).buffer_size() == 32 && egl_config(0x22).depth_bits() == 16);
static_assert(egl_config(0x12).context_type() == 2 && egl_config(0x0A).red_bits() == 5);

}  // namespace ulmaro::dispatch
