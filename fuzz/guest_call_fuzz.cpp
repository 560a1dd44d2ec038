// The dispatcher's guest call under wild addresses, counts and limits: a process with 16 KiB
// committed of a 64 KiB chunk, the rest not mapped. Each input is a list of accesses (a kind, an
// offset from the chunk's base and a count); every access must either do exactly what a byte by
// byte reference through the process says, or fail where the reference finds a byte it cannot
// reach, changing nothing. No access may take host memory for more than the guest mapped.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dispatch/guest_call.h"
#include "support/allocation_watch.h"
#include "support/kernel_machine.h"

ULMARO_ALLOCATION_WATCH_OPERATORS()

namespace {

using namespace ulmaro;

constexpr std::uint32_t committed = 0x4000;
constexpr std::uint32_t reserved = 0x10000;
// What an access may take beside the guest's bytes: the pieces list and small bookkeeping.
constexpr std::size_t allowance = 0x1000;

struct machine {
    machine() {
        pr = kernel.make_process();
        auto *chunk = kernel.kern->create<kernel::chunk>(kernel.memory.get(), pr, "data", 0, committed, reserved, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        base = chunk->base(pr);
    }
    test::kernel_machine kernel;
    kernel::process *pr = nullptr;
    std::uint32_t base = 0;
};

machine &the_machine() {
    static machine *m = new machine();
    return *m;
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "guest_call_fuzz: %s\n", what);
    std::abort();
}

// Whether every byte of the range can be read (written), asked of the process one byte at a time.
bool reference_reachable(kernel::process *pr, std::uint64_t address, std::uint64_t size, bool writable) {
    for (std::uint64_t a = address; a < address + size; a = (a | 0xFFF) + 1) {
        if (a > 0xFFFFFFFFu || !pr->memory_accessible(static_cast<std::uint32_t>(a), 1, writable)) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> chunk_bytes(machine &m) {
    std::vector<std::uint8_t> bytes(committed);
    m.pr->read_memory(m.base, bytes.data(), committed);
    return bytes;
}

std::uint32_t word_at(const std::uint8_t *data) {
    std::uint32_t v = 0;
    std::memcpy(&v, data, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    machine &m = the_machine();
    const dispatch::guest_call guest(m.pr);
    // The chunk's contents follow from the input's first bytes, so that texts end somewhere.
    std::vector<std::uint8_t> fill(committed);
    for (std::uint32_t i = 0; i < committed; i++) {
        fill[i] = size ? data[i % size] : 0;
    }
    m.pr->write_memory(m.base, fill.data(), committed);
    static const std::vector<std::uint8_t> pattern(0x8000, 0x5A);
    for (std::size_t at = 0; at + 9 <= size; at += 9) {
        const std::uint8_t kind = (data[at] & 0x3F) % 5;
        // Offsets from just below the chunk to past its reservation, or (bit 7) address 0; any
        // count at all, or (bit 6) one within four of 4 GiB over the access's element size, whose
        // bytes a 32-bit product would wrap to almost none.
        const std::uint64_t offset = word_at(data + at + 1) % (reserved + 0x2000);
        const std::uint64_t address = (data[at] & 0x80) ? 0 : std::uint64_t{m.base} + offset - 0x1000;
        const std::uint64_t element = kind == 0 ? 4 : 1;
        const std::uint32_t word = word_at(data + at + 5);
        const std::uint64_t count = (data[at] & 0x40) ? mem::address_space_size / element + word % 9 - 4 : word;
        if (address > 0xFFFFFFFFu) {
            continue;
        }
        const auto guest_address = static_cast<std::uint32_t>(address);
        const std::vector<std::uint8_t> before = chunk_bytes(m);
        std::size_t largest = 0;
        bool ok = false;
        std::uint64_t bytes = 0;
        bool writable = false;
        switch (kind) {
        case 0: {
            std::vector<std::uint32_t> out;
            {
                const test::allocation_watch watch;
                ok = guest.read(guest.span<std::uint32_t>(guest_address), count, out);
                largest = watch.largest();
            }
            bytes = count * 4;
            if (ok) {
                for (std::uint64_t i = 0; i < count; i++) {
                    std::uint32_t expected = 0;
                    const auto at_word = static_cast<std::uint32_t>(guest_address + 4 * i);
                    if (!m.pr->read_memory(at_word, &expected, 4) || expected != out[i]) {
                        fail("read words differ from the process's bytes");
                    }
                }
            }
            break;
        }
        case 1: {
            std::string text;
            const auto limit = static_cast<std::uint32_t>(count % 0x20000);
            {
                const test::allocation_watch watch;
                ok = guest.read_string(guest_address, limit, text);
                largest = watch.largest();
            }
            // The reference: the bytes up to the first NUL, all reachable and no more than the limit.
            std::string expected;
            bool found = false;
            for (std::uint64_t a = address; a <= 0xFFFFFFFFu && expected.size() <= limit; a++) {
                char c = 0;
                if (!m.pr->read_memory(static_cast<std::uint32_t>(a), &c, 1)) {
                    break;
                }
                if (c == 0) {
                    found = true;
                    break;
                }
                expected.push_back(c);
            }
            found = found && expected.size() <= limit;
            if (ok != found || (ok && text != expected)) {
                fail("a guest string differs from the reference");
            }
            // A text grows by doubling, and never past what the chunk holds.
            if (largest > 2 * std::min<std::size_t>(limit + 1, committed) + allowance) {
                fail("a guest string took more host memory than the guest mapped");
            }
            continue;
        }
        case 2:
        case 3: {
            writable = kind == 3;
            dispatch::guest_bytes range;
            {
                const test::allocation_watch watch;
                ok = guest.bytes(guest_address, count, writable, range);
                largest = watch.largest();
            }
            bytes = count;
            if (ok && range.size() != count) {
                fail("resolved bytes of another size");
            }
            if (ok && count && std::memcmp(range.data(), before.data() + (guest_address - m.base), count) != 0) {
                fail("resolved bytes differ from the process's");
            }
            if (ok && writable && count) {
                range.data()[0] ^= 0xFF;
                range.commit();
                std::uint8_t first = 0;
                m.pr->read_memory(guest_address, &first, 1);
                if (first != (before[guest_address - m.base] ^ 0xFF)) {
                    fail("a committed byte did not reach the guest");
                }
                range.data()[0] ^= 0xFF;
                range.commit();
            }
            break;
        }
        default: {
            writable = true;
            const auto n = static_cast<std::uint32_t>(count % 0x8000);
            {
                const test::allocation_watch watch;
                ok = guest.write(guest.span<std::uint8_t>(guest_address), std::span<const std::uint8_t>(pattern.data(), n));
                largest = watch.largest();
            }
            bytes = n;
            if (ok) {
                m.pr->write_memory(m.base, before.data(), committed);
            }
            break;
        }
        }
        if (ok != reference_reachable(m.pr, address, bytes, writable)) {
            fail("an access succeeded or failed against the reference");
        }
        if (!ok && chunk_bytes(m) != before) {
            fail("a failed access changed the guest's memory");
        }
        if (largest > std::min<std::uint64_t>(bytes, committed) + allowance) {
            fail("an access took more host memory than the guest mapped");
        }
    }
    return 0;
}
