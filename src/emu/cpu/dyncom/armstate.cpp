/*
 * Keeps the state of one emulated ARM core: its banked registers and CP15 words, its path to guest
 * memory, and the index of translated blocks. Memory accesses go out through the callbacks of the
 * owning core, with the software TLB and caller-held page caches as shortcuts to host memory. A
 * failed access is offered to the exception callback and tried once more if that returns true.
 * Translated blocks are found by a key holding the address space in the upper 32 bits and the
 * start address in the lower 32, and dropping blocks raises the generation so that links between
 * them are looked up again. The free functions at the end do the saturating and overflow
 * arithmetic.
 */
#include "cpu/dyncom/armstate.h"

#include "common/log.h"
#include "cpu/dyncom/dyncom_core.h"
#include "cpu/dyncom/vfp/vfp.h"

namespace ulmaro::arm {

namespace {

// Who may reach a CP15 register: nobody, privileged modes, every mode.
enum cp15_access : std::uint8_t { access_none, access_privileged, access_all, access_logged };

// One CP15 register: the four numbers that select it, who may read and write it, and its value
// after reset. The position of a row in the table is also the index of its word in cp15.
struct cp15_row {
    std::uint8_t crn, opcode_1, crm, opcode_2;
    // Both hold cp15_access values. access_logged is handled by write_cp15 only; read_cp15 would
    // refuse a row that used it for reads.
    std::uint8_t read, write;
    std::uint32_t reset;
    // Lets a read match whatever opcode_1 it gives; a write must still give the exact one.
    bool any_opcode_1_read = false;
};

// The registers kept, one word each, in this order.
constexpr cp15_row cp15_rows[] = {
    {0, 0, 0, 0, access_privileged, access_none, 0x410FB024},
    {0, 0, 0, 1, access_privileged, access_none, 0},
    {0, 0, 0, 3, access_privileged, access_none, 0x800},
    {0, 0, 0, 5, access_privileged, access_none, 0},
    {0, 0, 1, 0, access_privileged, access_none, 0x111},
    {0, 0, 1, 1, access_privileged, access_none, 0x1},
    {0, 0, 1, 2, access_privileged, access_none, 0x2},
    {0, 0, 1, 4, access_privileged, access_none, 0x01100103},
    {0, 0, 1, 5, access_privileged, access_none, 0x10020302},
    {0, 0, 1, 6, access_privileged, access_none, 0x01222000},
    {0, 0, 1, 7, access_privileged, access_none, 0},
    {0, 0, 2, 0, access_privileged, access_none, 0x00100011},
    {0, 0, 2, 1, access_privileged, access_none, 0x12002111},
    {0, 0, 2, 2, access_privileged, access_none, 0x11221011},
    {0, 0, 2, 3, access_privileged, access_none, 0x01102131},
    {0, 0, 2, 4, access_privileged, access_none, 0x141},
    {1, 0, 0, 0, access_privileged, access_privileged, 0x54078},
    {1, 0, 0, 1, access_privileged, access_privileged, 0xF},
    {1, 0, 0, 2, access_privileged, access_privileged, 0},
    {2, 0, 0, 0, access_privileged, access_privileged, 0},
    {2, 0, 0, 1, access_privileged, access_privileged, 0},
    {2, 0, 0, 2, access_privileged, access_privileged, 0},
    {3, 0, 0, 0, access_privileged, access_privileged, 0},
    {5, 0, 0, 0, access_privileged, access_privileged, 0},
    {5, 0, 0, 1, access_privileged, access_privileged, 0},
    {6, 0, 0, 0, access_privileged, access_privileged, 0},
    {6, 0, 0, 1, access_privileged, access_privileged, 0},
    {7, 0, 4, 0, access_privileged, access_logged, 0},
    {9, 0, 0, 0, access_privileged, access_privileged, 0xFFFFFFF0},
    {10, 0, 0, 0, access_privileged, access_privileged, 0},
    {10, 0, 2, 0, access_privileged, access_privileged, 0x00098AA4},
    {10, 0, 2, 1, access_privileged, access_privileged, 0x44E048E0},
    {13, 0, 0, 0, access_privileged, access_privileged, 0, true},
    {13, 0, 0, 2, access_all, access_all, 0},
    {13, 0, 0, 3, access_all, access_privileged, 0},
    {13, 0, 0, 1, access_privileged, access_privileged, 0, true},
    {13, 0, 0, 4, access_privileged, access_privileged, 0, true},
    {15, 0, 12, 0, access_privileged, access_privileged, 0},
    {15, 0, 12, 1, access_privileged, access_privileged, 0},
    {15, 0, 12, 2, access_privileged, access_privileged, 0},
    {15, 0, 12, 3, access_privileged, access_privileged, 0},
    {15, 5, 5, 2, access_privileged, access_privileged, 0},
    {15, 5, 6, 2, access_privileged, access_privileged, 0},
    {15, 5, 7, 2, access_privileged, access_privileged, 0},
    {15, 7, 1, 0, access_privileged, access_privileged, 0},
};
// Row numbers index cp15 directly, so the table has to fit in it. The comparison is strict: the
// table must stay shorter than the array.
static_assert(sizeof(cp15_rows) / sizeof(cp15_rows[0]) < cp15_register_count);

// Searches the table linearly and returns the first matching row, or -1. It is constexpr so that
// the row order can be checked at compile time. For example, CRn 13, opcode_1 3, CRm 0, opcode_2 0
// finds a row when reading, through any_opcode_1_read, but gives -1 when writing.
constexpr int find_row(std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm, std::uint32_t opcode_2,
                       bool reading) {
    for (int i = 0; i < static_cast<int>(sizeof(cp15_rows) / sizeof(cp15_rows[0])); i++) {
        const cp15_row &r = cp15_rows[i];
        const bool op1_ok = r.opcode_1 == opcode_1 || (reading && r.any_opcode_1_read);
        if (r.crn == crn && op1_ok && r.crm == crm && r.opcode_2 == opcode_2)
            return i;
    }
    return -1;
}
// Ties the named index to the table: {13, 0, 0, 2} is row 33, counted from 0. Inserting or
// removing a row above it shifts that position, and the enumerator has to move with it.
static_assert(find_row(13, 0, 0, 2, true) == cp15_thread_urw);

// Write-only operations (cache, TLB, barrier): accepted and dropped.
bool is_operation(std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm, std::uint32_t opcode_2,
                  bool &user_allowed) {
    // Set before any return, so the caller gets a defined value for registers that are no
    // operation too.
    user_allowed = false;
    if (crn == 7 && opcode_1 == 0) {
        // The instruction prefetch flush and the two data barriers, which user mode may issue as
        // well; the operations matched further down need a privileged mode.
        if ((crm == 5 && opcode_2 == 4) || (crm == 10 && (opcode_2 == 4 || opcode_2 == 5))) {
            user_allowed = true;
            return true;
        }
        return (crm == 0 && opcode_2 == 4) || (crm == 5 && (opcode_2 <= 2 || opcode_2 == 6 || opcode_2 == 7)) ||
               (crm == 6 && opcode_2 <= 2) || (crm == 7 && opcode_2 == 0) || (crm == 10 && opcode_2 <= 2) ||
               (crm == 14 && opcode_2 <= 2);
    }
    if (crn == 8 && opcode_1 == 0)
        return (crm >= 5 && crm <= 7) && opcode_2 <= 3;
    if (crn == 15 && opcode_1 == 5 && crm == 4)
        return opcode_2 == 2 || opcode_2 == 4;
    return false;
}

} // namespace

// The table is direct-mapped: the low bits of the page number choose the slot, and a page already
// there is replaced. The host pointer may point anywhere inside the page.
void software_tlb::map(std::uint32_t address, std::uint8_t *host_pointer, std::uint32_t permission) {
    const std::uint32_t slot = (address >> armstate::tlb_page_bits) & (tlb_size - 1);
    tlb_entry &e = entries[slot];
    // A slot is recorded when it goes from empty to used, which is how flush finds it later.
    // Replacing one page by another needs no second record.
    if (!e.host_page)
        filled.filled(slot);
    const std::uint32_t page = address & ~armstate::tlb_page_mask;
    // Stored as the host address of the page's first byte, so a lookup only has to add the offset
    // within the page.
    e.host_page = host_pointer - (address & armstate::tlb_page_mask);
    // A refused permission gets an all-ones tag. Page addresses have their offset bits clear, so
    // that tag equals no page and the lookup for that kind of access misses.
    e.read_tag = (permission & permission_read) ? page : 0xFFFFFFFF;
    e.write_tag = (permission & permission_write) ? page : 0xFFFFFFFF;
    e.exec_tag = (permission & permission_execute) ? page : 0xFFFFFFFF;
}

// Clears the slot only if one of its tags names this page; another page that shares the slot stays
// mapped.
void software_tlb::unmap(std::uint32_t address) {
    tlb_entry &e = entries[(address >> armstate::tlb_page_bits) & (tlb_size - 1)];
    const std::uint32_t page = address & ~armstate::tlb_page_mask;
    if (e.read_tag == page || e.write_tag == page || e.exec_tag == page)
        e = tlb_entry{};
}

// Visits the recorded slots instead of the whole table, so the cost follows the number of slots
// filled since the last flush.
void software_tlb::flush() {
    filled.empty([this](std::uint32_t slot) { entries[slot] = tlb_entry{}; });
}

// A page_bits of 12, for example, gives a page_mask of 0xFFF.
armstate::armstate(dyncom_core *owner, std::uint32_t initial_mode, std::uint32_t bits)
    : page_bits(bits), page_mask((1u << bits) - 1), core(owner) {
    block_map.max_load_factor(1.0f);
    // All ones marks an empty entry. As a key it would mean address 0xFFFFFFFF in space
    // 0xFFFFFFFF, and no instruction starts at an odd address.
    for (fast_lookup_entry &e : fast_lookup)
        e = {~0ull, 0};
    // reset has to come first: it puts the core in supervisor mode without touching the banks, and
    // change_mode then switches from there. With another initial mode, the R13 that reset wrote
    // ends up in the supervisor bank and the new mode's own R13 is loaded.
    reset();
    change_mode(initial_mode);
}

// Allocates on the first call and leaves the bytes uninitialised. allocate_record adds to the raw
// pointer without checking it, so this must have run before any record is made.
std::uint8_t *armstate::ensure_code_buffer() {
    if (!code_buffer)
        code_buffer.reset(new std::uint8_t[code_buffer_size]);
    return code_buffer.get();
}

// Drops every block and starts the buffer again from the bottom, so later translations overwrite
// the old records. The map, the page index, the fast entries and the links all lead to offsets in
// that buffer and must be invalidated together.
void armstate::clear_translations() {
    block_map.clear();
    blocks_by_page.clear();
    generation++;
    code_buffer_top = 0;
    // The key alone decides a hit, so the old offset can stay.
    for (fast_lookup_entry &e : fast_lookup)
        e.key = ~0ull;
}

// Unlike clear_translations, this leaves code_buffer_top alone: the dropped records keep their
// room and new ones go after them.
void armstate::clear_translations_of(std::uint32_t space) {
    std::erase_if(block_map, [space](const auto &entry) { return (entry.first >> 32) == space; });
    for (fast_lookup_entry &e : fast_lookup)
        if ((e.key >> 32) == space)
            e.key = ~0ull;
    // Links into the dropped blocks are looked up again; their records stay in
    // the buffer (a record being run is never freed) until it is next cleared.
    generation++;
    // Erasing a page returns the iterator to the next one, so the loop advances by exactly one of
    // the two ways.
    for (auto it = blocks_by_page.begin(); it != blocks_by_page.end();) {
        std::erase_if(it->second, [space](const block_extent &b) { return (b.key >> 32) == space; });
        it = it->second.empty() ? blocks_by_page.erase(it) : std::next(it);
    }
}

// Registers a block under its key and lists it under every page it touches, so that
// clear_translations_in can find it by address. The end is exclusive.
void armstate::add_block(std::uint64_t key, std::uint64_t offset, std::uint32_t end) {
    const auto [at, fresh] = block_map.insert_or_assign(key, offset);
    (void)at;
    if (!fresh) {
        // A key translated again (a single step over a block's start) is already indexed.
        return;
    }
    const auto start = static_cast<std::uint32_t>(key);
    // Turns the exclusive end into the last byte. A block from 0x1FFC to 0x2004 has last 0x2003
    // and, with 4 KiB pages, is listed under pages 1 and 2. An end at or below the start, as when
    // it wraps to 0, still covers the start byte.
    const std::uint32_t last = end > start ? end - 1 : start;
    for (std::uint64_t page = start >> tlb_page_bits; page <= (last >> tlb_page_bits); page++) {
        blocks_by_page[static_cast<std::uint32_t>(page)].push_back({key, last});
    }
}

// Drops the blocks that overlap the given bytes, in all address spaces, because the page index is
// by address alone.
void armstate::clear_translations_in(std::uint32_t start, std::uint32_t size) {
    if (size == 0) {
        return;
    }
    // Computed in 64 bits so that a range reaching past the top of the address space does not
    // wrap: 0xFFFFF000 with size 0x2000 ends at 0x100000FFF and leaves low addresses alone.
    const std::uint64_t last = std::uint64_t{start} + size - 1;
    bool dropped = false;
    for (std::uint64_t page = start >> tlb_page_bits; page <= (last >> tlb_page_bits); page++) {
        const auto found = blocks_by_page.find(static_cast<std::uint32_t>(page));
        if (found == blocks_by_page.end()) {
            continue;
        }
        // Both ranges have inclusive ends, so a block survives only if it starts after the last
        // byte or ends before the first. Sharing a page with the range is not enough to drop it.
        std::erase_if(found->second, [&](const block_extent &b) {
            const auto pc = static_cast<std::uint32_t>(b.key);
            if (pc > last || b.last < start) {
                return false;
            }
            // The key may be gone already, through another page of its block; one translated
            // again since with other bounds goes too, which costs only a new translation.
            if (const auto in_map = block_map.find(b.key); in_map != block_map.end()) {
                block_map.erase(in_map);
                const auto space = static_cast<std::uint32_t>(b.key >> 32);
                // The fast table has one entry per hash, and bit 0 is shifted out because
                // instructions start at even addresses. Another block may occupy the entry, hence
                // the key comparison before it is emptied.
                fast_lookup_entry &entry = fast_lookup[((pc ^ space) >> 1) & (fast_lookup_size - 1)];
                if (entry.key == b.key) {
                    entry.key = ~0ull;
                }
                dropped = true;
            }
            // Removes the block from this page's list even when the map no longer had its key, so
            // stale extents do not pile up here.
            return true;
        });
        if (found->second.empty()) {
            blocks_by_page.erase(found);
        }
    }
    // Links into the dropped blocks are looked up again, as for clear_translations_of.
    if (dropped) {
        generation++;
    }
}

// Reads a code word without raising a fault: first through the TLB's executable mapping, then
// through the core's callback. False means that neither could supply it.
bool armstate::peek_code(std::uint32_t address, std::uint32_t &word) {
    if (std::uint8_t *p = tlb_exec_pointer(address)) {
        std::memcpy(&word, p, 4);
        return true;
    }
    return core->read_code_callback(address, &word);
}

bool armstate::fetch_code(std::uint32_t address, std::uint32_t &word) {
    if (peek_code(address, word))
        return true;
    // A true result from the exception callback means the read is worth one more try, and that try
    // goes to the callback directly. If either step fails, the error is logged and the caller gets
    // false.
    if (core->exception_callback(exception_type::read_fault, address) && core->read_code_callback(address, &word))
        return true;
    LOG_ERROR(cpu_dyncom, "Failure reading 32bit CODE value at 0x{:X}", address);
    return false;
}


namespace {

// Common path of the four read widths. The value is gathered in little-endian order and reversed
// at the end in big-endian mode.
template <typename T, typename F>
T read_through(armstate &s, std::uint32_t address, F &callback, const char *failure) {
    // The starting value for the byte-wise OR below, and what a failed read returns if the
    // callback leaves it alone.
    T result = 0;
    if constexpr (sizeof(T) > 1) {
        // An access that spans two pages is made byte by byte, each page on its own.
        if ((address & s.page_mask) + sizeof(T) > s.page_mask + 1) {
            for (std::uint32_t i = 0; i < sizeof(T); i++)
                result |= static_cast<T>(read_through<std::uint8_t>(s, address + i, s.core->read_8_callback, "8"))
                          << (8 * i);
            return s.big_endian() ? byte_reverse(result) : result;
        }
    }
    if (!callback(address, &result)) {
        // Short-circuiting sets the order: the fault is raised first, and the access is repeated
        // only if the handler returned true. The failure is noted after both attempts are lost,
        // and execution carries on with the result.
        if (!s.core->exception_callback(exception_type::read_fault, address) || !callback(address, &result)) {
            LOG_ERROR(cpu_dyncom, "Failure reading {}bit value at 0x{:X}", failure, address);
            s.note_failed_access();
        }
    }
    // Reached after failed accesses too. A split access returns earlier, but each of its byte
    // accesses passes through here.
    s.end_block_when_stopped();
    return s.big_endian() ? byte_reverse(result) : result;
}

// Mirror of read_through, except that it does not swap: the value goes out in the order given.
// write_32_cached has already swapped by the time it falls back to write_32.
template <typename T, typename F>
void write_through(armstate &s, std::uint32_t address, T value, F &callback, const char *failure) {
    if constexpr (sizeof(T) > 1) {
        if ((address & s.page_mask) + sizeof(T) > s.page_mask + 1) {
            // Sends the lowest byte to the lowest address. A byte that fails does not stop the
            // others, so a split write can be carried out in part.
            for (std::uint32_t i = 0; i < sizeof(T); i++)
                write_through(s, address + i, static_cast<std::uint8_t>(value >> (8 * i)), s.core->write_8_callback,
                              "8");
            return;
        }
    }
    if (!callback(address, &value)) {
        if (!s.core->exception_callback(exception_type::write_fault, address) || !callback(address, &value)) {
            LOG_ERROR(cpu_dyncom, "Failure writing {}bit value at 0x{:X}", failure, address);
            s.note_failed_access();
        }
    }
    s.end_block_when_stopped();
}

} // namespace

// These accessors go straight to the core's callbacks without trying the TLB; the cached variants
// below do that first. The width string is used only in the log message.
std::uint8_t armstate::read_8(std::uint32_t address) {
    return read_through<std::uint8_t>(*this, address, core->read_8_callback, "8");
}
std::uint16_t armstate::read_16(std::uint32_t address) {
    return read_through<std::uint16_t>(*this, address, core->read_16_callback, "16");
}
std::uint32_t armstate::read_32(std::uint32_t address) {
    return read_through<std::uint32_t>(*this, address, core->read_32_callback, "32");
}
std::uint64_t armstate::read_64(std::uint32_t address) {
    return read_through<std::uint64_t>(*this, address, core->read_64_callback, "64");
}
void armstate::write_8(std::uint32_t address, std::uint8_t value) {
    write_through(*this, address, value, core->write_8_callback, "8");
}
void armstate::write_16(std::uint32_t address, std::uint16_t value) {
    write_through(*this, address, value, core->write_16_callback, "16");
}
void armstate::write_32(std::uint32_t address, std::uint32_t value) {
    write_through(*this, address, value, core->write_32_callback, "32");
}
void armstate::write_64(std::uint32_t address, std::uint64_t value) {
    write_through(*this, address, value, core->write_64_callback, "64");
}

// Tries three routes, cheapest first: the page the caller holds, the TLB, then read_32 with its
// fault handling. A hit on the held page checks neither TLB nor permission, so the caller must not
// keep the cache across a change of mapping.
std::uint32_t armstate::read_32_cached(std::uint32_t address, last_page &cache) {
    std::uint32_t v;
    // page_mask - 3 is the last offset at which four bytes still fit: 0xFFC for a mask of 0xFFF. A
    // word that crosses into the next page never uses the held pointer.
    if (cache.host_page && (address & ~page_mask) == cache.page && (address & page_mask) <= page_mask - 3) {
        std::memcpy(&v, cache.host_page + (address & page_mask), 4);
        return big_endian() ? common::byte_swap(v) : v;
    }
    if (std::uint8_t *p = tlb_read_pointer(address, 4)) {
        cache.page = address & ~page_mask;
        // Moves the pointer back to the start of the page, so that later hits can add their own
        // offset.
        cache.host_page = p - (address & page_mask);
        std::memcpy(&v, p, 4);
        return big_endian() ? common::byte_swap(v) : v;
    }
    // read_32 may run the exception callback, so no host pointer is held across it; the next
    // access asks the TLB again.
    cache.host_page = nullptr;
    return read_32(address);
}

// A hit trusts that the page was entered through tlb_write_pointer. Sharing one last_page between
// reads and writes would let a write reach a page that was only checked for reading.
void armstate::write_32_cached(std::uint32_t address, std::uint32_t value, last_page &cache) {
    // Swapped once up front because all three routes below store the value as it is.
    if (big_endian())
        value = common::byte_swap(value);
    if (cache.host_page && (address & ~page_mask) == cache.page && (address & page_mask) <= page_mask - 3) {
        std::memcpy(cache.host_page + (address & page_mask), &value, 4);
        return;
    }
    if (std::uint8_t *p = tlb_write_pointer(address, 4)) {
        cache.page = address & ~page_mask;
        cache.host_page = p - (address & page_mask);
        std::memcpy(p, &value, 4);
        return;
    }
    cache.host_page = nullptr;
    write_32(address, value);
}

// The callback's answer is dropped: nothing is retried here, unlike in the memory accessors.
void armstate::raise_exception(exception_type type, std::uint32_t address) {
    core->exception_callback(type, address);
}

void armstate::call_svc(std::uint32_t number) { core->svc_callback(number); }

exclusive_monitor *armstate::monitor() { return core->exclusive_monitor; }

arm::core *armstate::owner() { return core; }

// Stores the outgoing mode's registers in its bank before loading those of the new mode, since
// both use the same slots of reg. A new mode of 0, or the current one, changes nothing.
std::uint32_t armstate::change_mode(std::uint32_t new_mode) {
    if (new_mode == 0 || new_mode == mode)
        return mode;
    switch (mode) {
    case user_mode:
    // User and system mode share one pair of registers and have no SPSR, so nothing is saved from
    // spsr_current here, nor loaded into it when either is entered.
    case system_mode:
        reg_usr[0] = reg[13];
        reg_usr[1] = reg[14];
        break;
    case fiq_mode:
        std::memcpy(reg_fiq, &reg[8], sizeof(reg_fiq));
        spsr[fiq_bank] = spsr_current;
        break;
    case irq_mode:
        reg_irq[0] = reg[13];
        reg_irq[1] = reg[14];
        spsr[irq_bank] = spsr_current;
        break;
    case supervisor_mode:
        reg_svc[0] = reg[13];
        reg_svc[1] = reg[14];
        spsr[supervisor_bank] = spsr_current;
        break;
    case abort_mode:
        reg_abort[0] = reg[13];
        reg_abort[1] = reg[14];
        spsr[abort_bank] = spsr_current;
        break;
    case undefined_mode:
        reg_undef[0] = reg[13];
        reg_undef[1] = reg[14];
        spsr[undefined_bank] = spsr_current;
        break;
    default:
        break;
    }
    auto load_pair = [this](const std::uint32_t *pair) {
        reg[13] = pair[0];
        reg[14] = pair[1];
    };
    switch (new_mode) {
    case user_mode:
        bank = user_bank;
        load_pair(reg_usr);
        break;
    case fiq_mode:
        std::memcpy(&reg[8], reg_fiq, sizeof(reg_fiq));
        bank = fiq_bank;
        spsr_current = spsr[fiq_bank];
        break;
    case irq_mode:
        bank = irq_bank;
        load_pair(reg_irq);
        spsr_current = spsr[irq_bank];
        break;
    case supervisor_mode:
        bank = supervisor_bank;
        load_pair(reg_svc);
        spsr_current = spsr[supervisor_bank];
        break;
    case abort_mode:
        bank = abort_bank;
        load_pair(reg_abort);
        spsr_current = spsr[abort_bank];
        break;
    case undefined_mode:
        bank = undefined_bank;
        load_pair(reg_undef);
        spsr_current = spsr[undefined_bank];
        break;
    case system_mode:
        bank = system_bank;
        load_pair(reg_usr);
        break;
    default:
        break;
    }
    // Clears the bits of the old mode and sets those of the new one, so it must run before mode is
    // overwritten and relies on the two agreeing. From supervisor (0x13) to user (0x10), 0x1D3
    // becomes 0x1C0 and then 0x1D0; the flags and interrupt masks are kept.
    cpsr = (cpsr & ~mode) | new_mode;
    mode = new_mode;
    return cpsr;
}

std::optional<std::uint32_t> armstate::read_cp15(std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm,
                                                 std::uint32_t opcode_2) {
    // An unknown register and one the current mode may not read end the same way, with the log
    // line and no value.
    const int row = find_row(crn, opcode_1, crm, opcode_2, true);
    if (row >= 0) {
        const std::uint8_t access = cp15_rows[row].read;
        if (access == access_all || (access == access_privileged && in_privileged_mode()))
            return cp15[row];
    }
    LOG_ERROR(cpu_dyncom, "MRC CRn={}, CRm={}, OP1={} OP2={} is not implemented.", crn, crm, opcode_1, opcode_2);
    return std::nullopt;
}

// Returns whether the write was accepted, which does not mean that something was stored:
// operations and the access_logged register return true and leave cp15 unchanged.
bool armstate::write_cp15(std::uint32_t value, std::uint32_t crn, std::uint32_t opcode_1, std::uint32_t crm,
                          std::uint32_t opcode_2) {
    bool user_allowed = false;
    // Checked before the table because these operations have no row there and would otherwise be
    // refused.
    if (is_operation(crn, opcode_1, crm, opcode_2, user_allowed))
        return user_allowed || in_privileged_mode();
    const int row = find_row(crn, opcode_1, crm, opcode_2, false);
    if (row < 0)
        return false;
    const std::uint8_t access = cp15_rows[row].write;
    if (access == access_logged) {
        if (!in_privileged_mode())
            return false;
        LOG_ERROR(cpu_dyncom, "Unimplemented virtual to physical address");
        return true;
    }
    // Rows with access_none, and privileged rows written from user mode, fall through to false.
    if (access == access_all || (access == access_privileged && in_privileged_mode())) {
        cp15[row] = value;
        return true;
    }
    return false;
}

// Rewrites just the words that have a row in the table.
void armstate::reset_cp15() {
    for (std::size_t i = 0; i < sizeof(cp15_rows) / sizeof(cp15_rows[0]); i++)
        cp15[i] = cp15_rows[i].reset;
}

void armstate::reset() {
    vfp_reset(*this);
    reg[13] = 0x10000000;
    reg[15] = 0;
    // Set directly instead of through change_mode, so no bank is saved or loaded.
    mode = supervisor_mode;
    bank = supervisor_bank;
    // Low bits 0x13 are supervisor mode and must match the mode set above, because change_mode
    // clears the old mode's bits by value. The other set bits mask asynchronous aborts, IRQ and
    // FIQ.
    cpsr = 0x1D3;
    reset_cp15();
    irq_line = 1;
}

// Uses only the low byte of each argument, and subtracts the smaller from the larger so that the
// result cannot wrap: 3 and 10 give 7.
std::uint8_t unsigned_absolute_difference(std::uint32_t a, std::uint32_t b) {
    const std::uint8_t x = static_cast<std::uint8_t>(a), y = static_cast<std::uint8_t>(b);
    return x > y ? x - y : y - x;
}

// Signed overflow in r = a + b happens when the result's sign differs from that of both operands.
// 0x7FFFFFFF + 1 = 0x80000000 sets bit 31 in both XORs and gives true.
bool add_overflow(std::uint32_t a, std::uint32_t b, std::uint32_t r) { return ((a ^ r) & (b ^ r)) >> 31; }

// For r = a - b, overflow needs operands of different sign and a result whose sign differs from a.
// 0x80000000 - 1 = 0x7FFFFFFF gives true.
bool sub_overflow(std::uint32_t a, std::uint32_t b, std::uint32_t r) { return ((a ^ b) & (a ^ r)) >> 31; }

bool add_overflow_q(std::uint32_t a, std::uint32_t b) { return add_overflow(a, b, a + b); }

// The sum is formed in int, where it cannot overflow. Going out of range takes two operands of the
// same sign, so the sign of a picks the limit: 0x70 + 0x20 is 144 and gives 0x7F.
std::uint8_t signed_saturated_add_8(std::uint8_t a, std::uint8_t b) {
    const int r = static_cast<std::int8_t>(a) + static_cast<std::int8_t>(b);
    if (r > 127 || r < -128)
        return (a & 0x80) ? 0x80 : 0x7F;
    return static_cast<std::uint8_t>(r);
}

// A difference leaves the range only when the signs differ, so the sign of a again tells the
// direction: 0x80 - 0x01 is -129 and gives 0x80.
std::uint8_t signed_saturated_sub_8(std::uint8_t a, std::uint8_t b) {
    const int r = static_cast<std::int8_t>(a) - static_cast<std::int8_t>(b);
    if (r > 127 || r < -128)
        return (a & 0x80) ? 0x80 : 0x7F;
    return static_cast<std::uint8_t>(r);
}

std::uint16_t signed_saturated_add_16(std::uint16_t a, std::uint16_t b) {
    const int r = static_cast<std::int16_t>(a) + static_cast<std::int16_t>(b);
    if (r > 32767 || r < -32768)
        return (a & 0x8000) ? 0x8000 : 0x7FFF;
    return static_cast<std::uint16_t>(r);
}

// Same rule at 16 bits: 0x7FFF - 0xFFFF is 32767 + 1 and gives 0x7FFF.
std::uint16_t signed_saturated_sub_16(std::uint16_t a, std::uint16_t b) {
    const int r = static_cast<std::int16_t>(a) - static_cast<std::int16_t>(b);
    if (r > 32767 || r < -32768)
        return (a & 0x8000) ? 0x8000 : 0x7FFF;
    return static_cast<std::uint16_t>(r);
}

// Adds in unsigned so that the carry out of the byte stays visible: 200 + 100 is 300 and gives
// 0xFF.
std::uint8_t unsigned_saturated_add_8(std::uint8_t a, std::uint8_t b) {
    const unsigned r = unsigned{a} + b;
    return r > 0xFF ? 0xFF : static_cast<std::uint8_t>(r);
}

std::uint16_t unsigned_saturated_add_16(std::uint16_t a, std::uint16_t b) {
    const unsigned r = unsigned{a} + b;
    return r > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(r);
}

// Differences below zero become 0 instead of wrapping.
std::uint8_t unsigned_saturated_sub_8(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : 0; }

std::uint16_t unsigned_saturated_sub_16(std::uint16_t a, std::uint16_t b) { return a > b ? a - b : 0; }

// Clamps to -2^n .. 2^n - 1, so n is one less than the width in bits. The arithmetic shift leaves
// 0 or -1 exactly when the value fits. With n = 7, 200 shifts to 1 and gives 127, -129 shifts to
// -2 and gives -128, and -128 shifts to -1 and is kept.
std::int32_t signed_sat_q(std::int64_t value, std::uint32_t n, bool &saturated) {
    const std::int64_t top = value >> n;
    saturated = true;
    if (top > 0)
        return static_cast<std::int32_t>((1ll << n) - 1);
    if (top < -1)
        return static_cast<std::int32_t>(-(1ll << n));
    saturated = false;
    return static_cast<std::int32_t>(value);
}

// Clamps to 0 .. 2^n - 1, where n is the full width in bits. With n = 8, 300 gives 255 and -5
// gives 0, both with saturated set; with n = 0 the only possible result is 0.
std::uint32_t unsigned_sat_q(std::int64_t value, std::uint32_t n, bool &saturated) {
    saturated = true;
    if (value < 0)
        return 0;
    if (value > (1ll << n) - 1)
        return static_cast<std::uint32_t>((1ll << n) - 1);
    saturated = false;
    return static_cast<std::uint32_t>(value);
}

} // namespace ulmaro::arm
