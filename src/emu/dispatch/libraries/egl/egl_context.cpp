#include "dispatch/libraries/egl/egl_context.h"

#include <atomic>

#include "dispatch/libraries/egl/egl_controller.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::dispatch {

std::uint64_t next_egl_object_id() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

egl_context::egl_context(std::shared_ptr<common::memory_budget> memory)
    : id(next_egl_object_id())
    , memory(memory ? std::move(memory)
                    : std::make_shared<common::memory_budget>(config::default_graphics_memory_bytes)) {
    builder.charge_data_to(this->memory);
}

egl_context::~egl_context() = default;

void egl_context::free(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) {
    flush_to_driver(driver, commands);
}

void egl_context::on_surface_changed(drivers::graphics_driver *, egl_surface *, egl_surface *) {}

void egl_context::on_surface_resized(drivers::graphics_driver *) {}

void egl_context::on_made_current() {}

void egl_context::serialize(kernel::state_archive &archive) {
    archive.raw(read_surface);
    archive.raw(draw_surface);
    archive.raw(read_surface_handle);
    archive.raw(draw_surface_handle);
    archive.raw(thread_id);
    archive.raw(pending_destroy);
}

std::vector<std::uint64_t *> egl_context::get_driver_objects() {
    return {};
}

void egl_context::on_snapshot_restored(egl_controller *, drivers::graphics_driver *) {
    init_context_state();
}

bool egl_context::make_room(egl_controller *controller, drivers::graphics_driver *driver, std::uint64_t bytes) {
    if (memory->has_room(bytes)) {
        return true;
    }
    // More than the whole budget never fits; for the rest, the copies that lists hold may be
    // what is missing.
    if (bytes > memory->limit()) {
        return false;
    }
    // Every context's recorded list may hold copies, not only this one's.
    if (controller) {
        controller->submit_current_lists();
    }
    if (!controller || controller->current_context(thread_id) != this) {
        submit(controller, driver);
    }
    drivers::finish_lists(driver);
    // Then cached programs (the budget's reclaimer).
    return memory->make_room(bytes);
}

void egl_context::submit(egl_controller *controller, drivers::graphics_driver *driver) {
    // Without both surfaces a context has no target to begin its next list on.
    if (draw_surface && read_surface) {
        flush(controller, driver, false);
    } else {
        flush_to_driver(driver, builder);
    }
}

void egl_context::flush_to_driver(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) {
    drivers::graphics_command_list list = commands.retrieve_command_list();
    if (driver) {
        driver->submit_command_list(list);
    }
}

}  // namespace ulmaro::dispatch
