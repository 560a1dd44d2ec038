#pragma once

// The GL objects of the OpenGL ES contexts: host objects standing for driver objects. A share
// group's contexts hold one object namespace: textures (and the ES 2.0 shaders, programs,
// renderbuffers and framebuffers) in one table named by slot + 1, lowest free slot first;
// buffers in a map of their own, smallest free name first. Both keep the runs of names in use,
// so that the lowest free one is found without a scan. A name is one hold on its object; the
// bindings of every context and the attachments of framebuffers hold the object itself, so a
// deleted name is free at once while the object lives on for whoever still holds it. The driver
// objects of destroyed objects go to the controller's retirement, which keeps textures, buffers,
// renderbuffers and framebuffers for reuse. Changed sampler parameters wait in a list of dirty
// textures for the context's next state flush.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/intrusive_list.h"
#include "common/vecx.h"
#include "common/memory_budget.h"

namespace ulmaro {
namespace drivers {
class graphics_driver;
}
namespace kernel {
class state_archive;
}
}  // namespace ulmaro

namespace ulmaro::drivers {
class graphics_command_builder;
}

namespace ulmaro::dispatch {

class egl_context;
class egl_retirement;
class gles_object_namespace;
class gles_driver_texture;

enum gles_object_type : std::uint32_t {
    gles_object_base = 0,
    gles_object_texture = 1,
    gles_object_buffer = 2,
    gles_object_shader = 3,
    gles_object_program = 4,
    gles_object_renderbuffer = 5,
    gles_object_framebuffer = 6,
};

// GL error codes the objects answer.
inline constexpr std::uint32_t gl_invalid_enum = 0x0500;
inline constexpr std::uint32_t gl_invalid_value = 0x0501;
inline constexpr std::uint32_t gl_invalid_operation = 0x0502;
inline constexpr std::uint32_t gl_out_of_memory = 0x0505;

// Names in use, as runs of consecutive names, so that the lowest free one (from 1) is the end
// of the first run, or 1.
class gles_name_runs {
public:
    // The lowest name not in use; 0 when every name is.
    std::uint32_t lowest_free() const;
    void use(std::uint32_t name);
    void release(std::uint32_t name);
    void clear() {
        runs.clear();
        used = 0;
    }
    std::size_t size() const { return used; }

private:
    // First name of a run, and the name after its last.
    std::map<std::uint32_t, std::uint64_t> runs;
    std::size_t used = 0;
};

class gles_driver_object {
public:
    explicit gles_driver_object(gles_object_namespace *owner)
        : owner(owner) {}
    // Gives back what the object was charged; an object without a name leaves the namespace's
    // list of them.
    virtual ~gles_driver_object();
    gles_driver_object(const gles_driver_object &) = delete;
    gles_driver_object &operator=(const gles_driver_object &) = delete;

    virtual std::uint32_t object_type() const { return gles_object_base; }
    // The object's own state, saved or restored by the archive's direction.
    virtual void do_state(kernel::state_archive &archive);
    // Before a restore: let go of the objects this one refers to.
    virtual void drop_references() {}
    // The names of the objects referred to, saved or restored.
    virtual void serialize_references(kernel::state_archive &archive);
    // After a restore: remakes the driver object; false when that fails.
    virtual bool restore(drivers::graphics_driver *driver);

    // The context that last used the namespace, whose builder takes the object's own commands.
    egl_context *context() const;

    gles_object_namespace *owner;
    std::uint64_t driver_handle = 0;
    // The bytes of driver memory the owner counts for the object.
    std::uint64_t charged_bytes = 0;
    // The name the object was made under; it keeps it after the name is deleted, as the
    // bindings that still hold it answer it.
    std::uint32_t name = 0;
    // The holds on the object: its name while it has one, and each binding and attachment.
    std::uint32_t holders = 0;
    // Its place in the owner's list of unnamed objects, or none while it has a name.
    static constexpr std::uint32_t not_unnamed = ~0u;
    std::uint32_t unnamed_at = not_unnamed;
};

// One hold on a GL object. Invariant: an object lives exactly as long as something holds it
// (its name in the namespace, a context's binding, a framebuffer's attachment), whichever
// context of the share group holds it; the last hold to go destroys it, which retires its
// driver object.
template <typename T> class gles_object_ref {
public:
    gles_object_ref() = default;
    explicit gles_object_ref(T *held)
        : object(held) {
        if (object) {
            object->holders++;
        }
    }
    gles_object_ref(const gles_object_ref &other)
        : gles_object_ref(other.object) {}
    gles_object_ref(gles_object_ref &&other) noexcept
        : object(std::exchange(other.object, nullptr)) {}
    // The object of a unique pointer, held from now on.
    template <typename U>
    explicit gles_object_ref(std::unique_ptr<U> owned)
        : gles_object_ref(owned.release()) {}
    ~gles_object_ref() { reset(); }
    gles_object_ref &operator=(gles_object_ref other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    // Lets go; the object is destroyed when this was its last hold.
    void reset() {
        if (T *held = std::exchange(object, nullptr); held && --held->holders == 0) {
            delete held;
        }
    }
    T *get() const { return object; }
    T *operator->() const { return object; }
    T &operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    // Whether it holds the object (of this type or one it derives from or to).
    template <typename U> bool operator==(const U *other) const { return object == other; }

private:
    T *object = nullptr;
};

// Told when a texture it uses has an image specified anew (framebuffers with the texture
// attached, which hold it).
class gles_driver_texture_observer {
public:
    virtual void on_texture_changed(gles_driver_texture *texture) = 0;

protected:
    ~gles_driver_texture_observer() = default;
};

class gles_driver_texture final : public gles_driver_object {
public:
    struct image_info {
        vec2 size;
        std::uint32_t format = 0;
        std::uint8_t compressed = 0;
        float scale = 1.0f;
        bool operator==(const image_info &) const = default;
    };
    // Kinds, as the first bind fixes them.
    static constexpr std::uint32_t kind_unbound = 0;
    static constexpr std::uint32_t kind_2d = 1;
    static constexpr std::uint32_t kind_cube = 2;
    // Dirty bits of the sampler parameters.
    static constexpr std::uint8_t dirty_min_filter = 1;
    static constexpr std::uint8_t dirty_mag_filter = 2;
    static constexpr std::uint8_t dirty_wrap_s = 4;
    static constexpr std::uint8_t dirty_wrap_t = 8;

    explicit gles_driver_texture(gles_object_namespace *owner)
        : gles_driver_object(owner)
        , dirty_link(this) {}
    // Retires the driver handle and leaves the dirty list.
    ~gles_driver_texture() override;

    std::uint32_t object_type() const override { return gles_object_texture; }
    void do_state(kernel::state_archive &archive) override;

    // The GL error of binding the texture to the target (0 on success): the first bind fixes
    // the kind, another kind later is GL_INVALID_OPERATION, another target GL_INVALID_ENUM.
    std::uint32_t bind_target(std::uint32_t target);
    // The GL error of using the target with the texture.
    std::uint32_t check_target(std::uint32_t target) const;

    // Deferred sampler changes: an equal value changes nothing.
    void set_min_filter(std::uint32_t value) { set_sampler(min_filter, value, dirty_min_filter); }
    void set_mag_filter(std::uint32_t value) { set_sampler(mag_filter, value, dirty_mag_filter); }
    void set_wrap_s(std::uint32_t value) { set_sampler(wrap_s, value, dirty_wrap_s); }
    void set_wrap_t(std::uint32_t value) { set_sampler(wrap_t, value, dirty_wrap_t); }
    // The changed parameters into the context's builder; the dirty bits are cleared. The caller
    // has taken the texture off the dirty list.
    void apply_sampler_changes();
    // All four parameters, after the driver texture was made; nothing without a handle.
    void apply_sampler_state();

    void set_image_info(std::uint32_t target, std::int32_t level, vec2 image_size, std::uint32_t image_format,
        bool is_compressed);
    // With the flag set, every level-0 image gets its mip chain down to 1x1 recorded.
    void set_mipmaps_generated(bool generated);
    // The driver memory of the images, four bytes a pixel, with the image of the target and
    // level replaced by one of the size.
    std::uint64_t bytes_with(std::uint32_t target, std::int32_t level, vec2 image_size) const;

    // Render-to-texture: remakes the level-0 images at the scale of the current context's draw
    // surface, so that a texture drawn into has the surface's internal resolution.
    void rescale_to_surface();

    void add_observer(gles_driver_texture_observer *observer);
    void remove_observer(gles_driver_texture_observer *observer);

    std::uint32_t format = 0;
    std::uint32_t min_filter = 0x2702;  // GL_NEAREST_MIPMAP_LINEAR
    std::uint32_t mag_filter = 0x2601;  // GL_LINEAR
    std::uint32_t wrap_s = 0x2901;      // GL_REPEAT
    std::uint32_t wrap_t = 0x2901;
    float max_anisotropy = -1.0f;
    float scale = 1.0f;
    std::uint8_t generate_mipmap = 0;
    std::uint8_t mipmaps_generated = 0;
    std::map<std::pair<std::uint32_t, std::int32_t>, image_info> images;
    vec2 size;
    std::uint32_t kind = kind_unbound;
    common::intrusive_link<gles_driver_texture> dirty_link;
    std::uint8_t dirty = 0;
    std::vector<gles_driver_texture_observer *> observers;

private:
    void set_sampler(std::uint32_t &field, std::uint32_t value, std::uint8_t bit);
};

class gles_driver_buffer final : public gles_driver_object {
public:
    using gles_driver_object::gles_driver_object;
    ~gles_driver_buffer() override;

    std::uint32_t object_type() const override { return gles_object_buffer; }
    void do_state(kernel::state_archive &archive) override;

    // Keeps a copy of the data (zeros for none) for index buffers only.
    void set_shadow(std::uint32_t target, const void *data, std::uint32_t length);
    // Updates the copy when there is one of the buffer's size and the range lies inside it.
    void write_shadow(std::uint32_t offset, const void *data, std::uint32_t length);
    // The largest of `count` indices at the offset (16-bit for GL_UNSIGNED_SHORT, else 8-bit);
    // -1 when they do not lie in the copy.
    std::int32_t max_index(std::uint32_t offset, std::int32_t count, std::uint32_t index_type) const;

    std::uint32_t size = 0;
    std::vector<std::uint8_t> shadow;
    std::uint8_t bound_once = 0;
};

class gles_object_namespace {
public:
    // Objects of the table, and buffers, one share group may hold: far more than any game makes;
    // past them a new name is GL_OUT_OF_MEMORY.
    static constexpr std::size_t max_objects = 0x10000;

    // The group's objects take memory from the budget: each what the host holds for an object
    // (drivers::object_host_bytes) and its storage (texture images, buffer contents and
    // renderbuffers counted at four bytes a pixel, and the texts of shaders and programs); past
    // it a new object, image, data store, storage or text is GL_OUT_OF_MEMORY.
    explicit gles_object_namespace(std::shared_ptr<common::memory_budget> memory);
    // Drops what is left without driver commands: by then the last context freed it all.
    ~gles_object_namespace();
    gles_object_namespace(const gles_object_namespace &) = delete;
    gles_object_namespace &operator=(const gles_object_namespace &) = delete;

    // The object table: the name of the added object (slot + 1, the lowest free slot first);
    // 0, with the object destroyed, when the table holds max_objects or the budget has no room
    // for one more object.
    std::uint32_t add_object(std::unique_ptr<gles_driver_object> object);
    // The object put under a name no object has (a bind of a name never generated makes it);
    // false, with the object destroyed, for a name past max_objects or a full budget.
    bool add_object_at(std::uint32_t name, std::unique_ptr<gles_driver_object> object);
    // Charges the object `bytes` of storage, and what holding the object costs, in place of what
    // it was charged; false, with nothing changed, past the budget.
    bool charge(gles_driver_object &object, std::uint64_t bytes);
    // How much more the budget must take for that charge.
    std::uint64_t growth(const gles_driver_object &object, std::uint64_t bytes) const;
    // The same charge whatever the limit: for what a snapshot puts back, which fitted in the
    // budget when the snapshot was taken.
    void charge_held(gles_driver_object &object, std::uint64_t bytes);
    void uncharge(gles_driver_object &object) { driver_memory->uncharge(object.charged_bytes); }
    const std::shared_ptr<common::memory_budget> &budget() const { return driver_memory; }
    // How many more objects the table takes, and buffers the map.
    std::size_t free_object_names() const { return max_objects - table_names.size(); }
    std::size_t free_buffer_names() const { return max_objects - buffer_names.size(); }
    // The object of the name, or null (0, past the table, an empty slot).
    gles_driver_object *get_object(std::uint32_t name) const;
    // The object of the name when it has the type, else null.
    gles_driver_object *get_object(std::uint32_t name, std::uint32_t type) const;
    // The name of the object, 0 when the table does not hold it.
    std::uint32_t name_of(const gles_driver_object *object) const;
    // Frees the name: its object is destroyed unless a binding or attachment still holds it.
    void release(std::uint32_t name);
    // A new texture; its name.
    std::uint32_t generate_texture();

    // Buffers. The smallest name the map does not hold, with a new buffer under it; 0 when the
    // map holds max_objects or the budget has no room for one more object.
    std::uint32_t generate_buffer();
    // The buffer of the name, made when the name has none; null for name 0, and for a new buffer
    // when the map holds max_objects or the budget has no room for it.
    gles_driver_buffer *buffer_for_bind(std::uint32_t name);
    gles_driver_buffer *get_buffer(std::uint32_t name) const;
    // Generated and bound at least once.
    bool is_buffer(std::uint32_t name) const;
    // Erases the name, and its buffer unless a binding holds it; false when the map did not hold
    // the name.
    bool erase_buffer(std::uint32_t name);

    // The objects no name reaches that bindings and attachments still hold.
    const std::vector<gles_driver_object *> &unnamed() const { return nameless; }
    // For a snapshot: how a binding or attachment names what it holds (its name, or the
    // object's place among the unnamed past unnamed_reference), and the object of such a
    // reference (null for none; a table object, or a buffer with the buffer form).
    static constexpr std::uint32_t unnamed_reference = 0x80000000u;
    std::uint32_t reference_of(const gles_driver_object *object) const;
    gles_driver_object *object_of_reference(std::uint32_t reference) const;
    gles_driver_buffer *buffer_of_reference(std::uint32_t reference) const;
    // Snapshot restore: the snapshot's unnamed objects take the first places among the unnamed
    // (those still live follow), held here until the references read back hold them;
    // finish_restore lets go of that hold.
    void restore_unnamed(std::vector<std::unique_ptr<gles_driver_object>> made);
    void finish_restore() { restored_unnamed.clear(); }

    // Driver objects of destroyed objects go to the controller's retirement, recorded by the
    // namespace's current context (or the teardown list, while the group's last context frees
    // it): textures, buffers, renderbuffers and framebuffers as spares with their storage let
    // go (a texture's images emptied and its sampling state back to GL's defaults, a buffer
    // emptied, a renderbuffer made 1 x 1, a framebuffer's attachments detached), shader modules
    // and programs destroyed.
    void retire_texture(const gles_driver_texture &texture);
    void retire_buffer(std::uint64_t handle);
    void retire_renderbuffer(std::uint64_t handle, std::uint16_t driver_format);
    void retire_framebuffer(std::uint64_t handle);
    void retire_object(std::uint64_t handle);
    drivers::graphics_command_builder *teardown = nullptr;
    // A spare handle the context may record against at once; 0 when there is none.
    std::uint64_t reuse_2d_texture(const egl_context *taker) { return take(0, taker); }
    std::uint64_t reuse_other_texture(const egl_context *taker) { return take(1, taker); }
    std::uint64_t reuse_buffer(const egl_context *taker) { return take(2, taker); }
    std::uint64_t reuse_renderbuffer(const egl_context *taker) { return take(3, taker); }
    std::uint64_t reuse_framebuffer(const egl_context *taker) { return take(4, taker); }
    // The controller's retirement, once a context of the group joined a controller; without it
    // what is retired is destroyed at once in the recorder's list.
    egl_retirement *retirement = nullptr;

    // Sampler changes: the texture joins the list at its head, once.
    void mark_dirty(gles_driver_texture &texture) { dirty_textures.push_front(texture.dirty_link); }
    // Applies the changes of every listed texture, emptying the list.
    void apply_dirty_textures();
    // The context becomes the one that last used the namespace. Invariant: the listed sampler
    // changes are those of the current context, so they are recorded in the list of the context
    // that made them, behind the commands that made its textures, before another context's
    // list can take them ahead of those commands.
    void use_from(egl_context *context);

    const std::vector<gles_object_ref<gles_driver_object>> &objects() const { return table; }

    // Snapshot restore: the table brought to the size (surplus slots released from the last
    // down, new slots empty); an object put into the name's slot in place of what it held; the
    // buffer map itself.
    void resize_table(std::size_t size);
    void replace_object(std::uint32_t name, std::unique_ptr<gles_driver_object> object);
    // The name's buffer (none: the name without one) in place of what the map held.
    void replace_buffer(std::uint32_t name, std::unique_ptr<gles_driver_buffer> buffer);
    const std::map<std::uint32_t, gles_object_ref<gles_driver_buffer>> &buffers() const { return buffer_map; }
    // Called by an unnamed object's destructor.
    void forget_unnamed(gles_driver_object &object);

    common::intrusive_list<gles_driver_texture> dirty_textures;
    // The context that last used the namespace.
    egl_context *current_context = nullptr;

private:
    std::uint64_t take(std::uint8_t kind, const egl_context *taker);
    // Hands the freeing to the retirement (a spare of the kind when `kind` is not none).
    template <typename Record> void retire(std::uint8_t kind, std::uint64_t handle, Record &&let_go);

    // A name that goes while its object is still held: the object joins the unnamed.
    template <typename T> void let_go_of_name(gles_object_ref<T> &held);

    std::vector<gles_object_ref<gles_driver_object>> table;
    std::map<std::uint32_t, gles_object_ref<gles_driver_buffer>> buffer_map;
    std::vector<gles_driver_object *> nameless;
    std::vector<gles_object_ref<gles_driver_object>> restored_unnamed;
    // The names of the table's filled slots, and the names the buffer map holds.
    gles_name_runs table_names;
    gles_name_runs buffer_names;
    std::shared_ptr<common::memory_budget> driver_memory;
};

}  // namespace ulmaro::dispatch
