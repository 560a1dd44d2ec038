// The SMS header stream and the SMS settings file: hand-made streams read and written back, the
// PDU types refused, counts beyond the bytes, and the settings file through first, second and
// old-version loads on a temporary C: drive.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/chunkyseri.h"
#include "msv_fixture.h"
#include "services/sms/mtm/sms_header.h"
#include "services/sms/mtm/sms_settings.h"
#include "support/byte_writer.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc::sms;
using test::byte_writer;

namespace {

// A descriptor string of ASCII text as the guest stores 16-bit text: the compact count of twice
// the length, then the SCSU bytes, which are the ASCII bytes themselves.
byte_writer &des16(byte_writer &w, const std::string &text) {
    // The one-byte form of a compact count is the count shifted left by one, so a text of 3
    // characters gives 3 * 2 * 2 = 12. Texts must stay within 63 characters, where the byte is
    // 252.
    w.u8(static_cast<std::uint8_t>(text.size() * 4));
    return w.text(text);
}

// Appends one address record, used both for a header's recipient and for a service centre in the
// settings. The version decides the layout: above 1, a trailing byte follows the last number.
byte_writer &number(byte_writer &w, std::uint16_t version, const std::string &address, const std::string &name) {
    w.u16(version).u32(11).u32(12).u32(13).put<std::uint64_t>(0x1122334455667788ULL);
    des16(w, address);
    des16(w, name);
    w.u32(14);
    if (version > 1) {
        w.u8(0x99);
    }
    return w;
}

// Builds a header with one recipient whose fields the tests look up again: the 1 after 21 is the
// message status, "555" the destination and 0xAABB the validity period.
byte_writer header_stream(std::uint16_t version, std::uint16_t recipient_version, std::uint8_t pdu_type,
    bool with_tail) {
    byte_writer w;
    w.u16(version).u32(1);
    number(w, recipient_version, "+358401234567", "Ann");
    w.u32(0xA1A2A3A4).u8(0x5B);
    w.u32(21).u32(1).u32(23).put<std::uint64_t>(24);
    w.u8(pdu_type);
    w.u8(0x91);
    des16(w, "+358");
    w.u8(0x11).u8(0x42).u8(0x81);
    des16(w, "555");
    w.u8(0).u8(8).u8(0x10).u32(0xAABB);
    // No count precedes these bytes; the reader takes what is left after the PDU as the tail, so
    // without them the tail is empty.
    if (with_tail) {
        w.bytes({0xDE, 0xAD, 0xBE, 0xEF});
    }
    return w;
}

// Serializes twice: the measuring pass has no buffer and gives the size, and the writing pass
// fills a buffer of exactly that size. Both passes must walk the same fields.
std::vector<std::uint8_t> write_header(sms_header &header) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    EXPECT_TRUE(header.serialize(measure));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(measure.used_size()));
    common::chunkyseri writer(out.data(), out.size(), common::chunkyseri_mode::writing);
    EXPECT_TRUE(header.serialize(writer));
    return out;
}

bool read_header(std::vector<std::uint8_t> bytes, sms_header &header) {
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    return header.serialize(reader);
}

TEST(SmsHeader, RoundTripsAsItWasRead) {
    for (const bool with_tail : {true, false}) {
        SCOPED_TRACE(with_tail);
        sms_header header;
        ASSERT_TRUE(read_header(header_stream(7, 2, 2, with_tail).data, header));
        ASSERT_EQ(header.recipients.size(), 1u);
        EXPECT_EQ(header.recipients[0].address, u"+358401234567");
        EXPECT_EQ(header.recipients[0].trailing, 0x99);
        EXPECT_EQ(header.message.status, 1u);
        // The PDU is held through its base type; the cast gives null for another kind, and the
        // assertion then ends the test before the pointer is used.
        const auto *submit = dynamic_cast<const sms_submit *>(header.message.pdu.get());
        ASSERT_NE(submit, nullptr);
        EXPECT_EQ(submit->destination, u"555");
        EXPECT_EQ(submit->validity_period.value, 0xAABBu);
        EXPECT_EQ(header.message.tail.size(), with_tail ? 4u : 0u);

        // The versions as they were read, the recipient with its trailing byte.
        EXPECT_EQ(header.version, 7);
        EXPECT_EQ(header.recipients[0].version, 2);
        EXPECT_EQ(write_header(header), header_stream(7, 2, 2, with_tail).data);
        // With header version 0 and recipient version 1 there is no trailing byte, so a writer
        // that put in fixed versions of its own would produce different bytes.
        sms_header older;
        ASSERT_TRUE(read_header(header_stream(0, 1, 2, with_tail).data, older));
        EXPECT_EQ(write_header(older), header_stream(0, 1, 2, with_tail).data);
    }
}

TEST(SmsHeader, RefusesOtherPdusAndImpossibleCounts) {
    test::captured_log log;
    sms_header header;
    EXPECT_FALSE(read_header(header_stream(0, 1, 3, true).data, header));
    EXPECT_EQ(header.message.pdu, nullptr);
    EXPECT_EQ(log.count("Serialization PDU type other then SUBMIT not supported!"), 1);

    sms_header empty;
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    EXPECT_FALSE(empty.serialize(measure)) << "no PDU to write";
    EXPECT_EQ(log.count("Serialization PDU type other then SUBMIT not supported!"), 2);

    byte_writer huge;
    // Even a recipient with empty texts takes 2 + 12 + 8 + 1 + 1 + 4 = 28 bytes, so 64 bytes hold
    // two at most, far from the 4294967295 claimed. The header is reused from the refused read, so
    // its list must also end up empty.
    huge.u16(0).u32(0xFFFFFFFF).zeros(64);
    EXPECT_FALSE(read_header(huge.data, header));
    EXPECT_TRUE(header.recipients.empty());
}

struct SmsSettingsFile : ::testing::Test {
    test::msv_drives drives{"sms-settings"};

    std::filesystem::path file() { return drives.host_of(common::guest_path(sms_settings_path)); }
    std::vector<std::uint8_t> stored() {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void put(const std::vector<std::uint8_t> &bytes) {
        // The stream does not create folders, so the guest folder has to exist first. The
        // temporary stream closes at the end of its statement, which puts the bytes in the file
        // before a load.
        drives.io.make_dirs(common::guest_path(u"C:\\System\\Data\\"));
        std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    }
};

byte_writer fresh_file(std::uint32_t counter) {
    byte_writer w;
    // In the version 5 layout the save counter sits at offset 2, the default centre's index at 29
    // and the centre count at 33, low byte first.
    w.u16(5).u32(counter).u16(1).u32(0).u8(16).u16(8).u32(0).u16(0).u32(0).bytes({5, 5, 0, 0}).s32(0).u32(1);
    w.u16(1).u32(0).u32(0).u32(0).put<std::uint64_t>(0);
    des16(w, "+79037011111");
    des16(w, "Ulmaro Russia");
    w.u32(0);
    w.bytes({0, 2}).u32(0x1002).u32(32);
    return w;
}

TEST_F(SmsSettingsFile, FirstAndSecondCall) {
    sms_settings first;
    create_default_sms_settings(drives.io, &first);
    EXPECT_EQ(first.save_counter, 301u);
    EXPECT_EQ(stored(), fresh_file(301).data);
    sms_settings second;
    // This load reads 301 from the file and stores 302: a load also saves, so two calls leave
    // different files.
    create_default_sms_settings(drives.io, &second);
    EXPECT_EQ(second.save_counter, 302u);
    EXPECT_EQ(stored(), fresh_file(302).data);
}

TEST_F(SmsSettingsFile, OldVersionsAndKeptCentres) {
    byte_writer old;
    // Version 1 has no save counter and ends after the centres, so the counter comes out as 1 and
    // the values behind the centres are filled with the same defaults that fresh_file writes.
    old.u16(1).u16(1).u32(7).u8(17).u16(9).u32(10).u16(11).u32(12).bytes({1, 2, 3, 4}).s32(-1).u32(1);
    number(old, 1, "+100", "Mine");
    put(old.data);
    sms_settings loaded;
    create_default_sms_settings(drives.io, &loaded);
    EXPECT_EQ(loaded.save_counter, 1u);
    EXPECT_EQ(loaded.word_a, 7u);
    EXPECT_EQ(loaded.half_e, 11u);
    EXPECT_EQ(loaded.bytes_ghij[3], 4u);
    EXPECT_EQ(loaded.default_service_centre, -1) << "a stored list keeps its index";
    ASSERT_EQ(loaded.service_centres.size(), 1u);
    EXPECT_EQ(loaded.service_centres[0].name, u"Mine");
    EXPECT_EQ(loaded.bytes_kl[1], 2u);
    EXPECT_EQ(loaded.word_m, 0x1002u);
    EXPECT_EQ(loaded.word_n, 32u);
    EXPECT_EQ(stored()[0], 5u);

    // A centre count the file cannot hold: the defaults stand.
    byte_writer broken = fresh_file(40);
    // Offsets 35 and 36 are the two high bytes of the centre count, which turns 1 into 0xFFFF0001.
    broken.data[35] = 0xFF;
    broken.data[36] = 0xFF;
    put(broken.data);
    sms_settings fallback;
    create_default_sms_settings(drives.io, &fallback);
    // 301 and not 41: the counter that was read before the bad count is dropped too.
    EXPECT_EQ(fallback.save_counter, 301u);
    EXPECT_EQ(stored(), fresh_file(301).data);
}

TEST_F(SmsSettingsFile, AFailedRewriteKeepsTheFile) {
    put(fresh_file(40).data);
    // The file beside it that the new settings go to first cannot be made.
    const std::string host = drives.host_of(common::guest_path(sms_settings_path));
    std::filesystem::create_directory(host + ".tmp");
    test::captured_log log;
    sms_settings loaded;
    create_default_sms_settings(drives.io, &loaded);
    EXPECT_EQ(loaded.save_counter, 41u) << "the caller still gets the settings";
    EXPECT_TRUE(log.has("Unable to create SMS setting file!"));
    EXPECT_EQ(stored(), fresh_file(40).data);
    std::filesystem::remove(host + ".tmp");
    // The file still holds 40, so this load gives 41 again; the counter comes from the file, not
    // from the 41 already in the struct.
    create_default_sms_settings(drives.io, &loaded);
    EXPECT_EQ(stored(), fresh_file(41).data);
    EXPECT_FALSE(std::filesystem::exists(host + ".tmp"));
}

} // namespace
