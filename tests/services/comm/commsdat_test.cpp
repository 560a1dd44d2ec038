// The communications-database defaults on repositories built in memory: the entries written,
// key by key, against golden files; where the records go when the database already holds some;
// and the IAP list the connection monitor hands out.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cvt.h"
#include "services/centralrepo/central_repo.h"
#include "services/comm/commsdat.h"

using namespace ulmaro;

namespace {

using service::central_repo;
using service::central_repo_entry_type;

// Each UTF-16 unit becomes two bytes, low byte first, with no terminator: u"host" gives the 8
// bytes 68 00 6F 00 73 00 74 00. String entries hold their text in this form, so the expected
// values must be built the same way.
std::string utf16le(const std::u16string &text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The uid has to be set before the writer runs, because write_default_records leaves a repository
// with any other uid as it is.
central_repo database() {
    central_repo repo;
    repo.uid = commsdat::repository_uid;
    return repo;
}

// Stands in for an entry that was saved earlier: not_persisted is left at its default, which is
// how the tests tell it from the entries the writer adds.
void add_int(central_repo &repo, std::uint32_t key, std::int32_t value) {
    service::central_repo_entry_variant data;
    data.etype = central_repo_entry_type::integer;
    data.intd = value;
    repo.add_new_entry(key, data);
}

void add_text(central_repo &repo, std::uint32_t key, const std::u16string &text) {
    service::central_repo_entry_variant data;
    data.etype = central_repo_entry_type::string;
    data.strd = utf16le(text);
    repo.add_new_entry(key, data);
}

// One line per entry, as the golden files hold them.
std::string listing(const central_repo &repo) {
    std::string out;
    // Nothing is sorted here, so a comparison with a golden file also checks the order in which
    // the repository keeps its entries.
    for (const auto &entry : repo.entries()) {
        if (entry.data.etype == central_repo_entry_type::integer) {
            // The cast makes a negative value print as its 32-bit pattern: -1 is listed as
            // 0xFFFFFFFF.
            out += fmt::format("{:08X} int 0x{:08X}\n", entry.key, static_cast<std::uint32_t>(entry.data.intd));
        } else {
            std::u16string text;
            for (std::size_t i = 0; i + 1 < entry.data.strd.size(); i += 2) {
                // Each byte goes through uint8_t first. Where char is signed, a byte such as 0xE9
                // would otherwise widen to a negative number and set every bit of the high half.
                text.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(entry.data.strd[i])
                    | static_cast<std::uint8_t>(entry.data.strd[i + 1]) << 8));
            }
            out += fmt::format("{:08X} string \"{}\"\n", entry.key, common::utf16_to_utf8(text));
        }
    }
    return out;
}

// Drops blank lines and lines that start with '#', and ends the rest with the newline that
// listing() writes, so the two strings compare directly. A file that can't be opened gives an
// empty string, which fails against any listing with entries.
std::string golden(int version) {
    std::ifstream in(std::string(ULMARO_SOURCE_DIR) + "/tests/services/comm/commsdat_defaults_" + std::to_string(version)
        + ".txt");
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            out += line + "\n";
        }
    }
    return out;
}

// A missing entry and a string entry both give -999, a value apart from the -1 that one of the
// tests expects as real data.
std::int32_t int_at(central_repo &repo, std::uint32_t key) {
    const auto *entry = repo.find_entry(key);
    return entry && entry->data.etype == central_repo_entry_type::integer ? entry->data.intd : -999;
}

std::string text_at(central_repo &repo, std::uint32_t key) {
    const auto *entry = repo.find_entry(key);
    return entry && entry->data.etype == central_repo_entry_type::string ? entry->data.strd : "<none>";
}

using commsdat::make_key;

} // namespace

TEST(commsdat, an_empty_database_gains_the_golden_records) {
    for (const epocver version : {epoc91, epoc94}) {
        central_repo repo = database();
        commsdat::write_default_records(repo, version);
        EXPECT_EQ(listing(repo), golden(version)) << version;
        // Generated entries are marked as not persisted and carry no metadata, unlike the saved
        // ones that records_take_the_lowest_free_numbers keeps beside them.
        for (const auto &entry : repo.entries()) {
            EXPECT_TRUE(entry.not_persisted) << std::hex << entry.key;
            EXPECT_EQ(entry.metadata, 0u);
        }

        // Loaded again, the same copy changes nothing; another repository is never touched.
        const std::string before = listing(repo);
        commsdat::write_default_records(repo, version);
        EXPECT_EQ(listing(repo), before);
        central_repo other;
        other.uid = 0x101F876A;
        commsdat::write_default_records(other, version);
        EXPECT_TRUE(other.entries().empty());
    }
}

TEST(commsdat, a_generic_modem_bearer_is_reused) {
    for (const epocver version : {epoc91, epoc94}) {
        central_repo repo = database();
        // Another letter case and an integer are no match; the lower of two matches wins.
        add_text(repo, make_key(commsdat::table_modem_bearer, 3, 2), u"GenericNif");
        // Record 2 differs in case, record 3 is an integer, and records 5 and 9 both match, so 5
        // is the number that the access point below must refer to.
        add_int(repo, make_key(commsdat::table_modem_bearer, 3, 3), 7);
        add_text(repo, make_key(commsdat::table_modem_bearer, 3, 5), u"genericnif");
        add_text(repo, make_key(commsdat::table_modem_bearer, 3, 9), u"genericnif");
        commsdat::write_default_records(repo, version);

        // This is the key of column 0. A column is ORed in from bit 16 up, so iap | 0x030000 is
        // column 3 of record 1.
        const std::uint32_t iap = make_key(commsdat::table_iap, 0, 1);
        EXPECT_EQ(text_at(repo, iap | 0x030000), utf16le(u"OutgoingGPRS"));
        EXPECT_EQ(text_at(repo, iap | 0x050000), utf16le(u"ModemBearer"));
        // The reference to bearer record 5 is the plain number before epoc94. From epoc94 the
        // record sits in bits 8 to 15 of a larger value, 5 giving 0x500; the GPRS reference to
        // record 1 has 0x100 in the same place.
        EXPECT_EQ(int_at(repo, iap | 0x060000), version >= epoc94 ? 0x08000500 : 5);
        EXPECT_EQ(int_at(repo, iap | 0x040000), version >= epoc94 ? 0x0C800100 : 1);
        EXPECT_EQ(text_at(repo, make_key(commsdat::table_outgoing_gprs, 3, 1)), utf16le(u"host"));
        EXPECT_EQ(int_at(repo, make_key(commsdat::table_outgoing_gprs, 43, 1)), -1);
        EXPECT_EQ(repo.find_entry(make_key(commsdat::table_outgoing_gprs, 5, 1)), nullptr);
        // With a modem bearer to reuse, the access point goes through outgoing GPRS, and neither
        // LAN table may gain a record.
        for (const auto &entry : repo.entries()) {
            const std::uint32_t table = entry.key & commsdat::key_table_mask;
            EXPECT_NE(table, commsdat::table_lan_service) << std::hex << entry.key;
            EXPECT_NE(table, commsdat::table_lan_bearer) << std::hex << entry.key;
        }
        // Nothing new in the modem bearer table.
        EXPECT_EQ(repo.find_entry(make_key(commsdat::table_modem_bearer, 1, 5)), nullptr);
    }
}

TEST(commsdat, records_take_the_lowest_free_numbers) {
    central_repo repo = database();
    for (std::uint32_t record = 1; record <= 4; record++) {
        add_text(repo, make_key(commsdat::table_iap, 2, record), u"saved");
    }
    // Any column counts; the node records 0 and 255 do not.
    add_int(repo, make_key(commsdat::table_network, 9, 1), 0);
    add_int(repo, make_key(commsdat::table_network, 1, 0), 0);
    add_int(repo, make_key(commsdat::table_network, 1, 255), 0);
    commsdat::write_default_records(repo, epoc91);
    // IAP records 1 to 4 are taken, so the new one is 5. The network table's only counted record
    // is 1, so the new network is 2.
    EXPECT_EQ(text_at(repo, make_key(commsdat::table_iap, 2, 5)), utf16le(u"Host network"));
    // The other records must follow the numbers chosen: the WAP bearer, still record 1 in its
    // empty table, points at IAP 5, and the IAP's column 7 points at network 2.
    EXPECT_EQ(int_at(repo, make_key(commsdat::table_wap_ip_bearer, 6, 1)), 5);
    EXPECT_EQ(int_at(repo, make_key(commsdat::table_iap, 7, 5)), 2);
    EXPECT_EQ(int_at(repo, make_key(commsdat::table_network, 1, 2)), 2);
    // The saved entries stay as they were.
    EXPECT_EQ(text_at(repo, make_key(commsdat::table_iap, 2, 1)), utf16le(u"saved"));
    EXPECT_FALSE(repo.find_entry(make_key(commsdat::table_iap, 2, 1))->not_persisted);
}

TEST(commsdat, a_full_table_stops_the_writer_only_when_it_is_needed) {
    central_repo full = database();
    for (std::uint32_t record = 1; record <= commsdat::max_record; record++) {
        add_int(full, make_key(commsdat::table_wap_ip_bearer, 1, record), 0);
    }
    const std::size_t before = full.entries().size();
    commsdat::write_default_records(full, epoc94);
    // The count shows all or nothing: one needed table without a free record keeps the writer from
    // adding to the others, which still have room.
    EXPECT_EQ(full.entries().size(), before);

    central_repo gprs_full = database();
    for (std::uint32_t record = 1; record <= commsdat::max_record; record++) {
        add_int(gprs_full, make_key(commsdat::table_outgoing_gprs, 1, record), 0);
    }
    commsdat::write_default_records(gprs_full, epoc94);
    // This database has no generic modem bearer, so the writer takes the LAN path and the full
    // GPRS table doesn't matter.
    EXPECT_EQ(text_at(gprs_full, make_key(commsdat::table_iap, 3, 1)), utf16le(u"LANService"));
}

TEST(commsdat, the_iap_list_names_the_named_records) {
    central_repo defaults = database();
    commsdat::write_default_records(defaults, epoc94);
    commsdat::iap_list list = commsdat::collect_iap_ids(defaults);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.ids[0], 1u);
    EXPECT_EQ(list.ids[1], 0u);

    central_repo many = database();
    // Record 1 has an empty name and record 2 an integer in the name column, so neither counts as
    // named.
    add_text(many, make_key(commsdat::table_iap, 2, 1), u"");
    add_int(many, make_key(commsdat::table_iap, 2, 2), 5);
    // Names records 40 down to 11, 30 in all and highest first. The list stops at 25 and comes out
    // ascending whatever the order of adding, so it holds 11 to 35.
    for (std::uint32_t record = 40; record > 10; record--) {
        add_text(many, make_key(commsdat::table_iap, 2, record), u"named");
    }
    list = commsdat::collect_iap_ids(many);
    EXPECT_EQ(list.count, 25u);
    for (std::uint32_t i = 0; i < 25; i++) {
        EXPECT_EQ(list.ids[i], 11 + i);
    }

    EXPECT_EQ(commsdat::collect_iap_ids(database()).count, 0u);
}
