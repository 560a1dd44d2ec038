/*
 * Checks the product code table against an independently written list of keys, then probes two
 * lookups: one from a product code to its machine UID, the other telling whether a code is listed.
 * Both lookups are pure queries, so the tests share nothing but the key list and can run in either
 * order.
 */
#include "system/product_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

// The keys as the product list names them, one after another; the table is written grouped by
// UID, so a key lost or mistyped there shows here.
const std::vector<std::string> all_keys = {"nem-4", "rh-29", "rm-325", "rm-51", "rm-25", "nhl-12", "rh-67",
    "rh-51", "rm-1", "rm-36", "rm-57", "rm-58", "rm-84", "rm-99", "rm-180", "rm-42", "rm-38", "rm-86", "rm-170",
    "rm-171", "rm-49", "rm-89", "rm-227", "rm-88", "rm-208", "rm-24", "rm-67", "rm-132", "rm-133", "rm-128",
    "rm-194", "rm-92", "rm-158", "rm-100", "rm-55", "rm-156", "rm-157", "rm-230", "rm-122", "rm-243", "rm-176",
    "rm-426", "rm-407", "rm-493", "ra-6", "rm-135", "rm-149", "rm-256", "rm-179", "rm-223", "rm-313", "rm-314",
    "rm-159", "rm-160", "rm-245", "rm-320", "rm-321", "rm-409", "rm-431", "rm-465", "rm-367", "rm-328", "rm-324",
    "rm-400", "rm-235", "rm-236", "rm-342", "rm-346", "rm-348", "rm-349", "rm-350", "rm-333", "rm-334", "rm-335",
    "rm-297", "rm-472", "rm-247", "rm-632", "rm-634", "rm-627", "rm-356", "rm-428", "rm-625", "rm-588", "rm-594",
    "rm-629", "rm-720", "rm-612", "rm-505", "rm-507", "rm-506", "rm-553", "rm-555", "rm-559", "rm-551", "rm-552",
    "rm-718", "rm-675", "rm-691", "rm-626", "rm-596", "rm-707", "rm-609", "rm-749", "rm-807", "rm-774", "rm-670",
    "rm-779", "rm-750", "p900"};

// Sets make the comparison independent of the table's order. The 110 keys give 79 distinct UIDs,
// so several codes share one, and a mistyped UID would usually change that count.
TEST(product_codes, table_holds_every_listed_key) {
    std::set<std::string> keys;
    std::set<std::uint32_t> uids;
    for (const auto &[key, uid] : product_code_to_machine_uid) {
        keys.insert(key);
        uids.insert(uid);
    }
    EXPECT_EQ(keys, std::set<std::string>(all_keys.begin(), all_keys.end()));
    EXPECT_EQ(all_keys.size(), 110u);
    EXPECT_EQ(uids.size(), 79u);
}

TEST(product_codes, lookups) {
    EXPECT_EQ(machine_uid_of_product_code("RM-325"), 0x101FB3DDu);
    // Letter case is ignored but the whole code must match: neither a trailing space nor the
    // prefix rm-32 finds rm-325, and a miss gives 0.
    EXPECT_EQ(machine_uid_of_product_code("RM-325 "), 0u);
    EXPECT_EQ(machine_uid_of_product_code("rm-32"), 0u);
    EXPECT_EQ(machine_uid_of_product_code("P900"), 0x101FB2AEu);
    EXPECT_EQ(machine_uid_of_product_code("rm-247"), 0x20002D82u);
    EXPECT_EQ(machine_uid_of_product_code("RAE-6"), 0u);
    EXPECT_EQ(machine_uid_of_product_code("RA-6"), 0x20002496u);

    // Being listed is separate from having a UID: RAE-6 is listed though its lookup gives 0, while
    // RA-6 has a UID and is not listed.
    EXPECT_TRUE(is_listed_product_code("RAE-6"));
    EXPECT_TRUE(is_listed_product_code("rae-6"));
    EXPECT_TRUE(is_listed_product_code("Ra-8"));
    EXPECT_TRUE(is_listed_product_code("RA-2"));
    EXPECT_FALSE(is_listed_product_code("RAE-60"));
    EXPECT_FALSE(is_listed_product_code("RA-6"));
    // The explicit length 6 keeps the NUL and the x; a comparison stopping at the NUL would see
    // the listed RA-8.
    EXPECT_FALSE(is_listed_product_code(std::string("RA-8\0x", 6)));
}

} // namespace
