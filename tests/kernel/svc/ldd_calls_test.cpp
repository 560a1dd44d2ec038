// The logical device calls: an explicit load is refused, a factory is
// released by its name in any case, and controls and requests reach a
// channel in each generation's argument order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ldd.h"
#include "kernel/svc/ldd_calls.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

// Records every control and request, answering controls with the opcode plus 100.
struct recording_channel : ldd::channel {
    // One log for both kinds of call, so the order between controls and requests is kept; request
    // tells them apart, and status stays 0 for a control, which has no status address.
    struct call {
        bool request;
        std::int32_t opcode;
        std::uint32_t a1;
        std::uint32_t a2;
        std::uint32_t status;
        kernel::thread *caller;
    };
    explicit recording_channel(kernel_system *kern) : channel(kern, nullptr, 0) {}

    // The answer depends on the opcode, so one return value checks two things: opcode 5 must come
    // back to the guest as 105, which shows that the opcode arrived and that the channel's result
    // is passed on.
    std::int32_t do_control(kernel::thread *caller, std::int32_t opcode, std::uint32_t a1, std::uint32_t a2) override {
        calls.push_back({false, opcode, a1, a2, 0, caller});
        return opcode + 100;
    }
    // The status address and the calling thread come out of the notify info here, not as separate
    // parameters. The fixed answer 7 can't be mistaken for a control's answer in this test, where
    // those are 105 and 102.
    std::int32_t do_request(epoc::notify_info request, std::int32_t opcode, std::uint32_t a1,
        std::uint32_t a2) override {
        calls.push_back({true, opcode, a1, a2, request.sts, request.requester});
        return 7;
    }
    std::vector<call> calls;
};

struct named_factory : ldd::factory {
    named_factory(kernel_system *kern, const std::string &name) : factory(kern, nullptr), device(name) {}
    // The object gets its name only here, so a test has to call install before it can free the
    // factory by name.
    void install() override { rename(device); }
    // No channel is made through the factory; the channel test creates its recording_channel in
    // the kernel directly.
    std::unique_ptr<ldd::channel> create(std::uint32_t) override { return nullptr; }
    std::string device;
};

}  // namespace

TEST(ldd_calls, a_factory_is_freed_by_its_name_in_any_case) {
    test::svc_machine guest;
    EXPECT_EQ(as_int(guest.call(epoc::logical_device_load, 0x1234)), -5);
    auto *ecomm = guest.kern()->create<named_factory>("EComm");
    ecomm->install();
    // With these two references the first free answers 0 and leaves the factory listed; the second
    // answers 1 and the factory is gone.
    ecomm->add_ref();
    ecomm->add_ref();
    // Asks the kernel again at each use, so every check sees the state after the call before it.
    const auto listed = [&] { return guest.kern()->objects_of(object_type::logical_device).size(); };
    EXPECT_EQ(guest.call(epoc::logical_device_free, guest.put_desc8("ecomm")), 0u);
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(guest.call(epoc::logical_device_free, guest.put_desc8("ECOMM")), 1u);
    EXPECT_EQ(listed(), 0u);
    // The same spelling that install used now finds nothing and gives -1, while an address without
    // a readable descriptor gives -6.
    EXPECT_EQ(as_int(guest.call(epoc::logical_device_free, guest.put_desc8("EComm"))), -1);
    EXPECT_EQ(as_int(guest.call(epoc::logical_device_free, 0x10)), -6);
}

TEST(ldd_calls, controls_and_requests_reach_the_channel_in_each_argument_order) {
    test::svc_machine guest;
    auto *ch = guest.kern()->create<recording_channel>();
    const std::uint32_t handle = guest.kern()->add_handle(ch, owner_process);
    // A request gets its two arguments through the address of this pair, a control gets them as
    // plain values; the channel must see 0xA1 and 0xA2 themselves, not the address.
    const std::uint32_t words[2] = {0xA1, 0xA2};
    const std::uint32_t pair = guest.put(words, sizeof(words));
    const std::uint32_t status = guest.alloc(8);

    EXPECT_EQ(guest.call(epoc::logical_channel_request, handle, 5, 0x11, 0x22), 105u);
    // A negative opcode makes the call a request, and the channel sees its bitwise complement: -1
    // arrives as 0 and -3 as 2. The 5 above is not negative and goes through as a control.
    EXPECT_EQ(guest.call(epoc::logical_channel_request, handle, static_cast<std::uint32_t>(-1), status, pair), 7u);
    EXPECT_EQ(guest.call(epoc::logical_channel_request, handle, static_cast<std::uint32_t>(-3), status, pair), 7u);
    // The EKA1 calls take the handle last and the opcode first, and have one call for each kind,
    // so opcodes 2 and 4 arrive unchanged.
    EXPECT_EQ(guest.call(epoc::logical_channel_do_control_eka1, 2, 0x33, 0x44, handle), 102u);
    EXPECT_EQ(guest.call(epoc::logical_channel_do_request_eka1, 4, status, pair, handle), 7u);
    const std::vector<recording_channel::call> expected = {
        {false, 5, 0x11, 0x22, 0, guest.thr},
        {true, 0, 0xA1, 0xA2, status, guest.thr},
        {true, 2, 0xA1, 0xA2, status, guest.thr},
        {false, 2, 0x33, 0x44, 0, guest.thr},
        {true, 4, 0xA1, 0xA2, status, guest.thr},
    };
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(ch->calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ch->calls[i].request, expected[i].request);
        EXPECT_EQ(ch->calls[i].opcode, expected[i].opcode);
        EXPECT_EQ(ch->calls[i].a1, expected[i].a1);
        EXPECT_EQ(ch->calls[i].a2, expected[i].a2);
        EXPECT_EQ(ch->calls[i].status, expected[i].status);
        EXPECT_EQ(ch->calls[i].caller, expected[i].caller);
    }

    // Not a channel: -1; argument words that are not there reach no channel.
    const std::uint32_t thread_handle = 0xFFFF8001;
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_do_control_eka1, 2, 0, 0, thread_handle)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_request, thread_handle, 1, 0, 0)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_request, thread_handle, static_cast<std::uint32_t>(-1), status,
                  pair)),
        -1);
    EXPECT_EQ(as_int(guest.call(epoc::logical_channel_do_request_eka1, 4, status, 0x10, handle)), -6);
    // The refused calls added no record, so the log still holds just the five from above.
    EXPECT_EQ(ch->calls.size(), expected.size());
}
