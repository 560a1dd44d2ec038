#pragma once

// The backend-neutral half of the graphics driver: the tables of graphics objects and bitmaps
// that handles name, the draw target and its projection, the brush colour, and the commands that
// create, configure, copy and destroy objects.

#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

#include <functional>
#include <memory>
#include <queue>
#include <vector>

namespace ulmaro::drivers {

class shared_graphics_driver;

// The host image behind a guest bitmap or window canvas: a texture in a format chosen by the
// bits per pixel, and a framebuffer with a depth-stencil texture made the first time something
// draws into, reads or copies the bitmap. A new bitmap reads as zeros: its texture is cleared
// when the framebuffer is made, unless pixels were uploaded into it before.
class bitmap {
public:
    bitmap(shared_graphics_driver *driver, vec2 size, std::int32_t bits_per_pixel, std::int32_t depth_stencil_bits);
    virtual ~bitmap();

    void init_fb(shared_graphics_driver *driver);
    void resize(shared_graphics_driver *driver, vec2 new_size);
    bool copy_from(shared_graphics_driver *driver, bitmap *source);
    // A destroyed bitmap taken again for a new one of its size: it reads as zeros and samples
    // as a new one does.
    void reset_for_reuse(shared_graphics_driver *driver);
    // Called before pixels are uploaded into the rectangle: an upload into a new bitmap that
    // leaves part of it out clears the texture first, so that part still reads as zeros.
    void prepare_upload(shared_graphics_driver *driver, vec2 offset, vec2 dimensions);
    // The colour and depth-stencil textures together.
    std::uint64_t host_bytes() const;
    // What a bitmap of the size and bits per pixel takes, its depth-stencil texture included.
    static std::uint64_t host_bytes_for(vec2 size, std::int32_t bits_per_pixel, bool gles);

    std::unique_ptr<framebuffer> fb;
    std::unique_ptr<texture> tex;
    std::unique_ptr<texture> depth_stencil_texture;
    std::int32_t bits_per_pixel;
    std::int32_t depth_stencil_bits;
    // Whether the texture holds defined pixels (cleared, uploaded, drawn or copied); until then
    // GL leaves its contents undefined.
    bool colour_defined = false;

private:
    std::unique_ptr<framebuffer> make_fb(shared_graphics_driver *driver, texture *colour, texture *depth_stencil,
        bool clear_colour);
};

class shared_graphics_driver : public graphics_driver {
public:
    explicit shared_graphics_driver(std::int32_t backend);
    ~shared_graphics_driver() override;

    // Uploads pixels into a bitmap's texture; the data stays the caller's. size 0 = unknown.
    virtual void update_bitmap(handle bitmap_handle, std::size_t size, vec2 offset, vec2 dimensions, const void *data,
        std::uint64_t pixels_per_line);
    // The projection from the rectangle's size.
    virtual void set_viewport(const rect &viewport);
    // The backend-neutral opcodes.
    virtual void dispatch(graphics_command &command);
    virtual void bind_swapchain_framebuffer() = 0;

    bitmap *get_bitmap(handle h);
    graphics_object *get_graphics_object(handle h);
    // The object of the handle when it is of the kind; a mismatch is logged and gives null.
    template <typename T> T *get_object(handle h, object_kind kind) {
        return static_cast<T *>(object_of_kind(h, kind));
    }
    // The texture a handle stands for: a bitmap's own, or a texture object.
    texture *get_target_texture(handle h);
    // The lowest free handle of the table, taken for the object; found and counted without a walk
    // of the table.
    handle append_bitmap(std::unique_ptr<bitmap> b);
    handle append_graphics_object(std::unique_ptr<graphics_object> object);
    bool delete_graphics_object(handle h);

    // Whether an object of the size and bytes may be made: within the host's texture limit and,
    // with the bytes it replaces given back, within the memory budget. A refusal is logged.
    bool admits(const char *what, vec2 size, std::uint64_t bytes, std::uint64_t replaced = 0);
    // What the bitmaps and objects take together: each object as much as its storage, each
    // bitmap as much as a bitmap of its size with its depth-stencil texture.
    std::uint64_t memory_in_use() const;

    bitmap *get_current_bitmap() const { return current_bitmap; }
    vec2 get_target_size() const { return target_size; }
    const float *get_projection() const { return projection; }
    const float *get_brush_colour() const { return brush_colour; }

protected:
    // Called just before an object of the table is destroyed, for state that names it.
    virtual void on_object_destroyed(graphics_object *object) { (void)object; }
    // Binding handle 0 to a unit: the unit samples no texture.
    virtual void unbind_texture_unit(std::int32_t unit) { (void)unit; }
    // Destroys every object and bitmap; the backend calls it while its context is current.
    void destroy_tables();
    // The kept bitmap (see spare_bitmap) is destroyed; while the context is current.
    void release_spare_bitmap();
    void update_projection(vec2 size);

    std::vector<std::unique_ptr<bitmap>> bitmaps;
    std::vector<std::unique_ptr<graphics_object>> objects;
    // Set by a command that destroyed an object or bitmap or replaced the storage of one, whose
    // host memory the host GL may keep until it is flushed; the backend clears it.
    bool storage_let_go = false;
    bitmap *current_bitmap = nullptr;
    vec2 target_size{0, 0};
    vec2 swapchain_size{0, 0};
    float projection[16] = {};
    float brush_colour[4] = {255.0f, 255.0f, 255.0f, 255.0f};

private:
    // A table's free slots, the lowest on top, and what each slot's object was last counted as
    // holding.
    struct slot_index {
        std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> free;
        std::vector<std::uint64_t> counted;
        // The slot's count becomes `bytes`, and the total with it.
        void count(std::size_t slot, std::uint64_t bytes, std::uint64_t &total);
        // The lowest free slot, taken; `table_size` (a new slot at the end) when none is free.
        std::size_t take(std::size_t table_size);
        void clear();
    };

    slot_index object_slots;
    slot_index bitmap_slots;
    std::uint64_t bytes_in_use = 0;
    // The last bitmap destroyed after something drew into it, kept (and counted in use) for the
    // next bitmap of its size, format and depth: a guest that makes and destroys pbuffers in turn
    // then takes no storage from the host's allocator, whose heaps, once a large block was freed,
    // kept what such rounds gave back (a thousand 1024 x 1024 rounds held some 700 MiB). At most
    // one bitmap of the largest size (32 MiB at 2048 x 2048 with its depth) is held so, and it goes
    // first when a creation needs its room.
    std::unique_ptr<bitmap> spare_bitmap;
    std::uint64_t spare_bytes = 0;

    // After a command that may have changed what the object or bitmap holds.
    void recount_object(handle h);
    void recount_bitmap(handle h);
    graphics_object *object_of_kind(handle h, object_kind kind);
    void copy_object(copy_entry &entry, bool &ok);

    void handle_set_swapchain_size(graphics_command &command);
    void handle_set_ortho_size(graphics_command &command);
    void handle_create_bitmap(graphics_command &command);
    void handle_destroy_bitmap(graphics_command &command);
    void handle_bind_bitmap(graphics_command &command);
    void handle_set_brush_colour(graphics_command &command);
    void handle_update_bitmap(graphics_command &command);
    void handle_update_texture(graphics_command &command);
    void handle_resize_bitmap(graphics_command &command);
    void handle_read_bitmap(graphics_command &command);
    void handle_create_shader_module(graphics_command &command);
    void handle_create_shader_program(graphics_command &command);
    void handle_create_renderbuffer(graphics_command &command);
    void handle_create_framebuffer(graphics_command &command);
    void handle_create_texture(graphics_command &command);
    void handle_create_buffer(graphics_command &command);
    void handle_create_input_descriptors(graphics_command &command);
    void handle_texture_setting(graphics_command &command);
    void handle_use_program(graphics_command &command);
    void handle_bind_texture(graphics_command &command);
    void handle_update_buffer_data(graphics_command &command);
    void handle_set_framebuffer_color_buffer(graphics_command &command);
    void handle_set_framebuffer_depth_stencil_buffer(graphics_command &command);
    void handle_copy_objects(graphics_command &command);
};

// Factories of the backend's objects (null for a backend without them).
std::unique_ptr<texture> make_texture(shared_graphics_driver *driver);
std::unique_ptr<renderbuffer> make_renderbuffer(shared_graphics_driver *driver);
std::unique_ptr<buffer> make_buffer(shared_graphics_driver *driver);
// The framebuffer clears its depth and stencil attachments, and its colour ones when asked.
std::unique_ptr<framebuffer> make_framebuffer(shared_graphics_driver *driver, const std::vector<drawable *> &colours,
    const std::vector<std::int32_t> &faces, drawable *depth, std::int32_t depth_face, drawable *stencil,
    std::int32_t stencil_face, bool clear_colours = true);
std::unique_ptr<shader_module> make_shader_module(shared_graphics_driver *driver);
std::unique_ptr<shader_program> make_shader_program(shared_graphics_driver *driver);
std::unique_ptr<input_descriptors> make_input_descriptors(shared_graphics_driver *driver);

std::unique_ptr<texture> make_bitmap_texture(shared_graphics_driver *driver, vec2 size, std::int32_t bits_per_pixel);
std::unique_ptr<texture> make_depth_stencil_texture(shared_graphics_driver *driver, vec2 size);

// Bytes an image of the internal format takes in host memory (an estimate: three-component
// formats count as four, as hosts store them).
std::uint64_t image_host_bytes(std::uint16_t internal_format, std::uint64_t width, std::uint64_t height,
    std::uint64_t depth);

// Bytes a host reads for an uncompressed image of the size, format and type under the row
// length (0: the width) and alignment; 0 for a format or type it does not know.
std::size_t uncompressed_image_size(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    std::uint16_t format, std::uint16_t data_type, std::uint64_t pixels_per_line, std::uint32_t alignment);

} // namespace ulmaro::drivers
