// Reference-counted server objects and the per-session tables of handles to them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "utils/object_table.h"

using namespace ulmaro;

namespace {

struct tracked_object : epoc::ref_count_object {
    std::function<void()> on_destroy;
    ~tracked_object() override {
        if (on_destroy) {
            on_destroy();
        }
    }
};

// Owns its objects by id and destroys one when asked to remove it.
struct container : epoc::object_container {
    std::map<std::uint32_t, std::unique_ptr<tracked_object>> objects;
    std::vector<std::uint32_t> destroyed;
    std::uint32_t next_id = 1;

    tracked_object *make() {
        auto obj = std::make_unique<tracked_object>();
        obj->id = next_id++;
        obj->owner = this;
        tracked_object *raw = obj.get();
        objects[raw->id] = std::move(obj);
        return raw;
    }
    void clear() override { objects.clear(); }
    bool remove(epoc::ref_count_object *obj) override {
        auto found = objects.find(obj->id);
        if (found == objects.end()) {
            return false;
        }
        const std::uint32_t id = obj->id;
        auto owned = std::move(found->second);
        objects.erase(found);
        owned.reset();
        destroyed.push_back(id);
        return true;
    }
};

}  // namespace

TEST(object_table, handles_and_reuse) {
    container store;
    epoc::object_table table;
    tracked_object *first = store.make();
    tracked_object *second = store.make();
    EXPECT_EQ(table.add(first), 0x00010001u);
    EXPECT_EQ(table.add(second), 0x00020002u);
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(table.get(0x00020002), second);

    EXPECT_TRUE(table.remove(0x00010001));
    EXPECT_EQ(store.destroyed, std::vector<std::uint32_t>{1});
    EXPECT_EQ(table.get(0x00010001), nullptr);
    tracked_object *third = store.make();
    EXPECT_EQ(table.add(third), 0x00040001u);
    // The old handle names its slot's new object no more.
    EXPECT_EQ(table.get(0x00010001), nullptr);
    EXPECT_FALSE(table.remove(0x00010001));
    EXPECT_EQ(third->count, 1);
    EXPECT_EQ(table.get(0x00040001), third);
    EXPECT_EQ(table.get(0x00030002), nullptr);

    EXPECT_EQ(table.get(0), nullptr);
    EXPECT_FALSE(table.remove(0));
    EXPECT_EQ(table.get(3), nullptr);
    EXPECT_FALSE(table.remove(0x00020003));
}

TEST(object_table, an_object_lives_while_any_table_holds_it) {
    container store;
    tracked_object *shared = store.make();
    auto one = std::make_unique<epoc::object_table>();
    auto two = std::make_unique<epoc::object_table>();
    const std::uint32_t handle = one->add(shared);
    two->add(shared);
    EXPECT_EQ(shared->count, 2);
    EXPECT_TRUE(one->remove(handle));
    EXPECT_TRUE(store.destroyed.empty());
    one.reset();
    EXPECT_TRUE(store.destroyed.empty());
    two.reset();
    EXPECT_EQ(store.destroyed, std::vector<std::uint32_t>{1});
}

// A release may run destruction code that uses the table being destroyed:
// an entry released already is never released again, and one added meanwhile
// is released too.
TEST(object_table, destruction_releases_each_entry_once) {
    container store;
    {
        epoc::object_table table;
        tracked_object *first = store.make();
        tracked_object *second = store.make();
        tracked_object *third = store.make();
        const std::uint32_t first_handle = table.add(first);
        table.add(second);
        first->on_destroy = [&table, first_handle] { EXPECT_FALSE(table.remove(first_handle)); };
        second->on_destroy = [&table, third] { EXPECT_NE(table.add(third), 0u); };
    }
    EXPECT_EQ(store.destroyed, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(object_table, a_full_table_gives_no_handle) {
    container store;
    tracked_object *obj = store.make();
    epoc::object_table table;
    for (std::uint32_t i = 0; i < 0xFFFF; i++) {
        ASSERT_NE(table.add(obj), 0u);
    }
    EXPECT_EQ(table.add(obj), 0u);
    EXPECT_EQ(obj->count, 0xFFFF);
}

// A creating request may complete with the handle, which the client reads as an error when it
// is negative: however many handles were made, in new slots and reused ones, bit 31 stays clear
// and each handle names its object.
TEST(object_table, handles_stay_positive_past_a_counter_of_15_bits) {
    container store;
    tracked_object *obj = store.make();
    epoc::object_table table;
    const std::uint32_t held = table.add(obj);
    std::uint32_t worst = 0;
    for (std::uint32_t i = 0; i < 0x10100; i++) {
        const std::uint32_t handle = table.add(obj);
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(table.get(handle), obj) << std::hex << handle;
        worst |= handle;
        ASSERT_TRUE(table.remove(handle));
    }
    // Handles in new slots, made while the counter runs on.
    std::vector<std::uint32_t> crowd;
    for (std::uint32_t i = 0; i < 0x9000; i++) {
        crowd.push_back(table.add(obj));
        worst |= crowd.back();
    }
    EXPECT_EQ(worst & 0x80000000u, 0u);
    EXPECT_NE(worst & 0x40000000u, 0u);
    EXPECT_EQ(table.get(held), obj);
    for (const std::uint32_t handle : crowd) {
        ASSERT_EQ(table.get(handle), obj) << std::hex << handle;
    }
}
