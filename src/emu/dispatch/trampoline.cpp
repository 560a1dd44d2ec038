#include "dispatch/trampoline.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t arm_svc_dispatch = 0xEFC10001;    // SVC #0xC10001
constexpr std::uint32_t arm_bx_lr = 0xE12FFF1E;           // BX LR
constexpr std::uint32_t arm_ldr_pc_next = 0xE51FF004;     // LDR PC, [PC, #-4]
constexpr std::uint16_t thumb_bx_pc = 0x4778;             // BX PC
constexpr std::uint16_t thumb_nop = 0x46C0;               // MOV R8, R8

void put16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

template <typename Out>
void put32(Out &out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, value);
}

}  // namespace

std::array<std::uint8_t, 12> make_trampoline(std::uint32_t number) {
    std::array<std::uint8_t, 12> code{};
    put32(code, 0, arm_svc_dispatch);
    put32(code, 4, arm_bx_lr);
    put32(code, 8, number);
    return code;
}

std::vector<std::uint8_t> make_export_jump(std::uint32_t export_address, std::uint32_t target) {
    std::vector<std::uint8_t> code;
    if (export_address & 1) {
        // BX PC reads its own address plus 4, which must be word aligned to land in ARM state.
        if (export_address & 2) {
            put16(code, thumb_nop);
        }
        put16(code, thumb_bx_pc);
        put16(code, thumb_nop);
    }
    put32(code, arm_ldr_pc_next);
    put32(code, target);
    return code;
}

}  // namespace ulmaro::dispatch
