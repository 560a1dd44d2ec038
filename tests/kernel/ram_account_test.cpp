// The RAM the guest's chunks commit together, against the device's RAM: seeded random sequences
// of chunk making, growing, shrinking, committing, decommitting, allocating and closing across
// three processes, on both memory models, checked after every step against a page-by-page count
// kept here. A step that would pass the RAM changes nothing and is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "mem/mem_model_chunk.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Each step picks a random operation, predicts from a page bitmap whether it fits in the RAM, runs
// it on the real chunk and updates the bitmap only when it was granted. The bitmaps of all live
// chunks add up to the expected RAM use, which is compared with the machine's account after the
// step. A prediction has to be made before the bitmap changes, since it depends on the pages held
// until then. The whole sequence runs once per seed, with a new machine each time.
constexpr std::uint32_t page = 0x1000;
constexpr std::uint64_t ram_limit = 0x100000;  // 256 pages

// What a chunk holds, page by page, as this test counts it.
struct counted_chunk {
    chunk *object = nullptr;
    chunk_type type = chunk_type::normal;
    std::uint32_t pages = 0;  // of its maximum size
    std::uint32_t bottom = 0;
    std::uint32_t top = 0;
    std::vector<bool> committed;

    std::uint64_t count() const { return std::count(committed.begin(), committed.end(), true); }
    // An empty or reversed range changes nothing, which lets the resize step call this for both
    // directions without testing which one applies.
    void set(std::uint32_t first, std::uint32_t end, bool value) {
        for (std::uint32_t p = first; p < end; ++p) {
            committed[p] = value;
        }
    }
    // A result equal to end - first means that the whole range is free, which is how the commit
    // and allocate steps recognise it.
    std::uint64_t missing(std::uint32_t first, std::uint32_t end) const {
        std::uint64_t n = 0;
        for (std::uint32_t p = first; p < end; ++p) {
            n += committed[p] ? 0 : 1;
        }
        return n;
    }
};

class ram_account_test : public ::testing::TestWithParam<epocver> {};

TEST_P(ram_account_test, random_steps_match_an_independent_count) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        test::kernel_machine machine(GetParam());
        machine.memory->control->ram.set_limit(ram_limit);
        process *processes[3] = {machine.make_process("a"), machine.make_process("b"), machine.make_process("c")};
        // Taken once the processes exist, so anything charged for them is subtracted and only
        // chunk pages are compared.
        const std::uint64_t before = machine.memory->control->ram.used();
        std::mt19937 random(seed);
        // The engine's output is fixed by the standard, and a plain remainder keeps it so; a
        // library distribution could give another sequence for the same seed elsewhere. n must not
        // be zero.
        const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        std::vector<counted_chunk> chunks;
        std::uint64_t refusals = 0;
        const auto total = [&] {
            std::uint64_t pages = 0;
            for (const counted_chunk &c : chunks) {
                pages += c.count();
            }
            return pages;
        };
        const auto fits = [&](std::uint64_t more) { return (total() + more) * page <= ram_limit; };

        for (int step = 0; step < 3000; ++step) {
            // 0 makes a chunk and 1 destroys one; 2 to 6 act on an existing chunk according to its
            // type. With no chunks left, making one is the only possible step.
            const std::uint32_t what = chunks.empty() ? 0 : below(7);
            counted_chunk *c = chunks.empty() ? nullptr : &chunks[below(static_cast<std::uint32_t>(chunks.size()))];
            if (what == 0) {
                counted_chunk made;
                made.type = static_cast<chunk_type>(below(3));
                // Sizes run from 16 to 127 pages against a limit of 256, so a few well-filled
                // chunks are enough to reach it.
                made.pages = 16 + below(112);
                made.committed.assign(made.pages, false);
                std::uint32_t b = 0;
                std::uint32_t t = 0;
                if (made.type == chunk_type::normal) {
                    t = below(made.pages + 1);
                } else if (made.type == chunk_type::double_ended) {
                    // The bottom may equal the maximum, and the top is drawn from what remains
                    // above it, so b <= t <= pages holds. With 20 pages and b = 15, t lies between
                    // 15 and 20.
                    b = below(made.pages + 1);
                    t = b + below(made.pages - b + 1);
                }
                const bool room = fits(t - b);
                const chunk_access access = below(4) == 0 ? chunk_access::global : chunk_access::local;
                made.object = machine.kern->create<chunk>(machine.memory.get(), processes[below(3)], "", b * page,
                    t * page, std::uint64_t{made.pages} * page, 3, made.type, access, chunk_named, 0, 0, nullptr,
                    chunk_ram::guest);
                // A refused creation still returns an object, but one without memory. It has to be
                // destroyed here and is never added to the list.
                ASSERT_EQ(made.object->has_memory(), room) << "seed " << seed << " step " << step;
                if (!room) {
                    ++refusals;
                    machine.kern->destroy(made.object);
                    continue;
                }
                // The model may round the reservation up (the multiple model to whole megabytes).
                made.pages = static_cast<std::uint32_t>(made.object->max_size() / page);
                // Pages gained by the rounding start uncommitted, and later steps may use them
                // like the others.
                made.committed.resize(made.pages, false);
                made.bottom = b;
                made.top = t;
                made.set(b, t, true);
                chunks.push_back(std::move(made));
            } else if (what == 1) {
                machine.kern->destroy(c->object);
                chunks.erase(chunks.begin() + (c - chunks.data()));
            } else if (c->type == chunk_type::normal) {
                const std::uint32_t t = below(c->pages + 1);
                // Shrinking needs no room. Testing it first also keeps t - c->top from wrapping
                // around, as both are unsigned.
                const bool room = t <= c->top || fits(t - c->top);
                ASSERT_EQ(c->object->adjust(t * page), room) << "seed " << seed << " step " << step;
                if (room) {
                    // At most one of these two calls has pages to change. Going from 10 pages to 6
                    // clears 6 to 9 and the second range is empty; going from 6 to 10 does the
                    // reverse.
                    c->set(t, c->top, false);
                    c->set(c->top, t, true);
                    c->top = t;
                } else {
                    ++refusals;
                }
            } else if (c->type == chunk_type::double_ended) {
                const std::uint32_t b = below(c->pages + 1);
                const std::uint32_t t = b + below(c->pages - b + 1);
                // The chunk ends holding [b, t), whatever it held.
                const bool room = (total() - c->count() + (t - b)) * page <= ram_limit;
                ASSERT_EQ(c->object->adjust_double_ended(b * page, t * page), room)
                    << "seed " << seed << " step " << step;
                if (room) {
                    c->set(0, c->pages, false);
                    c->set(b, t, true);
                    c->bottom = b;
                    c->top = t;
                } else {
                    ++refusals;
                }
            } else if (what <= 3) {
                // A commit over pages none of which is committed yet.
                const std::uint32_t first = below(c->pages);
                std::uint32_t end = first + 1 + below(std::min<std::uint32_t>(c->pages - first, 64));
                end = std::min(end, c->pages);
                if (c->missing(first, end) != end - first) {
                    continue;
                }
                const bool room = fits(end - first);
                // A refusal for lack of RAM is reported as -4, and no page of the range may stay
                // committed.
                ASSERT_EQ(c->object->commit(first * page, (end - first) * page), room ? 0 : -4)
                    << "seed " << seed << " step " << step;
                if (room) {
                    c->set(first, end, true);
                } else {
                    ++refusals;
                }
            } else if (what == 4) {
                // The range may be empty or include pages that are not committed; decommitting
                // must succeed in both cases.
                const std::uint32_t first = below(c->pages);
                const std::uint32_t end = first + below(c->pages - first + 1);
                ASSERT_TRUE(c->object->decommit(first * page, (end - first) * page));
                c->set(first, end, false);
            } else {
                const std::uint32_t n = 1 + below(32);
                const std::int32_t offset = c->object->allocate(n * page);
                if (offset < 0) {
                    // Refused for the RAM, or for want of a free run.
                    bool run = false;
                    // Slides a window of n pages over the chunk until one is wholly free. An
                    // allocation needs such a run even when the RAM has room.
                    for (std::uint32_t p = 0; p + n <= c->pages && !run; ++p) {
                        run = c->missing(p, p + n) == n;
                    }
                    ASSERT_TRUE(!fits(n) || !run) << "seed " << seed << " step " << step;
                    // Only refusals for the RAM are counted, because the check after the loop asks
                    // how often the limit was reached.
                    refusals += fits(n) ? 0 : 1;
                    continue;
                }
                ASSERT_TRUE(fits(n)) << "seed " << seed << " step " << step;
                const auto first = static_cast<std::uint32_t>(offset) / page;
                ASSERT_LE(first + n, c->pages);
                ASSERT_EQ(c->missing(first, first + n), n) << "an allocation over committed pages";
                c->set(first, first + n, true);
            }
            ASSERT_EQ(machine.memory->control->ram.used() - before, total() * page)
                << "seed " << seed << " step " << step << " what " << what << " type "
                << (c ? static_cast<int>(c->type) : -1);
            ASSERT_LE(machine.memory->control->ram.used(), ram_limit);
            for (const counted_chunk &k : chunks) {
                // Checked per chunk as well, since a page charged to the wrong chunk would leave
                // the total right.
                ASSERT_EQ(k.object->committed(), k.count() * page) << "seed " << seed << " step " << step;
            }
        }
        // Without enough refusals the run would pass while hardly testing the limit.
        EXPECT_GT(refusals, 20u) << "seed " << seed << ": the sequence hardly reached the RAM";
        for (const counted_chunk &k : chunks) {
            machine.kern->destroy(k.object);
        }
        // Destroying the remaining chunks has to give back every page they still held, whatever
        // mix of steps committed it.
        EXPECT_EQ(machine.memory->control->ram.used(), before);
    }
}

// The same sequences run on both models; the generator only turns the version into a readable test
// name.
INSTANTIATE_TEST_SUITE_P(models, ram_account_test, ::testing::Values(epoc94, epoc95),
    [](const ::testing::TestParamInfo<epocver> &info) { return info.param == epoc94 ? "multiple" : "flexible"; });

}  // namespace
