#include "dispatch/libraries/egl/egl_retirement.h"

#include <algorithm>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"

namespace ulmaro::dispatch {

egl_retirement::egl_retirement(egl_controller &controller)
    : controller(controller) {}

egl_retirement::~egl_retirement() = default;

void egl_retirement::watch(egl_context &context) {
    if (std::find(contexts.begin(), contexts.end(), &context) == contexts.end()) {
        contexts.push_back(&context);
    }
}

void egl_retirement::forget(const egl_context &context) {
    std::erase(contexts, &context);
    std::erase_if(freed_in_lists, [&](const auto &entry) { return entry.first.context == context.id; });
    collect();
}

egl_context *egl_retirement::find(std::uint64_t context) const {
    for (egl_context *c : contexts) {
        if (c->id == context) {
            return c;
        }
    }
    return nullptr;
}

bool egl_retirement::submitted(const list_mark &mark) const {
    if (mark.context == 0) {
        return true;
    }
    const egl_context *c = find(mark.context);
    return !c || c->builder.list_number() > mark.list;
}

std::vector<egl_retirement::list_mark> egl_retirement::lists_to_wait_for(const recorder &at) const {
    std::vector<list_mark> waits;
    for (const egl_context *c : contexts) {
        if (c->builder.size() == 0 || (c == at.context && at.builder == &c->builder)) {
            continue;
        }
        waits.push_back({c->id, c->builder.list_number()});
    }
    return waits;
}

drivers::graphics_command_builder &egl_retirement::builder_for(const recorder &at, std::size_t objects,
    list_mark &mark, batch *&into) {
    std::vector<list_mark> waits = lists_to_wait_for(at);
    into = nullptr;
    if (waits.empty() && at.builder) {
        // Nothing else recorded may name the object: its freeing follows the recorder's commands.
        mark = at.context ? list_mark{at.context->id, at.context->builder.list_number()} : list_mark{};
        if (at.context && at.builder == &at.context->builder) {
            count_freed_in(mark, objects);
        }
        return *at.builder;
    }
    if (at.builder && at.context && at.builder == &at.context->builder && at.builder->size() > 0) {
        // The recorder's own list may name it too, and goes to the driver in its own time.
        waits.push_back({at.context->id, at.context->builder.list_number()});
    }
    if (batches.empty() || batches.back().waits != waits) {
        batch b;
        b.waits = std::move(waits);
        b.builder = std::make_unique<drivers::graphics_command_builder>();
        b.builder->charge_data_to(controller.graphics_memory);
        batches.push_back(std::move(b));
    }
    into = &batches.back();
    into->objects += objects;
    waiting_objects += objects;
    mark = {};
    return *into->builder;
}

void egl_retirement::count_freed_in(const list_mark &list, std::size_t objects) {
    for (auto &[counted, count] : freed_in_lists) {
        if (counted.context == list.context) {
            count = counted.list == list.list ? count + objects : objects;
            counted = list;
            return;
        }
    }
    freed_in_lists.emplace_back(list, objects);
}

bool egl_retirement::holds_many(const egl_context &context) const {
    for (const auto &[counted, count] : freed_in_lists) {
        if (counted.context == context.id) {
            return counted.list == context.builder.list_number() && count > max_freed_in_list;
        }
    }
    return false;
}

void egl_retirement::retire(const recorder &at, const record_function &record, std::size_t objects,
    common::budget_charge *charge) {
    list_mark mark;
    batch *into = nullptr;
    drivers::graphics_command_builder &builder = builder_for(at, objects, mark, into);
    record(builder);
    if (charge) {
        builder.hold_until_run(*charge);
    }
    settle(at, into);
}

void egl_retirement::retire_spare(const recorder &at, spare_kind kind, std::uint64_t handle,
    const record_function &let_go) {
    if (spare_queues[kind].size() + spares_waiting[kind] >= max_spares) {
        retire(at, [handle](drivers::graphics_command_builder &b) { b.destroy_object(handle); });
        return;
    }
    list_mark mark;
    batch *into = nullptr;
    drivers::graphics_command_builder &builder = builder_for(at, 1, mark, into);
    let_go(builder);
    if (into) {
        into->spares.emplace_back(kind, handle);
        spares_waiting[kind]++;
    } else {
        add_spare(kind, handle, mark);
    }
    settle(at, into);
}

void egl_retirement::settle(const recorder &at, const batch *into) {
    if (into && into->waits.empty()) {
        // Nothing to wait for and no list of the caller's to go into: the batch goes at once.
        collect();
    } else if (into && !at.builder && !relieving) {
        // Retired outside any list (an EGL call, a surface's bitmap): the lists it waits for are
        // submitted now, so that what it holds goes at once rather than at their next flush.
        relieving = true;
        relieve(at);
        relieving = false;
    } else if (waiting_objects > max_waiting && !relieving) {
        relieving = true;
        relieve(at);
        relieving = false;
    }
}

void egl_retirement::add_spare(spare_kind kind, std::uint64_t handle, const list_mark &freed_in) {
    spare_queues[kind].push_back({handle, freed_in});
}

std::uint64_t egl_retirement::take_spare(spare_kind kind, const egl_context *taker) {
    collect();
    std::deque<spare> &queue = spare_queues[kind];
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        // A spare let go in the taker's own list being recorded is its to take: what it records
        // next follows the let-go.
        const bool own = taker && it->freed_in.context == taker->id && it->freed_in.list == taker->builder.list_number();
        if (own || submitted(it->freed_in)) {
            const std::uint64_t handle = it->handle;
            queue.erase(std::next(it).base());
            return handle;
        }
    }
    return 0;
}

void egl_retirement::submit(batch &b) {
    egl_context::flush_to_driver(controller.get_graphics_driver(), *b.builder);
    for (const auto &[kind, handle] : b.spares) {
        spares_waiting[kind]--;
        add_spare(kind, handle, list_mark{});
    }
    waiting_objects -= b.objects;
}

void egl_retirement::collect() {
    // The waits of a later batch take in those of an earlier one that are still to come, so the
    // first batch not ready holds the rest back.
    while (!batches.empty() &&
           std::all_of(batches.front().waits.begin(), batches.front().waits.end(),
               [this](const list_mark &mark) { return submitted(mark); })) {
        batch b = std::move(batches.front());
        batches.pop_front();
        submit(b);
    }
}

void egl_retirement::relieve(const recorder &at) {
    // The recorder's own list is left to it: it is in the middle of a call, and what waits for
    // that list alone goes into it, behind what it recorded.
    for (egl_context *c : std::vector<egl_context *>(contexts)) {
        if (c->builder.size() > 0 && !(c == at.context && at.builder == &c->builder)) {
            c->submit(&controller, controller.get_graphics_driver());
        }
    }
    collect();
    if (!at.builder || !at.context || at.builder != &at.context->builder) {
        return;
    }
    while (!batches.empty()) {
        batch b = std::move(batches.front());
        batches.pop_front();
        drivers::graphics_command_list recorded = b.builder->retrieve_command_list();
        at.builder->append_all(recorded);
        for (const auto &[kind, handle] : b.spares) {
            spares_waiting[kind]--;
            add_spare(kind, handle, list_mark{at.context->id, at.builder->list_number()});
        }
        waiting_objects -= b.objects;
    }
}

void egl_retirement::submit_all() {
    for (egl_context *c : std::vector<egl_context *>(contexts)) {
        if (c->builder.size() > 0) {
            c->submit(&controller, controller.get_graphics_driver());
        }
    }
    while (!batches.empty()) {
        batch b = std::move(batches.front());
        batches.pop_front();
        submit(b);
    }
}

void egl_retirement::destroy_all(drivers::graphics_command_builder &builder) {
    while (!batches.empty()) {
        batch b = std::move(batches.front());
        batches.pop_front();
        drivers::graphics_command_list recorded = b.builder->retrieve_command_list();
        builder.append_all(recorded);
        for (const auto &[kind, handle] : b.spares) {
            spares_waiting[kind]--;
            builder.destroy_object(handle);
        }
        waiting_objects -= b.objects;
    }
    for (std::deque<spare> &queue : spare_queues) {
        for (const spare &s : queue) {
            builder.destroy_object(s.handle);
        }
        queue.clear();
    }
}

}  // namespace ulmaro::dispatch
