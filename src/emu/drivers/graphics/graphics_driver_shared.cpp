/*
 * Executes graphics commands on host objects and keeps two tables, one of graphics objects and one
 * of bitmaps, whose handles are slot numbers counted from one. A command enters through dispatch,
 * and its handler reads the payload, resolves handles to objects, checks new storage against the
 * size limit and memory budget, lets the backend's object do the work, recounts the bytes held
 * and, where a status is answered, completes it last. Bitmaps pair a colour texture with a
 * framebuffer and depth-stencil texture that are made when first needed. The byte total, the spare
 * bitmap, the current target and the projection are shared by the handlers, so a change of storage
 * has to be followed by a recount of its slot.
 */
#include "drivers/graphics/graphics_driver_shared.h"

#include "drivers/graphics/command_builder.h"

#include "common/log.h"

#include <algorithm>
#include <limits>

namespace ulmaro::drivers {

// The names go into log lines about handles of the wrong kind. There is no default case in the
// switch, and a value outside the enumeration falls through to the plain word at the end.
const char *object_kind_name(object_kind kind) {
    switch (kind) {
    case object_kind::texture:
        return "texture";
    case object_kind::renderbuffer:
        return "renderbuffer";
    case object_kind::framebuffer:
        return "framebuffer";
    case object_kind::buffer:
        return "buffer";
    case object_kind::shader_module:
        return "shader module";
    case object_kind::shader_program:
        return "shader program";
    case object_kind::input_descriptors:
        return "vertex layout";
    }
    return "object";
}

// A framebuffer may be in the multiset more than once, for instance with one drawable as both
// depth and stencil, and forget is then called on it once per entry. Because users is already
// empty by then, a call back into detached_from finds nothing and leaves the loop's own copy
// alone.
drawable::~drawable() {
    // Taken out first: a framebuffer that forgets the drawable no longer reaches into the record.
    const std::unordered_multiset<framebuffer *> attaching = std::move(users);
    users.clear();
    for (framebuffer *user : attaching) {
        user->forget(this);
    }
}

// Erases through the iterator, which takes out a single entry; erasing by value would drop all
// equal entries. A framebuffer recorded twice that lets go of one attachment therefore stays
// recorded once, and is still told when the drawable dies.
void drawable::detached_from(framebuffer *user) {
    if (const auto found = users.find(user); found != users.end()) {
        users.erase(found);
    }
}

namespace {

// Bytes per pixel of an uncompressed format and type; 0 when unknown.
std::size_t pixel_bytes(std::uint16_t format, std::uint16_t data_type) {
    // Packed types hold a whole pixel in one word, so the type alone settles the size and the
    // format is not looked at. The other types hold one component each and need the component
    // count found below.
    switch (data_type) {
    case texture_data_type_ushort_4444:
    case texture_data_type_ushort_565:
    case texture_data_type_ushort_5551:
        return 2;
    case texture_data_type_uint_24_8:
        return 4;
    default:
        break;
    }
    std::size_t components = 0;
    switch (format) {
    case texture_format_r:
    case texture_format_r8:
    case texture_format_depth16:
    case texture_format_depth:
    case texture_format_stencil8:
        components = 1;
        break;
    case texture_format_rg:
    case texture_format_rg8:
    case texture_format_depth_stencil:
        components = 2;
        break;
    case texture_format_rgb:
    case texture_format_bgr:
    case texture_format_rgb565:
        components = 3;
        break;
    case texture_format_bgra:
    case texture_format_rgba:
    case texture_format_rgba4:
    case texture_format_rgb5_a1:
    case texture_format_depth24_stencil8:
        components = 4;
        break;
    default:
        return 0;
    }
    // Unpacked sizes are components times the size of one: BGRA in bytes is 4 * 1 = 4, two-channel
    // RG in 16-bit words is 2 * 2 = 4. A type not listed gives 0, the same answer as an unknown
    // format.
    switch (data_type) {
    case texture_data_type_ubyte:
        return components;
    case texture_data_type_ushort:
        return components * 2;
    default:
        return 0;
    }
}

// The formats a bitmap's texture is created with and uploaded in, by bits per pixel.
struct bitmap_format {
    // The first is how the host stores the texture; the other two describe the pixels handed over
    // in an upload. bitmap_upload_format leaves the first at 0, since an update of existing
    // storage does not choose it again.
    std::uint16_t internal_format, format, data_type;
};

// The result depends on the host's kind as well as the depth: GLES wants the stored format to
// agree with the uploaded one, while desktop GL converts, so there most depths are stored as RGBA.
// host_bytes_for uses the same choice, which keeps the memory charge in step with what is created.
bitmap_format bitmap_creation_format(std::int32_t bits_per_pixel, bool gles) {
    switch (bits_per_pixel) {
    case 8:
        return {gles ? texture_format_r8 : texture_format_rgba, texture_format_r, texture_data_type_ubyte};
    case 12:
        return {texture_format_rgba4, texture_format_rgba, texture_data_type_ushort_4444};
    case 16:
        return {gles ? texture_format_rgb : texture_format_rgba, texture_format_rgb, texture_data_type_ushort_565};
    // GLES has no BGR upload format, so there the bytes go up as if they were RGB and
    // update_bitmap swaps red and blue back with a swizzle. Desktop GL takes BGR directly and
    // needs no swap.
    case 24:
        return {gles ? texture_format_rgb : texture_format_rgba, gles ? texture_format_rgb : texture_format_bgr,
            texture_data_type_ubyte};
    case 32:
        return {gles ? texture_format_bgra : texture_format_rgba, texture_format_bgra, texture_data_type_ubyte};
    default:
        return {texture_format_rgba, texture_format_none, texture_data_type_ubyte};
    }
}

// Derived from the creation format rather than listed again, so that an upload cannot drift from
// the format the texture was made with.
bitmap_format bitmap_upload_format(std::int32_t bits_per_pixel, bool gles) {
    const bitmap_format created = bitmap_creation_format(bits_per_pixel, gles);
    return {0, created.format, created.data_type};
}

} // namespace

// The bytes a source image spans: full padded rows for all but the last, which ends at its last
// pixel. For 3x2 pixels of 16-bit 565 at alignment 4, a row of 6 bytes is padded to 8 and the size
// is 8 * 1 + 6 = 14. An unknown format or an empty image gives 0.
std::size_t uncompressed_image_size(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    std::uint16_t format, std::uint16_t data_type, std::uint64_t pixels_per_line, std::uint32_t alignment) {
    const std::size_t bytes = pixel_bytes(format, data_type);
    if (bytes == 0 || width == 0 || height == 0 || depth == 0) {
        return 0;
    }
    // GL accepts just these four row alignments; anything else, 0 included, becomes GL's default
    // of 4. This also keeps the division by the alignment below from dividing by zero.
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) {
        alignment = 4;
    }
    const std::uint64_t line = pixels_per_line ? pixels_per_line : width;
    // A row length beyond 32 bits answers with the largest size there is, so a caller that
    // compares its data size with the result refuses the upload. It also keeps the multiplication
    // for the pitch from wrapping.
    if (line > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    const std::uint64_t pitch = (line * bytes + alignment - 1) / alignment * alignment;
    const std::uint64_t rows = std::uint64_t{height} * depth;
    return static_cast<std::size_t>(pitch * (rows - 1) + std::uint64_t{width} * bytes);
}

// Estimates an image's storage from the stored format alone; formats not listed, RGB and
// depth-stencil among them, count 4 bytes a pixel. A 1024x512 image in RGBA4 is 1024 * 512 * 1 * 2
// bytes, or 1 MiB. A depth of 0 counts as one layer, and a width or height of 0 gives 0.
std::uint64_t image_host_bytes(std::uint16_t internal_format, std::uint64_t width, std::uint64_t height,
    std::uint64_t depth) {
    std::uint64_t texel = 4;
    switch (internal_format) {
    case texture_format_r:
    case texture_format_r8:
    case texture_format_stencil8:
        texel = 1;
        break;
    case texture_format_rg:
    case texture_format_rg8:
    case texture_format_rgba4:
    case texture_format_rgb5_a1:
    case texture_format_rgb565:
    case texture_format_depth16:
        texel = 2;
        break;
    default:
        break;
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t layers = std::max<std::uint64_t>(depth, 1);
    // The order of the two tests matters: the first proves that width * height fits in 64 bits,
    // and only then does the second compute it. With width 2^33 and height 2^32, max / height is
    // 2^32 - 1, so the first test already answers. The largest value stands for "too big", which a
    // smaller budget then refuses.
    if (width && height && (width > max / height || width * height > max / layers / texel)) {
        return max;
    }
    return width * height * layers * texel;
}

// Makes the colour texture of a bitmap, or null when the backend has none to give. The storage is
// created from a null pointer, so its pixels are undefined until something writes or clears them;
// the bitmap follows that with colour_defined.
std::unique_ptr<texture> make_bitmap_texture(shared_graphics_driver *driver, vec2 size, std::int32_t bits_per_pixel) {
    auto tex = make_texture(driver);
    if (!tex) {
        return nullptr;
    }
    const bitmap_format f = bitmap_creation_format(bits_per_pixel, driver->is_gles());
    const std::uint32_t dims[3] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y), 0};
    tex->create(driver, 2, 0, dims, f.internal_format, f.format, f.data_type, nullptr, 0, 0, 4);
    tex->set_filter(false, filter_linear);
    tex->set_filter(true, filter_linear);
    // Read as RGBA4444, a word 0x0RGB has its unused nibble in red, R in green, G in blue and B in
    // alpha, hence the shift by one channel and a constant one for alpha. An upload through
    // update_bitmap rearranges the words themselves and then sets the plain order instead.
    if (bits_per_pixel == 12) {
        // Raw 0x0RGB words shown as red, green, blue.
        tex->set_swizzle(swizzle_green, swizzle_blue, swizzle_alpha, swizzle_one);
    }
    return tex;
}

// The companion of make_bitmap_texture, with depth and stencil packed into 4 bytes a pixel.
// init_fb and resize give it the same size as the colour texture it is attached beside.
std::unique_ptr<texture> make_depth_stencil_texture(shared_graphics_driver *driver, vec2 size) {
    auto tex = make_texture(driver);
    if (!tex) {
        return nullptr;
    }
    const std::uint32_t dims[3] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y), 0};
    tex->create(driver, 2, 0, dims, texture_format_depth24_stencil8, texture_format_depth_stencil,
        texture_data_type_uint_24_8, nullptr, 0, 0, 4);
    return tex;
}

// Makes the colour texture alone. The framebuffer and depth-stencil texture wait for init_fb, so a
// bitmap that is just uploaded in full and drawn from goes without them.
bitmap::bitmap(shared_graphics_driver *driver, vec2 size, std::int32_t bits_per_pixel, std::int32_t depth_stencil_bits)
    : tex(make_bitmap_texture(driver, size, bits_per_pixel))
    , bits_per_pixel(bits_per_pixel)
    , depth_stencil_bits(depth_stencil_bits) {}

// Counts the textures that exist at the moment, unlike host_bytes_for, which charges the
// depth-stencil texture ahead of time. The spare bitmap is counted with this one.
std::uint64_t bitmap::host_bytes() const {
    return (tex ? tex->host_bytes() : 0) + (depth_stencil_texture ? depth_stencil_texture->host_bytes() : 0);
}

// The charge for a bitmap of this size, worked out before it is made. The depth-stencil texture is
// included from the start, so init_fb can add it later without asking the budget again. For 100x50
// at 12 bits a pixel that is 10000 bytes of colour and 20000 of depth-stencil, 30000 together.
// Negative sides count as 0.
std::uint64_t bitmap::host_bytes_for(vec2 size, std::int32_t bits_per_pixel, bool gles) {
    const auto w = static_cast<std::uint64_t>(std::max(size.x, 0));
    const auto h = static_cast<std::uint64_t>(std::max(size.y, 0));
    return image_host_bytes(bitmap_creation_format(bits_per_pixel, gles).internal_format, w, h, 1) +
           image_host_bytes(texture_format_depth24_stencil8, w, h, 1);
}

// Prepares the spare bitmap for a new owner, who must not see the last one's filter, wrapping or
// pixels. Both textures must exist, which holds because handle_destroy_bitmap keeps a bitmap as
// the spare only if it has its framebuffer and depth-stencil texture.
void bitmap::reset_for_reuse(shared_graphics_driver *driver) {
    tex->set_filter(false, filter_linear);
    tex->set_filter(true, filter_linear);
    for (const std::uint16_t direction : {addressing_s, addressing_t}) {
        tex->set_wrap(direction, addressing_repeat);
    }
    // A new framebuffer over the same textures clears them both.
    fb = make_fb(driver, tex.get(), depth_stencil_texture.get(), true);
    // The clear has defined every pixel as zero, so a partial upload that follows needs no clear
    // of its own.
    colour_defined = true;
}

bitmap::~bitmap() {
    // The framebuffer goes first: it must not outlive the textures it names.
    fb.reset();
    tex.reset();
    depth_stencil_texture.reset();
}

// The same texture serves as depth and as stencil attachment, except in a bitmap asked for with 16
// depth-stencil bits, which gets depth alone. The texture itself has stencil bits in either case.
std::unique_ptr<framebuffer> bitmap::make_fb(shared_graphics_driver *driver, texture *colour, texture *depth_stencil,
    bool clear_colour) {
    return make_framebuffer(driver, {colour}, {0}, depth_stencil, 0, depth_stencil_bits == 16 ? nullptr : depth_stencil,
        0, clear_colour);
}

// Turns a bitmap that has just a colour texture into one that can be drawn to and read from. It is
// called at the first bind, read, partial upload, resize or copy that needs a framebuffer, and the
// caller tests for an existing one first.
void bitmap::init_fb(shared_graphics_driver *driver) {
    const vec2 size = tex->get_size();
    // The old framebuffer has to go before the next assignment destroys the depth-stencil texture
    // it may be attached to.
    fb.reset();
    depth_stencil_texture = make_depth_stencil_texture(driver, size);
    // The depth-stencil texture is new and cleared; the colour keeps what was uploaded into it.
    fb = make_fb(driver, tex.get(), depth_stencil_texture.get(), !colour_defined);
    // True on both routes: the colour was either defined before, or has just been cleared because
    // it was not.
    colour_defined = true;
}

// Must run before the pixels are uploaded, because the clear it may cause would wipe them. An
// upload that covers the bitmap needs no clear. A 32x64 upload at the origin of a new 64x64 bitmap
// does not cover it, since 0 + 32 is less than 64, so the bitmap is cleared first and its other
// half reads as zeros.
void bitmap::prepare_upload(shared_graphics_driver *driver, vec2 offset, vec2 dimensions) {
    if (colour_defined) {
        return;
    }
    const vec2 size = tex->get_size();
    const bool covers_all = offset.x <= 0 && offset.y <= 0 && offset.x + dimensions.x >= size.x &&
                            offset.y + dimensions.y >= size.y;
    if (!covers_all && !fb) {
        init_fb(driver);
    }
    colour_defined = true;
}

// Replaces both textures by new ones of the new size and scales the old picture into them, so a
// 100x100 picture fills a 200x200 bitmap. The bitmap object stays the same, and with it the handle
// and pointers to it.
void bitmap::resize(shared_graphics_driver *driver, vec2 new_size) {
    if (!fb && colour_defined) {
        // Uploaded pixels are carried over through the framebuffer copy below.
        init_fb(driver);
    }
    auto new_texture = make_bitmap_texture(driver, new_size, bits_per_pixel);
    auto new_depth_stencil = make_depth_stencil_texture(driver, new_size);
    // Still without a framebuffer here means that nothing has defined the colour. There is no
    // picture to carry over, and the new textures simply take the place of the old ones with the
    // colour still marked undefined.
    if (fb) {
        auto new_fb = make_fb(driver, new_texture.get(), new_depth_stencil.get(), true);
        const vec2 old_size = tex->get_size();
        // The blit reads from the framebuffer bound for reading and writes to the one bound for
        // drawing, so the old one goes to the first and the new one to the second. The two
        // rectangles differ in size, which is why a linear filter is given.
        fb->bind(driver, framebuffer_read);
        new_fb->bind(driver, framebuffer_draw);
        new_fb->blit(rect(vec2(0, 0), old_size), rect(vec2(0, 0), new_size), 1, filter_linear);
        new_fb->unbind(driver);
        fb->unbind(driver);
        fb = std::move(new_fb);
    }
    // The old textures are destroyed by these assignments, after the framebuffer that had them
    // attached was replaced above.
    tex = std::move(new_texture);
    depth_stencil_texture = std::move(new_depth_stencil);
}

// Copies colour, and depth-stencil where both bitmaps have it, from a source that must not be
// null. False means that one of the texture copies failed; when that is the depth-stencil copy,
// the colour has already been replaced.
bool bitmap::copy_from(shared_graphics_driver *driver, bitmap *source) {
    if (!source->colour_defined) {
        // A new source reads as zeros: clear it before its texture is copied.
        source->init_fb(driver);
    }
    // A source with a framebuffer has a depth-stencil texture too. Giving the destination its own
    // here is what lets the last step copy that content as well.
    if (source->fb && !fb) {
        init_fb(driver);
    }
    // The texture copy may put the pixels in a new GL texture under another name. A framebuffer
    // keeps the name it was given, so when the name has changed the colour texture is attached
    // again; otherwise drawing would go on into the old one.
    const std::uint32_t before = tex->driver_handle();
    if (!tex->copy_from(driver, source->tex.get())) {
        return false;
    }
    colour_defined = true;
    if (fb && tex->driver_handle() != before) {
        fb->bind(driver, framebuffer_draw_read);
        fb->set_color_buffer(tex.get(), 0, 0);
        fb->unbind(driver);
    }
    if (depth_stencil_texture && source->depth_stencil_texture) {
        return depth_stencil_texture->copy_from(driver, source->depth_stencil_texture.get());
    }
    return true;
}

shared_graphics_driver::shared_graphics_driver(std::int32_t backend)
    : graphics_driver(backend) {}

// destroy_tables may have run earlier: a second run finds empty tables and no spare, and changes
// nothing.
shared_graphics_driver::~shared_graphics_driver() {
    destroy_tables();
}

// bytes_in_use covers what sits in the two tables. The spare bitmap has left its slot, whose
// charge was set to 0, but it still holds host memory and is therefore added from its own count.
std::uint64_t shared_graphics_driver::memory_in_use() const {
    return bytes_in_use + spare_bytes;
}

void shared_graphics_driver::release_spare_bitmap() {
    if (spare_bitmap) {
        spare_bitmap.reset();
        spare_bytes = 0;
        storage_let_go = true;
    }
}

// Replaces what one slot adds to the total. With a total of 1000 and 300 counted for the slot, a
// new size of 500 makes 1000 - 300 + 500 = 1200. The subtraction cannot go below zero as long as
// the total contains the sum of the counted values, so the total should not be changed elsewhere
// except to reset both together.
void shared_graphics_driver::slot_index::count(std::size_t slot, std::uint64_t bytes, std::uint64_t &total) {
    if (slot >= counted.size()) {
        counted.resize(slot + 1, 0);
    }
    total = total - counted[slot] + bytes;
    counted[slot] = bytes;
}

// Gives a freed slot if there is one, otherwise the table's size, which tells the caller to
// append. The slot is no longer listed as free on return, so the caller has to fill it. Since
// slots come back into use, a handle kept after its object was destroyed may name a newer one.
std::size_t shared_graphics_driver::slot_index::take(std::size_t table_size) {
    if (free.empty()) {
        return table_size;
    }
    const std::size_t slot = free.top();
    free.pop();
    return slot;
}

// Forgets the charges without taking them off the total, which this structure does not own;
// destroy_tables sets that to 0 itself.
void shared_graphics_driver::slot_index::clear() {
    free = {};
    counted.clear();
}

// Has to follow whatever changes an object's storage, as the budget check relies on the total. It
// asks the object for its present size, so it is also right after a creation that failed halfway.
// A handle that names nothing is ignored.
void shared_graphics_driver::recount_object(handle h) {
    if (graphics_object *object = get_graphics_object(h)) {
        object_slots.count(h - 1, object->host_bytes(), bytes_in_use);
    }
}

// Charges the full estimate for the bitmap's size, depth-stencil texture included, rather than
// what exists at the moment. This is the figure that was admitted, and it does not move when
// init_fb makes the rest.
void shared_graphics_driver::recount_bitmap(handle h) {
    if (bitmap *b = get_bitmap(h)) {
        const vec2 size = b->tex ? b->tex->get_size() : vec2(0, 0);
        bitmap_slots.count((h & ~bitmap_handle_bit) - 1, bitmap::host_bytes_for(size, b->bits_per_pixel, is_gles()),
            bytes_in_use);
    }
}

// Decides whether storage may be made, and logs the reason when not. The bytes in `replaced` are
// credited because the old storage goes away: with a budget of 100 MiB, 90 in use and 20 replaced,
// a request for 25 passes, as 70 are kept and 75 are free for them. Buffers pass a size of 0x0,
// which gets them through the check of the sides.
bool shared_graphics_driver::admits(const char *what, vec2 size, std::uint64_t bytes, std::uint64_t replaced) {
    const std::int32_t limit = get_max_texture_size();
    if (size.x < 0 || size.y < 0 || size.x > limit || size.y > limit) {
        LOG_ERROR(driver_graphics, "Refused a {} of {}x{}: each side must be 0 to {}, the host's texture limit", what,
            size.x, size.y, limit);
        return false;
    }
    // Without a budget the bytes are not checked, but the limit on the sides above still holds.
    if (memory_budget == 0) {
        return true;
    }
    const std::uint64_t in_use = memory_in_use();
    std::uint64_t kept = in_use > replaced ? in_use - replaced : 0;
    // The spare bitmap is given up when the request would fit the budget by itself but not beside
    // what is in use. A request larger than the whole budget is refused without losing the spare.
    // The amount kept is worked out again afterwards, since memory_in_use has changed.
    if (bytes <= memory_budget && kept > memory_budget - bytes && spare_bitmap) {
        release_spare_bitmap();
        const std::uint64_t now = memory_in_use();
        kept = now > replaced ? now - replaced : 0;
    }
    // Testing the bytes against the budget first keeps the unsigned difference in the second test
    // from wrapping. Writing it as a difference also avoids adding two large numbers, which could
    // overflow when the estimate is the largest value.
    if (bytes > memory_budget || kept > memory_budget - bytes) {
        constexpr std::uint64_t mib = 1024 * 1024;
        // The request and the memory in use are rounded up to whole MiB, so a request of a few
        // bytes is reported as 1 MiB and not as 0.
        LOG_ERROR(driver_graphics,
            "Refused a {} of {}x{}: it takes {} MiB, and with the {} MiB in use that is past the graphics memory "
            "budget of {} MiB (\"graphics-memory-budget-mb\" in config.yml)",
            what, size.x, size.y, (bytes + mib - 1) / mib, (kept + mib - 1) / mib, memory_budget / mib);
        return false;
    }
    return true;
}

// The spare bitmap is outside the tables and has to be released separately. The total is set to 0
// at the end because clearing the tables does not subtract their entries one by one.
void shared_graphics_driver::destroy_tables() {
    release_spare_bitmap();
    objects.clear();
    bitmaps.clear();
    object_slots.clear();
    bitmap_slots.clear();
    bytes_in_use = 0;
}

// Null for a handle without the bitmap bit, for index 0, for an index past the table and for a
// slot whose bitmap was destroyed, so callers need just the one test. Index n lives in slot n - 1.
bitmap *shared_graphics_driver::get_bitmap(handle h) {
    if (!(h & bitmap_handle_bit)) {
        return nullptr;
    }
    const handle index = h & ~bitmap_handle_bit;
    if (index == 0 || index > bitmaps.size()) {
        return nullptr;
    }
    return bitmaps[index - 1].get();
}

graphics_object *shared_graphics_driver::get_graphics_object(handle h) {
    if (h == 0 || h > objects.size()) {
        return nullptr;
    }
    return objects[h - 1].get();
}

// The check that makes a later cast to the concrete type valid. A wrong kind is logged and gives
// null; a handle that names nothing gives null without a log line, leaving it to the caller
// whether that is worth reporting.
graphics_object *shared_graphics_driver::object_of_kind(handle h, object_kind kind) {
    graphics_object *object = get_graphics_object(h);
    if (object && object->kind() != kind) {
        LOG_ERROR(driver_graphics, "Handle {} names a {}, not a {}", h, object_kind_name(object->kind()),
            object_kind_name(kind));
        return nullptr;
    }
    return object;
}

// Lets one command work on textures and bitmaps alike: a bitmap handle stands for the bitmap's
// colour texture.
texture *shared_graphics_driver::get_target_texture(handle h) {
    if (h & bitmap_handle_bit) {
        bitmap *b = get_bitmap(h);
        return b ? b->tex.get() : nullptr;
    }
    return get_object<texture>(h, object_kind::texture);
}

// Takes over the bitmap and gives it the lowest-effort slot, a freed one before a new one; slot 4
// becomes handle 5 with the bitmap bit set. The recount finds the bitmap through its handle, so it
// has to come after the bitmap is stored.
handle shared_graphics_driver::append_bitmap(std::unique_ptr<bitmap> b) {
    const std::size_t slot = bitmap_slots.take(bitmaps.size());
    if (slot == bitmaps.size()) {
        bitmaps.push_back(std::move(b));
    } else {
        bitmaps[slot] = std::move(b);
    }
    const handle h = static_cast<handle>(slot + 1) | bitmap_handle_bit;
    recount_bitmap(h);
    return h;
}

// Works as append_bitmap does, without the bit that marks bitmaps. The object is charged with what
// it holds now, so one that is filled later needs another recount then.
handle shared_graphics_driver::append_graphics_object(std::unique_ptr<graphics_object> object) {
    const std::size_t slot = object_slots.take(objects.size());
    if (slot == objects.size()) {
        objects.push_back(std::move(object));
    } else {
        objects[slot] = std::move(object);
    }
    const handle h = static_cast<handle>(slot + 1);
    recount_object(h);
    return h;
}

// False means that the handle lies outside the table. A slot already emptied still gives true, and
// nothing is done to it.
bool shared_graphics_driver::delete_graphics_object(handle h) {
    if (h == 0 || h > objects.size()) {
        return false;
    }
    // Framebuffers do not own their attachments: a drawable's destruction makes those that
    // attach it forget it.
    std::unique_ptr<graphics_object> gone = std::move(objects[h - 1]);
    // The test keeps a second destroy of one handle from listing the slot as free twice, which
    // would later give two objects the same handle. on_object_destroyed receives an object that is
    // out of the table but still alive; it is destroyed when the function returns.
    if (gone) {
        storage_let_go = true;
        on_object_destroyed(gone.get());
        object_slots.count(h - 1, 0, bytes_in_use);
        object_slots.free.push(h - 1);
    }
    return true;
}

// Builds an orthographic matrix, column by column, that maps x from 0 to w onto -1 to 1. A bitmap
// target has y = 0 at the top and the OpenGL screen has it at the bottom. For a 200x100 bitmap the
// scales are 0.01 and -0.02 and the offsets -1 and 1, so the point (50, 25) lands at (-0.5, 0.5).
void shared_graphics_driver::update_projection(vec2 size) {
    const float w = static_cast<float>(size.x);
    const float h = static_cast<float>(size.y);
    const bool bitmap_target = current_bitmap || backend != backend_opengl;
    const float bottom = bitmap_target ? h : 0.0f;
    const float top = bitmap_target ? 0.0f : h;
    std::fill(std::begin(projection), std::end(projection), 0.0f);
    projection[0] = 2.0f / w;
    projection[5] = 2.0f / (top - bottom);
    projection[10] = -1.0f;
    projection[12] = -w / w;
    projection[13] = -(top + bottom) / (top - bottom);
    projection[14] = -0.0f;
    projection[15] = 1.0f;
}

// The projection depends on the viewport's size alone; its position plays no part here.
void shared_graphics_driver::set_viewport(const rect &viewport) {
    update_projection(viewport.size);
}

// Uploads pixels by one of two routes: 12-bit bitmaps with data are converted into a temporary
// array first, and the others go to the texture as they came. In both, the source size is checked
// before the data is read, and prepare_upload runs before the texture is written.
void shared_graphics_driver::update_bitmap(handle bitmap_handle, std::size_t size, vec2 offset, vec2 dimensions,
    const void *data, std::uint64_t pixels_per_line) {
    bitmap *b = get_bitmap(bitmap_handle);
    if (!b) {
        return;
    }
    const bool gles = is_gles();
    const bitmap_format f = bitmap_upload_format(b->bits_per_pixel, gles);
    const std::int32_t w = dimensions.x;
    const std::int32_t h = dimensions.y;
    const std::uint32_t at[3] = {static_cast<std::uint32_t>(offset.x), static_cast<std::uint32_t>(offset.y), 0};
    const std::uint32_t extent[3] = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 0};

    if (b->bits_per_pixel == 12 && data && w > 0 && h > 0) {
        // Words 0x0RGB become 0xRGBF: red, green and blue in the upper nibbles, opaque alpha.
        const std::uint64_t line = pixels_per_line ? pixels_per_line : static_cast<std::uint64_t>(w);
        // The largest row length let through is 2^63 - 2, for which 2 * line + 3 is exactly the
        // largest 64-bit number. The rounding to a pitch below therefore cannot wrap.
        if (pixels_per_line >= (1ULL << 63) - 1) {
            LOG_ERROR(driver_graphics, "Invalid RGB444 bitmap upload");
            return;
        }
        // Source rows start at multiples of 4 bytes: 3 pixels take 6 bytes and are padded to 8.
        // Two such rows need 8 + 6 = 14 bytes, as the last one is not padded.
        const std::uint64_t pitch = (2 * line + 3) / 4 * 4;
        const std::uint64_t needed = (static_cast<std::uint64_t>(h) - 1) * pitch + 2 * static_cast<std::uint64_t>(w);
        // The first half finds out whether the product in `needed` has wrapped, in which case the
        // comparison with the size would mean nothing. The pitch is tested for 0 before it
        // divides.
        if ((pitch && (static_cast<std::uint64_t>(h) - 1) > (std::numeric_limits<std::uint64_t>::max() - 2 * w) / pitch) ||
            size < needed) {
            LOG_ERROR(driver_graphics, "Invalid RGB444 bitmap upload");
            return;
        }
        // An even number of words makes each converted row a multiple of 4 bytes, matching the
        // alignment of 4 passed to update_data. A width of 3 gives rows of 4 words, and the same
        // figure is passed as the row length.
        const std::size_t row_words = (static_cast<std::size_t>(w) + 1) / 2 * 2;
        std::vector<std::uint16_t> converted(row_words * static_cast<std::size_t>(h), 0);
        const auto *source = static_cast<const std::uint8_t *>(data);
        for (std::int32_t y = 0; y < h; y++) {
            for (std::int32_t x = 0; x < w; x++) {
                const std::uint8_t *p = source + static_cast<std::size_t>(y) * pitch + 2 * static_cast<std::size_t>(x);
                // The word is put together from its bytes, low byte first, so neither the
                // alignment of the source nor the host's byte order matters.
                const std::uint16_t word = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
                // For example, 0x0A5C becomes 0xA5C0 and then 0xA5CF: red A, green 5, blue C,
                // alpha F.
                converted[static_cast<std::size_t>(y) * row_words + x] = static_cast<std::uint16_t>((word << 4) | 0xF);
            }
        }
        b->prepare_upload(this, offset, dimensions);
        b->tex->update_data(this, 0, at, extent, row_words, texture_format_rgba, texture_data_type_ushort_4444,
            converted.data(), converted.size() * 2, 4);
        // The converted words have their channels in the usual places, so the shifted order that
        // make_bitmap_texture set has to be undone here.
        b->tex->set_swizzle(swizzle_red, swizzle_green, swizzle_blue, swizzle_alpha);
        return;
    }

    // The size is checked before anything is read: a size of 0 (not known) reads nothing.
    if (data && w > 0 && h > 0) {
        const std::size_t needed = uncompressed_image_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
            1, f.format, f.data_type, pixels_per_line, 4);
        if (size < needed) {
            LOG_ERROR(driver_graphics, "Bitmap upload of {}x{} needs {} bytes, got {}", w, h, needed, size);
            return;
        }
    }
    // Without data no pixels are brought, so the colour must not be marked as defined.
    if (data) {
        b->prepare_upload(this, offset, dimensions);
    }
    b->tex->update_data(this, 0, at, extent, pixels_per_line, f.format, f.data_type, data, size, 4);
    // Sets how shaders see the stored channels. One-channel bitmaps repeat their value in all
    // four, 16-bit ones read as opaque, and 24-bit ones on GLES get red and blue swapped back. The
    // 12-bit case is reached only when there was nothing to convert, and keeps the order for raw
    // words.
    switch (b->bits_per_pixel) {
    case 12:
        b->tex->set_swizzle(swizzle_green, swizzle_blue, swizzle_alpha, swizzle_one);
        break;
    case 8:
        b->tex->set_swizzle(swizzle_red, swizzle_red, swizzle_red, swizzle_red);
        break;
    case 16:
        b->tex->set_swizzle(swizzle_red, swizzle_green, swizzle_blue, swizzle_one);
        break;
    case 24:
        if (gles) {
            b->tex->set_swizzle(swizzle_blue, swizzle_green, swizzle_red, swizzle_one);
        }
        break;
    default:
        break;
    }
}

// Opcodes not listed here end in the default case with status -1, so a backend that has further
// opcodes must take them before it passes a command on to this function.
void shared_graphics_driver::dispatch(graphics_command &command) {
    switch (command.opcode) {
    case opcode_set_swapchain_size:
        handle_set_swapchain_size(command);
        break;
    case opcode_set_ortho_size:
        handle_set_ortho_size(command);
        break;
    case opcode_create_bitmap:
        handle_create_bitmap(command);
        break;
    case opcode_destroy_bitmap:
        handle_destroy_bitmap(command);
        break;
    case opcode_bind_bitmap:
        handle_bind_bitmap(command);
        break;
    case opcode_set_brush_colour:
        handle_set_brush_colour(command);
        break;
    case opcode_update_bitmap:
        handle_update_bitmap(command);
        break;
    case opcode_update_texture:
        handle_update_texture(command);
        break;
    case opcode_resize_bitmap:
        handle_resize_bitmap(command);
        break;
    case opcode_read_bitmap:
        handle_read_bitmap(command);
        break;
    case opcode_create_shader_module:
        handle_create_shader_module(command);
        break;
    case opcode_create_shader_program:
        handle_create_shader_program(command);
        break;
    case opcode_create_renderbuffer:
        handle_create_renderbuffer(command);
        break;
    case opcode_create_framebuffer:
        handle_create_framebuffer(command);
        break;
    case opcode_create_texture:
        handle_create_texture(command);
        break;
    case opcode_create_buffer:
        handle_create_buffer(command);
        break;
    case opcode_destroy_object:
        delete_graphics_object(read_payload<payload::handle_arg>(command).object);
        break;
    // These five share a handler because their payloads begin alike, with the handle of the
    // texture to change.
    case opcode_set_texture_filter:
    case opcode_set_texture_wrap:
    case opcode_generate_mipmap:
    case opcode_set_texture_max_mip:
    case opcode_set_swizzle:
        handle_texture_setting(command);
        break;
    case opcode_use_program:
        handle_use_program(command);
        break;
    case opcode_bind_texture:
        handle_bind_texture(command);
        break;
    case opcode_update_buffer_data:
        handle_update_buffer_data(command);
        break;
    case opcode_create_input_descriptors:
        handle_create_input_descriptors(command);
        break;
    case opcode_set_framebuffer_color_buffer:
        handle_set_framebuffer_color_buffer(command);
        break;
    case opcode_set_framebuffer_depth_stencil_buffer:
        handle_set_framebuffer_depth_stencil_buffer(command);
        break;
    case opcode_copy_objects:
        handle_copy_objects(command);
        break;
    default:
        LOG_ERROR(driver_graphics, "Unimplemented opcode {} for graphics driver", command.opcode);
        // Whoever waits on it would otherwise wait for good.
        complete(command.status, -1);
        break;
    }
}

void shared_graphics_driver::handle_set_swapchain_size(graphics_command &command) {
    const vec2 size = read_payload<payload::size_arg>(command).size;
    swapchain_size = size;
    // While a bitmap is bound, target_size belongs to that bitmap and must not follow the screen.
    if (!current_bitmap) {
        target_size.y = size.y;
    }
    update_projection(size);
}

// The height given counts for a bitmap target only; the screen keeps the swapchain's height. A
// size of 320x200 with a 640x480 swapchain gives a projection of 320x480 on the screen and 320x200
// on a bitmap.
void shared_graphics_driver::handle_set_ortho_size(graphics_command &command) {
    const vec2 size = read_payload<payload::size_arg>(command).size;
    const bool bitmap_target = current_bitmap || backend != backend_opengl;
    update_projection(vec2(size.x, bitmap_target ? size.y : swapchain_size.y));
}

void shared_graphics_driver::handle_create_bitmap(graphics_command &command) {
    const auto p = read_payload<payload::create_bitmap>(command);
    // The spare is taken only if size, depth and depth-stencil bits all agree, since its textures
    // are used as they are. This saves making two textures when bitmaps of one size are destroyed
    // and created in turn.
    const bool reused = spare_bitmap && spare_bitmap->tex->get_size() == p.size &&
                        spare_bitmap->bits_per_pixel == static_cast<std::int32_t>(p.bits_per_pixel) &&
                        spare_bitmap->depth_stencil_bits == static_cast<std::int32_t>(p.depth_stencil_bits);
    // A kept bitmap taken again is counted already and was admitted at its size.
    if (!reused &&
        !admits("bitmap", p.size, bitmap::host_bytes_for(p.size, static_cast<std::int32_t>(p.bits_per_pixel), is_gles()))) {
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
        return;
    }
    std::unique_ptr<bitmap> b;
    if (reused) {
        b = std::move(spare_bitmap);
        // The bytes move from the spare's count to the slot that append_bitmap charges; left here,
        // they would be counted twice.
        spare_bytes = 0;
        b->reset_for_reuse(this);
    } else {
        b = std::make_unique<bitmap>(this, p.size, static_cast<std::int32_t>(p.bits_per_pixel),
            static_cast<std::int32_t>(p.depth_stencil_bits));
    }
    const handle h = append_bitmap(std::move(b));
    // The handle is written before the status is completed, because whoever waits on the status
    // may read the handle as soon as it changes.
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

// Destroying a bitmap a second time, while its slot is still empty, is ignored without a log line;
// a handle that could not name a bitmap is logged.
void shared_graphics_driver::handle_destroy_bitmap(graphics_command &command) {
    const handle h = read_payload<payload::handle_arg>(command).object;
    const handle index = h & ~bitmap_handle_bit;
    if (!(h & bitmap_handle_bit) || index == 0 || index > bitmaps.size()) {
        LOG_ERROR(driver_graphics, "Invalid bitmap handle to destroy");
        return;
    }
    if (!bitmaps[index - 1]) {
        return;
    }
    if (current_bitmap == bitmaps[index - 1].get()) {
        // The target goes with it: drawing falls back to the screen until another is bound.
        current_bitmap = nullptr;
        target_size = swapchain_size;
    }
    std::unique_ptr<bitmap> gone = std::move(bitmaps[index - 1]);
    // A bitmap with its framebuffer and depth-stencil texture is the costly kind to make again, so
    // it is kept as the one spare. One that lacks them is destroyed at once.
    if (gone->fb && gone->depth_stencil_texture) {
        // The earlier spare has to be released first, since that sets spare_bytes to 0 and would
        // otherwise wipe the new count. The new bytes are read before the bitmap is moved away.
        release_spare_bitmap();
        spare_bytes = gone->host_bytes();
        spare_bitmap = std::move(gone);
    } else {
        gone.reset();
        storage_let_go = true;
    }
    // The slot's charge goes to 0 in both cases; a bitmap kept as the spare is counted by
    // spare_bytes from here on.
    bitmap_slots.count(index - 1, 0, bytes_in_use);
    bitmap_slots.free.push(index - 1);
}

// Chooses the drawing target: handle 0 is the screen, and another handle is a bitmap, with a
// second one to read from if wanted. An invalid draw handle leaves the present target in place.
void shared_graphics_driver::handle_bind_bitmap(graphics_command &command) {
    const auto p = read_payload<payload::bind_bitmap>(command);
    if (p.draw_bitmap == 0) {
        current_bitmap = nullptr;
        target_size = swapchain_size;
        bind_swapchain_framebuffer();
        return;
    }
    bitmap *draw = get_bitmap(p.draw_bitmap);
    if (!draw) {
        LOG_ERROR(driver_graphics, "Bitmap handle invalid to be binded");
        return;
    }
    if (!draw->fb) {
        draw->init_fb(this);
    }
    // A read handle of 0, one equal to the draw handle or one that names no bitmap gives null, and
    // the drawing bitmap's framebuffer is then bound for reading as well.
    bitmap *read = p.read_bitmap != 0 && p.read_bitmap != p.draw_bitmap ? get_bitmap(p.read_bitmap) : nullptr;
    if (read) {
        if (!read->fb) {
            read->init_fb(this);
        }
        read->fb->bind(this, framebuffer_read);
        draw->fb->bind(this, framebuffer_draw);
    } else {
        draw->fb->bind(this, framebuffer_draw_read);
    }
    // Must be set before set_viewport, because the projection's direction in y depends on whether
    // a bitmap is the target.
    current_bitmap = draw;
    target_size = draw->tex->get_size();
    set_viewport(rect(vec2(0, 0), target_size));
}

void shared_graphics_driver::handle_set_brush_colour(graphics_command &command) {
    // The components are turned into floats without scaling, so 255 is stored as 255.0.
    const auto p = read_payload<payload::set_brush_colour>(command);
    brush_colour[0] = static_cast<float>(p.r);
    brush_colour[1] = static_cast<float>(p.g);
    brush_colour[2] = static_cast<float>(p.b);
    brush_colour[3] = static_cast<float>(p.a);
}

void shared_graphics_driver::handle_update_bitmap(graphics_command &command) {
    const auto p = read_payload<payload::update_bitmap>(command);
    update_bitmap(p.bitmap, p.size, p.offset, p.dimensions, p.data, p.pixels_per_line);
}

void shared_graphics_driver::handle_update_texture(graphics_command &command) {
    const auto p = read_payload<payload::update_texture>(command);
    texture *t = get_object<texture>(p.texture, object_kind::texture);
    if (!t) {
        return;
    }
    t->update_data(this, p.level, p.offset, p.dimensions, p.pixels_per_line, p.format, p.data_type, p.data, p.size,
        p.alignment);
}

void shared_graphics_driver::handle_resize_bitmap(graphics_command &command) {
    const auto p = read_payload<payload::resize_bitmap>(command);
    bitmap *b = get_bitmap(p.bitmap);
    if (!b) {
        LOG_ERROR(driver_graphics, "Bitmap handle invalid to be binded");
        return;
    }
    // A refused size leaves the bitmap as it was.
    const std::size_t slot = (p.bitmap & ~bitmap_handle_bit) - 1;
    // The bitmap's present charge is credited, as its textures are replaced: going from 30 MiB to
    // 40 MiB needs 10 MiB free and not 40. The slot can be indexed directly because get_bitmap has
    // accepted the handle.
    if (!admits("bitmap", p.new_size, bitmap::host_bytes_for(p.new_size, b->bits_per_pixel, is_gles()),
            bitmap_slots.counted[slot])) {
        return;
    }
    b->resize(this, p.new_size);
    storage_let_go = true;
    recount_bitmap(p.bitmap);
}

// Answers 1 for success and 0 for failure, unlike the creating commands, which answer 0 and -1.
// The paths that give up complete the status as well, so a waiting producer is released.
void shared_graphics_driver::handle_read_bitmap(graphics_command &command) {
    const auto p = read_payload<payload::read_bitmap>(command);
    bitmap *b = get_bitmap(p.bitmap);
    if (!b) {
        complete(command.status, 0);
        return;
    }
    std::uint16_t format = texture_format_rgba;
    std::uint16_t data_type = texture_data_type_ubyte;
    // Depths 8, 24 and 32 are all read as RGBA bytes, the format set above. Only 12 and 16 bits
    // use packed words, and the BGRA form changes the channel order.
    switch (p.bits_per_pixel) {
    case 8:
    case 24:
    case 32:
        break;
    case 12:
        format = texture_format_rgba4;
        data_type = texture_data_type_ushort_4444;
        break;
    case 16:
        format = texture_format_rgb;
        data_type = texture_data_type_ushort_565;
        break;
    case read_bitmap_bgra32:
        format = texture_format_bgra;
        break;
    default:
        LOG_ERROR(driver_graphics, "Unsupported BPP type to read format from (value={})", p.bits_per_pixel);
        complete(command.status, 0);
        return;
    }
    if (!p.destination) {
        complete(command.status, 0);
        return;
    }
    const bool bgra = p.bits_per_pixel == read_bitmap_bgra32;
    // A row length of 0 means rows without gaps. For a width of 100 the packed row is 400 bytes:
    // 512 is accepted, 396 is too short, and 402 is refused because it is not a whole number of
    // 4-byte pixels.
    const std::uint64_t packed = static_cast<std::uint64_t>(std::max(p.size.x, 0)) * 4;
    const std::uint64_t row_bytes = p.row_bytes ? p.row_bytes : packed;
    // A row length or flags may be given for BGRA reads only, since the other route has no
    // parameter to pass them on. Flag bits outside the two known ones are refused rather than
    // ignored.
    if ((!bgra && (p.row_bytes || p.flags)) || row_bytes < packed || row_bytes % 4 ||
        row_bytes / 4 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
        (p.flags & ~std::uint64_t{read_bitmap_top_row_first | read_bitmap_opaque})) {
        LOG_ERROR(driver_graphics, "Bitmap read with a row length or layout it cannot give (row bytes {}, flags {})",
            p.row_bytes, p.flags);
        complete(command.status, 0);
        return;
    }
    // Reading needs a framebuffer. If the colour was still undefined, init_fb clears it, so a
    // bitmap never written to reads as zeros.
    if (!b->fb) {
        b->init_fb(this);
    }
    b->fb->bind(this, framebuffer_draw_read);
    const bool ok = bgra ? b->fb->read_bgra_rows(this, p.position, p.size, static_cast<std::uint8_t *>(p.destination),
                               static_cast<std::size_t>(row_bytes), p.flags & read_bitmap_top_row_first,
                               p.flags & read_bitmap_opaque)
                         : b->fb->read(format, data_type, p.position, p.size, p.destination);
    b->fb->unbind(this);
    complete(command.status, ok ? 1 : 0);
}

void shared_graphics_driver::handle_create_shader_module(graphics_command &command) {
    const auto p = read_payload<payload::create_shader_module>(command);
    auto module = make_shader_module(this);
    // The null test comes first so that compile is not called on a missing module. A module that
    // does not compile is destroyed on return and takes no slot in the table.
    if (!module || !module->compile(this, static_cast<const char *>(p.data), p.size, static_cast<std::uint32_t>(p.type),
                       p.info_log)) {
        LOG_ERROR(driver_graphics, "Fail to create shader module!");
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
        return;
    }
    const handle h = append_graphics_object(std::move(module));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_create_shader_program(graphics_command &command) {
    const auto p = read_payload<payload::create_shader_program>(command);
    auto program = make_shader_program(this);
    // A handle that names nothing gives a null module, which link receives as it is and has to
    // judge. The modules stay in the table with their own handles; the program does not take them
    // over.
    auto *vertex = get_object<shader_module>(p.vertex_module, object_kind::shader_module);
    auto *fragment = get_object<shader_module>(p.fragment_module, object_kind::shader_module);
    if (!program || !program->link(this, vertex, fragment, p.link_info)) {
        LOG_ERROR(driver_graphics, "Fail to create shader program!");
        complete(command.status, -1);
        return;
    }
    // The metadata is copied while `program` still points to the object; the pointer is null once
    // it has been moved into the table.
    if (p.metadata_out) {
        *p.metadata_out = program->get_metadata();
    }
    const handle h = append_graphics_object(std::move(program));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_create_renderbuffer(graphics_command &command) {
    const auto p = read_payload<payload::create_renderbuffer>(command);
    const auto format = static_cast<std::uint16_t>(p.format);
    // Negative sides are turned to 0 for the estimate only, since a cast would make them huge.
    // admits gets the size as it came and refuses it there.
    const std::uint64_t bytes =
        image_host_bytes(format, static_cast<std::uint64_t>(std::max(p.size.x, 0)), static_cast<std::uint64_t>(std::max(p.size.y, 0)), 1);
    // An existing renderbuffer gets new storage under the same handle, with its present bytes
    // credited. If it is refused, it keeps the storage it has.
    if (p.existing) {
        auto *r = get_object<renderbuffer>(p.existing, object_kind::renderbuffer);
        if (r && admits("renderbuffer", p.size, bytes, r->host_bytes())) {
            r->create(this, p.size, format);
            recount_object(p.existing);
        }
        return;
    }
    auto r = make_renderbuffer(this);
    if (!r || !admits("renderbuffer", p.size, bytes)) {
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
        return;
    }
    r->create(this, p.size, format);
    const handle h = append_graphics_object(std::move(r));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

// The attachments are all resolved before the framebuffer is made, so a bad handle fails the
// command with nothing created. The framebuffer does not own them; the drawable's record of its
// users keeps the two in step.
void shared_graphics_driver::handle_create_framebuffer(graphics_command &command) {
    const auto p = read_payload<payload::create_framebuffer>(command);
    const auto fail = [&] {
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
    };
    // An attachment must be a texture or a renderbuffer.
    const auto resolve = [&](handle h, drawable *&out) {
        graphics_object *object = get_graphics_object(h);
        if (!object) {
            LOG_ERROR(driver_graphics, "Framebuffer attachment handle {} names nothing", h);
            return false;
        }
        if (object->kind() != object_kind::texture && object->kind() != object_kind::renderbuffer) {
            LOG_ERROR(driver_graphics, "Handle {} names a {}, not a texture or renderbuffer", h,
                object_kind_name(object->kind()));
            return false;
        }
        out = static_cast<drawable *>(object);
        return true;
    };
    std::vector<drawable *> colours;
    std::vector<std::int32_t> faces;
    // A colour handle of 0 fails here, because resolve finds no object for it, while 0 for depth
    // or stencil below means no attachment. The two vectors grow together, and without an array of
    // faces the face is 0.
    for (std::uint64_t i = 0; i < p.color_count; i++) {
        drawable *d = nullptr;
        if (!resolve(p.color_buffers[i], d)) {
            fail();
            return;
        }
        colours.push_back(d);
        faces.push_back(p.color_face_indices ? p.color_face_indices[i] : 0);
    }
    drawable *depth = nullptr;
    drawable *stencil = nullptr;
    if ((p.depth_buffer && !resolve(p.depth_buffer, depth)) || (p.stencil_buffer && !resolve(p.stencil_buffer, stencil))) {
        fail();
        return;
    }
    // Attaching leaves the colour images as they are: a texture drawn or uploaded into before
    // keeps its pixels.
    auto fb = make_framebuffer(this, colours, faces, depth, static_cast<std::int32_t>(p.depth_face_index), stencil,
        static_cast<std::int32_t>(p.stencil_face_index), false);
    if (!fb) {
        fail();
        return;
    }
    const handle h = append_graphics_object(std::move(fb));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_create_texture(graphics_command &command) {
    const auto p = read_payload<payload::create_texture>(command);
    const auto fail = [&] {
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
    };
    // The limits hold before anything is made; a compressed image counts the bytes it brings.
    const vec2 extent(static_cast<std::int32_t>(std::min<std::uint32_t>(p.texture_size[0], 0x7FFFFFFF)),
        static_cast<std::int32_t>(std::min<std::uint32_t>(p.texture_size[1], 0x7FFFFFFF)));
    // The sides a texture does not have count as one: the height for one dimension, the depth for
    // one and two. A three-dimensional 64x64x16 texture at 4 bytes a pixel counts 262144 bytes.
    const std::uint64_t bytes = p.data_type == texture_data_type_compressed
                                    ? p.size
                                    : image_host_bytes(p.internal_format, p.texture_size[0],
                                          p.dimension == 1 ? 1 : p.texture_size[1], p.dimension == 3 ? p.texture_size[2] : 1);
    // Shared by the two routes below, so that a texture made again takes the same parameters as a
    // new one.
    const auto create = [&](texture *t) {
        return t->create(this, p.dimension, p.level, p.texture_size, p.internal_format, p.format, p.data_type, p.data,
            p.size, p.pixels_per_line, static_cast<std::uint32_t>(p.alignment));
    };
    if (p.existing) {
        texture *t = get_object<texture>(p.existing, object_kind::texture);
        if (!t) {
            LOG_ERROR(driver_graphics, "Texture object with handle {} does not exist!", p.existing);
            fail();
            return;
        }
        const bool made = admits("texture", extent, bytes, t->host_bytes()) && create(t);
        // Done even when the creation failed, since the attempt may already have let go of the old
        // storage; the recount then charges whatever the texture holds now.
        storage_let_go = true;
        recount_object(p.existing);
        if (!made) {
            fail();
            return;
        }
        complete(command.status, 0);
        return;
    }
    auto t = make_texture(this);
    // The order keeps a refused texture from taking storage: create runs only after admits has
    // agreed. A failure leaves `t` to be destroyed on return, before it has a handle.
    if (!t || !admits("texture", extent, bytes) || !create(t.get())) {
        fail();
        return;
    }
    const handle h = append_graphics_object(std::move(t));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_create_buffer(graphics_command &command) {
    const auto p = read_payload<payload::create_buffer>(command);
    const auto usage = static_cast<std::uint16_t>(p.usage_hint);
    if (p.existing) {
        auto *b = get_object<buffer>(p.existing, object_kind::buffer);
        // A buffer has no sides, so the size is given as 0x0 and just its bytes are judged. The
        // old contents are credited because create replaces them.
        if (b && admits("buffer", vec2(0, 0), p.size, b->host_bytes())) {
            b->create(this, p.data, p.size, usage);
            storage_let_go = true;
            recount_object(p.existing);
        }
        return;
    }
    auto b = make_buffer(this);
    if (!b || !admits("buffer", vec2(0, 0), p.size)) {
        if (p.result_handle) {
            *p.result_handle = 0;
        }
        complete(command.status, -1);
        return;
    }
    b->create(this, p.data, p.size, usage);
    const handle h = append_graphics_object(std::move(b));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_create_input_descriptors(graphics_command &command) {
    const auto p = read_payload<payload::create_input_descriptors>(command);
    const auto *descriptors = reinterpret_cast<const input_descriptor *>(p.descriptors);
    const auto count = static_cast<std::uint32_t>(p.count);
    // An existing layout is changed in place and keeps its handle, so users of the handle see the
    // new descriptors.
    if (p.existing) {
        if (auto *d = get_object<input_descriptors>(p.existing, object_kind::input_descriptors)) {
            d->modify(this, descriptors, count);
        }
        return;
    }
    auto d = make_input_descriptors(this);
    if (!d) {
        complete(command.status, -1);
        return;
    }
    d->modify(this, descriptors, count);
    const handle h = append_graphics_object(std::move(d));
    if (p.result_handle) {
        *p.result_handle = h;
    }
    complete(command.status, 0);
}

void shared_graphics_driver::handle_texture_setting(graphics_command &command) {
    // The payload is read first for the handle alone, which the settings have in common, and once
    // more below in the form that belongs to the opcode. This works only as long as the handle
    // stays the first field of each form.
    const handle h = read_payload<payload::handle_arg>(command).object;
    texture *t = get_target_texture(h);
    if (!t) {
        return;
    }
    switch (command.opcode) {
    case opcode_set_texture_filter: {
        const auto p = read_payload<payload::set_texture_filter>(command);
        t->set_filter(p.is_min != 0, static_cast<std::uint16_t>(p.filter));
        break;
    }
    case opcode_set_texture_wrap: {
        const auto p = read_payload<payload::set_texture_wrap>(command);
        t->set_wrap(static_cast<std::uint16_t>(p.direction), static_cast<std::uint16_t>(p.mode));
        break;
    }
    case opcode_generate_mipmap:
        t->generate_mipmap();
        // The levels made take memory too.
        if (h & bitmap_handle_bit) {
            recount_bitmap(h);
        } else {
            recount_object(h);
        }
        break;
    case opcode_set_texture_max_mip:
        t->set_max_mip(static_cast<std::uint32_t>(read_payload<payload::handle_word>(command).value));
        break;
    case opcode_set_swizzle: {
        const auto p = read_payload<payload::set_swizzle>(command);
        t->set_swizzle(static_cast<std::uint16_t>(p.r), static_cast<std::uint16_t>(p.g), static_cast<std::uint16_t>(p.b),
            static_cast<std::uint16_t>(p.a));
        break;
    }
    default:
        break;
    }
}

void shared_graphics_driver::handle_use_program(graphics_command &command) {
    graphics_object *object = get_graphics_object(read_payload<payload::handle_arg>(command).object);
    if (!object) {
        return;
    }
    // A program is selected; a drawable, buffer or framebuffer given here is unbound; modules
    // and vertex layouts have nothing to do.
    switch (object->kind()) {
    case object_kind::shader_program:
        static_cast<shader_program *>(object)->use(this);
        break;
    case object_kind::texture:
    case object_kind::renderbuffer:
        static_cast<drawable *>(object)->unbind(this);
        break;
    case object_kind::buffer:
        static_cast<buffer *>(object)->unbind(this);
        break;
    case object_kind::framebuffer:
        static_cast<framebuffer *>(object)->unbind(this);
        break;
    default:
        break;
    }
}

void shared_graphics_driver::handle_bind_texture(graphics_command &command) {
    const auto p = read_payload<payload::handle_word>(command);
    // Object 0 empties the texture unit. A handle that names no texture or bitmap leaves the unit
    // as it was.
    if (p.object == 0) {
        unbind_texture_unit(static_cast<std::int32_t>(p.value));
    } else if (texture *t = get_target_texture(p.object)) {
        t->bind(this, static_cast<std::int32_t>(p.value));
    }
}

void shared_graphics_driver::handle_update_buffer_data(graphics_command &command) {
    const auto p = read_payload<payload::update_buffer_data>(command);
    auto *b = get_object<buffer>(p.buffer, object_kind::buffer);
    if (!b) {
        return;
    }
    // An update past the end grows the buffer: the grown size must fit as a new one would.
    const std::uint64_t end = p.offset + p.size;
    // The first test catches an offset and size whose sum wraps past 64 bits. For a buffer holding
    // 100 bytes, 40 bytes at offset 80 end at 120, so a size of 120 is admitted with 100 credited.
    // An update that ends within the buffer needs no admission.
    if (end < p.offset || (end > b->host_bytes() && !admits("buffer", vec2(0, 0), end, b->host_bytes()))) {
        return;
    }
    // Past the end the buffer's storage is replaced by a larger one.
    storage_let_go = storage_let_go || end > b->host_bytes();
    b->update_data(this, p.data, p.offset, p.size);
    recount_object(p.buffer);
}

namespace {

// A drawable for an attachment command: 0 is none; anything else must be a texture or a
// renderbuffer.
bool attachment_of(shared_graphics_driver *driver, handle h, drawable *&out) {
    out = nullptr;
    // Handle 0 succeeds with a null drawable, which the callers pass on to take the attachment
    // away. False, in contrast, stops the command before the framebuffer is touched.
    if (h == 0) {
        return true;
    }
    graphics_object *object = driver->get_graphics_object(h);
    if (!object) {
        return false;
    }
    if (object->kind() != object_kind::texture && object->kind() != object_kind::renderbuffer) {
        LOG_ERROR(driver_graphics, "Handle {} names a {}, not a texture or renderbuffer", h,
            object_kind_name(object->kind()));
        return false;
    }
    out = static_cast<drawable *>(object);
    return true;
}

} // namespace

void shared_graphics_driver::handle_set_framebuffer_color_buffer(graphics_command &command) {
    const auto p = read_payload<payload::set_framebuffer_color_buffer>(command);
    auto *fb = get_object<framebuffer>(p.framebuffer, object_kind::framebuffer);
    drawable *d = nullptr;
    if (!fb || !attachment_of(this, p.buffer, d)) {
        return;
    }
    // GL changes the attachments of whichever framebuffer is bound, so this one must be bound
    // before the attachment is set.
    fb->bind(this, framebuffer_draw_read);
    fb->set_color_buffer(d, static_cast<std::int32_t>(p.face_index), static_cast<std::int32_t>(p.attachment_index));
    fb->unbind(this);
}

void shared_graphics_driver::handle_set_framebuffer_depth_stencil_buffer(graphics_command &command) {
    const auto p = read_payload<payload::set_framebuffer_depth_stencil_buffer>(command);
    auto *fb = get_object<framebuffer>(p.framebuffer, object_kind::framebuffer);
    drawable *depth = nullptr;
    drawable *stencil = nullptr;
    // Both handles are resolved before anything is changed, so a bad stencil handle cannot leave
    // the framebuffer with a new depth attachment and the old stencil one.
    if (!fb || !attachment_of(this, p.depth_buffer, depth) || !attachment_of(this, p.stencil_buffer, stencil)) {
        return;
    }
    fb->bind(this, framebuffer_draw_read);
    fb->set_depth_stencil_buffer(depth, stencil, static_cast<std::int32_t>(p.depth_face_index),
        static_cast<std::int32_t>(p.stencil_face_index));
    fb->unbind(this);
}

// Copies one object, making the destination first if its handle is 0 and writing the new handle
// into the entry for the producer to find. `ok` is only ever turned to false here, so it gathers
// the failures of a whole run of entries.
void shared_graphics_driver::copy_object(copy_entry &entry, bool &ok) {
    if (entry.kind == copy_bitmap) {
        bitmap *source = get_bitmap(entry.source);
        if (!source) {
            ok = false;
            return;
        }
        if (entry.destination == 0) {
            const vec2 size = source->tex->get_size();
            if (!admits("bitmap", size, bitmap::host_bytes_for(size, source->bits_per_pixel, is_gles()))) {
                ok = false;
                return;
            }
            // `source` stays valid although the table may grow here, because the table holds
            // pointers and the bitmaps themselves do not move.
            entry.destination = append_bitmap(
                std::make_unique<bitmap>(this, size, source->bits_per_pixel, source->depth_stencil_bits));
        }
        bitmap *destination = get_bitmap(entry.destination);
        if (!destination || !destination->copy_from(this, source)) {
            ok = false;
        }
        recount_bitmap(entry.destination);
        return;
    }
    // A kind that is neither bitmap, texture nor renderbuffer is treated as a buffer. The handles
    // are checked against the kind chosen here, so a mismatch is refused before the casts below.
    const object_kind kind = entry.kind == copy_texture        ? object_kind::texture
                             : entry.kind == copy_renderbuffer ? object_kind::renderbuffer
                                                               : object_kind::buffer;
    graphics_object *source = object_of_kind(entry.source, kind);
    if (!source) {
        ok = false;
        return;
    }
    // The new object goes into the table empty and gets its storage from copy_from, so the charge
    // made when it is appended is corrected by the recount after the copy.
    if (entry.destination == 0) {
        std::unique_ptr<graphics_object> made;
        if (kind == object_kind::texture) {
            made = make_texture(this);
        } else if (kind == object_kind::renderbuffer) {
            made = make_renderbuffer(this);
        } else {
            made = make_buffer(this);
        }
        if (!made) {
            ok = false;
            return;
        }
        entry.destination = append_graphics_object(std::move(made));
    }
    graphics_object *destination = object_of_kind(entry.destination, kind);
    if (!destination) {
        ok = false;
        return;
    }
    bool copied = false;
    if (kind == object_kind::texture) {
        copied = static_cast<texture *>(destination)->copy_from(this, static_cast<texture *>(source));
    } else if (kind == object_kind::renderbuffer) {
        copied = static_cast<renderbuffer *>(destination)->copy_from(this, static_cast<renderbuffer *>(source));
    } else {
        copied = static_cast<buffer *>(destination)->copy_from(this, static_cast<buffer *>(source));
    }
    recount_object(entry.destination);
    ok = ok && copied;
}

void shared_graphics_driver::handle_copy_objects(graphics_command &command) {
    const auto p = read_payload<payload::copy_objects>(command);
    bool ok = true;
    // A failed entry does not stop the ones after it. The single status is 0 if all were copied
    // and -1 if one or more failed, without telling which.
    for (std::uint64_t i = 0; i < p.count; i++) {
        copy_object(p.entries[i], ok);
    }
    complete(command.status, ok ? 0 : -1);
}

} // namespace ulmaro::drivers
