#pragma once

// The base of every OpenVG object the guest names by handle (paths, paints, images, mask layers,
// fonts), the handle allocator of a context, and the drawing environment that drawing and
// resource release take. Objects are made only through Object::create, which registers them with
// their context and gives them their handle; they are held by shared pointers. Each object is
// charged to its context's graphics memory for what it makes the host hold (its own size, a path's
// data, a font's glyphs; an image's pixels go to the storage its children share), and gives the
// charge back when it is destroyed, by whatever path.

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/vg/gnuVG_shader.h"

namespace ulmaro {
class egl_controller;
}
namespace ulmaro::drivers {
class graphics_driver;
}
namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::gnuVG {

class Context;

// What drawing needs from outside the context: the graphics driver and the program cache.
struct GraphicState {
    drivers::graphics_driver *driver = nullptr;
    ShaderCache *cache = nullptr;
    // The controller of the calling thread's context; null outside a guest call.
    egl_controller *controller = nullptr;
};

// Handles: the smallest freed id first, otherwise the next never-used one.
template <typename T>
class IDAllocator {
public:
    struct NoIDAvailable : std::runtime_error {
        NoIDAvailable()
            : std::runtime_error("Not enough IDs available.") {}
    };
    struct IDNotAllocated : std::runtime_error {
        IDNotAllocated()
            : std::runtime_error("Tried to free a non-allocated ID.") {}
    };
    struct IDFreedTwice : std::runtime_error {
        IDFreedTwice()
            : std::runtime_error("Tried to free an ID twice.") {}
    };

    IDAllocator() = default;
    // The free set first..last - 1 and `next` as the next fresh id.
    IDAllocator(T first, T next)
        : next_id(next) {
        for (T id = first; id < next; id++) {
            free_ids.insert(id);
        }
    }

    T allocate() {
        if (!free_ids.empty()) {
            const T id = *free_ids.begin();
            free_ids.erase(free_ids.begin());
            return id;
        }
        if (next_id == static_cast<T>(~T{0})) {
            throw NoIDAvailable();
        }
        return next_id++;
    }

    void free(T id) {
        if (id >= next_id) {
            throw IDNotAllocated();
        }
        if (!free_ids.insert(id).second) {
            throw IDFreedTwice();
        }
    }

    std::set<T> free_ids;
    T next_id = 1;
};

class Object : public std::enable_shared_from_this<Object> {
public:
    struct ObjectImproperlyCreated : std::runtime_error {
        ObjectImproperlyCreated()
            : std::runtime_error("gnuVG Object not created with Object::create().") {}
    };

    // The object is charged `own_size` bytes (its own size, and what holding it costs the
    // context); when the budget refuses them, charged() is false.
    Object(Context *context, std::uint64_t own_size);
    virtual ~Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    // A setter stores the value or records VG_ILLEGAL_ARGUMENT_ERROR; a getter answers the value
    // or records the error and answers 0.
    virtual void vgSetParameterf(std::int32_t param, float value) = 0;
    virtual void vgSetParameteri(std::int32_t param, std::int32_t value) = 0;
    virtual void vgSetParameterfv(std::int32_t param, std::int32_t count, const float *values) = 0;
    virtual void vgSetParameteriv(std::int32_t param, std::int32_t count, const std::int32_t *values) = 0;
    virtual float vgGetParameterf(std::int32_t param) = 0;
    virtual std::int32_t vgGetParameteri(std::int32_t param) = 0;
    virtual std::int32_t vgGetParameterVectorSize(std::int32_t param) = 0;
    virtual void vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) = 0;
    virtual void vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) = 0;

    // Frees the driver objects; called once, when the context drops its last reference.
    virtual void free_resources(GraphicState &) {}
    virtual void do_state(kernel::state_archive &) {}
    // The colour-texture handle of the framebuffer record the object renders into, or null.
    virtual std::uint64_t *get_framebuffer() { return nullptr; }

    // Makes the object, registers it with the context and answers its handle.
    template <typename T, typename... Args>
    static std::uint32_t create(Context &ctx, Args &&...args);

    std::uint32_t set_handle(std::uint32_t id) {
        handle = id;
        created = true;
        return id;
    }
    std::uint32_t get_handle() const {
        if (!created) {
            throw ObjectImproperlyCreated();
        }
        return handle;
    }
    bool is_created() const { return created; }

    // Whether the budget took the object's first charge.
    bool charged() const { return charge_record.bytes() != 0; }
    std::uint64_t charged_bytes() const { return charge_record.bytes(); }
    // Charges the object `bytes` in place of its charge; false, with VG_OUT_OF_MEMORY_ERROR
    // recorded, past the budget.
    bool charge(std::uint64_t bytes);

protected:
    bool created = false;
    std::uint32_t handle = 0;
    Context *context;

private:
    common::budget_charge charge_record;
};

// What holding an object costs its context past the object's own size: its entry in the object
// map and its shared pointer's control block.
inline constexpr std::uint64_t object_overhead = 96;

}  // namespace ulmaro::gnuVG
