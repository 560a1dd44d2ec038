// The server object container: ids, removal with and without live snapshots,
// and restoring a snapshot through the kernel's state archive.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_obj.h"
#include "services/framework/object_container.h"

using namespace ulmaro;

namespace {

// Objects write here from their destructors, so each test declares the journal before the
// container and it outlives every object in it.
struct journal {
    std::vector<std::string> events;
};

class tracked_object : public epoc::ref_count_object {
public:
    tracked_object(journal *log, int value) : log(log), value(value) {}
    ~tracked_object() override { log->events.push_back("destroyed " + std::to_string(id)); }
    // The same call serves both directions: a save appends value to the archive, and a load
    // overwrites value from it.
    void snapshot_state(kernel::state_archive &archive) override { archive.raw(value); }
    void free_resources() override { log->events.push_back("detached " + std::to_string(id)); }
    void forget_resources() override { log->events.push_back("abandoned " + std::to_string(id)); }

    journal *log;
    int value;
};

TEST(object_container, ids_and_removal_without_snapshots) {
    journal log;
    service::normal_object_container c;
    auto *a = c.make_new<tracked_object>(&log, 1);
    auto *b = c.make_new<tracked_object>(&log, 2);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 2u);
    EXPECT_EQ(c.get<tracked_object>(2), b);
    EXPECT_EQ(c.get<tracked_object>(3), nullptr);

    a->retain();
    // This release drops the last reference, and the object leaves the container and is destroyed
    // by it. From here on a dangles, so the lookup uses the id.
    a->release();
    EXPECT_EQ(log.events, std::vector<std::string>{"destroyed 1"});
    EXPECT_EQ(c.get(1), nullptr);
    EXPECT_EQ(c.get<tracked_object>(2), b);
}

TEST(object_container, removal_while_a_snapshot_lives) {
    journal log;
    service::normal_object_container c;
    auto *a = c.make_new<tracked_object>(&log, 1);
    auto *b = c.make_new<tracked_object>(&log, 2);
    {
        // The scope of this archive is the lifetime of the snapshot. While it lives, a removed
        // object is detached and kept instead of destroyed.
        kernel::state_archive snapshot;
        c.do_state(snapshot);
        EXPECT_TRUE(c.remove(a));
        EXPECT_EQ(log.events, std::vector<std::string>{"detached 1"});
        EXPECT_EQ(c.kept_count(), 1u);
        EXPECT_EQ(c.get(1), nullptr);
        // Kept objects are not removed twice.
        EXPECT_FALSE(c.remove(a));
    }
    // The snapshot is gone: the next removal destroys, and the dead reference is pruned.
    EXPECT_TRUE(c.remove(b));
    EXPECT_EQ(log.events, (std::vector<std::string>{"detached 1", "destroyed 2"}));
    EXPECT_EQ(c.snapshot_ref_count(), 0u);
    // Clearing also destroys the kept objects, so the object removed under the snapshot gets its
    // destructor call only here.
    c.clear();
    EXPECT_EQ(log.events.back(), "destroyed 1");
}

TEST(object_container, restore_brings_back_removed_objects_and_drops_later_ones) {
    journal log;
    service::normal_object_container c;
    auto *a = c.make_new<tracked_object>(&log, 10);
    auto *b = c.make_new<tracked_object>(&log, 20);
    auto *third = c.make_new<tracked_object>(&log, 30);
    a->name = "first";
    b->count = 3;
    kernel::state_archive snapshot;
    c.do_state(snapshot);

    // The live snapshot keeps the object allocated, so a stays valid and can be compared after the
    // load.
    c.remove(a);
    b->value = 99;
    b->count = 1;
    b->name = "changed";
    // The new object gets id 4 although id 1 has just been removed: the freed id is not handed out
    // again.
    auto *later = c.make_new<tracked_object>(&log, 40);
    EXPECT_EQ(later->id, 4u);
    (void)third;
    log.events.clear();

    snapshot.loading = true;
    // Id 4 is not in the snapshot, so the load abandons and destroys it, and later dangles. Id 1
    // moves back from the kept objects.
    c.do_state(snapshot);
    EXPECT_EQ(log.events, (std::vector<std::string>{"abandoned 4", "destroyed 4"}));
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(c.get<tracked_object>(1), a);
    EXPECT_EQ(a->name, "first");
    EXPECT_EQ(b->value, 20);
    // The object's own snapshot_state archives value alone, so count and name come back without
    // its help.
    EXPECT_EQ(b->count, 3);
    EXPECT_EQ(b->name, "");
    EXPECT_EQ(c.get(4), nullptr);
    EXPECT_EQ(c.kept_count(), 0u);
    // Every raw byte and value written was read back, in order.
    EXPECT_EQ(snapshot.byte_position, snapshot.bytes.size());
    EXPECT_EQ(snapshot.value_index, snapshot.values.size());
}

}  // namespace
