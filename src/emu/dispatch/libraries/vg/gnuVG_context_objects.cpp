// The OpenVG context's objects by handle, its paints, and the memory budget every object charges
// its own size and data to.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>

#include "common/log.h"

namespace ulmaro::gnuVG {

Object::Object(Context *context, std::uint64_t own_size)
    : context(context)
    , charge_record(context->memory) {
    charge(own_size + object_overhead);
}

bool Object::charge(std::uint64_t bytes) {
    // The copies and freed objects that queued lists hold may be what is missing.
    const std::uint64_t more = bytes > charge_record.bytes() ? bytes - charge_record.bytes() : 0;
    if (charge_record.set(bytes) ||
        (context->room_driver && context->make_room(context->room_controller, context->room_driver, more) &&
            charge_record.set(bytes))) {
        return true;
    }
    if (!context->memory_refusal_logged) {
        LOG_ERROR(hle_dispatcher, "OpenVG objects would pass the graphics memory budget of {} bytes",
            context->memory->limit());
        context->memory_refusal_logged = true;
    }
    context->set_error(VG_OUT_OF_MEMORY_ERROR);
    return false;
}

void Context::register_object(const std::shared_ptr<Object> &object) {
    const std::uint32_t id = ids.allocate();
    object->set_handle(id);
    objects[id] = object;
}

std::shared_ptr<Object> Context::get_object(std::uint32_t handle_value) {
    const auto found = objects.find(handle_value);
    if (found == objects.end()) {
        set_error(VG_BAD_HANDLE_ERROR);
        return nullptr;
    }
    return found->second;
}

void Context::destroy_object(GraphicState &env, std::uint32_t handle_value) {
    const auto found = objects.find(handle_value);
    if (found == objects.end()) {
        set_error(VG_BAD_HANDLE_ERROR);
        return;
    }
    if (found->second.use_count() == 1) {
        found->second->free_resources(env);
    } else {
        deferred_objects.push_back(found->second);
    }
    objects.erase(found);
    ids.free(handle_value);
    // Objects that outlived their destruction (a paint's pattern, a font's glyphs) go once
    // nothing holds them, not only at the next flush: the list is swept when it has doubled.
    if (deferred_objects.size() >= deferred_sweep_size) {
        free_unheld_objects(env);
        deferred_sweep_size = std::max(min_deferred_sweep, 2 * deferred_objects.size());
    }
}

void Context::free_unheld_objects(GraphicState &env) {
    for (auto it = deferred_objects.begin(); it != deferred_objects.end();) {
        if (it->use_count() == 1) {
            (*it)->free_resources(env);
            it = deferred_objects.erase(it);
        } else {
            ++it;
        }
    }
}

bool Context::owns_object(const Object &object) const {
    const std::uint32_t h = object.get_handle();
    const auto found = objects.find(h);
    return found != objects.end() && found->second.get() == &object;
}

void Context::set_paint(const std::shared_ptr<Paint> &paint, VGbitfield modes) {
    if (modes & VG_FILL_PATH) {
        fill_paint = paint ? paint : default_fill_paint;
    }
    if (modes & VG_STROKE_PATH) {
        stroke_paint = paint ? paint : default_stroke_paint;
    }
}

std::shared_ptr<Paint> Context::get_paint(VGuint mode) {
    if (mode == VG_FILL_PATH) {
        return fill_paint == default_fill_paint ? nullptr : fill_paint;
    }
    if (mode == VG_STROKE_PATH) {
        return stroke_paint == default_stroke_paint ? nullptr : stroke_paint;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
    return nullptr;
}

}  // namespace ulmaro::gnuVG
