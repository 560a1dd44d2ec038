/*
 * Drives the guest CPU: a run hands chunks of its budget to the ARM or Thumb page engine and falls
 * back to general_step for an instruction the engine makes no progress on. Decoded code sits in
 * page records keyed by address space, page and instruction set, with a small direct-mapped table
 * of raw pointers in front, and both must be cleared together. Data accesses try the software TLB
 * first and then the callbacks. A run and its callbacks talk through stop_requested, which is
 * zeroed at the start of each run or step.
 */
#include "cpu/soravel/soravel_interpreter.h"

#include <algorithm>
#include <utility>

#include "cpu/interpreter_factory.h"

namespace ulmaro::arm::soravel {

interpreter::interpreter(exclusive_monitor *monitor_) : monitor(monitor_) {
    page_cache.max_load_factor(1.0f);
    // User mode with the T bit clear, so execution begins in ARM state unless a caller changes the
    // CPSR.
    registers[reg_cpsr] = 0x10;
    registers[13] = 0x10000000;
}

interpreter::~interpreter() {
    clear_page_cache();
}

void interpreter::stop() {
    // Writing 1 over a pending 2 cancels the step over, and its hook is not called.
    stop_requested.exchange(1);
}

void interpreter::step() {
    switching = false;
    // A stop left from earlier would make general_step return before executing anything.
    stop_requested.exchange(0);
    executed = 0;
    charged = 0;
    step_apart();
}

void interpreter::save_context(register_context &ctx) {
    // A raw copy: register_context must keep the word order of the register file and be no larger
    // than it.
    std::memcpy(static_cast<void *>(&ctx), registers.data(), sizeof(ctx));
}

void interpreter::load_context(const register_context &ctx) {
    std::memcpy(registers.data(), &ctx, sizeof(ctx));
    // Until set_asid is called, every address space shares the same keys, so pages decoded for the
    // previous context could be taken for the new one's.
    if (!asid_aware) {
        clear_page_cache();
    }
}

void interpreter::map_page(vaddress address, std::uint8_t *host_pointer, std::uint32_t permission) {
    tlb.map(address, host_pointer, permission);
}

void interpreter::unmap_page(vaddress address) {
    tlb.unmap(address);
}

void interpreter::flush_tlb() {
    tlb.flush();
}

void interpreter::clear_icache_range(vaddress, std::uint32_t) {
    // Decoded pages are not indexed by range, so any change drops them all.
    clear_page_cache();
}

void interpreter::address_space_released(std::uint32_t id) {
    // The page engines hold no record across a callback, so this may come
    // from one.
    std::erase_if(page_cache, [id](const auto &entry) { return (entry.first >> 21) == id; });
    // The table holds raw pointers that may refer to the records just erased.
    page_front_table.fill(nullptr);
}

void interpreter::set_asid(std::uint32_t id) {
    asid = id;
    asid_aware = true;
    switching = true;
}

void interpreter::clear_page_cache() {
    page_front_table.fill(nullptr);
    page_cache.clear();
}

// The reference lasts only until the record is erased or the cache cleared, which a later call
// here can do. Growth of the map does not move records, as it holds them by pointer.
page_record &interpreter::find_page_record(std::uint32_t p, std::uint32_t t) {
    // Address space 3, page 0x100, Thumb gives 0x600000 | 0x200 | 1 = 0x600201; shifting right by
    // 21 yields 3 again, which address_space_released relies on.
    const std::uint64_t key = static_cast<std::uint64_t>(asid) << 21 | static_cast<std::uint64_t>(p) << 1 | t;
    // Different keys may share a slot, so the full key is compared below. Page 1 of address space
    // 0 lands in slot 316 for ARM and 317 for Thumb.
    const std::uint32_t f = (((p * 0x9E3779B9u) >> 23) ^ (asid * 31u + t)) & 0x1FF;
    page_record *front = page_front_table[f];
    if (front && front->key == key) {
        return *front;
    }
    auto it = page_cache.find(key);
    if (it != page_cache.end()) {
        page_front_table[f] = it->second.get();
        return *it->second;
    }
    // Clearing before the insertion keeps the new record out of the purge.
    if (page_cache.size() >= page_record_limit) {
        clear_page_cache();
    }
    auto record = std::make_unique<page_record>();
    record->key = key;
    page_record *r = record.get();
    page_cache.emplace(key, std::move(record));
    page_front_table[f] = r;
    return *r;
}

// The callback's answer decides whether the caller tries once more. That second result is not
// checked, and memory_fault stays set even if the retry succeeds.
bool interpreter::fault(exception_type kind, std::uint32_t address) {
    memory_fault = true;
    return exception_callback(kind, address);
}

std::uint32_t interpreter::read_8(std::uint32_t a) {
    if (const std::uint8_t *h = read_host(a)) {
        return *h;
    }
    std::uint8_t v = 0;
    if (!read_8_callback(a, &v) && fault(exception_type::read_fault, a)) {
        read_8_callback(a, &v);
    }
    return v;
}

std::uint32_t interpreter::read_16(std::uint32_t a) {
    std::uint16_t v = 0;
    // A halfword at page offset 0xFFF spans two pages, whose host memory need not be adjacent, so
    // it goes to the callback.
    const std::uint8_t *h = (a & 0xFFF) != 0xFFF ? read_host(a) : nullptr;
    if (h) {
        v = load_le16(h);
    } else if (!read_16_callback(a, &v) && fault(exception_type::read_fault, a)) {
        read_16_callback(a, &v);
    }
    return (registers[reg_cpsr] & cpsr_e) ? common::byte_swap16(v) : v;
}

std::uint32_t interpreter::read_32(std::uint32_t a) {
    std::uint32_t v = 0;
    const std::uint8_t *h = (a & 0xFFF) <= 0xFFC ? read_host(a) : nullptr;
    if (h) {
        v = load_le32(h);
    } else if (!read_32_callback(a, &v) && fault(exception_type::read_fault, a)) {
        read_32_callback(a, &v);
    }
    // Swapping after both paths gives TLB and callback reads the same byte order.
    return (registers[reg_cpsr] & cpsr_e) ? common::byte_swap32(v) : v;
}

void interpreter::write_8(std::uint32_t a, std::uint32_t value) {
    if (std::uint8_t *h = write_host(a)) {
        *h = static_cast<std::uint8_t>(value);
        return;
    }
    std::uint8_t v = static_cast<std::uint8_t>(value);
    if (!write_8_callback(a, &v) && fault(exception_type::write_fault, a)) {
        write_8_callback(a, &v);
    }
}

void interpreter::write_16(std::uint32_t a, std::uint32_t value) {
    std::uint16_t v = static_cast<std::uint16_t>(value);
    if (registers[reg_cpsr] & cpsr_e) {
        v = common::byte_swap16(v);
    }
    if (std::uint8_t *h = (a & 0xFFF) != 0xFFF ? write_host(a) : nullptr) {
        store_le16(h, v);
        return;
    }
    if (!write_16_callback(a, &v) && fault(exception_type::write_fault, a)) {
        write_16_callback(a, &v);
    }
}

void interpreter::write_32(std::uint32_t a, std::uint32_t value) {
    // With CPSR.E set, 0x11223344 becomes 0x44332211, which the little-endian store lays out as
    // bytes 11 22 33 44.
    std::uint32_t v = (registers[reg_cpsr] & cpsr_e) ? common::byte_swap32(value) : value;
    if (std::uint8_t *h = (a & 0xFFF) <= 0xFFC ? write_host(a) : nullptr) {
        store_le32(h, v);
        return;
    }
    if (!write_32_callback(a, &v) && fault(exception_type::write_fault, a)) {
        write_32_callback(a, &v);
    }
}

namespace {

constexpr std::uint8_t stop_for_step_over = 2;

}  // namespace

bool interpreter::request_step_over(step_over_hook hook, void *context) {
    std::uint8_t expected = 0;
    // Only a 0 can become 2, so an earlier stop or request wins. The flag changes before the hook
    // is stored, so the call must come from the run's own thread, as from a callback.
    if (!running || !hook || !stop_requested.compare_exchange_strong(expected, stop_for_step_over)) {
        return false;
    }
    step_over = hook;
    step_over_context = context;
    return true;
}

void interpreter::run(std::uint32_t n) {
    switching = false;
    stop_requested.exchange(0);
    executed = 0;
    charged = 0;
    running = true;
    while (true) {
        std::uint8_t stop = stop_requested.load(std::memory_order_relaxed);
        // A breakpoint asked for a step over: one instruction, the hook, and on with the budget,
        // unless a stop came first.
        if (stop == stop_for_step_over && stop_requested.compare_exchange_strong(stop, 0)) {
            const step_over_hook hook = std::exchange(step_over, nullptr);
            const std::uint32_t before = executed;
            // While this is false, request_step_over refuses, so the stepped instruction cannot
            // ask for another step over.
            running = false;
            step_apart();
            running = true;
            // Nothing was executed, because the fetch failed or a stop came first, so the hook is
            // skipped.
            if (executed == before) {
                break;
            }
            hook(step_over_context);
            continue;
        }
        if (stop || std::uint64_t{executed} + charged >= n) {
            break;
        }
        const std::uint32_t count = executed;
        const std::uint32_t cpsr = registers[reg_cpsr];
        const bool thumb = cpsr & cpsr_t;
        registers[15] &= thumb ? ~1u : ~3u;
        if (page_engines && !(cpsr & cpsr_e)) {
            // A stop from another thread is seen between chunks of the budget.
            const auto left = static_cast<std::uint32_t>(n - (std::uint64_t{count} + charged));
            // The limit is in executed instructions, without charges: with n 10000, 3000 executed
            // and 500 charged, 6500 are left and the limit is 7096.
            const std::uint32_t limit = count + std::min<std::uint32_t>(left, 4096);
            if (thumb) {
                run_thumb_page(*this, limit);
            } else {
                run_arm_page(*this, limit);
            }
            // No progress and no stop means the engine declined this instruction; the general step
            // then takes it, which keeps the loop from spinning.
            if (executed != count || stop_requested.load(std::memory_order_relaxed)) {
                continue;
            }
        }
        general_step();
    }
    running = false;
    step_over = nullptr;
}

void interpreter::step_apart() {
    const bool thumb = registers[reg_cpsr] & cpsr_t;
    registers[15] &= thumb ? ~1u : ~3u;
    general_step(false);
}

void interpreter::general_step(bool cached) {
    const std::uint32_t a = registers[15];
    const bool thumb = registers[reg_cpsr] & cpsr_t;
    const std::uint32_t s = thumb ? 2 : 4;
    const std::uint32_t set = thumb ? 1 : 0;
    // Thumb address 0x1006 gives entry 3, ARM address 0x1008 gives entry 2.
    const std::uint32_t i = (a & 0xFFF) >> (thumb ? 1 : 2);
    page_record *r = cached ? &find_page_record(a >> 12, set) : nullptr;
    decoded_instruction entry = r && r->decoded ? r->decoded[i] : 0;
    // New arrays are zero-filled, so kind 0 marks an entry not yet decoded.
    if (decoded_kind(entry) == 0) {
        std::uint32_t word = 0;
        if (const std::uint8_t *h = exec_host(a & ~3u)) {
            word = load_le32(h);
        } else if (!read_code_callback(a & ~3u, &word) &&
                   !(exception_callback(exception_type::read_fault, a & ~3u) && read_code_callback(a & ~3u, &word))) {
            // Nothing to run, and nothing to remember: the page may be mapped
            // before the next fetch.
            stop_requested.exchange(1);
            return;
        }
        // The fetch is word-aligned: for Thumb address 0x1006 the word comes from 0x1004 and the
        // instruction is its upper half.
        if (thumb && (a & 2)) {
            word >>= 16;
        }
        entry = decode_instruction(word, thumb);
        if (cached) {
            // Looked up again because a fetch callback may have cleared the cache, leaving the
            // earlier pointer dangling.
            r = &find_page_record(a >> 12, set);
            if (!r->decoded) {
                r->decoded = std::make_unique<decoded_instruction[]>(thumb ? 2048 : 1024);
            }
            r->decoded[i] = entry;
        }
    }
    // A callback may have asked to stop during the fetch; the PC and the count then stay as they
    // were.
    if (stop_requested.load(std::memory_order_relaxed)) {
        return;
    }
    executed++;
    const std::uint32_t cond = decoded_cond(entry);
    // The condition table has 14 entries, so 14 and above must not reach it. An instruction whose
    // condition fails still counts as executed.
    if (cond >= 14 || condition_passed(cond, registers[reg_cpsr])) {
        execute_instruction(*this, entry, a, s);
        return;
    }
    registers[15] = a + s;
}

}  // namespace ulmaro::arm::soravel

namespace ulmaro::arm {

// The caller owns the core, while the monitor is only borrowed and is not freed with it.
std::unique_ptr<core> make_soravel_core(exclusive_monitor *monitor) {
    return std::make_unique<soravel::interpreter>(monitor);
}

}  // namespace ulmaro::arm
