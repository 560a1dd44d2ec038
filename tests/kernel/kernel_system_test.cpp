// The kernel's clock, OS version and executive-call entry, and its reset.

#include <gtest/gtest.h>

#include "kernel/lib_manager.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Records the executive calls it is handed.
struct recording_lib_manager : hle::lib_manager {
    // Together with the destructor this keeps a count of living managers, so a test can tell
    // whether a replaced one was really destroyed.
    recording_lib_manager(kernel_system &kern, int *alive)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , alive(alive) {
        ++*alive;
    }
    ~recording_lib_manager() override { --*alive; }
    // Returning true reports the call as handled; nothing is executed, so any change to the
    // registers a test sees comes from the kernel or the test.
    bool call_svc(std::uint32_t number) override {
        calls.push_back(number);
        return true;
    }
    std::uint32_t get_thread_entry_stub() override { return stub; }
    // The stub address stays 0 until this has run. 0x7000 is then where a new EKA1 thread is
    // expected to start.
    bool build_eka1_thread_bootstrap() override {
        stub = 0x7000;
        return true;
    }

    int *alive;
    std::vector<std::uint32_t> calls;
    std::uint32_t stub = 0;
};

struct svc_machine {
    explicit svc_machine(epocver version) : machine(version) {
        // The factory goes in before the version is set and the thread is made, so both work with
        // the recording manager. It captures this, so an svc_machine must stay where it was
        // constructed.
        machine.kern->set_lib_manager_factory([this](kernel_system &kern) {
            auto made = std::make_unique<recording_lib_manager>(kern, &alive);
            // The kernel receives ownership; lib merely observes and follows the most recently
            // made manager.
            lib = made.get();
            return made;
        });
        machine.kern->set_epoc_version(version);
        thr = machine.make_thread(machine.make_process());
        machine.start(thr);
    }

    test::kernel_machine machine;
    int alive = 0;
    recording_lib_manager *lib = nullptr;
    thread *thr = nullptr;
};

// Loads the clock of a time base that has not started (it stays frozen).
void set_clock(mem::ntimer &timing, std::uint64_t us) {
    timing.restore_events(us, {});
}

}  // namespace

TEST(kernel_time, eka1_rounds_to_its_64_hz_tick) {
    for (epocver version : {epoc81a, epoc81b}) {
        test::kernel_machine machine(version);
        kernel_system &kern = *machine.kern;
        // The tick is 15625 microseconds, 1/64 of a second. The base is a whole number of ticks,
        // so rounding can affect only the clock reading added to it.
        const std::uint64_t base = 15625ull * 4000000;
        kern.set_base_time(base);
        set_clock(machine.timing, 1000000123);
        // 1000000123 is 64000 ticks and 123 microseconds. epoc81a drops the 123, while epoc81b
        // keeps the full reading.
        EXPECT_EQ(kern.universal_time(), base + (version == epoc81a ? 1000000000 : 1000000123)) << version;
        kern.set_utc_offset(-3600);
        // The offset is in seconds and the times are in microseconds, so -3600 moves home time
        // back by 3600000000.
        EXPECT_EQ(kern.home_time(), kern.universal_time() - 3600000000ull);
        kern.advance_base_time(15625);
        EXPECT_EQ(kern.universal_time(), base + 15625 + (version == epoc81a ? 1000000000 : 1000000123));
    }
}

TEST(kernel_time, inactivity_counts_whole_seconds_from_the_first_query) {
    test::kernel_machine machine;
    set_clock(machine.timing, 5000000);
    // The first query itself sets the starting point, so it gives 0 although the clock already
    // reads 5 seconds.
    EXPECT_EQ(machine.kern->inactivity_time(), 0u);
    set_clock(machine.timing, 7500000);
    // 2.5 seconds have passed since that query, and the half is cut off.
    EXPECT_EQ(machine.kern->inactivity_time(), 2u);
    // Returns the clock reading that becomes the new starting point, not the idle time that had
    // built up.
    EXPECT_EQ(machine.kern->reset_inactivity_time(), 7500000u);
    EXPECT_EQ(machine.kern->inactivity_time(), 0u);
}

TEST(kernel_version, one_library_manager_and_one_pair_of_callbacks) {
    svc_machine m(epoc94);
    // The constructor has already set this version once, so these calls cover both setting the
    // same version again and changing it. Neither may leave a second manager alive.
    m.machine.kern->set_epoc_version(epoc94);
    m.machine.kern->set_epoc_version(epoc93fp1);
    EXPECT_EQ(m.alive, 1);
    EXPECT_EQ(m.machine.kern->get_lib_manager(), m.lib);
    m.machine.cpu->svc_callback(0x40);
    // A single entry shows that the callback is connected once; a second connection would record
    // 0x40 twice.
    EXPECT_EQ(m.lib->calls, (std::vector<std::uint32_t>{0x40}));
    ASSERT_TRUE(m.machine.cpu->exception_callback);
}

TEST(kernel_svc_entry, eka1_returns_to_lr_with_its_thumb_state) {
    svc_machine m(epocu6);
    arm::core &cpu = *m.machine.cpu;
    // The EKA1 thread starts in the bootstrap code the library manager builds.
    EXPECT_EQ(cpu.get_pc(), 0x7000u);
    // Bit 0 of the return address selects Thumb: 0x40001 resumes at 0x40000 with the 0x20 flag set
    // in the CPSR. The even address further down must clear that flag again.
    cpu.set_lr(0x40001);
    m.machine.kern->svc_callback(0x10);
    EXPECT_EQ(cpu.get_pc(), 0x40000u);
    EXPECT_TRUE(cpu.get_cpsr() & 0x20);
    cpu.set_lr(0x50000);
    m.machine.kern->svc_callback(0x11);
    EXPECT_EQ(cpu.get_pc(), 0x50000u);
    EXPECT_FALSE(cpu.get_cpsr() & 0x20);
    cpu.set_pc(0x60000);
    m.machine.kern->svc_callback(0xFF);
    // Call 0xFF is recorded like the others but is not sent back to LR, which still holds 0x50000.
    EXPECT_EQ(cpu.get_pc(), 0x60000u);
    EXPECT_EQ(m.lib->calls, (std::vector<std::uint32_t>{0x10, 0x11, 0xFF}));
}

TEST(kernel_svc_entry, eka2_leaves_the_pc_to_the_handler) {
    svc_machine m(epoc94);
    arm::core &cpu = *m.machine.cpu;
    cpu.set_pc(0x8000);
    // An odd LR like the one in the EKA1 test, so a return through it would show up as a changed
    // PC.
    cpu.set_lr(0x40001);
    m.machine.kern->svc_callback(0x10);
    EXPECT_EQ(cpu.get_pc(), 0x8000u);
    EXPECT_EQ(m.lib->calls.size(), 1u);
}

TEST(kernel_svc_entry, epoc91_rom_calls_continue_at_r12) {
    svc_machine m(epoc91);
    // Places the ROM at 0x80000000 up to 0x80100000, so the first call, made from 0x80000100,
    // counts as coming from inside it.
    m.machine.rom_image.header.rom_base = 0x80000000;
    m.machine.rom_image.header.uncompressed_size = 0x100000;
    arm::core &cpu = *m.machine.cpu;
    cpu.set_pc(0x80000100);
    // As with LR on EKA1, the low bit asks for Thumb and is removed from the address.
    cpu.set_reg(12, 0x90001);
    m.machine.kern->svc_callback(0x10);
    EXPECT_EQ(cpu.get_pc(), 0x90000u);
    EXPECT_TRUE(cpu.get_cpsr() & 0x20);
    // Outside the ROM the call goes straight through.
    cpu.set_pc(0x400000);
    cpu.set_reg(12, 0x90000);
    m.machine.kern->svc_callback(0x11);
    EXPECT_EQ(cpu.get_pc(), 0x400000u);
    EXPECT_EQ(m.lib->calls, (std::vector<std::uint32_t>{0x10, 0x11}));
}

TEST(kernel_svc_entry, calls_of_a_dead_thread_are_ignored) {
    svc_machine m(epoc94);
    // The extra open keeps the thread object valid after the kill and the reschedule, since its
    // pointer is still compared and released below.
    m.thr->add_ref();
    m.thr->kill(entity_exit_type::panic, u"TEST", 1);
    // Still current until the core returns and the kernel reschedules.
    ASSERT_EQ(m.machine.kern->current_thread(), m.thr);
    m.machine.kern->svc_callback(0x10);
    EXPECT_TRUE(m.lib->calls.empty());
    m.machine.kern->reschedule();
    EXPECT_EQ(m.machine.kern->current_thread(), nullptr);
    m.thr->release_ref();
}

TEST(kernel_reset, restores_clock_defaults_and_keeps_the_version) {
    svc_machine m(epoc93fp1);
    kernel_system &kern = *m.machine.kern;
    // Set to something other than the default, so that the 434000000 read after the reset shows it
    // was restored. Language, version and library manager must survive instead.
    kern.set_cpu_clock_hz(680000000);
    kern.set_system_language(12);
    kern.reset();
    EXPECT_EQ(kern.get_cpu_clock_hz(), 434000000u);
    EXPECT_EQ(kern.get_epoc_version(), epoc93fp1);
    EXPECT_EQ(kern.get_system_language(), 12);
    EXPECT_EQ(kern.get_lib_manager(), m.lib);
    EXPECT_TRUE(kern.objects_of(object_type::thread).empty());
    EXPECT_EQ(kern.current_thread(), nullptr);
    // A result of 0 or more means the event type is still registered with the timer after the
    // reset.
    EXPECT_GE(m.machine.timing.find_event_type("RealTimeIpc"), 0);
}
