// Publish-and-subscribe properties: defining, integer and binary values and
// the 512-byte limit, subscriptions completed oldest first before the host
// callbacks, cancellation, references that go, and deletion.

#include <gtest/gtest.h>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

struct property_test : ::testing::Test {

    service::property *make_property(std::int32_t category, std::int32_t key) {
        auto *prop = kern.properties().create(category, key);
        return prop;
    }

    epoc::notify_info request(thread *thr, std::uint32_t offset) { return page.request(thr, offset); }
    std::int32_t status(std::uint32_t offset) { return page.status(offset); }

    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    process *pr = machine.make_process();
    test::status_page page{machine, pr};
};

}  // namespace

TEST_F(property_test, values_by_type_and_the_512_byte_limit) {
    service::property *prop = make_property(0x1000, 1);
    EXPECT_FALSE(prop->is_defined());
    EXPECT_EQ(prop->get_int(), -1);
    prop->define(service::property_int, 0);
    EXPECT_TRUE(prop->set_int(-1));
    EXPECT_EQ(prop->get_int(), -1);
    EXPECT_TRUE(prop->get_bin().empty());

    test::captured_log log;
    prop->define(service::property_bin, 600);
    EXPECT_EQ(log.count("Property trying to alloc more then 512 bytes, limited to 512 bytes"), 1);
    EXPECT_EQ(prop->get_bin(), std::vector<std::uint8_t>(512, 0));
    EXPECT_FALSE(prop->set_int(5));
    EXPECT_EQ(prop->get_int(), -1);

    prop->define(service::property_bin, 16);
    const std::vector<std::uint8_t> large(512, 0x5A);
    EXPECT_TRUE(prop->set(large.data(), 512)) << "the limit itself is allowed";
    EXPECT_EQ(prop->get_bin(), large);
    const std::vector<std::uint8_t> too_large(513, 0x33);
    EXPECT_FALSE(prop->set(too_large.data(), 513));
    EXPECT_EQ(prop->get_bin(), large) << "a refused write changes nothing";
    const std::uint8_t small[3] = {1, 2, 3};
    EXPECT_TRUE(prop->set(small, 3));
    EXPECT_EQ(prop->get_bin(), (std::vector<std::uint8_t>{1, 2, 3}));
    prop->define(service::property_bin, 0);
    EXPECT_TRUE(prop->get_bin().empty());
}

TEST_F(property_test, subscribers_complete_oldest_first_then_the_callbacks_run) {
    service::property *prop = make_property(0x2000, 7);
    prop->define(service::property_int, 0);
    std::vector<std::string> order;
    std::vector<service::property_reference *> refs;
    std::vector<thread *> threads;
    for (int i = 0; i < 3; i++) {
        threads.push_back(machine.make_thread(pr, "sub" + std::to_string(i)));
        refs.push_back(kern.create<service::property_reference>(prop));
        ASSERT_TRUE(refs.back()->subscribe(request(threads.back(), 8 * i)));
    }
    EXPECT_FALSE(refs[0]->subscribe(request(threads[0], 64))) << "one subscription per reference";
    prop->add_data_change_callback(&order, [](void *data, service::property *changed) {
        auto *log = static_cast<std::vector<std::string> *>(data);
        log->push_back("callback " + std::to_string(changed->get_int()));
    });
    prop->add_data_change_callback(&order, [](void *data, service::property *) {
        static_cast<std::vector<std::string> *>(data)->push_back("second callback");
    });
    EXPECT_TRUE(prop->set_int(42));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(status(8 * i), 0);
        EXPECT_EQ(threads[i]->request_count(), 1);
        EXPECT_FALSE(refs[i]->is_subscribed());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"callback 42", "second callback"}));

    // A refused write leaves subscribers waiting.
    ASSERT_TRUE(refs[1]->subscribe(request(threads[1], 8)));
    prop->define(service::property_bin, 4);
    EXPECT_FALSE(prop->set_int(1));
    EXPECT_EQ(status(8), epoc::status_pending);

    // Cancel ends it with -3; again there is nothing to cancel.
    EXPECT_TRUE(refs[1]->cancel());
    EXPECT_EQ(status(8), -3);
    EXPECT_FALSE(refs[1]->cancel());
}

TEST_F(property_test, subscriptions_complete_in_the_order_they_were_made) {
    service::property *prop = make_property(0x3000, 1);
    prop->define(service::property_int, 0);
    // Each subscriber waits for its request: completing it makes the thread
    // ready at the back of its ready queue, so the queue shows the order.
    std::vector<thread *> threads;
    std::vector<service::property_reference *> refs;
    for (int i = 0; i < 4; i++) {
        threads.push_back(machine.make_thread(pr, "sub" + std::to_string(i)));
        refs.push_back(kern.create<service::property_reference>(prop));
    }
    for (int i : {2, 0, 3, 1}) {
        ASSERT_TRUE(refs[i]->subscribe(request(threads[i], 8 * i)));
        ASSERT_TRUE(machine.become(threads[i]));
        threads[i]->wait_request_signal();
        ASSERT_EQ(threads[i]->current_state(), thread_state::wait_semaphore);
    }
    // A cancelled one (ready first, by its cancel) leaves the others in their order.
    ASSERT_TRUE(refs[3]->cancel());
    ASSERT_TRUE(prop->set_int(1));
    const std::uint32_t priority = static_cast<std::uint32_t>(threads[0]->get_real_priority());
    std::vector<thread *> ready;
    for (thread *t = machine.scheduler().queue_head(priority); t && ready.size() < 8; t = t->ready_next) {
        ready.push_back(t);
        if (t->ready_next == machine.scheduler().queue_head(priority)) {
            break;
        }
    }
    EXPECT_EQ(ready, (std::vector<thread *>{threads[3], threads[2], threads[0], threads[1]}));
    EXPECT_EQ(status(24), -3);
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(status(8 * i), 0);
    }
}

TEST_F(property_test, references_and_deleted_properties) {
    service::property *prop = make_property(0x4000, 2);
    prop->define(service::property_int, 0);
    thread *thr = machine.make_thread(pr, "sub");
    auto *ref = kern.create<service::property_reference>(prop);
    ref->add_ref();
    EXPECT_EQ(prop->get_access_count(), 2) << "the kernel's open and the reference's";
    EXPECT_EQ(kern.properties().find(0x4000, 2), prop);
    EXPECT_EQ(kern.properties().find(0x4000, 3), nullptr);

    // Deleted, the property is found no more but lives on for its reference.
    EXPECT_EQ(kern.properties().remove(0x4000, 2), prop);
    prop->release_ref();
    EXPECT_EQ(kern.properties().find(0x4000, 2), nullptr);
    EXPECT_EQ(kern.properties().remove(0x4000, 2), nullptr);
    ASSERT_TRUE(ref->subscribe(request(thr, 0)));
    EXPECT_TRUE(prop->set_int(3));
    EXPECT_EQ(status(0), 0);

    // A reference that goes cancels its subscription, then lets the property go.
    ASSERT_TRUE(ref->subscribe(request(thr, 8)));
    ref->release_ref();
    EXPECT_EQ(status(8), -3);
    EXPECT_TRUE(kern.objects_of(object_type::prop).empty());
}

// A reference names its category and key: once its property is deleted it moves to the one
// listed under them (made undefined when it must wait for one), and the deleted one goes as the
// last reference leaves it. Each kernel object it held is destroyed exactly once.
TEST_F(property_test, a_reference_follows_its_key_to_the_property_defined_again) {
    service::property *old = make_property(0x4100, 7);
    old->define(service::property_int, 0);
    auto *ref = kern.create<service::property_reference>(old);
    ref->add_ref();
    kern.properties().remove(0x4100, 7);
    old->release_ref();
    EXPECT_EQ(ref->follow(false, nullptr), nullptr) << "nothing listed, nothing made";
    EXPECT_EQ(ref->get_property(), old);

    // Made undefined for a subscription; the deleted one goes with its last reference.
    service::property *waiting = ref->follow(true, pr);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->is_defined());
    EXPECT_EQ(kern.properties().find(0x4100, 7), waiting);
    ASSERT_EQ(kern.objects_of(object_type::prop).size(), 1u);
    EXPECT_EQ(waiting->get_access_count(), 2) << "the kernel's open and the reference's";
    thread *thr = machine.make_thread(pr, "sub");
    ASSERT_TRUE(ref->subscribe(request(thr, 0)));
    waiting->define(service::property_int, 0);
    EXPECT_EQ(status(0), epoc::status_pending) << "a define changes no value";
    EXPECT_TRUE(waiting->set_int(9));
    EXPECT_EQ(status(0), 0);

    // Deleted again and defined by someone else: the reference finds that one.
    kern.properties().remove(0x4100, 7);
    waiting->release_ref();
    service::property *again = make_property(0x4100, 7);
    again->define(service::property_int, 0);
    again->set_int(4);
    EXPECT_EQ(ref->follow(false, nullptr), again);
    EXPECT_EQ(ref->get_property()->get_int(), 4);
    EXPECT_EQ(kern.objects_of(object_type::prop).size(), 1u);
    ref->release_ref();
    EXPECT_EQ(again->get_access_count(), 1);
}

// The index finds the first listed property of a category and key, and the next one once that
// is deleted or destroyed. Properties made for a program stop at its allowance, which a deleted
// one gives back and which a second process of the same program shares; host code is not
// counted.
TEST_F(property_test, the_index_and_each_programs_allowance) {
    service::property *first = make_property(0x6000, 1);
    service::property *second = make_property(0x6000, 1);
    service::property *other = make_property(0x6001, 1);
    EXPECT_EQ(kern.properties().find(0x6000, 1), first);
    EXPECT_EQ(kern.properties().find(0x6001, 1), other);
    EXPECT_EQ(kern.properties().find(0x6000, 2), nullptr);
    EXPECT_EQ(kern.properties().remove(0x6000, 1), first);
    first->release_ref();
    EXPECT_EQ(kern.properties().find(0x6000, 1), second);
    EXPECT_TRUE(kern.destroy(second));
    EXPECT_EQ(kern.properties().find(0x6000, 1), nullptr) << "a destroyed property leaves the index";
    EXPECT_EQ(kern.properties().find(0x6001, 1), other);

    const std::uint32_t program = pr->security_info().secure_id;
    process *again = machine.make_process("again");
    const std::size_t limit = service::property_max_per_process;
    for (std::size_t key = 0; key < limit; key++) {
        const auto made = kern.properties().create(0x7000, static_cast<std::int32_t>(key), key % 2 ? pr : again);
        ASSERT_NE(made, nullptr) << key;
    }
    EXPECT_EQ(kern.properties().charged_to(program), limit);
    test::captured_log log;
    EXPECT_EQ(kern.properties().create(0x7000, -1, pr), nullptr);
    EXPECT_EQ(kern.properties().create(0x7000, -1, again), nullptr) << "the same program";
    EXPECT_EQ(log.count("properties already"), 1) << "the first refusal is logged, not a flood of them";
    EXPECT_NE(kern.properties().create(0x7000, -1), nullptr) << "host code";
    service::property *deleted = kern.properties().remove(0x7000, 5);
    ASSERT_NE(deleted, nullptr);
    deleted->release_ref();
    EXPECT_NE(kern.properties().create(0x7000, -2, pr), nullptr) << "the deleted one gave its place back";
    EXPECT_EQ(kern.properties().find(0x7000, 4095)->key(), 4095);
}

TEST_F(property_test, a_subscriber_that_ends_is_dropped_and_its_reference_can_subscribe_again) {
    service::property *prop = make_property(0x5000, 1);
    prop->define(service::property_int, 0);
    thread *gone = machine.make_thread(pr, "gone");
    thread *next = machine.make_thread(pr, "next");
    gone->add_ref();
    auto *ref = kern.create<service::property_reference>(prop);
    ASSERT_TRUE(ref->subscribe(request(gone, 0)));
    gone->kill(entity_exit_type::kill, u"Test", 0);
    prop->set_int(1);
    EXPECT_EQ(status(0), epoc::status_pending);
    EXPECT_TRUE(ref->subscribe(request(next, 8)));
    prop->set_int(2);
    EXPECT_EQ(status(8), 0);
    gone->release_ref();
}
