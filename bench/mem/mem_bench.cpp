// Guest memory paths beside plain memcpy of the same bytes, and the time base's scheduling beside
// a std::priority_queue doing the same work.

#include <cstring>
#include <memory>
#include <queue>
#include <vector>

#include <benchmark/benchmark.h>

#include "mem/memory_system.h"
#include "mem/mmu_base.h"
#include "mem/model_factory.h"
#include "mem/ntimer.h"

namespace {

using namespace ulmaro::mem;

// A core whose TLB is a no-op, so only the memory system's own work is measured.
class null_core : public cpu_port {
public:
    // Keeps the callbacks so that the benchmarks can call them directly, in the place of a running
    // CPU core.
    void install_memory_callbacks(const memory_callbacks &installed) override { callbacks = installed; }
    void map_page(std::uint32_t, std::uint8_t *, std::uint32_t) override {}
    void unmap_page(std::uint32_t) override {}
    void clear_icache_range(std::uint32_t, std::uint32_t) override {}
    bool reserved_query() override { return false; }
    memory_callbacks callbacks;
};

// Must stay a power of two, because offsets wrap with & (window - 1): 0xFFFC + 4 = 0x10000, which
// masks to 0.
constexpr std::uint32_t window = 0x10000;   // 16 pages, inside the host caches

// A minimal guest: one process with one chunk, whose first window bytes are committed. Member
// order matters: system is given the address of options and mmu that of core, so both are declared
// before system and destroyed after it.
struct guest {
    explicit guest(int model) : system(nullptr, &options, model, false) {
        // Nothing in this struct installs the callbacks itself; the callback benchmarks rely on
        // the memory system having done so during this set-up.
        mmu = system.create_mmu(&core);
        process = make_memory_process(system.control.get(), model);
        chunk_creation_info info{0x100000, chunk_flag_local | chunk_flag_disconnected, 3, 0, nullptr};
        chunk_creation_info copy = info;
        process->create_chunk(chunk, copy);
        // Every read and write below stays within these committed bytes. The flat-table benchmarks
        // depend on it, since they use table entries without checking them.
        chunk->commit(0, window, false);
        // The callbacks and mmu->read are given an address but no address space, so this process
        // has to be the current one before they are used.
        mmu->set_current_address_space(process->address_space_id());
        base = chunk->base(process.get());
        table = system.control->page_table_of(process->address_space_id());
    }
    memory_options options;
    null_core core;
    memory_system system;
    mmu_base *mmu = nullptr;
    std::unique_ptr<mem_model_process> process;
    mem_model_chunk *chunk = nullptr;
    std::uint32_t base = 0;
    host_page_table *table = nullptr;
};

// The argument selects the memory model, so each model gets its own result.
void BM_read32_callback(benchmark::State &state) {
    guest g(static_cast<int>(state.range(0)));
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        g.core.callbacks.read_32_callback(g.base + offset, &value);
        // Makes the compiler treat the value as used, so that the read cannot be dropped.
        benchmark::DoNotOptimize(value);
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_read32_callback)->Arg(1)->Arg(2);

// The same walk as BM_read32_callback but straight into the MMU, so the difference between the two
// shows what the callback adds.
void BM_read32_mmu_direct(benchmark::State &state) {
    guest g(static_cast<int>(state.range(0)));
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        g.mmu->read(g.base + offset, &value);
        benchmark::DoNotOptimize(value);
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_read32_mmu_direct)->Arg(1)->Arg(2);

void BM_write32_callback(benchmark::State &state) {
    guest g(static_cast<int>(state.range(0)));
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        g.core.callbacks.write_32_callback(g.base + offset, &value);
        // Changes the stored value, so successive writes are not identical.
        ++value;
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_write32_callback)->Arg(1)->Arg(2);

// What a recompiler's inline fast path does with the flat table.
void BM_read32_flat_table(benchmark::State &state) {
    guest g(memory_model_multiple);
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        const std::uint32_t address = g.base + offset;
        // The table holds one host pointer per 4 KiB page. The upper 20 bits choose the page and
        // the lower 12 the byte in it: 0x12345678 is entry 0x12345, offset 0x678.
        std::memcpy(&value, (*g.table)[address >> 12] + (address & 0xFFF), 4);
        benchmark::DoNotOptimize(value);
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_read32_flat_table);

void BM_write32_flat_table(benchmark::State &state) {
    guest g(memory_model_multiple);
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        const std::uint32_t address = g.base + offset;
        std::memcpy((*g.table)[address >> 12] + (address & 0xFFF), &value, 4);
        // Tells the compiler that memory may be observed here, so each store has to be carried
        // out.
        benchmark::ClobberMemory();
        ++value;
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_write32_flat_table);

// The floor for the 32-bit reads: the same offsets and copy size, with no address translation.
void BM_read32_memcpy_reference(benchmark::State &state) {
    std::vector<std::uint8_t> host(window);
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
    for (auto _ : state) {
        std::memcpy(&value, host.data() + offset, 4);
        benchmark::DoNotOptimize(value);
        offset = (offset + 4) & (window - 1);
    }
}
BENCHMARK(BM_read32_memcpy_reference);

// The first argument is the size in bytes, the second the memory model.
void BM_range_read(benchmark::State &state) {
    guest g(static_cast<int>(state.range(1)));
    const auto size = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> out(size);
    const guest_memory view = g.system.memory(g.process->address_space_id());
    for (auto _ : state) {
        // Starting 0x10 into the chunk makes the longer reads cross pages: 4096 bytes run from
        // 0x10 to 0x1010 and touch two pages, 32768 bytes touch nine. The largest ends at 0x8010,
        // still inside the window.
        view.read(g.base + 0x10, out.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_range_read)->Args({16, 1})->Args({4096, 1})->Args({32768, 1})->Args({16, 2})->Args({32768, 2});

void BM_range_memcpy_reference(benchmark::State &state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> host(window);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        // Uses the same 0x10 offset as BM_range_read, so both copy from the same position in their
        // buffers.
        std::memcpy(out.data(), host.data() + 0x10, size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_range_memcpy_reference)->Arg(16)->Arg(4096)->Arg(32768);

// Committing and decommitting 64 KiB of a chunk, with (arg 1) and without (arg 0) the
// recompiler's view of the address space to keep in step.
void BM_commit_decommit_64k(benchmark::State &state) {
    guest g(memory_model_multiple);
    // With argument 0 the condition stops early and the view is never asked for; with 1, a null
    // view means this host has none and the benchmark is skipped.
    if (state.range(0) && !g.system.control->host_view_of(g.process->address_space_id())) {
        state.SkipWithError("no address space view on this host");
        return;
    }
    for (auto _ : state) {
        // Works on the 64 KiB just after the pages committed at set-up, 0x10000 to 0x1FFFF. The
        // decommit restores the starting state, so each iteration repeats the same work.
        g.chunk->commit(window, 0x10000, false);
        g.chunk->decommit(window, 0x10000);
    }
}
BENCHMARK(BM_commit_decommit_64k)->Arg(0)->Arg(1);

void BM_ntimer_add_cancel_1000_pending(benchmark::State &state) {
    ntimer timer(484000000);
    const int type = timer.define_event_type("bench", [](std::uint64_t, std::int32_t) {}, false);
    for (std::uint64_t i = 0; i < 1000; ++i) {
        // Evaluated as (i * 37) % 1000. As 37 and 1000 share no factor, the 1000 events get
        // distinct times in scattered order: 0, 37, 74, and for i = 28, 1036 % 1000 = 36.
        timer.add_event_at(1000000 + i * 37 % 1000, type, i);
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        // Identifiers from 5000 up never meet the pending 0 to 999, so the cancel hits just the
        // event added here and 1000 stay pending.
        timer.add_event_at(1000000 + n % 1000, type, 5000 + n);
        timer.cancel_event(type, 5000 + n);
        ++n;
    }
}
BENCHMARK(BM_ntimer_add_cancel_1000_pending);

void BM_priority_queue_push_pop_1000_pending(benchmark::State &state) {
    std::priority_queue<std::pair<std::uint64_t, std::uint64_t>> queue;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        queue.push({1000000 + i * 37 % 1000, i});
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        queue.push({1000000 + n % 1000, 5000 + n});
        // Removes the greatest pair, which need not be the one just pushed: at n = 0 time 1000000
        // goes in and 1000999 comes out. The size returns to 1000 either way.
        queue.pop();
        ++n;
    }
}
BENCHMARK(BM_priority_queue_push_pop_1000_pending);

}  // namespace
