/*
 * Checks the path from a backend name to a numeric id, from that id to the one really used, and
 * from there to a monitor and a core. Parsing falls back to 1, while downgrading leaves unknown
 * ids alone so that the factories can answer them with null. The last tests read the captured log
 * to check the downgrade message and the register dump.
 */
#include "cpu/cpu_backend.h"
#include "cpu/dynarmic_core.h"
#include "cpu/dynarmic_exclusive_monitor.h"
#include "cpu/tovrik_exclusive_monitor.h"

#include "support/captured_log.h"

#include <gtest/gtest.h>

using namespace ulmaro;
using namespace ulmaro::arm;

using test::captured_log;

TEST(cpu_backend, parse_names) {
    // Case is ignored but the whole name must match: the trailing space in "dyncom " is enough to
    // give the fallback, 1.
    const std::pair<const char *, std::int32_t> cases[] = {
        {"unicorn", 0}, {"dynarmic", 1}, {"tovrik", 2}, {"dyncom", 3}, {"DynCom", 3}, {"DYNCOM", 3},
        {"soravel", 5}, {"SoRaVeL", 5}, {"dyncom ", 1}, {"", 1}, {"interpreter", 1}, {"unicorn2", 1},
    };
    for (const auto &[name, id] : cases) {
        EXPECT_EQ(parse_cpu_backend_name(name), id) << '"' << name << '"';
    }
}

TEST(cpu_backend, downgrade_and_display_names) {
    struct row {
        std::int32_t id;
        std::int32_t result;
        const char *reason;
        const char *display;
    };
    const row rows[] = {
        {0, 3, "the unicorn backend is no longer supported", "Unicorn"},
        {1, 1, nullptr, "Dynarmic"},
        {2, 3, "the tovrik recompiler needs a 32-bit ARM host", "tovrik"},
        {3, 3, nullptr, "Dyncom"},
        {4, 4, nullptr, "Unknown"},
        {5, 5, nullptr, "soravel"},
        {6, 6, nullptr, "Unknown"},
        {-1, -1, nullptr, "Unknown"},
    };
    for (const auto &r : rows) {
        // A non-null start value shows that the call itself clears the reason when nothing is
        // downgraded.
        const char *reason = "untouched";
        EXPECT_EQ(downgrade_cpu_backend(r.id, &reason), r.result) << r.id;
        if (r.reason) {
            EXPECT_STREQ(reason, r.reason) << r.id;
        } else {
            EXPECT_EQ(reason, nullptr) << r.id;
        }
        EXPECT_EQ(downgrade_cpu_backend(r.id, nullptr), r.result);
        EXPECT_EQ(cpu_backend_display_name(static_cast<std::uint32_t>(r.id)), r.display) << r.id;
    }
}

TEST(cpu_backend, monitors_follow_the_downgraded_backend) {
    // Requests 0 and 2 get the same monitor type as 3, the id they are downgraded to. Each
    // temporary monitor lives just long enough for the null comparison.
    EXPECT_NE(dynamic_cast<tovrik::exclusive_monitor *>(make_exclusive_monitor(0, 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<tovrik::exclusive_monitor *>(make_exclusive_monitor(2, 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<tovrik::exclusive_monitor *>(make_exclusive_monitor(3, 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<tovrik::exclusive_monitor *>(make_exclusive_monitor(5, 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<dynarmic_exclusive_monitor *>(make_exclusive_monitor(1, 1).get()), nullptr);
    EXPECT_EQ(make_exclusive_monitor(4, 1), nullptr);
    EXPECT_EQ(make_exclusive_monitor(6, 1), nullptr);
}

TEST(cpu_backend, make_cpu_core_logs_downgrades_only) {
    captured_log log;
    auto monitor = make_exclusive_monitor(1, 1);
    // The core is given a raw pointer, so the monitor is declared first and therefore destroyed
    // last.
    auto core = make_cpu_core(monitor.get(), 1);
    EXPECT_NE(dynamic_cast<dynarmic_core *>(core.get()), nullptr);
    // An unknown id yields null without a message, as the empty log below confirms.
    EXPECT_EQ(make_cpu_core(monitor.get(), 4), nullptr);
    EXPECT_TRUE(log.messages().empty());

    auto generic = make_exclusive_monitor(0, 1);
    EXPECT_NE(make_cpu_core(generic.get(), 0), nullptr);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0], "CPU backend request 0 downgraded to 3 (the unicorn backend is no longer supported)");
}

TEST(cpu_backend, dump_context_order_and_level) {
    register_context ctx;
    for (int i = 0; i < 16; i++) {
        ctx.gpr[i] = 0x100 + i;
    }
    ctx.cpsr = 0x600001d0;
    {
        captured_log log;
        dump_cpu_context(ctx);
        std::vector<std::string> expected = {"CPU context: ", "pc: 0x10f", "lr: 0x10e", "sp: 0x10d", "cpsr: 0x600001d0"};
        for (int i = 0; i < 16; i++) {
            // Builds the hex text by hand: r3 holds 0x103, and r12 gives "10" followed by 'a' + 2,
            // which is 0x10c.
            expected.push_back("r" + std::to_string(i) + ": 0x" + (i < 10 ? "10" + std::to_string(i) : std::string("10") + char('a' + i - 10)));
        }
        EXPECT_EQ(log.messages(), expected);
    }
    {
        captured_log log;
        // At this level the filter drops the whole dump, header included. The new captured_log
        // keeps the lines of the first block out of the check.
        log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::cpu), log::level_debug);
        dump_cpu_context(ctx);
        EXPECT_TRUE(log.out.str().empty());
    }
}
