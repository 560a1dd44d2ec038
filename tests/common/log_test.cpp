/*
 * Checks the path of a log statement from filter to output: thresholds per class, the names and
 * rule strings that set them, and the prefix of the finished line. It also covers the string
 * helpers for splitting and for comparing without case. Statement tests swap the process-wide
 * logger and filter, and captured_log collects the text they compare.
 */
#include "common/log.h"
#include "common/dictcomp.h"
#include "common/strings.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

using namespace ulmaro;

namespace {

using test::captured_log;

// Formatting this value raises the caller's counter, so a counter still at 0 proves that a
// suppressed statement never formatted its arguments.
struct counts_formatting {
    int *count;
};

} // namespace

// Parsing of the format spec is inherited from the int formatter. The counter rises before it is
// printed, so the first formatting prints 1. The pointer lets a const argument change the caller's
// counter.
template <> struct fmt::formatter<counts_formatting> : fmt::formatter<int> {
    auto format(const counts_formatting &c, fmt::format_context &ctx) const {
        ++*c.count;
        return fmt::formatter<int>::format(*c.count, ctx);
    }
};

// Valid classes run from 0 to 72. Outside that range should_log refuses even critical and
// set_level returns false. A level passes when it is at or above the class's threshold, and off
// lies above critical, so it blocks that as well.
TEST(level_filter, bounds_and_levels) {
    log::level_filter f;
    f.reset();
    EXPECT_TRUE(f.should_log(72, log::level_trace));
    EXPECT_FALSE(f.should_log(73, log::level_critical));
    EXPECT_FALSE(f.should_log(-1, log::level_critical));
    EXPECT_FALSE(f.set_level(73, log::level_off));
    EXPECT_TRUE(f.set_level(6, log::level_warn));
    EXPECT_FALSE(f.should_log(6, log::level_info));
    EXPECT_TRUE(f.should_log(6, log::level_warn));
    f.set_all(log::level_off);
    EXPECT_FALSE(f.should_log(0, log::level_critical));
}

TEST(log_names, classes_and_levels) {
    EXPECT_STREQ(log::log_class_to_string(72), "J2ME");
    EXPECT_STREQ(log::log_class_to_string(23), "Service.CenRep");
    EXPECT_EQ(log::log_class_to_string(73), nullptr);
    // The odd starting value shows that a failed lookup leaves the output untouched. "Service"
    // fails because a class must be named in full, though case does not matter.
    std::int32_t cls = -5;
    EXPECT_TRUE(log::string_to_log_class("service.cenrep", cls));
    EXPECT_EQ(cls, 23);
    cls = -5;
    EXPECT_FALSE(log::string_to_log_class("Service", cls));
    EXPECT_EQ(cls, -5);

    const std::pair<const char *, std::int32_t> accepted[] = {
        {"warning", 3}, {"WARN", 3}, {"err", 4}, {"ERROR", 4}, {"Off", 6}, {"trace", 0}, {"Critical", 5}};
    for (const auto &[name, level] : accepted) {
        std::int32_t out = -1;
        EXPECT_TRUE(log::string_to_level(name, out)) << name;
        EXPECT_EQ(out, level) << name;
    }
    for (const char *name : {"fatal", "warnings", ""}) {
        std::int32_t out = -1;
        EXPECT_FALSE(log::string_to_level(name, out)) << name;
        EXPECT_EQ(out, -1);
    }
}

TEST(log_rules, default_rule_string) {
    log::level_filter f;
    // Starting from critical makes the check depend on "*:trace" reaching every class that has no
    // rule of its own.
    f.set_all(log::level_critical);
    log::apply_filter_rules(f, "*:trace Emulated.Stdout:off Service.EFsrv:warn Service.Cenrep:off Kernel:Warn "
                               "Service.Track:error");
    for (std::int32_t i = 0; i < log::log_class_count; i++) {
        std::int32_t expected = log::level_trace;
        switch (static_cast<log::log_class>(i)) {
        case log::log_class::emulated_stdout:
        case log::log_class::service_cenrep:
            expected = log::level_off;
            break;
        case log::log_class::service_efsrv:
        case log::log_class::kernel:
            expected = log::level_warn;
            break;
        case log::log_class::service_track:
            expected = log::level_error;
            break;
        default:
            break;
        }
        EXPECT_EQ(f.level_of(i), expected) << log::log_class_to_string(i);
    }
}

TEST(log_rules, order_and_bad_rules) {
    captured_log capture;
    log::level_filter f;
    // Rules apply from left to right, so a closing wildcard overrides the class rule before it.
    log::apply_filter_rules(f, "Kernel:warn *:trace");
    EXPECT_EQ(f.level_of(6), log::level_trace);

    // The empty piece in "Kernel::error" is skipped, so it sets error. ":warn" leaves one piece
    // and "Kernel:warn:x" has three, and both are refused. Kernel staying at error shows that the
    // bad rules after it changed nothing.
    log::apply_filter_rules(f, "Kernel::error :warn Kernel:warn:x Kernel:loud Nobody:info");
    EXPECT_EQ(f.level_of(6), log::level_error);
    const std::string out = capture.out.str();
    EXPECT_NE(out.find("[Common]: Rule :warn is invalid (valid format: <class>:<level>)!"), std::string::npos);
    EXPECT_NE(out.find("Rule Kernel:warn:x is invalid"), std::string::npos);
    EXPECT_NE(out.find("Unrecognised level loud in rule Kernel:loud"), std::string::npos);
    EXPECT_NE(out.find("Unrecognized class Nobody in rule Nobody:info"), std::string::npos);
}

TEST(log_statement, prefix_and_suppression) {
    // Before a logger and a filter exist, nothing is formatted.
    int early = 0;
    // Each half is tried alone, first a filter without a logger, then a logger without a filter;
    // neither may format.
    log::active_filter = std::make_unique<log::level_filter>();
    LOG_CRITICAL(kernel, "early {}", counts_formatting{&early});
    log::active_filter.reset();
    log::shared_logger = std::make_shared<spdlog::logger>("no filter");
    LOG_CRITICAL(kernel, "early {}", counts_formatting{&early});
    log::shared_logger.reset();
    EXPECT_EQ(early, 0);

    captured_log capture;
    // The filter was reset above, so this line relies on captured_log having put a new one in
    // place.
    log::active_filter->set_all(log::level_warn);
    int formatted = 0;
    LOG_INFO(kernel, "dropped {}", counts_formatting{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(capture.out.str().empty());

    LOG_ERROR(kernel, "kept {}", counts_formatting{&formatted});
    EXPECT_EQ(formatted, 1);
    const std::string line = capture.out.str();
    // Source path relative to the tree (to src/emu for the system's own files), then line,
    // then class in brackets; so also when ccache hands the compiler relative paths.
    EXPECT_EQ(line.rfind("tests/common/log_test.cpp:", 0), 0u) << line;
    EXPECT_NE(line.find(" [Kernel]: kept 1"), std::string::npos) << line;
    // This read serves to make library code log a line, whose path must start below src/emu. The
    // array has one element because C++ has no arrays of size zero.
    const std::uint8_t none[1] = {};
    common::dictcomp reader(none, 0, 0, 8);
    std::uint8_t out[1];
    const std::int32_t room = 1;
    reader.read_bytes(out, room, true);
    // The capture keeps growing, so the length of the first line is cut off to leave the library's
    // output.
    const std::string library_line = capture.out.str().substr(line.size());
    EXPECT_EQ(library_line.rfind("common/dictcomp.cpp:", 0), 0u) << library_line;

    // Classes outside the table have no level of their own.
    EXPECT_EQ(log::active_filter->level_of(-1), log::level_off);
    EXPECT_EQ(log::active_filter->level_of(log::log_class_count), log::level_off);
}

TEST(strings, split_and_compare) {
    using v = std::vector<std::string>;
    // Empty pieces are dropped wherever they occur, so a string of separators alone gives an empty
    // list.
    EXPECT_EQ(common::split_string("a,,b,", ","), (v{"a", "b"}));
    EXPECT_EQ(common::split_string("", ","), v{});
    EXPECT_EQ(common::split_string("abc", ":"), v{"abc"});
    EXPECT_EQ(common::split_string("a  b", " "), (v{"a", "b"}));
    EXPECT_EQ(common::split_string(" ", " "), v{});

    EXPECT_EQ(common::compare_ignore_case("Readme", "README"), 0);
    EXPECT_EQ(common::compare_ignore_case("abc", "abcd"), -1);
    EXPECT_EQ(common::compare_ignore_case("abcd", "abc"), 1);
    // The byte 0xC3 sorts before "a", as a signed char of -61 against 97; compared unsigned, 195
    // would give 1.
    EXPECT_EQ(common::compare_ignore_case("\xC3x", "a"), -1);
    EXPECT_EQ(common::compare_ignore_case_u16(u"Readme", u"README"), 0);
}
