// The native API's edge cases: memory of the current process and of a chosen one at the edge of
// a mapping (a range reaching an unmapped page moves no byte), the register and argument
// indexes, the process list, and the IPC hooks with a host server.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kernel/session.h"
#include "kernel/svc/ipc_calls.h"
#include "scripting/native_api.h"
#include "scripting_fixture.h"
#include "support/test_host_server.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

struct api_machine {
    explicit api_machine(const std::string &name)
        : s(name) {
        pr = s.make_process("api", 0x111);
        thr = s.make_current(pr);
        // One page of data; the page after it is not mapped.
        data = make_guest_data(s.kern(), pr, 0x1000);
        end = data + 0x1000;
        EXPECT_EQ(pr->translate_address(end), nullptr);
        std::uint8_t *host = pr->translate_address(data, 0x1000);
        for (std::uint32_t i = 0; i < 0x1000; i++) {
            host[i] = static_cast<std::uint8_t>(i);
        }
    }

    std::uint8_t byte(std::uint32_t address) { return *pr->translate_address(address); }

    script_machine s;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0;
    std::uint32_t end = 0;
};

}  // namespace

TEST(script_native_api, current_process_memory_at_the_edge_of_a_mapping) {
    api_machine a("api_current_memory");
    // Reads: in range, unaligned, and reaching the unmapped page (0, as an unmapped address).
    EXPECT_EQ(scripting::read_u8(a.data + 0x10), 0x10);
    EXPECT_EQ(scripting::read_u16(a.data + 0x11), 0x1211);
    EXPECT_EQ(scripting::read_u32(a.data + 0x13), 0x16151413u);
    EXPECT_EQ(scripting::read_word(a.data + 0xFFC), 0xFFFEFDFCu);
    EXPECT_EQ(scripting::read_u32(a.data + 0xFFE), 0u);
    EXPECT_EQ(scripting::read_u16(a.end - 1), 0u);
    EXPECT_EQ(scripting::read_u8(a.end), 0u);

    struct write_case {
        std::uint32_t offset;
        int size;
        std::int32_t result;
    };
    const write_case cases[] = {
        {0x20, 1, 1}, {0x21, 2, 1}, {0x23, 4, 1}, {0x31, 8, 1},
        {0xFFF, 2, 0}, {0xFFE, 4, 0}, {0xFFC, 8, 0}, {0x1000, 1, 0},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.offset);
        const std::uint8_t before = c.offset < 0x1000 ? a.byte(a.data + c.offset) : 0;
        std::int32_t result = -1;
        switch (c.size) {
        case 1: result = scripting::write_u8(a.data + c.offset, 0xAA); break;
        case 2: result = scripting::write_u16(a.data + c.offset, 0xAAAA); break;
        case 4: result = scripting::write_u32(a.data + c.offset, 0xAAAAAAAA); break;
        default: result = scripting::write_u64(a.data + c.offset, 0xAAAAAAAAAAAAAAAAull); break;
        }
        EXPECT_EQ(result, c.result);
        if (c.offset < 0x1000) {
            EXPECT_EQ(a.byte(a.data + c.offset), c.result ? 0xAA : before);
        }
    }
}

TEST(script_native_api, process_ranges_move_all_their_bytes_or_none) {
    api_machine a("api_process_ranges");
    scripting::process pr(a.pr);
    EXPECT_EQ(pr.read_u64(a.data + 0xFF8), 0xFFFEFDFCFBFAF9F8ull);
    EXPECT_THROW(pr.read_u32(a.data + 0xFFE), std::runtime_error);
    EXPECT_THROW(scripting::process_read_u8(&pr, a.end), std::runtime_error);

    std::uint8_t *inside = scripting::process_read_bytes(&pr, a.data + 0xF00, 0x100);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside[0xFF], 0xFF);
    delete[] inside;
    EXPECT_EQ(scripting::process_read_bytes(&pr, a.data + 0xF00, 0x101), nullptr);

    const std::vector<std::uint8_t> ones(0x200, 1);
    EXPECT_EQ(scripting::process_write_bytes(&pr, a.data + 0xF00, ones.data(), 0x200), 0);
    EXPECT_EQ(a.byte(a.data + 0xF00), 0x00);
    EXPECT_EQ(a.byte(a.data + 0xFFF), 0xFF);
    EXPECT_EQ(scripting::process_write_bytes(&pr, a.data + 0xE00, ones.data(), 0x200), 1);
    EXPECT_EQ(a.byte(a.data + 0xFFF), 1);

    EXPECT_THROW(pr.write_memory(a.data + 0xFFE, "abcd"), std::runtime_error);
    EXPECT_EQ(a.byte(a.data + 0xFFE), 1);
    pr.write_memory(a.data + 0x40, "abcd");
    EXPECT_EQ(a.byte(a.data + 0x43), 'd');
}

TEST(script_native_api, indexes_and_lists) {
    api_machine a("api_indexes");
    a.thr->get_context().gpr[0] = 0x1234;
    a.thr->get_context().gpr[15] = 0x8000;
    scripting::thread thr(a.thr);
    EXPECT_EQ(thr.get_register(16), 0xFFFFFFFFu);
    EXPECT_EQ(thr.get_register(256), 0x1234u);
    EXPECT_EQ(scripting::thread_get_register(&thr, 15), 0x8000u);

    kernel::ipc_msg msg(a.thr);
    msg.args = kernel::ipc_arg(1, 2, 3, 4, 0x55);
    scripting::ipc_message wrapped(&msg);
    EXPECT_EQ(wrapped.arg(3), 4u);
    EXPECT_EQ(wrapped.arg(4), 0u);
    EXPECT_EQ(scripting::ipc_message_arg(&wrapped, -1), 0u);
    EXPECT_EQ(wrapped.arg_flags(), 0x55);

    EXPECT_EQ(scripting::get_process_list(nullptr), 0xFFFFFFFFu);
    scripting::process **list = nullptr;
    const std::uint32_t count = scripting::get_process_list(&list);
    ASSERT_EQ(count, a.s.kern().objects_of(kernel::object_type::process).size());
    EXPECT_EQ(list[count - 1]->pr, a.pr);
    for (std::uint32_t i = 0; i < count; i++) {
        scripting::free_process(list[i]);
    }
    delete[] list;

    scripting::process *current = scripting::current_process();
    char *name = scripting::process_name(current);
    EXPECT_EQ(std::string(name), a.pr->name());
    delete[] name;
    scripting::free_process(current);
    EXPECT_EQ(scripting::get_session(0x1234), nullptr);
}

namespace {

struct seen_send {
    int args[4];
    int flags;
    std::uint32_t status;
    kernel::thread *sender;
};
std::vector<seen_send> sends;
std::vector<std::pair<int, std::uint32_t>> completions;

void on_send(int a0, int a1, int a2, int a3, int flags, std::uint32_t status, scripting::thread *sender) {
    sends.push_back({{a0, a1, a2, a3}, flags, status, sender->thr});
    scripting::free_thread(sender);
}
void on_complete(scripting::ipc_message *msg) {
    completions.emplace_back(msg->function(), msg->arg(0));
    scripting::free_ipc_message(msg);
}
void never(int, int, int, int, int, std::uint32_t, scripting::thread *) { ADD_FAILURE() << "point 1 ran"; }

}  // namespace

TEST(script_ipc_hooks, see_the_send_and_the_completed_message_of_a_host_server) {
    api_machine a("api_ipc");
    sends.clear();
    completions.clear();
    a.s.m->register_kernel_hooks();
    ASSERT_GT(a.s.m->register_ipc("echo", 7, 0, reinterpret_cast<manager::native_entry>(on_send)), 0);
    a.s.m->register_ipc("echo", 7, 2, reinterpret_cast<manager::native_entry>(on_complete));
    a.s.m->register_ipc("echo", 7, 1, reinterpret_cast<manager::native_entry>(never));
    a.s.m->register_ipc("echo", 8, 0, reinterpret_cast<manager::native_entry>(never));
    a.s.m->set_current_module(nullptr);

    auto *svr = a.s.kern().create<test_host_server>();
    svr->hold = true;
    auto *ss = a.s.kern().create<service::session>(svr, 4);
    const std::uint32_t handle = a.s.kern().add_handle(ss, kernel::owner_process);
    std::unique_ptr<scripting::session> found(scripting::get_session(static_cast<int>(handle)));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->server()->name(), "echo");
    arm::core *cpu = a.s.cpu();
    cpu->set_reg(1, 7);
    cpu->set_reg(2, 0x42);
    cpu->set_reg(3, a.data);
    EXPECT_EQ(a.s.calls->send(false, handle), 0);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].args[0], 0x42);
    EXPECT_EQ(sends[0].status, a.data);
    EXPECT_EQ(sends[0].sender, a.thr);

    ASSERT_EQ(svr->held.size(), 1u);
    EXPECT_TRUE(completions.empty());
    epoc::message_complete(&a.s.kern(), static_cast<std::int32_t>(svr->held[0]->id), 0);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], std::make_pair(7, 0x42u));
}
