// The HAL, memory card, comms, keyboard and old camera channels.

#include <gtest/gtest.h>

#include "config/state.h"
#include "fake_system_port.h"
#include "kernel/error_codes.h"
#include "ldd/ecomm/ecomm.h"
#include "ldd/ekeyb/ekeyb.h"
#include "ldd/hal/hal.h"
#include "ldd/mmcif/mmcif.h"
#include "ldd/oldcamera/oldcamera.h"
#include "support/captured_log.h"

using namespace ulmaro;

namespace {

// The channel gets raw pointers to the kernel and to the port, so each test declares `sys` before
// its channels, which are then destroyed first.
template <typename Channel>
std::unique_ptr<Channel> open(test::fake_system_port &sys) {
    return std::make_unique<Channel>(sys.machine.kern.get(), &sys, 0);
}

// Stands for a bad client pointer that is not null, so a plain null check would not catch it.
constexpr std::uint32_t unmapped = 0x10;

}  // namespace

TEST(hal_channel, get_goes_to_the_hal_and_set_is_refused) {
    test::fake_system_port sys;
    test::driver_client client(sys.machine);
    auto hal = open<ldd::hal_channel>(sys);
    test::captured_log log;

    sys.hal_result = 7;
    // The word is input and output at once: the HAL is handed the 3 found here, and its answer
    // then overwrites it.
    client.write<std::int32_t>(client.base, 3);
    EXPECT_EQ(hal->do_control(client.thr, 7, 0xC00002, client.base), 7);
    ASSERT_EQ(sys.hal_calls.size(), 1u);
    EXPECT_EQ(sys.hal_calls[0].category, 0xC00002u);
    EXPECT_EQ(sys.hal_calls[0].a1_value, 3);
    EXPECT_EQ(client.read<std::int32_t>(client.base), sys.hal_written);

    // The pointer is checked before the HAL is asked, so the call count below stays at 1.
    EXPECT_EQ(hal->do_control(client.thr, 7, 0xC00002, unmapped), -6);
    EXPECT_EQ(log.count("HAL get destination data pointer is invalid!"), 1);
    EXPECT_EQ(sys.hal_calls.size(), 1u);

    // Opcode 6 is the set and 9 is unknown. Both only log and return 0, so a guest sees no error
    // from either.
    EXPECT_EQ(hal->do_control(client.thr, 6, 1, client.base), 0);
    EXPECT_EQ(log.count("HAL set data is currently unsupported on the emulator!"), 1);
    EXPECT_EQ(hal->do_control(client.thr, 9, 0, 0), 0);
    EXPECT_EQ(log.count("Unimplemented control opcode 9"), 1);
    EXPECT_EQ(sys.hal_calls.size(), 1u);
}

TEST(hal_channel, a_record_answer_stays_within_what_the_caller_mapped) {
    test::fake_system_port sys;
    test::driver_client client(sys.machine);
    auto hal = open<ldd::hal_channel>(sys);

    // A word in the last four bytes of the caller's only page: an 80-byte answer must not
    // reach the page after it, and the word itself gets the answer's first four bytes.
    sys.hal_answer_bytes = 80;
    // The page ends at offset 0x1000. Eighty bytes from 0xFFC would run to 0x104C, 76 bytes past
    // it.
    const std::uint32_t last_word = client.base + 0xFFC;
    client.write<std::int32_t>(last_word, 3);
    EXPECT_EQ(hal->do_control(client.thr, 7, 0, last_word), 0);
    EXPECT_EQ(client.read<std::int32_t>(last_word), sys.hal_written);

    // A modifiable descriptor is handed over in place: the HAL sees its header.
    client.write<std::uint32_t>(client.base, (3u << 28) | 0);
    // The descriptor header is two words: type 3 in the top four bits with length 0, then the
    // maximum length 80.
    client.write<std::uint32_t>(client.base + 4, 80);
    sys.hal_answer_bytes = 4;
    EXPECT_EQ(hal->do_control(client.thr, 7, 0, client.base), 0);
    // The value seen is the header word 0x30000000, so the HAL got the address of the descriptor
    // and not that of its data.
    EXPECT_EQ(sys.hal_calls.back().a1_value, static_cast<std::int32_t>(3u << 28));
}

TEST(mmc_id, parts_of_the_configured_text) {
    // Parts are read as hexadecimal and keep their low 32 bits, so 123456789 gives 0x23456789. A
    // part with any other character counts as 0 as a whole: 2G gives 0, not 2. The warning depends
    // on the number of parts, not on whether they are readable.
    const struct {
        const char *text;
        std::uint32_t words[4];
        bool warns;
    } cases[] = {
        {"00000000-00000000-00000000-00000000", {0, 0, 0, 0}, false},
        {"12345678-9abcdef0-ABCDEF01-1", {0x12345678, 0x9ABCDEF0, 0xABCDEF01, 1}, false},
        // Three parts: the fourth word keeps what it held.
        {"1-2-3", {1, 2, 3, 0xEEEEEEEE}, true},
        {"1-2G-3-4", {1, 0, 3, 4}, false},
        {"123456789-0-0-0", {0x23456789, 0, 0, 0}, false},
        // The configuration's split drops empty parts.
        {"1--3-4", {1, 3, 4, 0xEEEEEEEE}, true},
        {"1-2-3-4-5", {1, 2, 3, 4}, true},
        {"x", {0, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        config::state conf;
        conf.mmc_id = c.text;
        // The filler differs from 0, which an unreadable part gives, so a word that was never
        // written can be told from one parsed as 0.
        ldd::mmc_card_id record{{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}, 0xEEEEEEEE};
        test::captured_log log;
        ldd::parse_mmc_id(conf, record);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(record.numbers[i], c.words[i]) << i;
        }
        EXPECT_EQ(log.count("Config's MMC ID does not have full 4 code numbers!"), c.warns ? 1 : 0);
    }
}

TEST(mmcif_channel, card_identification_on_eka1_only) {
    for (epocver version : {epoc6, epoc94}) {
        SCOPED_TRACE(version);
        test::fake_system_port sys(version);
        sys.machine.conf.mmc_id = "1-2-3";
        test::driver_client client(sys.machine);
        auto mmc = open<ldd::mmcif_channel>(sys);
        // On EKA1 the nines become 1, 2, 3, 9 with reserved cleared to 0: the missing fourth part
        // leaves the client's own value in place. On EKA2 all five words must come back untouched.
        const ldd::mmc_card_id filled{{9, 9, 9, 9}, 9};
        client.write(client.base, filled);
        EXPECT_EQ(mmc->do_control(client.thr, 6, client.base, 0), 0);
        const auto record = client.read<ldd::mmc_card_id>(client.base);
        if (version == epoc6) {
            EXPECT_EQ(record.numbers[0], 1u);
            EXPECT_EQ(record.numbers[2], 3u);
            EXPECT_EQ(record.numbers[3], 9u);
            EXPECT_EQ(record.reserved, 0u);
        } else {
            EXPECT_EQ(std::memcmp(&record, &filled, sizeof(record)), 0);
        }
        // Unlike the HAL channel's -6, a bad pointer here still returns 0.
        EXPECT_EQ(mmc->do_control(client.thr, 6, unmapped, 0), 0);
        EXPECT_EQ(mmc->do_control(client.thr, 4, 1, 0), 0);
    }
}

TEST(simple_channels, requests_they_do_not_know_are_answered_at_once) {
    // An EKA1 version is needed for the last check, as the old camera channel logs unknown
    // controls there but not on EKA2.
    test::fake_system_port sys(epoc6);
    test::driver_client client(sys.machine);
    test::captured_log log;
    std::vector<std::unique_ptr<ldd::channel>> silent;
    silent.push_back(open<ldd::hal_channel>(sys));
    silent.push_back(open<ldd::mmcif_channel>(sys));
    silent.push_back(open<ldd::ecomm_channel>(sys));
    silent.push_back(open<ldd::ekeyb_channel>(sys));
    for (auto &ch : silent) {
        // The call itself returns 0; the refusal reaches the client only through the request
        // status.
        EXPECT_EQ(ch->do_request(client.request(), 3, 0, 0), 0);
        EXPECT_EQ(client.status(), epoc::error_not_supported);
        EXPECT_EQ(ch->do_control(client.thr, 3, 0, 0), 0);
    }
    // The HAL, memory card and comms channels share this text, one line each. The keyboard channel
    // words its own.
    EXPECT_EQ(log.count("Unimplemented request opcode 3"), 3);
    EXPECT_EQ(log.count("Unimplemented ekeyb request opcode 3"), 1);
    EXPECT_EQ(log.count("Unimplemented ekeyb control opcode 3"), 1);
    // One completion for each of the four requests; the controls complete nothing.
    EXPECT_EQ(client.thr->request_count(), 4);

    auto camera = open<ldd::old_camera_channel>(sys);
    // The camera also completes an unknown request at once, but with status 0 instead of an error.
    EXPECT_EQ(camera->do_request(client.request(), 5, 0, 0), 0);
    EXPECT_EQ(client.status(), 0);
    EXPECT_EQ(client.thr->request_count(), 5);
    EXPECT_EQ(camera->do_control(client.thr, 2, 0, 0), 0);
    EXPECT_EQ(log.count("Unimplemented old camera control opcode 2"), 1);
}

TEST(old_camera_channel, controls_are_silent_on_eka2) {
    test::fake_system_port sys(epoc94);
    test::driver_client client(sys.machine);
    auto camera = open<ldd::old_camera_channel>(sys);
    test::captured_log log;
    // The same call as on EKA1 with the same result; only the log line is absent.
    EXPECT_EQ(camera->do_control(client.thr, 2, 0, 0), 0);
    EXPECT_EQ(log.count("old camera control"), 0);
}
