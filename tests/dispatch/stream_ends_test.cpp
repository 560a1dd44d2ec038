// What ends a guest PCM stream's requests, by seeded random sequences of the calls a guest makes
// (creates, writes of every size up to more than a stream keeps, buffer requests, cancels, starts,
// stops, destroys), pulls of the host streams with the kernel lock free or held, process exits
// and saves and loads of the dispatcher's state, against a model written from the rules alone:
// - a stop, a destroy and the exit of the stream's owner end its pending request with the cancel
//   code (unless its requester has gone), and a load ends a restored request whose write was still
//   being taken with an error; nothing else ends a request but the stream's progress (0, or an
//   error when the writer of a waiting rest has gone);
// - nothing written before a stop or a load plays after it: every sample carries its stream and
//   the stream's stop count;
// - the first write after a create, a stop or a load is taken;
// - while no live stream holds a write, no share of the driver's budget for waiting samples is
//   held, and once every stream is gone no host stream is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/audio/stream_calls.h"
#include "dispatch_fixture.h"
#include "drivers/audio/dsp/dsp_stream.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "support/fake_audio_driver.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);
constexpr std::int32_t cancelled = dispatch::media_error_cancel;

// Each process's data: request status words, then two write buffers per stream region (one for
// each parity of the stream's stop count, so that a rest of the last count that was not dropped
// would still read its own samples).
constexpr std::uint32_t status_area = 0x8000;
constexpr std::uint32_t buffer_bytes = 0x48000;
constexpr int regions = 6;
constexpr std::uint32_t data_bytes = status_area + regions * 2 * buffer_bytes;
constexpr int max_slots = 30;

struct guest_process {
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
    std::uint32_t next_status = 0;
    bool alive = true;
};

enum class request_state { pending, ended, abandoned };

struct model_request {
    int process = 0;
    std::uint32_t address = 0;
    request_state state = request_state::pending;
};

struct model_stream {
    std::uint32_t handle = 0;
    int slot = 0;
    int owner = 0;
    int region = 0;
    std::uint32_t stops = 0;
    // Nothing was written since the stream was made, stopped or loaded: no rest can wait.
    bool fresh = true;
    // A write was taken since then: the stream may hold samples and a share of the budget.
    bool may_hold = false;
    int request = -1;
};

struct model_state {
    std::vector<model_stream> streams;
    std::vector<int> free_regions;
};

// What a step allows of a pending request.
enum class expect { stays, progress, cancel, error };

struct stream_ends_test : ::testing::Test {
    stream_ends_test() {
        m.sys()->set_audio_driver(&driver);
        // A small budget for waiting samples, so that large writes leave rests.
        driver.waiting_audio().set_limit(64 << 10);
        processes.push_back(guest_process{m.pr, m.thr, test::make_guest_data(m.kern(), m.pr, data_bytes)});
    }
    ~stream_ends_test() override {
        saved.reset();
        const std::lock_guard guard(m.d->get_media().mutex);
        m.d->get_media().media.clear();
    }

    void add_process() {
        const std::string name = "p" + std::to_string(processes.size());
        guest_process p;
        p.pr = test::make_guest_process(m.kern(), name);
        p.data = test::make_guest_data(m.kern(), p.pr, data_bytes);
        p.thr = m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), p.pr,
            kernel::local_access, name, 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
        processes.push_back(p);
    }
    int random_process(bool others_only = false) {
        std::vector<int> alive;
        for (int i = others_only ? 1 : 0; i < static_cast<int>(processes.size()); i++) {
            if (processes[i].alive) {
                alive.push_back(i);
            }
        }
        return alive.empty() ? -1 : alive[rng() % alive.size()];
    }
    void switch_to(int process) {
        const std::lock_guard guard(m.kern().lock());
        m.kern().get_thread_scheduler()->switch_context(m.kern().current_thread(), processes[process].thr);
    }
    std::int32_t call_as(int process, std::uint32_t number, std::initializer_list<std::uint32_t> args) {
        switch_to(process);
        m.call_with(number, args);
        return static_cast<std::int32_t>(m.cpu()->get_reg(0));
    }
    std::int32_t word(const model_request &r) {
        std::int32_t value = 0;
        EXPECT_TRUE(processes[r.process].pr->get_memory().read_value(r.address, value));
        return value;
    }
    void set_pending(const model_request &r) {
        const std::uint32_t pending[2] = {0x80000001u, 0};
        ASSERT_TRUE(processes[r.process].pr->get_memory().write(r.address, pending, 8));
    }
    model_stream *find(int slot) {
        for (model_stream &s : model.streams) {
            if (s.slot == slot) {
                return &s;
            }
        }
        return nullptr;
    }
    model_stream &random_stream() { return model.streams[rng() % model.streams.size()]; }
    static std::int16_t tag(const model_stream &s) { return static_cast<std::int16_t>(1 + s.slot * 1024 + s.stops % 1024); }

    // Checks every pending request after a step: those named must end as `named` says, the rest
    // as `others` allows.
    void settle(const char *step, expect others, const std::vector<std::pair<int, expect>> &named = {}) {
        for (int i = 0; i < static_cast<int>(requests.size()); i++) {
            model_request &r = requests[i];
            if (r.state != request_state::pending) {
                continue;
            }
            if (!processes[r.process].alive) {
                r.state = request_state::abandoned;
                continue;
            }
            expect rule = others;
            for (const auto &[index, given] : named) {
                if (index == i) {
                    rule = given;
                }
            }
            const std::int32_t value = word(r);
            if (value == request_pending) {
                EXPECT_TRUE(rule == expect::stays || rule == expect::progress)
                    << step << ": request " << i << " is still pending";
                continue;
            }
            switch (rule) {
            case expect::stays:
                ADD_FAILURE() << step << ": request " << i << " ended with " << value;
                break;
            case expect::progress:
                EXPECT_TRUE(value == 0 || value == dispatch::media_error_general)
                    << step << ": request " << i << " ended with " << value;
                break;
            case expect::cancel:
                EXPECT_EQ(value, cancelled) << step << ": request " << i;
                break;
            case expect::error:
                EXPECT_TRUE(value != 0) << step << ": request " << i << " ended as if its write had played whole";
                break;
            }
            r.state = request_state::ended;
        }
        for (model_stream &s : model.streams) {
            if (s.request >= 0 && requests[s.request].state != request_state::pending) {
                s.request = -1;
            }
        }
        bool holding = false;
        for (const model_stream &s : model.streams) {
            holding = holding || s.may_hold;
        }
        if (!holding) {
            EXPECT_EQ(driver.waiting_audio().used(), 0u) << step << ": a share is held with no write held";
        }
    }
    // The request of the stream, as a rule for settle.
    std::vector<std::pair<int, expect>> ending(const model_stream &s, expect rule) {
        if (s.request < 0) {
            return {};
        }
        return {{s.request, rule}};
    }

    // Pulls every host stream once, on an audio thread, while this thread holds the kernel lock
    // or not; every sample heard must be of a live stream's current stop count.
    void pull(std::size_t frames, bool locked) {
        std::vector<std::vector<std::int16_t>> heard;
        const auto run = [&] {
            std::thread audio([&] {
                const std::lock_guard guard(driver.mutex);
                heard.resize(driver.outputs.size());
                for (std::size_t i = 0; i < driver.outputs.size(); i++) {
                    driver.outputs[i]->pull(frames, &heard[i]);
                }
            });
            audio.join();
        };
        if (locked) {
            const std::lock_guard guard(m.kern().lock());
            run();
        } else {
            run();
        }
        for (const std::vector<std::int16_t> &samples : heard) {
            for (const std::int16_t sample : samples) {
                if (sample == 0) {
                    continue;
                }
                const int slot = (sample - 1) / 1024;
                const model_stream *s = find(slot);
                if (!s) {
                    ADD_FAILURE() << "a sample of stream " << slot << ", which is gone, was heard";
                    return;
                }
                if ((sample - 1) % 1024 != static_cast<int>(s->stops % 1024)) {
                    ADD_FAILURE() << "a sample written to stream " << slot << " before its stop "
                                  << (sample - 1) % 1024 << " was heard after stop " << s->stops;
                    return;
                }
            }
        }
    }

    void create() {
        if (model.streams.size() >= regions || next_slot >= max_slots) {
            return;
        }
        const int owner = random_process();
        model_stream s;
        s.handle = static_cast<std::uint32_t>(call_as(owner, 0x40, {0}));
        ASSERT_NE(s.handle, 0u);
        s.slot = next_slot++;
        s.owner = owner;
        s.region = model.free_regions.back();
        model.free_regions.pop_back();
        ASSERT_EQ(call_as(owner, 0x42, {s.handle, 8000, 1}), 0);
        if (rng() % 2) {
            ASSERT_EQ(call_as(owner, 0x43, {s.handle}), 0);
        }
        model.streams.push_back(s);
        settle("create", expect::stays);
    }

    void write() {
        model_stream &s = random_stream();
        const int writer = random_process();
        const std::uint32_t choice = rng() % 10;
        std::uint32_t size = choice < 3   ? 2 * std::uniform_int_distribution<std::uint32_t>(0, 2000)(rng)
                             : choice < 5 ? 2 * std::uniform_int_distribution<std::uint32_t>(10000, 75000)(rng)
                                          : 2 * std::uniform_int_distribution<std::uint32_t>(100000, buffer_bytes / 2)(rng);
        const std::uint32_t buffer =
            processes[writer].data + status_area + (s.region * 2 + s.stops % 2) * buffer_bytes;
        const std::vector<std::int16_t> samples(size / 2, tag(s));
        ASSERT_TRUE(processes[writer].pr->get_memory().write(buffer, samples.data(), size));
        const std::int32_t answer = call_as(writer, 0x41, {s.handle, buffer, size});
        if (s.fresh) {
            EXPECT_EQ(answer, 0) << "the first write after a create, a stop or a load waits behind nothing";
        } else {
            EXPECT_TRUE(answer == 0 || answer == dispatch::media_error_not_ready) << answer;
        }
        if (answer == 0) {
            s.fresh = false;
            s.may_hold = s.may_hold || size != 0;
        }
        settle("write", expect::stays);
    }

    void notify() {
        model_stream &s = random_stream();
        if (s.request >= 0) {
            return;
        }
        const int requester = random_process();
        guest_process &p = processes[requester];
        ASSERT_LT(p.next_status, status_area / 8);
        model_request r{requester, p.data + 8 * p.next_status++};
        set_pending(r);
        ASSERT_EQ(call_as(requester, 0x49, {s.handle, r.address}), 0);
        s.request = static_cast<int>(requests.size());
        requests.push_back(r);
        settle("notify", expect::stays);
    }

    void stop(model_stream &s, const char *step) {
        const std::vector<std::pair<int, expect>> named = ending(s, expect::cancel);
        ASSERT_EQ(call_as(random_process(), 0x44, {s.handle}), 0);
        s.stops++;
        s.fresh = true;
        s.may_hold = false;
        settle(step, expect::stays, named);
    }

    void destroy() {
        const std::size_t index = rng() % model.streams.size();
        const model_stream s = model.streams[index];
        ASSERT_EQ(call_as(random_process(), 0x4b, {s.handle}), 0);
        model.free_regions.push_back(s.region);
        model.streams.erase(model.streams.begin() + static_cast<std::ptrdiff_t>(index));
        const std::vector<std::pair<int, expect>> named = ending(s, expect::cancel);
        settle("destroy", expect::stays, named);
    }

    void cancel() {
        model_stream &s = random_stream();
        const std::vector<std::pair<int, expect>> named = ending(s, expect::cancel);
        ASSERT_EQ(call_as(random_process(), 0x52, {s.handle}), 0);
        settle("cancel", expect::stays, named);
    }

    // A process other than the first exits: the streams it made end, at the next loop slice.
    void exit_process() {
        const int dying = random_process(true);
        if (dying < 0) {
            return;
        }
        switch_to(0);
        std::vector<std::pair<int, expect>> named;
        for (std::size_t i = 0; i < model.streams.size();) {
            if (model.streams[i].owner == dying) {
                const std::vector<std::pair<int, expect>> ends = ending(model.streams[i], expect::cancel);
                named.insert(named.end(), ends.begin(), ends.end());
                model.free_regions.push_back(model.streams[i].region);
                model.streams.erase(model.streams.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                i++;
            }
        }
        {
            const std::lock_guard guard(m.kern().lock());
            processes[dying].pr->kill(kernel::entity_exit_type::kill, u"Kill", 0);
        }
        processes[dying].alive = false;
        m.d->process_pending();
        settle("exit", expect::stays, named);
        add_process();
    }

    // Saves the dispatcher's state; first asks each stream, by a write of nothing, whether the
    // rest of a write waits in it.
    void save() {
        rest_waited.clear();
        for (const model_stream &s : model.streams) {
            const std::int32_t answer = call_as(0, 0x41, {s.handle, processes[0].data, 0});
            if (answer == dispatch::media_error_not_ready) {
                rest_waited.push_back(s.slot);
            }
        }
        saved = m.snapshot();
        settle("save", expect::stays);
        saved_model = model;
    }

    void load() {
        if (!saved) {
            return;
        }
        // The streams' requests of the saved state, as memory restored with it would hold them.
        std::vector<std::pair<int, expect>> named;
        for (const model_stream &s : saved_model.streams) {
            if (s.request < 0 || !processes[requests[s.request].process].alive) {
                continue;
            }
            set_pending(requests[s.request]);
            requests[s.request].state = request_state::pending;
            const bool rest = std::find(rest_waited.begin(), rest_waited.end(), s.slot) != rest_waited.end();
            named.emplace_back(s.request, rest ? expect::error : expect::stays);
        }
        // Requests made since belong to the state left behind: forgotten, never written.
        std::vector<int> left_behind;
        for (int i = 0; i < static_cast<int>(requests.size()); i++) {
            const bool restored = std::any_of(named.begin(), named.end(), [i](const auto &n) { return n.first == i; });
            if (requests[i].state == request_state::pending && !restored) {
                left_behind.push_back(i);
            }
        }
        m.load(*saved);
        model = saved_model;
        for (model_stream &s : model.streams) {
            s.stops++;
            s.fresh = true;
            s.may_hold = false;
        }
        for (const int i : left_behind) {
            if (processes[requests[i].process].alive) {
                EXPECT_EQ(word(requests[i]), request_pending) << "a request made after the save was written";
            }
            requests[i].state = request_state::abandoned;
        }
        settle("load", expect::stays, named);
    }

    void run(unsigned seed) {
        rng.seed(seed);
        add_process();
        add_process();
        for (int r = regions - 1; r >= 0; r--) {
            model.free_regions.push_back(r);
        }
        for (int step = 0; step < 400 && !HasFailure(); step++) {
            // What the audio thread handed over is delivered first, as every dispatch call does.
            m.d->process_pending();
            settle("deferred delivery", expect::progress);
            const std::uint32_t op = rng() % 100;
            if (model.streams.empty() || op < 6) {
                create();
            } else if (op < 32) {
                write();
            } else if (op < 46) {
                notify();
            } else if (op < 52) {
                ASSERT_EQ(call_as(random_process(), 0x43, {random_stream().handle}), 0);
                settle("start", expect::stays);
            } else if (op < 58) {
                stop(random_stream(), "stop");
            } else if (op < 60) {
                for (model_stream &s : model.streams) {
                    stop(s, "stop of every stream");
                }
            } else if (op < 64) {
                destroy();
            } else if (op < 66) {
                cancel();
            } else if (op < 84) {
                const bool locked = rng() % 3 == 0;
                pull(std::uniform_int_distribution<std::size_t>(1, 6000)(rng), locked);
                settle("pull", locked ? expect::stays : expect::progress);
            } else if (op < 90) {
                exit_process();
            } else if (op < 95) {
                save();
            } else {
                load();
            }
        }
        saved.reset();
        while (!model.streams.empty() && !HasFailure()) {
            destroy();
        }
        EXPECT_EQ(driver.waiting_audio().used(), 0u);
        EXPECT_EQ(driver.output_count(), 0u) << "every host stream went with its stream";
    }

    test::fake_audio_driver driver;
    test::dispatch_machine m{"stream_ends"};
    std::mt19937 rng;
    std::vector<guest_process> processes;
    std::vector<model_request> requests;
    model_state model;
    int next_slot = 0;
    std::unique_ptr<dispatcher_snapshot> saved;
    model_state saved_model;
    std::vector<int> rest_waited;
};

}  // namespace

TEST_F(stream_ends_test, stops_destroys_exits_and_loads_end_every_request_and_share) {
    for (const unsigned seed : {1u, 77u, 4096u, 31337u}) {
        SCOPED_TRACE(seed);
        run(seed);
        if (HasFailure()) {
            break;
        }
        // Each seed starts from a dispatcher with no stream.
        processes.resize(1);
        requests.clear();
        model = model_state();
        next_slot = 0;
    }
}
