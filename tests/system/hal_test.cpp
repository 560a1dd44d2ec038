// The HAL: the records and values of each category and key, byte for byte as the guest
// reads them, on a brought-up device with a stand-in window server.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "common/path.h"
#include "config/state.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "kernel/svc/system_calls.h"
#include "kernel/thread.h"
#include "kernel/thread_scheduler.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "support/test_window_server.h"
#include "system/device_manager.h"
#include "system/hal.h"
#include "system/window_server_port.h"
#include "system_test_support.h"

using namespace ulmaro;
using namespace ulmaro::system_test;

namespace {

// Drives the HAL entry points on a started system and compares what they leave in guest memory
// with hand-built records. A hal_device writes a patched ROM, starts the system and makes a
// process current; buffer() then lays out a descriptor, a HAL call fills it, and contents() and
// length() read it back for comparison with a bytes_of. Tests call do_hal by category and
// function, get_hal_info by key, and finally the executive calls with guest addresses. The canary
// fills both the buffer and the expected bytes beforehand, so a field the HAL skips, or a byte
// past the record's end, must still read 0xAA.
constexpr std::uint8_t canary = 0xAA;

// A device of the OS version with a ROM whose size and version fields the records report, a
// window server and a current thread whose process holds the guest buffers.
struct hal_device {
    // The steps depend on each other: the ROM and folders must be on disk before the device is
    // added and set, and the kernel is asked for a process only once set_device has succeeded. On
    // failure pr stays null and data stays 0, so a test must assert up before it calls buffer().
    explicit hal_device(const std::string &name, epocver version = epoc94)
        : t(name, components()) {
        common::set_base_directory(common::host_path(t.folder.scratch.path.string()));
        t.folder.conf.language = 1;
        const bool eka1 = version <= epoc81a;
        const std::filesystem::path source = eka1 ? std::filesystem::path(ULMARO_TEST_FIRMWARE_DIR) / "eka1.rom"
                                                  : std::filesystem::path(ULMARO_TEST_ROM_DIR) / "good_eka2.img";
        std::ifstream in(source, std::ios::binary);
        std::string rom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // This value comes back at offsets 4 and 16 of the memory record, and the four bytes set
        // below at 0xE8 come back as bytes 0 to 3 of the variant record.
        const std::uint32_t size = 0x01234560;
        std::memcpy(rom.data() + 0x90, &size, 4);
        rom[0xE8] = 2;
        rom[0xE9] = 5;
        rom[0xEA] = 0x21;
        rom[0xEB] = 0x03;
        put_file(t.folder / "roms/dev/SYM.ROM", rom);
        std::filesystem::create_directories(t.folder / "drives/z/dev");
        EXPECT_EQ(t.sys->get_device_manager()->add_new_device("dev", "Model", "Maker", version, 0, false), device_added);
        t.sys->startup();
        up = t.sys->set_device(0);
        if (!up) {
            return;
        }
        kernel_system &kern = *t.sys->get_kernel_system();
        pr = test::make_guest_process(kern);
        data = test::make_guest_data(kern, pr);
        kernel::thread *thr = kern.create<kernel::thread>(t.sys->get_memory_system(), t.sys->get_ntimer(), pr,
            kernel::local_access, "hal", 0x1000, 0x2000, 0x1000, 0x100000, true, 0, 0, 0);
        // Readying the thread is not enough: the reschedule makes it current, and up then also
        // requires that the current process is the one holding the buffers.
        kern.get_thread_scheduler()->make_ready(thr);
        kern.reschedule();
        up = kern.current_process() == pr;
    }

    // Runs while t is still being constructed, so it touches no other member and only captures
    // this. The callback sets ws later, after the member initialisers have run; the captured
    // pointer also means a hal_device must stay where it was built.
    system_components components() {
        system_components c;
        c.services.init_services = [this](ulmaro::system *sys) {
            kernel_system *kern = sys->get_kernel_system();
            ws = kern->create<test::window_server>(sys, epoc::get_window_server_name(kern->get_epoc_version()));
            // Width, height, display mode, bytes per row and address. Screen 0 uses two bytes per
            // pixel (360 * 2 = 720) and screen 1 half a byte (320 / 2 = 160), so an answer taken
            // from the wrong screen is noticed.
            ws->screens[0] = {360, 640, 7, 720, 0x60000000};
            ws->screens[1] = {320, 240, 4, 160, 0x61000000};
        };
        return c;
    }

    // A modifiable 8-bit buffer descriptor (kind 3) at the start of the data page: its length,
    // its maximum and data full of the canary byte; the host pointer to its header.
    int *buffer(std::uint32_t length, std::uint32_t max_length) {
        // The fill is 0x800 bytes whatever max_length says, so writes beyond the descriptor's
        // maximum are still visible. It also wipes the result of an earlier call, which is why
        // tests call buffer() again before the next record.
        const std::vector<std::uint8_t> fill(0x800, canary);
        const mem::guest_memory memory = pr->get_memory();
        memory.write(data + 8, fill.data(), static_cast<std::uint32_t>(fill.size()));
        memory.write_value(data, (3u << 28) | length);
        memory.write_value(data + 4, max_length);
        return reinterpret_cast<int *>(pr->translate_address(data, 8));
    }
    // Reads from the start of the data and ignores the descriptor's length, so a test can ask for
    // a few bytes more than the record and see that they are untouched.
    std::vector<std::uint8_t> contents(std::uint32_t size) {
        std::vector<std::uint8_t> bytes(size);
        pr->get_memory().read(data + 8, bytes.data(), size);
        return bytes;
    }
    // The mask drops the kind held in the top bits: a header of 0x30000018 gives 24.
    std::uint32_t length() {
        std::uint32_t header = 0;
        pr->get_memory().read_value(data, header);
        return header & 0xFFFFFF;
    }

    // Declared first, so it is built before the raw pointers below and destroyed after them; those
    // pointers refer to objects made through its kernel.
    system_under_test t;
    test::window_server *ws = nullptr;
    kernel::process *pr = nullptr;
    std::uint32_t data = 0;
    bool up = false;
};

// The expected bytes of a record: little-endian fields at their offsets, the canary elsewhere.
struct bytes_of {
    explicit bytes_of(std::uint32_t size) : bytes(size, canary) {}
    // Stores the low byte first: 0x01234560 becomes 60 45 23 01. Returning the object lets calls
    // be chained; the offset is not checked, so offset + 4 must lie within the size.
    bytes_of &u32(std::uint32_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; i++) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    bytes_of &u8(std::uint32_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

TEST(hal, kernel_category_and_memory_record_by_os_version) {
    struct expected {
        epocver version;
        std::uint32_t ram;
    };
    // The RAM size depends on the version: 0x8000000 for epoc91 and epoc95, twice that for epoc100
    // and a quarter of it for epoc70.
    for (const expected &c : {expected{epoc91, 0x8000000}, expected{epoc95, 0x8000000}, expected{epoc100, 0x10000000},
             expected{epoc70, 0x2000000}}) {
        hal_device d("hal_memory_" + std::to_string(c.version), c.version);
        ASSERT_TRUE(d.up) << c.version;
        int *des = d.buffer(0, 32);
        EXPECT_EQ(epoc::do_hal(d.t.sys.get(), 0, 0, des, nullptr), 0);
        const std::uint32_t rom = 0x01234560;
        // Free: the RAM less what the guest's chunks hold (the process above holds some).
        const mem::ram_account &account = d.t.sys->get_memory_system()->control->ram;
        ASSERT_EQ(account.limit(), c.ram);
        // With nothing used, free would equal the total and the check at offset 12 could not tell
        // the two apart.
        ASSERT_GT(account.used(), 0u);
        const auto free = static_cast<std::uint32_t>(c.ram - account.used());
        // 28 bytes are compared for a 24-byte record: the last four must still be canary although
        // the buffer could hold 32.
        EXPECT_EQ(d.contents(28),
            bytes_of(28).u32(0, c.ram).u32(4, rom).u32(8, c.ram).u32(12, free).u32(16, rom).u32(20, 0).bytes)
            << c.version;
        EXPECT_EQ(d.length(), 24u);
    }

    hal_device d("hal_kernel");
    ASSERT_TRUE(d.up);
    // A buffer that cannot hold the record is left alone.
    int *small = d.buffer(3, 20);
    // The call still returns 0, so the refusal shows only in the unchanged data and length: the
    // record needs 24 bytes and the maximum is 20.
    EXPECT_EQ(epoc::do_hal(d.t.sys.get(), 0, 0, small, nullptr), 0);
    EXPECT_EQ(d.contents(24), bytes_of(24).bytes);
    EXPECT_EQ(d.length(), 3u);
    // The same record by the EKA1 key.
    EXPECT_EQ(epoc::get_hal_info(d.t.sys.get(), 1, d.buffer(0, 24)), 0);
    EXPECT_EQ(d.contents(4), bytes_of(4).u32(0, 0x8000000).bytes);

    struct value {
        int function;
        int expected;
    };
    for (const value &v : {value{7, 4096}, value{8, 15625}, value{12, 2}}) {
        // Starts at a value that no row expects, so a call that returns 0 without writing fails.
        int out = -99;
        EXPECT_EQ(epoc::do_hal(d.t.sys.get(), 0, v.function, &out, nullptr), 0);
        EXPECT_EQ(out, v.expected) << v.function;
    }
}

TEST(hal, variant_keyboard_and_digitiser_records) {
    hal_device d("hal_records");
    ASSERT_TRUE(d.up);
    ulmaro::system *sys = d.t.sys.get();

    EXPECT_EQ(epoc::do_hal(sys, 1, 0, d.buffer(0, 32), nullptr), 0);
    // Offsets 12 to 15 and 20 to 23 are not set here, so the HAL must leave them as canary. Unlike
    // the memory record, this one leaves the descriptor's length at 0.
    EXPECT_EQ(d.contents(24), bytes_of(24)
                                  .u8(0, 2)
                                  .u8(1, 5)
                                  .u8(2, 0x21)
                                  .u8(3, 0x03)
                                  .u32(4, 0x70000001)
                                  .u32(8, 0)
                                  .u32(16, 484)
                                  .bytes);
    EXPECT_EQ(d.length(), 0u);

    EXPECT_EQ(epoc::do_hal(sys, 9, 2, d.buffer(0, 12), nullptr), 0);
    EXPECT_EQ(d.contents(16), bytes_of(16).u32(0, 18).u32(4, 4).u32(8, 0).bytes);

    // This function checks the current length, not the maximum: both buffers have a maximum of 16,
    // yet a length of 15 gives -2 and 16 succeeds.
    EXPECT_EQ(epoc::do_hal(sys, 5, 4, d.buffer(15, 16), nullptr), -2);
    EXPECT_EQ(epoc::do_hal(sys, 5, 4, d.buffer(16, 16), nullptr), 0);
    EXPECT_EQ(d.contents(20), bytes_of(20).u32(0, 0).u32(4, 0).u32(8, 360).u32(12, 640).bytes);

    EXPECT_EQ(epoc::do_hal(sys, 5, 10, d.buffer(0, 40), nullptr), 0);
    // Bytes 16 to 35 lie inside the record but must stay untouched, and the last byte written is
    // at offset 37. The record therefore needs 38 bytes, which is why a maximum of 37 is refused
    // below. Here the maximum counts, as a length of 0 is accepted.
    EXPECT_EQ(d.contents(40), bytes_of(40).u32(0, 0).u32(4, 0).u32(8, 360).u32(12, 640).u8(36, 8).u8(37, 8).bytes);
    EXPECT_EQ(epoc::do_hal(sys, 5, 10, nullptr, nullptr), -6);
    // A record larger than the buffer is refused rather than written past it.
    EXPECT_EQ(epoc::do_hal(sys, 5, 10, d.buffer(0, 37), nullptr), -6);
    EXPECT_EQ(d.contents(40), bytes_of(40).bytes);
}

TEST(hal, display_category_screens_and_video_records) {
    hal_device d("hal_display");
    ASSERT_TRUE(d.up);
    ulmaro::system *sys = d.t.sys.get();
    int out = 0;
    // The high half of the category word is the screen number and the low half the category:
    // 0x00010004 is category 4 on screen 1, whose mode is 4. Screen 2 does not exist, so
    // 0x00020004 fails below.
    EXPECT_EQ(epoc::do_hal(sys, 0x00010004, 17, &out, nullptr), 0);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(epoc::do_hal(sys, 4, 22, &out, nullptr), 0);
    EXPECT_EQ(out, 65536);
    {
        test::captured_log log;
        EXPECT_EQ(epoc::do_hal(sys, 0x00020004, 17, &out, nullptr), -1);
        // The text must match the logged message exactly, spelling included.
        EXPECT_TRUE(log.has("Unimplemented HAL function, cagetory: 0x20004, function: 0x11")) << log.text();
    }

    EXPECT_EQ(epoc::do_hal(sys, 4, 0, d.buffer(0, 24), nullptr), 0);
    // Offset 4 is left as canary by the HAL.
    EXPECT_EQ(d.contents(28), bytes_of(28).u32(0, 0).u32(8, 1).u32(12, 0x60000000).u32(16, 360).u32(20, 640).bytes);
    // One entry, 0: the query also makes the window server map screen 0, and does so once.
    EXPECT_EQ(d.ws->mapped, std::vector<std::int32_t>{0});

    // The video record of screen 0 in its own mode (7: 16 bits, colour, not palettised).
    const auto video = [](std::uint32_t bpp, std::uint32_t mono, std::uint32_t palettised, std::uint32_t above_9) {
        return bytes_of(56)
            .u32(0, 360)
            .u32(4, 640)
            .u32(8, 360 * 9)
            .u32(12, 640 * 9)
            .u32(16, mono)
            .u32(20, palettised)
            .u32(24, bpp)
            .u32(28, 0x60000000)
            .u32(32, 32)
            .u32(36, 720)
            .u32(40, above_9)
            .u32(44, 0)
            .u32(48, 0)
            .bytes;
    };
    EXPECT_EQ(epoc::do_hal(sys, 4, 23, d.buffer(0, 52), nullptr), 0);
    EXPECT_EQ(d.contents(56), video(16, 0, 0, 0));
    test::captured_log log;
    int mode = 12;
    // Function 24 reads the wanted mode through the first argument and writes the record to the
    // second, while function 23 takes the record first and uses the screen's own mode.
    EXPECT_EQ(epoc::do_hal(sys, 4, 24, &mode, d.buffer(0, 52)), 0);
    EXPECT_EQ(d.contents(56), video(32, 0, 0, 1));
    EXPECT_TRUE(log.has("Trying to get video info with a different display mode 12")) << log.text();
    mode = 6;
    EXPECT_EQ(epoc::do_hal(sys, 4, 24, &mode, d.buffer(0, 52)), 0);
    EXPECT_EQ(d.contents(56), video(8, 0, 1, 0));
    // Back to 16 bits: the modes asked for above affected only their own records, not the screen.
    EXPECT_EQ(epoc::get_hal_info(sys, 0xC00001, d.buffer(0, 52)), 0);
    EXPECT_EQ(d.contents(56), video(16, 0, 0, 0));
}

TEST(hal, epoc70_screens_start_32_bytes_into_their_chunk) {
    hal_device d("hal_epoc70", epoc70);
    ASSERT_TRUE(d.up);
    EXPECT_EQ(epoc::get_hal_info(d.t.sys.get(), 0xC00000, d.buffer(0, 24)), 0);
    EXPECT_EQ(d.contents(24), bytes_of(24).u32(0, 0).u32(8, 1).u32(12, 0x60000020).u32(16, 360).u32(20, 640).bytes);
    EXPECT_EQ(epoc::do_hal(d.t.sys.get(), 4, 23, d.buffer(0, 52), nullptr), 0);
    const std::vector<std::uint8_t> record = d.contents(52);
    std::uint32_t address = 0;
    // Starts at 1 so that the 0 expected below has to come from the record.
    std::uint32_t offset = 1;
    std::memcpy(&address, record.data() + 28, 4);
    std::memcpy(&offset, record.data() + 32, 4);
    EXPECT_EQ(address, 0x60000020u);
    // The 32 bytes are already in the address here. The later version's record has 0x60000000 with
    // an offset of 32, so both lead to the same first pixel at 0x60000020.
    EXPECT_EQ(offset, 0u);
    int twips_width = 0;
    std::memcpy(&twips_width, record.data() + 8, 4);
    // This version uses 16 twips per pixel, giving 5760 where the 9 of the display test gives
    // 3240.
    EXPECT_EQ(twips_width, 360 * 16);
}

TEST(hal, keys_and_missing_categories) {
    hal_device d("hal_keys");
    ASSERT_TRUE(d.up);
    ulmaro::system *sys = d.t.sys.get();

    EXPECT_EQ(epoc::get_hal_info(sys, 0, d.buffer(0, 80)), 0);
    // Offset 64 is not set, so those four bytes must stay canary, as must the four after the
    // 80-byte record.
    EXPECT_EQ(d.contents(84), bytes_of(84)
                                  .u32(0, 1)
                                  .u32(4, 1)
                                  .u32(8, 1)
                                  .u32(12, 1)
                                  .u32(16, 360)
                                  .u32(20, 640)
                                  .u32(24, 360)
                                  .u32(28, 640)
                                  .u32(32, 360 * 9)
                                  .u32(36, 640 * 9)
                                  .u32(40, 0)
                                  .u32(44, 0)
                                  .u32(48, 0)
                                  .u32(52, 0)
                                  .u32(56, 0)
                                  .u32(60, 0)
                                  .u32(68, 0)
                                  .u32(72, 1)
                                  .u32(76, 65536)
                                  .bytes);

    struct key_value {
        std::uint32_t key;
        int expected;
    };
    // Several keys share an answer with a category function: 8 and 10 match functions 7 and 8 of
    // category 0, while 38 and 0xC00002 match function 22 of category 4. Key 78 gives the address
    // of screen 0.
    for (const key_value &k : {key_value{8, 4096}, key_value{10, 15625}, key_value{38, 65536},
             key_value{0xC00002, 65536}, key_value{78, 0x60000000}, key_value{0xFFFFFFFF, 1}}) {
        int out = -99;
        EXPECT_EQ(epoc::get_hal_info(sys, k.key, &out), 0) << k.key;
        EXPECT_EQ(out, k.expected) << k.key;
    }
    {
        test::captured_log log;
        int out = 0;
        EXPECT_EQ(epoc::get_hal_info(sys, 2, &out), -1);
        EXPECT_TRUE(log.has("Unimplemented HAL function handler for key 2"));
    }
    // A category with no handler logs a different message from an unknown function in a known
    // category, though both return -1. The log is captured afresh for each category.
    for (const std::uint32_t category : {2u, 3u, 6u, 7u, 8u}) {
        test::captured_log log;
        int out = 0;
        EXPECT_EQ(epoc::do_hal(sys, category, 0, &out, nullptr), -1);
        EXPECT_TRUE(log.has(fmt::format("HAL cagetory not found or unimplemented: 0x{:x} (for function: 0x0)", category)));
    }
    // Without a window server the screen answers are -1.
    d.ws->screens.clear();
    int out = 0;
    EXPECT_EQ(epoc::do_hal(sys, 4, 17, &out, nullptr), -1);
    EXPECT_EQ(epoc::get_hal_info(sys, 0, d.buffer(0, 80)), -1);
    EXPECT_EQ(d.contents(4), bytes_of(4).bytes);
}

// The executive calls reach this HAL through the port the system hands its kernel: the EKA1
// key query with the guest's descriptor for a record and a word for a value, the screen
// query, and the EKA2 call with a category word naming screen 1.
TEST(hal, executive_calls_reach_the_hal_through_the_system) {
    hal_device d("hal_calls", epoc80);
    ASSERT_TRUE(d.up);
    kernel_system *kern = d.t.sys->get_kernel_system();
    d.buffer(0, 32);
    // The executive calls take guest addresses, so d.data is passed here and the host pointer
    // returned by buffer() is not used.
    EXPECT_EQ(epoc::user_svr_hal_get(kern, 1, d.data), 0);
    const std::uint32_t rom = 0x01234560;
    const auto free = static_cast<std::uint32_t>(0x4000000 - d.t.sys->get_memory_system()->control->ram.used());
    EXPECT_EQ(d.contents(28),
        bytes_of(28).u32(0, 0x4000000).u32(4, rom).u32(8, 0x4000000).u32(12, free).u32(16, rom).u32(20, 0).bytes);
    EXPECT_EQ(d.length(), 24u);

    // Refilled because the memory record above has overwritten the canary and set the length to
    // 24.
    d.buffer(0, 32);
    epoc::user_svr_screen_info(kern, ptr<epoc::des8>(d.data));
    EXPECT_EQ(d.contents(28), bytes_of(28).u32(0, 0).u32(8, 1).u32(12, 0x60000000).u32(16, 360).u32(20, 640).bytes);
    EXPECT_EQ(d.ws->mapped, std::vector<std::int32_t>{0});

    // Clear of the descriptor and its fill, which end at 0x808, so the word and the buffer do not
    // overwrite each other.
    const std::uint32_t word = d.data + 0x900;
    const mem::guest_memory memory = d.pr->get_memory();
    struct key_value {
        std::uint32_t key;
        std::uint32_t expected;
    };
    for (const key_value &k : {key_value{8, 4096}, key_value{10, 15625}, key_value{0xFFFFFFFF, 1}}) {
        // A preset that matches no expected value, so a call that leaves the word alone is caught.
        memory.write_value(word, 0x7777777Fu);
        EXPECT_EQ(epoc::user_svr_hal_get(kern, k.key, word), 0) << k.key;
        std::uint32_t out = 0;
        memory.read_value(word, out);
        EXPECT_EQ(out, k.expected) << k.key;
    }

    memory.write_value(word, 0u);
    EXPECT_EQ(epoc::hal_function(kern, 0x00010004, 17, word, 0), 0);
    std::uint32_t mode = 0;
    memory.read_value(word, mode);
    EXPECT_EQ(mode, 4u) << "the display mode of screen 1";
    // The HAL's -1 for a screen that does not exist comes back through the executive call
    // unchanged.
    EXPECT_EQ(epoc::hal_function(kern, 0x00020004, 17, word, 0), -1);
}
