// System information, debug and device calls: the HAL through the system's
// port, ROM header words, language and locale data, BTrace, the constant
// calls, channels on logical devices, the EKA1 debug commands with their
// thread-memory access, and raw events.

#include <cstring>

#include <gtest/gtest.h>

#include "kernel/ldd.h"
#include "kernel/svc/system_calls.h"
#include "ldd/system_port.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

std::int32_t as_int(std::uint32_t r0) {
    return static_cast<std::int32_t>(r0);
}

// The system's side of the HAL: records what it is handed and writes a word.
struct recording_port final : ldd::system_port {
    kernel_system *get_kernel_system() override { return nullptr; }
    mem::ntimer *get_ntimer() override { return nullptr; }
    bool is_uiq3_device() override { return false; }
    std::int32_t do_hal(std::uint32_t category_word, std::int32_t function, std::int32_t *a1,
        std::int32_t *a2) override {
        last_category = category_word;
        last_function = function;
        // Whether an argument arrived as null is all that is kept of the pointers.
        got_a1 = a1 != nullptr;
        got_a2 = a2 != nullptr;
        if (a1) {
            *a1 = 0x5A5A;
        }
        // The low half of the word decides: 0x00020001 gives 1 and succeeds, while 0x63 fails. The
        // upper half is still visible in last_category.
        return (category_word & 0xFFFF) == 1 ? 0 : -1;
    }
    // Key 3 answers a word; the others write nothing.
    std::int32_t get_hal_info(std::uint32_t key, std::uint8_t *destination) override {
        last_category = key;
        got_a1 = destination != nullptr;
        if (destination) {
            // The word is saved before key 3 overwrites it, so a test can see what the guest had
            // put there. The destination is a byte pointer, hence the copies instead of a cast.
            std::memcpy(&seen_word, destination, 4);
            if (key == 3) {
                const std::uint32_t value = 0x320;
                std::memcpy(destination, &value, 4);
            }
        }
        return key == 0xC00000 || key == 3 ? 0 : -1;
    }
    ldd::screen_port *get_window_server_screen() override { return nullptr; }
    drivers::sensor_driver *get_sensor_driver() override { return nullptr; }
    drivers::audio_driver *get_audio_driver() override { return nullptr; }

    // Holds the category word of do_hal or the key of get_hal_info, whichever ran last.
    std::uint32_t last_category = 0;
    // Keeps its old value when a query comes with a null destination.
    std::uint32_t seen_word = 0;
    std::int32_t last_function = 0;
    bool got_a1 = false;
    bool got_a2 = false;
};

struct fake_channel final : ldd::channel {
    fake_channel(kernel_system *kern, ldd::system_port *sys, std::uint32_t version) : channel(kern, sys, version) {}
    std::int32_t do_control(thread *, std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t do_request(epoc::notify_info, std::int32_t, std::uint32_t, std::uint32_t) override { return 0; }
};

// Installs itself under a name with capitals; version 0 gets no channel.
struct fake_factory final : ldd::factory {
    fake_factory(kernel_system *kern, ldd::system_port *sys) : factory(kern, sys) {}
    // The capitals differ from the "efake" that the callback answers to, so finding this factory
    // again depends on a lookup that ignores case.
    void install() override { rename("EFake"); }
    std::unique_ptr<ldd::channel> create(std::uint32_t version) override {
        return version ? std::make_unique<fake_channel>(kern, sys, version) : nullptr;
    }
};

// The creator lambdas below capture nothing and take the kernel from here. Each fixture points it
// at its own machine before it registers them.
kernel_system *factory_kernel = nullptr;

struct system_calls_test : ::testing::Test {
    system_calls_test() {
        factory_kernel = guest.kern();
        guest.kern()->set_ldd_system_port(&port);
        // Three outcomes are on offer: a working factory, a creator that returns null, and no
        // creator at all. Names are compared in lower case, although the tests ask with capitals.
        guest.kern()->register_ldd_factory_request_callback([](const char *name) -> ldd::factory_instantiate_func {
            if (std::string(name) == "efake") {
                return [](ldd::system_port *sys) -> std::unique_ptr<ldd::factory> {
                    return std::make_unique<fake_factory>(factory_kernel, sys);
                };
            }
            if (std::string(name) == "enothing") {
                return [](ldd::system_port *) -> std::unique_ptr<ldd::factory> { return nullptr; };
            }
            return nullptr;
        });
    }

    // The version travels by address: it is stored in guest memory and the call reads it from
    // there.
    std::int32_t open_channel(const std::string &name, std::uint32_t version, std::int32_t owner) {
        const std::uint32_t info = guest.put(&version, 4);
        return as_int(guest.call(epoc::logical_channel_create, guest.put_desc8(name), info,
            static_cast<std::uint32_t>(owner)));
    }

    // Declared before the machine, so it is built first and destroyed last; the machine's kernel
    // holds a pointer to it.
    recording_port port;
    test::svc_machine guest;
};

}  // namespace

TEST_F(system_calls_test, hal_queries_reach_the_system_with_resolved_arguments) {
    const std::uint32_t a1 = guest.alloc(4);
    EXPECT_EQ(as_int(guest.call(epoc::hal_function, 0x00020001, 7, a1, 0x10)), 0);
    EXPECT_EQ(port.last_category, 0x00020001u);
    EXPECT_EQ(port.last_function, 7);
    EXPECT_TRUE(port.got_a1);
    EXPECT_FALSE(port.got_a2) << "an unmapped argument is handed on as null";
    EXPECT_EQ(guest.get<std::int32_t>(a1), 0x5A5A);
    EXPECT_EQ(as_int(guest.call(epoc::hal_function, 0x63, 0, 0, 0)), -1);

    // A key's buffer reaches the system as the guest made it: the descriptor itself for the
    // keys that answer a record, the word for the others.
    struct buf8 {
        std::uint32_t header, max;
        std::uint8_t data[16];
    };
    // The top four bits of the header hold the descriptor type, here 3, and the low bits the
    // length, here 0. Sixteen is the room in data.
    const buf8 empty{3u << 28, 16, {}};
    const std::uint32_t value = guest.put(&empty, sizeof(empty));
    // Key 99 fails, but the port has recorded the first word by then.
    EXPECT_EQ(as_int(guest.call(epoc::user_svr_hal_get, 99, value)), -1);
    EXPECT_EQ(port.seen_word, 3u << 28) << "the descriptor, not its data";
    // Cleared so that the next checks cannot pass on the values of the previous query.
    port.last_category = 0;
    port.seen_word = 0;
    guest.call(epoc::user_svr_screen_info, value);
    EXPECT_EQ(port.last_category, epoc::hal_key_screen_info);
    EXPECT_EQ(port.seen_word, 3u << 28);
    // A word that is no descriptor (type 7), and one that reads as a constant descriptor.
    for (const std::uint32_t initial : {0x7777777Fu, 0u}) {
        const std::uint32_t word = guest.put(&initial, 4);
        // Key 3 succeeds and replaces the word with 0x320, whatever it held before.
        EXPECT_EQ(as_int(guest.call(epoc::user_svr_hal_get, 3, word)), 0);
        EXPECT_EQ(port.seen_word, initial);
        EXPECT_EQ(guest.get<std::uint32_t>(word), 0x320u);
    }
    EXPECT_EQ(as_int(guest.call(epoc::user_svr_hal_get, 3, 0x10)), -6) << "no unmapped buffer reaches the system";

    // Without a port the HAL call fails even for category 1, which the port accepts.
    guest.kern()->set_ldd_system_port(nullptr);
    EXPECT_EQ(as_int(guest.call(epoc::hal_function, 1, 0, a1, 0)), -1);
}

TEST_F(system_calls_test, machine_facts_and_constant_answers) {
    guest.machine.rom_image.header.rom_base = 0x80000000;
    guest.machine.rom_image.header.root_directory_list = 0x80000400;
    EXPECT_EQ(guest.call(epoc::user_svr_rom_header_address), 0x80000000u);
    EXPECT_EQ(guest.call(epoc::user_svr_rom_root_dir_address), 0x80000400u);
    guest.kern()->set_system_language(14);
    EXPECT_EQ(guest.call(epoc::user_language), 14u);

    // Setting the mask has no effect that can be read back: the mask stays 0.
    guest.call(epoc::set_debug_mask, 0xFFFFFFFF);
    EXPECT_EQ(guest.call(epoc::debug_mask), 0u);
    EXPECT_EQ(guest.call(epoc::debug_mask_index, 3), 0u);
    EXPECT_EQ(guest.call(epoc::get_global_userdata), 0u);
    EXPECT_EQ(guest.call(epoc::superpage_config), 0u);
    EXPECT_EQ(guest.call(epoc::bus_dev_open_socket, 0, guest.alloc(4), 0), 0u);

    // Off, a trace record is answered as written without being written.
    guest.machine.conf.enable_btrace = false;
    EXPECT_EQ(guest.call(epoc::btrace_out, 0x04030201, 1, 2, 3), 1u);
}

TEST(system_calls_eka1, the_locale_character_set_block_is_made_once) {
    test::svc_machine guest(epoc6);
    const std::uint32_t first = guest.call(epoc::get_locale_char_set);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(guest.call(epoc::get_locale_char_set), first);
    std::uint32_t words[4] = {};
    ASSERT_TRUE(guest.pr->get_memory().read(first, words, sizeof(words)));
    // The block points into itself. The word at offset 4 holds the address of offset 8, and the
    // word at offset 8 holds that of offset 16.
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], first + 8);
    EXPECT_EQ(words[2], first + 16);
    EXPECT_EQ(words[3], 1u);
}

TEST_F(system_calls_test, channels_open_on_one_factory_found_by_any_case) {
    // Owner 0 gives a handle without the thread bit, unlike owner 2 below.
    const std::int32_t first = open_channel("EFAKE", 5, 0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(first & static_cast<std::int32_t>(handle_thread_bit), 0);
    const std::int32_t second = open_channel("efake", 6, 2);
    ASSERT_GT(second, 0);
    EXPECT_NE(second & static_cast<std::int32_t>(handle_thread_bit), 0) << "owner 2 is the thread's table too";
    // The second open finds the factory that the first one installed, so there are two channels on
    // one device.
    EXPECT_EQ(guest.kern()->objects_of(object_type::logical_device).size(), 1u);
    EXPECT_EQ(guest.kern()->objects_of(object_type::logical_channel).size(), 2u);
    auto *channel = static_cast<ldd::channel *>(guest.kern()->resolve_handle(second, guest.thr));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->requested_version(), 6u);
    // The channel belongs to the process even though this handle sits in the thread's table.
    EXPECT_EQ(channel->get_owner(), guest.pr);

    test::captured_log log;
    // No creator for the name gives -1, and the log shows the name in lower case. This differs
    // from the -4 of a creator that returns null.
    EXPECT_EQ(open_channel("ENone", 1, 0), -1);
    EXPECT_EQ(log.count("Logical device enone is not emulated"), 1);
    EXPECT_EQ(open_channel("efake", 0, 0), -5) << "the factory makes no channel for version 0";
    // A creator that makes nothing leaves no factory behind.
    EXPECT_EQ(open_channel("ENothing", 1, 0), -4);
    EXPECT_EQ(guest.kern()->objects_of(object_type::logical_device).size(), 1u);
    // The count alone would not tell a real device from an empty slot in the list.
    for (const auto &object : guest.kern()->objects_of(object_type::logical_device)) {
        EXPECT_NE(object, nullptr);
    }
    // An unmapped name and an unmapped version address both give -6.
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_create, 0x10, guest.alloc(4), 0)), -6);
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_create, guest.put_desc8("efake"), 0x10, 0)), -6);
}

TEST_F(system_calls_test, debug_commands_move_thread_memory_and_report_what_fails) {
    thread *target = guest.machine.make_thread(guest.pr, "target");
    const std::uint32_t id = static_cast<std::uint32_t>(target->unique_id());
    const std::uint32_t word = guest.alloc(4);
    const std::uint32_t before = 0x11223344;
    guest.pr->get_memory().write_value(word, before);

    struct buf8 {
        std::uint32_t header, max;
        std::uint8_t data[8];
    };
    // Writes a header of opcode and thread id and a copy of the buffer into guest memory, then
    // makes the call. The guest's copy is what changes, so a caller that wants the outcome passes
    // after.
    const auto command = [&](std::int32_t opcode, std::uint32_t thread_id, std::uint32_t address, buf8 buffer,
                             std::int32_t length, buf8 *after = nullptr) {
        const epoc::debug_cmd_header header{opcode, thread_id};
        const std::uint32_t at = guest.put(&buffer, sizeof(buffer));
        const auto result = as_int(guest.call(epoc::debug_command_execute, guest.put(&header, sizeof(header)),
            address, at, static_cast<std::uint32_t>(length)));
        if (after) {
            *after = guest.get<buf8>(at);
        }
        return result;
    };
    buf8 read_back{};
    // Opcode 8 reads the target's memory into the buffer's data; opcode 9 below writes the data to
    // the target.
    EXPECT_EQ(command(8, id, word, buf8{3u << 28, 8, {}}, 4, &read_back), 0);
    std::uint32_t got = 0;
    std::memcpy(&got, read_back.data, 4);
    EXPECT_EQ(got, before);
    EXPECT_EQ(read_back.header & 0xFFFFFF, 0u) << "the length stays";

    EXPECT_EQ(command(9, id, word, buf8{3u << 28, 8, {0xEF, 0xBE, 0xAD, 0xDE}}, 4), 0);
    EXPECT_EQ(guest.get<std::uint32_t>(word), 0xDEADBEEFu);
    // The two bytes land at an odd address inside the word. In memory EF BE AD DE becomes EF 01 02
    // DE, which reads as 0xDE0201EF.
    EXPECT_EQ(command(9, id, word + 1, buf8{3u << 28, 8, {1, 2}}, 2), 0);
    EXPECT_EQ(guest.get<std::uint32_t>(word), 0xDE0201EFu);

    test::captured_log log;
    // A buffer with room for 3 cannot serve 4 bytes; reading gives -10 and writing -9.
    EXPECT_EQ(command(8, id, word, buf8{3u << 28, 3, {}}, 4), -10);
    EXPECT_EQ(command(9, id, word, buf8{3u << 28, 3, {}}, 4), -9);
    EXPECT_EQ(command(8, id, word, buf8{3u << 28, 8, {}}, -1), -6);
    EXPECT_EQ(log.count("Invalid length to write."), 1);
    EXPECT_EQ(command(8, 0xFFFFFF, word, buf8{3u << 28, 8, {}}, 4), -6);
    EXPECT_EQ(log.count("Invalid thread id or buffer argument!"), 1);
    // Memory the target does not map is a failure, never a success.
    EXPECT_EQ(command(8, id, 0x10, buf8{3u << 28, 8, {}}, 2), -6);
    // Reading an unmapped address fails with -6 but writing to one with -2.
    EXPECT_EQ(command(9, id, 0x10, buf8{3u << 28, 8, {}}, 4), -2);
    // An unknown opcode is logged and still answers 0, so the result alone does not show that
    // nothing was done.
    EXPECT_EQ(command(77, id, 0, buf8{}, 0), 0);
    EXPECT_EQ(log.count("Unimplemented debug command opcode 77"), 1);
    EXPECT_EQ(as_int(guest.call(epoc::debug_command_execute, 0x10, 0, 0, 0)), -6);

    // Opcode 14 prints a 16-bit descriptor.
    const std::u16string text = u"hi there";
    std::vector<std::uint32_t> record(1 + 4);
    // One word of type and length, then eight 16-bit characters in four words. The size alone
    // leaves the type bits 0, for text that follows the header directly.
    record[0] = static_cast<std::uint32_t>(text.size());
    std::memcpy(record.data() + 1, text.data(), text.size() * 2);
    const std::uint32_t print = guest.put(record.data(), static_cast<std::uint32_t>(record.size() * 4));
    EXPECT_EQ(command(14, 0, print, buf8{}, 0), 0);
    EXPECT_EQ(log.count("hi there"), 1);
    EXPECT_EQ(command(14, 0, 0x10, buf8{}, 0), -6);
    // Other characters arrive as UTF-8; a lone surrogate as the replacement character.
    const std::uint32_t accented[] = {3, 0x00FC0047, 0xD800};
    // Three characters: the low half of 0x00FC0047 is G and the high half is 0xFC, then comes
    // 0xD800 without its partner.
    EXPECT_EQ(command(14, 0, guest.put(accented, sizeof(accented)), buf8{}, 0), 0);
    EXPECT_EQ(log.count("G\u00fc\ufffd"), 1);
    // A text whose data cannot be reached prints nothing; with the class above trace nothing is read.
    const std::uint32_t pointing_nowhere[] = {(1u << 28) | 4, 0x10};
    // Type 1 is a descriptor with a pointer, here four characters at the unmapped address 0x10.
    // The call still answers 0.
    EXPECT_EQ(command(14, 0, guest.put(pointing_nowhere, sizeof(pointing_nowhere)), buf8{}, 0), 0);
    log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::emulated_stdout), log::level_debug);
    EXPECT_EQ(command(14, 0, print, buf8{}, 0), 0);
    // Still the one line from the first print, although the call has just been repeated.
    EXPECT_EQ(log.count("hi there"), 1);
}

TEST_F(system_calls_test, raw_events_go_to_the_dispatcher_and_prints_to_the_log) {
    std::vector<std::uint32_t> events;
    guest.kern()->register_raw_event_callback([&](process *pr, std::uint32_t address) {
        EXPECT_EQ(pr, guest.pr);
        // Takes down the guest address itself, so the comparison below also shows that the second
        // call was not dispatched.
        events.push_back(address);
    });
    const std::uint32_t event = guest.alloc(16);
    guest.call(epoc::add_event, event);
    test::captured_log log;
    // The address is not 0 but unmapped, and is handled as null: it is logged and the callback
    // does not run.
    guest.call(epoc::add_event, 0x10);
    EXPECT_EQ(events, std::vector<std::uint32_t>{event});
    EXPECT_EQ(log.count("Event to add is null, ignored"), 1);

    guest.call(epoc::debug_print, guest.put_desc8("guest says hello"), 0);
    EXPECT_EQ(log.count("[Emulated.Stdout]: guest says hello"), 1);
}
