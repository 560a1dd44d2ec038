// Guest descriptors: the five kinds, lengths and maximum lengths, the stream
// over one, and the checks that keep every access inside mapped guest memory,
// on a page-granular fake and on real processes of both memory models.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "utils/des.h"
#include "utils/fake_process_memory.h"

using namespace ulmaro;
using epoc::des_type;
using test::fake_memory;

namespace {

constexpr std::uint32_t header(des_type type, std::uint32_t length) {
    return (static_cast<std::uint32_t>(type) << 28) | length;
}

struct des_test : ::testing::Test {
    fake_memory memory{4};
    static constexpr std::uint32_t d = fake_memory::base + 0x100;     // the descriptor
    static constexpr std::uint32_t data = fake_memory::base + 0x800;  // data it points at

    epoc::desc8 *desc8_at(std::uint32_t address) { return epoc::resolve_desc<char>(&memory, address); }
    epoc::des8 *des8_at(std::uint32_t address) { return epoc::resolve_des<char>(&memory, address); }
};

}  // namespace

TEST_F(des_test, every_kind_locates_its_data_and_maximum) {
    const std::uint32_t buffer = fake_memory::base + 0x400;
    memory.put(buffer, {header(des_type::buf_const, 2)});
    const struct {
        std::vector<std::uint32_t> words;
        std::uint32_t data_address;  // 0: none
        std::uint32_t length, max_length;
    } cases[] = {
        {{header(des_type::buf_const, 5)}, d + 4, 5, 5},
        {{header(des_type::ptr_const, 6), data}, data, 6, 6},
        {{header(des_type::ptr, 3), 10, data}, data, 3, 10},
        {{header(des_type::buf, 3), 10}, d + 8, 3, 10},
        {{header(des_type::ptr_to_buf, 2), 20, buffer}, buffer + 4, 2, 20},
        {{0x50000000}, 0, 0, 0},
        {{0xF0000003}, 0, 3, 0},
    };
    for (const auto &c : cases) {
        for (std::size_t i = 0; i < c.words.size(); i++) {
            memory.put(d + 4 * static_cast<std::uint32_t>(i), {c.words[i]});
        }
        epoc::desc8 *des = desc8_at(d);
        ASSERT_NE(des, nullptr) << std::hex << c.words[0];
        EXPECT_EQ(des->get_length(), c.length);
        EXPECT_EQ(des->get_max_length(&memory), c.max_length);
        char *expected = c.data_address ? reinterpret_cast<char *>(memory.host(c.data_address)) : nullptr;
        EXPECT_EQ(des->get_pointer(&memory), expected) << std::hex << c.words[0];
        EXPECT_EQ(reinterpret_cast<epoc::des8 *>(des)->get_pointer(&memory), expected);
        // A server writes for its client only into the modifiable kinds 2 to 4.
        const std::uint32_t kind = c.words[0] >> 28;
        EXPECT_EQ(epoc::resolve_client_des<char>(&memory, d) != nullptr, kind >= 2 && kind <= 4) << kind;
    }
}

TEST_F(des_test, set_length_keeps_the_top_bits_and_the_maximum) {
    test::captured_log log;
    // Bits 24-27 are not part of the length and stay.
    memory.put(d, {0x0F000003});
    des8_at(d)->set_length(&memory, 4);
    EXPECT_EQ(memory.word(d), 0x0F000004u);
    EXPECT_EQ(desc8_at(d)->get_length(), 4u);

    // Over a buffer both headers take the length, and both keep their kinds.
    const std::uint32_t buffer = fake_memory::base + 0x400;
    memory.put(buffer, {header(des_type::buf_const, 2)});
    memory.put(d, {header(des_type::ptr_to_buf, 2), 20, buffer});
    des8_at(d)->set_length(&memory, 7);
    EXPECT_EQ(memory.word(d), header(des_type::ptr_to_buf, 7));
    EXPECT_EQ(memory.word(buffer), header(des_type::buf_const, 7));

    // A kind-4 descriptor pointing at itself is set once, not followed forever.
    memory.put(d, {header(des_type::ptr_to_buf, 2), 20, d});
    des8_at(d)->set_length(&memory, 9);
    EXPECT_EQ(memory.word(d), header(des_type::ptr_to_buf, 9));

    // Above the maximum of a modifiable kind: the error, and the length stays.
    memory.put(d, {header(des_type::ptr, 3), 10, data});
    des8_at(d)->set_length(&memory, 12);
    EXPECT_EQ(desc8_at(d)->get_length(), 3u);
    EXPECT_EQ(log.count("Length being set greater than maximum (max 10 vs set 12)"), 1);
    // A constant kind has no maximum to check.
    memory.put(d, {header(des_type::ptr_const, 3), data});
    des8_at(d)->set_length(&memory, 12);
    EXPECT_EQ(desc8_at(d)->get_length(), 12u);
}

TEST_F(des_test, stream_over_a_modifiable_pointer) {
    memory.put(d, {header(des_type::ptr, 0), 16, data});
    std::memset(memory.host(data), '.', 32);
    epoc::rw_des_stream stream(des8_at(d), &memory);
    EXPECT_EQ(stream.size(), 16u);
    stream.seek(4, common::seek_where::beg);
    EXPECT_EQ(stream.tell(), 4u);
    EXPECT_EQ(desc8_at(d)->get_length(), 4u);

    const std::string twenty = "abcdefghijklmnopqrst";
    EXPECT_EQ(stream.write(twenty.data(), twenty.size()), 12u);
    EXPECT_EQ(stream.tell(), 16u);
    EXPECT_FALSE(stream.valid());
    EXPECT_EQ(desc8_at(d)->get_length(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(memory.host(data)), 17), "....abcdefghijkl.");

    stream.seek(16, common::seek_where::beg);
    EXPECT_EQ(stream.tell(), 16u);  // refused
    stream.seek(0, common::seek_where::beg);
    stream.seek(0, common::seek_where::end);
    EXPECT_EQ(stream.tell(), 16u);
    EXPECT_EQ(desc8_at(d)->get_length(), 16u);
    char out[4];
    EXPECT_EQ(stream.read(out, sizeof(out)), 0u);

    // Reads run up to the maximum, past the length.
    memory.put(d, {header(des_type::ptr, 2), 16, data});
    epoc::rw_des_stream again(des8_at(d), &memory);
    char all[20] = {};
    EXPECT_EQ(again.read(all, sizeof(all)), 16u);
    EXPECT_EQ(std::string(all, 16), "....abcdefghijkl");
}

TEST_F(des_test, stream_over_a_constant_pointer) {
    memory.put(d, {header(des_type::ptr_const, 10), data});
    epoc::rw_des_stream stream(des8_at(d), &memory);
    EXPECT_EQ(stream.size(), 10u);
    stream.seek(-3, common::seek_where::end);
    EXPECT_EQ(stream.tell(), 7u);
    stream.seek(-11, common::seek_where::end);
    EXPECT_EQ(stream.tell(), 7u);
    stream.seek(2, common::seek_where::cur);
    EXPECT_EQ(stream.tell(), 9u);
    stream.seek(1, common::seek_where::cur);
    EXPECT_EQ(stream.tell(), 9u);
    stream.seek(-1, common::seek_where::beg);
    EXPECT_EQ(stream.tell(), 9u);
    EXPECT_EQ(desc8_at(d)->get_length(), 10u);
}

TEST_F(des_test, sixteen_bit_text) {
    memory.put(d, {header(des_type::buf, 3), 10});
    const char16_t units[] = u"abcXYZ";
    std::memcpy(memory.host(d + 8), units, sizeof(units));
    auto *text = epoc::resolve_desc<char16_t>(&memory, d);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->to_std_string(&memory), u"abc");
    EXPECT_EQ(text->get_max_length(&memory), 10u);

    memory.put(d, {header(des_type::buf_const, 0)});
    EXPECT_EQ(epoc::resolve_desc<char16_t>(&memory, d)->to_std_string(&memory), u"");
    // A TPtrC16 counts its length in units of two bytes.
    memory.put(d, {header(des_type::ptr_const, 2), data});
    std::memcpy(memory.host(data), u"hi", 4);
    EXPECT_EQ(epoc::resolve_desc<char16_t>(&memory, d)->to_std_string(&memory), u"hi");
    EXPECT_EQ(epoc::read_desc<char16_t>(&memory, d), u"hi");
}

TEST_F(des_test, read_desc_tells_empty_from_unreadable) {
    memory.put(d, {header(des_type::ptr_const, 3), data});
    memory.put_text(data, "abc");
    EXPECT_EQ(epoc::read_desc<char>(&memory, d), "abc");
    // An empty descriptor with no data address (a default TPtrC) reads as empty text.
    memory.put(d, {header(des_type::ptr_const, 0), 0});
    EXPECT_EQ(epoc::read_desc<char>(&memory, d), "");
    memory.put(d, {header(des_type::ptr_const, 3), 0});
    EXPECT_EQ(epoc::read_desc<char>(&memory, d), std::nullopt);
    memory.put(d, {0x70000000});
    EXPECT_EQ(epoc::read_desc<char>(&memory, d), std::nullopt);
    EXPECT_EQ(epoc::read_desc<char>(&memory, 0x90000), std::nullopt);
}

// Data that crosses into memory that is not mapped, or not mapped for what the
// access needs, is never reached: the descriptor is refused instead.
TEST_F(des_test, nothing_outside_mapped_memory_is_reached) {
    const std::uint32_t page2 = fake_memory::base + 2 * fake_memory::page;
    memory.pages[2] = fake_memory::none;

    // Pointed-to data running into the unmapped page.
    memory.put(d, {header(des_type::ptr_const, 0x10), page2 - 8});
    EXPECT_EQ(desc8_at(d)->get_pointer(&memory), nullptr);
    EXPECT_EQ(desc8_at(d)->to_std_string(&memory), "");
    memory.put(d, {header(des_type::ptr_const, 8), page2 - 8});
    EXPECT_NE(desc8_at(d)->get_pointer(&memory), nullptr);
    // A TPtr is checked over its maximum, where writes may go, and a length
    // claimed beyond the maximum is checked too.
    memory.put(d, {header(des_type::ptr, 2), 0x10, page2 - 8});
    EXPECT_EQ(desc8_at(d)->get_pointer(&memory), nullptr);
    epoc::rw_des_stream stream(des8_at(d), &memory);
    char buf[4] = {};
    EXPECT_EQ(stream.read(buf, 4), 0u);
    EXPECT_EQ(stream.write(buf, 4), 0u);
    memory.put(d, {header(des_type::ptr, 0x10), 2, page2 - 8});
    EXPECT_EQ(desc8_at(d)->to_std_string(&memory), "");
    // The buffer of kind 4, its header included.
    memory.put(d, {header(des_type::ptr_to_buf, 0), 2, page2 - 2});
    EXPECT_EQ(desc8_at(d)->get_pointer(&memory), nullptr);
    memory.put(d, {header(des_type::ptr_to_buf, 0), 2, 0});
    EXPECT_EQ(desc8_at(d)->get_pointer(&memory), nullptr);
    des8_at(d)->set_length(&memory, 1);  // the buffer cannot be reached: only the own header changes
    EXPECT_EQ(memory.word(d), header(des_type::ptr_to_buf, 1));

    // Inline data and headers that run into the page are refused whole.
    memory.put(page2 - 8, {header(des_type::buf_const, 5), 0});
    EXPECT_EQ(desc8_at(page2 - 8), nullptr);
    memory.put(page2 - 8, {header(des_type::buf_const, 4)});
    EXPECT_NE(desc8_at(page2 - 8), nullptr);
    memory.put(page2 - 8, {header(des_type::buf, 0), 1});
    EXPECT_EQ(desc8_at(page2 - 8), nullptr);
    memory.put(page2 - 8, {header(des_type::buf, 0x20), 0});
    EXPECT_EQ(desc8_at(page2 - 8), nullptr);
    memory.put(page2 - 4, {header(des_type::ptr_const, 0)});
    EXPECT_EQ(desc8_at(page2 - 4), nullptr);
    EXPECT_EQ(desc8_at(page2), nullptr);
    EXPECT_EQ(desc8_at(0), nullptr);
}

TEST_F(des_test, writing_needs_writable_memory) {
    const std::uint32_t ro = fake_memory::base + fake_memory::page;
    memory.pages[1] = fake_memory::read_only;
    // A constant descriptor in read-only memory (a literal) reads, but is not
    // handed out for writing.
    memory.put(ro, {header(des_type::buf_const, 3)});
    memory.put_text(ro + 4, "abc");
    EXPECT_EQ(desc8_at(ro)->to_std_string(&memory), "abc");
    EXPECT_EQ(epoc::resolve_des<char>(&memory, ro), nullptr);
    memory.put(d, {header(des_type::ptr_const, 3), ro + 4});
    EXPECT_NE(desc8_at(d)->get_pointer(&memory), nullptr);
    EXPECT_EQ(epoc::resolve_des<char>(&memory, d)->get_pointer(&memory), nullptr);
    // Modifiable kinds need writable memory for their record and their data.
    memory.put(ro, {header(des_type::buf, 0), 4});
    EXPECT_EQ(desc8_at(ro), nullptr);
    memory.put(d, {header(des_type::ptr, 0), 4, ro + 4});
    EXPECT_EQ(desc8_at(d)->get_pointer(&memory), nullptr);
    epoc::rw_des_stream stream(des8_at(d), &memory);
    EXPECT_EQ(stream.write("xy", 2), 0u);
    // A stream over a constant descriptor in read-only memory reads and does not write.
    memory.put_text(ro + 0x10, "abc");
    memory.put(d, {header(des_type::ptr_const, 3), ro + 0x10});
    epoc::rw_des_stream constant(des8_at(d), &memory);
    char out[3];
    EXPECT_EQ(constant.read(out, 3), 3u);
    constant.seek(0, common::seek_where::beg);
    EXPECT_EQ(constant.write("xyz", 3), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(memory.host(ro + 0x10)), 3), "abc");
}

// The same checks through a real process, which resolves through its address
// space and the checked range accessor, in both memory models.
class des_process_test : public ::testing::TestWithParam<epocver> {};

TEST_P(des_process_test, descriptors_in_a_process) {
    test::kernel_machine machine(GetParam());
    kernel::process *pr = machine.make_process();
    auto *rw = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "rw", 0, 0x1000, 0x100000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    // Read-only from the start: its initial page is committed without a host write into it.
    auto *ro = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "ro", 0, 0x1000, 0x100000, 1,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t base = rw->base(pr);
    const std::uint32_t end = base + 0x1000;  // what follows is not committed
    const auto put = [&](std::uint32_t address, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t w : words) {
            ASSERT_TRUE(pr->get_memory().write_value(address, w));
            address += 4;
        }
    };

    put(base, {header(des_type::ptr, 0), 8, end - 8});
    epoc::des8 *out = epoc::resolve_des<char>(pr, base);
    ASSERT_NE(out, nullptr);
    char *target = out->get_pointer(pr);
    ASSERT_NE(target, nullptr);
    std::memcpy(target, "12345678", 8);
    out->set_length(pr, 8);
    EXPECT_EQ(epoc::resolve_desc<char>(pr, base)->to_std_string(pr), "12345678");

    put(base, {header(des_type::ptr, 0), 9, end - 8});
    EXPECT_EQ(epoc::resolve_des<char>(pr, base)->get_pointer(pr), nullptr);
    put(end - 4, {header(des_type::buf_const, 1)});
    EXPECT_EQ(epoc::resolve_desc<char>(pr, end - 4), nullptr);
    EXPECT_EQ(epoc::resolve_desc<char>(pr, end), nullptr);

    // Data in a read-only chunk reads through a constant descriptor only.
    put(base, {header(des_type::ptr_const, 4), ro->base(pr)});
    EXPECT_EQ(epoc::resolve_desc<char>(pr, base)->to_std_string(pr), std::string(4, '\0'));
    EXPECT_EQ(epoc::resolve_des<char>(pr, base)->get_pointer(pr), nullptr);
    put(base, {header(des_type::ptr, 0), 4, ro->base(pr)});
    EXPECT_EQ(epoc::resolve_desc<char>(pr, base)->get_pointer(pr), nullptr);
    EXPECT_NE(epoc::resolve_desc<char>(pr, ro->base(pr)), nullptr);
    EXPECT_EQ(epoc::resolve_des<char>(pr, ro->base(pr)), nullptr);
}

// Every kind with lengths and maximum lengths that lie, placed at the end of a chunk's committed
// memory (a header that is the chunk's last word, data that ends at the end or one unit past
// it), read as a bridged call or a server reads a descriptor it is handed: the record, its own
// data and the data it names resolve whole, or nothing is read.
TEST_P(des_process_test, lying_lengths_at_a_chunks_end) {
    test::kernel_machine machine(GetParam());
    kernel::process *pr = machine.make_process();
    auto *chunk = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "rw", 0, 0x2000, 0x100000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t base = chunk->base(pr);
    const std::uint32_t end = base + 0x2000;
    const std::vector<std::uint8_t> fill(0x2000, 'x');
    ASSERT_TRUE(pr->get_memory().write(base, fill.data(), 0x2000));
    const auto x = des_type::ptr_to_buf;  // the kind that names a buffer with a header of its own
    const struct {
        const char *what;
        std::uint32_t at;                  // the record
        std::vector<std::uint32_t> words;  // its words
        std::optional<std::size_t> length; // the text read, in units
        bool wide = false;
    } cases[] = {
        {"empty inline text in the last word", end - 4, {header(des_type::buf_const, 0)}, 0},
        {"one inline byte past the end", end - 4, {header(des_type::buf_const, 1)}, std::nullopt},
        {"an inline length of 0x1000 in the last word", end - 4, {header(des_type::buf_const, 0x1000)}, std::nullopt},
        {"the largest inline length", end - 4, {header(des_type::buf_const, 0xFFFFFF)}, std::nullopt},
        {"inline units to the end", end - 8, {header(des_type::buf_const, 2)}, 2, true},
        {"one inline unit past the end", end - 8, {header(des_type::buf_const, 3)}, std::nullopt, true},
        {"a pointer record cut by the end", end - 4, {header(des_type::ptr_const, 0)}, std::nullopt},
        {"pointed data to the end", base, {header(des_type::ptr_const, 8), end - 8}, 8},
        {"pointed data one past the end", base, {header(des_type::ptr_const, 9), end - 8}, std::nullopt},
        {"pointed units past the end", base, {header(des_type::ptr_const, 8), end - 8}, std::nullopt, true},
        {"a maximum past the end", base, {header(des_type::ptr, 2), 0x10, end - 8}, std::nullopt},
        {"a length above its maximum past the end", base, {header(des_type::ptr, 0x10), 2, end - 8}, std::nullopt},
        {"a modifiable pointer to the end", base, {header(des_type::ptr, 8), 8, end - 8}, 8},
        {"an inline maximum to the end", end - 12, {header(des_type::buf, 0), 4}, 0},
        {"an inline maximum past the end", end - 12, {header(des_type::buf, 0), 5}, std::nullopt},
        {"an inline length past a small maximum", end - 8, {header(des_type::buf, 0xFFFFFF), 0}, std::nullopt},
        {"a buffer's data to the end", base, {header(x, 4), 4, end - 8}, 4},
        {"a buffer's maximum past the end", base, {header(x, 4), 5, end - 8}, std::nullopt},
        {"a buffer whose data starts at the end", base, {header(x, 1), 1, end - 4}, std::nullopt},
        {"an empty buffer past the end, whose data is not read", base, {header(x, 0), 0, end}, 0},
        {"a kind that is not one", base, {0x50000000}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(pr->get_memory().write(base, fill.data(), 0x2000));
        ASSERT_TRUE(pr->get_memory().write(c.at, c.words.data(), static_cast<std::uint32_t>(c.words.size() * 4)));
        if (c.wide) {
            const std::optional<std::u16string> text = epoc::read_desc(guest_span<epoc::desc16>(pr, c.at));
            ASSERT_EQ(text.has_value(), c.length.has_value());
            if (text) {
                EXPECT_EQ(text->size(), *c.length);
            }
        } else {
            const std::optional<std::string> text = epoc::read_desc(guest_span<epoc::desc8>(pr, c.at));
            ASSERT_EQ(text.has_value(), c.length.has_value());
            if (text) {
                EXPECT_EQ(*text, std::string(*c.length, 'x'));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(models, des_process_test, ::testing::Values(epoc94, epoc95),
    [](const auto &info) { return info.param == epoc94 ? "multiple" : "flexible"; });
