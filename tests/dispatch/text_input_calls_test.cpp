// The guest text input calls with frontend hooks that answer inside the request (as the libretro
// frontend does, on the thread holding the kernel lock), later from another thread, twice, or
// not at all: completions, stale and second answers, refusals, and the fetch of the text into a
// buffer that ends at memory that is not mapped.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/text_input/text_input.h"
#include "dispatch_fixture.h"
#include "drivers/ui/ui_hooks.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

struct text_input_calls_test : ::testing::Test {
    explicit text_input_calls_test(epocver version = epoc94)
        : m("text_input_calls", version) {
        drivers::ui::hook_table hooks;
        hooks.show_text_input = [this](const std::u16string &initial, int limit,
                                    drivers::ui::text_input_callback callback) {
            shown.push_back(initial);
            limits.push_back(limit);
            answer = callback;
            if (refuse) {
                return false;
            }
            if (answer_inside) {
                callback(initial);
            }
            return true;
        };
        hooks.close_text_input = [this] { closes++; };
        drivers::ui::set_hooks(std::move(hooks));
    }
    ~text_input_calls_test() override { drivers::ui::set_hooks({}); }

    // A constant 16-bit descriptor holding the text, at `at`.
    std::uint32_t put_text(std::uint32_t at, const std::u16string &text) {
        const std::uint32_t header = static_cast<std::uint32_t>(text.size());
        EXPECT_TRUE(m.pr->get_memory().write_value(at, header));
        EXPECT_TRUE(m.pr->get_memory().write(at + 4, text.data(), static_cast<std::uint32_t>(text.size() * 2)));
        return at;
    }
    std::int32_t open(std::uint32_t sts, const std::u16string &initial = u"abc") {
        m.call_with(0xa0, {put_text(m.data + 0x300, initial), 40, sts});
        return static_cast<std::int32_t>(m.cpu()->get_reg(0));
    }
    std::int32_t entered_length() {
        const std::uint32_t at = m.data + 0x20;
        EXPECT_TRUE(m.pr->get_memory().write_value(at, std::int32_t{-1}));
        m.call_with(0xa1, {at, 0});
        return m.word(at);
    }
    std::u16string entered(std::uint32_t length) {
        const std::uint32_t at = m.data + 0x400;
        std::vector<char16_t> fill(length + 2, u'#');
        EXPECT_TRUE(m.pr->get_memory().write(at, fill.data(), static_cast<std::uint32_t>(fill.size() * 2)));
        m.call_with(0xa1, {m.data + 0x20, at});
        std::vector<char16_t> out(length + 2);
        EXPECT_TRUE(m.pr->get_memory().read(at, out.data(), static_cast<std::uint32_t>(out.size() * 2)));
        return {out.begin(), out.end()};
    }

    test::dispatch_machine m;
    std::vector<std::u16string> shown;
    std::vector<int> limits;
    drivers::ui::text_input_callback answer;
    bool answer_inside = true;
    bool refuse = false;
    int closes = 0;
};

struct text_input_old_test : text_input_calls_test {
    text_input_old_test()
        : text_input_calls_test(epoc93fp2) {}
};

}  // namespace

TEST_F(text_input_calls_test, an_answer_inside_the_request_completes_it) {
    const std::uint32_t sts = m.pending_status(0x100);
    EXPECT_EQ(open(sts), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"abc");
    EXPECT_EQ(limits[0], 40);
    EXPECT_EQ(m.word(sts), 0);
    EXPECT_EQ(entered_length(), 3);
    EXPECT_EQ(entered(3), u"abc##") << "six bytes and no terminator";
    // The second answer of the same request is dropped.
    {
        const std::lock_guard guard(m.kern().lock());
        EXPECT_FALSE(m.d->text_input->is_pending(m.kern()));
    }
    answer(u"later");
    EXPECT_EQ(entered_length(), 3);
    // The next request opens: the first is no longer pending.
    EXPECT_EQ(open(m.pending_status(0x108), u""), 0);
    EXPECT_EQ(entered_length(), 0);
}

TEST_F(text_input_calls_test, answers_from_another_thread_and_stale_ones) {
    answer_inside = false;
    const std::uint32_t sts = m.pending_status(0x100);
    EXPECT_EQ(open(sts), 0);
    EXPECT_EQ(m.word(sts), request_pending);
    EXPECT_EQ(open(m.pending_status(0x108)), -14) << "one request at a time";
    const drivers::ui::text_input_callback first = answer;
    std::thread([&] { first(u"typed text"); }).join();
    EXPECT_EQ(m.word(sts), 0);
    EXPECT_EQ(entered_length(), 10);
    EXPECT_EQ(entered(10).substr(0, 10), u"typed text");

    // Closed before the answer: cancelled, and the answer is dropped.
    const std::uint32_t closed = m.pending_status(0x110);
    EXPECT_EQ(open(closed), 0);
    const drivers::ui::text_input_callback cancelled = answer;
    m.call_with(0xa2, {});
    EXPECT_EQ(m.word(closed), -3);
    EXPECT_EQ(closes, 1);
    std::thread([&] { cancelled(u"too late"); }).join();
    EXPECT_EQ(entered_length(), 0);

    // An answer of an old request after a new one opened is stale.
    const std::uint32_t fresh = m.pending_status(0x118);
    EXPECT_EQ(open(fresh), 0);
    std::thread([&] { first(u"stale"); }).join();
    EXPECT_EQ(m.word(fresh), request_pending);
    answer(u"fresh");
    EXPECT_EQ(m.word(fresh), 0);
    EXPECT_EQ(entered_length(), 5);

    // Closing with nothing open only empties the text and tells the frontend.
    m.call_with(0xa2, {});
    EXPECT_EQ(entered_length(), 0);
    EXPECT_EQ(closes, 2);
}

TEST_F(text_input_calls_test, a_refusal_cancels_and_a_dead_requester_is_forgotten) {
    refuse = true;
    const std::uint32_t sts = m.pending_status(0x100);
    EXPECT_EQ(open(sts), -14);
    EXPECT_EQ(m.word(sts), -3);
    refuse = false;
    answer_inside = false;
    EXPECT_EQ(open(m.pending_status(0x108)), 0) << "the refused request left nothing open";
    // The requester ends: the next request opens, and the old one is not completed.
    {
        const std::lock_guard guard(m.kern().lock());
        m.d->text_input->request.requester = reinterpret_cast<kernel::thread *>(0x10);
    }
    const std::uint32_t next = m.pending_status(0x110);
    EXPECT_EQ(open(next), 0);
    EXPECT_EQ(m.word(m.data + 0x108), request_pending);
}

TEST_F(text_input_calls_test, the_fetch_writes_nothing_past_the_mapping) {
    EXPECT_EQ(open(m.pending_status(0x100), u"abcdef"), 0);
    auto *c = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), m.pr, "part", 0, 0x1000, 0x10000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t buffer = c->base(m.pr) + 0x1000 - 8;
    const std::vector<std::uint8_t> fill(8, 0x5A);
    ASSERT_TRUE(m.pr->get_memory().write(buffer, fill.data(), 8));
    m.call_with(0xa1, {m.data + 0x20, buffer});
    std::vector<std::uint8_t> after(8);
    ASSERT_TRUE(m.pr->get_memory().read(buffer, after.data(), 8));
    EXPECT_EQ(after, fill);
}

TEST_F(text_input_calls_test, version_and_reserved_queries) {
    m.call_with(0xa3, {});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
    m.call_with(0xa4, {});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
    m.call_with(0xa5, {1});
    m.call_with(0xa4, {});
    EXPECT_EQ(m.cpu()->get_reg(0), 0u);
}

TEST_F(text_input_old_test, before_epoc94) {
    m.call_with(0xa3, {});
    EXPECT_EQ(m.cpu()->get_reg(0), 1u);
}
