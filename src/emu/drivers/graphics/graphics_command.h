/*
 * Carries one unit of graphics work from a producer to its handler as a plain, copyable block. The
 * producer sets the opcode and stores the matching layout with write_payload; the handler picks
 * the same layout by opcode and takes it out with read_payload. Buffers travel as raw pointers, so
 * both sides must share an address space. Who frees a buffer follows from the flags, the opcode
 * and, for some creations, whether result_handle is null. release_owned_data applies that rule
 * once the handler is done with the payload.
 */
#pragma once

// The graphics command record: a fixed 96-byte command (opcode, an 80-byte payload laid out per
// opcode, an optional status word) and the payload layouts of every opcode. The layouts are a
// packed byte format shared by the producers and the handlers, so each is a packed struct with
// its offsets asserted; a payload is copied in and out of the record byte for byte.

#include "common/vecx.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace ulmaro::drivers {

// 0 names nothing; a graphics object is its table index + 1; a bitmap is its index + 1 with
// bit 32 set.
using handle = std::uint64_t;
// The bit lies above the low 32, so a bitmap and an object with the same table index get different
// handles: index 4 gives 5 for an object and 0x100000005 for a bitmap. Storing a handle in 32 bits
// would turn the second into the first.
inline constexpr handle bitmap_handle_bit = 0x100000000ULL;

// The number decides how the payload bytes are read and what release_owned_data frees, so
// producers and handlers must agree on it. A new opcode whose payload owns a buffer also needs a
// case in release_owned_data, or the buffer leaks.
enum graphics_opcode : std::uint32_t {
    opcode_clip_rect = 0,
    opcode_clip_bitmap_rect = 1,
    opcode_set_feature = 2,
    opcode_set_viewport = 3,
    opcode_set_bitmap_viewport = 4,
    opcode_blend_formula = 5,
    opcode_unused_6 = 6,
    opcode_set_depth_mask = 7,
    opcode_set_stencil_func = 8,
    opcode_set_stencil_action = 9,
    opcode_set_stencil_mask = 10,
    opcode_set_front_face_rule = 11,
    opcode_set_swapchain_size = 12,
    opcode_set_ortho_size = 13,
    opcode_set_cull_face = 14,
    opcode_clear = 15,
    opcode_create_bitmap = 16,
    opcode_destroy_bitmap = 17,
    opcode_bind_bitmap = 18,
    opcode_set_brush_colour = 19,
    opcode_update_bitmap = 20,
    opcode_update_texture = 21,
    opcode_draw_bitmap = 22,
    opcode_draw_rectangle = 23,
    opcode_draw_line = 24,
    opcode_draw_polygon = 25,
    opcode_set_pen_width = 26,
    opcode_set_pen_style = 27,
    opcode_resize_bitmap = 28,
    opcode_read_bitmap = 29,
    opcode_clip_region = 30,
    opcode_create_shader_module = 31,
    opcode_create_shader_program = 32,
    opcode_create_renderbuffer = 33,
    opcode_create_framebuffer = 34,
    opcode_create_texture = 35,
    opcode_create_buffer = 36,
    opcode_destroy_object = 37,
    opcode_set_texture_filter = 38,
    opcode_set_texture_wrap = 39,
    opcode_generate_mipmap = 40,
    opcode_set_texture_max_mip = 41,
    opcode_set_texture_anisotropy = 42,
    opcode_use_program = 43,
    opcode_set_uniform = 44,
    opcode_bind_texture = 45,
    opcode_bind_vertex_buffers = 46,
    opcode_set_index_buffer = 47,
    opcode_bind_framebuffer = 48,
    opcode_set_texture_for_shader = 49,
    opcode_draw_arrays = 50,
    opcode_draw_indexed = 51,
    opcode_update_buffer_data = 52,
    opcode_unused_53 = 53,
    opcode_display = 54,
    opcode_set_swizzle = 55,
    opcode_set_color_mask = 56,
    opcode_set_depth_func = 57,
    opcode_set_line_width = 58,
    opcode_create_input_descriptors = 59,
    opcode_bind_input_descriptors = 60,
    opcode_set_depth_bias = 61,
    opcode_set_depth_range = 62,
    opcode_set_framebuffer_color_buffer = 63,
    opcode_set_framebuffer_depth_stencil_buffer = 64,
    opcode_set_blend_colour = 65,
    opcode_read_pixels = 66,
    opcode_backup_state = 67,
    opcode_restore_state = 68,
    opcode_copy_framebuffer_to_texture = 69,
    opcode_copy_objects = 70,
};

// The largest layout, create_texture, takes 72 bytes, which leaves 8 spare. With the 8 bytes of
// opcode and flags in front, 80 also puts the status pointer at 88, a multiple of 8, so no hidden
// padding arises.
inline constexpr std::size_t payload_size = 80;

// A flag of graphics_command::flags: the owned buffer of the command lives in its list's own
// storage (graphics_command_list::bytes), released with the list, not on its own.
inline constexpr std::uint32_t command_data_in_list = 1;

// Copying a record copies the pointers in it, not the buffers. Of several copies only one may go
// through release_owned_data, as clearing the pointer in one leaves the others dangling.
struct graphics_command {
    std::uint32_t opcode = 0;
    // Must agree with the payload: a buffer in list storage without command_data_in_list would be
    // passed to delete[] as though it had its own allocation.
    std::uint32_t flags = 0;
    std::uint8_t payload[payload_size] = {};
    // Null: nobody waits; otherwise the handler writes its result here.
    std::int32_t *status = nullptr;
};
static_assert(sizeof(graphics_command) == 96);
static_assert(offsetof(graphics_command, payload) == 8);
static_assert(offsetof(graphics_command, status) == 88);
static_assert(std::is_trivially_copyable_v<graphics_command>);

// Two floats in one word, the first in the low half.
std::uint64_t pack_floats(float first, float second);
// Inverse of pack_floats, again on raw bits, so negative zero stays negative zero.
// 0x3F0000003F800000 gives first = 1.0f and second = 0.5f.
void unpack_floats(std::uint64_t word, float &first, float &second);

// A vertex attribute of opcode 59.
struct input_descriptor {
    std::uint32_t location;
    std::int32_t offset;
    // Bits 0-3 component count, 4-7 component type (data_format), bit 12 normalised, bit 13 per
    // instance.
    std::uint32_t format;
    std::uint32_t stride;
    std::int32_t buffer_slot;
};
// Five 4-byte fields without gaps, so an array of count descriptors fills count * 20 bytes: three
// take 60.
static_assert(sizeof(input_descriptor) == 20);
static_assert(offsetof(input_descriptor, buffer_slot) == 16);

// One entry of opcode 70.
struct copy_entry {
    std::uint32_t kind; // drivers::copy_kind
    // Names the gap that the 8-byte alignment of source would otherwise open after kind, as this
    // struct lies outside the packed region.
    std::uint32_t padding;
    handle source;
    handle destination; // 0: create one and write its handle here
};
static_assert(sizeof(copy_entry) == 24);
static_assert(offsetof(copy_entry, source) == 8 && offsetof(copy_entry, destination) == 16);

// The payload layouts, by opcode. Owned buffers are byte arrays allocated with new[]; the
// driver releases them after the command has run (release_owned_data).
namespace payload {

#pragma pack(push, 1)

struct rect_arg { // 0, 1, 3, 4
    ::ulmaro::rect rect;
};
static_assert(sizeof(rect_arg) == 16);

struct set_feature { // 2
    std::uint32_t feature;
    std::uint32_t enable;
};
static_assert(offsetof(set_feature, enable) == 4);

struct blend_formula { // 5
    std::uint32_t rgb_op;
    std::uint32_t alpha_op;
    std::uint32_t rgb_src_factor;
    std::uint32_t rgb_dst_factor;
    std::uint32_t alpha_src_factor;
    std::uint32_t alpha_dst_factor;
};
static_assert(offsetof(blend_formula, alpha_op) == 4 && offsetof(blend_formula, rgb_src_factor) == 8 &&
              offsetof(blend_formula, rgb_dst_factor) == 12 && offsetof(blend_formula, alpha_src_factor) == 16 &&
              offsetof(blend_formula, alpha_dst_factor) == 20);

// A producer must fill all 64 bits even where the setting is small; a lone 32-bit write would
// leave the upper half at whatever the payload held.
struct word_arg { // 7, 11, 14, 26, 27, 56, 57: one 64-bit value
    std::uint64_t value;
};
static_assert(sizeof(word_arg) == 8);

struct set_stencil_func { // 8
    std::uint32_t face;
    std::uint32_t function;
    std::uint32_t reference;
    std::uint32_t mask;
};
static_assert(offsetof(set_stencil_func, function) == 4 && offsetof(set_stencil_func, reference) == 8 &&
              offsetof(set_stencil_func, mask) == 12);

struct set_stencil_action { // 9
    std::uint32_t face;
    std::uint32_t on_stencil_fail;
    std::uint32_t on_depth_fail;
    std::uint32_t on_both_pass;
};
static_assert(offsetof(set_stencil_action, on_stencil_fail) == 4 &&
              offsetof(set_stencil_action, on_depth_fail) == 8 && offsetof(set_stencil_action, on_both_pass) == 12);

struct set_stencil_mask { // 10
    std::uint32_t face;
    std::uint32_t mask;
};
static_assert(offsetof(set_stencil_mask, mask) == 4);

struct size_arg { // 12, 13
    vec2 size;
};
static_assert(sizeof(size_arg) == 8);

// Stencil travels as a float like the rest, which holds integers up to 16777216 exactly, so an
// 8-bit value such as 255 survives. The six floats end at 24, where clear_bits starts.
struct clear { // 15
    float r, g, b, a;
    float depth;
    float stencil;
    std::uint64_t clear_bits;
};
static_assert(offsetof(clear, depth) == 16 && offsetof(clear, stencil) == 20 && offsetof(clear, clear_bits) == 24);

struct create_bitmap { // 16
    vec2 size;
    std::uint64_t bits_per_pixel;
    handle *result_handle;
    std::uint64_t depth_stencil_bits;
};
static_assert(offsetof(create_bitmap, bits_per_pixel) == 8 && offsetof(create_bitmap, result_handle) == 16 &&
              offsetof(create_bitmap, depth_stencil_bits) == 24);

struct handle_arg { // 17, 37, 40, 43, 47, 60
    handle object;
};
static_assert(sizeof(handle_arg) == 8);

struct bind_bitmap { // 18
    handle draw_bitmap;
    handle read_bitmap;
};
static_assert(offsetof(bind_bitmap, read_bitmap) == 8);

// Components are integers, unlike the float r, g, b and a of clear: the bits of 1u read as a float
// are about 1.4e-45, not 1.
struct set_brush_colour { // 19
    std::uint32_t r, g, b, a;
};
static_assert(offsetof(set_brush_colour, a) == 12);

// Unless command_data_in_list is set, data must come from new std::uint8_t[], to match the
// delete[] in release_at.
struct update_bitmap { // 20
    handle bitmap;
    std::uint8_t *data; // owned
    std::uint64_t size;
    vec2 offset;
    vec2 dimensions;
    std::uint64_t pixels_per_line;
};
static_assert(offsetof(update_bitmap, data) == 8 && offsetof(update_bitmap, size) == 16 &&
              offsetof(update_bitmap, offset) == 24 && offsetof(update_bitmap, dimensions) == 32 &&
              offsetof(update_bitmap, pixels_per_line) == 40);

// Here packing changes the layout: level takes byte 24, format 25-26 and data_type 27-28, then
// three padding bytes bring offset to 32. Ordinary alignment would move format to 26. Since format
// and data_type sit at odd offsets, don't access them through a plain std::uint16_t pointer.
struct update_texture { // 21
    handle texture;
    std::uint8_t *data; // owned copy
    std::uint64_t size;
    std::uint8_t level;
    std::uint16_t format;
    std::uint16_t data_type;
    std::uint8_t padding[3];
    std::uint32_t offset[3];
    std::uint32_t dimensions[3];
    std::uint64_t pixels_per_line;
    std::uint32_t alignment;
};
static_assert(offsetof(update_texture, data) == 8 && offsetof(update_texture, size) == 16 &&
              offsetof(update_texture, level) == 24 && offsetof(update_texture, format) == 25 &&
              offsetof(update_texture, data_type) == 27 && offsetof(update_texture, offset) == 32 &&
              offsetof(update_texture, dimensions) == 44 && offsetof(update_texture, pixels_per_line) == 56 &&
              offsetof(update_texture, alignment) == 64);

// A mask of 0 names no bitmap, by the handle convention. The rects and the origin are embedded
// whole, so the command neither owns memory nor depends on the caller's.
struct draw_bitmap { // 22
    handle source;
    handle mask;
    rect dest_rect;
    rect source_rect;
    vec2 origin;
    float rotation;
    std::uint32_t flags;
};
static_assert(offsetof(draw_bitmap, mask) == 8 && offsetof(draw_bitmap, dest_rect) == 16 &&
              offsetof(draw_bitmap, source_rect) == 32 && offsetof(draw_bitmap, origin) == 48 &&
              offsetof(draw_bitmap, rotation) == 56 && offsetof(draw_bitmap, flags) == 60);

struct draw_line { // 24
    vec2 start;
    vec2 end;
};
static_assert(offsetof(draw_line, end) == 8);

// points is typed as bytes so that release_at can free it like the other buffers. count is in
// points, not bytes: a vec2 takes 8 bytes, so count = 5 means 40.
struct draw_polygon { // 25
    std::uint64_t count;
    std::uint8_t *points; // owned: count vec2
};
static_assert(offsetof(draw_polygon, points) == 8);

struct resize_bitmap { // 28
    handle bitmap;
    vec2 new_size;
};
static_assert(offsetof(resize_bitmap, new_size) == 8);

// destination must stay valid until the handler has filled it. The record holds no capacity for
// it, so the caller must provide room for every row: at 32 bits per pixel and row_bytes = 0, a
// read 100 pixels wide needs 400 bytes per row.
struct read_bitmap { // 29
    handle bitmap;
    vec2 position;
    vec2 size;
    std::uint64_t bits_per_pixel;
    void *destination; // borrowed
    // Of read_bitmap_bgra32 only: the bytes from one destination row to the next (0: the width's),
    // and the read_bitmap_* layout flags.
    std::uint64_t row_bytes = 0;
    std::uint64_t flags = 0;
};
static_assert(offsetof(read_bitmap, position) == 8 && offsetof(read_bitmap, size) == 16 &&
              offsetof(read_bitmap, bits_per_pixel) == 24 && offsetof(read_bitmap, destination) == 32 &&
              offsetof(read_bitmap, row_bytes) == 40 && offsetof(read_bitmap, flags) == 48);

// A rect takes 16 bytes, so count = 3 means 48 bytes at rects. scale has the pack_floats form: a
// scale of 2.0 gives 0x40000000, as the zero second float leaves the high half clear.
struct clip_region { // 30
    std::uint64_t count;
    std::uint8_t *rects; // owned: count rect
    std::uint64_t scale; // float pair (scale, 0)
};
static_assert(offsetof(clip_region, rects) == 8 && offsetof(clip_region, scale) == 16);

// The source bytes and the log string are reached through the caller's pointers, so both must
// outlive the command; release_owned_data does nothing for this opcode.
struct create_shader_module { // 31
    const void *data; // borrowed
    std::uint64_t size;
    std::uint64_t type;
    handle *result_handle;
    std::string *info_log; // borrowed, may be null
};
static_assert(offsetof(create_shader_module, size) == 8 && offsetof(create_shader_module, type) == 16 &&
              offsetof(create_shader_module, result_handle) == 24 && offsetof(create_shader_module, info_log) == 32);

// metadata_out addresses a pointer of the caller, through which byte data can be handed back. Like
// result_handle and link_info, it must stay valid until the command has run.
struct create_shader_program { // 32
    handle vertex_module;
    handle fragment_module;
    const std::uint8_t **metadata_out;
    handle *result_handle;
    std::string *link_info; // borrowed, may be null
};
static_assert(offsetof(create_shader_program, fragment_module) == 8 &&
              offsetof(create_shader_program, metadata_out) == 16 &&
              offsetof(create_shader_program, result_handle) == 24 && offsetof(create_shader_program, link_info) == 32);

// Has an asynchronous form like the texture and buffer creations but no data pointer, so
// release_owned_data needs no case for it.
struct create_renderbuffer { // 33
    vec2 size;
    std::uint64_t format;
    handle existing;
    handle *result_handle; // null in the asynchronous form
};
static_assert(offsetof(create_renderbuffer, format) == 8 && offsetof(create_renderbuffer, existing) == 16 &&
              offsetof(create_renderbuffer, result_handle) == 24);

// release_owned_data frees neither array, so both remain the caller's and must last until the
// command has run. The colour face indices are signed 32-bit, the depth and stencil ones unsigned.
struct create_framebuffer { // 34
    const handle *color_buffers;
    const std::int32_t *color_face_indices;
    std::uint64_t color_count;
    handle depth_buffer;
    handle stencil_buffer;
    std::uint32_t depth_face_index;
    std::uint32_t stencil_face_index;
    handle *result_handle;
};
static_assert(offsetof(create_framebuffer, color_face_indices) == 8 && offsetof(create_framebuffer, color_count) == 16 &&
              offsetof(create_framebuffer, depth_buffer) == 24 && offsetof(create_framebuffer, stencil_buffer) == 32 &&
              offsetof(create_framebuffer, depth_face_index) == 40 &&
              offsetof(create_framebuffer, stencil_face_index) == 44 && offsetof(create_framebuffer, result_handle) == 48);

// result_handle decides whether release_owned_data deletes data. Setting it on a command that
// holds an owned copy would leak the copy; leaving it null with borrowed data would delete the
// caller's memory.
struct create_texture { // 35
    std::uint8_t dimension;
    std::uint8_t level;
    std::uint16_t internal_format;
    std::uint16_t format;
    std::uint16_t data_type;
    std::uint8_t *data; // asynchronous: owned copy; synchronous: borrowed
    std::uint64_t size;
    std::uint64_t pixels_per_line;
    std::uint64_t alignment;
    std::uint32_t texture_size[3];
    // Three 4-byte sizes from 40 end at 52; these four bytes bring existing to 56, a multiple of
    // 8.
    std::uint8_t padding[4];
    handle existing;
    handle *result_handle; // null in the asynchronous form
};
static_assert(offsetof(create_texture, level) == 1 && offsetof(create_texture, internal_format) == 2 &&
              offsetof(create_texture, format) == 4 && offsetof(create_texture, data_type) == 6 &&
              offsetof(create_texture, data) == 8 && offsetof(create_texture, size) == 16 &&
              offsetof(create_texture, pixels_per_line) == 24 && offsetof(create_texture, alignment) == 32 &&
              offsetof(create_texture, texture_size) == 40 && offsetof(create_texture, existing) == 56 &&
              offsetof(create_texture, result_handle) == 64);

// Follows the ownership rule of create_texture. In the asynchronous form the producer may reuse
// its source at once, since the command has its own copy.
struct create_buffer { // 36
    std::uint8_t *data; // asynchronous: owned copy; synchronous: borrowed
    std::uint64_t size;
    std::uint64_t usage_hint;
    handle existing;
    handle *result_handle; // null in the asynchronous form
};
static_assert(offsetof(create_buffer, size) == 8 && offsetof(create_buffer, usage_hint) == 16 &&
              offsetof(create_buffer, existing) == 24 && offsetof(create_buffer, result_handle) == 32);

struct set_texture_filter { // 38
    handle texture;
    std::uint32_t is_min;
    std::uint32_t filter;
};
static_assert(offsetof(set_texture_filter, is_min) == 8 && offsetof(set_texture_filter, filter) == 12);

struct set_texture_wrap { // 39
    handle texture;
    std::uint32_t direction;
    std::uint32_t mode;
};
static_assert(offsetof(set_texture_wrap, direction) == 8 && offsetof(set_texture_wrap, mode) == 12);

// value is an untyped word whose meaning the opcode decides.
struct handle_word { // 41, 42, 45, 48: a handle and one 64-bit value
    handle object;
    std::uint64_t value;
};
static_assert(offsetof(handle_word, value) == 8);

// The copy lets the producer change or drop its own value while the command waits to run.
struct set_uniform { // 44
    std::uint32_t binding;
    std::uint32_t type;
    std::uint8_t *data; // owned copy
    std::uint64_t size;
};
static_assert(offsetof(set_uniform, type) == 4 && offsetof(set_uniform, data) == 8 && offsetof(set_uniform, size) == 16);

// handles is a byte pointer although it holds 64-bit handles: count = 3 needs 24 bytes. Allocating
// it as an array of handle would not match the delete[] on std::uint8_t.
struct bind_vertex_buffers { // 46
    std::uint8_t *handles; // owned: count handles
    std::uint32_t start_slot;
    std::uint32_t count;
};
static_assert(offsetof(bind_vertex_buffers, start_slot) == 8 && offsetof(bind_vertex_buffers, count) == 12);

struct set_texture_for_shader { // 49
    std::int32_t texture_slot;
    std::int32_t shader_binding;
    std::uint64_t module_kind;
};
static_assert(offsetof(set_texture_for_shader, shader_binding) == 4 && offsetof(set_texture_for_shader, module_kind) == 8);

struct draw_arrays { // 50
    std::uint32_t primitive;
    std::int32_t first;
    std::int32_t count;
    std::int32_t instance_count;
};
static_assert(offsetof(draw_arrays, first) == 4 && offsetof(draw_arrays, count) == 8 &&
              offsetof(draw_arrays, instance_count) == 12);

// The four 4-byte fields fill 16 bytes, so the signed 64-bit vertex_base falls on a multiple of 8
// without padding.
struct draw_indexed { // 51
    std::uint32_t primitive;
    std::int32_t count;
    std::uint32_t index_type;
    std::int32_t index_offset;
    std::int64_t vertex_base;
};
static_assert(offsetof(draw_indexed, count) == 4 && offsetof(draw_indexed, index_type) == 8 &&
              offsetof(draw_indexed, index_offset) == 12 && offsetof(draw_indexed, vertex_base) == 16);

// Unlike create_buffer there is no result_handle and so no borrowed form: unless the list flag is
// set, data is deleted after the run, and passing the caller's memory would free it.
struct update_buffer_data { // 52
    handle buffer;
    std::uint8_t *data; // owned
    std::uint64_t offset;
    std::uint64_t size;
};
static_assert(offsetof(update_buffer_data, data) == 8 && offsetof(update_buffer_data, offset) == 16 &&
              offsetof(update_buffer_data, size) == 24);

struct set_swizzle { // 55
    handle texture;
    std::uint32_t r, g, b, a;
};
static_assert(offsetof(set_swizzle, r) == 8 && offsetof(set_swizzle, g) == 12 && offsetof(set_swizzle, b) == 16 &&
              offsetof(set_swizzle, a) == 20);

// zero fills the word so that all eight bytes are defined. On a little-endian host the bytes equal
// pack_floats(width, 0): a width of 2.0 gives 0x40000000.
struct set_line_width { // 58
    float width;
    std::uint32_t zero;
};
static_assert(sizeof(set_line_width) == 8);

// count is in descriptors, not bytes: two of them need 40 bytes at descriptors. A null
// result_handle makes release_owned_data delete that array.
struct create_input_descriptors { // 59
    std::uint8_t *descriptors; // count input_descriptor; asynchronous: owned copy; synchronous: borrowed
    std::uint64_t count;
    handle existing;
    handle *result_handle; // null in the asynchronous form
};
static_assert(offsetof(create_input_descriptors, count) == 8 && offsetof(create_input_descriptors, existing) == 16 &&
              offsetof(create_input_descriptors, result_handle) == 24);

// Each word has the pack_floats form, first float in the low half, so four floats fit in 16 bytes.
// The pair (0.0, 1.0) packs to 0x3F80000000000000.
struct float_pairs { // 61, 62, 65: two float pairs
    std::uint64_t first;
    std::uint64_t second;
};
static_assert(offsetof(float_pairs, second) == 8);

// Both indices are signed 64-bit, while the face indices of opcode 64 are unsigned 32-bit, so a
// value moved between them converts: -1 here becomes 0xFFFFFFFF there.
struct set_framebuffer_color_buffer { // 63
    handle framebuffer;
    handle buffer;
    std::int64_t face_index;
    std::int64_t attachment_index;
};
static_assert(offsetof(set_framebuffer_color_buffer, buffer) == 8 &&
              offsetof(set_framebuffer_color_buffer, face_index) == 16 &&
              offsetof(set_framebuffer_color_buffer, attachment_index) == 24);

struct set_framebuffer_depth_stencil_buffer { // 64
    handle framebuffer;
    handle depth_buffer;
    handle stencil_buffer;
    std::uint32_t depth_face_index;
    std::uint32_t stencil_face_index;
};
static_assert(offsetof(set_framebuffer_depth_stencil_buffer, depth_buffer) == 8 &&
              offsetof(set_framebuffer_depth_stencil_buffer, stencil_buffer) == 16 &&
              offsetof(set_framebuffer_depth_stencil_buffer, depth_face_index) == 24 &&
              offsetof(set_framebuffer_depth_stencil_buffer, stencil_face_index) == 28);

// Pixel layout is given by format and data_type, not by a bit count as in read_bitmap. The record
// holds no capacity for destination, so the caller must size it for the whole area and keep it
// alive until the command has run.
struct read_pixels { // 66
    handle source;
    std::uint32_t format;
    std::uint32_t data_type;
    vec2 position;
    vec2 size;
    void *destination; // borrowed
};
static_assert(offsetof(read_pixels, format) == 8 && offsetof(read_pixels, data_type) == 12 &&
              offsetof(read_pixels, position) == 16 && offsetof(read_pixels, size) == 24 &&
              offsetof(read_pixels, destination) == 32);

// Takes 64 bytes and holds no pointer, so no caller memory has to outlive the command.
struct copy_framebuffer_to_texture { // 69
    handle source;
    handle texture;
    std::uint32_t target;
    std::uint32_t level;
    rect source_rect;
    rect dest_rect;
    std::uint64_t channel_extract;
};
static_assert(offsetof(copy_framebuffer_to_texture, texture) == 8 &&
              offsetof(copy_framebuffer_to_texture, target) == 16 && offsetof(copy_framebuffer_to_texture, level) == 20 &&
              offsetof(copy_framebuffer_to_texture, source_rect) == 24 &&
              offsetof(copy_framebuffer_to_texture, dest_rect) == 40 &&
              offsetof(copy_framebuffer_to_texture, channel_extract) == 56);

// The handler writes into entries where a destination is 0, so the array must be writable and
// alive until the command has run; the caller finds the new handles there afterwards. Two entries
// span 48 bytes.
struct copy_objects { // 70
    copy_entry *entries; // borrowed
    std::uint64_t count;
};
static_assert(offsetof(copy_objects, count) == 8);

#pragma pack(pop)

} // namespace payload

// The payload of a command as the layout P (a byte copy).
template <typename P> P read_payload(const graphics_command &command) {
    // The size check keeps the copy inside the payload, and the trivially copyable check makes
    // memcpy valid. Neither can tell whether P fits the opcode: a wrong layout compiles and yields
    // nonsense.
    static_assert(sizeof(P) <= payload_size && std::is_trivially_copyable_v<P>);
    P p;
    std::memcpy(&p, command.payload, sizeof(P));
    // Pointers in the returned copy still belong to the command; clearing them there leaves the
    // record unchanged, which is why release_at edits the payload itself.
    return p;
}

// Writes sizeof(P) bytes and leaves the rest: a handle_arg changes 8 and keeps the other 72. An
// owned pointer already in the payload is overwritten without being freed, so a reused record must
// be released first.
template <typename P> void write_payload(graphics_command &command, const P &p) {
    static_assert(sizeof(P) <= payload_size && std::is_trivially_copyable_v<P>);
    std::memcpy(command.payload, &p, sizeof(P));
}

// Releases the buffers a command owns (by opcode) and clears their pointers, so a second call
// does nothing. Borrowed data (the synchronous forms) and data in the list's storage are left
// alone.
void release_owned_data(graphics_command &command);

} // namespace ulmaro::drivers
