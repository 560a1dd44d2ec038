/*
 * Keeps OpenGL ES objects under their names, tracks the state they need outside the driver, and
 * gives their driver handles back when they die. Buffers live in a map of their own; textures and
 * other objects share a table in which name N sits in slot N - 1. An object that loses its name
 * while something still holds it moves to the nameless list until its last holder lets go. Sampler
 * changes collect on a dirty list and go into the current context's command builder, so they are
 * applied before another context becomes current.
 */
#include "dispatch/libraries/gles_shared/gles_objects.h"

#include <utility>

#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gles_context.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/egl/egl_retirement.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_texture_2d = 0x0DE1;
constexpr std::uint32_t gl_texture_cube_map = 0x8513;
constexpr std::uint32_t gl_element_array_buffer = 0x8893;
constexpr std::uint32_t gl_unsigned_short = 0x1403;
constexpr std::uint32_t gl_linear = 0x2601;
constexpr std::uint32_t gl_nearest = 0x2600;
constexpr std::uint32_t gl_linear_mipmap_nearest = 0x2701;
// The driver's usage hint of GL_DYNAMIC_DRAW.
constexpr std::uint16_t dynamic_draw_hint = 0x404;

// The driver's filter code of a minification filter, or -1 for a value outside the table.
int min_filter_code(std::uint32_t filter) {
    switch (filter) {
    case 0x2601:  // GL_LINEAR
        return 0;
    case 0x2600:  // GL_NEAREST
        return 1;
    case 0x2700:  // GL_NEAREST_MIPMAP_NEAREST
        return 2;
    case 0x2702:  // GL_NEAREST_MIPMAP_LINEAR
        return 3;
    case 0x2701:  // GL_LINEAR_MIPMAP_NEAREST
        return 4;
    case 0x2703:  // GL_LINEAR_MIPMAP_LINEAR
        return 5;
    default:
        return -1;
    }
}

std::uint16_t wrap_code(std::uint32_t wrap) {
    switch (wrap) {
    case 0x8370:  // GL_MIRRORED_REPEAT
        return 2;
    case 0x2901:  // GL_REPEAT
        return 1;
    default:  // GL_CLAMP_TO_EDGE and anything else
        return 0;
    }
}

}  // namespace

void gles_driver_object::do_state(kernel::state_archive &) {}

void gles_driver_object::serialize_references(kernel::state_archive &) {}

bool gles_driver_object::restore(drivers::graphics_driver *) {
    return true;
}

// The answer follows the owner's current context, so it can change between two calls, and it is
// null without an owner or a current context. Callers test it before recording.
egl_context *gles_driver_object::context() const {
    return owner ? owner->current_context : nullptr;
}

// Runs after the derived destructor, which has by then retired the driver handle. The nameless
// list holds bare pointers, so the entry has to go here, or a reference could still lead to the
// dead object.
gles_driver_object::~gles_driver_object() {
    if (owner) {
        if (unnamed_at != not_unnamed) {
            owner->forget_unnamed(*this);
        }
        owner->uncharge(*this);
    }
}

gles_driver_texture::~gles_driver_texture() {
    // Off the dirty list first: the retirement may submit lists, which apply that list.
    dirty_link.unlink();
    // retire_texture reads kind, images and max_anisotropy, which still exist in this destructor's
    // body but would be gone by the time the base destructor runs.
    if (driver_handle && owner) {
        owner->retire_texture(*this);
    }
}

// The order of these calls is the layout of the archived state, so adding, dropping or moving one
// changes it. driver_handle and the dirty bits are not archived here.
void gles_driver_texture::do_state(kernel::state_archive &archive) {
    archive.raw(format);
    archive.raw(min_filter);
    archive.raw(mag_filter);
    archive.raw(wrap_s);
    archive.raw(wrap_t);
    archive.raw(max_anisotropy);
    archive.raw(scale);
    archive.raw(generate_mipmap);
    archive.raw(mipmaps_generated);
    archive.value(images);
    archive.value(size);
    archive.raw(kind);
}

// Returns 0 or a GL error code. The first bind to a known target fixes the kind: a texture first
// bound to GL_TEXTURE_2D answers gl_invalid_operation to a later GL_TEXTURE_CUBE_MAP and keeps its
// kind.
std::uint32_t gles_driver_texture::bind_target(std::uint32_t target) {
    std::uint32_t wanted;
    if (target == gl_texture_2d) {
        wanted = kind_2d;
    } else if (target == gl_texture_cube_map) {
        wanted = kind_cube;
    } else {
        return gl_invalid_enum;
    }
    if (kind == kind_unbound) {
        kind = wanted;
        return 0;
    }
    return kind == wanted ? 0 : gl_invalid_operation;
}

// Unlike bind_target, this leaves the kind alone. A texture that has no kind yet gives
// gl_invalid_operation whatever the target; an unknown target gives gl_invalid_enum once the kind
// is set.
std::uint32_t gles_driver_texture::check_target(std::uint32_t target) const {
    if (target != gl_texture_2d && target != gl_texture_cube_map) {
        return kind == kind_unbound ? gl_invalid_operation : gl_invalid_enum;
    }
    if (kind == kind_unbound) {
        return gl_invalid_operation;
    }
    return kind == (target == gl_texture_2d ? kind_2d : kind_cube) ? 0 : gl_invalid_operation;
}

void gles_driver_texture::set_sampler(std::uint32_t &field, std::uint32_t value, std::uint8_t bit) {
    if (field == value) {
        return;
    }
    field = value;
    // A zero dirty also means that the texture is not waiting on the owner's list, so the first
    // change adds it and later ones just add bits. The test has to precede the |= below, or the
    // texture would not be listed.
    if (dirty == 0 && owner) {
        owner->mark_dirty(*this);
    }
    dirty |= bit;
}

void gles_driver_texture::apply_sampler_changes() {
    egl_context *ctx = context();
    if (ctx && driver_handle) {
        drivers::graphics_command_builder &builder = ctx->builder;
        if (dirty & dirty_min_filter) {
            if (const int code = min_filter_code(min_filter); code >= 0) {
                builder.set_texture_filter(driver_handle, true, static_cast<std::uint16_t>(code));
            }
        }
        if ((dirty & dirty_mag_filter) && (mag_filter == gl_nearest || mag_filter == gl_linear)) {
            builder.set_texture_filter(driver_handle, false, mag_filter == gl_nearest ? 1 : 0);
        }
        if (dirty & dirty_wrap_s) {
            builder.set_texture_wrap(driver_handle, 0, wrap_code(wrap_s));
        }
        if (dirty & dirty_wrap_t) {
            builder.set_texture_wrap(driver_handle, 1, wrap_code(wrap_t));
        }
    }
    // Cleared even if nothing could be recorded, so that the next change lists the texture again.
    // The fields keep their values, and apply_sampler_state can send them in full once a driver
    // handle exists.
    dirty = 0;
}

void gles_driver_texture::apply_sampler_state() {
    egl_context *ctx = context();
    if (!ctx || !driver_handle) {
        return;
    }
    drivers::graphics_command_builder &builder = ctx->builder;
    builder.set_texture_wrap(driver_handle, 0, wrap_code(wrap_s));
    builder.set_texture_wrap(driver_handle, 1, wrap_code(wrap_t));
    int code = min_filter_code(min_filter);
    // The whole state is sent here, so a filter outside the table still needs a code, whereas
    // apply_sampler_changes skips it. Values below 0x2701 take 0, the code of GL_LINEAR, and
    // larger ones take 3, that of GL_NEAREST_MIPMAP_LINEAR; 0x2800, for example, gives 3.
    if (code < 0) {
        code = min_filter < gl_linear_mipmap_nearest ? 0 : 3;
    }
    builder.set_texture_filter(driver_handle, true, static_cast<std::uint16_t>(code));
    builder.set_texture_filter(driver_handle, false, mag_filter == gl_linear ? 0 : 1);
}

void gles_driver_texture::set_image_info(std::uint32_t target, std::int32_t level, vec2 image_size,
    std::uint32_t image_format, bool is_compressed) {
    images[{target, level}] = image_info{image_size, image_format, static_cast<std::uint8_t>(is_compressed), 1.0f};
    // A new base image starts at factor 1, so the next rescale_to_surface compares the surface
    // with 1 and not with the factor of the image just replaced.
    if (level == 0) {
        scale = 1.0f;
    }
    for (gles_driver_texture_observer *observer : observers) {
        observer->on_texture_changed(this);
    }
}

// Computes what the texture would take with one image replaced or added, before anything is
// changed. The entry under the same target and level is left out so that it is not counted twice,
// and each pixel counts as 4 bytes whatever the format: a 64x64 base with a 32x32 level gives 4 *
// (4096 + 1024) = 20480. Negative sides count as 0.
std::uint64_t gles_driver_texture::bytes_with(std::uint32_t target, std::int32_t level, vec2 image_size) const {
    const auto pixels = [](vec2 v) { return std::uint64_t(std::max(v.x, 0)) * std::uint64_t(std::max(v.y, 0)); };
    std::uint64_t total = pixels(image_size);
    for (const auto &[key, info] : images) {
        if (key != std::pair<std::uint32_t, std::int32_t>(target, level)) {
            total += pixels(info.size);
        }
    }
    return 4 * total;
}

void gles_driver_texture::set_mipmaps_generated(bool generated) {
    mipmaps_generated = generated;
    if (!generated) {
        return;
    }
    // The level 0 entries are copied out first because the loop below writes into images. A cube
    // map has one such entry for each face that was given a base.
    std::vector<std::pair<std::uint32_t, image_info>> bases;
    for (const auto &[key, info] : images) {
        if (key.second == 0) {
            bases.emplace_back(key.first, info);
        }
    }
    for (const auto &[target, base] : bases) {
        std::int32_t w = base.size.x;
        std::int32_t h = base.size.y;
        // Halves both sides, never below 1, until both are 1, and overwrites entries already
        // there. An 8x2 base yields 4x1, 2x1 and 1x1 as levels 1 to 3; a 1x1 base yields none.
        for (std::int32_t level = 1; w > 1 || h > 1; level++) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            image_info info{vec2(w, h), base.format, base.compressed, base.scale};
            images[{target, level}] = info;
        }
    }
}

// Brings the level 0 storage to the scale of the current draw surface, or to 1 if there is none.
// Without a driver handle the factor is just noted, and an unchanged factor records nothing, which
// avoids replacing the storage needlessly.
void gles_driver_texture::rescale_to_surface() {
    auto *ctx = dynamic_cast<egl_context_es_shared *>(context());
    const float s = ctx && ctx->draw_surface ? ctx->draw_surface->scale : 1.0f;
    if (!driver_handle) {
        scale = s;
        return;
    }
    if (s == scale) {
        return;
    }
    scale = s;
    for (auto &[key, info] : images) {
        if (key.second == 0) {
            info.scale = s;
        }
    }
    if (!ctx) {
        return;
    }
    // The fraction is cut off: a side of 5 at a scale of 1.5 becomes 7. The factor applies to the
    // unscaled size, which stays as it is, so repeated changes of scale do not add up.
    const std::uint32_t new_size[3] = {static_cast<std::uint32_t>(static_cast<float>(size.x) * s),
        static_cast<std::uint32_t>(static_cast<float>(size.y) * s), 1};
    std::uint16_t code = 0;
    switch (format) {
    case 0x1906:  // GL_ALPHA
    case 0x1909:  // GL_LUMINANCE
        code = 2;
        break;
    case 0x190A:  // GL_LUMINANCE_ALPHA
        code = 4;
        break;
    case 0x1907:  // GL_RGB
        code = 5;
        break;
    case 0x1908:  // GL_RGBA
    case 0x80E1:  // GL_BGRA
        code = 8;
        break;
    default:
        break;
    }
    const auto alignment = static_cast<std::uint32_t>(ctx->unpack_alignment);
    if (kind == kind_2d) {
        ctx->builder.create_texture(driver_handle, 2, 0, code, code, 1, nullptr, 0, new_size, 0, alignment);
        return;
    }
    // The driver numbers the cube faces 4 to 9 and the plain 2D image 2, the same codes that
    // retire_texture works out. The pixel pointer is null, so no contents are passed along with
    // the new size.
    for (std::uint8_t face = 4; face <= 9; face++) {
        ctx->builder.create_texture(driver_handle, face, 0, code, code, 1, nullptr, 0, new_size, 0, alignment);
    }
}

void gles_driver_texture::add_observer(gles_driver_texture_observer *observer) {
    // Adding an observer twice has no effect, so one change calls it once and a single
    // remove_observer is enough to take it off.
    if (std::find(observers.begin(), observers.end(), observer) == observers.end()) {
        observers.push_back(observer);
    }
}

void gles_driver_texture::remove_observer(gles_driver_texture_observer *observer) {
    const auto found = std::find(observers.begin(), observers.end(), observer);
    if (found != observers.end()) {
        observers.erase(found);
    }
}

gles_driver_buffer::~gles_driver_buffer() {
    if (driver_handle && owner) {
        owner->retire_buffer(driver_handle);
    }
}

void gles_driver_buffer::do_state(kernel::state_archive &archive) {
    archive.raw(size);
    archive.value(shadow);
    archive.raw(bound_once);
}

// Keeps a copy of the contents for element array buffers, which max_index scans later. For other
// targets the copy is dropped and its memory freed, leaving a shadow that no longer matches a
// nonzero size.
void gles_driver_buffer::set_shadow(std::uint32_t target, const void *data, std::uint32_t length) {
    if (target != gl_element_array_buffer) {
        shadow.clear();
        shadow.shrink_to_fit();
        return;
    }
    // Filled with zeros first, so null data still leaves a shadow of the full length for
    // write_shadow to fill in parts.
    shadow.assign(length, 0);
    if (data && length) {
        std::memcpy(shadow.data(), data, length);
    }
}

void gles_driver_buffer::write_shadow(std::uint32_t offset, const void *data, std::uint32_t length) {
    // A shadow whose length differs from size is not a copy of the contents and stays untouched.
    // Comparing size - offset with length, after offset > size is ruled out, avoids the overflow
    // that offset + length could have.
    if (!data || shadow.size() != size || offset > size || size - offset < length) {
        return;
    }
    if (length) {
        std::memcpy(shadow.data() + offset, data, length);
    }
}

// Finds the largest index a draw would use, or -1 if the shadow cannot tell: no indices asked for,
// no full copy, or a range past the end. With size 12, offset 4 and GL_UNSIGNED_SHORT, (12 - 4) /
// 2 = 4 indices fit, so a count of 5 gives -1.
std::int32_t gles_driver_buffer::max_index(std::uint32_t offset, std::int32_t count, std::uint32_t index_type) const {
    const std::uint32_t element = index_type == gl_unsigned_short ? 2 : 1;
    if (count <= 0 || shadow.size() != size || offset > size ||
        (size - offset) / element < static_cast<std::uint32_t>(count)) {
        return -1;
    }
    std::int32_t largest = 0;
    const std::uint8_t *at = shadow.data() + offset;
    for (std::int32_t i = 0; i < count; i++) {
        std::int32_t value;
        if (element == 2) {
            // Joined from single bytes, low byte first, so an odd offset needs no aligned read:
            // 0x34 followed by 0x12 gives 0x1234.
            value = at[2 * i] | (at[2 * i + 1] << 8);
        } else {
            value = at[i];
        }
        largest = std::max(largest, value);
    }
    return largest;
}

gles_object_namespace::gles_object_namespace(std::shared_ptr<common::memory_budget> memory)
    : driver_memory(std::move(memory)) {}

gles_object_namespace::~gles_object_namespace() {
    // The objects go while the queues and the dirty list they reach still exist; an object that
    // releases a name as it goes finds the table already empty.
    restored_unnamed.clear();
    std::map<std::uint32_t, gles_object_ref<gles_driver_buffer>> buffers = std::move(buffer_map);
    buffers.clear();
    std::vector<gles_object_ref<gles_driver_object>> objects = std::move(table);
    objects.clear();
}

// Runs map a first name to the name just past the last, and neighbouring runs are kept merged, so
// the end of a run that starts at 1 is the lowest free name. Ends are 64 bits wide because a run
// that includes 0xFFFFFFFF ends one past it; the answer is then 0, meaning none is left.
std::uint32_t gles_name_runs::lowest_free() const {
    if (runs.empty() || runs.begin()->first > 1) {
        return 1;
    }
    const std::uint64_t after = runs.begin()->second;
    return after > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(after);
}

// Marks a name as used and does nothing if it already is, so used counts each name once. Merging
// keeps lowest_free correct: with runs 1 to 3 and 5 to 6, using 4 extends the first run to the end
// of the second and removes the second, leaving 1 to 6.
void gles_name_runs::use(std::uint32_t name) {
    auto next = runs.upper_bound(name);
    const bool joins_next = next != runs.end() && next->first == std::uint64_t{name} + 1;
    if (next != runs.begin()) {
        const auto previous = std::prev(next);
        if (previous->second > name) {
            return;
        }
        if (previous->second == name) {
            previous->second = joins_next ? next->second : std::uint64_t{name} + 1;
            if (joins_next) {
                runs.erase(next);
            }
            used++;
            return;
        }
    }
    const std::uint64_t end = joins_next ? next->second : std::uint64_t{name} + 1;
    if (joins_next) {
        runs.erase(next);
    }
    runs.emplace(name, end);
    used++;
}

// Frees a name, splitting its run if it lies inside: releasing 4 from 1 to 6 leaves 1 to 3 and 5
// to 6. A name that is not in use is ignored and leaves the count alone.
void gles_name_runs::release(std::uint32_t name) {
    auto next = runs.upper_bound(name);
    if (next == runs.begin()) {
        return;
    }
    const auto run = std::prev(next);
    if (run->second <= name) {
        return;
    }
    // Copied before the erase below, which makes the iterator invalid.
    const std::uint64_t end = run->second;
    if (run->first == name) {
        runs.erase(run);
    } else {
        run->second = name;
    }
    if (end > std::uint64_t{name} + 1) {
        runs.emplace(name + 1, end);
    }
    used--;
}

// Charges the object for its bytes plus a fixed host cost, so even an object without storage
// counts against the budget. A sum that would overflow is refused before the budget is asked.
bool gles_object_namespace::charge(gles_driver_object &object, std::uint64_t bytes) {
    return bytes <= std::numeric_limits<std::uint64_t>::max() - drivers::object_host_bytes &&
           driver_memory->charge(object.charged_bytes, bytes + drivers::object_host_bytes);
}

// Replaces the old charge with a new one and, unlike charge, reports no refusal.
void gles_object_namespace::charge_held(gles_driver_object &object, std::uint64_t bytes) {
    driver_memory->uncharge(object.charged_bytes);
    driver_memory->hold(object.charged_bytes, bytes + drivers::object_host_bytes);
}

// Gives only the extra amount: an object charged 1000 that would come to 1500 with the host cost
// needs 500 more, and one that shrinks needs 0.
std::uint64_t gles_object_namespace::growth(const gles_driver_object &object, std::uint64_t bytes) const {
    const std::uint64_t wanted = bytes + drivers::object_host_bytes;
    return wanted > object.charged_bytes ? wanted - object.charged_bytes : 0;
}

std::uint32_t gles_object_namespace::add_object(std::unique_ptr<gles_driver_object> object) {
    // The charge comes last, so an object turned away by the earlier tests is not charged. A
    // return of 0 means failure, since 0 is not a usable name.
    if (!object || table_names.size() >= max_objects || !charge(*object, 0)) {
        return 0;
    }
    const std::uint32_t name = table_names.lowest_free();
    object->name = name;
    // Names in use lie within the table, so the lowest free one is at most one past its end and a
    // single new slot is enough.
    if (name > table.size()) {
        table.emplace_back(std::move(object));
    } else {
        table[name - 1] = gles_object_ref<gles_driver_object>(std::move(object));
    }
    table_names.use(name);
    return name;
}

bool gles_object_namespace::add_object_at(std::uint32_t name, std::unique_ptr<gles_driver_object> object) {
    // The caller picks the name here, so it is limited as well as the count; otherwise one large
    // name would make the table grow to match. A name whose slot is occupied is refused, not
    // replaced.
    if (!object || name == 0 || name > max_objects || get_object(name) || table_names.size() >= max_objects ||
        !charge(*object, 0)) {
        return false;
    }
    if (name > table.size()) {
        table.resize(name);
    }
    object->name = name;
    table[name - 1] = gles_object_ref<gles_driver_object>(std::move(object));
    table_names.use(name);
    return true;
}

// With further holders the object outlives its name and is listed as nameless, so reference_of can
// still identify it. It must be listed before the reset: if this is the last holder, the reset
// destroys the object.
template <typename T> void gles_object_namespace::let_go_of_name(gles_object_ref<T> &held) {
    if (held && held->holders > 1) {
        held->unnamed_at = static_cast<std::uint32_t>(nameless.size());
        nameless.push_back(held.get());
    }
    held.reset();
}

void gles_object_namespace::forget_unnamed(gles_driver_object &object) {
    const std::uint32_t at = object.unnamed_at;
    object.unnamed_at = gles_driver_object::not_unnamed;
    if (at >= nameless.size() || nameless[at] != &object) {
        return;
    }
    // The last entry fills the gap and learns its new index, so removal needs no shifting.
    // References made earlier for that moved entry no longer lead to it.
    nameless[at] = nameless.back();
    nameless[at]->unnamed_at = at;
    nameless.pop_back();
}

// Encodes an object as one number: its name, or the unnamed_reference bit combined with its index
// in the nameless list, and 0 for null. The index can change as other objects leave the list, so
// the number holds only for the present state.
std::uint32_t gles_object_namespace::reference_of(const gles_driver_object *object) const {
    if (!object) {
        return 0;
    }
    return object->unnamed_at != gles_driver_object::not_unnamed ? unnamed_reference | object->unnamed_at
                                                                  : object->name;
}

gles_driver_object *gles_object_namespace::object_of_reference(std::uint32_t reference) const {
    if (reference & unnamed_reference) {
        const std::uint32_t at = reference & ~unnamed_reference;
        // Buffers and table objects share the nameless list but have separate name spaces, so this
        // lookup turns buffers away and buffer_of_reference accepts nothing else.
        return at < nameless.size() && nameless[at]->object_type() != gles_object_buffer ? nameless[at] : nullptr;
    }
    return get_object(reference);
}

gles_driver_buffer *gles_object_namespace::buffer_of_reference(std::uint32_t reference) const {
    if (reference & unnamed_reference) {
        const std::uint32_t at = reference & ~unnamed_reference;
        return at < nameless.size() && nameless[at]->object_type() == gles_object_buffer
                   ? static_cast<gles_driver_buffer *>(nameless[at])
                   : nullptr;
    }
    return get_buffer(reference);
}

gles_driver_object *gles_object_namespace::get_object(std::uint32_t name) const {
    if (name == 0 || name > table.size()) {
        return nullptr;
    }
    return table[name - 1].get();
}

gles_driver_object *gles_object_namespace::get_object(std::uint32_t name, std::uint32_t type) const {
    gles_driver_object *object = get_object(name);
    return object && object->object_type() == type ? object : nullptr;
}

// An object may still carry its old number after losing its name, and the slot may since have gone
// to another object, so the slot must hold this very object. Otherwise the answer is 0.
std::uint32_t gles_object_namespace::name_of(const gles_driver_object *object) const {
    return object && object->name != 0 && object->name <= table.size() && table[object->name - 1].get() == object
               ? object->name
               : 0;
}

void gles_object_namespace::release(std::uint32_t name) {
    if (name != 0 && name <= table.size() && table[name - 1]) {
        // The slot is empty before the object's destructor runs.
        gles_object_ref<gles_driver_object> doomed = std::move(table[name - 1]);
        table_names.release(name);
        let_go_of_name(doomed);
    }
}

// Shrinking releases the slots one by one from the top, so their names become free and objects
// still held elsewhere join the nameless list. Cutting the table directly would do neither.
void gles_object_namespace::resize_table(std::size_t size) {
    for (std::size_t slot = table.size(); slot > size; slot--) {
        release(static_cast<std::uint32_t>(slot));
    }
    table.resize(size);
}

// A null object empties the slot and frees the name. A name outside the table changes nothing, as
// the table does not grow here, and no memory is charged.
void gles_object_namespace::replace_object(std::uint32_t name, std::unique_ptr<gles_driver_object> object) {
    if (name != 0 && name <= table.size()) {
        if (object) {
            object->name = name;
            table_names.use(name);
        } else {
            table_names.release(name);
        }
        // The slot holds the new object before the old one's destructor runs.
        gles_object_ref<gles_driver_object> doomed =
            std::exchange(table[name - 1], gles_object_ref<gles_driver_object>(std::move(object)));
        let_go_of_name(doomed);
    }
}

std::uint32_t gles_object_namespace::generate_texture() {
    return add_object(std::make_unique<gles_driver_texture>(this));
}

std::uint32_t gles_object_namespace::generate_buffer() {
    if (buffer_names.size() >= max_objects) {
        return 0;
    }
    auto buffer = std::make_unique<gles_driver_buffer>(this);
    if (!charge(*buffer, 0)) {
        return 0;
    }
    const std::uint32_t name = buffer_names.lowest_free();
    buffer->name = name;
    buffer_map[name] = gles_object_ref<gles_driver_buffer>(std::move(buffer));
    buffer_names.use(name);
    return name;
}

// Finds or makes the buffer for a bind. Any nonzero name will do, even one that generate_buffer
// did not hand out, which suits a map better than a table. Null means name 0, too many names or a
// refused charge.
gles_driver_buffer *gles_object_namespace::buffer_for_bind(std::uint32_t name) {
    if (name == 0) {
        return nullptr;
    }
    auto found = buffer_map.find(name);
    if (found == buffer_map.end() && buffer_names.size() >= max_objects) {
        return nullptr;
    }
    if (found == buffer_map.end() || !found->second) {
        auto buffer = std::make_unique<gles_driver_buffer>(this);
        if (!charge(*buffer, 0)) {
            return nullptr;
        }
        // An entry without an object already has its name marked as used, so only a missing entry
        // adds one. Both wait until the charge has succeeded, so a refusal leaves no trace.
        if (found == buffer_map.end()) {
            found = buffer_map.emplace(name, gles_object_ref<gles_driver_buffer>()).first;
            buffer_names.use(name);
        }
        buffer->name = name;
        found->second = gles_object_ref<gles_driver_buffer>(std::move(buffer));
    }
    // is_buffer answers false until this is set, so a name that was merely generated does not
    // count as a buffer yet.
    found->second->bound_once = 1;
    return found->second.get();
}

// Unlike replace_object, a null buffer keeps the entry and its name in use; buffer_for_bind makes
// an object for it when the name is bound.
void gles_object_namespace::replace_buffer(std::uint32_t name, std::unique_ptr<gles_driver_buffer> buffer) {
    if (name == 0) {
        return;
    }
    if (buffer) {
        buffer->name = name;
    }
    gles_object_ref<gles_driver_buffer> &entry = buffer_map[name];
    buffer_names.use(name);
    gles_object_ref<gles_driver_buffer> doomed =
        std::exchange(entry, gles_object_ref<gles_driver_buffer>(std::move(buffer)));
    let_go_of_name(doomed);
}

void gles_object_namespace::restore_unnamed(std::vector<std::unique_ptr<gles_driver_object>> made) {
    std::vector<gles_driver_object *> live = std::move(nameless);
    nameless.clear();
    restored_unnamed.clear();
    for (std::unique_ptr<gles_driver_object> &object : made) {
        if (!object) {
            continue;
        }
        object->unnamed_at = static_cast<std::uint32_t>(nameless.size());
        nameless.push_back(object.get());
        restored_unnamed.emplace_back(std::move(object));
    }
    for (gles_driver_object *object : live) {
        object->unnamed_at = static_cast<std::uint32_t>(nameless.size());
        nameless.push_back(object);
    }
}

gles_driver_buffer *gles_object_namespace::get_buffer(std::uint32_t name) const {
    const auto found = buffer_map.find(name);
    return found == buffer_map.end() ? nullptr : found->second.get();
}

bool gles_object_namespace::is_buffer(std::uint32_t name) const {
    const gles_driver_buffer *buffer = get_buffer(name);
    return buffer && buffer->bound_once;
}

bool gles_object_namespace::erase_buffer(std::uint32_t name) {
    const auto found = buffer_map.find(name);
    if (found == buffer_map.end()) {
        return false;
    }
    // The entry and the name are gone before the last reference may be dropped, so a lookup made
    // while the buffer is destroyed no longer finds it.
    gles_object_ref<gles_driver_buffer> doomed = std::move(found->second);
    buffer_map.erase(found);
    buffer_names.release(name);
    let_go_of_name(doomed);
    return true;
}

// Common way out for driver handles. Kinds below spare_kind_count go to the spares, with let_go
// recording the commands that strip the object; the others are destroyed. Without a retirement the
// handle is destroyed through whatever builder there is, and nothing is recorded if there is none.
template <typename Record>
void gles_object_namespace::retire(std::uint8_t kind, std::uint64_t handle, Record &&let_go) {
    egl_retirement::recorder at;
    at.context = current_context;
    // A teardown list takes precedence over the current context's builder, so handles given up
    // during teardown are recorded there.
    at.builder = teardown ? teardown : current_context ? &current_context->builder : nullptr;
    if (!retirement) {
        if (at.builder) {
            at.builder->destroy_object(handle);
        }
        return;
    }
    if (kind < egl_retirement::spare_kind_count) {
        retirement->retire_spare(at, static_cast<egl_retirement::spare_kind>(kind), handle, let_go);
        return;
    }
    // A shader module or program goes once the lists that may use it are submitted, then and
    // there (the host holds hundreds of kilobytes for a program it has drawn with), unless the
    // group's last context is tearing down into its own list.
    retirement->retire(teardown ? at : egl_retirement::recorder{},
        [handle](drivers::graphics_command_builder &b) { b.destroy_object(handle); });
}

void gles_object_namespace::retire_texture(const gles_driver_texture &texture) {
    const std::uint64_t handle = texture.driver_handle;
    const bool anisotropic = texture.max_anisotropy > 0.0f;
    // The commands put back the filters and wraps a new GL texture starts with, since a spare may
    // serve as another texture. They read the dying texture by reference, so they are valid only
    // while its destructor is running.
    retire(texture.kind == gles_driver_texture::kind_cube ? egl_retirement::spare_texture_cube
                                                          : egl_retirement::spare_texture_2d,
        handle, [&](drivers::graphics_command_builder &builder) {
            // Every image emptied, as a new texture's are, so that no level is left to complete
            // the next texture's chain.
            constexpr std::uint32_t no_pixels[3] = {0, 0, 1};
            for (const auto &[image, info] : texture.images) {
                const auto [target, level] = image;
                // Cube face targets count up from 0x8515, so 0x8517 becomes 4 + 2 = 6.
                const std::uint8_t kind = target == gl_texture_2d ? 2 : static_cast<std::uint8_t>(4 + (target - 0x8515));
                builder.create_texture(handle, kind, static_cast<std::uint8_t>(level), drivers::texture_format_rgba,
                    drivers::texture_format_rgba, drivers::texture_data_type_ubyte, nullptr, 0, no_pixels, 0, 4);
            }
            builder.set_texture_filter(handle, true, drivers::filter_nearest_mipmap_linear);
            builder.set_texture_filter(handle, false, drivers::filter_linear);
            builder.set_texture_wrap(handle, drivers::addressing_s, drivers::addressing_repeat);
            builder.set_texture_wrap(handle, drivers::addressing_t, drivers::addressing_repeat);
            builder.set_swizzle(handle, drivers::swizzle_red, drivers::swizzle_green, drivers::swizzle_blue,
                drivers::swizzle_alpha);
            if (anisotropic) {
                builder.set_texture_anisotropy(handle, 1.0f);
            }
        });
}

// Recreating the buffer with no data and length 0 drops its contents before the handle is kept as
// a spare.
void gles_object_namespace::retire_buffer(std::uint64_t handle) {
    retire(egl_retirement::spare_buffer, handle, [&](drivers::graphics_command_builder &builder) {
        builder.create_buffer(handle, nullptr, 0, dynamic_draw_hint);
    });
}

void gles_object_namespace::retire_renderbuffer(std::uint64_t handle, std::uint16_t driver_format) {
    retire(egl_retirement::spare_renderbuffer, handle, [&](drivers::graphics_command_builder &builder) {
        builder.create_renderbuffer(handle, vec2(1, 1), driver_format);
    });
}

// Both attachments are set to 0, so the spare framebuffer no longer refers to the images it was
// drawn into.
void gles_object_namespace::retire_framebuffer(std::uint64_t handle) {
    retire(egl_retirement::spare_framebuffer, handle, [&](drivers::graphics_command_builder &builder) {
        builder.set_framebuffer_color_buffer(handle, 0, 0, 0);
        builder.set_framebuffer_depth_stencil_buffer(handle, 0, 0, 0, 0);
    });
}

// Passing spare_kind_count selects the path in retire that destroys the handle, where the empty
// let_go is not used.
void gles_object_namespace::retire_object(std::uint64_t handle) {
    retire(egl_retirement::spare_kind_count, handle, [](drivers::graphics_command_builder &) {});
}

// Without a retirement no spares are kept, so the answer is 0.
std::uint64_t gles_object_namespace::take(std::uint8_t kind, const egl_context *taker) {
    return retirement ? retirement->take_spare(static_cast<egl_retirement::spare_kind>(kind), taker) : 0;
}

void gles_object_namespace::apply_dirty_textures() {
    // Each texture leaves the list before its changes are recorded, so the loop ends when the list
    // is empty and a later set_sampler can list it again.
    while (gles_driver_texture *texture = dirty_textures.pop_front()) {
        texture->apply_sampler_changes();
    }
}

void gles_object_namespace::use_from(egl_context *context) {
    // The changes are applied while the old context is still current, because
    // apply_sampler_changes records into whichever context that is. Switching first would put them
    // into the new context's commands.
    if (current_context != context) {
        apply_dirty_textures();
        current_context = context;
    }
}

}  // namespace ulmaro::dispatch
