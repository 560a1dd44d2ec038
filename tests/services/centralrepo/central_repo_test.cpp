// The repository record and its binary form: entry operations, metadata ranges and queries;
// .cre files of three versions written by a Python writer from the layout alone, read and
// written back byte for byte; files cut short or claiming impossible counts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "common/chunkyseri.h"
#include "services/centralrepo/central_repo.h"
#include "support/command_output.h"

using namespace ulmaro;
using service::central_repo;
using service::central_repo_entry;
using service::central_repo_entry_type;
using service::central_repo_entry_variant;

namespace {

central_repo_entry_variant int_value(std::int32_t value) {
    central_repo_entry_variant v;
    v.intd = value;
    return v;
}

central_repo_entry_variant real_value(double value) {
    central_repo_entry_variant v;
    v.etype = central_repo_entry_type::real;
    v.reald = value;
    return v;
}

// The bytes of the reference writer's file of the version.
std::vector<std::uint8_t> python_cre(int version) {
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
        ("cenrep-ref-" + std::to_string(::getpid()) + "-" + std::to_string(version) + ".cre");
    const std::string script = std::string(ULMARO_SOURCE_DIR) + "/tests/services/centralrepo/make_cre.py";
    test::command_output("python3 " + test::shell_quoted(script) + " --version " + std::to_string(version) + " " +
                         test::shell_quoted(out.string()));
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(out);
    return bytes;
}

std::int32_t read_cre(std::vector<std::uint8_t> bytes, central_repo &repo) {
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    return repo.absorb_cre(reader);
}

std::vector<std::uint8_t> write_cre(central_repo &repo) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    repo.absorb_cre(measure);
    std::vector<std::uint8_t> bytes(measure.used_size());
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    EXPECT_EQ(repo.absorb_cre(writer), 0);
    EXPECT_EQ(writer.used_size(), bytes.size());
    return bytes;
}

} // namespace

// The indexed look-up of a new key's metadata gives what a walk of the ranges in file order
// gives: overlapping ranges by keys, masks with low keys inside and outside them, ranges whose
// ends cross, both criteria on one range, the ends of the key space.
TEST(central_repo, default_metadata_matches_the_first_range_in_file_order) {
    const auto walk = [](const std::vector<service::central_repo_meta_range> &ranges, std::uint32_t key,
                          std::uint32_t fallback) {
        for (const service::central_repo_meta_range &range : ranges) {
            if ((range.low_key <= key && key <= range.high_key) ||
                (range.key_mask != 0 && (key & range.key_mask) == range.low_key)) {
                return range.default_meta;
            }
        }
        return fallback;
    };
    std::mt19937 random(23);
    const std::uint32_t masks[] = {0xFF000000, 0xFFFF0000, 0x0000FF00, 0xF0F0F0F0, 0xFFFFFFFF, 0x80000000};
    for (int round = 0; round < 200; round++) {
        std::vector<service::central_repo_meta_range> ranges;
        const int count = 1 + static_cast<int>(random() % 12);
        // Keys near a few centres, so that ranges overlap and keys fall on their ends.
        const auto near = [&] {
            const std::uint32_t centres[] = {0, 0x100, 0x12340000, 0xFFFFFFF0};
            return centres[random() % 4] + static_cast<std::uint32_t>(random() % 32);
        };
        for (int i = 0; i < count; i++) {
            service::central_repo_meta_range range;
            range.default_meta = static_cast<std::uint32_t>(i + 1);
            if (random() % 2) {
                range.low_key = near();
                range.high_key = random() % 4 == 0 ? near() : range.low_key + random() % 16;
                range.key_mask = random() % 5 == 0 ? masks[random() % 6] : 0;
            } else {
                range.key_mask = masks[random() % 6];
                range.low_key = near() & (random() % 4 == 0 ? 0xFFFFFFFF : range.key_mask);
                range.high_key = random() % 5 == 0 ? near() : 0;
            }
            ranges.push_back(range);
        }
        central_repo repo;
        repo.default_meta = 0xD0;
        ASSERT_TRUE(repo.set_meta_ranges(ranges));
        for (int k = 0; k < 200; k++) {
            const std::uint32_t key = random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : near();
            ASSERT_EQ(repo.get_default_meta_for_new_key(key), walk(ranges, key, 0xD0))
                << "round " << round << " key 0x" << std::hex << key;
        }
        for (const std::uint32_t key : {0u, 0xFFFFFFFFu}) {
            ASSERT_EQ(repo.get_default_meta_for_new_key(key), walk(ranges, key, 0xD0)) << round;
        }
    }

    // More distinct masks than indexed: refused, and the ranges stay as they were.
    central_repo repo;
    ASSERT_TRUE(repo.set_meta_ranges({{0x100, 0x1FF, 0, 0x10}}));
    std::vector<service::central_repo_meta_range> many;
    for (std::uint32_t i = 0; i <= service::central_repo_max_meta_masks; i++) {
        many.push_back({0, 0, i + 1, 0x20});
    }
    EXPECT_FALSE(repo.set_meta_ranges(many));
    EXPECT_EQ(repo.meta_ranges().size(), 1u);
    EXPECT_EQ(repo.get_default_meta_for_new_key(0x150), 0x10u);
}

TEST(central_repo, entries_in_insertion_order_indexed_by_key) {
    central_repo repo;
    EXPECT_EQ(repo.find_entry(1), nullptr);
    ASSERT_TRUE(repo.set_meta_ranges({{0x100, 0x1FF, 0, 0x10}, {0x2000000, 0, 0xFF000000, 0x20}}));
    repo.default_meta = 0x1;
    EXPECT_EQ(repo.get_default_meta_for_new_key(0x150), 0x10u);
    EXPECT_EQ(repo.get_default_meta_for_new_key(0x02000005), 0x20u);
    EXPECT_EQ(repo.get_default_meta_for_new_key(0x300), 0x1u);

    EXPECT_TRUE(repo.add_new_entry(0x150, int_value(5)));
    EXPECT_TRUE(repo.add_new_entry_with_meta(0x01000000, int_value(6), 0x99));
    EXPECT_TRUE(repo.add_new_entry(0x3, real_value(2.5)));
    EXPECT_FALSE(repo.add_new_entry(0x150, real_value(1.0))) << "an existing key keeps its value";
    ASSERT_NE(repo.find_entry(0x150), nullptr);
    EXPECT_EQ(repo.find_entry(0x150)->data.etype, central_repo_entry_type::integer);
    EXPECT_EQ(repo.find_entry(0x150)->data.intd, 5);
    EXPECT_EQ(repo.find_entry(0x150)->metadata, 0x10u);
    EXPECT_EQ(repo.find_entry(0x01000000)->metadata, 0x99u);
    ASSERT_EQ(repo.entries().size(), 3u);
    EXPECT_EQ(repo.entries()[2].key, 0x3u);

    std::vector<central_repo_entry *> found;
    repo.query_entries(0xFFFFFF, 0xFFFFFF, found, central_repo_entry_type::integer);
    ASSERT_EQ(found.size(), 1u) << "0x01000000 has none of the low 24 bits; 3 is a real";
    EXPECT_EQ(found[0]->key, 0x150u);
    repo.query_entries(0xFFFFFFFF, 0, found, central_repo_entry_type::integer);
    EXPECT_EQ(found.size(), 1u) << "mask 0 selects nothing";

    // A restore keeps the index in step with the new list.
    std::vector<central_repo_entry> saved = repo.entries();
    repo.add_new_entry(0x77, int_value(1));
    repo.replace_entries(saved);
    EXPECT_EQ(repo.find_entry(0x77), nullptr);
    EXPECT_EQ(repo.find_entry(0x3)->data.reald, 2.5);
}

TEST(central_repo, values_compare_as_their_types) {
    EXPECT_TRUE(int_value(-1).same_value(int_value(-1)));
    EXPECT_FALSE(int_value(1).same_value(real_value(1.0)));
    EXPECT_FALSE(real_value(NAN).same_value(real_value(NAN)));
    EXPECT_TRUE(real_value(0.0).same_value(real_value(-0.0)));
    central_repo_entry_variant a;
    a.etype = central_repo_entry_type::string;
    a.strd = std::string("a\0b", 3);
    central_repo_entry_variant b = a;
    EXPECT_TRUE(a.same_value(b));
    b.strd = "a";
    EXPECT_FALSE(a.same_value(b));
}

// The reference files read into what the writer put there and are written back byte for byte;
// the optional fields follow the version.
TEST(central_repo, cre_files_of_three_versions_round_trip) {
    std::size_t previous_size = 0;
    for (const int version : {0, 2, 3}) {
        const std::vector<std::uint8_t> reference = python_cre(version);
        ASSERT_GT(reference.size(), 8500u) << version;
        central_repo repo;
        ASSERT_EQ(read_cre(reference, repo), 0) << version;
        EXPECT_EQ(repo.version, version);
        EXPECT_EQ(repo.uid, 0xABCDu);
        EXPECT_EQ(repo.owner_uid, 0x1234ABCDu);
        EXPECT_EQ(repo.protected_flag, version > 2 ? 1 : 0);
        EXPECT_EQ(repo.first_policy_ranges.size(), 2u);
        EXPECT_EQ(repo.second_policy_ranges.size(), 1u);
        EXPECT_EQ(repo.first_policy_ranges[1].key_mask, 0xF00u);
        EXPECT_EQ(repo.default_policy.read_policy.type, 40);
        EXPECT_EQ(repo.default_policy.high_key, version > 1 ? 0x11111111u : 0u);
        EXPECT_EQ(repo.default_meta, 0x7u);
        ASSERT_EQ(repo.meta_ranges().size(), 2u);
        EXPECT_EQ(repo.meta_ranges()[1].key_mask, 0xFF000000u);
        EXPECT_EQ(repo.timestamp, 0x0123456789ABCDEFull);
        EXPECT_EQ(repo.extra_keys, version > 0 ? std::vector<std::uint32_t>({0xA, 0xB, 0xC}) : std::vector<std::uint32_t>{});
        ASSERT_EQ(repo.entries().size(), 8u);
        EXPECT_EQ(repo.find_entry(2)->data.intd, -1);
        EXPECT_EQ(repo.find_entry(2)->metadata, 0x10u);
        EXPECT_EQ(repo.find_entry(3)->data.reald, 1.5);
        EXPECT_EQ(repo.find_entry(5)->data.strd, std::string(63, 's'));
        EXPECT_EQ(repo.find_entry(7)->data.strd.size(), 0x2001u);
        EXPECT_EQ(repo.find_entry(8)->data.etype, central_repo_entry_type::none);

        // A setting kept in memory only is not written.
        ASSERT_TRUE(repo.add_new_entry(0x99, int_value(4)));
        repo.find_entry(0x99)->not_persisted = true;
        EXPECT_EQ(write_cre(repo), reference) << version;
        EXPECT_GT(reference.size(), previous_size);
        previous_size = reference.size();
    }
}

// The header's constants, the counts of the short and long string forms, and an empty repository.
TEST(central_repo, written_layout) {
    central_repo repo;
    repo.uid = 0x101F876D;
    const std::vector<std::uint8_t> empty = write_cre(repo);
    const std::vector<std::uint8_t> header = {0x37, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0xE9, 0x2B, 0x20, 0x10,
        0x85, 0x69, 0x77, 0xCC, 20, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 21), header);
    // Version 0: owner, two empty lists, two policies, metadata, no ranges, timestamp, no settings.
    EXPECT_EQ(empty.size(), 25u + 4 + 8 + 18 + 4 + 4 + 8 + 4);
    central_repo back;
    ASSERT_EQ(read_cre(empty, back), 0);
    EXPECT_TRUE(back.entries().empty());
    EXPECT_EQ(back.default_policy.write_policy.type, 1) << "always pass";

    central_repo_entry_variant text;
    text.etype = central_repo_entry_type::string;
    text.strd = std::string(127, 'x');
    repo.add_new_entry(1, text);
    text.strd = std::string(63, 'y');
    repo.add_new_entry(2, text);
    repo.add_new_entry(3, int_value(-1));
    const std::vector<std::uint8_t> bytes = write_cre(repo);
    const std::size_t first = empty.size() + 9;
    EXPECT_EQ(bytes[first - 1], 2) << "type byte of a string";
    EXPECT_EQ(bytes[first], 0xFD) << "c = 255 in two bytes, 255 * 4 + 1";
    EXPECT_EQ(bytes[first + 1], 0x03);
    const std::size_t second = first + 2 + 127 + 9;
    EXPECT_EQ(bytes[second], 0xFE) << "c = 127 in one byte";
    const std::vector<std::uint8_t> minus_one(bytes.end() - 4, bytes.end());
    EXPECT_EQ(minus_one, std::vector<std::uint8_t>(4, 0xFF));
}

// Every proper prefix of a file is refused, and so are counts the rest cannot hold, before
// anything is sized for them.
TEST(central_repo, short_files_and_impossible_counts_fail) {
    const std::vector<std::uint8_t> reference = python_cre(3);
    for (std::size_t length = 0; length < reference.size(); length += length < 400 ? 1 : 97) {
        central_repo repo;
        EXPECT_EQ(read_cre(std::vector<std::uint8_t>(reference.begin(), reference.begin() + length), repo), -1) << length;
    }
    central_repo whole;
    EXPECT_EQ(read_cre(reference, whole), 0);

    // The offsets of the first policy count, the metadata range count, the setting count and
    // the extra key count of the version 3 file.
    const std::size_t first_policies = 26 + 4;
    const std::size_t policies_end = first_policies + 4 + 2 * 30 + 4 + 30 + 18 + 8 + 4;
    const std::size_t ranges = policies_end;
    const std::size_t settings = ranges + 4 + 32 + 8;
    const std::size_t keys = reference.size() - 16;
    for (const std::size_t at : {first_policies, ranges, settings, keys}) {
        for (const std::uint32_t count : {0xFFFFFFFFu, 0x10000000u}) {
            std::vector<std::uint8_t> patched = reference;
            std::memcpy(patched.data() + at, &count, 4);
            central_repo repo;
            EXPECT_EQ(read_cre(patched, repo), -1) << at;
        }
    }
    // Another kind of file, and a policy that is not 8 bytes.
    std::vector<std::uint8_t> other = reference;
    other[8] ^= 1;
    central_repo repo;
    EXPECT_EQ(read_cre(other, repo), -1);
    std::vector<std::uint8_t> policy = reference;
    ASSERT_EQ(policy[first_policies + 4 + 12], 0x22);
    policy[first_policies + 4 + 12] = 0x1E;
    EXPECT_EQ(read_cre(policy, repo), -1);
}
