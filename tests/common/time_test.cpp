/*
 * Checks time conversions, time zone lookup, thread naming and the pausable timer. Zone tests
 * change the process-wide TZ variable through a scope object that puts the old value back. Most
 * timer checks use a clock that moves when the test assigns to it, so elapsed values can be
 * compared exactly; the default clock gets loose bounds instead.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/teletimer.h"
#include "common/thread.h"

using namespace ulmaro::common;

namespace {

TEST(time, epoch_conversions) {
    EXPECT_EQ(convert_microseconds_epoch_to_0ad(0), 62'168'256'000'000'000ULL);
    EXPECT_EQ(convert_microseconds_winnt_to_0ad(116'444'736'000'000'000ULL), 62'168'256'000'000'000ULL);
    // The argument counts seconds while the result counts microseconds: 1 adds 1,000,000, and -1
    // gives a moment just as far before the epoch.
    EXPECT_EQ(convert_microseconds_epoch_to_0ad(1), 62'168'256'001'000'000ULL);
    EXPECT_EQ(convert_microseconds_epoch_to_0ad(-1), 62'168'255'999'000'000ULL);
    const std::uint64_t before = get_current_time_in_microseconds_since_epoch();
    const std::uint64_t guest = get_current_utc_time_in_microseconds_since_0ad();
    EXPECT_GE(guest - unix_epoch_in_0ad_microseconds, before);
}

// Holds TZ at a value for one scope, null meaning unset. The environment belongs to the whole
// process, so no other thread should be using it meanwhile.
class scoped_tz {
public:
    explicit scoped_tz(const char *value) {
        if (const char *old = std::getenv("TZ")) {
            // The text is copied because a later setenv may invalidate the pointer from getenv.
            old_ = old;
        }
        set(value);
    }
    ~scoped_tz() { set(old_ ? old_->c_str() : nullptr); }

private:
    static void set(const char *value) {
        if (value) {
            setenv("TZ", value, 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library take up the changed variable; localtime_r, for one, need not reread
        // it by itself.
        tzset();
    }
    std::optional<std::string> old_;
};

TEST(time, timezone_name_and_offset) {
    std::string from_host;
    {
        const scoped_tz tz(nullptr);
        from_host = get_local_timezone_name();
        EXPECT_FALSE(from_host.empty());
    }
    {
        const scoped_tz tz("Asia/Tokyo");
        EXPECT_EQ(get_local_timezone_name(), "Asia/Tokyo");
        const utc_offset offset = get_utc_offset_at(1'700'000'000);
        EXPECT_EQ(offset.seconds_east, 9 * 3600);
        EXPECT_FALSE(offset.daylight_saving);
    }
    {
        // A value starting with ':' is not taken; the host's setting is consulted instead.
        const scoped_tz tz(":Europe/Berlin");
        EXPECT_NE(get_local_timezone_name(), ":Europe/Berlin");
    }
    {
        const scoped_tz tz("Europe/Berlin");
        // The offset includes daylight saving: one hour of standard offset plus one gives 7200 in
        // July, against 3600 in January.
        const utc_offset summer = get_utc_offset_at(1'719'792'000); // 2024-07-01
        EXPECT_EQ(summer.seconds_east, 7200);
        EXPECT_TRUE(summer.daylight_saving);
        EXPECT_EQ(get_utc_offset_at(1'704'067'200).seconds_east, 3600); // 2024-01-01
    }
}

TEST(thread, names_longer_than_the_host_limit_are_refused) {
    // A thread of its own keeps the name and priority changes away from the test runner's thread.
    std::thread worker([] {
        char name[32] = {};
        set_thread_name("ulmaro-timing");
        pthread_getname_np(pthread_self(), name, sizeof(name));
        EXPECT_STREQ(name, "ulmaro-timing");
        set_thread_name("a-name-longer-than-fifteen");
        pthread_getname_np(pthread_self(), name, sizeof(name));
        EXPECT_STREQ(name, "ulmaro-timing");
        set_thread_priority(3);
    });
    worker.join();
}

// A clock the test moves by hand.
std::uint64_t fake_now = 0;
// Passed to the timer as its time source, counting in microseconds.
std::uint64_t fake_clock() {
    return fake_now;
}

TEST(teletimer, pauses_resumes_and_restores) {
    fake_now = 1'000;
    basic_teletimer_micro timer(1'000'000, fake_clock);
    EXPECT_EQ(timer.microseconds(), 0u);
    EXPECT_EQ(timer.ticks(), 0u);
    fake_now = 5'000;
    // A new timer is stopped, so the 4,000 microseconds that went by are not counted.
    EXPECT_EQ(timer.microseconds(), 0u);

    timer.start();
    fake_now = 5'250;
    EXPECT_EQ(timer.microseconds(), 250u);
    EXPECT_EQ(timer.ticks(), 250u);
    EXPECT_EQ(timer.nanoseconds(), 250'000u);
    EXPECT_EQ(timer.resume(), 0u);
    EXPECT_EQ(timer.microseconds(), 250u);

    timer.stop();
    fake_now = 6'000;
    timer.stop(); // keeps the first frozen value and stop moment
    EXPECT_EQ(timer.microseconds(), 250u);
    // Resuming returns the length of the pause, 6,000 - 5,250 = 750, and leaves it out of the
    // elapsed time: at 6,100 the timer reads 250 + 100 = 350.
    EXPECT_EQ(timer.resume(), 750u);
    fake_now = 6'100;
    EXPECT_EQ(timer.microseconds(), 350u);

    timer.set_elapsed(1); // running: no effect
    EXPECT_EQ(timer.microseconds(), 350u);
    timer.stop();
    // A restored elapsed time far longer than the clock has run continues from where it was.
    timer.set_elapsed(5'000'000'000ULL);
    EXPECT_EQ(timer.microseconds(), 5'000'000'000ULL);
    fake_now = 7'100;
    timer.resume();
    fake_now = 7'600;
    EXPECT_EQ(timer.microseconds(), 5'000'000'500ULL);

    // A new frequency rescales the ticks but not the microseconds: 5,000,000,500 * 4,294,967,295 /
    // 1,000,000, rounded down.
    EXPECT_TRUE(timer.set_target_frequency(0xFFFFFFFFu));
    // The product overflows 64 bits before the division.
    EXPECT_EQ(timer.ticks(), 21'474'838'622'483ULL);
    // Starting a running timer begins again from zero, whereas resuming one changes nothing.
    timer.start();
    EXPECT_EQ(timer.microseconds(), 0u);
}

TEST(teletimer, default_clock_is_monotonic_and_starts_stopped) {
    const auto timer = make_teletimer(1'000'000);
    EXPECT_EQ(timer->microseconds(), 0u);
    timer->start();
    const std::uint64_t a = timer->microseconds();
    const std::uint64_t b = timer->microseconds();
    // Two readings may fall within the same microsecond, so equality is accepted.
    EXPECT_LE(a, b);
    EXPECT_LT(b, 60'000'000u);
}

TEST(teletimer, accuracy_flag) {
    std::uint8_t flag = 7;
    clear_flag(flag);
    EXPECT_EQ(flag, 0);
    toggle_flag(flag);
    EXPECT_EQ(flag, 1);
    // The flag must still be 1 after this call, or the next toggle would not bring it to 0.
    ignore(flag);
    toggle_flag(flag);
    EXPECT_EQ(flag, 0);
}

} // namespace
