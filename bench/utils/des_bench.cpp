// Descriptor access on a real process, beside the checked range accessor
// reading the same bytes directly: what the descriptor checks cost on top of
// the reads every server request makes anyway.

#include <benchmark/benchmark.h>

#include <string>

#include "support/kernel_machine.h"
#include "utils/des.h"

using namespace ulmaro;

namespace {

struct fixture {
    test::kernel_machine machine;
    kernel::process *pr = machine.make_process();
    std::uint32_t base = 0;
    std::uint32_t ptr_desc = 0;  // a TPtrC16 of 64 units
    std::uint32_t buf_desc = 0;  // a TBuf16 of 64 units, maximum 128
    std::uint32_t text = 0;

    fixture() {
        auto *data = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "data", 0, 0x2000, 0x2000, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        base = data->base(pr);
        ptr_desc = base;
        buf_desc = base + 0x100;
        text = base + 0x800;
        const std::uint32_t ptr_words[2] = {(1u << 28) | 64, text};
        const std::uint32_t buf_words[2] = {(3u << 28) | 64, 128};
        pr->get_memory().write(ptr_desc, ptr_words, sizeof(ptr_words));
        pr->get_memory().write(buf_desc, buf_words, sizeof(buf_words));
        const std::u16string units(64, u'x');
        pr->get_memory().write(text, units.data(), 128);
        pr->get_memory().write(buf_desc + 8, units.data(), 128);
    }
};

fixture &shared() {
    static fixture f;
    return f;
}

void BM_desc_ptr_to_string(benchmark::State &state) {
    fixture &f = shared();
    for (auto _ : state) {
        epoc::desc16 *des = epoc::resolve_desc<char16_t>(f.pr, f.ptr_desc);
        benchmark::DoNotOptimize(des->to_std_string(f.pr));
    }
}
BENCHMARK(BM_desc_ptr_to_string);

void BM_desc_buf_to_string(benchmark::State &state) {
    fixture &f = shared();
    for (auto _ : state) {
        epoc::desc16 *des = epoc::resolve_desc<char16_t>(f.pr, f.buf_desc);
        benchmark::DoNotOptimize(des->to_std_string(f.pr));
    }
}
BENCHMARK(BM_desc_buf_to_string);

// The reference: the header and then the data read through the accessor.
void BM_guest_memory_reads(benchmark::State &state) {
    fixture &f = shared();
    for (auto _ : state) {
        const mem::guest_memory memory = f.pr->get_memory();
        std::uint32_t words[2];
        memory.read(f.ptr_desc, words, sizeof(words));
        std::u16string text(words[0] & 0xFFFFFF, u'\0');
        memory.read(words[1], text.data(), static_cast<std::uint32_t>(text.size() * 2));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_guest_memory_reads);

}  // namespace
