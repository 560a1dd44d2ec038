#pragma once

// The base of every rendering context EGL hands out (OpenGL ES 1.1, OpenGL ES 2.0, OpenVG). It
// holds what EGL must know of any context: the builder its commands are recorded into, the
// surfaces it draws into and reads from, the guest thread it is current on, its own handle and
// whether its destruction waits for its release. The virtual operations are the contract between
// EGL and the client APIs: EGL decides when a context flushes, hears of its surfaces and frees
// its driver objects; the derived context decides what those steps record.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/memory_budget.h"
#include "drivers/graphics/command_builder.h"

namespace ulmaro {
class egl_controller;
namespace drivers {
class graphics_driver;
}
namespace kernel {
class state_archive;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

class egl_surface;
class egl_context_es_shared;
class egl_retirement;

// The serial numbers of contexts and surfaces, from one counter for the whole process: the first
// object made, context or surface, gets 1.
std::uint64_t next_egl_object_id();

// Who made a context or surface: the unique id of the guest process that called (0 for host
// code) and the display it named. A process's end and eglTerminate find their objects by it.
struct egl_owner {
    std::uint64_t process = 0;
    std::uint32_t display = 0;
};

// Context types, as context_type answers them and as bits 3-4 of a configuration hold them.
inline constexpr std::uint32_t egl_context_type_es1 = 0;
inline constexpr std::uint32_t egl_context_type_es2 = 1;
inline constexpr std::uint32_t egl_context_type_vg = 2;

class egl_context {
public:
    // The context draws on the graphics memory budget given, which its builder's copies are
    // charged to as well; one made without (a test's own) has a budget of its own of the default
    // size.
    explicit egl_context(std::shared_ptr<common::memory_budget> memory = nullptr);
    virtual ~egl_context();
    egl_context(const egl_context &) = delete;
    egl_context &operator=(const egl_context &) = delete;

    // Called once, just before the context is deleted: a derived context records the freeing of
    // its driver objects into the builder and then calls the base, which submits the builder.
    virtual void free(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder);
    // Submits everything recorded so far and leaves the context ready to record more; with
    // end_of_frame the context may also rewind its client-data buffers.
    virtual void flush(egl_controller *controller, drivers::graphics_driver *driver, bool end_of_frame) = 0;
    virtual std::uint32_t context_type() const = 0;
    // The OpenGL ES context this is; none for another API (or a stand-in of one).
    virtual egl_context_es_shared *as_es_context() { return nullptr; }
    // Records at the head of a new list what the driver must know before the context's next
    // command: its render target and the state it keeps.
    virtual void init_context_state() = 0;
    // After eglMakeCurrent stored the new surfaces; the previous ones may be deleted already, so
    // they may be compared but not used.
    virtual void on_surface_changed(drivers::graphics_driver *driver, egl_surface *previous_read,
        egl_surface *previous_draw);
    // The draw surface's bitmap was remade at a new scale and is bound in the builder already.
    virtual void on_surface_resized(drivers::graphics_driver *driver);
    // Every time the context is made current on a thread, also when it already was.
    virtual void on_made_current();
    // The base fields, in the order read_surface, draw_surface, their handles, thread_id and
    // pending_destroy; the surfaces as their raw addresses, which a restore maps back.
    virtual void serialize(kernel::state_archive &archive);
    // Where the context keeps the handles of the driver textures it owns outside any object
    // namespace, which a snapshot copies and a restore copies back into (or makes anew where a
    // handle is 0 by then); the base has none.
    virtual std::vector<std::uint64_t *> get_driver_objects();
    // After a snapshot recreated the context's objects.
    virtual void on_snapshot_restored(egl_controller *controller, drivers::graphics_driver *driver);

    // Takes the finished list out of the builder and hands it to the driver; the builder keeps
    // its limit and starts its next list with room for as many commands as the last non-empty
    // one had (32 to 12,800). Uses nothing of a context.
    static void flush_to_driver(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder);
    // Submits what the builder holds: a flush when the context has both surfaces to begin its
    // next list on, else the bare list.
    void submit(egl_controller *controller, drivers::graphics_driver *driver);
    // Whether a host copy of `bytes` the guest's data is about to take fits in the budget. When
    // it does not at first, the list of every current context (this one's too) is submitted and
    // the driver's queue waited out, so that the copies any list holds come back, and the budget
    // is asked again, which lets cached programs go when that is what is missing.
    bool make_room(egl_controller *controller, drivers::graphics_driver *driver, std::uint64_t bytes);

    std::uint64_t id;
    // The graphics memory everything the context makes and records is charged to.
    std::shared_ptr<common::memory_budget> memory;
    drivers::graphics_command_builder builder;
    egl_surface *read_surface = nullptr;
    egl_surface *draw_surface = nullptr;
    std::uint32_t read_surface_handle = 0;
    std::uint32_t draw_surface_handle = 0;
    // The guest thread the context was last made current on; its client-API errors go there.
    std::uint64_t thread_id = 0;
    // The context's EGL handle, written when the context table takes it.
    std::uint32_t handle = 0;
    egl_owner owner;
    bool pending_destroy = false;
    // What frees the driver objects the context lets go: the controller's, once the context is
    // added to it (none before).
    egl_retirement *retirement = nullptr;
    // The builder's list that the context last recorded the use of a cached program into, and
    // the earliest retrieval (by the program caches' clock) of the programs it used there, so
    // that the programs its list names can be told apart from the rest
    // (egl_controller::note_program_use).
    std::uint64_t program_list = ~std::uint64_t{0};
    std::uint64_t program_list_first_use = 0;
};

}  // namespace ulmaro::dispatch
