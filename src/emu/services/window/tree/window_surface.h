#pragma once

// Images that something other than the window server's drawing produces (video frames, EGL
// colour buffers) and that a client window shows in one of its two surface slots: where in
// the window a surface goes, the slot that holds it, and the geometry a redraw draws it with.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/vecx.h"

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}  // namespace ulmaro::drivers

namespace ulmaro::epoc {

// Where a surface is shown in its window. Rectangles are relative to the window's top-left
// corner, except the viewport, which is in surface pixels; an absent one means the whole.
struct surface_placement {
    std::optional<rect> extent;
    std::optional<rect> clip;
    std::optional<rect> viewport;
    std::int32_t rotation = 0;
    // The rotation the drawing canvas passes replaces the rotation field.
    bool caller_rotation = false;
};

// What a redraw draws a surface with: the draw rectangle in scaled screen pixels, the source
// in surface pixels, the clip in unscaled screen pixels, and the rotation in degrees.
struct surface_draw_geometry {
    rect draw;
    rect source;
    rect clip;
    std::int32_t rotation = 0;
};

// The 16-byte id a guest names a surface by: the registry's counter in words 0 and 1, then
// 0 and 0x21000000.
using surface_id = std::array<std::uint32_t, 4>;

// A frame handed over by a producer and not yet uploaded: 32-bit pixels in packed rows.
struct surface_frame {
    vec2 size;
    // From new[]: the upload hands the buffer to the command list, which frees it.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::uint64_t byte_count = 0;
    // The content version the frame makes.
    std::uint64_t version = 0;
};

// The image itself, owned by its producer and by the window slots that show it. A video
// producer hands frames over from its own thread (update_data); the screen redraw uploads the
// newest one into a driver texture (get_texture). An EGL producer copies its colour buffer
// into the surface's driver bitmap on the emulator thread (update_texture).
class window_surface {
public:
    window_surface() = default;
    // Destroys the texture through the driver that made it.
    ~window_surface();
    window_surface(const window_surface &) = delete;
    window_surface &operator=(const window_surface &) = delete;

    // Where a redraw draws the surface of the placement inside the window rectangle (on the
    // screen) of a surface of that size, with the canvas's rotation and the screen's scale.
    static surface_draw_geometry compute_draw_rect(const surface_placement &placement, const rect &window,
        vec2 surface_size, std::int32_t rotation, float scale);

    // Hands a frame of that size over (the first width x height x 4 bytes are copied),
    // replacing one not yet uploaded. False, with nothing changed, for a null pointer, a
    // size that is not positive or too few bytes. Any thread.
    bool update_data(const void *pixels, std::uint64_t byte_count, vec2 size);
    // Uploads a pending frame with the builder's list and gives the texture to draw; 0 while
    // the surface has no content or the driver could not make a texture.
    std::uint64_t get_texture(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder);
    // Copies an image the driver holds into the surface's own driver bitmap, at once. False,
    // with nothing changed, for a zero handle, a size that is not positive or a bitmap the
    // driver could not make.
    bool update_texture(drivers::graphics_driver *driver, std::uint64_t source, vec2 size);
    // After a snapshot restore gave the surface its image handle again.
    void set_texture_size(vec2 size);

    // Guards pending_frame between the producer's thread and the redraw.
    std::mutex frame_lock;
    std::optional<surface_frame> pending_frame;
    // Counts content changes; a slot compares it with what it drew last.
    std::atomic<std::uint64_t> content_version{0};
    // Set while the producer feeds the surface.
    std::atomic<bool> active{false};
    // The driver the image belongs to, from the last upload.
    drivers::graphics_driver *driver = nullptr;
    std::uint64_t texture = 0;
    vec2 texture_size;
    // The image is a driver bitmap (update_texture), not a texture (get_texture).
    bool texture_is_bitmap = false;
    // The content version the texture holds.
    std::uint64_t texture_version = 0;

private:
    // Adds the command that frees the image, by its kind, to the builder's list.
    void release_image(drivers::graphics_command_builder &builder) const;
};

// One surface slot of a client window: the surface, its placement, and the texture version
// the window drew last (0 after every attach and detach).
struct window_surface_attachment {
    std::shared_ptr<window_surface> surface;
    surface_placement placement;
    std::uint64_t drawn_version = 0;

    // Takes the surface (letting go of the one held before) with a copy of the placement.
    void attach(std::shared_ptr<window_surface> new_surface, const surface_placement &new_placement);
    // False when the pointer is null or not the attached surface; else empties the slot.
    bool detach(const window_surface *which);
    // Whether the slot's surface has content the window has not drawn; false for an empty slot.
    bool content_changed() const;
    bool empty() const { return !surface; }
};

// Gives surfaces their ids, for guests that name a surface in a window command. Entries of
// destroyed surfaces stay until the next registration sweeps them.
class surface_registry {
public:
    // The surface's id, registering it when it has none; all zero for an empty pointer.
    surface_id register_surface(const std::shared_ptr<window_surface> &surface);
    // The surface registered under exactly that id while it exists; empty otherwise.
    std::shared_ptr<window_surface> find_surface(const surface_id &id) const;

private:
    std::map<surface_id, std::weak_ptr<window_surface>> surfaces;
    std::uint64_t counter = 1;
};

}  // namespace ulmaro::epoc
