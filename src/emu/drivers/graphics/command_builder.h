#pragma once

// Command lists and the builder that records them, and the synchronous calls that send one
// command and wait for its answer.

#include "common/memory_budget.h"
#include "common/region.h"
#include "drivers/graphics/graphics_command.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::drivers {

class graphics_driver;

// A block of a list's own storage for the small buffers its commands own, filled from the front.
struct alignas(16) command_bytes_block {
    command_bytes_block *next = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    // The bytes follow the header.
    std::uint8_t *data() { return reinterpret_cast<std::uint8_t *>(this + 1); }
};
static_assert(sizeof(command_bytes_block) % 16 == 0);

// A finished list, moved by value into the driver's queue. It owns its array and the owned
// buffers of its commands: a list that is destroyed unexecuted (never submitted, dropped after
// an abort, discarded with the driver) releases them. Released arrays and blocks go back to a
// process-wide store that the next lists take them from.
struct graphics_command_list {
    // The commands; the slots past `size` are not in use.
    graphics_command *commands = nullptr;
    std::uint64_t size = 0;
    std::uint64_t max_size = 0;
    std::uint64_t capacity = 0;
    std::uint64_t initial_capacity = 0;
    // Whether any command may own a buffer; lists without one skip the release walk.
    bool has_owned_data = false;
    // The blocks holding the buffers of the commands flagged command_data_in_list.
    command_bytes_block *bytes = nullptr;
    // The room of the array, which can be more than `capacity` when it was a released list's.
    std::uint64_t storage_capacity = 0;
    // What the owned buffers are charged to, given back with them when the list is released:
    // once the driver ran it, or unexecuted.
    common::budget_charge data_charge;
    // Charges on other budgets that the list holds for what its commands free, given back the
    // same way.
    std::vector<common::budget_charge> held_charges;

    graphics_command_list() = default;
    graphics_command_list(graphics_command_list &&other) noexcept;
    graphics_command_list &operator=(graphics_command_list &&other) noexcept;
    graphics_command_list(const graphics_command_list &) = delete;
    graphics_command_list &operator=(const graphics_command_list &) = delete;
    ~graphics_command_list() { release(); }

    // Releases the owned data of every command and the array; the list is empty afterwards.
    void release();
};

class graphics_command_builder {
public:
    static constexpr std::uint64_t default_max_size = 12800;
    static constexpr std::uint64_t default_initial_capacity = 32;

    graphics_command_builder() { reset(); }
    graphics_command_builder(const graphics_command_builder &) = delete;
    graphics_command_builder &operator=(const graphics_command_builder &) = delete;

    // Moves the list out; the next list starts with room for as many commands as the last
    // non-empty one had (32 to 12,800).
    graphics_command_list retrieve_command_list();

    std::uint64_t size() const { return list_.size; }
    std::uint64_t capacity() const { return list_.capacity; }
    std::uint64_t initial_capacity() const { return list_.initial_capacity; }
    std::uint64_t last_size() const { return last_size_; }
    // Bytes of data the recorded commands own (pixels, buffer contents), which the list holds
    // until the driver has run it.
    std::uint64_t data_bytes() const { return data_bytes_; }
    // Charges those bytes from now on to the budget, whatever its limit (the memory is taken by
    // then): the charge goes with each list taken out and comes back when the list is released.
    // Producers check the budget's room before they record a copy the guest sized.
    void charge_data_to(std::shared_ptr<common::memory_budget> budget);
    // Keeps what the charge holds charged until the list being recorded has been run (or
    // released unexecuted), as its copies are, and empties the charge: for the memory a
    // recorded command frees (a driver object destroyed or emptied). On the builder's budget the
    // bytes count among the data bytes; a charge on another budget is held beside them.
    void hold_until_run(common::budget_charge &charge);
    const graphics_command *commands() const { return list_.commands; }
    // Counts the lists taken out: a producer can tell whether what it recorded earlier is in the
    // list being built, whose commands run together, in order.
    std::uint64_t list_number() const { return lists_taken_; }

    // Appends a prepared record (its status pointer is kept).
    void append(const graphics_command &command);
    // Moves every command of the list, with what they own, to the end of this one; the list is
    // empty afterwards.
    void append_all(graphics_command_list &list);

    // Copies up to this many bytes go into the list's own storage rather than an array of their own.
    static constexpr std::uint64_t max_bytes_in_list = 1024;

    void clip_rect(const rect &r);
    void clip_bitmap_rect(const rect &r);
    void set_feature(std::uint32_t feature, bool enable);
    void set_viewport(const rect &viewport);
    void set_bitmap_viewport(const rect &viewport);
    void blend_formula(std::uint32_t rgb_op, std::uint32_t alpha_op, std::uint32_t rgb_src_factor,
        std::uint32_t rgb_dst_factor, std::uint32_t alpha_src_factor, std::uint32_t alpha_dst_factor);
    void set_depth_mask(std::uint32_t enabled);
    void set_stencil_func(std::uint16_t face, std::uint16_t function, std::uint32_t reference, std::uint32_t mask);
    void set_stencil_action(std::uint16_t face, std::uint16_t on_stencil_fail, std::uint16_t on_depth_fail,
        std::uint16_t on_both_pass);
    void set_stencil_mask(std::uint16_t face, std::uint32_t mask);
    void set_front_face_rule(std::uint16_t rule);
    void set_swapchain_size(const vec2 &size);
    void set_ortho_size(const vec2 &size);
    void set_cull_face(std::uint16_t face);
    // colour: r, g, b, a, depth, stencil (at least six floats).
    void clear(const std::vector<float> &values, std::uint8_t clear_bits);
    void destroy_bitmap(handle bitmap);
    void bind_bitmap(handle draw);
    void bind_bitmap(handle draw, handle read);
    void set_brush_colour(const std::uint32_t (&colour)[4]);
    // With copy set, data is copied; otherwise the builder takes over data, which must have
    // been allocated with new std::uint8_t[].
    void update_bitmap(handle bitmap, std::uint8_t *data, std::uint64_t size, const vec2 &offset,
        const vec2 &dimensions, std::uint64_t pixels_per_line, bool copy);
    void update_texture(handle texture, const void *data, std::uint64_t size, std::uint8_t level, std::uint16_t format,
        std::uint16_t data_type, const std::uint32_t (&offset)[3], const std::uint32_t (&dimensions)[3],
        std::uint64_t pixels_per_line, std::uint32_t alignment);
    // The same, taking over the data instead of copying it.
    void update_texture(handle texture, std::unique_ptr<std::uint8_t[]> data, std::uint64_t size, std::uint8_t level,
        std::uint16_t format, std::uint16_t data_type, const std::uint32_t (&offset)[3],
        const std::uint32_t (&dimensions)[3], std::uint64_t pixels_per_line, std::uint32_t alignment);
    void draw_bitmap(handle source, handle mask, const rect &dest_rect, const rect &source_rect, const vec2 &origin,
        float rotation, std::uint32_t flags);
    void draw_rectangle(const rect &target);
    void draw_line(const vec2 &start, const vec2 &end);
    void draw_polygon(const vec2 *points, std::uint64_t count);
    void set_pen_width(std::uint8_t width);
    void set_pen_style(std::uint8_t style);
    void resize_bitmap(handle bitmap, const vec2 &new_size);
    // Nothing for an empty region; a scissor rectangle for one; a stencil region for more.
    void clip_region(const common::region &region, float scale);
    void create_renderbuffer(handle existing, const vec2 &size, std::uint16_t format);
    void create_texture(handle existing, std::uint8_t dimension, std::uint8_t level, std::uint16_t internal_format,
        std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size,
        const std::uint32_t (&texture_size)[3], std::uint64_t pixels_per_line, std::uint32_t alignment);
    void create_buffer(handle existing, const void *data, std::uint64_t size, std::uint16_t usage_hint);
    void destroy_object(handle object);
    void set_texture_filter(handle texture, bool is_min, std::uint16_t filter);
    void set_texture_wrap(handle texture, std::uint16_t direction, std::uint16_t mode);
    void generate_mipmap(handle texture);
    void set_texture_max_mip(handle texture, std::uint32_t level);
    void set_texture_anisotropy(handle texture, float anisotropy);
    void use_program(handle program);
    void set_uniform(std::uint32_t binding, std::uint32_t type, const void *data, std::uint64_t size);
    void bind_texture(handle texture, std::int32_t unit);
    void bind_vertex_buffers(const handle *handles, std::uint32_t start_slot, std::uint32_t count);
    void set_index_buffer(handle buffer);
    void bind_framebuffer(handle framebuffer, std::uint32_t usage);
    void set_texture_for_shader(std::int32_t texture_slot, std::int32_t shader_binding, std::uint32_t module_kind);
    void draw_arrays(std::uint8_t primitive, std::int32_t first, std::int32_t count, std::int32_t instance_count);
    void draw_indexed(std::uint8_t primitive, std::int32_t count, std::uint8_t index_type, std::int32_t index_offset,
        std::int32_t vertex_base);
    // Takes over data (allocated with new std::uint8_t[]).
    void update_buffer_data(handle buffer, std::uint64_t offset, std::uint8_t *data, std::uint64_t size);
    // Gathers the pieces into one buffer.
    void update_buffer_data_pieces(handle buffer, std::uint64_t offset, std::int32_t count, const void *const *pieces,
        const std::uint32_t *sizes);
    void display(std::int32_t *status);
    void set_swizzle(handle texture, std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a);
    void set_color_mask(std::uint8_t mask);
    void set_depth_func(std::uint16_t function);
    void set_line_width(float width);
    void create_input_descriptors(handle existing, const input_descriptor *descriptors, std::uint32_t count);
    void bind_input_descriptors(handle descriptors);
    void set_depth_bias(float constant_factor, float clamp, float slope_factor);
    void set_depth_range(float near_value, float far_value);
    void set_framebuffer_color_buffer(handle framebuffer, handle buffer, std::int32_t face_index,
        std::int32_t attachment_index);
    void set_framebuffer_depth_stencil_buffer(handle framebuffer, handle depth, std::uint32_t depth_face_index,
        handle stencil, std::uint32_t stencil_face_index);
    void set_blend_colour(const float (&colour)[4]);
    void backup_state();
    void restore_state();
    void copy_framebuffer_to_texture(handle source, handle texture, std::uint32_t target, std::uint32_t level,
        const rect &source_rect, const rect &dest_rect, std::uint8_t channel_extract);

private:
    graphics_command &next(std::uint32_t opcode);
    // A copy of caller data in a new owned array (null stays null); the list then walks its
    // commands when it is released.
    std::uint8_t *owned_copy(const void *data, std::uint64_t size) {
        list_.has_owned_data = true;
        if (data) {
            count_data(size);
        }
        return copy_of(data, size);
    }
    // Owned data of `size` bytes joins the list, and its charge.
    void count_data(std::uint64_t size) {
        data_bytes_ += size;
        data_charge_.hold(size);
    }
    // The same for the commands whose owned buffer may live in the list's storage: a small copy
    // goes there and flags the command.
    std::uint8_t *owned_copy(graphics_command &command, const void *data, std::uint64_t size);
    static std::uint8_t *copy_of(const void *data, std::uint64_t size);
    template <typename P> void add(std::uint32_t opcode, const P &p) { write_payload(next(opcode), p); }
    void reset();

    // Commands recorded and not yet taken out; destroying the builder releases them.
    graphics_command_list list_;
    std::uint64_t last_size_ = 0;
    std::uint64_t lists_taken_ = 0;
    std::uint64_t data_bytes_ = 0;
    common::budget_charge data_charge_;
};

// Synchronous calls: each sends one command and waits for its status word.

// The final status word; -1 for a null driver, -100 when the driver stopped first.
std::int32_t send_sync_command(graphics_driver *driver, const graphics_command &command);
// Waits until the driver has run every list submitted before (and so released what they held),
// with a command that does nothing; false for a null or stopped driver.
bool finish_lists(graphics_driver *driver);
// True when every entry was copied; an empty list sends nothing.
bool copy_objects(graphics_driver *driver, std::vector<copy_entry> &entries);
handle create_bitmap(graphics_driver *driver, const vec2 &size, std::uint32_t bits_per_pixel,
    std::uint32_t depth_stencil_bits);
handle create_shader_module(graphics_driver *driver, const void *data, std::uint64_t size, std::uint32_t module_type,
    std::string *info_log);
handle create_shader_program(graphics_driver *driver, handle vertex_module, handle fragment_module,
    const std::uint8_t **metadata_out, std::string *link_info);
handle create_buffer(graphics_driver *driver, const void *data, std::uint64_t size, std::uint16_t usage_hint);
handle create_input_descriptors(graphics_driver *driver, const input_descriptor *descriptors, std::uint32_t count);
handle create_texture(graphics_driver *driver, std::uint8_t dimension, std::uint8_t level, std::uint16_t internal_format,
    std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size,
    const std::uint32_t (&texture_size)[3], std::uint64_t pixels_per_line, std::uint32_t alignment);
handle create_renderbuffer(graphics_driver *driver, const vec2 &size, std::uint16_t format);
handle create_framebuffer(graphics_driver *driver, const handle *color_buffers, const std::int32_t *color_face_indices,
    std::uint32_t color_count, handle depth_buffer, std::int32_t depth_face_index, handle stencil_buffer,
    std::int32_t stencil_face_index);
// The bits_per_pixel of read_bitmap for 32-bit pixels whose bytes run blue, green, red, alpha (32
// gives red first); a driver that cannot give them reads nothing.
constexpr std::uint32_t read_bitmap_bgra32 = 0x8020;
// Layout flags of a read_bitmap_bgra32 read: the top row comes first (GL's order is bottom row
// first), and every alpha byte reads as 255.
constexpr std::uint32_t read_bitmap_top_row_first = 1;
constexpr std::uint32_t read_bitmap_opaque = 2;
// True when the driver read the pixels.
bool read_bitmap(graphics_driver *driver, handle bitmap, const vec2 &position, const vec2 &size,
    std::uint32_t bits_per_pixel, void *destination);
// A read_bitmap_bgra32 read into rows `row_bytes` apart (a multiple of 4, at least four bytes a
// pixel), laid out as the flags ask, in one round trip.
bool read_bitmap_bgra32_rows(graphics_driver *driver, handle bitmap, const vec2 &position, const vec2 &size,
    void *destination, std::uint64_t row_bytes, std::uint32_t flags);
void read_pixels(graphics_driver *driver, handle source, const vec2 &position, const vec2 &size, std::uint16_t format,
    std::uint16_t data_type, void *destination);

} // namespace ulmaro::drivers
