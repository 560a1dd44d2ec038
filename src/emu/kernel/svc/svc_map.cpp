/*
 * Holds the executive-call numbering of one OS version and runs the handler behind a number. The
 * constructor fills the map from the version's tables; detect_fp2_svc_numbering may later replace
 * it whole, after looking at guest code. Detection has to come before calls that depend on the
 * later numbering, since call simply uses the map as it stands.
 */
#include "kernel/svc/svc_map.h"

#include "common/log.h"
#include "config/state.h"
#include "kernel/kernel.h"
#include "mem/guest_memory.h"

namespace ulmaro::hle {

namespace {

constexpr std::uint32_t fp2_stub_instruction = 0xEF000013;   // SVC 0x13, ARM
constexpr std::uint32_t thumb_instruction_pairs = 7;

// The target of a 32-bit Thumb BL or BLX whose halfwords are at `address`.
std::uint32_t thumb_branch_target(std::uint32_t address, std::uint16_t first, std::uint16_t second) {
    // Halfwords 0xF000 and 0xE802 at 0x1002 are a BLX: s, i1 and i2 are 0 and the offset is 4; the
    // PC 0x1006 is rounded down to 0x1004, so the target is 0x1008.
    const std::uint32_t s = (first >> 10) & 1;
    const std::uint32_t i1 = ~(((second >> 13) & 1) ^ s) & 1;
    const std::uint32_t i2 = ~(((second >> 11) & 1) ^ s) & 1;
    std::uint32_t offset = (s << 24) | (i1 << 23) | (i2 << 22) | ((first & 0x3FFu) << 12) | ((second & 0x7FFu) << 1);
    if (s) {
        offset |= 0xFE000000;   // sign-extend the 25-bit offset
    }
    const std::uint32_t pc = address + 4;
    const bool link_only = second & 0x1000;   // BL stays in Thumb; BLX goes to ARM from a word-aligned PC
    return (link_only ? pc : (pc & ~3u)) + offset;
}

}  // namespace

bool calls_fp2_svc_stub(const mem::guest_memory &memory, std::uint32_t function_address) {
    if (!(function_address & 1)) {
        return false;
    }
    const std::uint32_t code = function_address & ~1u;
    for (std::uint32_t i = 0; i < thumb_instruction_pairs; i++) {
        // Steps by one halfword but reads two, so the last round covers bytes 12 to 15 of the
        // function.
        const std::uint32_t at = code + 2 * i;
        std::uint16_t halves[2] = {};
        if (!memory.read(at, halves, sizeof(halves))) {
            return false;
        }
        // Matches the bit pattern shared by BL and BLX; other halfwords are passed over.
        if ((halves[0] & 0xF800) != 0xF000 || (halves[1] & 0xC000) != 0xC000) {
            continue;
        }
        std::uint32_t target_instruction = 0;
        // The first branch found decides the answer, and later ones are not looked at.
        return memory.read_value(thumb_branch_target(at, halves[0], halves[1]), target_instruction) &&
            target_instruction == fp2_stub_instruction;
    }
    return false;
}

svc_map::svc_map(epocver version) : version(version) {
    switch (version) {
    case epoc6:
    case epoc70:
        load_svc_epoc6();
        break;
    case epoc7:
    case epoc80:
        load_svc_epoc80();
        break;
    case epoc81a:
        load_svc_epoc81a();
        break;
    case epoc91:
        load_svc_epoc91();
        break;
    case epoc93fp1:
    case epoc93fp2:
        load_svc_epoc93();
        break;
    case epoc94:
        load_svc_epoc94();
        break;
    case epoc95:
    case epoc100:
        load_svc_epoc95();
        break;
    default:
        break;
    }
}

void svc_map::insert(const svc_table &table) {
    for (const auto &[number, entry] : table) {
        // emplace keeps an entry already present, so the order of insert calls sets which table
        // wins.
        map.emplace(number, entry);
    }
}

void svc_map::load_svc_epoc6() {
    insert(svc_table_epoc6());
}

void svc_map::load_svc_epoc80() {
    insert(svc_table_epoc80());
}

void svc_map::load_svc_epoc81a() {
    insert(svc_table_epoc81a());
}

void svc_map::load_svc_epoc91() {
    // Goes first so that its entries take precedence over those of the epoc93 table with the same
    // numbers.
    insert(svc_table_epoc91_extra());
    insert(svc_table_epoc93());
}

void svc_map::load_svc_epoc93() {
    insert(svc_table_epoc93());
}

void svc_map::load_svc_epoc94() {
    insert(svc_table_epoc94());
}

void svc_map::load_svc_epoc95() {
    insert(svc_table_epoc95());
}

void svc_map::load_svc_fp2_renumbered() {
    // Without this, insert would keep the old handler for each number both tables use.
    map.clear();
    insert(svc_table_epoc95_fp2());
}

void svc_map::detect_fp2_svc_numbering(const mem::guest_memory &memory, std::uint32_t export_address) {
    if (fp2_probed || version < epoc95) {
        return;
    }
    // Set before the probe, so an unreadable export also settles the matter and the old numbering
    // stays.
    fp2_probed = true;
    if (calls_fp2_svc_stub(memory, export_address)) {
        load_svc_fp2_renumbered();
        LOG_INFO(kernel, "Using the Belle FP2 executive call numbering");
    }
}

bool svc_map::call(kernel_system *kern, std::uint32_t number) const {
    const auto found = map.find(number);
    // An entry without a function counts as missing too.
    if (found == map.end() || !found->second.func) {
        if (const common::log_turn turn = kern->unimplemented_calls().note(number)) {
            LOG_ERROR(kernel, "Unimplement system call: 0x{:X}!{}", number, turn.end());
        }
        return false;
    }
    const config::state *conf = kern->get_config();
    if (conf && conf->log_svc) {
        LOG_TRACE(kernel, "Calling SVC 0x{:x} {}", number, found->second.name);
    }
    found->second.func(kern, kern->current_process(), kern->get_cpu());
    return true;
}

}  // namespace ulmaro::hle
