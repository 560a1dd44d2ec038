#pragma once

// The graphics part of a save state: every context's, surface's and GL object's host fields in
// state archives, and duplicates of their driver objects (texture images, buffer data,
// renderbuffers, surface bitmaps) made inside the driver by one synchronous copy command. The
// records name live contexts, surfaces and namespaces by address, so a snapshot is put back only
// into the controller it came from while the same contexts and surfaces live there
// (`egl_controller::snapshot_matches`). Dropping it destroys the duplicates.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "drivers/graphics/graphics_command.h"
#include "kernel/kernel_obj.h"
#include "system/components.h"

namespace ulmaro::dispatch {

class egl_context;
class egl_surface;
class gles_object_namespace;

// Driver copy kinds.
inline constexpr std::uint32_t copy_kind_texture = 0;
inline constexpr std::uint32_t copy_kind_renderbuffer = 1;
inline constexpr std::uint32_t copy_kind_buffer = 2;
inline constexpr std::uint32_t copy_kind_bitmap = 3;

using object_copy_item = drivers::copy_entry;

// The copies of one operation, sent to the driver as one command. A destination of 0 asks the
// driver for a new object; the handle it writes back lands at the remembered location.
class object_copy_list {
public:
    void add(std::uint32_t kind, std::uint64_t source, std::uint64_t *destination);
    // True without the driver for no items; otherwise whether the driver copied every item. The
    // rewritten destinations are stored either way.
    bool execute(drivers::graphics_driver *driver);
    std::size_t size() const { return items.size(); }

private:
    std::vector<object_copy_item> items;
    std::vector<std::uint64_t *> destinations;
};

struct egl_snapshot final : ulmaro::egl_snapshot {
    struct object_record {
        std::uint32_t type = 0;
        std::uint8_t fragment_shader = 0;
        // The name the object was made under, which an unnamed one keeps answering.
        std::uint32_t name = 0;
        kernel::state_archive own_state;
        kernel::state_archive references;
        std::uint64_t handle_copy = 0;
    };
    struct namespace_record {
        std::vector<object_record> table;
        std::map<std::uint32_t, object_record> buffers;
        // The objects no name reaches that bindings and attachments hold, in the namespace's order.
        std::vector<object_record> unnamed;
    };
    struct context_record {
        egl_context *context = nullptr;
        kernel::state_archive archive;
        std::vector<std::uint64_t> texture_copies;
    };
    struct surface_record {
        egl_surface *surface = nullptr;
        kernel::state_archive archive;
        std::uint64_t bitmap_copy = 0;
        std::uint64_t window_bitmap_copy = 0;
        // Width in the low 32 bits, height in the high ones.
        std::uint64_t window_content_size = 0;
    };

    egl_snapshot() = default;
    // Destroys every copy on the driver in one list.
    ~egl_snapshot() override;
    egl_snapshot(const egl_snapshot &) = delete;
    egl_snapshot &operator=(const egl_snapshot &) = delete;

    std::vector<std::uint64_t> identity;
    std::vector<context_record> contexts;
    std::vector<surface_record> surfaces;
    std::map<gles_object_namespace *, namespace_record> namespaces;
    std::map<std::uint64_t, egl_context *> current_contexts;
    std::map<std::uint64_t, std::uint32_t> api_errors;
    std::map<std::uint64_t, std::uint32_t> egl_errors;
};

// The objects of the namespace into the record, their copies into the list.
void capture_objects(gles_object_namespace &objects, egl_snapshot::namespace_record &record, object_copy_list &copies);
// The namespace rebuilt from the record: objects kept where they match, made where not, their
// state read back and their copies queued; false when an archive does not read back whole.
bool restore_objects(gles_object_namespace &objects, const egl_snapshot::namespace_record &record,
    object_copy_list &copies);
// After the copies ran: every texture re-sends its sampler state at the next flush.
bool after_restore(gles_object_namespace &objects, drivers::graphics_driver *driver);
// After the contexts read their bindings back: the snapshot's unnamed objects that nothing
// holds any more go.
void finish_restore(gles_object_namespace &objects);

}  // namespace ulmaro::dispatch
