// The stub's commands that act on the machine: halt reason, continue and step, registers,
// memory, the choice of thread, and breakpoints with the kernel callbacks that re-arm them.
// Guest memory is reached only through the checked range accessor, page by page.

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "cpu/arm_interface.h"
#include "gdbstub/gdbstub.h"
#include "gdbstub/gdbstub_text.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/address_space.h"
#include "mem/guest_memory.h"

namespace ulmaro {

namespace {

// Carries out debugger commands on the thread whose id is in current_thread_id, parsing the hex
// text of payload() and answering through send_reply. Register commands get the thread's context
// from context_of and, after a change, hand it back through load_context_of. Memory commands and
// breakpoints share read_range and write_range, which work on the process of that thread.
// Breakpoints live in maps keyed by address, and an execution breakpoint stays pending until its
// instruction is in guest memory, which may first happen when the kernel reports loaded code.
// Continue and step only set flags that the next slice and poll act on.
constexpr std::uint32_t signal_trap = 5;
constexpr std::uint32_t low_address_limit = 0x400000;
constexpr std::uint8_t thumb_bkpt[4] = {0x00, 0xBE, 0x00, 0xBE};
constexpr std::uint8_t arm_bkpt[4] = {0x70, 0x00, 0x20, 0xE1};

// GDB's register numbers: r0-r15, then cpsr at 25, d0-d15 at 26-41 and fpscr at 42.
constexpr int reg_cpsr = 25;
constexpr int reg_d0 = 26;
constexpr int reg_d15 = 41;
constexpr int reg_fpscr = 42;

// A double lies in two neighbouring words with the low half first: d1 is vfp[2] and, in the upper
// 32 bits, vfp[3].
std::uint64_t read_double(const arm::register_context &ctx, int d) {
    return std::uint64_t(ctx.vfp[2 * d]) | std::uint64_t(ctx.vfp[2 * d + 1]) << 32;
}

void write_double(arm::register_context &ctx, int d, std::uint64_t value) {
    ctx.vfp[2 * d] = static_cast<std::uint32_t>(value);
    ctx.vfp[2 * d + 1] = static_cast<std::uint32_t>(value >> 32);
}

// Gives null for a number that has no 32-bit register: 16 to 24, the doubles 26 to 41, and those
// above 42. Callers must try the doubles first and answer E01 on null.
std::uint32_t *word_of(arm::register_context &ctx, int number) {
    if (number >= 0 && number < 16) {
        return &ctx.gpr[static_cast<std::size_t>(number)];
    }
    if (number == reg_cpsr) {
        return &ctx.cpsr;
    }
    if (number == reg_fpscr) {
        return &ctx.fpscr;
    }
    return nullptr;
}

// The host pieces of a guest range when every page of it is readable in the process. The
// debugger writes through read permission: code pages are never writable by the guest.
bool resolve_range(kernel::process *pr, std::uint32_t address, std::uint32_t size, std::vector<mem::host_span> &spans) {
    // A null process is an ordinary case, met when no thread is selected or the process has gone,
    // and it simply fails the access.
    if (!pr || !pr->has_address_space()) {
        return false;
    }
    return pr->get_memory().resolve(address, size, arm::permission_read, spans);
}

bool write_range(kernel::process *pr, std::uint32_t address, const std::uint8_t *data, std::uint32_t size) {
    std::vector<mem::host_span> spans;
    // The whole range is resolved before the first byte is copied, so a failed write leaves guest
    // memory as it was.
    if (!resolve_range(pr, address, size, spans)) {
        return false;
    }
    // A guest range can be scattered over several host pieces; data moves on by the size of each
    // one.
    for (const mem::host_span &span : spans) {
        std::memcpy(span.data, data, span.size);
        data += span.size;
    }
    return true;
}

// On failure the output is left untouched, and read_memory relies on that to keep its zeros.
bool read_range(kernel::process *pr, std::uint32_t address, std::uint8_t *data, std::uint32_t size) {
    std::vector<mem::host_span> spans;
    if (!resolve_range(pr, address, size, spans)) {
        return false;
    }
    for (const mem::host_span &span : spans) {
        std::memcpy(data, span.data, span.size);
        data += span.size;
    }
    return true;
}

}  // namespace

kernel::thread *gdbstub::current_thread() const {
    // Id 0 stands for "no thread selected". Other ids are looked up at each call, so the result
    // must be checked for null and not be kept across a slice.
    if (!kern || current_thread_id == 0) {
        return nullptr;
    }
    return kern->get_by_uid<kernel::thread>(current_thread_id);
}

void gdbstub::set_current_thread(kernel::thread *thr) {
    current_thread_id = thr ? thr->unique_id() : 0;
}

kernel::process *gdbstub::current_process() const {
    kernel::thread *thr = current_thread();
    return thr ? thr->owning_process() : nullptr;
}

// For the thread on the core the stored context is stale, so it is refreshed from the core before
// it is handed out. The reference is to the stored copy: after changing it, call load_context_of,
// or the core runs on with the old values.
arm::register_context &gdbstub::context_of(kernel::thread *thr) {
    // The thread on the core keeps its live registers there.
    if (kern && thr == kern->current_thread()) {
        kern->get_cpu()->save_context(thr->get_context());
    }
    return thr->get_context();
}

void gdbstub::load_context_of(kernel::thread *thr) {
    // Another thread's registers must never reach the core that runs the current one.
    if (kern && thr == kern->current_thread()) {
        kern->get_cpu()->load_context(thr->get_context());
    }
}

// An address below 0x400000 is taken as an offset into the data of the current process's code
// segment. With data at 0x500000, 0x1000 becomes 0x501000, while 0x400000 itself stays as it is.
// Without a process or segment the address is used unchanged.
std::uint32_t gdbstub::apply_low_address_rule(std::uint32_t addr) const {
    if (addr >= low_address_limit) {
        return addr;
    }
    kernel::process *pr = current_process();
    kernel::codeseg *seg = pr ? pr->get_codeseg() : nullptr;
    return seg ? addr + seg->get_data_run_addr(pr) : addr;
}

void gdbstub::halt_reason() {
    // A thread that still runs has no exit reason: its halt is the last stop reported.
    kernel::thread *thr = current_thread();
    const std::int32_t exit_reason = thr ? thr->get_exit_reason() : 0;
    // Right after a client connects latest_signal is 5, so a thread without an exit reason is
    // reported as T05.
    send_signal(thr, exit_reason != 0 ? static_cast<std::uint32_t>(exit_reason) : latest_signal);
}

// Sends no reply: the debugger now waits for a stop reply, which comes later from send_trap or
// from a break byte.
void gdbstub::continue_exec() {
    halted = false;
    step = false;
}

// Only prepares the step and sends nothing; finish_step sends the stop reply in the next poll,
// after the slice has run the instruction.
void gdbstub::single_step() {
    kernel::thread *thr = current_thread();
    // A payload longer than the "s" carries an address to step from, which goes into the PC first.
    // It must reach the core before the slice runs.
    if (command_length > 1 && thr) {
        arm::register_context &ctx = context_of(thr);
        ctx.gpr[15] = gdb_text::read_reg32(payload().substr(1, 8));
        load_context_of(thr);
    }
    trap_pending = true;
    halted = true;
    step = true;
    // The slice after this poll executes one instruction of the kernel's current thread.
    step_in_flight = true;
    // The thread on the core may differ from the one the debugger selected. It is remembered by id
    // because it may be gone by the time finish_step looks for it.
    kernel::thread *on_core = kern ? kern->current_thread() : nullptr;
    stepped_thread_id = on_core ? on_core->unique_id() : 0;
}

void gdbstub::finish_step() {
    step_in_flight = false;
    // Cleared before the reply so that the guest stands still again; left set, the next slice
    // would execute another instruction.
    step = false;
    kernel::thread *stepped = stepped_thread_id && kern ? kern->get_by_uid<kernel::thread>(stepped_thread_id) : nullptr;
    // The debugger waits for this stop whichever thread the step ran.
    set_current_thread(stepped ? stepped : current_thread());
    // single_step set this flag; if it stayed set, a later send_trap could report a stop that has
    // already been told.
    trap_pending = false;
    // Set before the reply because a failed send ends in drop_client, which releases the guest.
    // Set afterwards, it would hold the guest with no debugger left to continue it.
    halted = true;
    send_signal(current_thread(), signal_trap);
}

// The reply is a fixed sequence without register numbers: r0-r15, cpsr, d0-d15, fpscr.
// write_registers reads the same order, so the two must change together.
void gdbstub::read_registers() {
    std::string text;
    text.reserve(400);
    kernel::thread *thr = current_thread();
    if (!thr) {
        // The full reply has 16 * 8 + 8 + 16 * 16 + 8 = 400 digits. Without a thread it keeps that
        // length and shows zeros.
        text.assign(400, '0');
        send_reply(text);
        return;
    }
    const arm::register_context &ctx = context_of(thr);
    for (int i = 0; i < 16; i++) {
        text += gdb_text::reg32(ctx.gpr[static_cast<std::size_t>(i)]);
    }
    text += gdb_text::reg32(ctx.cpsr);
    for (int d = 0; d < 16; d++) {
        text += gdb_text::reg64(read_double(ctx, d));
    }
    text += gdb_text::reg32(ctx.fpscr);
    send_reply(text);
}

void gdbstub::write_registers() {
    kernel::thread *thr = current_thread();
    if (thr) {
        std::string_view data = payload().substr(1);
        // Cuts the next field off the front of the data. Data that ends early yields shorter and
        // then empty fields instead of an access past the end.
        const auto take = [&data](std::size_t digits) {
            const std::string_view field = data.substr(0, std::min(digits, data.size()));
            data.remove_prefix(field.size());
            return field;
        };
        arm::register_context &ctx = context_of(thr);
        for (int i = 0; i < 16; i++) {
            ctx.gpr[static_cast<std::size_t>(i)] = gdb_text::read_reg32(take(8));
        }
        ctx.cpsr = gdb_text::read_reg32(take(8));
        for (int d = 0; d < 16; d++) {
            write_double(ctx, d, gdb_text::read_reg64(take(16)));
        }
        ctx.fpscr = gdb_text::read_reg32(take(8));
        // Done once after the last field, so that the core receives the complete set.
        load_context_of(thr);
    }
    send_reply("OK");
}

void gdbstub::read_register() {
    const std::string_view text = payload();
    // The number is hexadecimal with one or two digits: "pf" is r15 and "p19" is 25, the cpsr.
    const auto number = static_cast<int>(gdb_text::parse_hex(text.substr(1, command_length > 2 ? 2 : 1)));
    kernel::thread *thr = current_thread();
    // Stands in when no thread is selected: known registers then read as zero, while an unknown
    // number still gets E01.
    arm::register_context blank{};
    arm::register_context &ctx = thr ? context_of(thr) : blank;
    if (number >= reg_d0 && number <= reg_d15) {
        send_reply(gdb_text::reg64(read_double(ctx, number - reg_d0)));
    } else if (const std::uint32_t *word = word_of(ctx, number)) {
        send_reply(gdb_text::reg32(*word));
    } else {
        send_reply("E01");
    }
}

void gdbstub::write_register() {
    const std::string_view text = payload();
    // The place of the '=' tells how long the number is. In "Pf=..." the value starts at 3, in
    // "P1a=..." at 4.
    const bool one_digit = text.size() > 2 && text[2] == '=';
    const auto number = static_cast<int>(gdb_text::parse_hex(text.substr(1, one_digit ? 1 : 2)));
    const std::string_view value = text.substr(std::min<std::size_t>(text.size(), one_digit ? 3 : 4));
    const bool is_double = number >= reg_d0 && number <= reg_d15;
    // Tests the number on an empty context, so a bad one is refused even without a thread and
    // before anything changes. It also guarantees that word_of gives no null for the real context
    // below.
    arm::register_context probe{};
    if (!is_double && !word_of(probe, number)) {
        send_reply("E01");
        return;
    }
    if (kernel::thread *thr = current_thread()) {
        arm::register_context &ctx = context_of(thr);
        if (is_double) {
            write_double(ctx, number - reg_d0, gdb_text::read_reg64(value));
        } else {
            *word_of(ctx, number) = gdb_text::read_reg32(value);
        }
        load_context_of(thr);
    }
    send_reply("OK");
}

void gdbstub::read_memory() {
    const std::string_view text = payload().substr(1);
    const std::size_t comma = text.find(',');
    std::uint32_t addr = gdb_text::parse_hex(text.substr(0, comma));
    const std::uint32_t length =
        comma == std::string_view::npos ? 0 : gdb_text::parse_hex(text.substr(comma + 1));
    addr = apply_low_address_rule(addr);
    LOG_DEBUG(gdbstub, "gdb: addr: {:08x} len: {:08x}", addr, length);
    // Each byte takes two digits, so at most 4998 bytes fit into the 9996 characters of a reply.
    // The product is formed in 64 bits because a length of 0x80000000 would wrap to 0 in 32 bits
    // and pass. The test also bounds the allocation that follows.
    if (std::uint64_t(length) * 2 > max_reply_length) {
        send_reply("E01");
        return;
    }
    // Page by page: what is not mapped reads as zeros.
    std::vector<std::uint8_t> bytes(length, 0);
    kernel::process *pr = current_process();
    for (std::uint32_t done = 0; done < length;) {
        // Kept in 64 bits so that a range running past the top of the address space does not wrap
        // round to address 0; the bytes beyond the top stay zero.
        const std::uint64_t at = std::uint64_t(addr) + done;
        // The first piece ends at a page boundary and later ones start on one. With pages of
        // 0x1000, 0x20 bytes from 0x1FF0 are read as 0x10 and 0x10, so an unmapped second page
        // does not spoil the first.
        const std::uint32_t in_page = mem::min_page_size - static_cast<std::uint32_t>(at % mem::min_page_size);
        const std::uint32_t piece = std::min(in_page, length - done);
        if (at <= 0xFFFFFFFFu) {
            // The result is ignored on purpose: a page that cannot be read leaves its zeros in
            // place.
            read_range(pr, static_cast<std::uint32_t>(at), bytes.data() + done, piece);
        }
        done += piece;
    }
    std::string reply;
    reply.reserve(2 * length);
    gdb_text::append_hex(reply, bytes.data(), bytes.size());
    send_reply(reply);
}

void gdbstub::write_memory() {
    const std::string_view text = payload().substr(1);
    const std::size_t comma = text.find(',');
    const std::size_t colon = text.find(':', comma == std::string_view::npos ? 0 : comma);
    std::uint32_t addr = gdb_text::parse_hex(text.substr(0, comma));
    const std::uint32_t length = comma == std::string_view::npos
        ? 0
        : gdb_text::parse_hex(text.substr(comma + 1, colon == std::string_view::npos ? colon : colon - comma - 1));
    addr = apply_low_address_rule(addr);
    // The same limit as in read_memory, tested before the length is used to allocate.
    if (std::uint64_t(length) * 2 > max_reply_length) {
        send_reply("E01");
        return;
    }
    std::vector<std::uint8_t> bytes(length, 0);
    if (colon != std::string_view::npos) {
        const std::string decoded = gdb_text::decode_hex(text.substr(colon + 1));
        // The smaller of the two sizes is copied, so more digits than the stated length cannot
        // overrun the buffer.
        std::memcpy(bytes.data(), decoded.data(), std::min<std::size_t>(decoded.size(), length));
    }
    // All of it or nothing: a write that reaches an unmapped page is refused.
    if (length != 0 && !write_range(current_process(), addr, bytes.data(), length)) {
        send_reply("E01");
        return;
    }
    if (length != 0 && kern) {
        // The bytes written may be code the core has already cached; without this it could go on
        // executing the old instructions.
        kern->get_cpu()->clear_icache_range(addr, length);
    }
    send_reply("OK");
}

// The payload is "H", an operation letter and a thread id. The letter is not examined: one
// selection serves registers, memory and stops alike.
void gdbstub::select_thread() {
    const std::string_view text = payload();
    if (!kern) {
        send_reply("E01");
        return;
    }
    kernel::thread *current = current_thread();
    const auto &threads = kern->objects_of(kernel::object_type::thread);
    const auto first_thread = [&threads]() -> kernel::thread * {
        return threads.empty() ? nullptr : static_cast<kernel::thread *>(threads.front().get());
    };
    // A missing id, one with a minus sign and 0 all mean "any thread". The signed cast also puts
    // ids from 80000000 up, such as FFFFFFFF, into this group.
    const bool any_thread = text.size() < 3 || text[2] == '-' ||
                            static_cast<std::int32_t>(gdb_text::parse_hex(text.substr(2))) <= 0;
    if (any_thread) {
        // "Any" keeps a thread that is already selected, so the debugger does not lose its place;
        // the first thread of the kernel is taken only when there is none.
        if (!current) {
            current = first_thread();
        }
    } else {
        // An id no thread has selects nothing: later register and memory writes must not reach
        // a thread the debugger did not name.
        const std::uint64_t id = gdb_text::parse_hex(text.substr(2));
        kernel::thread *found = kern->get_by_uid<kernel::thread>(id);
        if (!found) {
            send_reply("E01");
            return;
        }
        current = found;
    }
    set_current_thread(current);
    // Fails only when any thread would do and the kernel has none.
    send_reply(current ? "OK" : "E01");
}

// Only looks the id up and leaves the selected thread as it is.
void gdbstub::thread_alive() {
    std::uint64_t id = gdb_text::parse_hex(payload().substr(1));
    if (id == 0) {
        id = 1;
    }
    send_reply(kern && kern->get_by_uid<kernel::thread>(id) ? "OK" : "E01");
}

// An access watchpoint has no map of its own. The insert and remove commands split it into a read
// and a write entry before they come here.
std::map<std::uint32_t, gdbstub::breakpoint> &gdbstub::breakpoint_map(breakpoint_type type) {
    switch (type) {
    case breakpoint_type::execute:
        return exec_breakpoints;
    case breakpoint_type::write:
        return write_breakpoints;
    default:
        return read_breakpoints;
    }
}

namespace {

// 0 and 1 are execution breakpoints, 2 a write watchpoint, 3 a read one, 4 an access one.
gdbstub::breakpoint_type type_of_digit(std::uint32_t digit) {
    // The digit indexes the table directly, so callers must refuse anything above 4 first.
    constexpr gdbstub::breakpoint_type types[] = {gdbstub::breakpoint_type::execute, gdbstub::breakpoint_type::execute,
        gdbstub::breakpoint_type::write, gdbstub::breakpoint_type::read, gdbstub::breakpoint_type::access};
    return types[digit];
}

constexpr const char *type_name(gdbstub::breakpoint_type type) {
    switch (type) {
    case gdbstub::breakpoint_type::execute:
        return "execute";
    case gdbstub::breakpoint_type::read:
        return "read";
    case gdbstub::breakpoint_type::write:
        return "write";
    default:
        return "access";
    }
}

}  // namespace

void gdbstub::insert_breakpoint() {
    const std::string_view text = payload();
    const std::uint32_t digit = gdb_text::hex_nibble(text.size() > 1 ? text[1] : '\0');
    if (digit > 4) {
        send_reply("E01");
        return;
    }
    const breakpoint_type type = type_of_digit(digit);
    // In "Z0,8000,2" the digit is at 1 and the address starts at 3. The start is limited to the
    // size of the text because substr throws when it lies past the end.
    const std::string_view rest = text.substr(std::min<std::size_t>(text.size(), 3));
    const std::size_t comma = rest.find(',');
    const std::uint32_t addr = gdb_text::parse_hex(rest.substr(0, comma));
    const std::uint32_t length = comma == std::string_view::npos ? 0 : gdb_text::parse_hex(rest.substr(comma + 1));
    // An execution breakpoint saves the bytes its instruction replaces: at most four.
    if (type == breakpoint_type::execute && (length < 2 || length > 4)) {
        send_reply("E01");
        return;
    }
    if (type == breakpoint_type::access) {
        // Two entries at the same address, which remove_breakpoint_command takes away as a pair.
        commit_breakpoint(breakpoint_type::read, addr, length);
        commit_breakpoint(breakpoint_type::write, addr, length);
    } else {
        commit_breakpoint(type, addr, length);
    }
    // Also the answer when the instruction could not be written yet: the breakpoint then waits as
    // pending until rearm_breakpoints sees its code loaded.
    send_reply("OK");
}

void gdbstub::commit_breakpoint(breakpoint_type type, std::uint32_t addr, std::uint32_t length) {
    auto &map = breakpoint_map(type);
    auto [it, inserted] = map.try_emplace(addr);
    breakpoint &bp = it->second;
    if (inserted) {
        bp.address = addr;
        bp.length = length;
    }
    // A second insertion at the address keeps the first entry and its saved bytes; a pending
    // one is tried again.
    if (type == breakpoint_type::execute && bp.pending) {
        write_breakpoint_instruction(bp);
    }
    LOG_DEBUG(gdbstub, "gdb: added {} breakpoint: {:08x} bytes at {:08x}", type_name(type), length, addr);
}

// Requires a length of at most 4, which insert_breakpoint checks, as saved has room for four
// bytes. The entry changes only after both the read and the write succeeded, so on failure it
// stays pending and can be tried again.
bool gdbstub::write_breakpoint_instruction(breakpoint &bp) {
    kernel::process *pr = current_process();
    std::uint8_t saved[4] = {};
    if (!read_range(pr, bp.address, saved, bp.length)) {
        return false;
    }
    // The length chooses the instruction: 2 takes thumb_bkpt, 3 and 4 take arm_bkpt, and just that
    // many bytes are written.
    const std::uint8_t *pattern = bp.length < 3 ? thumb_bkpt : arm_bkpt;
    if (!write_range(pr, bp.address, pattern, bp.length)) {
        return false;
    }
    std::memcpy(bp.saved, saved, sizeof(saved));
    bp.pending = false;
    // The process is not null here, since the read above fails for a null one. Its id is kept
    // because the debugger may have selected a thread of another process by the time the
    // breakpoint is removed.
    bp.process_id = pr->unique_id();
    // Without this the core could run the cached old code past the new breakpoint.
    kern->get_cpu()->clear_icache();
    return true;
}

void gdbstub::restore_breakpoint(const breakpoint &bp) {
    if (!kern) {
        return;
    }
    // Uses the process the instruction was written into, not the current one. If it has ended the
    // lookup gives null, the write fails, and there is no code left to restore.
    kernel::process *pr = kern->get_by_uid<kernel::process>(bp.process_id);
    if (write_range(pr, bp.address, bp.saved, bp.length)) {
        kern->get_cpu()->clear_icache();
    }
}

void gdbstub::remove_breakpoint_command() {
    const std::string_view text = payload();
    const std::uint32_t digit = gdb_text::hex_nibble(text.size() > 1 ? text[1] : '\0');
    if (digit > 4) {
        send_reply("E01");
        return;
    }
    const breakpoint_type type = type_of_digit(digit);
    const std::string_view rest = text.substr(std::min<std::size_t>(text.size(), 3));
    const std::uint32_t addr = gdb_text::parse_hex(rest.substr(0, rest.find(',')));
    if (type == breakpoint_type::access) {
        remove_breakpoint(breakpoint_type::read, addr);
        remove_breakpoint(breakpoint_type::write, addr);
    } else {
        remove_breakpoint(type, addr);
    }
    send_reply("OK");
}

void gdbstub::remove_breakpoint(breakpoint_type type, std::uint32_t addr) {
    auto &map = breakpoint_map(type);
    const auto it = map.find(addr);
    // Removing what is not there is no error; the command still answers OK.
    if (it == map.end()) {
        return;
    }
    LOG_DEBUG(gdbstub, "gdb: removed a breakpoint: {:08x} bytes at {:08x} of type {}", it->second.length, addr,
        type_name(type));
    // The code must be restored before the entry is erased, because the saved bytes exist only
    // there.
    if (type == breakpoint_type::execute && !it->second.pending) {
        restore_breakpoint(it->second);
    }
    map.erase(it);
}

void gdbstub::rearm_breakpoints(kernel::process *pr, std::uint32_t start, std::uint32_t end) {
    // Memory of another process is left alone: write_breakpoint_instruction writes to the current
    // process, so a load elsewhere must not trigger it.
    if (!pr || pr != current_process()) {
        return;
    }
    // The map is ordered by address, so the walk begins at the first breakpoint at or after start
    // and stops once it is past the range. Entries still pending get their instruction now that
    // the code is there.
    for (auto it = exec_breakpoints.lower_bound(start); it != exec_breakpoints.end() && it->first <= end; ++it) {
        if (it->second.pending) {
            write_breakpoint_instruction(it->second);
        }
    }
}

}  // namespace ulmaro
