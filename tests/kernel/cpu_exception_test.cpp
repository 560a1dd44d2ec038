// Guest CPU exceptions: faults that end the thread with KERN-EXEC 3 and
// name the instruction, the EKA1 I/O stub repair, breakpoints, and the
// emulated unpredictable instructions against qemu-arm running them.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "cpu/dynarmic_core.h"
#include "support/captured_log.h"
#include "support/guest_kernel.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

std::string guest_path(const std::string &name) {
    return std::string(ULMARO_BINARY_DIR) + "/guest/" + name + ".elf";
}

// Returns what the command prints to standard output. If the pipe cannot be opened the result is
// an empty string, and the exit status from pclose is dropped, so a caller learns of a failed
// command only from missing output.
std::string run_command(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            output += buffer;
        }
        pclose(pipe);
    }
    return output;
}

// "name=0x... name=0x..." fields of one output line.
std::map<std::string, std::uint32_t> fields_of(const std::string &line) {
    std::map<std::string, std::uint32_t> fields;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        // Words without '=', such as the leading "case", are passed over. Base 16 lets stoul
        // accept the 0x prefix: "insn=0x8104" becomes fields["insn"] = 0x8104. A value that is no
        // number makes stoul throw.
        const auto eq = word.find('=');
        if (eq != std::string::npos) {
            fields[word.substr(0, eq)] = static_cast<std::uint32_t>(std::stoul(word.substr(eq + 1), nullptr, 16));
        }
    }
    return fields;
}

// Prints eight lower-case digits with leading zeros, so 0x1f becomes "0x0000001f". The width
// matters because registers are compared with the reference as text. Ten characters and the
// terminator fit the buffer.
std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08x", value);
    return buffer;
}

}  // namespace

// qemu-arm runs each form for real (as a Cortex-A8: ARMv7 defines the
// interworking that ARMv6 leaves unpredictable); the kernel's emulation of
// the same instruction from the same registers and memory must end in the
// same registers.
TEST(unpredictable_fixups, end_in_the_registers_qemu_gives) {
    const std::string reference = run_command(std::string(ULMARO_QEMU_ARM) + " -cpu cortex-a8 " + guest_path("fixups"));
    std::istringstream lines(reference);
    test::guest_kernel guest(static_cast<std::int32_t>(arm::cpu_backend::dynarmic));
    kernel_system &kern = *guest.machine.kern;
    process *pr = guest.machine.make_process("fixups");
    std::string error;
    // The program that qemu-arm ran is loaded here too, since the addresses in its output are used
    // as they stand in this guest's memory.
    ASSERT_NE(guest.load(pr, guest_path("fixups"), error), 0u) << error;
    thread *thr = guest.machine.make_thread(pr, "fixer");
    // The handler gets no thread or process argument, so the thread has to be the current one. Its
    // program is never run here; each case sets the registers directly.
    guest.machine.start(thr);
    arm::core &cpu = *guest.machine.cpu;

    int cases = 0;
    std::string case_line, after_line;
    while (std::getline(lines, case_line) && std::getline(lines, after_line)) {
        // rfind with position 0 tests only the start of the string. It stops the test if the pairs
        // of lines get out of step and an "after" line is read as a case.
        ASSERT_EQ(case_line.rfind("case ", 0), 0u) << case_line;
        auto before = fields_of(case_line);
        const std::uint32_t insn = before["insn"];
        const bool thumb = before["thumb"] != 0;
        cpu.set_reg(3, before["r3"]);
        cpu.set_reg(4, before["r4"]);
        cpu.set_reg(5, before["r5"]);
        cpu.set_sp(before["sp"]);
        cpu.set_lr(before["lr"]);
        // 0x10 is ARM user mode with the condition flags clear and 0x20 is the Thumb state bit, so
        // a Thumb case starts with 0x30.
        cpu.set_cpsr(0x10 | (thumb ? 0x20 : 0));
        cpu.set_pc(insn);
        // Bit 0 of the address tells the handler the instruction set, while the program counter
        // holds the plain address: a Thumb instruction at 0x8100 is passed as 0x8101.
        ASSERT_TRUE(kern.cpu_exception_handle_unpredictable(&cpu, insn | (thumb ? 1 : 0))) << case_line;
        // A move to another register traps once more before the PC moves on.
        if (cpu.get_pc() == insn) {
            ASSERT_TRUE(kern.cpu_exception_handle_unpredictable(&cpu, insn | (thumb ? 1 : 0))) << case_line;
        }
        // Names, order and number format follow the reference's second line, since the two are
        // compared as whole strings. Bit 5 of the CPSR is the Thumb bit, so a CPSR of 0x30 prints
        // thumb=0x00000001.
        const std::string ours = "after r3=" + hex(cpu.get_reg(3)) + " r4=" + hex(cpu.get_reg(4)) + " r5=" +
            hex(cpu.get_reg(5)) + " sp=" + hex(cpu.get_sp()) + " lr=" + hex(cpu.get_lr()) + " pc=" +
            hex(cpu.get_pc()) + " thumb=" + hex((cpu.get_cpsr() >> 5) & 1);
        EXPECT_EQ(ours, after_line) << case_line;
        cases++;
    }
    // If qemu-arm does not start, the reference is empty and the loop checks nothing; the count
    // turns that into a failure instead of a silent pass.
    EXPECT_EQ(cases, 7) << reference;
}

TEST(unpredictable_fixups, other_instructions_are_not_repaired) {
    test::guest_kernel guest(static_cast<std::int32_t>(arm::cpu_backend::dynarmic));
    kernel_system &kern = *guest.machine.kern;
    process *pr = guest.machine.make_process("other");
    const std::uint32_t data = guest.machine.make_data(pr, 0x1000);
    thread *thr = guest.machine.make_thread(pr, "t");
    guest.machine.start(thr);
    const std::uint32_t add = 0xE0812003;   // add r2, r1, r3
    // The word is only looked at by the handler and never executed, so a plain data chunk can hold
    // it.
    pr->get_memory().write_value(data, add);
    EXPECT_FALSE(kern.cpu_exception_handle_unpredictable(guest.machine.cpu.get(), data));
    // Reported by the core, it ends the thread.
    thr->add_ref();
    guest.machine.cpu->set_pc(data);
    EXPECT_FALSE(kern.report_guest_exception(arm::exception_type::unpredictable_instruction, data));
    // The report does not end the thread on the spot: its exit type stays pending until reschedule
    // carries the end out. The extra reference taken above keeps the thread readable after that.
    EXPECT_EQ(thr->get_exit_type(), entity_exit_type::pending);
    kern.reschedule();
    EXPECT_EQ(thr->get_exit_type(), entity_exit_type::terminate);
    thr->release_ref();
}

// One backend and the guest program that faults on it. The program name also ends the test's name,
// so it may hold only letters, digits and underscores.
struct fault_case {
    std::int32_t backend;
    const char *program;
};

struct guest_fault_test : ::testing::TestWithParam<fault_case> {};

// The thread ends with KERN-EXEC 3 and the log names the faulting load. The
// recompiler stops on the load only in its precise mode; by default it runs
// on to the end of the block first.
TEST_P(guest_fault_test, an_unmapped_read_ends_the_thread) {
    test::captured_log log;
    test::guest_kernel guest(GetParam().backend);
    // The backend is recognised by its type; for the others the cast gives null and nothing is
    // set.
    if (auto *recompiler = dynamic_cast<arm::dynarmic_core *>(guest.machine.cpu.get())) {
        recompiler->set_precise_memory_faults(true);
    }
    process *pr = guest.machine.make_process("faulty");
    std::string error;
    const std::uint32_t entry = guest.load(pr, guest_path(GetParam().program), error);
    ASSERT_NE(entry, 0u) << error;
    thread *thr = guest.make_thread(pr, "reader", entry, 0);
    // Held to the end of the test, because the exit details are read after the thread has ended.
    thr->add_ref();
    ASSERT_TRUE(guest.run(1000));
    EXPECT_EQ(thr->get_exit_type(), entity_exit_type::terminate);
    EXPECT_EQ(thr->get_exit_category(), u"KERN-EXEC");
    EXPECT_EQ(thr->get_exit_reason(), 3);
    EXPECT_TRUE(log.has("Access violation reading address 0x10 in thread reader")) << log.text();
    // One message with this start is enough. Only the mnemonic is checked and not the operands, so
    // the same test serves the ARM and the Thumb program.
    bool named = false;
    for (const std::string &message : log.messages()) {
        named = named || message.rfind("Last instruction: ldr", 0) == 0;
    }
    EXPECT_TRUE(named) << log.text();
    EXPECT_EQ(pr->get_exit_type(), entity_exit_type::terminate);
    thr->release_ref();
}

INSTANTIATE_TEST_SUITE_P(backends, guest_fault_test,
    ::testing::Values(fault_case{static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "kernel_fault_read_arm"},
        fault_case{static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "kernel_fault_read_thumb"},
        fault_case{static_cast<std::int32_t>(arm::cpu_backend::dyncom), "kernel_fault_read_arm"},
        fault_case{static_cast<std::int32_t>(arm::cpu_backend::soravel), "kernel_fault_read_thumb"}),
    [](const ::testing::TestParamInfo<fault_case> &info) {
        return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(info.param.backend))) + "_" +
            info.param.program;
    });

TEST(stub_io, eka1_maps_the_io_window_once_per_address) {
    for (epocver version : {epoc80, epoc93fp1}) {
        test::captured_log log;
        test::kernel_machine machine(version);
        kernel_system &kern = *machine.kern;
        thread *thr = machine.make_thread(machine.make_process("io"), "poker");
        thr->add_ref();
        machine.start(thr);
        const bool eka1 = version == epoc80;
        // True means the fault was repaired and the thread may go on, which is expected on the
        // EKA1 version alone. On the other version this first report already asks for the thread's
        // end, and the reschedule after the branch carries it out.
        EXPECT_EQ(kern.report_guest_exception(arm::exception_type::read_fault, 0x58123456), eka1) << version;
        if (eka1) {
            ASSERT_NE(kern.get_by_name<chunk>("StubIOMapping"), nullptr);
            EXPECT_EQ(thr->get_exit_type(), entity_exit_type::pending);
            // The same fault again means the stub did not serve it: no second
            // stub, and the thread ends as for any access fault.
            EXPECT_FALSE(kern.report_guest_exception(arm::exception_type::read_fault, 0x58123456));
            kern.reschedule();
            const auto &chunks = kern.objects_of(object_type::chunk);
            EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(),
                          [](const auto &c) { return c->name() == "StubIOMapping"; }),
                1);
        }
        kern.reschedule();
        EXPECT_TRUE(log.has("Access violation reading address 0x58123456 in thread poker")) << log.text();
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::terminate);
        EXPECT_EQ(thr->get_exit_reason(), 3);
        thr->release_ref();
    }
    // A fresh machine, so no stub from the loop is in place. Even on the EKA1 version, a write
    // fault at this other address is refused.
    test::kernel_machine machine(epoc80);
    machine.start(machine.make_thread(machine.make_process("io"), "poker"));
    EXPECT_FALSE(machine.kern->report_guest_exception(arm::exception_type::write_fault, 0x60000004));
}

TEST(guest_exceptions, breakpoints_reach_every_callback_and_the_guest_goes_on) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    thread *thr = machine.make_thread(machine.make_process("debugged"), "t");
    machine.start(thr);
    // With no callback registered a breakpoint still counts as handled, and true lets the guest go
    // on.
    EXPECT_TRUE(kern.report_guest_exception(arm::exception_type::breakpoint, 0x1234));
    std::vector<std::uint32_t> seen;
    kern.register_breakpoint_hit_callback([&](arm::core *, thread *t, std::uint32_t v) {
        EXPECT_EQ(t, thr);
        seen.push_back(v);
    });
    // Adding 1 tells this callback's entry from the first one's, so 0x1234, 0x1235 shows that each
    // ran once, in the order of registration.
    kern.register_breakpoint_hit_callback([&](arm::core *, thread *, std::uint32_t v) { seen.push_back(v + 1); });
    EXPECT_TRUE(kern.report_guest_exception(arm::exception_type::breakpoint, 0x1234));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x1234, 0x1235}));
    EXPECT_EQ(thr->get_exit_type(), entity_exit_type::pending);
}

TEST(guest_exceptions, are_reported_under_the_kernel_lock) {
    // The core reports from inside its run, where nothing holds the lock, while the timing
    // thread's events may take it: during the report another thread finds it taken.
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    machine.start(machine.make_thread(machine.make_process("p"), "t"));
    bool taken_during = false;
    kern.register_breakpoint_hit_callback([&](arm::core *, thread *, std::uint32_t) {
        // The attempt has to come from another thread: try_lock by the thread that already holds a
        // lock succeeds on a recursive mutex and is undefined on a plain one, so it would prove
        // nothing.
        std::thread other([&] {
            taken_during = !kern.lock().try_lock();
            if (!taken_during) {
                kern.lock().unlock();
            }
        });
        // Joining inside the callback keeps the attempt within the report and makes its result
        // visible to this thread.
        other.join();
    });
    EXPECT_TRUE(kern.report_guest_exception(arm::exception_type::breakpoint, 0x1234));
    EXPECT_TRUE(taken_during);
    // And it is let go after.
    EXPECT_TRUE(kern.lock().try_lock());
    kern.lock().unlock();
}

TEST(guest_exceptions, undefined_and_unknown_ones_end_the_thread) {
    for (auto type : {arm::exception_type::undefined_instruction, arm::exception_type::unimplemented_behaviour,
             arm::exception_type::unknown}) {
        test::captured_log log;
        test::kernel_machine machine;
        thread *thr = machine.make_thread(machine.make_process("bad"), "t");
        thr->add_ref();
        machine.start(thr);
        EXPECT_FALSE(machine.kern->report_guest_exception(type, 0x400000));
        EXPECT_EQ(log.count("in thread t"), 1) << log.text();
        // Its further reports, until the core returns, are dropped.
        EXPECT_FALSE(machine.kern->report_guest_exception(type, 0x400000));
        EXPECT_EQ(log.count("in thread t"), 1);
        machine.kern->reschedule();
        EXPECT_EQ(thr->get_exit_type(), entity_exit_type::terminate);
        // A report after the thread's end is dropped as well: still false, and no second line in
        // the log.
        EXPECT_FALSE(machine.kern->report_guest_exception(type, 0x400000));
        EXPECT_EQ(log.count("in thread t"), 1);
        thr->release_ref();
    }
}
