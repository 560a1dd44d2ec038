// Host input to the guest's event queue: one touch from the frontend's input thread until its
// pointer event sits in the client's queue, while another thread (the emulator's) takes and
// releases the kernel lock in a busy loop; beside it, in the same run, an uncontended mutex
// hand-off of the same event into a guarded queue. The ratio is the cost of translation,
// routing and the contended kernel lock over the least a hand-over can cost.

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "drivers/input_event.h"
#include "kernel/kernel.h"
#include "services/window/input/input_dispatch.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;

namespace {

struct input_rig {
    input_rig() {
        client = machine.connect();
        machine.server->do_initialisation();
        scr = machine.server->get_focus_screen();
        group = std::make_unique<epoc::window_group>(client, scr, scr->root.get(), 1);
        // A client window of the client over the whole screen: its events go into the
        // client's event queue.
        target = std::make_unique<test::test_canvas>(client, scr, group->top.get(), 2);
        target->flags |= epoc::window_flag_active;
        group->flags |= epoc::window_flag_focusable;
        scr->update_focus(machine.server, nullptr);
        while (client->events.size()) {
            client->events.get_event();
        }
    }
    ~input_rig() {
        target.reset();
        group.reset();
    }

    test::window_server_machine machine;
    epoc::window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    std::unique_ptr<epoc::window_group> group;
    std::unique_ptr<test::test_canvas> target;
};

// Takes and releases the kernel lock as fast as it can until stopped.
class lock_spinner {
public:
    explicit lock_spinner(std::mutex &lock)
        : worker([this, &lock] {
            while (!stop.load(std::memory_order_relaxed)) {
                std::lock_guard guard(lock);
                benchmark::ClobberMemory();
            }
        }) {}
    ~lock_spinner() {
        stop = true;
        worker.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

void host_touch_to_queued_event(benchmark::State &state) {
    input_rig rig;
    const bool contended = state.range(0) != 0;
    std::unique_ptr<lock_spinner> spinner;
    if (contended) {
        spinner = std::make_unique<lock_spinner>(rig.machine.machine.kern->lock());
    }
    const drivers::input_event press = drivers::make_touch_event(40, 60, drivers::pointer_press, 0);
    const drivers::input_event release = drivers::make_touch_event(40, 60, drivers::pointer_release, 0);
    std::size_t delivered = 0;
    bool down = true;
    for (auto _ : state) {
        rig.machine.server->queue_input_from_driver(down ? press : release);
        down = !down;
        // The guest fetches it, so that the queue never fills.
        const epoc::event evt = rig.client->events.get_event();
        delivered += evt.type == static_cast<std::uint32_t>(epoc::event_code::pointer);
    }
    spinner.reset();
    if (delivered != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a touch did not reach the client's queue");
    }
    state.SetItemsProcessed(state.iterations());
}

// The reference: the same record handed over through an uncontended mutex and taken out again.
void uncontended_mutex_hand_off(benchmark::State &state) {
    std::mutex lock;
    std::deque<epoc::event> queue;
    epoc::event evt;
    evt.type = static_cast<std::uint32_t>(epoc::event_code::pointer);
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            queue.push_back(evt);
        }
        std::lock_guard guard(lock);
        benchmark::DoNotOptimize(queue.front());
        queue.pop_front();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(host_touch_to_queued_event)->ArgName("kernel_lock_contended")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(uncontended_mutex_hand_off)->Unit(benchmark::kMicrosecond)->UseRealTime();
