// The dispatch table's argument shapes against the compiler: guest/abi_probe.elf (ARM) and
// guest/abi_probe_thumb.elf, run under qemu-arm, print what their callers passed and what the
// compiler's callees received for functions of the shapes of the table's rows (six floats,
// seventeen arguments, bytes, a bool among words, the 64-bit value in r2:r3). Host functions of
// exactly the rows' signatures, bridged as the table bridges them, must receive the same, both
// straight from the registers and stack and through the jump written into a patched export of
// code that runs in place, which the guest enters in ARM or Thumb state.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "../bridge/bridge_fixture.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/stub_records.h"
#include "dispatch_fixture.h"
#include "support/abi_reference.h"

using namespace ulmaro;

namespace {

std::string recorded;
// The guest address the seventeenth argument of probe 9 is made to hold.
std::uint32_t matrix_guest = 0;

std::string word(std::uint32_t value) {
    return fmt::format(" 0x{:08x}", value);
}
std::string single(float value) {
    return word(std::bit_cast<std::uint32_t>(value));
}

void frustum(ulmaro::system *, float a, float b, float c, float d, float e, float f) {
    recorded = "args 8" + single(a) + single(b) + single(c) + single(d) + single(e) + single(f);
}

unsigned int warp(ulmaro::system *, float a, float b, float c, float d, float e, float f, float g, float h, float i, float j,
    float k, float l, float m, float n, float o, float p, ptr<float> q) {
    recorded = "args 9";
    for (const float v : {a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p}) {
        recorded += single(v);
    }
    // The matrix arrives as the guest's address, which the row resolves whole before writing.
    recorded += word(q.address == matrix_guest ? matrix_guest : 0xBAD);
    return 0;
}

void color_mask(ulmaro::system *, unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    recorded = "args 10" + word(a) + word(b) + word(c) + word(d);
}

void attrib_pointer(ulmaro::system *, unsigned int a, int b, unsigned int c, bool d, int e, unsigned int f) {
    recorded = "args 11" + word(a) + word(static_cast<std::uint32_t>(b)) + word(c) + word(d) +
               word(static_cast<std::uint32_t>(e)) + word(f);
}

int set_position(ulmaro::system *, unsigned int a, unsigned int b, std::uint64_t c) {
    recorded = "args 12" + word(a) + word(b) + fmt::format(" 0x{:016x}", c);
    return 0;
}

float get_float(ulmaro::system *, dispatch::VGParamType) {
    return 1.5f;
}

template <typename R, typename... Args>
std::type_index signature_of(R (*)(ulmaro::system *, Args...)) {
    return typeid(R(Args...));
}

// Each probe with the row whose shape it has, and a host function of that row's signature.
struct probe_row {
    int probe;
    std::uint32_t number;
    hle::bridged_call<ulmaro::system> call;
    std::type_index signature;
};

const std::vector<probe_row> &probe_rows() {
    static const std::vector<probe_row> rows = {
        {8, 0x1140, hle::bridge(frustum), signature_of(frustum)},
        {9, 0x1455, hle::bridge(warp), signature_of(warp)},
        {10, 0x1127, hle::bridge(color_mask), signature_of(color_mask)},
        {11, 0x1210, hle::bridge(attrib_pointer), signature_of(attrib_pointer)},
        {12, 0x2c, hle::bridge(set_position), signature_of(set_position)},
    };
    return rows;
}

std::vector<test::abi_reference> references() {
    std::vector<test::abi_reference> refs;
    for (const char *elf : {"/abi_probe.elf", "/abi_probe_thumb.elf"}) {
        refs.push_back(test::run_abi_reference(ULMARO_QEMU_ARM, std::string(ULMARO_GUEST_DIR) + elf));
    }
    return refs;
}

// Probe 9's pointer is made to name guest memory of the process, on the stack the bridge reads
// and in the line the callee printed.
void aim_matrix(test::abi_probe_record &record, kernel::process *, std::uint32_t address) {
    const std::uint32_t printed = record.stack.at(12);
    record.stack[12] = address;
    const std::string from = word(printed);
    record.args.replace(record.args.rfind(from), from.size(), word(address));
    matrix_guest = address;
}

}  // namespace

TEST(abi_dispatch_test, the_rows_shapes_receive_what_the_compilers_callee_receives) {
    test::bridge_machine guest;
    const std::uint32_t matrix = test::make_guest_data(*guest.machine.kern, guest.pr);
    for (const test::abi_reference &ref : references()) {
        for (const probe_row &row : probe_rows()) {
            SCOPED_TRACE("probe " + std::to_string(row.probe));
            const dispatch::import_func *entry = dispatch::dispatch_table::get().find(row.number);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->signature, row.signature);
            ASSERT_TRUE(ref.probes.contains(row.probe));
            test::abi_probe_record record = ref.probes.at(row.probe);
            ASSERT_EQ(record.stack.size(), 16u);
            if (row.probe == 9) {
                aim_matrix(record, guest.pr, matrix);
            }
            for (int i = 0; i < 4; i++) {
                guest.cpu()->set_reg(i, record.regs[i]);
            }
            guest.set_stack(record.stack);
            recorded.clear();
            row.call(nullptr, guest.pr, guest.cpu());
            EXPECT_EQ(recorded, record.args);
        }
        // A float result leaves its bit pattern in r0.
        const dispatch::import_func *getf = dispatch::dispatch_table::get().find(0x1405);
        ASSERT_NE(getf, nullptr);
        EXPECT_EQ(getf->signature, signature_of(get_float));
        guest.cpu()->set_reg(0, 0);
        hle::bridge(get_float)(nullptr, guest.pr, guest.cpu());
        EXPECT_EQ(guest.cpu()->get_reg(0), ref.results.at("float"));
    }
}

namespace {

constexpr std::uint32_t arm_branch_to_self = 0xEAFFFFFE;
constexpr std::uint32_t cpsr_user = 0x10;
constexpr std::uint32_t cpsr_thumb = 0x20;

}  // namespace

TEST(abi_dispatch_test, arguments_pass_unchanged_through_patched_exports_in_place) {
    test::dispatch_machine m("abi-dispatch");
    // An ARM export at 0, Thumb exports at 0x20 and 0x42 (bit 1 of the address clear and set),
    // and a loop at 0x80 that the calls return to.
    std::vector<std::uint8_t> code;
    while (code.size() < 0x80) {
        test::put_thumb(code, 0x46C0);
    }
    test::put_word(code, arm_branch_to_self);

    const std::vector<test::abi_reference> refs = references();
    const std::uint32_t matrix = m.data + 0x3000;
    kernel_system &kern = m.kern();
    for (const probe_row &row : {probe_rows()[0], probe_rows()[1], probe_rows()[3]}) {
        test::xip_library lib(kern, "probe" + std::to_string(row.probe) + ".dll", code, {0x0, 0x21, 0x43});
        const std::uint32_t entries[] = {lib.seg->get_export(1), lib.seg->get_export(2), lib.seg->get_export(3)};
        const dispatch::export_patch pairs[] = {{row.number, 1}, {row.number, 2}, {row.number, 3}};
        m.d->patch_codeseg_exports(lib.seg, pairs, 3);
        const std::uint32_t halt = lib.code_address + 0x80;
        for (const std::uint32_t entry : entries) {
            SCOPED_TRACE("probe " + std::to_string(row.probe) + fmt::format(" export 0x{:x}", entry - lib.code_address));
            // ARM callers for the ARM export, Thumb callers for the Thumb ones.
            test::abi_probe_record record = refs[entry & 1].probes.at(row.probe);
            if (row.probe == 9) {
                aim_matrix(record, m.pr, matrix);
            }
            kern.set_hle_dispatch_callback([&](std::uint32_t number) {
                EXPECT_EQ(number, row.number);
                row.call(m.sys(), kern.current_process(), kern.get_cpu());
            });
            const std::uint32_t sp = m.data + 0x2000;
            ASSERT_TRUE(m.pr->get_memory().write(sp, record.stack.data(), 16 * 4));
            arm::core *cpu = m.cpu();
            for (int i = 0; i < 4; i++) {
                cpu->set_reg(i, record.regs[i]);
            }
            cpu->set_sp(sp);
            cpu->set_lr(halt);
            cpu->set_cpsr(cpsr_user | ((entry & 1) ? cpsr_thumb : 0));
            cpu->set_pc(entry & ~1u);
            recorded.clear();
            // Enough for the call's own cost as well: the run then spins in the caller's loop.
            cpu->run(20000);
            EXPECT_EQ(recorded, record.args);
            // Back in the caller's loop with the caller's stack.
            EXPECT_EQ(cpu->get_pc(), halt);
            EXPECT_EQ(cpu->get_sp(), sp);
        }
    }
}
