/*
 * Keeps the tables of contexts and surfaces, records which context is current on which guest
 * thread, and decides when their driver objects may go. A context enters through add_context, is
 * bound by make_current and attach_surfaces, and ends in delete_context. Destroying an object
 * still in use by a current context just marks it, and release finishes the job when that context
 * leaves its thread. Driver objects a recorded list may still name pass through the retirement.
 * The two program caches and the objects share one memory budget, and reclaim_programs is its way
 * back to room when a request does not fit.
 */
#include "dispatch/libraries/egl/egl_controller.h"

#include <algorithm>

#include "dispatch/dispatcher.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_shader.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "system/system.h"

namespace ulmaro {

using dispatch::egl_context;
using dispatch::egl_surface;

egl_controller::egl_controller(drivers::graphics_driver *driver)
    : es1_shaders(driver, graphics_memory)
    , driver(driver) {
    // Both caches stamp uses from one clock, so that reclaim_programs can compare the oldest use
    // in one with the oldest in the other.
    es1_shaders.share_clock(program_uses);
    vg_shader_cache.share_clock(program_uses);
    // The callback holds this controller's address, so it must be taken out before the controller
    // goes, as the destructor does.
    graphics_memory->set_reclaimer([this](std::uint64_t bytes, bool thorough) { reclaim_programs(bytes, thorough); });
    // The namespace argument is ignored here. VG contexts have one program cache in common, so a
    // program evicted for one may still be the current program of another (see
    // forget_retired_vg_programs).
    makers[dispatch::egl_context_type_vg] = [this](std::shared_ptr<dispatch::gles_object_namespace>) {
        return std::unique_ptr<egl_context>(std::make_unique<gnuVG::Context>(&vg_shader_cache, graphics_memory));
    };
    makers[dispatch::egl_context_type_es1] = [this](std::shared_ptr<dispatch::gles_object_namespace> shared) {
        return std::unique_ptr<egl_context>(
            std::make_unique<dispatch::egl_context_es1>(std::move(shared), graphics_memory));
    };
    dispatch::install_es2_context_maker(*this);
}

void egl_controller::set_context_maker(std::uint32_t type, egl_context_maker maker) {
    // Types past the table are ignored; a maker given for a type already served replaces the
    // earlier one.
    if (type < 3) {
        makers[type] = std::move(maker);
    }
}

std::unique_ptr<egl_context> egl_controller::make_context(std::uint32_t type,
    std::shared_ptr<dispatch::gles_object_namespace> shared) const {
    // The two type bits of a configuration can also hold 3, for which there is no maker, so
    // callers must expect null.
    if (type >= 3 || !makers[type]) {
        return nullptr;
    }
    return makers[type](std::move(shared));
}

// Returns true when the surface was deleted, after which the caller's pointer is dead. The
// context's own surface pointers must be cleared first: it may still be listed as current, and
// surface_in_use would then keep the surface.
bool egl_controller::drop_pending_surface(egl_context *context, egl_surface *surface) {
    if (!surface || !surface->pending_destroy || surface_in_use(surface)) {
        return false;
    }
    if (surface->current_context == context) {
        surface->current_context = nullptr;
    }
    // Copied by value, because the surface is deleted below and the destroy step must not reach
    // back into it.
    const std::uint64_t bitmap = surface->bitmap;
    retirement.retire({&context->builder, context},
        [bitmap](drivers::graphics_command_builder &b) { b.destroy_bitmap(bitmap); }, 1, &surface->memory);
    remove_surface(surface);
    return true;
}

egl_controller::~egl_controller() {
    // Lists and contexts may hold the budget past the controller.
    graphics_memory->set_reclaimer(nullptr);
    destroy_all();
}

void egl_controller::set_graphics_driver(drivers::graphics_driver *new_driver) {
    driver = new_driver;
    es1_shaders.set_graphics_driver(new_driver);
}

std::uint32_t egl_controller::add_context(std::unique_ptr<egl_context> context, dispatch::egl_owner owner) {
    // The plain pointer outlives the move into the table. The context must not be null, so a
    // failed make_context has to be caught before this call.
    egl_context *added = context.get();
    added->owner = owner;
    const std::uint32_t handle = contexts.add(std::move(context));
    added->handle = handle;
    added->retirement = &retirement;
    // A share group has one namespace, so a later context of the group stores the same pointer
    // again.
    if (dispatch::egl_context_es_shared *es = added->as_es_context()) {
        es->objects->retirement = &retirement;
    }
    // Paired with the forget in delete_context.
    retirement.watch(*added);
    return handle;
}

std::uint32_t egl_controller::add_surface(std::unique_ptr<egl_surface> surface, dispatch::egl_owner owner) {
    surface->owner = owner;
    return surfaces.add(std::move(surface));
}

// Counts live entries instead of asking the table's size, which also spans handles already freed.
// A context waiting for its release is still in the table and counts.
bool egl_controller::context_fits() const {
    std::size_t live = 0;
    contexts.for_each([&live](const egl_context &) { live++; });
    return live < max_contexts;
}

// The caller's charge is replaced whatever the outcome. The bytes are taken in the last step, so
// when the surface count is at its limit no program is evicted for a surface that cannot be made.
bool egl_controller::surface_fits(const vec2 &bitmap_size, common::budget_charge &charge) const {
    std::size_t live = 0;
    surfaces.for_each([&](const egl_surface &) { live++; });
    charge = common::budget_charge(graphics_memory);
    // What lists still hold and cached programs may be what is missing: an EGL call is between
    // steps, so the reclaimer may run every list.
    const std::uint64_t bytes = surface_bytes(bitmap_size);
    return live < max_surfaces && graphics_memory->make_room(bytes) && charge.set(bytes);
}

// VG contexts keep a bare pointer to their current program. This must run after programs are
// retired and before destroy_retired, or a context would be left pointing at a destroyed one.
void egl_controller::forget_retired_vg_programs() {
    if (!vg_shader_cache.has_retired()) {
        return;
    }
    contexts.for_each([this](egl_context &context) {
        if (context.context_type() == dispatch::egl_context_type_vg) {
            auto &vg_context = static_cast<gnuVG::Context &>(context);
            if (vg_shader_cache.is_retired(vg_context.current_program)) {
                vg_context.current_program = nullptr;
            }
        }
    });
}

void egl_controller::retire_evicted_programs(egl_context *caller) {
    if (es1_shaders.has_retired() || vg_shader_cache.has_retired()) {
        forget_retired_vg_programs();
        // Outside the caller's list: the lists that may draw with the programs are submitted now
        // and the programs destroyed at once, as the host holds much for each.
        retirement.retire({}, [this](drivers::graphics_command_builder &b) {
            es1_shaders.destroy_retired(b);
            vg_shader_cache.destroy_retired(b);
        });
    }
    retirement.collect();
    // When much waits on the caller's own list, submitting it lets a later collect free those
    // objects instead of letting them pile up.
    if (caller && retirement.holds_many(*caller)) {
        caller->submit(this, driver);
    }
}

// Names the context whose list is being recorded, which reclaim_programs must not submit in the
// middle of a call, then clears out what earlier calls evicted. The caller may be null.
void egl_controller::begin_call(egl_context *caller) {
    call_context = caller;
    retire_evicted_programs(caller);
    es1_shaders.begin_call();
    vg_shader_cache.begin_call();
}

void egl_controller::reclaim_programs(std::uint64_t bytes, bool thorough) {
    const common::memory_budget &memory = *graphics_memory;
    // The shortfall in bytes. With a limit of 100, a request for 25 at 90 used lacks 15, a request
    // for 10 lacks 0, and at 120 used a request for 10 lacks 30. Testing used against limit first
    // keeps the unsigned subtractions from wrapping.
    const auto missing = [&] {
        const std::uint64_t used = memory.used();
        const std::uint64_t limit = memory.limit();
        return used > limit ? used - limit + bytes : bytes > limit - used ? bytes - (limit - used) : 0;
    };
    // A list left unsubmitted keeps what it names: the programs of the calling context's list
    // from its first use on.
    std::uint64_t kept_from = ~std::uint64_t{0};
    // A thorough run submits the calling context's list too, so nothing is held back and kept_from
    // stays at its maximum.
    for (const auto &[thread, context] : current_contexts) {
        if (thorough || context != call_context) {
            context->submit(this, driver);
        } else if (context->program_list == context->builder.list_number()) {
            // Reached when the list being recorded has used programs. With a first use at 40, a
            // program last used at 39 may go and one used at 40 stays. If the numbers differ,
            // those uses were in a list already submitted.
            kept_from = context->program_list_first_use;
        }
    }
    retirement.collect();
    drivers::finish_lists(driver);
    // Measured after the queue has drained, since the returned copies may already be enough. If
    // evicting everything possible would still fall short, nothing is evicted: the request fails
    // anyway and the programs would be lost for nothing.
    const std::uint64_t need = missing();
    if (need == 0 || need > es1_shaders.evictable_bytes(kept_from) + vg_shader_cache.evictable_bytes(kept_from)) {
        return;
    }
    // What the caches retired before may still be named by the list left unsubmitted: it waits
    // for the next call as it did.
    const std::size_t es1_first = thorough ? 0 : es1_shaders.retired_count();
    const std::size_t vg_first = thorough ? 0 : vg_shader_cache.retired_count();
    constexpr std::uint64_t none = ~std::uint64_t{0};
    // Evicts the least recently used program of both caches in turn: with oldest uses 12 in ES 1
    // and 7 in VG, the VG one goes. A cache with nothing to give answers the maximum and so loses
    // the comparison; when both do, the loop ends.
    for (std::uint64_t freed = 0; freed < need;) {
        const std::uint64_t es1 = es1_shaders.oldest_evictable_use(kept_from);
        const std::uint64_t vg = vg_shader_cache.oldest_evictable_use(kept_from);
        if (es1 == none && vg == none) {
            break;
        }
        freed += es1 <= vg ? es1_shaders.evict_oldest(kept_from) : vg_shader_cache.evict_oldest(kept_from);
    }
    // No list left unsubmitted names them: they are destroyed at once, and what they hold comes
    // back once that has run.
    forget_retired_vg_programs();
    // A builder of its own, so that the calling context's half-recorded list is neither submitted
    // nor added to.
    drivers::graphics_command_builder destroyed;
    es1_shaders.destroy_retired(destroyed, es1_first);
    vg_shader_cache.destroy_retired(destroyed, vg_first);
    egl_context::flush_to_driver(driver, destroyed);
    drivers::finish_lists(driver);
}

// Walking the current contexts is enough for contexts that have left their thread, because release
// submits their list on the way out.
void egl_controller::submit_current_lists() {
    for (const auto &[thread, context] : current_contexts) {
        context->submit(this, driver);
    }
    retirement.collect();
}

// Null when the thread has no context. The map itself holds no null, as make_current erases the
// entry instead, and the loops over it dereference without a check.
egl_context *egl_controller::current_context(std::uint64_t thread_id) const {
    const auto found = current_contexts.find(thread_id);
    return found == current_contexts.end() ? nullptr : found->second;
}

// A context current on the asking thread does not count, so making it current there again is
// allowed.
bool egl_controller::current_elsewhere(std::uint64_t thread_id, const egl_context *context) const {
    for (const auto &[thread, current] : current_contexts) {
        if (current == context && thread != thread_id) {
            return true;
        }
    }
    return false;
}

bool egl_controller::surface_in_use(const egl_surface *surface) const {
    for (const auto &entry : current_contexts) {
        if (entry.second->draw_surface == surface || entry.second->read_surface == surface) {
            return true;
        }
    }
    return false;
}

// Both checks come before any change, so a refusal leaves the thread's state as it was. The
// surfaces are just checked here; attach_surfaces stores them. A handle that finds no context
// releases the thread's current one and succeeds.
bool egl_controller::make_current(std::uint64_t thread_id, std::uint32_t context_handle, egl_surface *draw,
    egl_surface *read) {
    egl_context *next = get_context(context_handle);
    if (next && current_elsewhere(thread_id, next)) {
        return false;
    }
    for (const egl_surface *surface : {draw, read}) {
        if (surface && surface->current_context && current_elsewhere(thread_id, surface->current_context)) {
            return false;
        }
    }
    egl_context *old = current_context(thread_id);
    if (old && old != next) {
        // This may delete the old context while the map still points to it, so the entry must be
        // erased or overwritten before anything walks the map again.
        release(old);
    }
    if (!next) {
        current_contexts.erase(thread_id);
        return true;
    }
    current_contexts[thread_id] = next;
    next->thread_id = thread_id;
    next->on_made_current();
    return true;
}

void egl_controller::attach_surfaces(egl_context *context, egl_surface *draw, std::uint32_t draw_handle,
    egl_surface *read, std::uint32_t read_handle) {
    egl_surface *previous_draw = context->draw_surface;
    egl_surface *previous_read = context->read_surface;
    for (egl_surface *previous : {previous_draw, previous_read}) {
        // A surface that stays in either role keeps its link: going from draw A, read B to B for
        // both unlinks A alone.
        if (previous && previous != draw && previous != read && previous->current_context == context) {
            previous->current_context = nullptr;
        }
    }
    context->draw_surface = draw;
    context->read_surface = read;
    context->draw_surface_handle = draw_handle;
    context->read_surface_handle = read_handle;
    // Called once the new surfaces are stored, as the derived context reads them from its fields.
    context->on_surface_changed(driver, previous_read, previous_draw);
    for (egl_surface *surface : {draw, read}) {
        if (surface) {
            surface->current_context = context;
        }
    }
    if (draw && read) {
        context->builder.bind_bitmap(draw->bitmap, read->bitmap);
    }
}

void egl_controller::release(egl_context *old) {
    // A context about to be destroyed skips the flush, since free submits its list below. The
    // flush has to come before the surfaces are cleared, because the next list begins on them.
    if (old->draw_surface && old->read_surface && !old->pending_destroy) {
        old->flush(this, driver, false);
    }
    egl_surface *draw = old->draw_surface;
    egl_surface *read = old->read_surface;
    old->draw_surface = nullptr;
    old->read_surface = nullptr;
    for (egl_surface *surface : {draw, read}) {
        if (surface && surface->current_context == old) {
            surface->current_context = nullptr;
        }
    }
    // A surface that waited for this release goes now, unless another current context uses it.
    drop_pending_surface(old, draw);
    // One surface may serve as both, and the first call may have deleted it.
    if (read != draw) {
        drop_pending_surface(old, read);
    }
    if (old->pending_destroy) {
        old->free(driver, old->builder);
        delete_context(old->handle);
    } else {
        // Submits what is left in the builder, such as the start of the list the flush began, or
        // the whole list of a context without both surfaces.
        egl_context::flush_to_driver(driver, old->builder);
    }
}

// Clears the bare pointers that surfaces and call_context hold before the context is freed. The
// context's last list must be submitted already, and a current_contexts entry naming it is the
// caller's to remove.
void egl_controller::delete_context(std::uint32_t handle) {
    const egl_context *context = contexts.get(handle);
    surfaces.for_each([context](egl_surface &surface) {
        if (surface.current_context == context) {
            surface.current_context = nullptr;
        }
    });
    if (context) {
        // Its last list is submitted: what waited for it may go.
        retirement.forget(*context);
    }
    if (call_context == context) {
        call_context = nullptr;
    }
    contexts.free(handle);
}

// A context current on some thread is just marked and keeps its handle; release deletes it later.
void egl_controller::destroy_context(std::uint32_t handle) {
    egl_context *context = get_context(handle);
    if (!context) {
        return;
    }
    for (const auto &entry : current_contexts) {
        if (entry.second == context) {
            context->pending_destroy = true;
            return;
        }
    }
    // What the context's objects were charged stays charged until the driver has freed them.
    drivers::graphics_command_builder builder;
    builder.charge_data_to(graphics_memory);
    // The base free submits the builder, so no separate submission follows.
    context->free(driver, builder);
    delete_context(handle);
}

void egl_controller::destroy_surface(std::uint32_t handle) {
    egl_surface *surface = get_surface(handle);
    if (!surface) {
        return;
    }
    // The surface stays in the table with its handle until the last current context using it lets
    // it go.
    if (surface_in_use(surface)) {
        surface->pending_destroy = true;
        return;
    }
    if (surface->bitmap) {
        // A context may have drawn from it (a pbuffer bound as a texture) in a list not yet
        // submitted.
        const std::uint64_t bitmap = surface->bitmap;
        retirement.retire({}, [bitmap](drivers::graphics_command_builder &b) { b.destroy_bitmap(bitmap); }, 1,
            &surface->memory);
    }
    surfaces.free(handle);
}

void egl_controller::remove_surface(egl_surface *surface) {
    surfaces.free(surfaces.handle_of(surface));
}

void egl_controller::destroy_all() {
    drivers::graphics_command_builder builder;
    // One context at a time, freed and then deleted, as a guest's destroys go: the last context
    // of a share group then finds itself the last and takes the group's objects with it while
    // the retirement still knows only live contexts (freed all first, none was the last, and the
    // objects went with the group after the contexts they wait for were deleted).
    std::vector<std::uint32_t> handles;
    contexts.for_each([&](egl_context &context) { handles.push_back(context.handle); });
    for (const std::uint32_t handle : handles) {
        if (egl_context *context = contexts.get(handle)) {
            context->free(driver, builder);
            delete_context(handle);
        }
    }
    // Comes after the contexts, so that whatever they retired while being freed is included, and
    // before the submission, so that one list carries these destroys and the bitmaps'.
    retirement.destroy_all(builder);
    surfaces.for_each([&](egl_surface &surface) { builder.destroy_bitmap(surface.bitmap); });
    if (builder.size() > 0) {
        egl_context::flush_to_driver(driver, builder);
    }
    current_contexts.clear();
    contexts.clear();
    surfaces.clear();
}

// Destroys the objects whose owner the predicate accepts. Those in use on a thread are merely
// marked, and end_thread or a later make_current on that thread completes them. Handles start at
// 1, and a freed one answers null within the table's size.
template <typename Pick>
void egl_controller::destroy_objects(Pick &&made_by) {
    // Handles first: destroying changes the tables being walked.
    std::vector<std::uint32_t> picked_surfaces;
    std::vector<std::uint32_t> picked_contexts;
    for (std::uint32_t handle = 1; handle <= surfaces.size(); handle++) {
        if (const egl_surface *surface = surfaces.get(handle); surface && made_by(surface->owner)) {
            picked_surfaces.push_back(handle);
        }
    }
    for (std::uint32_t handle = 1; handle <= contexts.size(); handle++) {
        if (const egl_context *context = contexts.get(handle); context && made_by(context->owner)) {
            picked_contexts.push_back(handle);
        }
    }
    for (const std::uint32_t handle : picked_surfaces) {
        destroy_surface(handle);
    }
    for (const std::uint32_t handle : picked_contexts) {
        destroy_context(handle);
    }
}

// Both parts must match: for process 7 and display 1, objects process 7 made on display 2 stay.
void egl_controller::destroy_objects_of(const dispatch::egl_owner &owner) {
    destroy_objects([&owner](const dispatch::egl_owner &made) {
        return made.process == owner.process && made.display == owner.display;
    });
}

void egl_controller::destroy_objects_of_process(std::uint64_t process_id) {
    destroy_objects([process_id](const dispatch::egl_owner &made) { return made.process == process_id; });
}

// The entry is erased right after release, which may have deleted the context. Dropping the error
// entries keeps the maps from growing with threads that are gone.
void egl_controller::end_thread(std::uint64_t thread_id) {
    if (egl_context *current = current_context(thread_id)) {
        release(current);
        current_contexts.erase(thread_id);
    }
    egl_errors.erase(thread_id);
    api_errors.erase(thread_id);
}

// Reading clears the code: after one failure the first call returns it and the next returns
// egl_success.
std::uint32_t egl_controller::pop_egl_error(std::uint64_t thread_id) {
    const auto found = egl_errors.find(thread_id);
    if (found == egl_errors.end()) {
        return egl_success;
    }
    const std::uint32_t code = found->second;
    egl_errors.erase(found);
    return code;
}

// Works as pop_egl_error does, with 0 standing for no error.
std::uint32_t egl_controller::pop_api_error(std::uint64_t thread_id) {
    const auto found = api_errors.find(thread_id);
    if (found == api_errors.end()) {
        return 0;
    }
    const std::uint32_t code = found->second;
    api_errors.erase(found);
    return code;
}

// The error goes to the thread the context was last made current on, which need not be the calling
// one.
void egl_controller::set_context_api_error(const egl_context *context, std::uint32_t code) {
    if (context) {
        set_api_error(context->thread_id, code);
    }
}

std::uint32_t egl_controller::pop_context_api_error(const egl_context *context) {
    return context ? pop_api_error(context->thread_id) : 0;
}

namespace dispatch {

// Null when there is no system or no dispatcher, so callers have to check.
egl_controller *get_egl_controller(system *sys) {
    if (!sys) {
        return nullptr;
    }
    dispatcher_port *port = sys->get_dispatcher();
    return port ? port->egl_state() : nullptr;
}

// Answers 0 when no guest thread is running, so errors raised then share the entry of id 0.
std::uint64_t current_thread_id(system *sys) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    kernel::thread *thr = kern ? kern->current_thread() : nullptr;
    return thr ? thr->unique_id() : 0;
}

egl_owner caller_owner(system *sys, std::uint32_t display) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    return {pr ? pr->unique_id() : 0, display};
}

// Without a controller there is nowhere to keep the code, and it is dropped.
void set_egl_error(system *sys, std::uint32_t code) {
    if (egl_controller *controller = get_egl_controller(sys)) {
        controller->set_egl_error(current_thread_id(sys), code);
    }
}

}  // namespace dispatch

}  // namespace ulmaro
