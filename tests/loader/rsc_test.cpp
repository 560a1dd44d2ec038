// Resource files of all four layouts from make_resources.py: resources,
// UIDs, signatures, compressed Unicode and corrupt dictionaries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stream.h"
#include "fixture_facts.h"
#include "loader/rsc.h"

using namespace ulmaro;

namespace {

// Members are initialised in declaration order. The stream is built over the vector's storage and
// the file over the stream, so reordering them would use a member before it is constructed.
struct opened {
    std::vector<std::uint8_t> data;
    common::ro_buf_stream stream;
    loader::rsc_file file;

    explicit opened(const std::string &name)
        : data(test::fixture_bytes(name))
        , stream(data.data(), data.size())
        , file(stream) {}
};

} // namespace

TEST(rsc, resources_of_every_layout) {
    test::captured_log log;
    const auto facts = test::facts_of("rsc");
    // Without a floor on the number of facts, an empty table would let the loop pass with nothing
    // compared.
    ASSERT_GT(facts.size(), 30u);
    for (const auto &f : facts) {
        opened rsc(f[0]);
        ASSERT_TRUE(rsc.file.has_reader()) << f[0];
        // A dash in the facts stands for an empty resource. The resource is read twice, once for
        // the pointer and once for the size, and both temporaries live until the comparison is
        // done.
        EXPECT_EQ(test::to_hex(rsc.file.read(std::stoul(f[1])).data(), rsc.file.read(std::stoul(f[1])).size()),
            f[2] == "-" ? "" : f[2])
            << f[0] << " resource " << f[1];
    }
    for (const auto &f : test::facts_of("rsc_count")) {
        EXPECT_EQ(opened(f[0]).file.get_total_resources(), std::stoul(f[1])) << f[0];
    }
    for (const auto &f : test::facts_of("rsc_uid")) {
        EXPECT_EQ(opened(f[0]).file.get_uid(std::stoi(f[1])), std::stoul(f[2], nullptr, 16)) << f[0];
    }
}

TEST(rsc, uids_and_signatures) {
    opened legacy("rsc/legacy_plain.rsc");
    for (const int n : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(legacy.file.get_uid(n), 0u);
    }
    EXPECT_TRUE(legacy.file.confirm_signature());

    opened plain("rsc/new_plain.rsc");
    EXPECT_EQ(plain.file.get_uid(0), 0u);
    EXPECT_EQ(plain.file.get_uid(4), 0u);
    // The low 20 bits of UID 2 become the top 20 bits of an id, leaving 12 bits for the resource
    // number: a UID of 0x12345678 would give 0x45678000, and resource 2 the id 0x45678002.
    const std::uint32_t offset = (plain.file.get_uid(2) << 12) & ~0xFFFu;
    {
        test::captured_log log;
        // An id that carries the offset is refused until confirm_signature() has run. The same id
        // reads fine further down, so the order of these calls matters.
        EXPECT_TRUE(plain.file.read(offset | 2).empty());
        EXPECT_TRUE(log.has(fmt::format("RSC file doesn't own the resource id: 0x{:X}", offset | 2)));
    }
    EXPECT_TRUE(plain.file.confirm_signature());
    const auto text = plain.file.read(offset | 2);
    EXPECT_EQ(std::string(text.begin(), text.end()), "text");
    EXPECT_EQ(plain.file.read(2), text);
    // One offset further up is not this file's own, so resource 2 is not served there even after
    // the signature is confirmed.
    EXPECT_TRUE(plain.file.read(((offset + 0x1000) & ~0xFFFu) | 2).empty());

    // The generated signature is 8 bytes: 4 and (UID 2 << 12) | 1.
    opened dictionary("rsc/new_dict.rsc");
    EXPECT_TRUE(dictionary.file.confirm_signature());
    const std::uint32_t dict_offset = (dictionary.file.get_uid(2) << 12) & ~0xFFFu;
    EXPECT_EQ(dictionary.file.read(dict_offset | 2), dictionary.file.read(2));
    EXPECT_FALSE(dictionary.file.read(2).empty());

    // Resource 1 of a file without a signature is no signature of 8 bytes.
    opened bits("rsc/new_dict_bits.rsc");
    EXPECT_FALSE(bits.file.confirm_signature());
}

TEST(rsc, logs_of_odd_resources) {
    test::captured_log log;
    opened plain("rsc/new_plain.rsc");
    EXPECT_TRUE(plain.file.read(4).empty());
    EXPECT_TRUE(log.has("Size of resource is larger than maximum size decompress buffer container can hold, truncing "
                        "down (200 vs 0)"));
    EXPECT_EQ(plain.file.read(5).size(), 200u);
    EXPECT_TRUE(log.has("Size of resource is larger than maximum size decompress buffer container can hold, truncing "
                        "down (200 vs 260)"));

    log.clear();
    // Reading from this dictionary has to end in a logged error and an empty result instead of
    // going round for ever.
    opened cycle("rsc/new_dict_cycle.rsc");
    EXPECT_TRUE(cycle.file.read(1).empty());
    EXPECT_TRUE(log.has("RSC file decompress encounters error: 0x-1"));

    log.clear();
    const std::uint8_t three[] = {1, 2, 3};
    common::ro_buf_stream tiny(three, sizeof(three));
    loader::rsc_file none(tiny);
    EXPECT_FALSE(none.has_reader());
    EXPECT_TRUE(none.read(1).empty());
    EXPECT_EQ(none.get_uid(1), 0u);
    EXPECT_EQ(none.get_total_resources(), 0);
    EXPECT_FALSE(none.confirm_signature());
    // One message each from read, get_uid, get_total_resources and confirm_signature; has_reader
    // adds none.
    EXPECT_EQ(log.count("RSC implementation has not been created!"), 4);
}

// Cut anywhere, every file still reads as some resources or none: no reader
// looks outside its data (the sanitizer builds check that) and none hangs.
TEST(rsc, truncated_files_read_cleanly) {
    test::captured_log log;
    for (const char *name : {"rsc/legacy_plain.rsc", "rsc/legacy_dict.rsc", "rsc/legacy_cycle.rsc", "rsc/new_plain.rsc",
             "rsc/new_dict.rsc", "rsc/new_dict_bits.rsc", "rsc/new_dict_cycle.rsc"}) {
        const auto whole = test::fixture_bytes(name);
        for (std::size_t n = 0; n < whole.size(); n++) {
            // The cut data gets a vector of its own, so a read past the cut leaves the allocation
            // and a sanitizer can see it. A shorter stream over the whole file would hide that.
            const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            common::ro_buf_stream stream(part.data(), part.size());
            loader::rsc_file file(stream);
            // The result doesn't matter here, but a confirmed signature changes which ids read()
            // accepts, so this runs before the reads.
            file.confirm_signature();
            for (std::uint32_t id = 0; id < 8; id++) {
                EXPECT_LE(file.read(id).size(), 0x10000u);
            }
        }
    }
}
