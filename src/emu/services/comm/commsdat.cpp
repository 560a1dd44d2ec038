/*
 * Gives a loaded communications repository one set of default records that link to each other, and
 * reads the access points back out. write_default_records scans the entries for used record
 * numbers, reserves a free one in each table it needs, and then writes through
 * write_default_record and add_default_entry. The reservations come before the first write because
 * the records store each other's numbers. Entries already in the repository are left as they are.
 */
#include "services/comm/commsdat.h"

#include <bitset>
#include <map>
#include <optional>

#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo.h"
#include "services/centralrepo/central_repo_server.h"

namespace ulmaro::commsdat {

namespace {

using service::central_repo;
using service::central_repo_entry;
using service::central_repo_entry_type;

const std::u16string host_network = u"Host network";
const std::u16string any_ipv4 = u"0.0.0.0";
const std::u16string any_ipv6 = u"::";

// The low byte goes first whatever the host's byte order, so u"ip" becomes 69 00 70 00.
std::string utf16le_bytes(const std::u16string &text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The mask also drops bit 31, so a flagged key such as 0x82800100 still counts towards table
// 0x02800000.
std::uint32_t table_of(std::uint32_t key) {
    return key & key_table_mask;
}

std::uint32_t record_of(std::uint32_t key) {
    return (key & key_record_mask) >> 8;
}

// The smallest record number of the table that no entry uses; none when all are taken.
std::optional<std::uint32_t> free_record(const std::bitset<256> &used) {
    // Starts at 1 and stops at 254, since 255 is the table's own node.
    for (std::uint32_t record = 1; record <= max_record; record++) {
        if (!used[record]) {
            return record;
        }
    }
    return std::nullopt;
}

// The first modem bearer record whose column 3 is the text "genericnif", byte for byte.
std::optional<std::uint32_t> find_generic_modem_bearer(central_repo &repo) {
    static const std::string generic = utf16le_bytes(u"genericnif");
    for (std::uint32_t record = 1; record <= max_record; record++) {
        const central_repo_entry *entry = repo.find_entry(make_key(table_modem_bearer, 3, record));
        if (entry && entry->data.etype == central_repo_entry_type::string && entry->data.strd == generic) {
            return record;
        }
    }
    return std::nullopt;
}

} // namespace

// The lookup comes first so that a value the repository already holds wins over the default.
void add_default_entry(central_repo &repo, std::uint32_t key, const column_value &value) {
    if (repo.find_entry(key)) {
        return;
    }
    service::central_repo_entry_variant data;
    if (const auto *number = std::get_if<std::uint32_t>(&value)) {
        data.etype = central_repo_entry_type::integer;
        // The cast keeps the bit pattern: 0xFFFFFFFF is stored as -1.
        data.intd = static_cast<std::int32_t>(*number);
    } else {
        data.etype = central_repo_entry_type::string;
        data.strd = utf16le_bytes(std::get<std::u16string>(value));
    }
    repo.add_new_entry_with_meta(key, data, 0);
    // The mark has a second use: write_default_records recognises its own earlier run by a
    // transient entry in the IAP table.
    repo.find_entry(key)->not_persisted = true;
}

void write_default_record(central_repo &repo, std::uint32_t table, std::uint32_t record,
    const std::vector<column> &columns) {
    for (const column &c : columns) {
        add_default_entry(repo, make_key(table, c.number, record), c.value);
    }
    // The first pass writes the record's node with value 0, the second the table's node with an
    // empty text. For IAP record 3 the keys are 0x02FF0300 and 0x02FFFF00. When the table already
    // has its node, the second pass changes nothing.
    for (const std::uint32_t number : {record, table_node_record}) {
        const std::uint32_t node = make_key(table, node_column, number);
        if (number == table_node_record) {
            add_default_entry(repo, node, std::u16string());
        } else {
            add_default_entry(repo, node, std::uint32_t{0});
        }
        // The flagged twin holds its own key as its value, for example 0x82FF0300 under key
        // 0x82FF0300.
        add_default_entry(repo, node | key_node_flag, node | key_node_flag);
    }
}

void write_default_records(central_repo &repo, epocver version) {
    if (repo.uid != repository_uid) {
        return;
    }
    std::map<std::uint32_t, std::bitset<256>> used;
    for (const central_repo_entry &entry : repo.entries()) {
        // A transient IAP entry means the defaults are already in, so a second call returns before
        // it could take new record numbers and add a duplicate access point.
        if (entry.not_persisted && table_of(entry.key) == table_iap) {
            return;
        }
        const std::uint32_t record = record_of(entry.key);
        if (record != 0 && record != table_node_record) {
            used[table_of(entry.key)].set(record);
        }
    }

    const std::optional<std::uint32_t> modem_bearer = find_generic_modem_bearer(repo);
    // With a generic modem bearer in the repository, the access point reuses that bearer and needs
    // only an outgoing GPRS service. Without one it uses a LAN service, and a LAN bearer record
    // has to be created as well.
    const std::uint32_t service_table = modem_bearer ? table_outgoing_gprs : table_lan_service;
    std::vector<std::uint32_t> tables = {table_iap, table_network, service_table};
    if (!modem_bearer) {
        tables.push_back(table_lan_bearer);
    }
    tables.push_back(table_wap_access_point);
    tables.push_back(table_wap_ip_bearer);
    std::map<std::uint32_t, std::uint32_t> records;
    for (const std::uint32_t table : tables) {
        // A full table ends the function here, while nothing has been written yet, so the
        // repository never ends up with half of the linked set. A table without entries gets an
        // empty bitset from the map and so yields record 1.
        const std::optional<std::uint32_t> record = free_record(used[table]);
        if (!record) {
            return;
        }
        records[table] = *record;
    }
    const std::uint32_t bearer_table = modem_bearer ? table_modem_bearer : table_lan_bearer;
    const std::uint32_t bearer_record = modem_bearer ? *modem_bearer : records[table_lan_bearer];

    // Up to epoc93fp2 a link holds the other record's number, later its element id.
    const auto link = [&](std::uint32_t table, std::uint32_t record) -> column_value {
        // For LAN service record 3 the link is 3 on the older versions and 0x04800300 from epoc94
        // on; link_record turns both back into 3.
        return version >= epoc94 ? make_key(table, 0, record) : record;
    };

    const std::uint32_t network = records[table_network];
    write_default_record(repo, table_network, network, {{1, network}, {2, host_network}, {3, std::u16string()}});

    const std::uint32_t service = records[service_table];
    if (modem_bearer) {
        std::vector<column> gprs = {{1, service}, {2, host_network}, {3, u"host"}, {4, 0u}};
        // Columns 6 to 17 are all zero.
        for (std::uint32_t c = 6; c <= 17; c++) {
            gprs.push_back({c, 0u});
        }
        const std::vector<column> rest = {{18, 1u}, {19, 0u}, {21, u"ip"}, {22, 0u}, {23, std::u16string()},
            {24, std::u16string()}, {25, 0u}, {27, any_ipv4}, {28, 1u}, {29, any_ipv4}, {30, 1u}, {31, any_ipv4},
            {32, any_ipv4}, {33, 1u}, {34, any_ipv6}, {35, any_ipv6}, {40, 0u}, {41, 1u}, {42, 2u},
            {43, 0xFFFFFFFFu}};
        gprs.insert(gprs.end(), rest.begin(), rest.end());
        write_default_record(repo, table_outgoing_gprs, service, gprs);
    } else {
        write_default_record(repo, table_lan_service, service,
            {{1, service}, {2, host_network}, {3, u"ip,ip6"}, {4, any_ipv4}, {5, any_ipv4}, {6, 1u}, {7, any_ipv4},
                {8, 1u}, {9, any_ipv4}, {10, any_ipv4}, {11, 1u}, {12, any_ipv6}, {13, any_ipv6},
                {16, std::u16string()}, {17, std::u16string()}, {18, std::u16string()}, {19, 0u}});
        write_default_record(repo, table_lan_bearer, bearer_record,
            {{1, bearer_record}, {2, host_network}, {3, u"lan"}, {4, std::u16string()}, {5, std::u16string()},
                {6, std::u16string()}, {7, std::u16string()}, {8, std::u16string()}, {9, 0u}, {10, 0u}, {11, 0u}});
    }

    const std::uint32_t iap = records[table_iap];
    // Columns 3 and 5 name the tables that the links in columns 4 and 6 point into, so each text
    // must change together with its link. The non-empty name in column 2 is what makes
    // collect_iap_ids list this record.
    write_default_record(repo, table_iap, iap,
        {{1, iap}, {2, host_network}, {3, modem_bearer ? u"OutgoingGPRS" : u"LANService"},
            {4, link(service_table, service)}, {5, modem_bearer ? u"ModemBearer" : u"LANBearer"},
            {6, link(bearer_table, bearer_record)}, {7, link(table_network, network)}, {8, 0u}, {9, 0u}});

    const std::uint32_t wap = records[table_wap_access_point];
    write_default_record(repo, table_wap_access_point, wap,
        {{1, wap}, {2, host_network}, {3, u"WAPIPBearer"}, {4, std::u16string()}});

    const std::uint32_t wap_bearer = records[table_wap_ip_bearer];
    // Ties the WAP side to the rest: column 3 links to the WAP access point written just before,
    // column 6 to the IAP.
    write_default_record(repo, table_wap_ip_bearer, wap_bearer,
        {{1, wap_bearer}, {2, host_network}, {3, link(table_wap_access_point, wap)}, {4, any_ipv4}, {5, 0u},
            {6, link(table_iap, iap)}, {7, 0u}, {8, 0u}, {9, 0u}, {10, std::u16string()}, {11, std::u16string()}});
}

iap_list collect_iap_ids(const central_repo &repo) {
    // One pass over the entries, then the records in order.
    std::bitset<256> named;
    const std::uint32_t name_key = make_key(table_iap, iap_column_name, 0);
    for (const central_repo_entry &entry : repo.entries()) {
        // The mask keeps table and column and drops the record and bit 31. Key 0x02820500 is thus
        // reduced to 0x02820000, which equals name_key, and record 5 is marked.
        if ((entry.key & 0x7FFF0000) == name_key && entry.data.etype == central_repo_entry_type::string && !entry.data.strd.empty()) {
            named.set(record_of(entry.key));
        }
    }
    iap_list list;
    // The count check ends the loop before the index can run past the array. With more than 25
    // named records the lowest numbers are kept; with fewer, the remaining ids stay 0.
    for (std::uint32_t record = 1; record <= max_record && list.count < list.ids.size(); record++) {
        if (named[record]) {
            list.ids[list.count++] = record;
        }
    }
    return list;
}

service::central_repo *open_database(kernel_system &kern) {
    // The cast gives null both when no server has the name and when the one found is of another
    // type.
    auto *server = dynamic_cast<service::central_repo_server *>(
        service::find_server_by_name(kern, service::central_repo_server_name));
    if (!server) {
        return nullptr;
    }
    central_repo *repo = server->load_repo_with_lookup(server->get_io(), server->get_devices(), repository_uid);
    if (repo) {
        // The caller gets a borrowed pointer with no access held on its behalf, so it must not
        // count one back itself.
        repo->access_count--;
    }
    return repo;
}

} // namespace ulmaro::commsdat
