// The property calls: define, attach and delete by category and key (the
// caller's secure id standing in for category -1 where the call says so),
// integer and binary reads and writes through a reference or by key,
// subscriptions and their cancel, and the EKA1 locale refresh.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/svc/property_calls.h"
#include "support/captured_log.h"
#include "svc_fixture.h"

using namespace ulmaro;
using namespace ulmaro::kernel;
using ulmaro::test::as_int;

namespace {

constexpr std::uint32_t pending = 0x80000001;
constexpr std::uint32_t category = 0x10203040;

struct property_calls_test : ::testing::Test {
    // A definition record of the type and size.
    std::uint32_t info(std::int32_t type, std::uint16_t size = 0) {
        epoc::property_info record{};
        record.type = type;
        record.size = size;
        return guest.put(&record, sizeof(record));
    }
    std::int32_t define(std::uint32_t cat, std::uint32_t key, std::int32_t type, std::uint16_t size = 0) {
        return as_int(guest.call(epoc::property_define, cat, key, info(type, size)));
    }
    std::uint32_t attach(std::uint32_t key, std::uint32_t owner = owner_thread) {
        return guest.call(epoc::property_attach, category, key, owner);
    }
    std::int32_t status_of(std::uint32_t status) { return guest.get<std::int32_t>(status); }
    // The first ten bytes at the address.
    std::string text(std::uint32_t address) {
        std::string out(10, '\0');
        guest.pr->get_memory().read(address, out.data(), 10);
        return out;
    }

    test::svc_machine guest;
};

}  // namespace

TEST_F(property_calls_test, define_stands_the_callers_secure_id_for_category_minus_one) {
    const std::uint32_t sid = guest.pr->security_info().secure_id;
    EXPECT_EQ(define(0xFFFFFFFF, 1, 0), 0);
    ASSERT_NE(guest.kern()->properties().find(static_cast<std::int32_t>(sid), 1), nullptr);
    EXPECT_EQ(guest.kern()->properties().find(-1, 1), nullptr);
    const std::uint32_t value = guest.alloc(4);
    EXPECT_EQ(guest.call(epoc::property_find_get_int, sid, 1, value), 0u);
    EXPECT_EQ(as_int(guest.call(epoc::property_find_get_int, 0xFFFFFFFF, 1, value)), -1);

    test::captured_log log;
    EXPECT_EQ(define(category, 2, 3), -2);
    EXPECT_EQ(guest.kern()->properties().find(static_cast<std::int32_t>(category), 2), nullptr);
    EXPECT_EQ(log.count("Unknown property type, exit with epoc::error_general."), 1);
    // Both binary kinds, the size cut to 512; defining again takes the new type.
    EXPECT_EQ(define(category, 3, 2, 1000), 0);
    service::property *prop = guest.kern()->properties().find(static_cast<std::int32_t>(category), 3);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->get_type(), service::property_bin);
    EXPECT_EQ(prop->size(), 512u);
    EXPECT_EQ(log.count("Define to property with category: 0x10203040, key: 0x3, type: bin"), 1);
    EXPECT_EQ(define(category, 3, 0), 0);
    EXPECT_EQ(prop->get_type(), service::property_int);
    EXPECT_EQ(as_int(guest.call(epoc::property_define, category, 4, 0x10)), -6);
}

TEST_F(property_calls_test, attach_makes_a_reference_each_time_and_an_unknown_property_undefined) {
    test::captured_log log;
    const std::uint32_t first = attach(5);
    const std::uint32_t second = attach(5, owner_process);
    ASSERT_GT(as_int(first), 0);
    ASSERT_GT(as_int(second), 0);
    EXPECT_NE(first, second);
    auto *a = guest.kern()->get<service::property_reference>(first);
    auto *b = guest.kern()->get<service::property_reference>(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->get_property(), b->get_property());
    EXPECT_FALSE(a->get_property()->is_defined());
    EXPECT_EQ(log.count("has not been defined before, undefined behavior may rise"), 1);
    const std::uint32_t value = guest.alloc(4);
    EXPECT_EQ(as_int(guest.call(epoc::property_find_get_int, category, 5, value)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::property_get_int, first, value)), -1);
    EXPECT_EQ(as_int(attach(5, 3)), -2);
}

TEST_F(property_calls_test, reads_and_writes_answer_by_the_propertys_type) {
    ASSERT_EQ(define(category, 1, 0), 0);
    ASSERT_EQ(define(category, 2, 1, 16), 0);
    ASSERT_EQ(define(category, 3, 1, 0), 0);
    const std::uint32_t number = attach(1);
    const std::uint32_t bytes = attach(2);
    const std::uint32_t empty = attach(3);
    const std::uint32_t ten = guest.put("0123456789", 10);
    const std::uint32_t out = guest.alloc(16);
    ASSERT_EQ(guest.call(epoc::property_set_int, number, 0xFFFFFFFF), 0u);
    ASSERT_EQ(guest.call(epoc::property_set_bin, bytes, ten, 10), 0u);

    const auto reset = [&] { guest.pr->get_memory().write(out, "################", 16); };
    const struct {
        const char *what;
        std::int32_t (*handler)(kernel_system *, std::uint32_t, ptr<std::uint8_t>, std::int32_t);
        std::uint32_t handle_or_key;
        std::uint32_t size;
        std::int32_t result;
        std::string written;
    } bin_reads[] = {
        {"short buffer", epoc::property_get_bin, bytes, 4, -9, "0123######"},
        {"exact buffer", epoc::property_get_bin, bytes, 10, 10, "0123456789"},
        {"integer, no bytes", epoc::property_get_bin, number, 16, -6, "##########"},
        {"empty binary", epoc::property_get_bin, empty, 16, -6, "##########"},
        {"not a reference", epoc::property_get_bin, 0xFFFF8001, 16, -1, "##########"},
    };
    for (const auto &k : bin_reads) {
        SCOPED_TRACE(k.what);
        reset();
        EXPECT_EQ(as_int(guest.call(k.handler, k.handle_or_key, out, k.size)), k.result);
        EXPECT_EQ(text(out), k.written);
    }
    // By key: the same rules, but an empty value reads as its size, 0.
    const struct {
        std::uint32_t key;
        std::uint32_t size;
        std::int32_t result;
        std::string written;
    } find_reads[] = {
        {2, 10, 10, "0123456789"},
        {2, 0, -9, "##########"},
        {3, 16, 0, "##########"},
        {9, 16, -1, "##########"},
    };
    for (const auto &k : find_reads) {
        SCOPED_TRACE(k.key);
        reset();
        EXPECT_EQ(as_int(guest.call(epoc::property_find_get_bin, category, k.key, out, k.size)), k.result);
        EXPECT_EQ(text(out), k.written);
    }

    // Integers: -1 read from an integer is a value; from a binary property it
    // is written and refused.
    EXPECT_EQ(guest.call(epoc::property_get_int, number, out), 0u);
    EXPECT_EQ(guest.get<std::int32_t>(out), -1);
    guest.pr->get_memory().write_value(out, std::int32_t{7});
    EXPECT_EQ(as_int(guest.call(epoc::property_get_int, bytes, out)), -6);
    EXPECT_EQ(guest.get<std::int32_t>(out), -1);
    // Bytes into an integer property are refused, as an integer into bytes is.
    EXPECT_EQ(as_int(guest.call(epoc::property_set_bin, number, ten, 4)), -6);
    EXPECT_EQ(guest.call(epoc::property_get_int, number, out), 0u);
    EXPECT_EQ(guest.get<std::int32_t>(out), -1);
    EXPECT_EQ(as_int(guest.call(epoc::property_set_int, bytes, 5)), -6);
    EXPECT_EQ(as_int(guest.call(epoc::property_find_set_int, category, 2, 5)), -6);
    EXPECT_EQ(guest.call(epoc::property_find_set_int, category, 1, 12), 0u);
    EXPECT_EQ(guest.call(epoc::property_find_get_int, category, 1, out), 0u);
    EXPECT_EQ(guest.get<std::int32_t>(out), 12);
    EXPECT_EQ(guest.call(epoc::property_find_set_bin, category, 2, ten + 5, 5), 0u);
    EXPECT_EQ(guest.call(epoc::property_get_bin, bytes, out, 16), 5u);
    // No substitution of category -1 here.
    EXPECT_EQ(as_int(guest.call(epoc::property_find_set_int, 0xFFFFFFFF, 1, 1)), -1);
    // Writes from memory that is not there change nothing.
    EXPECT_EQ(as_int(guest.call(epoc::property_set_bin, bytes, 0x10, 4)), -6);
    EXPECT_EQ(as_int(guest.call(epoc::property_set_bin, bytes, ten, static_cast<std::uint32_t>(-1))), -6);
    EXPECT_EQ(guest.call(epoc::property_get_bin, bytes, out, 16), 5u);
}

TEST_F(property_calls_test, a_subscription_is_completed_by_the_next_change_or_cancelled) {
    const std::uint32_t ref = attach(7);
    const std::uint32_t first = guest.pending_status();
    const std::uint32_t second = guest.pending_status();
    guest.call(epoc::property_subscribe, ref, first);
    // A handle holds one subscription: a second one is answered at once.
    const std::int32_t before_second = guest.thr->request_count();
    guest.call(epoc::property_subscribe, ref, second);
    EXPECT_EQ(status_of(second), -14);
    EXPECT_EQ(guest.thr->request_count(), before_second + 1);
    // Defining the property is no change of its value.
    ASSERT_EQ(define(category, 7, 0), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(status_of(first)), pending);
    const std::int32_t signals = guest.thr->request_count();
    EXPECT_EQ(as_int(guest.call(epoc::property_set_int, ref, 3)), 0);
    EXPECT_EQ(status_of(first), 0);
    EXPECT_EQ(status_of(second), -14);
    EXPECT_EQ(guest.thr->request_count(), signals + 1);

    // A failed write completes nothing; a cancel completes with -3.
    const std::uint32_t third = guest.pending_status();
    guest.call(epoc::property_subscribe, ref, third);
    ASSERT_EQ(define(category, 8, 1, 4), 0);
    const std::uint32_t other = attach(8);
    const std::uint32_t fourth = guest.pending_status();
    guest.call(epoc::property_subscribe, other, fourth);
    EXPECT_EQ(as_int(guest.call(epoc::property_set_int, other, 1)), -6);
    EXPECT_EQ(static_cast<std::uint32_t>(status_of(fourth)), pending);
    guest.call(epoc::property_cancel, ref);
    EXPECT_EQ(status_of(third), -3);
    guest.call(epoc::property_cancel, ref);
    EXPECT_EQ(status_of(third), -3);
    // Subscribing on a handle that is no reference does nothing.
    const std::uint32_t fifth = guest.pending_status();
    guest.call(epoc::property_subscribe, 0xFFFF8001, fifth);
    EXPECT_EQ(static_cast<std::uint32_t>(status_of(fifth)), pending);
}

TEST_F(property_calls_test, delete_answers_whether_the_property_was_defined) {
    const std::uint32_t sid = guest.pr->security_info().secure_id;
    ASSERT_EQ(define(0xFFFFFFFF, 1, 0), 0);
    EXPECT_EQ(guest.call(epoc::property_delete, 0xFFFFFFFF, 1), 0u);
    EXPECT_EQ(guest.kern()->properties().find(static_cast<std::int32_t>(sid), 1), nullptr);
    EXPECT_EQ(as_int(guest.call(epoc::property_delete, 0xFFFFFFFF, 1)), -1);

    // An attached, undefined property goes too, answering -1; its reference reads nothing after.
    const std::uint32_t ref = attach(2);
    EXPECT_EQ(as_int(guest.call(epoc::property_delete, category, 2)), -1);
    EXPECT_EQ(guest.kern()->properties().find(static_cast<std::int32_t>(category), 2), nullptr);
    ASSERT_EQ(define(category, 3, 0), 0);
    const std::uint32_t kept = attach(3);
    EXPECT_EQ(guest.call(epoc::property_delete, category, 3), 0u);
    EXPECT_EQ(as_int(guest.call(epoc::property_set_int, kept, 1)), -1);
    EXPECT_EQ(as_int(guest.call(epoc::property_get_int, ref, guest.alloc(4))), -1);
}

// A program defining ever new keys, or attaching to them, stops at its allowance with -4.
TEST_F(property_calls_test, new_properties_stop_at_the_programs_allowance) {
    const std::uint32_t record = info(0);
    for (std::uint32_t key = 0; key < service::property_max_per_process; key++) {
        ASSERT_EQ(as_int(guest.call(epoc::property_define, category, key, record)), 0) << key;
    }
    EXPECT_EQ(as_int(guest.call(epoc::property_define, category, 0x10000, record)), -4);
    EXPECT_EQ(as_int(attach(0x10000)), -4);
    EXPECT_EQ(as_int(guest.call(epoc::property_define, category, 7, record)), 0) << "a defined one again";
    EXPECT_EQ(as_int(guest.call(epoc::property_delete, category, 7)), 0);
    EXPECT_EQ(as_int(guest.call(epoc::property_define, category, 0x10000, record)), 0);
}

TEST_F(property_calls_test, locale_refresh_copies_the_208_byte_record) {
    test::captured_log log;
    const std::uint32_t record = guest.alloc(epoc::locale_record_size);
    guest.call(epoc::locale_refresh, record);
    EXPECT_EQ(log.count("Locale property not available (not found)!"), 1);

    auto *prop = guest.kern()->properties().create(epoc::locale_property_category, epoc::locale_property_key);
    prop->define(service::property_bin, 100);
    guest.call(epoc::locale_refresh, record);
    EXPECT_EQ(log.count("Locale property not available (data get failed)!"), 1);

    std::array<std::uint8_t, epoc::locale_record_size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    prop->define(service::property_bin, epoc::locale_record_size);
    ASSERT_TRUE(prop->set(bytes.data(), epoc::locale_record_size));
    guest.call(epoc::locale_refresh, record);
    EXPECT_EQ((guest.get<std::array<std::uint8_t, epoc::locale_record_size>>(record)), bytes);
}
