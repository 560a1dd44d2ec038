// The stub's commands on a real kernel, memory system and core, driven by a client on a
// loopback socket the way a debugger drives it: one packet, one poll, one reply.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "gdbstub/gdbstub.h"
#include "kernel/codeseg.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

namespace ulmaro {
namespace {

// A code segment placed at a chosen run address, as the loader reports a load.
struct placed_codeseg final : kernel::codeseg {
    placed_codeseg(kernel_system *kern, const std::string &name, std::uint32_t base, std::uint32_t size)
        : codeseg(kern, name, info_of(size))
        , base(base) {}
    // Static because the constructor calls it for the base class's argument, before this object's
    // own members exist.
    static kernel::codeseg_create_info info_of(std::uint32_t size) {
        kernel::codeseg_create_info info;
        info.code_size = size;
        info.code_load_addr = 0x70000000;
        return info;
    }
    // The same address is given for every process and the host pointer argument is left alone, so
    // a test can report one range as loaded in two different processes.
    std::uint32_t get_code_run_addr(kernel::process *, std::uint8_t **) override { return base; }
    std::uint32_t base;
};

// The checksum is the sum of the payload's bytes modulo 256, as two lowercase hex digits: "OK" is
// 0x4F + 0x4B = 0x9A, so the frame is "$OK#9a". Bytes are added as unsigned char, so those from
// 0x80 up do not count as negative.
std::string frame(const std::string &payload) {
    unsigned sum = 0;
    for (const unsigned char c : payload) {
        sum += c;
    }
    // Holds '#', two digits and the closing zero.
    char tail[4];
    std::snprintf(tail, sizeof(tail), "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}

class stub_test : public ::testing::Test {
protected:
    void SetUp() override {
        pr = machine.make_process();
        data = machine.make_data(pr, 0x1000);
        // Port 0 lets the system choose a free port, so runs side by side do not collide;
        // listening_port() then tells the client where to connect. The port is set before the
        // server is switched on.
        stub.set_server_port(0);
        stub.init(machine.kern.get(), nullptr);
        stub.toggle_server(true);
        ASSERT_NE(stub.listening_port(), 0);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(stub.listening_port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);
        // connect() can return before the stub has accepted, since the system queues the
        // connection. Polling the stub lets it accept; 1000 tries with a millisecond between them
        // bound the wait at a little over a second.
        for (int i = 0; i < 1000 && !stub.is_connected(); i++) {
            stub.handle_packet();
            ::usleep(1000);
        }
        ASSERT_TRUE(stub.is_connected());
    }
    void TearDown() override {
        // -1 means there is nothing to close: either no socket was made or the test closed it
        // itself. A test that closes the client must set it to -1, or the descriptor would be
        // closed twice.
        if (client != -1) {
            ::close(client);
        }
    }

    // The assertion lives in a void helper, so a failed send ends this helper but not the test
    // that called it.
    void send_raw(const std::string &bytes) { ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

    // What the client has received: up to a whole reply frame, waiting up to a second for it;
    // without one, what came within the wait.
    std::string received(int wait_ms = 1000) {
        std::string got;
        pollfd p{client, POLLIN, 0};
        const auto complete = [&got] {
            // A frame is whole once '#' and two checksum digits follow the '$'. A lone '+' or '-'
            // never counts as whole, so the call then lasts the full wait; tests that expect no
            // frame pass a short one.
            const std::size_t hash = got.find('#', got.find('$'));
            return got.find('$') != std::string::npos && hash != std::string::npos && got.size() >= hash + 3;
        };
        // The wait starts anew for each poll, so a reply arriving in pieces may take longer than
        // wait_ms in total.
        while (!complete() && ::poll(&p, 1, wait_ms) > 0) {
            char buffer[20000];
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            // On a closed or failed socket poll() keeps reporting it ready, so without this exit
            // the loop would spin.
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Sends one packet, lets the stub serve it, and returns the reply's text ('+' and the
    // framing checked and taken off).
    std::string exchange(const std::string &payload) {
        send_raw(frame(payload));
        stub.handle_packet();
        const std::string got = received();
        // Five characters is the shortest answer, "+$#00" for an empty reply. ADD_FAILURE is used
        // because the ASSERT macros need a function returning void.
        if (got.size() < 5 || got[0] != '+' || got[1] != '$') {
            ADD_FAILURE() << "no reply to " << payload << ": " << got;
            return got;
        }
        // The 5 characters dropped are '+' and '$' in front and '#' with its two digits behind.
        const std::string text = got.substr(2, got.size() - 5);
        // The checksum is tested by framing the text again and comparing the last three
        // characters.
        EXPECT_EQ(got.substr(got.size() - 3), frame(text).substr(frame(text).size() - 3)) << payload;
        return text;
    }

    kernel::thread *make_thread(const std::string &name) { return machine.make_thread(pr, name); }
    // Null for an address that is not mapped. A test writes through this pointer to set guest
    // memory without going through the stub.
    std::uint8_t *host(std::uint32_t address) { return pr->translate_address(address); }

    // Declared before the stub so that it is destroyed after it: the stub was given this machine's
    // kernel in SetUp.
    test::kernel_machine machine;
    gdbstub stub;
    kernel::process *pr = nullptr;
    std::uint32_t data = 0;
    int client = -1;
};

TEST_F(stub_test, registers_read_and_write_in_gdb_numbering) {
    kernel::thread *thr = make_thread("main");
    // A reference to the thread's own context: values set here are what the stub has to read, and
    // what 'P' and 'G' store is seen through it.
    arm::register_context &ctx = thr->get_context();
    ctx.gpr[3] = 0x12345678;
    ctx.cpsr = 0x600000D3;
    ctx.fpscr = 0x03000000;
    ctx.vfp[2] = 0x89ABCDEF;   // d1, low half
    ctx.vfp[3] = 0x01234567;

    // No thread is selected yet: zeros.
    EXPECT_EQ(exchange("g"), std::string(400, '0'));
    EXPECT_EQ(exchange("p3"), "00000000");
    EXPECT_EQ(exchange("Hg0"), "OK");

    // Register numbers are hex and values go lowest byte first: 0x12345678 is sent as 78563412.
    // p19 is register 25. d0 is 0x1a, so p1b is d1, made of vfp[3] above vfp[2]:
    // 0x0123456789ABCDEF is sent as efcdab8967452301.
    const struct {
        const char *request;
        const char *reply;
    } reads[] = {
        {"p3", "78563412"},
        {"p19", "d3000060"},   // cpsr
        {"p2a", "00000003"},   // fpscr
        {"p1b", "efcdab8967452301"},   // d1
        {"p10", "E01"},   // 16 to 24 are not served
        {"p18", "E01"},
        {"p2b", "E01"},
    };
    for (const auto &row : reads) {
        EXPECT_EQ(exchange(row.request), row.reply) << row.request;
    }

    const std::string all = exchange("g");
    // The 400 digits are 16 core registers of 8 (0 to 127), cpsr (128 to 135), sixteen doubles of
    // 16 (136 to 391) and fpscr (392 to 399). Registers 16 to 24 take no room, so d1 starts at 17
    // * 8 + 16 = 152.
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(all.substr(3 * 8, 8), "78563412");
    EXPECT_EQ(all.substr(16 * 8, 8), "d3000060");
    EXPECT_EQ(all.substr(17 * 8 + 16, 16), "efcdab8967452301");
    EXPECT_EQ(all.substr(392, 8), "00000003");

    EXPECT_EQ(exchange("P5=efbeadde"), "OK");
    EXPECT_EQ(ctx.gpr[5], 0xDEADBEEFu);
    EXPECT_EQ(exchange("P19=13000000"), "OK");
    EXPECT_EQ(ctx.cpsr, 0x13u);
    // A double is written with its low word first, so the first eight digits land in vfp[0] and
    // the rest in vfp[1].
    EXPECT_EQ(exchange("P1a=0100000002000000"), "OK");
    EXPECT_EQ(ctx.vfp[0], 1u);
    EXPECT_EQ(ctx.vfp[1], 2u);
    EXPECT_EQ(exchange("P10=00000000"), "E01");

    // 'G' takes the layout 'g' gives.
    std::string written = all;
    // Only r0's eight digits change. Reading back the same text shows that the other registers
    // survive a whole write.
    written.replace(0, 8, "44332211");
    EXPECT_EQ(exchange("G" + written), "OK");
    EXPECT_EQ(ctx.gpr[0], 0x11223344u);
    EXPECT_EQ(exchange("g"), written);
}

TEST_F(stub_test, thread_selection_and_liveness) {
    kernel::thread *first = make_thread("first");
    kernel::thread *second = make_thread("second");
    // Thread ids travel as bare hex, without a 0x prefix.
    const auto id = [](kernel::thread *thr) { return fmt::format("{:x}", thr->unique_id()); };

    // Without a current thread, "any thread" picks the lowest id; with one it keeps it.
    EXPECT_EQ(exchange("Hc-1"), "OK");
    EXPECT_EQ(stub.current_thread(), first);
    EXPECT_EQ(exchange("Hg" + id(second)), "OK");
    EXPECT_EQ(exchange("Hg0"), "OK");
    EXPECT_EQ(stub.current_thread(), second);
    EXPECT_EQ(exchange("Hc-1"), "OK");
    EXPECT_EQ(stub.current_thread(), second);
    // An unknown id is refused and leaves the selection as it was, for both operations.
    EXPECT_EQ(exchange("Hg7fff"), "E01");
    EXPECT_EQ(stub.current_thread(), second);
    EXPECT_EQ(exchange("Hc7fff"), "E01");
    EXPECT_EQ(stub.current_thread(), second);

    EXPECT_EQ(exchange("T" + id(second)), "OK");
    EXPECT_EQ(exchange("T7fff"), "E01");
    // 'T0' asks for thread 1, which the kernel's ids never reach here.
    EXPECT_EQ(exchange("T0"), machine.kern->get_by_uid<kernel::thread>(1) ? "OK" : "E01");

    // 'm' opens a part of the list and 'l' ends it, so the ids come in the first reply and the
    // follow-up request has nothing left to give.
    const std::string list = exchange("qfThreadInfo");
    EXPECT_EQ(list.substr(0, 1), "m");
    EXPECT_NE(list.find(id(first)), std::string::npos);
    EXPECT_NE(list.find(id(second)), std::string::npos);
    EXPECT_EQ(exchange("qsThreadInfo"), "l");
    const std::string doc = exchange("qXfer:threads:read::0,fff");
    // Here 'l' says the document ends within this reply, so the 0xfff characters asked for were
    // enough.
    EXPECT_EQ(doc.substr(0, 1), "l");
    EXPECT_NE(doc.find(R"(<thread id=")" + id(second) + R"(" name=")"), std::string::npos);
}

TEST_F(stub_test, an_empty_thread_list_answers_last) {
    // SetUp makes a process but no thread, so the list ends at once and "any thread" has none to
    // pick.
    EXPECT_EQ(exchange("qfThreadInfo"), "l");
    EXPECT_EQ(exchange("Hg0"), "E01");
}

TEST_F(stub_test, a_thread_list_longer_than_a_packet_comes_in_parts) {
    // Enough threads that their ids, comma-separated, overflow one reply.
    std::set<std::string> made;
    std::size_t length = 0;
    // Each id counts its digits and one comma. The extra 100 makes sure that the list cannot fit
    // in one reply.
    while (length <= gdbstub::max_reply_length + 100) {
        kernel::thread *thr = make_thread("t");
        ASSERT_NE(thr, nullptr);
        const std::string made_id = fmt::format("{:x}", thr->unique_id());
        made.insert(made_id);
        length += made_id.size() + 1;
    }
    EXPECT_EQ(exchange("Hg0"), "OK");
    std::set<std::string> listed;
    std::string reply = exchange("qfThreadInfo");
    int parts = 0;
    // The cap of 100 parts ends the loop if the stub never sends 'l'; the check on the last reply
    // then fails instead of the test hanging.
    while (!reply.empty() && reply[0] == 'm' && parts < 100) {
        ASSERT_LE(reply.size(), gdbstub::max_reply_length);
        std::size_t from = 1;
        while (from <= reply.size()) {
            // The min turns "no comma found" into the end of the text. For "m1a,1b" the loop takes
            // "1a" from 1 to 3, then "1b" from 4 to 6, and stops with from at 7.
            const std::size_t comma = std::min(reply.find(',', from), reply.size());
            listed.insert(reply.substr(from, comma - from));
            from = comma + 1;
        }
        parts++;
        reply = exchange("qsThreadInfo");
    }
    EXPECT_EQ(reply, "l");
    EXPECT_GE(parts, 2);
    // An id cut in two at the end of a part would be missing here. As listed is a set, this shows
    // that an id came, not that it came only once.
    for (const std::string &thread : made) {
        EXPECT_EQ(listed.count(thread), 1u) << thread;
    }
}

TEST_F(stub_test, a_thread_that_goes_away_is_never_reached) {
    kernel::thread *keeper = make_thread("keeper");
    kernel::thread *gone = make_thread("gone");
    EXPECT_EQ(exchange(fmt::format("Hg{:x}", gone->unique_id())), "OK");
    ASSERT_EQ(stub.current_thread(), gone);
    // A value other than zero, so that a read still served from the old context after the thread
    // is destroyed could not pass for the zeros expected then.
    gone->get_context().gpr[1] = 0x11111111;
    EXPECT_EQ(exchange("p1"), "11111111");

    // Destroyed, the thread is no longer the current one: reads answer zeros, writes store
    // nothing, and "any thread" picks one that exists.
    ASSERT_TRUE(machine.kern->destroy(gone));
    EXPECT_EQ(stub.current_thread(), nullptr);
    EXPECT_EQ(exchange("p1"), "00000000");
    EXPECT_EQ(exchange("P1=22222222"), "OK");
    EXPECT_EQ(exchange("g"), std::string(400, '0'));
    EXPECT_EQ(exchange("Hg0"), "OK");
    EXPECT_EQ(stub.current_thread(), keeper);
}

TEST_F(stub_test, memory_goes_page_by_page) {
    make_thread("main");
    EXPECT_EQ(exchange("Hg0"), "OK");
    std::uint8_t *page = host(data);
    ASSERT_NE(page, nullptr);
    // Byte i holds i * 7 modulo 256, so a reply shows where it was read from: offsets 1 to 4 give
    // 07 0e 15 1c, and offset 0xFFC, where 0xFFC * 7 = 0x6FE4, gives e4.
    for (int i = 0; i < 0x1000; i++) {
        page[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::uint32_t last = data + 0xFFC;
    const std::uint32_t past = data + 0x1000;
    // The rows that cross or lie past the end depend on this.
    ASSERT_EQ(pr->translate_address(past), nullptr) << "the page after the data must be unmapped";

    const struct {
        std::string request;
        std::string reply;
    } rows[] = {
        {fmt::format("m{:x},0", data), ""},
        {fmt::format("m{:x},4", data + 1), "070e151c"},
        // Across the end of the mapped page: the unmapped part reads as zeros.
        {fmt::format("m{:x},8", last), "e4ebf2f900000000"},
        {fmt::format("m{:x},4", past), "00000000"},
        {fmt::format("m{:x},1387", data), "E01"},   // 4,999 bytes
        // 'M' of a range that is partly unmapped writes nothing.
        {fmt::format("M{:x},8:0102030405060708", last), "E01"},
        {fmt::format("M{:x},4:aabbccdd", past), "E01"},
        {fmt::format("M{:x},4:aabb", data + 0x10), "OK"},   // missing bytes are zeros
    };
    for (const auto &row : rows) {
        EXPECT_EQ(exchange(row.request), row.reply) << row.request;
    }
    // The refused write would have put 01 here, so the old byte shows that the mapped half was not
    // written either.
    EXPECT_EQ(page[0xFFC], 0xE4);
    EXPECT_EQ(std::memcmp(page + 0x10, "\xaa\xbb\x00\x00", 4), 0);
    const std::string most = exchange(fmt::format("m{:x},1386", data));   // 4,998 bytes
    // Two digits a byte: 4,998 bytes make 9,996. It is an ASSERT because substr() below throws
    // when the text is shorter than the offset.
    ASSERT_EQ(most.size(), 9996u);
    EXPECT_EQ(most.substr(0, 4), "0007");
    // The first 0x1000 bytes are the mapped page, 8,192 digits; the other 1,804 digits lie past it
    // and read as zeros.
    EXPECT_EQ(most.substr(2 * 0x1000), std::string(9996 - 2 * 0x1000, '0'));
}

TEST_F(stub_test, breakpoints_write_their_patterns_and_restore_the_bytes) {
    make_thread("main");
    EXPECT_EQ(exchange("Hg0"), "OK");
    std::uint8_t *page = host(data);
    std::memcpy(page, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);

    // The last number is the breakpoint's kind: 4 for an ARM instruction, 2 for a Thumb one. Kind
    // 2 replaces two bytes, so 77 88 after it stay.
    EXPECT_EQ(exchange(fmt::format("Z0,{:x},4", data)), "OK");
    EXPECT_EQ(std::memcmp(page, "\x70\x00\x20\xe1", 4), 0);
    EXPECT_EQ(exchange(fmt::format("Z0,{:x},2", data + 4)), "OK");
    EXPECT_EQ(std::memcmp(page + 4, "\x00\xbe\x77\x88", 4), 0);
    // A second insertion keeps the first entry's saved bytes.
    EXPECT_EQ(exchange(fmt::format("Z0,{:x},4", data)), "OK");
    // One removal undoes both insertions. Had the second one saved memory again, it would have
    // saved the pattern, and this removal would leave the breakpoint in the code.
    EXPECT_EQ(exchange(fmt::format("z0,{:x},4", data)), "OK");
    EXPECT_EQ(exchange(fmt::format("z0,{:x},2", data + 4)), "OK");
    EXPECT_EQ(std::memcmp(page, "\x11\x22\x33\x44\x55\x66\x77\x88", 8), 0);
    EXPECT_TRUE(stub.execution_breakpoints().empty());

    // Kinds the saved bytes cannot hold, and types past 4, are refused.
    for (const char *row : {"Z0,%x,64", "Z0,%x,0", "Z1,%x,5", "Z5,%x,4", "z5,%x,4"}) {
        char request[64];
        std::snprintf(request, sizeof(request), row, data);
        EXPECT_EQ(exchange(request), "E01") << request;
    }
    // The refused requests must not have touched memory.
    EXPECT_EQ(std::memcmp(page, "\x11\x22\x33\x44", 4), 0);

    // An access watchpoint is one read and one write entry; nothing is written for either.
    EXPECT_EQ(exchange(fmt::format("Z4,{:x},4", data)), "OK");
    EXPECT_EQ(stub.read_watchpoints().count(data), 1u);
    EXPECT_EQ(stub.write_watchpoints().count(data), 1u);
    EXPECT_EQ(std::memcmp(page, "\x11\x22\x33\x44", 4), 0);
    EXPECT_EQ(exchange(fmt::format("z4,{:x},4", data)), "OK");
    EXPECT_TRUE(stub.read_watchpoints().empty());
    EXPECT_TRUE(stub.write_watchpoints().empty());
}

TEST_F(stub_test, a_pending_breakpoint_is_written_when_a_load_covers_it) {
    kernel::thread *thr = make_thread("main");
    std::uint8_t *page = host(data);
    std::memcpy(page + 0x100, "\x01\x02\x03\x04", 4);
    const std::uint32_t at = data + 0x100;

    // No thread: pending, memory untouched.
    EXPECT_EQ(exchange(fmt::format("Z0,{:x},4", at)), "OK");
    ASSERT_EQ(stub.execution_breakpoints().count(at), 1u);
    EXPECT_TRUE(stub.execution_breakpoints().at(at).pending);
    EXPECT_EQ(std::memcmp(page + 0x100, "\x01\x02\x03\x04", 4), 0);

    EXPECT_EQ(exchange(fmt::format("Hg{:x}", thr->unique_id())), "OK");
    kernel_system &kern = *machine.kern;
    // This segment ends at data + 0x80, short of the breakpoint at data + 0x100. The breakpoint
    // staying pending also shows that selecting a thread did not write it.
    auto *before = kern.create<placed_codeseg>("before", data, 0x80);
    kern.run_codeseg_loaded_callbacks("before", pr, before);
    EXPECT_TRUE(stub.execution_breakpoints().at(at).pending);
    // Another process's load does not write it either.
    kernel::process *other = machine.make_process("other");
    // The range covers the address, so only the process keeps the breakpoint from being written.
    auto *elsewhere = kern.create<placed_codeseg>("elsewhere", data, 0x200);
    kern.run_codeseg_loaded_callbacks("elsewhere", other, elsewhere);
    EXPECT_TRUE(stub.execution_breakpoints().at(at).pending);
    // A load whose range ends exactly at the address writes it.
    auto *ending = kern.create<placed_codeseg>("ending", data, 0x100);
    kern.run_codeseg_loaded_callbacks("ending", pr, ending);
    EXPECT_FALSE(stub.execution_breakpoints().at(at).pending);
    EXPECT_EQ(std::memcmp(page + 0x100, "\x70\x00\x20\xe1", 4), 0);
    // The original bytes must come back, so they have to be saved by the time the load writes the
    // pattern over them.
    EXPECT_EQ(exchange(fmt::format("z0,{:x},4", at)), "OK");
    EXPECT_EQ(std::memcmp(page + 0x100, "\x01\x02\x03\x04", 4), 0);
}

TEST_F(stub_test, a_dropped_connection_restores_the_code_and_lets_the_guest_run) {
    make_thread("main");
    EXPECT_EQ(exchange("Hg0"), "OK");
    std::uint8_t *page = host(data);
    std::memcpy(page, "\x11\x22\x33\x44", 4);
    EXPECT_EQ(exchange(fmt::format("Z0,{:x},4", data)), "OK");
    // A watchpoint beside the breakpoint, so the drop is seen to clear both kinds.
    EXPECT_EQ(exchange(fmt::format("Z2,{:x},4", data + 8)), "OK");
    ASSERT_EQ(std::memcmp(page, "\x70\x00\x20\xe1", 4), 0);
    // The guest has to be halted here for the later check that it runs again to mean anything.
    ASSERT_TRUE(stub.get_cpu_halted());

    ::close(client);
    // Keeps TearDown from closing the descriptor a second time.
    client = -1;
    // One poll must both notice the closed connection and undo everything the debugger set.
    stub.handle_packet();
    EXPECT_FALSE(stub.is_connected());
    EXPECT_FALSE(stub.get_cpu_halted());
    EXPECT_FALSE(stub.get_cpu_step());
    EXPECT_EQ(std::memcmp(page, "\x11\x22\x33\x44", 4), 0);
    EXPECT_TRUE(stub.execution_breakpoints().empty());
    EXPECT_TRUE(stub.write_watchpoints().empty());
}

TEST_F(stub_test, steps_and_continues_answer_only_at_the_stop) {
    kernel::thread *thr = make_thread("main");
    EXPECT_EQ(exchange(fmt::format("Hg{:x}", thr->unique_id())), "OK");
    // Sent raw because exchange() would take the missing reply frame for a failure: a resumed
    // guest is only acknowledged with '+'.
    send_raw(frame("c"));
    stub.handle_packet();
    EXPECT_EQ(received(100), "+");
    EXPECT_FALSE(stub.get_cpu_halted());

    send_raw(frame("s"));
    stub.handle_packet();
    EXPECT_EQ(received(100), "+");
    // While a step is due, both flags are set: the guest stays halted but for the one step.
    EXPECT_TRUE(stub.get_cpu_halted());
    EXPECT_TRUE(stub.get_cpu_step());
    // The slice after the poll steps; the next poll reports the stop.
    stub.handle_packet();
    EXPECT_FALSE(stub.get_cpu_step());
    const std::string stop = received();
    // Only the start is compared, as more fields follow the signal number; the thread is looked
    // for on its own.
    EXPECT_EQ(stop.substr(0, 4), "$T05") << stop;
    EXPECT_NE(stop.find(fmt::format("thread:{:x};", thr->unique_id())), std::string::npos) << stop;
}

TEST_F(stub_test, framing_of_replies_and_refused_packets) {
    // Made before the packets are sent, as the message counted at the end has to be logged while
    // it captures.
    test::captured_log log;
    EXPECT_EQ(exchange("qTStatus"), "T0");
    // An empty reply is the protocol's answer for an unsupported packet. The extra letter shows
    // that the whole name is matched, not just its start.
    EXPECT_EQ(exchange("qTStatusX"), "");
    EXPECT_EQ(exchange("D"), "");
    EXPECT_EQ(exchange("vCont;c"), "");
    EXPECT_EQ(exchange("vCont?"), "vCont;c");
    EXPECT_EQ(exchange("qSupported:multiprocess+"),
        "PacketSize=2000;qXfer:features:read+;qXfer:threads:read+;qXfer:libraries:read+");
    const std::string target = exchange("qXfer:features:read:target.xml:800,200");
    EXPECT_EQ(target.substr(0, 22), "l<?xml version=\"1.0\"?>");
    EXPECT_NE(target.find(R"(<reg name="cpsr" bitsize="32" regnum="25"/>)"), std::string::npos);
    // A zero length, a missing length and a missing offset are all refused with E00.
    EXPECT_EQ(exchange("qXfer:libraries:read::0,0"), "E00");
    EXPECT_EQ(exchange("qXfer:libraries:read::0,"), "E00");
    EXPECT_EQ(exchange("qXfer:libraries:read::,10"), "E00");
    EXPECT_EQ(exchange("qXfer:libraries:read::0,fff"), R"(l<?xml version="1.0"?><library-list version="1.0"></library-list>)");
    // The length is hex: 0x10 gives 16 characters of the document, and 'm' in place of 'l' says
    // more is left. An offset past the end gives a bare 'l'.
    EXPECT_EQ(exchange("qXfer:libraries:read::0,10"), R"(m<?xml version="1)");
    EXPECT_EQ(exchange("qXfer:libraries:read::1000,10"), "l");

    // A bad checksum and a break byte.
    send_raw("$qTStatus#00");
    stub.handle_packet();
    EXPECT_EQ(received(100), "-");
    send_raw("\x03");
    stub.handle_packet();
    // The break byte is not a packet, so no '+' comes before the stop reply. No thread was made in
    // this test, and the reply names none.
    EXPECT_EQ(received(), "$T05#b9");
    send_raw("-");
    stub.handle_packet();
    // A '-' from the client brings no resend; it is logged as an invalid byte (0x2d) and the
    // connection stays up.
    EXPECT_EQ(received(100), "");
    EXPECT_EQ(log.count("gdb: read invalid byte 2d"), 1);
    EXPECT_TRUE(stub.is_connected());
}

}  // namespace
}  // namespace ulmaro
