// Security policies: their bytes, the check with its description of what is
// missing, and the capability names.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utils/security.h"

using namespace ulmaro;
using bytes = std::vector<std::uint8_t>;

namespace {

bytes bytes_of(const epoc::security_policy &policy) {
    bytes out(sizeof(policy));
    std::memcpy(out.data(), &policy, sizeof(policy));
    return out;
}

epoc::security_policy policy_of(const bytes &raw) {
    epoc::security_policy policy;
    std::memcpy(&policy, raw.data(), sizeof(policy));
    return policy;
}

}  // namespace

TEST(security, policy_bytes) {
    EXPECT_EQ(bytes_of(epoc::make_security_policy({3, 4})), (bytes{2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_of(epoc::make_security_policy({0, 1, 2, 3})), (bytes{3, 0, 1, 2, 3, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_of(epoc::make_security_policy({1, 2, 3, 4, 5, 6, 7, 8})), (bytes{3, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(bytes_of(epoc::make_security_policy({})), (bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_of(epoc::make_always_pass_policy()), (bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(security, checks_and_what_is_missing) {
    const epoc::security_info holds_3({3});
    epoc::security_info missing;
    missing.secure_id = 99;

    EXPECT_FALSE(epoc::make_security_policy({3, 4}).check(holds_3, &missing));
    EXPECT_EQ(missing.secure_id, 0u);
    EXPECT_EQ(missing.caps[0], 1u << 4);
    EXPECT_EQ(missing.caps[1], 0u);
    EXPECT_TRUE(epoc::make_security_policy({3}).check(holds_3, &missing));
    EXPECT_TRUE(epoc::make_security_policy({}).check(epoc::security_info(), &missing));

    // The seven capabilities of a type-3 policy, including those in its last four bytes.
    const epoc::security_info holds_many({0, 1, 2, 3, 40});
    EXPECT_TRUE(epoc::make_security_policy({0, 1, 2, 3, 40}).check(holds_many));
    EXPECT_FALSE(epoc::make_security_policy({0, 1, 2, 3, 41}).check(holds_many, &missing));
    EXPECT_EQ(missing.caps[0], 0u);
    EXPECT_EQ(missing.caps[1], 1u << (41 - 32));

    // A secure id policy: the id demanded, and capabilities apart from it.
    epoc::security_info app({5});
    app.secure_id = 0x1000ABCD;
    app.vendor_id = 0x70000001;
    EXPECT_FALSE(policy_of({4, 5, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}).check(app, &missing));
    EXPECT_EQ(missing.secure_id, 0x04030201u);
    EXPECT_EQ(missing.caps[0], 0u);
    EXPECT_TRUE(policy_of({4, 5, 0xFF, 0xFF, 0xCD, 0xAB, 0x00, 0x10}).check(app, &missing));
    EXPECT_FALSE(policy_of({4, 6, 0xFF, 0xFF, 0xCD, 0xAB, 0x00, 0x10}).check(app, &missing));
    EXPECT_EQ(missing.secure_id, 0u);
    EXPECT_EQ(missing.caps[0], 1u << 6);
    // The same for a vendor id.
    EXPECT_FALSE(policy_of({5, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x70}).check(app, &missing));
    EXPECT_EQ(missing.vendor_id, 0x70000002u);
    EXPECT_EQ(missing.secure_id, 0u);
    EXPECT_TRUE(policy_of({5, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x70}).check(app));

    // Types outside 1 to 5 fail, type 1 always passes; bytes of 64 and more name nothing.
    for (const std::uint8_t type : {0, 6, 7, 255}) {
        EXPECT_FALSE(policy_of({type, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).check(app)) << int{type};
    }
    EXPECT_TRUE(epoc::make_always_pass_policy().check(epoc::security_info()));
    EXPECT_TRUE(policy_of({2, 64, 100, 0xFE, 0, 0, 0, 0}).check(epoc::security_info(), &missing));
}

TEST(security, information_from_capability_numbers) {
    const epoc::security_info info({0, 19, 33, 63, 64, -1, 200});
    EXPECT_EQ(info.caps[0], (1u << 0) | (1u << 19));
    EXPECT_EQ(info.caps[1], (1u << 1) | (1u << 31));
    EXPECT_EQ(info.secure_id, 0u);
    EXPECT_TRUE(info.has_capability(63));
    EXPECT_FALSE(info.has_capability(64));
}

TEST(security, capability_names) {
    const std::pair<std::int32_t, const char *> names[] = {{0, "TCB"}, {3, "MultiMediaDD"}, {11, "AllFiles"},
        {17, "Location"}, {19, "UserEnv"}, {-2, "Denied"}, {-1, "Unknown"}, {20, "Unknown"}};
    for (const auto &[cap, name] : names) {
        EXPECT_EQ(epoc::capability_to_string(cap), name) << cap;
    }
}
