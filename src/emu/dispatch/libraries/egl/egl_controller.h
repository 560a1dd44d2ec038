#pragma once

// The owner of all EGL state of the guest: every context and surface, the context current on
// each guest thread and each thread's last EGL error and OpenGL ES / OpenVG error. Every EGL,
// OpenGL ES and OpenVG host function finds the calling thread's context and reports its errors
// here. Threads are named by the unique id of their kernel thread. Everything runs on the
// emulator thread inside guest calls; the controller never talks to the host graphics API, it
// records commands and submits lists to the driver.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "config/state.h"
#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/egl/egl_handle_table.h"
#include "dispatch/libraries/egl/egl_retirement.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles1/shaderman.h"
#include "dispatch/libraries/vg/gnuVG_shader.h"

namespace ulmaro {

class system;

namespace drivers {
class graphics_driver;
}
namespace dispatch {
class gles_object_namespace;
struct egl_snapshot;
}

// EGL error codes.
inline constexpr std::uint32_t egl_success = 0x3000;
inline constexpr std::uint32_t egl_bad_access = 0x3002;
inline constexpr std::uint32_t egl_bad_alloc = 0x3003;
inline constexpr std::uint32_t egl_bad_attribute = 0x3004;
inline constexpr std::uint32_t egl_bad_config = 0x3005;
inline constexpr std::uint32_t egl_bad_context = 0x3006;
inline constexpr std::uint32_t egl_bad_display = 0x3008;
inline constexpr std::uint32_t egl_bad_match = 0x3009;
inline constexpr std::uint32_t egl_bad_native_pixmap = 0x300A;
inline constexpr std::uint32_t egl_bad_native_window = 0x300B;
inline constexpr std::uint32_t egl_bad_parameter = 0x300C;
inline constexpr std::uint32_t egl_bad_surface = 0x300D;

// Makes a context of one client API; an OpenGL ES context joins the share group of the namespace
// when one is given, else starts its own. The OpenVG maker gets no namespace.
using egl_context_maker =
    std::function<std::unique_ptr<dispatch::egl_context>(std::shared_ptr<dispatch::gles_object_namespace>)>;

class egl_controller {
public:
    // Contexts and surfaces the controller holds: far above what a game makes; past them
    // eglCreateContext and the surface calls answer EGL_BAD_ALLOC.
    static constexpr std::size_t max_contexts = 8;
    static constexpr std::size_t max_surfaces = 64;
    // What a surface's bitmap of the size is charged: four bytes a pixel of colour at the widest
    // and four of depth and stencil.
    static std::uint64_t surface_bytes(const vec2 &bitmap_size) {
        return 8 * std::uint64_t(std::max(bitmap_size.x, 0)) * std::uint64_t(std::max(bitmap_size.y, 0));
    }

    explicit egl_controller(drivers::graphics_driver *driver = nullptr);
    // Frees every context's and surface's driver objects in one list.
    ~egl_controller();
    egl_controller(const egl_controller &) = delete;
    egl_controller &operator=(const egl_controller &) = delete;

    void set_graphics_driver(drivers::graphics_driver *new_driver);
    drivers::graphics_driver *get_graphics_driver() const { return driver; }

    // The handle (1 up) of the lowest free slot; a context learns its handle. Both learn who made
    // them.
    std::uint32_t add_context(std::unique_ptr<dispatch::egl_context> context, dispatch::egl_owner owner = {});
    std::uint32_t add_surface(std::unique_ptr<dispatch::egl_surface> surface, dispatch::egl_owner owner = {});
    // Whether one more context, or one more surface with a bitmap of that size, stays within
    // the limits; the surface's bitmap is charged to the graphics memory into `charge`, which the
    // surface keeps (after the driver has run the lists submitted before, when the charge does
    // not fit at first).
    bool context_fits() const;
    bool surface_fits(const vec2 &bitmap_size, common::budget_charge &charge) const;
    dispatch::egl_context *get_context(std::uint32_t handle) const { return contexts.get(handle); }
    // Null also for a surface that eglDestroySurface was called on: its handle names nothing from
    // then on, though the surface lives until no current context uses it.
    dispatch::egl_surface *get_surface(std::uint32_t handle) const {
        dispatch::egl_surface *surface = surfaces.get(handle);
        return surface && !surface->pending_destroy ? surface : nullptr;
    }
    dispatch::egl_context *current_context(std::uint64_t thread_id) const;

    // Binds the context of the handle (none for a handle naming nothing) to the thread, first
    // releasing the thread's present context: flushed, its surfaces forgotten, its builder
    // submitted, and what waited for its release destroyed. False, with nothing changed, when the
    // context is current on another thread or one of the given surfaces is used by a context
    // current on another thread (EGL_BAD_ACCESS for the caller): letting two threads share a
    // context would leave one thread's entry naming it after the other's release freed it.
    bool make_current(std::uint64_t thread_id, std::uint32_t context_handle, dispatch::egl_surface *draw = nullptr,
        dispatch::egl_surface *read = nullptr);
    // What eglMakeCurrent does after make_current bound the context: the surfaces and their
    // handles are stored, the context hears of the change, both surfaces are marked as used by
    // it (previous surfaces it no longer uses forget it) and, when both exist, their bitmaps
    // are bound as draw and read target in its builder.
    void attach_surfaces(dispatch::egl_context *context, dispatch::egl_surface *draw, std::uint32_t draw_handle,
        dispatch::egl_surface *read, std::uint32_t read_handle);
    // eglDestroyContext: a context current on some thread is only marked, and its release frees
    // it; otherwise its driver objects are freed and it is deleted.
    void destroy_context(std::uint32_t handle);
    // eglDestroySurface: a surface that a current context uses is only marked (and its handle
    // names nothing from then on); otherwise its bitmap is destroyed and it is deleted.
    void destroy_surface(std::uint32_t handle);
    // Deletes the surface and empties its slot; the bitmap is not touched.
    void remove_surface(dispatch::egl_surface *surface);
    // Teardown: every context frees its objects and every surface its bitmap, in one list; then
    // the tables are emptied.
    void destroy_all();
    // Every context and surface the owner made (same process, same display), as eglDestroyContext
    // and eglDestroySurface would: what a context current on some thread uses waits for its
    // release. eglTerminate.
    void destroy_objects_of(const dispatch::egl_owner &owner);
    // A guest process ended: every context and surface it made goes, on any display, the same way.
    // Its threads have ended before, so only a thread of another process can still hold one.
    void destroy_objects_of_process(std::uint64_t process_id);
    // A guest thread ended: its current context is released as eglMakeCurrent with no context
    // would (freeing what waited for that), and its errors are forgotten.
    void end_thread(std::uint64_t thread_id);

    void set_egl_error(std::uint64_t thread_id, std::uint32_t code) { egl_errors[thread_id] = code; }
    // EGL_SUCCESS when none; the error is taken.
    std::uint32_t pop_egl_error(std::uint64_t thread_id);
    void set_api_error(std::uint64_t thread_id, std::uint32_t code) { api_errors[thread_id] = code; }
    // 0 (GL_NO_ERROR, VG_NO_ERROR) when none; the error is taken.
    std::uint32_t pop_api_error(std::uint64_t thread_id);
    // The same for the thread the context was last made current on; nothing for no context.
    void set_context_api_error(const dispatch::egl_context *context, std::uint32_t code);
    std::uint32_t pop_context_api_error(const dispatch::egl_context *context);

    // The OpenGL ES names of the two error calls.
    void set_gl_error(std::uint64_t thread_id, std::uint32_t code) { set_api_error(thread_id, code); }
    std::uint32_t take_gl_error(std::uint64_t thread_id) { return pop_api_error(thread_id); }

    // eglCreateContext makes its contexts through the maker of each context type. The OpenVG
    // maker is there from the start; each OpenGL ES version installs its own, and a type without
    // a maker cannot be created.
    void set_context_maker(std::uint32_t type, egl_context_maker maker);
    // Null when the type has no maker.
    std::unique_ptr<dispatch::egl_context> make_context(std::uint32_t type,
        std::shared_ptr<dispatch::gles_object_namespace> shared) const;

    // After eglMakeCurrent or a release moved the context off a surface it used: the surface,
    // when it waits for destruction and no current context uses it any more, has its bitmap
    // destroyed through the context's builder (its charge held until the driver has run that)
    // and is deleted; whether it was. The caller submits the builder.
    bool drop_pending_surface(dispatch::egl_context *context, dispatch::egl_surface *surface);

    // The graphics memory of the system (the limit the settings give, which the dispatcher sets;
    // until then their default): every context and surface draws on it, and so do the program
    // caches, whose programs the budget's reclaimer (reclaim_programs) lets go for whatever does
    // not fit, so that cached programs use only what guest objects leave.
    void set_graphics_memory_limit(std::uint64_t graphics_bytes) { graphics_memory->set_limit(graphics_bytes); }
    const std::shared_ptr<common::memory_budget> graphics_memory =
        std::make_shared<common::memory_budget>(config::default_graphics_memory_bytes);

    // The clock both caches order their uses by, so that the least recently used of all goes
    // first.
    std::uint64_t program_uses = 0;
    // The OpenVG programs by their capability word, shared by every OpenVG context.
    gnuVG::ShaderCache vg_shader_cache{graphics_memory};
    // The generated OpenGL ES 1.1 programs, shared by every ES 1.1 context. Declared before the
    // tables, so it is destroyed after the contexts.
    dispatch::gles1_shaderman es1_shaders;
    // What frees the driver objects of every context and surface, once no list may use them.
    // Declared before the tables, so that it outlives the contexts.
    dispatch::egl_retirement retirement{*this};
    // A guest OpenGL ES or OpenVG call of the context begins, before it records anything: the
    // programs either cache has evicted go (retire_evicted_programs), and the programs the call
    // uses from now on are spared by evictions until the next call begins.
    void begin_call(dispatch::egl_context *caller);
    // The context has recorded the use of a cached program into its builder's list, which the
    // program's cache counted as `use` (its retrieval) on the caches' clock.
    void note_program_use(dispatch::egl_context &user, std::uint64_t use) {
        if (user.program_list != user.builder.list_number()) {
            user.program_list = user.builder.list_number();
            user.program_list_first_use = use;
        } else {
            user.program_list_first_use = std::min(user.program_list_first_use, use);
        }
    }
    // The programs either cache has evicted go to the retirement, recorded by the calling
    // context (an OpenVG context whose last program is among them forgets it), and what waited
    // there for lists since submitted goes to the driver; a calling context whose list frees
    // many objects submits it.
    void retire_evicted_programs(dispatch::egl_context *caller);
    // The budget's reclaimer: `bytes` more do not fit. Every list is run first (their copies of
    // guest data, and what objects let go hold, come back), but for a quick reclaim the list of
    // the context whose call is under way, which may be in the middle of a step; then, when that
    // is not enough and letting go of the programs that neither the call under way nor a list
    // left unsubmitted uses would be, just enough of the least recently used of both caches go,
    // destroyed and waited for; otherwise nothing goes. At worst a reclaim submits every current
    // list, waits for the driver twice and walks the caches' entries once for each program it
    // lets go (512 ES 1.1 programs with their modules and 256 OpenVG ones at most).
    //
    // Invariant: cached programs are let go only for room that then fits, least recently used
    // first across both caches, and never one that the call under way or an unsubmitted list
    // uses.
    void reclaim_programs(std::uint64_t bytes, bool thorough);
    // Every current context's list is submitted (see egl_context::submit), whichever thread it is
    // current on, and then what the retirement held for them: what the budget waits for may be
    // the copies of another thread's uploads, or objects another thread let go.
    void submit_current_lists();

    // Save states. A snapshot of every context, surface and GL object with driver copies of
    // their contents; null when a copy failed.
    std::shared_ptr<dispatch::egl_snapshot> make_snapshot();
    // Whether the snapshot was taken with this driver of exactly the contexts and surfaces the
    // controller holds now, slot for slot.
    bool snapshot_matches(const dispatch::egl_snapshot &snapshot) const;
    // apply_snapshot when it matches; false, with nothing changed, otherwise.
    bool restore_snapshot(const dispatch::egl_snapshot &snapshot);
    // Puts the snapshot back; false when a copy or an object failed or an archive did not read
    // back whole (the caller then goes back to its state before the load).
    bool apply_snapshot(const dispatch::egl_snapshot &snapshot);
    // Each context slot's identity (0 for an empty one), a separator of all ones, then each
    // surface slot's.
    std::vector<std::uint64_t> snapshot_identity() const;

    const std::map<std::uint64_t, dispatch::egl_context *> &current_map() const { return current_contexts; }
    std::size_t context_slots() const { return contexts.size(); }
    std::size_t surface_slots() const { return surfaces.size(); }

private:
    // OpenVG contexts whose last program the cache has retired forget it.
    void forget_retired_vg_programs();
    // Whether some thread other than `thread_id` has the context current.
    bool current_elsewhere(std::uint64_t thread_id, const dispatch::egl_context *context) const;
    // Whether a context current on some thread draws into or reads from the surface.
    bool surface_in_use(const dispatch::egl_surface *surface) const;
    void release(dispatch::egl_context *old);
    // Deletes the context of the handle; surfaces that still name it as their user forget it.
    void delete_context(std::uint32_t handle);
    // destroy_surface and destroy_context for every surface, then every context, that `made_by`
    // picks.
    template <typename Pick>
    void destroy_objects(Pick &&made_by);

    dispatch::egl_handle_table<dispatch::egl_context> contexts;
    dispatch::egl_handle_table<dispatch::egl_surface> surfaces;
    std::map<std::uint64_t, dispatch::egl_context *> current_contexts;
    std::map<std::uint64_t, std::uint32_t> api_errors;
    std::map<std::uint64_t, std::uint32_t> egl_errors;
    drivers::graphics_driver *driver = nullptr;
    egl_context_maker makers[3];
    // The context whose guest call is under way (begin_call), until it is deleted.
    dispatch::egl_context *call_context = nullptr;
};

namespace dispatch {

// The controller of the system's dispatcher; null without a system or dispatcher.
egl_controller *get_egl_controller(system *sys);
// The unique id of the kernel's current thread; 0 without one.
std::uint64_t current_thread_id(system *sys);
// Sets the calling thread's EGL error.
void set_egl_error(system *sys, std::uint32_t code);
// The kernel's current process as the maker of an object on the display.
egl_owner caller_owner(system *sys, std::uint32_t display);

}  // namespace dispatch

}  // namespace ulmaro
