// The request context over a real kernel: descriptors of every kind in a
// client process whose data chunk is followed by an unmapped page, on an EKA1
// and an EKA2 kernel.

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/ipc.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;

namespace {

// EKA2 argument types.
constexpr int plain = 0;
constexpr int handle = 1;
// In these tests des8 and des16 go with the descriptors that can be written (kinds 2 to 4), desc8
// and desc16 with the constant ones (kinds 0 and 1).
constexpr int des8 = 4;
constexpr int des16 = 5;
constexpr int desc8 = 6;
constexpr int desc16 = 7;

// Start value for error outputs. It equals none of the error codes the tests expect, so finding it
// afterwards proves that the call left error_out alone.
constexpr std::int32_t untouched = 77;

// One client on a kernel of its own, with helpers that lay out descriptors in client memory and
// wrap them in messages. A context works on a message that the fixture owns, so it has to be
// destroyed before the fixture; the tests get this by declaring the fixture first.
struct context_fixture {
    explicit context_fixture(epocver version) : machine(version) {
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        // One committed page; the next page of the chunk is reserved but unmapped.
        data = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "descs", 0, 0x1000, 0x2000, 3,
            kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
        base = data->base(pr);
    }

    bool eka2() const { return machine.kern->is_eka2(); }

    // Hands out client addresses upwards from the start of the chunk and takes none back. Sizes
    // are rounded up to 8, so 28 bytes use (28 + 7) & ~7 = 32. Everything one fixture allocates
    // has to fit in the committed 0x1000 bytes.
    std::uint32_t alloc(std::uint32_t size) {
        const std::uint32_t at = base + used;
        used += (size + 7) & ~7u;
        return at;
    }
    void write(std::uint32_t address, const void *bytes, std::uint32_t size) {
        // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
        // test is marked as failed but runs on.
        ASSERT_TRUE(pr->get_memory().write(address, bytes, size));
    }
    // Reads client memory directly rather than through a context, so a test sees what really
    // arrived there.
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t value = 0;
        pr->get_memory().read_value(address, value);
        return value;
    }

    // A descriptor of the kind over `bytes`, with length and maximum in units.
    std::uint32_t descriptor(int kind, const void *bytes, std::uint32_t byte_count, std::uint32_t length,
        std::uint32_t max, std::uint32_t room) {
        // The kind sits in the top four bits and the length below it: kind 2 with length 5 gives
        // 0x20000005.
        const std::uint32_t info = length | (static_cast<std::uint32_t>(kind) << 28);
        // 12 bytes cover the longest header, three words. Kind 4 also needs a length word in front
        // of its data, which comes out of the 8 spare bytes both callers add to the room.
        const std::uint32_t d = alloc(12 + room);
        std::vector<std::uint32_t> header;
        std::uint32_t inline_at = 0;
        switch (kind) {
        case 0:
            // Kind 0 is a length word with the data right behind it, so it has no maximum.
            header = {info};
            inline_at = d + 4;
            break;
        case 1:
            // Kind 1 points at its data. The header is only two words, but the data still starts
            // at d + 12, leaving the word at d + 8 unused.
            header = {info, d + 12};
            inline_at = d + 12;
            break;
        case 2:
            // Kind 2 has a maximum as well as a pointer, so its data may grow in place up to that
            // maximum.
            header = {info, max, d + 12};
            inline_at = d + 12;
            break;
        case 3:
            // Kind 3 has a maximum but no pointer: the data follows the two header words.
            header = {info, max};
            inline_at = d + 8;
            break;
        case 4: {
            // Over a buffer whose header word comes first.
            header = {info, max, d + 12};
            // The pointer of kind 4 leads to this length word, not to the text, which starts 4
            // bytes later at d + 16. The length is therefore stored twice, here and in the
            // descriptor's first word.
            const std::uint32_t buffer_info = length;
            write(d + 12, &buffer_info, 4);
            inline_at = d + 16;
            break;
        }
        }
        write(d, header.data(), static_cast<std::uint32_t>(header.size() * 4));
        // An empty descriptor gets its header only, and its data area is left as it is.
        if (byte_count) {
            write(inline_at, bytes, byte_count);
        }
        return d;
    }
    // For kinds 0 and 1 the maximum given is replaced by the text's own length, which is why
    // callers can pass 0. The room covers the larger of text and maximum, so a later write up to
    // the maximum stays inside the allocation. With "hello" and 8 that is 10 bytes of text, length
    // 5 and 8 + 16 = 24 bytes of room.
    std::uint32_t text16(int kind, const std::u16string &text, std::uint32_t max) {
        const auto n = static_cast<std::uint32_t>(text.size());
        return descriptor(kind, text.data(), n * 2, n, kind < 2 ? n : max, 8 + 2 * std::max(n, max));
    }
    // Here a unit is one byte, so the byte count and the length are the same number. The length
    // comes from the string's size, so zero bytes inside it count too.
    std::uint32_t bytes8(int kind, const std::string &bytes, std::uint32_t max) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        return descriptor(kind, bytes.data(), n, n, kind < 2 ? n : max, 8 + std::max(n, max));
    }

    // A message of the client with the arguments and EKA2 types (argument i's type at bits 3i).
    kernel::ipc_msg *message(std::array<std::uint32_t, 4> args, std::array<int, 4> types = {},
        std::uint32_t status = 0) {
        auto msg = std::make_unique<kernel::ipc_msg>(thr);
        std::int32_t flags = 0;
        for (int i = 0; i < 4; i++) {
            msg->args.args[i] = args[i];
            // Types {des8, des8, des8, plain} give 4 | 4 << 3 | 4 << 6 = 0x124. Without types the
            // flags are 0, which makes each argument plain on EKA2.
            flags |= types[i] << (3 * i);
        }
        msg->args.flags = flags;
        msg->request_status_addr = status;
        // This reference belongs to the context, which gives it back when destroyed. The memory
        // stays with msgs, so a test can still look at the count afterwards.
        msg->ref();
        msgs.push_back(std::move(msg));
        return msgs.back().get();
    }
    service::ipc_context context(kernel::ipc_msg *msg) { return service::ipc_context(nullptr, machine.kern.get(), msg); }

    // Declared first, so it is built before the pointers below are filled and destroyed after the
    // messages, which refer to a thread of this kernel.
    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    kernel::chunk *data = nullptr;
    std::uint32_t base = 0;
    std::uint32_t used = 0;
    std::vector<std::unique_ptr<kernel::ipc_msg>> msgs;
};

TEST(ipc_context, descriptor_kinds_on_both_kernels) {
    for (const epocver version : {epoc6, epoc94}) {
        context_fixture f(version);
        // Sizes are reported in bytes where the width is known, so "hello" is 10 on EKA2. EKA1 has
        // no argument types to tell it the width and reports the bare length, 5.
        const std::uint32_t unit = f.eka2() ? 2 : 1;
        for (int kind = 0; kind <= 4; kind++) {
            SCOPED_TRACE(testing::Message() << "version " << version << " kind " << kind);
            const bool constant = kind < 2;
            // A constant descriptor has no maximum of its own, so its length of 5 is reported
            // instead.
            const std::uint32_t max = constant ? 5 : 8;
            const std::uint32_t d = f.text16(kind, u"hello", 8);
            auto ctx = f.context(f.message({d, 0, 0, 0}, {constant ? desc16 : des16}));

            EXPECT_EQ(ctx.get_argument_data_size(0), 5 * unit);
            EXPECT_EQ(ctx.get_argument_max_data_size(0), max * unit);
            EXPECT_EQ(ctx.get_argument_value<std::u16string>(0), u"hello");
            EXPECT_EQ(ctx.get_argument_value<common::guest_path>(0), common::guest_path(u"hello"));
            // Only EKA2 knows the width: there an 8-bit read of a 16-bit descriptor is refused.
            EXPECT_EQ(ctx.get_argument_value<std::string>(0).has_value(), !f.eka2());

            // A constant descriptor is only read: every write into it is refused, whatever fits.
            std::int32_t error = untouched;
            if (constant) {
                EXPECT_FALSE(ctx.write_arg(0, u"abc", &error));
                EXPECT_EQ(error, -38);
                EXPECT_FALSE(ctx.write_arg(0, u"0123456789", nullptr, true));
                EXPECT_FALSE(ctx.answer_length(0, 2));
                EXPECT_EQ(ctx.get_argument_value<std::u16string>(0), u"hello");
                continue;
            }
            EXPECT_TRUE(ctx.write_arg(0, u"abc"));
            EXPECT_EQ(ctx.get_argument_value<std::u16string>(0), u"abc");
            // A longer text overflows and changes nothing, unless it may be cut to the maximum.
            EXPECT_FALSE(ctx.write_arg(0, u"0123456789", &error));
            EXPECT_EQ(error, -9);
            EXPECT_EQ(ctx.get_argument_value<std::u16string>(0), u"abc");
            EXPECT_TRUE(ctx.write_arg(0, u"0123456789", nullptr, true));
            // Text is counted in units on both kernels: ten characters are cut to eight,
            // "01234567", even on EKA1, where a raw data write counts bytes.
            EXPECT_EQ(ctx.get_argument_value<std::u16string>(0), std::u16string(u"0123456789").substr(0, max));
        }
    }
}

TEST(ipc_context, descriptor_writes) {
    // Raw writes take a size in bytes. On EKA2 the maximum of 4 units is 8 bytes, so 12 bytes are
    // refused or cut to 8, and 9 bytes become 4 whole units. EKA1 takes the same maximum as 4
    // bytes, so it cuts 12 to 4 and stores a length of 4.
    struct write_case {
        const char *name;
        epocver version;
        std::uint32_t size;
        bool shrink;
        bool ok;
        std::int32_t error;
        std::uint32_t length;      // in units afterwards
        std::uint32_t written;     // bytes changed
    };
    // A 16-bit TPtr holding two units, maximum 4.
    const write_case cases[] = {
        {"eka2 shrinks 6 units to 4", epoc94, 12, true, true, untouched, 4, 8},
        {"eka2 refuses 6 units", epoc94, 12, false, false, -9, 2, 0},
        {"eka2 drops the odd byte", epoc94, 9, false, true, untouched, 4, 8},
        {"eka2 drops the odd byte shrinking", epoc94, 9, true, true, untouched, 4, 8},
        {"eka1 counts bytes and refuses 12", epoc6, 12, false, false, -9, 2, 0},
        {"eka1 shrinks to 4 bytes", epoc6, 12, true, true, untouched, 4, 4},
        {"empty write", epoc94, 0, false, true, untouched, 0, 0},
    };
    // Each of the first eight values differs from the byte that "xy" and its zero padding put at
    // the same place, so the comparison below can tell a written byte from an untouched one.
    const std::array<std::uint8_t, 12> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        context_fixture f(c.version);
        const std::uint32_t d = f.text16(2, u"xy", 4);
        auto ctx = f.context(f.message({d, 0, 0, 0}, {des16}));
        std::int32_t error = untouched;
        EXPECT_EQ(ctx.write_data_to_descriptor_argument(0, payload.data(), c.size, &error, c.shrink), c.ok);
        EXPECT_EQ(error, c.error);
        // The mask takes off the kind in the top bits: 0x20000002 gives a length of 2.
        EXPECT_EQ(f.word(d) & 0xFFFFFF, c.length);
        std::array<std::uint8_t, 8> after{};
        // A kind 2 descriptor built by the fixture has its data at d + 12, and 8 bytes are the
        // full maximum of 4 units. Reading all of them also shows bytes written past the expected
        // end.
        f.pr->get_memory().read(d + 12, after.data(), 8);
        const std::array<std::uint8_t, 8> before = {'x', 0, 'y', 0, 0, 0, 0, 0};
        for (std::uint32_t i = 0; i < 8; i++) {
            EXPECT_EQ(after[i], i < c.written ? payload[i] : before[i]) << "byte " << i;
        }
    }
}

TEST(ipc_context, refusals) {
    context_fixture f(epoc94);
    // Data that starts 4 bytes before the unmapped page and runs 8 bytes into it.
    const std::uint32_t edge = f.alloc(12);
    // A kind 2 header with length 6 and maximum 12 whose data starts at base + 0xFFC. Even the
    // current 6 bytes cross the page end, by 2.
    const std::uint32_t header[3] = {6u | (2u << 28), 12, f.base + 0x1000 - 4};
    f.write(edge, header, 12);
    const std::uint32_t good = f.bytes8(2, "abc", 8);
    auto ctx = f.context(f.message({7, good, edge, 0x10}, {plain, des8, des8, des8}));

    std::int32_t error = untouched;
    // Index 4: nothing, and error_out untouched.
    EXPECT_FALSE(ctx.get_argument_value<std::int32_t>(4));
    EXPECT_FALSE(ctx.get_argument_value<std::string>(4));
    // An index out of range gives all ones, unlike an address that cannot be resolved, which gives
    // a size of 0 further down.
    EXPECT_EQ(ctx.get_argument_data_size(4), ~std::uint64_t{0});
    EXPECT_EQ(ctx.get_argument_max_data_size(4), ~std::uint64_t{0});
    EXPECT_FALSE(ctx.write_data_to_descriptor_argument(4, "x", 1, &error));
    EXPECT_EQ(error, untouched);

    // A plain argument: its word, a size of 4, and -1 when written to.
    EXPECT_EQ(ctx.get_argument_value<std::uint8_t>(0), 7);
    EXPECT_EQ(ctx.get_argument_data_size(0), 4u);
    EXPECT_FALSE(ctx.write_data_to_descriptor_argument(0, "x", 1, &error));
    EXPECT_EQ(error, -1);

    // Data running into the unmapped page is neither read nor written.
    error = untouched;
    // The size comes from the header, which lies in the committed page, so it is known although
    // the data cannot be reached.
    EXPECT_EQ(ctx.get_argument_data_size(2), 6u);
    EXPECT_FALSE(ctx.get_argument_value<std::string>(2));
    EXPECT_EQ(ctx.get_descriptor_argument_ptr(2), nullptr);
    EXPECT_FALSE(ctx.write_data_to_descriptor_argument(2, "abcdef", 6, &error));
    EXPECT_EQ(error, -38);
    // These two units are 4 bytes and would end exactly at the page end, yet the write is refused.
    EXPECT_FALSE(ctx.write_arg(2, u"ab"));

    // An address that maps nowhere.
    error = untouched;
    EXPECT_EQ(ctx.get_argument_data_size(3), 0u);
    EXPECT_FALSE(ctx.write_data_to_descriptor_argument(3, "x", 1, &error));
    EXPECT_EQ(error, -38);

    // Success leaves error_out alone.
    error = untouched;
    EXPECT_TRUE(ctx.write_data_to_descriptor_argument(1, "hello", 5, &error));
    EXPECT_EQ(error, untouched);
    EXPECT_EQ(ctx.get_argument_value<std::string>(1), "hello");
}

TEST(ipc_context, packed_reads_paths_and_argument_words) {
    test::captured_log log;
    context_fixture f(epoc94);
    const std::uint32_t six = f.bytes8(1, std::string("\x01\x02\x03\x04\x05\x06", 6), 0);
    // The explicit length of 6 keeps the zero and the "b" behind it; built from the pointer alone,
    // the text would end after "C:\a".
    const std::u16string with_nul(u"C:\\a\0b", 6);
    const std::uint32_t nul_path = f.text16(1, with_nul, 0);
    auto ctx = f.context(f.message({six, nul_path, 5, 9}, {desc8, desc16, handle, plain}));

    const auto packed = ctx.get_argument_data_from_descriptor<std::array<std::uint8_t, 8>>(0);
    ASSERT_TRUE(packed);
    // The 6 bytes present are copied and the rest of the structure is zero. A size mismatch is
    // logged but does not fail the read.
    EXPECT_EQ(*packed, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 0, 0}));
    EXPECT_EQ(log.count("Getting packed struct with mismatch size (6 vs 8)"), 1);
    EXPECT_FALSE(ctx.get_argument_data_from_descriptor<std::uint32_t>(3));

    EXPECT_EQ(ctx.get_argument_value<std::u16string>(1), with_nul);
    // The same text is accepted as a string but refused as a path because of the zero inside it.
    EXPECT_FALSE(ctx.get_argument_value<common::guest_path>(1));

    // EKA2 overwrites handle arguments only.
    EXPECT_TRUE(ctx.set_arg_value(2, 11));
    EXPECT_EQ(ctx.get_argument_value<std::uint32_t>(2), 11u);
    EXPECT_FALSE(ctx.set_arg_value(3, 11));
    EXPECT_FALSE(ctx.set_arg_value(4, 11));

    context_fixture old(epoc6);
    auto old_ctx = old.context(old.message({0, 0, 5, 0}));
    // This message has no types, so argument 2 would count as plain on EKA2 and be refused. EKA1
    // does not look at types and overwrites it.
    EXPECT_TRUE(old_ctx.set_arg_value(2, 12));
    EXPECT_EQ(old_ctx.get_argument_value<std::int16_t>(2), 12);
}

TEST(ipc_context, client_version_before_epoc7_comes_from_a_descriptor) {
    test::captured_log log;
    context_fixture f(epoc6);
    const std::uint32_t two = f.bytes8(1, std::string("\x02\x05", 2), 0);
    // Argument 0 holds a value that would decode to another version, so the test fails if the
    // version is read from there.
    auto ctx = f.context(f.message({0x12345678, two, 0, 0}));
    const std::optional<epoc::version> v = service::get_client_version(f.machine.kern.get(), ctx);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2);
    EXPECT_EQ(v->minor, 5);
    // Two bytes fill only major and minor. The build lies in the missing two and stays 0, with the
    // mismatch logged as 2 vs 4.
    EXPECT_EQ(v->build, 0);
    EXPECT_EQ(log.count("(2 vs 4)"), 1);

    auto unresolved = f.context(f.message({0, 0x10, 0, 0}));
    EXPECT_FALSE(service::get_client_version(f.machine.kern.get(), unresolved));

    context_fixture later(epoc94);
    // On the later kernel the word itself is the version: in 0x00100302 the low byte is major 2,
    // the next is minor 3 and the upper half is build 0x10.
    auto word = later.context(later.message({0x00100302, 0, 0, 0}));
    const std::optional<epoc::version> w = service::get_client_version(later.machine.kern.get(), word);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->major, 2);
    EXPECT_EQ(w->minor, 3);
    EXPECT_EQ(w->build, 0x10);
}

// A request whose answer was not written never completes with success: the first failed
// answer's error, or raw write's, replaces a status of 0 or more, and can_answer refuses before
// anything is done.
TEST(ipc_context, a_failed_answer_decides_the_completion) {
    // Each case runs act on a new context, completes with status and compares the client's status
    // word with expected.
    struct answer_case {
        const char *name;
        std::function<void(service::ipc_context &)> act;
        std::int32_t status;
        std::int32_t expected;
    };
    const std::uint32_t word = 0x11223344;
    // The index picks the outcome for this 4-byte word: argument 0 has room for 8 bytes, 1 for
    // only 2, the data of 2 runs into the unmapped page, and 3 is no descriptor.
    const auto answer_word = [word](int idx) { return [=](service::ipc_context &c) { c.answer(idx, word); }; };
    const answer_case cases[] = {
        {"an answer that fits", answer_word(0), 0, 0},
        {"a descriptor too short", answer_word(1), 0, -9},
        {"a descriptor running into unmapped memory", answer_word(2), 0, -38},
        {"a plain argument", answer_word(3), 0, -1},
        {"a count after a failed answer", answer_word(1), 5, -9},
        {"an error status stays", answer_word(1), -1, -1},
        {"the first failure counts", [=](service::ipc_context &c) { answer_word(2)(c); answer_word(1)(c); }, 0, -38},
        {"text longer than the maximum", [](service::ipc_context &c) { c.answer_text(0, u"0123456789"); }, 0, -9},
        {"text cut to the maximum", [](service::ipc_context &c) { c.answer_text(0, u"0123456789", true); }, 0, 0},
        {"a length past the maximum", [](service::ipc_context &c) { c.answer_length(0, 9); }, 0, -9},
        {"in place without room",
            [word](service::ipc_context &c) { c.answer_in_place(1, &word, sizeof(word)); }, 0, -9},
        {"in place cut to the room",
            [word](service::ipc_context &c) { c.answer_in_place(1, &word, sizeof(word), true); }, 0, 0},
        {"can_answer refuses, and success after it does not undo that",
            [](service::ipc_context &c) { EXPECT_FALSE(c.can_answer(1, 4)); }, 0, -9},
        {"can_answer lets through what fits", [](service::ipc_context &c) { EXPECT_TRUE(c.can_answer(0, 8)); }, 0, 0},
        {"can_answer_text counts units", [](service::ipc_context &c) { EXPECT_FALSE(c.can_answer_text(0, 9)); }, 0,
            -9},
        {"a raw write too long",
            [word](service::ipc_context &c) { EXPECT_FALSE(c.write_data_to_descriptor_argument(1, word)); }, 0, -9},
        {"a raw write into unmapped memory",
            [word](service::ipc_context &c) { EXPECT_FALSE(c.write_data_to_descriptor_argument(2, word)); }, 0, -38},
        {"a raw write into a plain argument",
            [word](service::ipc_context &c) { EXPECT_FALSE(c.write_data_to_descriptor_argument(3, word)); }, 0, -1},
        {"raw text longer than the maximum", [](service::ipc_context &c) { EXPECT_FALSE(c.write_arg(0, u"0123456789")); },
            0, -9},
        {"a raw length past the maximum",
            [](service::ipc_context &c) { EXPECT_FALSE(c.set_descriptor_argument_length(0, 9)); }, 0, -9},
        {"a raw write that fits", [word](service::ipc_context &c) { EXPECT_TRUE(c.write_data_to_descriptor_argument(0, word)); },
            0, 0},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because a context keeps its first failure and would carry
        // it into the next case.
        context_fixture f(epoc94);
        // Data that starts 4 bytes before the unmapped page and runs 8 bytes into it.
        const std::uint32_t edge = f.alloc(12);
        const std::uint32_t header[3] = {6u | (2u << 28), 12, f.base + 0x1000 - 4};
        f.write(edge, header, 12);
        const std::uint32_t roomy = f.bytes8(2, "", 8);
        const std::uint32_t short_one = f.bytes8(2, "ab", 2);
        const std::uint32_t status = f.alloc(8);
        // The status word starts with a value that no case expects, so a completion that writes
        // nothing is noticed.
        const std::uint32_t pending[2] = {0x80000001, 2};
        f.write(status, pending, 8);
        auto ctx = f.context(f.message({roomy, short_one, edge, 7}, {des8, des8, des8, plain}, status));
        c.act(ctx);
        // The failure recorded during act takes effect only here. Status 5 after an answer that
        // was too long becomes -9, while a status of -1 is already an error and stays.
        ctx.complete(c.status);
        // The word is read unsigned, so -9 arrives as 0xFFFFFFF7 and needs the cast to compare
        // equal.
        EXPECT_EQ(static_cast<std::int32_t>(f.word(status)), c.expected);
        // A refused answer leaves the descriptor as it was.
        if (c.expected == -9) {
            EXPECT_EQ(ctx.get_argument_value<std::string>(1), "ab");
            EXPECT_EQ(ctx.get_argument_value<std::string>(0), "");
        }
    }
}

TEST(ipc_context, answers_in_place_keep_the_length) {
    context_fixture f(epoc94);
    const std::uint32_t d = f.bytes8(2, "xy", 8);
    auto ctx = f.context(f.message({d, 0, 0, 0}, {des8}));
    // In little-endian order these are the bytes "abcd". All four fit the maximum of 8, but the
    // length stays 2, so reading the argument gives just "ab".
    const std::uint32_t word = 0x64636261;
    EXPECT_TRUE(ctx.answer_in_place(0, &word, sizeof(word)));
    EXPECT_EQ(ctx.get_argument_value<std::string>(0), "ab");
    EXPECT_EQ(ctx.answer_error(), 0);
}

TEST(ipc_context, complete_sets_the_pending_flag_and_signals_once) {
    context_fixture f(epoc94);
    const std::uint32_t status = f.alloc(8);
    // The second word of the request status holds flags. Bit 0x10 is set beforehand to show that
    // completing changes only the pending bit, 2: the word goes 0x10, 0x12, 0x10.
    const std::uint32_t initial[2] = {0, 0x10};
    f.write(status, initial, 8);
    const std::int32_t before = f.thr->request_count();
    {
        auto ctx = f.context(f.message({}, {}, status));
        ctx.complete(static_cast<std::int32_t>(0x80000001));
        EXPECT_EQ(f.word(status), 0x80000001u);
        EXPECT_EQ(f.word(status + 4), 0x12u);
        // A second completion still rewrites the status and clears the pending bit, but the thread
        // is not signalled again: its request count has risen by one after both calls.
        ctx.complete(0);
        EXPECT_EQ(f.word(status), 0u);
        EXPECT_EQ(f.word(status + 4), 0x10u);
        EXPECT_EQ(f.thr->request_count(), before + 1);
    }
    // Destroying the context released the message.
    EXPECT_EQ(f.msgs.back()->ref_count.load(), 0);

    // No status address: nothing written, nothing signalled.
    auto none = f.context(f.message({}));
    none.complete(0);
    EXPECT_EQ(f.thr->request_count(), before + 1);
    // The context does not count itself as signalled when there was no status address to complete.
    EXPECT_FALSE(none.signaled);
}

}  // namespace
