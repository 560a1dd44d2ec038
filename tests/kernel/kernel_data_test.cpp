// The kernel's own guest memory: the ROM chunk on both memory models, the EKA1 kernel process,
// the static data, character-set and DLL global data chunks, and the custom advance code through
// which an EKA1 thread runs its exception handler.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/armemitter/arm_emitter.h"
#include "common/stream.h"
#include "kernel/lib_manager.h"
#include "loader/rom.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "support/llvm_mc.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

std::string rom_path(const std::string &variant) {
    return std::string(ULMARO_TEST_ROM_DIR) + "/" + variant + ".img";
}

std::vector<std::uint8_t> file_bytes(const std::string &path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // vector, which the mapping test rejects before it compares anything.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t rom_base_of(const std::string &path) {
    common::ro_std_file_stream stream{common::host_path(path)};
    std::optional<loader::rom> rom = loader::load_rom(stream);
    // Zero stands for an image that did not load, so callers have to check for it before using the
    // base.
    return rom ? rom->header.rom_base : 0;
}

// Whether any host mapping of this process is backed by the file.
bool file_is_mapped(const std::string &path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // A line of the maps file ends with the path of the backing file, so the end of the line
        // is compared. The path has to be spelled as the host lists it, and a host without /proc
        // gives false for every file.
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the first chunk of that name, or null. The cast relies on objects_of listing objects of
// the requested type alone.
chunk *find_chunk(kernel_system &kern, const std::string &name) {
    for (const auto &object : kern.objects_of(object_type::chunk)) {
        if (object->name() == name) {
            return static_cast<chunk *>(object.get());
        }
    }
    return nullptr;
}

struct rom_case {
    epocver version;
    const char *variant;
    bool copied;   // the base is not chunk-aligned on the multiple model
};

class rom_mapping : public ::testing::TestWithParam<rom_case> {};

}  // namespace

TEST_P(rom_mapping, maps_the_image_at_its_base) {
    const rom_case c = GetParam();
    test::kernel_machine machine(c.version);
    kernel_system &kern = *machine.kern;
    const std::string path = rom_path(c.variant);
    const std::vector<std::uint8_t> original = file_bytes(path);
    const std::uint32_t base = rom_base_of(path);
    ASSERT_FALSE(original.empty());
    ASSERT_NE(base, 0u);

    // The log is captured before the ROM is mapped, so that the alignment message falls inside it.
    test::captured_log log;
    ASSERT_TRUE(kern.map_rom(base, path));
    // The offset is the base's distance from a 1 MiB boundary. A base of 0x80001000, for example,
    // would give offset 0x1000 and a chunk at 0x80000000. Where the image is mapped in place the
    // chunk starts at the base itself.
    const std::uint32_t offset = c.copied ? (base & 0xFFFFF) : 0;
    EXPECT_EQ(log.count("is not chunk-aligned"), c.copied ? 1 : 0);
    if (c.copied) {
        EXPECT_NE(log.text().find(fmt::format("ROM base 0x{:X} is not chunk-aligned, mapping the ROM at offset "
                                              "0x{:X} of a chunk at 0x{:X}",
                      base, offset, base - offset)),
            std::string::npos);
    }
    chunk *rom = find_chunk(kern, "ROM");
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom->base(nullptr), base - offset);
    // The committed size covers the gap before the image and is rounded up to 4 KiB pages: 0x1801
    // bytes at offset 0x1000 make 0x2801, which becomes 0x3000.
    EXPECT_EQ(rom->committed(), (original.size() + offset + 0xFFF) & ~std::uint64_t{0xFFF});
    // The whole image reads back at its base; the file mapping is given up after a copy.
    std::vector<std::uint8_t> seen(original.size());
    ASSERT_TRUE(machine.memory->read(base, seen.data(), static_cast<std::uint32_t>(seen.size())));
    EXPECT_EQ(seen, original);
    EXPECT_EQ(file_is_mapped(path), !c.copied);

    // Guest writes stay in guest memory.
    const std::uint32_t poke = 0xDEADBEEF;
    // When the image is mapped in place this write lands in pages backed by the file, so the
    // mapping must be private for the file to keep its bytes.
    ASSERT_TRUE(machine.memory->write(base + 0x100, &poke, 4));
    std::uint32_t back = 0;
    ASSERT_TRUE(machine.memory->read(base + 0x100, &back, 4));
    EXPECT_EQ(back, poke);
    EXPECT_EQ(file_bytes(path), original);

    // A reset lets the chunk and its host memory go.
    kern.reset();
    EXPECT_EQ(find_chunk(kern, "ROM"), nullptr);
    EXPECT_FALSE(file_is_mapped(path));
    EXPECT_EQ(file_bytes(path), original);
}

// The same unaligned image is copied on epoc94 and mapped in place on epoc95, so the expected path
// depends on the version as well as on the image.
INSTANTIATE_TEST_SUITE_P(models, rom_mapping,
    ::testing::Values(rom_case{epoc94, "unaligned_eka2", true}, rom_case{epoc94, "good_eka2", false},
        rom_case{epoc95, "unaligned_eka2", false}, rom_case{epoc95, "good_eka2", false},
        rom_case{epoc6, "good_eka1", false}),
    [](const auto &info) {
        // The version goes into the name because both EKA2 images run on two versions and names in
        // a suite must be unique, as in multiple_good_eka2 and flexible_good_eka2. Test names
        // allow letters, digits and underscores.
        return std::string(info.param.version == epoc95 ? "flexible_" :
                       info.param.version == epoc6  ? "multiple_eka1_" :
                                                      "multiple_") +
            info.param.variant;
    });

TEST(rom_mapping_failures, missing_or_empty_file_maps_nothing) {
    test::kernel_machine machine(epoc94);
    const std::string missing = std::string(ULMARO_TEST_ROM_DIR) + "/no_such_rom.img";
    // A file left by an earlier run would defeat the case, so it is removed first. The later look
    // at the path shows that the failed call did not create it.
    std::remove(missing.c_str());
    EXPECT_FALSE(machine.kern->map_rom(0x80000000, missing));
    EXPECT_FALSE(std::ifstream(missing).good());
    const std::string empty = std::string(ULMARO_TEST_ROM_DIR) + "/empty_rom.img";
    // Opening for output and closing at once leaves a file of zero bytes, which the host cannot
    // map because a mapping needs a length above zero.
    std::ofstream(empty).close();
    EXPECT_FALSE(machine.kern->map_rom(0x80000000, empty));
    EXPECT_EQ(find_chunk(*machine.kern, "ROM"), nullptr);
    std::remove(empty.c_str());
}

TEST(rom_mapping_failures, chunk_that_cannot_be_placed_releases_the_mapping) {
    const std::string path = rom_path("good_eka2");
    {
        // The multiple model refuses a fixed address already in use.
        test::kernel_machine machine(epoc94);
        chunk *taken = machine.kern->create<chunk>(machine.memory.get(), nullptr, "taken", 0, 0x1000, 0x1000, 3,
            chunk_type::normal, chunk_access::kernel_mapping, kernel::chunk_named, 0, 0x80000000);
        // If this chunk had not received its memory, the address would still be free and the
        // refusal below would prove nothing.
        ASSERT_TRUE(taken->has_memory());
        test::captured_log log;
        EXPECT_FALSE(machine.kern->map_rom(0x80000000, path));
        EXPECT_EQ(log.count("Can't create ROM chunk!"), 1);
        EXPECT_EQ(find_chunk(*machine.kern, "ROM"), nullptr);
        // The machine is still alive here, so the mapping was released by the failing call itself
        // and not by the kernel's destruction.
        EXPECT_FALSE(file_is_mapped(path));
    }
    // A second ROM is refused, and the first one's mapping is kept until the reset.
    test::kernel_machine machine(epoc94);
    ASSERT_TRUE(machine.kern->map_rom(0x80000000, path));
    test::captured_log log;
    EXPECT_FALSE(machine.kern->map_rom(0x80000000, path));
    EXPECT_EQ(log.count("A ROM is already mapped"), 1) << log.text();
    std::size_t rom_chunks = 0;
    for (const auto &object : machine.kern->objects_of(object_type::chunk)) {
        // The chunks are counted because find_chunk stops at the first match and could not show a
        // second ROM.
        rom_chunks += object->name() == "ROM";
    }
    EXPECT_EQ(rom_chunks, 1u);
    EXPECT_TRUE(file_is_mapped(path));
    machine.kern->reset();
    // This also covers the refused call: a mapping it had left behind would still be listed after
    // the reset.
    EXPECT_FALSE(file_is_mapped(path));
}

TEST(kernel_process, made_on_eka1_only) {
    test::kernel_machine eka1(epoc6);
    eka1.kern->create_kernel_process();
    process *ekern = eka1.kern->get_kernel_process();
    ASSERT_NE(ekern, nullptr);
    EXPECT_EQ(ekern->name(), "ekern[100000b9]");
    EXPECT_EQ(std::get<2>(ekern->uids()), 0x100000B9u);
    EXPECT_TRUE(ekern->get_flags() & process_flag_kernel);
    // The process has a thread but no primary one, so the Supervisor thread has to be found by its
    // owner among all threads.
    thread *supervisor = ekern->primary_thread();
    EXPECT_EQ(supervisor, nullptr);
    std::size_t threads = 0;
    for (const auto &object : eka1.kern->objects_of(object_type::thread)) {
        auto *thr = static_cast<thread *>(object.get());
        if (thr->owning_process() == ekern) {
            threads++;
            EXPECT_EQ(thr->name(), "Supervisor");
            EXPECT_EQ(thr->current_state(), thread_state::created);
        }
    }
    EXPECT_EQ(threads, 1u);
    chunk *reserve = find_chunk(*eka1.kern, "SpaceReservePatchROM");
    ASSERT_NE(reserve, nullptr);
    EXPECT_EQ(reserve->base(nullptr), 0x52000000u);
    // Nothing is committed: the chunk holds 0x2000000 bytes (32 MiB) of address space from
    // 0x52000000 without memory behind it.
    EXPECT_EQ(reserve->committed(), 0u);
    EXPECT_EQ(reserve->max_size(), 0x2000000u);
    eka1.kern->reset();
    EXPECT_EQ(eka1.kern->get_kernel_process(), nullptr);

    test::kernel_machine eka2(epoc95);
    eka2.kern->create_kernel_process();
    EXPECT_EQ(eka2.kern->get_kernel_process(), nullptr);
    EXPECT_TRUE(eka2.kern->objects_of(object_type::process).empty());
}

TEST(kernel_data, global_data_is_packed_on_word_boundaries) {
    test::kernel_machine machine(epoc94);
    kernel_system &kern = *machine.kern;
    const std::uint8_t five[5] = {1, 2, 3, 4, 5};
    const std::uint32_t first = kern.put_global_kernel_data(five, 5);
    ASSERT_NE(first, 0u);
    // Each block starts at the next multiple of four. Five bytes take 8, four take 4, two take 4,
    // the two words take 8, and "Abc" with its terminator takes 4, so the blocks start at 0, 8,
    // 12, 16 and 24 and the next free byte is at 28.
    EXPECT_EQ(kern.put_global_kernel_data(five, 4), first + 8);
    EXPECT_EQ(kern.put_global_kernel_data(five, 2), first + 12);
    const std::uint32_t words[2] = {0x11223344, 0x55667788};
    EXPECT_EQ(kern.put_global_kernel_words(words, 2), first + 16);
    EXPECT_EQ(kern.put_global_kernel_string("Abc"), first + 24);
    char text[4] = {};
    ASSERT_TRUE(machine.memory->read(first + 24, text, 4));
    EXPECT_STREQ(text, "Abc");
    std::uint8_t back[5] = {};
    ASSERT_TRUE(machine.memory->read(first, back, 5));
    EXPECT_EQ(std::memcmp(back, five, 5), 0);
    chunk *data = find_chunk(kern, "Global static kernel data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->base(nullptr), first);

    // Nothing is written past the chunk: a block that does not fit is refused.
    std::vector<std::uint8_t> big(0x20000 - 28, 0xAB);
    EXPECT_EQ(kern.put_global_kernel_data(big.data(), big.size()), first + 28);
    EXPECT_EQ(kern.put_global_kernel_data(five, 1), 0u);
}

TEST(kernel_data, dll_global_data_blocks) {
    test::kernel_machine machine(epoc6);
    kernel_system &kern = *machine.kern;
    EXPECT_EQ(kern.dll_global_data(1), 0u);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint8_t *host = nullptr;
    ASSERT_TRUE(kern.allocate_dll_global_data(1, 0x80000, a, &host));
    // Sizes are not rounded here: 0x80000 and 0x7FFFF add up to 0xFFFFF, which leaves one byte of
    // the 0x100000 available. Id 3 takes it at a + 0xFFFFF.
    ASSERT_TRUE(kern.allocate_dll_global_data(2, 0x7FFFF, b));
    EXPECT_EQ(b, a + 0x80000);
    // A repeated id fails even while room is left; then the last byte goes, and nothing more.
    EXPECT_FALSE(kern.allocate_dll_global_data(2, 1, c));
    ASSERT_TRUE(kern.allocate_dll_global_data(3, 1, c));
    EXPECT_EQ(c, a + 0xFFFFF);
    EXPECT_FALSE(kern.allocate_dll_global_data(4, 1, c));

    std::uint8_t *found_host = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(kern.dll_global_data(2, &found_host, &size), b);
    // The host pointers are spaced like the guest addresses, because both blocks lie in one chunk.
    EXPECT_EQ(found_host, host + 0x80000);
    EXPECT_EQ(size, 0x7FFFFu);
    chunk *dll = find_chunk(kern, "EKA1_DllGlobalDataChunk");
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->get_access_type(), global_access);
    EXPECT_EQ(dll->base(nullptr), a);

    kern.reset();
    EXPECT_EQ(kern.dll_global_data(1), 0u);
    // One block of the full 0x100000 bytes fits under id 1 again, so the reset cleared both the
    // used space and the ids.
    EXPECT_TRUE(kern.allocate_dll_global_data(1, 0x100000, a));
}

TEST(kernel_data, locale_charset_block) {
    for (epocver version : {epoc6, epoc94}) {
        test::kernel_machine machine(version);
        const std::uint32_t base = machine.kern->get_locale_charset_data();
        ASSERT_NE(base, 0u);
        // The block is made once; a second call returns the same address.
        EXPECT_EQ(machine.kern->get_locale_charset_data(), base);
        std::uint32_t words[8] = {};
        ASSERT_TRUE(machine.memory->read(base, words, sizeof(words)));
        if (version == epoc6) {
            EXPECT_EQ(words[0], 0u);
            // The EKA1 block points into itself: word 1 holds the address of word 2 (base + 8),
            // and word 2 holds the address of word 4 (base + 16), where the zero words checked
            // below begin.
            EXPECT_EQ(words[1], base + 8);
            EXPECT_EQ(words[2], base + 16);
            EXPECT_EQ(words[3], 1u);
        } else {
            EXPECT_EQ(words[1], 0u);
        }
        for (int i = 4; i < 8; i++) {
            EXPECT_EQ(words[i], 0u);
        }
    }
}

namespace {

// The custom advance code as the ARM assembler writes it.
const std::vector<std::string> advance_code_text = {
    "sub sp, sp, #4", "blx r1", "mov lr, pc", "svc #0xc20000", "add sp, sp, #4", "pop {r0-r3, r12, lr, pc}"};

// Executive calls of the exception tests: 0xC20000 ends the handler's run; 1 records the
// registers and ends the thread; 2 waits for the thread's request signal.
class exception_calls final : public hle::lib_manager {
public:
    explicit exception_calls(kernel_system &kern)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , kern(kern) {}

    // The system calls change thread state, so the kernel's lock is held for the whole call. The
    // numbers have to match those in the guest code that SetUp writes and in the advance code.
    bool call_svc(std::uint32_t number) override {
        std::lock_guard guard(kern.lock());
        thread *thr = kern.current_thread();
        switch (number) {
        case 0xC20000:
            restores++;
            thr->restore_exception_state();
            break;
        case 1:
            for (int i = 0; i < 16; i++) {
                // The registers are copied while the calling thread is still the one on the CPU,
                // before kill ends it.
                regs[i] = kern.get_cpu()->get_reg(i);
            }
            cpsr = kern.get_cpu()->get_cpsr();
            thr->kill(entity_exit_type::kill, u"Kill", 0);
            break;
        case 2:
            thr->wait_request_signal();
            break;
        default:
            // An unexpected number ends the thread, so a wrong jump in the guest code shows up as
            // a missing record instead of running on.
            thr->kill(entity_exit_type::panic, u"KERN-EXEC", 3);
            break;
        }
        return true;
    }
    // No entry code is needed, since make_interrupted sets the address at which a thread starts.
    std::uint32_t get_thread_entry_stub() override { return 0; }
    bool build_eka1_thread_bootstrap() override { return true; }

    kernel_system &kern;
    std::uint32_t regs[16] = {};
    std::uint32_t cpsr = 0;
    int restores = 0;
};

struct exception_run : ::testing::Test {
    test::kernel_machine machine{epoc6};
    kernel_system &kern = *machine.kern;
    // A borrowed pointer: the kernel owns the library manager, and this is filled in when the
    // factory runs.
    exception_calls *calls = nullptr;
    process *pr = nullptr;
    chunk *code = nullptr;
    std::uint32_t handler = 0;
    std::uint32_t resume_arm = 0;
    std::uint32_t resume_thumb = 0;
    std::uint32_t wait_then_resume = 0;

    void SetUp() override {
        // The machine was already built for epoc6, so the factory is installed first and the
        // version set again afterwards, to have the library manager made by it.
        kern.set_lib_manager_factory([this](kernel_system &k) {
            auto made = std::make_unique<exception_calls>(k);
            calls = made.get();
            return made;
        });
        kern.set_epoc_version(epoc6);
        pr = machine.make_process();
        // Keeps the process alive while the tested threads end.
        machine.make_thread(pr, "keeper");
        code = kern.create<chunk>(machine.memory.get(), pr, "code", 0, 0x1000, 0x1000, 7, chunk_type::normal,
            chunk_access::local, chunk_named);
        ASSERT_TRUE(code->has_memory());
        using namespace common::armgen;
        std::uint8_t *host = code->host_base();
        const std::uint32_t base = code->base(pr);
        armx_emitter e(host);
        // Turns the emitter's position in host memory into the guest address of the same byte: the
        // chunk's guest base plus the bytes written so far.
        const auto here = [&] { return base + static_cast<std::uint32_t>(e.code_ptr() - host); };
        // The handler: keeps the type and its stack pointer, clobbers what the advance code restores.
        handler = here();
        // The advance code pops r0-r3, r12, lr and pc. What the handler leaves in r4 and r5
        // therefore survives the return and can be read by system call 1.
        e.mov(R4, operand2(R0));
        e.mov(R5, operand2(SP));
        // Zeroing these registers proves the restore: without it the later checks would pass even
        // if nothing were popped.
        for (common::armgen::arm_reg r : {R0, R1, R2, R3, R12}) {
            e.mov(r, operand2(0u));
        }
        e.bx(LR);
        // Where the thread resumes, r7 becomes the address it resumed at.
        resume_arm = here();
        // In ARM state pc reads as the instruction's own address plus 8, so taking 8 away gives
        // the address of this instruction.
        e.sub(R7, PC, operand2(8u));
        e.svc(operand2(1u));
        wait_then_resume = here();
        // When the wait ends the thread goes on at the next instruction, 4 bytes further, so r7
        // becomes wait_then_resume + 4.
        e.svc(operand2(2u));
        e.sub(R7, PC, operand2(8u));
        e.svc(operand2(1u));
        resume_thumb = here();
        // MOV r7, pc (the address plus 4); SVC #1.
        const std::uint16_t thumb_code[2] = {0x467F, 0xDF01};
        std::memcpy(host + (resume_thumb - base), thumb_code, sizeof(thumb_code));
    }

    // Builds a thread that looks stopped at pc, with known values in the registers that an
    // exception saves: r0 to r3 hold 0x1000 to 0x1003 and r12 holds 0x100C. For Thumb code, bit 0
    // of lr and bit 0x20 of cpsr are set. The thread is not made ready, so a test can push an
    // exception or change its context first.
    thread *make_interrupted(std::uint32_t pc, bool thumb) {
        thread *thr = machine.make_thread(pr, "victim");
        thread_context &ctx = thr->get_context();
        for (int i = 0; i < 4; i++) {
            ctx.gpr[i] = 0x1000 + i;
        }
        ctx.gpr[12] = 0x100C;
        ctx.gpr[14] = pc | (thumb ? 1 : 0);
        ctx.gpr[15] = pc;
        ctx.cpsr = 0x10 | (thumb ? 0x20 : 0);
        thr->set_exception_handler(handler, 0xFFFFFFFF);
        return thr;
    }

    bool run() { return test::run_slices(machine, 1000); }
};

}  // namespace

TEST_F(exception_run, advance_code_is_the_assembled_sequence) {
    const std::uint32_t address = kern.custom_advance_code_address();
    ASSERT_NE(address, 0u);
    EXPECT_EQ(kern.custom_advance_code_address(), address);
    const test::assembled reference = test::assemble_arm(advance_code_text);
    // The size is checked first, so that a failing assembler reports its errors instead of a
    // mismatch of words.
    ASSERT_EQ(reference.words.size(), advance_code_text.size()) << reference.errors;
    std::vector<std::uint32_t> words(reference.words.size());
    ASSERT_TRUE(machine.memory->read(address, words.data(), static_cast<std::uint32_t>(words.size() * 4)));
    EXPECT_EQ(words, reference.words);
    chunk *advance = find_chunk(kern, "Custom advance code");
    ASSERT_NE(advance, nullptr);
    EXPECT_EQ(advance->base(nullptr), address);
}

TEST_F(exception_run, handler_runs_and_the_thread_returns_with_its_registers) {
    for (bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "thumb" : "arm");
        const std::uint32_t resume = thumb ? resume_thumb : resume_arm;
        thread *thr = make_interrupted(resume, thumb);
        const std::uint32_t sp = thr->get_context().gpr[13];
        thr->push_exception_context(7);
        EXPECT_TRUE(thr->in_exception());
        // Seven words are pushed, 28 bytes: r0-r3, r12, lr and pc, the list that the advance code
        // pops at its end.
        EXPECT_EQ(thr->get_context().gpr[13], sp - 28);
        // A second exception waits until the first is handled.
        thr->push_exception_context(8);
        EXPECT_EQ(thr->get_context().gpr[13], sp - 28);

        machine.scheduler().make_ready(thr);
        // The count runs on through both passes of the loop, so it is compared with its value
        // before this run.
        const int restores_before = calls->restores;
        ASSERT_TRUE(run());
        EXPECT_EQ(calls->restores, restores_before + 1);
        // The handler received type 7 in r0 and kept it in r4, so it was the first exception that
        // ran and not the 8 pushed after it.
        EXPECT_EQ(calls->regs[4], 7u);
        // The handler sees 28 bytes of saved registers and the 4 that the advance code takes
        // before calling it. Both are given back by the time r13 is checked below.
        EXPECT_EQ(calls->regs[5], sp - 32);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(calls->regs[i], 0x1000u + i) << "r" << i;
        }
        EXPECT_EQ(calls->regs[12], 0x100Cu);
        EXPECT_EQ(calls->regs[14], resume | (thumb ? 1 : 0));
        EXPECT_EQ(calls->regs[13], sp);
        // r7 is the resume address itself in ARM state. In Thumb state pc reads 4 ahead and the
        // code does not correct for it, hence the added 4.
        EXPECT_EQ(calls->regs[7], resume + (thumb ? 4 : 0));
        EXPECT_EQ((calls->cpsr & 0x20) != 0, thumb);
    }
}

TEST_F(exception_run, thread_waiting_for_its_request_waits_again_after_the_handler) {
    thread *thr = make_interrupted(wait_then_resume, false);
    thr->get_context().gpr[14] = wait_then_resume + 4;
    machine.scheduler().make_ready(thr);
    ASSERT_TRUE(run());
    ASSERT_EQ(thr->current_state(), thread_state::wait_semaphore);

    thr->push_exception_context(3);
    // The thread is not made ready by hand: pushing the exception is enough to let a waiting
    // thread run its handler.
    ASSERT_TRUE(run());
    EXPECT_EQ(calls->restores, 1);
    EXPECT_EQ(thr->current_state(), thread_state::wait_semaphore);
    EXPECT_FALSE(thr->in_exception());

    // One signal completes the wait that was taken up again. r4 still holds the 3 from the
    // handler, and r0 is back at 0x1000.
    thr->signal_request(1);
    ASSERT_TRUE(run());
    EXPECT_EQ(calls->regs[4], 3u);
    EXPECT_EQ(calls->regs[0], 0x1000u);
    EXPECT_EQ(calls->regs[7], wait_then_resume + 4);
}

TEST_F(exception_run, stack_that_does_not_resolve_is_reported) {
    thread *thr = make_interrupted(resume_arm, false);
    // Saving 28 bytes below 0x10 would wrap past zero to 0xFFFFFFF4, so there is no stack to write
    // to.
    thr->get_context().gpr[13] = 0x10;
    test::captured_log log;
    thr->push_exception_context(1);
    EXPECT_EQ(log.count("Stack of thread victim overflowed"), 1);
    EXPECT_FALSE(thr->in_exception());
    // The failed push leaves the thread as it was: pc still points at the resume address and not
    // at the advance code.
    EXPECT_EQ(thr->get_context().gpr[15], resume_arm);
}
