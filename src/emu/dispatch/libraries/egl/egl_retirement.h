#pragma once

// What frees the driver objects no guest name reaches any more: every kind (textures, buffers,
// renderbuffers, framebuffers, shader modules and programs of both OpenGL ES versions, the
// programs the OpenGL ES 1.1 and OpenVG caches evict, the bitmaps of surfaces) goes through it.
// Each context records into a list of its own, and the lists reach the driver in whatever order
// their contexts submit them, so the commands that free an object wait here until every list that
// was being recorded when the object was retired has been submitted, and then go to the driver
// behind them. When no other context has anything recorded, they go into the recording context's
// own list instead, behind what it recorded. Textures, buffers, renderbuffers and framebuffers are
// kept for reuse, their storage let go, as spares that a context takes its next object's handle
// from.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/memory_budget.h"

namespace ulmaro {
class egl_controller;
namespace drivers {
class graphics_command_builder;
class graphics_driver;
}  // namespace drivers
}  // namespace ulmaro

namespace ulmaro::dispatch {

class egl_context;

// Invariant: the commands that free a driver object run after every command recorded against it
// before its retirement, in whichever context's list, and a handle is handed out again only once
// those commands have run or are recorded ahead of the taker's own.
class egl_retirement {
public:
    // The kinds of spare handles.
    enum spare_kind : std::uint8_t {
        spare_texture_2d,
        spare_texture_cube,
        spare_buffer,
        spare_renderbuffer,
        spare_framebuffer,
        spare_kind_count,
    };
    // Spares of one kind kept; past them a retired handle is destroyed rather than kept.
    static constexpr std::size_t max_spares = 32;
    // Objects waiting for other contexts' lists; past them those lists are submitted at once.
    static constexpr std::size_t max_waiting = 256;
    // Objects whose freeing a context's list being recorded holds; past them the context submits
    // the list at its next call, so that the host lets them go (a program holds hundreds of
    // kilobytes).
    static constexpr std::size_t max_freed_in_list = 16;

    // Where a retirement is recorded: the builder of the call that retires (a context's own, or
    // the list of a context being freed) and the context it belongs to; either may be null.
    struct recorder {
        drivers::graphics_command_builder *builder = nullptr;
        egl_context *context = nullptr;
    };
    // Records the freeing commands into the builder it is given.
    using record_function = std::function<void(drivers::graphics_command_builder &)>;

    explicit egl_retirement(egl_controller &controller);
    ~egl_retirement();
    egl_retirement(const egl_retirement &) = delete;
    egl_retirement &operator=(const egl_retirement &) = delete;

    // The contexts whose lists retirements wait for; a context is forgotten once it has submitted
    // its last list.
    void watch(egl_context &context);
    void forget(const egl_context &context);

    // `record` frees what the object holds (`objects` of them, for the bound on waiting ones) and
    // `charge`, when given, stays charged until those commands have run.
    void retire(const recorder &at, const record_function &record, std::size_t objects = 1,
        common::budget_charge *charge = nullptr);
    // The handle becomes a spare of the kind once `let_go` (its storage let go) has run, or past
    // max_spares is destroyed instead.
    void retire_spare(const recorder &at, spare_kind kind, std::uint64_t handle, const record_function &let_go);
    // The most recently retired spare of the kind whose freeing runs before anything the taker
    // records now; 0 when there is none.
    std::uint64_t take_spare(spare_kind kind, const egl_context *taker);

    // Submits the waiting commands whose lists have all been submitted.
    void collect();
    // Whether the context's list being recorded frees more than max_freed_in_list objects.
    bool holds_many(const egl_context &context) const;
    // Submits every list that retirements wait for, then every waiting command.
    void submit_all();
    // Teardown: every waiting command, and the destruction of every spare, into the builder; the
    // caller submits it after the contexts' own last commands.
    void destroy_all(drivers::graphics_command_builder &builder);

    std::size_t waiting() const { return waiting_objects; }
    std::size_t spares(spare_kind kind) const { return spare_queues[kind].size(); }

private:
    // A context's list, by the context's serial and the number of lists it had taken out then.
    struct list_mark {
        std::uint64_t context = 0;
        std::uint64_t list = 0;
        bool operator==(const list_mark &) const = default;
    };
    struct batch {
        std::vector<list_mark> waits;
        std::unique_ptr<drivers::graphics_command_builder> builder;
        std::vector<std::pair<spare_kind, std::uint64_t>> spares;
        std::size_t objects = 0;
    };
    // A spare usable by every context once its mark's list was submitted (a mark of context 0 at
    // once).
    struct spare {
        std::uint64_t handle = 0;
        list_mark freed_in;
    };

    egl_context *find(std::uint64_t context) const;
    // Whether the list of the mark has been submitted (or its context is gone).
    bool submitted(const list_mark &mark) const;
    // The lists, besides the recorder's own when it records into its context's builder, that may
    // name what is retired now.
    std::vector<list_mark> lists_to_wait_for(const recorder &at) const;
    // The builder the freeing commands go into: the recorder's when nothing else waits, else the
    // last waiting batch's (a new one when its waits differ). `mark` tells where they went.
    drivers::graphics_command_builder &builder_for(const recorder &at, std::size_t objects, list_mark &mark,
        batch *&into);
    // Past max_waiting: the lists waited for are submitted, so that the batches run now.
    void relieve(const recorder &at);
    // After a retirement into the batch (null: into the recorder's builder).
    void settle(const recorder &at, const batch *into);
    void submit(batch &b);
    void add_spare(spare_kind kind, std::uint64_t handle, const list_mark &freed_in);
    void count_freed_in(const list_mark &list, std::size_t objects);

    egl_controller &controller;
    std::vector<egl_context *> contexts;
    // Per context, the list whose freeing commands were last counted and how many it holds.
    std::vector<std::pair<list_mark, std::size_t>> freed_in_lists;
    std::deque<batch> batches;
    std::size_t waiting_objects = 0;
    // Submitting other contexts' lists can free objects of theirs, which retire in turn.
    bool relieving = false;
    std::array<std::deque<spare>, spare_kind_count> spare_queues;
    // Spares on their way (in a waiting batch) per kind, counted against max_spares.
    std::array<std::size_t, spare_kind_count> spares_waiting{};
};

}  // namespace ulmaro::dispatch
