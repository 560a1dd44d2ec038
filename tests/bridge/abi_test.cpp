// The call bridge against a real procedure-call standard: guest/abi_probe.elf,
// built by arm-none-eabi-gcc, runs under qemu-arm and prints, for functions of
// the handlers' signatures, the registers and stack words its caller left and
// the arguments the compiler's own callee received. The bridge, given the same
// registers and stack, must hand its handlers the same arguments, and its
// results must leave r0 as the compiler's functions do.

#include <gtest/gtest.h>

#include <bit>
#include <map>

#include <fmt/format.h>

#include "bridge/read_arg.h"
#include "bridge_fixture.h"
#include "support/abi_reference.h"

using namespace ulmaro;

namespace {

struct recorder {
    std::string line;
};

std::string word(std::uint32_t value) {
    return fmt::format(" 0x{:08x}", value);
}
std::string dword(std::uint64_t value) {
    return fmt::format(" 0x{:016x}", value);
}
std::string single(float value) {
    return word(std::bit_cast<std::uint32_t>(value));
}

void host_1(recorder *r, std::int32_t a, std::uint32_t b, std::int32_t c, std::uint32_t d) {
    r->line = "args 1" + word(a) + word(b) + word(c) + word(d);
}
void host_2(recorder *r, std::int32_t a, std::int32_t b, std::uint64_t c, std::int32_t d, std::int32_t e) {
    r->line = "args 2" + word(a) + word(b) + dword(c) + word(d) + word(e);
}
void host_3(recorder *r, std::int32_t a, std::uint64_t b, std::int32_t c, std::int32_t d) {
    r->line = "args 3" + word(a) + dword(b) + word(c) + word(d);
}
void host_4(recorder *r, std::int32_t a, std::int32_t b, std::int32_t c, std::uint64_t d, std::int32_t e) {
    r->line = "args 4" + word(a) + word(b) + word(c) + dword(d) + word(e);
}
void host_5(recorder *r, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
    std::uint64_t f, std::int32_t g) {
    r->line = "args 5" + word(a) + word(b) + word(c) + word(d) + word(e) + dword(f) + word(g);
}
void host_6(recorder *r, std::int32_t a, bool b, float c, std::uint8_t d, std::int32_t e, float f, bool g,
    std::uint16_t h, std::int32_t i, float j, std::uint8_t k, std::int32_t l, bool m, float n, std::int8_t o,
    std::uint32_t p, float q) {
    r->line = "args 6" + word(a) + word(b) + single(c) + word(d) + word(e) + single(f) + word(g) + word(h) + word(i) +
        single(j) + word(k) + word(l) + word(m) + single(n) + word(static_cast<std::int32_t>(o)) + word(p) + single(q);
}
void host_7(recorder *r, float a, float b, std::uint64_t c, float d, bool e, std::uint64_t f) {
    r->line = "args 7" + single(a) + single(b) + dword(c) + single(d) + word(e) + dword(f);
}

// The host function beside each probe, invoked through the bridge.
const std::map<int, hle::bridged_call<recorder>> &probe_handlers() {
    static const std::map<int, hle::bridged_call<recorder>> handlers = {
        {1, hle::bridge(host_1)},
        {2, hle::bridge(host_2)},
        {3, hle::bridge(host_3)},
        {4, hle::bridge(host_4)},
        {5, hle::bridge(host_5)},
        {6, hle::bridge(host_6)},
        {7, hle::bridge(host_7)},
    };
    return handlers;
}

bool ret_bool(recorder *) { return true; }
std::int32_t ret_int(recorder *) { return -1; }
std::uint32_t ret_unsigned(recorder *) { return 0x1234FFFE; }
std::uint16_t ret_u16(recorder *) { return 0xFFFE; }
std::int16_t ret_i16(recorder *) { return -2; }
std::uint8_t ret_u8(recorder *) { return 0xFE; }
float ret_float(recorder *) { return 1.5f; }

// The same values the guest's functions return, one per result type.
const std::map<std::string, hle::bridged_call<recorder>> &result_handlers() {
    static const std::map<std::string, hle::bridged_call<recorder>> handlers = {
        {"bool", hle::bridge(ret_bool)},
        {"int", hle::bridge(ret_int)},
        {"unsigned", hle::bridge(ret_unsigned)},
        {"u16", hle::bridge(ret_u16)},
        {"i16", hle::bridge(ret_i16)},
        {"u8", hle::bridge(ret_u8)},
        {"float", hle::bridge(ret_float)},
    };
    return handlers;
}

// What the probe program prints under qemu-arm.
test::abi_reference run_reference() {
    return test::run_abi_reference(ULMARO_QEMU_ARM, std::string(ULMARO_GUEST_DIR) + "/abi_probe.elf");
}

struct bridge_abi_test : ::testing::Test {
    test::bridge_machine guest;
};

}  // namespace

TEST_F(bridge_abi_test, handlers_receive_what_the_compilers_callee_receives) {
    const test::abi_reference ref = run_reference();
    // The later probes are the dispatch table's shapes, which its own tests check.
    for (const auto &[n, handler] : probe_handlers()) {
        SCOPED_TRACE("probe " + std::to_string(n));
        ASSERT_TRUE(ref.probes.contains(n));
        const test::abi_probe_record &record = ref.probes.at(n);
        ASSERT_EQ(record.stack.size(), 16u);
        for (int i = 0; i < 4; i++) {
            guest.cpu()->set_reg(i, record.regs[i]);
        }
        guest.set_stack(record.stack);
        recorder r;
        handler(&r, guest.pr, guest.cpu());
        EXPECT_EQ(r.line, record.args);
    }
}

TEST_F(bridge_abi_test, results_leave_r0_as_the_compilers_functions_do) {
    const test::abi_reference ref = run_reference();
    ASSERT_EQ(ref.results.size(), result_handlers().size());
    for (const auto &[name, r0] : ref.results) {
        SCOPED_TRACE(name);
        guest.cpu()->set_reg(0, 0xDDDDDDDD);
        recorder r;
        result_handlers().at(name)(&r, guest.pr, guest.cpu());
        EXPECT_EQ(guest.cpu()->get_reg(0), r0);
    }
}
