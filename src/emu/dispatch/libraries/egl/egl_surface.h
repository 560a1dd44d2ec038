#pragma once

// An EGL surface: what a context draws into or reads from. Its pixels always live in one driver
// bitmap (colour with depth and stencil); the kinds differ only in where the pixels go. A window
// surface copies its bitmap into a window surface that its window shows, at every swap; a
// pbuffer has no destination and can be bound as a texture; a pixmap surface mirrors a guest
// bitmap (write_back and upload). A window surface observes its window, to follow its size
// and to outlive it.

#include <cstdint>
#include <functional>
#include <memory>

#include "common/vecx.h"
#include "dispatch/libraries/egl/egl_context.h"
#include "services/window/tree/canvas.h"

namespace ulmaro::drivers {
class graphics_driver;
}
namespace ulmaro::epoc {
class screen;
class window_surface;
}  // namespace ulmaro::epoc

namespace ulmaro::dispatch {

// EGL values the surfaces use.
inline constexpr std::uint32_t egl_no_texture = 0x305C;
inline constexpr std::uint32_t egl_texture_rgb = 0x305D;
inline constexpr std::uint32_t egl_texture_rgba = 0x305E;

// The buffer size (bits per pixel) and depth format of a configuration value.
inline std::uint32_t egl_config_bits_per_pixel(std::uint32_t config) {
    return 8 + 8 * ((config >> 1) & 3);
}
// 16 (16-bit depth, no stencil) when bit 0x20 is set, else 24 (24-bit depth, 8-bit stencil).
inline std::uint32_t egl_config_depth_format(std::uint32_t config) {
    return (config & 0x20) ? 16 : 24;
}

class egl_surface final : public epoc::canvas_observer {
public:
    // With a canvas, the surface attaches a new window surface to it as its background and
    // observes it, under the screen's mutex. The bitmap is the creator's; whoever deletes the
    // surface destroys the bitmap first (the destructor does not).
    egl_surface(epoc::canvas_base *canvas, epoc::screen *screen, vec2 size, std::uint64_t bitmap,
        std::uint32_t config);
    // Detaches from the window, when it still has one, under the screen's mutex.
    ~egl_surface();
    egl_surface(const egl_surface &) = delete;
    egl_surface &operator=(const egl_surface &) = delete;

    // The window's new size is taken; the next sync_scale remakes the bitmap.
    void on_window_size_changed(epoc::canvas_base *window) override;
    void on_window_destroyed(epoc::canvas_base *window) override;

    // Brings a window surface's bitmap to the screen's present scale: a new bitmap of the scaled
    // size gets the old one drawn stretched onto it, in the context's builder, and the old one
    // is destroyed there. Nothing without a window or when the scale is current.
    void sync_scale(egl_context *context, drivers::graphics_driver *driver);
    // sync_scale, then binds the surface's bitmap as the context's target.
    void sync_scale_and_bind(egl_context *context, drivers::graphics_driver *driver);

    // The bitmap's size: size times scale, truncated.
    vec2 scaled_size() const;
    bool is_window() const { return canvas != nullptr; }
    bool is_pixmap() const { return static_cast<bool>(write_back); }

    std::uint64_t id;
    std::uint64_t bitmap;
    std::shared_ptr<epoc::window_surface> window_surface;
    std::uint32_t config;
    epoc::screen *screen;
    epoc::canvas_base *canvas;
    // In guest pixels, unscaled.
    vec2 size;
    bool pending_destroy = false;
    // The scale the bitmap was made at; 0 after a resize, so that the next sync remakes it.
    float scale;
    egl_context *current_context = nullptr;
    egl_owner owner;
    bool is_pbuffer = false;
    std::uint32_t texture_format = egl_no_texture;
    // Pixmap surfaces: copies the surface into the guest bitmap, and the guest bitmap into the
    // surface.
    std::shared_ptr<std::function<void()>> write_back;
    std::function<void()> upload;
    // The bitmap's charge to the graphics memory, given back when the surface goes.
    common::budget_charge memory;
};

}  // namespace ulmaro::dispatch
