#pragma once

// The communications database as the guest keeps it: records of networks, access points (IAPs),
// services and bearers, stored as settings of central repository 0xCCCCCC00. Every load of that
// repository gains one complete default access point, "Host network", standing for the host's
// own connection; its settings are kept in memory only, never saved. The connection subsession
// and the connection monitor read the database through here.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/epocver.h"

namespace ulmaro {
class kernel_system;
}

namespace ulmaro::service {
class central_repo;
}

namespace ulmaro::commsdat {

inline constexpr std::uint32_t repository_uid = 0xCCCCCC00;

// A setting's key: table id | column << 16 | record << 8. Bit 31 marks the record-id and
// table-id entries; column 0x7F is a record's own node, record 255 the table's own node.
inline constexpr std::uint32_t key_table_mask = 0x7F800000;
inline constexpr std::uint32_t key_column_mask = 0x007F0000;
inline constexpr std::uint32_t key_record_mask = 0x0000FF00;
inline constexpr std::uint32_t key_node_flag = 0x80000000;
inline constexpr std::uint32_t node_column = 0x7F;
inline constexpr std::uint32_t table_node_record = 255;
inline constexpr std::uint32_t max_record = 254;

inline constexpr std::uint32_t table_network = 0x01800000;
inline constexpr std::uint32_t table_iap = 0x02800000;
inline constexpr std::uint32_t table_wap_access_point = 0x03000000;
inline constexpr std::uint32_t table_lan_service = 0x04800000;
inline constexpr std::uint32_t table_modem_bearer = 0x08000000;
inline constexpr std::uint32_t table_lan_bearer = 0x08800000;
inline constexpr std::uint32_t table_wap_ip_bearer = 0x0A000000;
inline constexpr std::uint32_t table_outgoing_gprs = 0x0C800000;

// The IAP columns the connection code reads.
inline constexpr std::uint32_t iap_column_name = 2;
inline constexpr std::uint32_t iap_column_service_type = 3;
inline constexpr std::uint32_t iap_column_service = 4;
inline constexpr std::uint32_t iap_column_bearer_type = 5;
inline constexpr std::uint32_t iap_column_network = 7;

constexpr std::uint32_t make_key(std::uint32_t table, std::uint32_t column, std::uint32_t record) {
    return table | (column << 16) | (record << 8);
}

// A link column read back as a record number: small values are the number itself, larger ones
// an element id (table | record << 8).
constexpr std::uint32_t link_record(std::uint32_t value) {
    return value <= 255 ? value : (value >> 8) & 0xFF;
}

// An integer, or a 16-bit text stored as its UTF-16LE bytes.
using column_value = std::variant<std::uint32_t, std::u16string>;

struct column {
    std::uint32_t number;
    column_value value;
};

// The IAP list the connection monitor hands out: a count and up to 25 IAP record numbers.
struct iap_list {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 25> ids{};
};
static_assert(sizeof(iap_list) == 104);

// Adds the default records when the repository is the communications database and has not
// received them since it was loaded. Links take the form of the OS version: record numbers up
// to epoc93fp2, element ids from epoc94 on.
void write_default_records(service::central_repo &repo, epocver version);
// Adds one record: its columns, then the record's and the table's node entries.
void write_default_record(service::central_repo &repo, std::uint32_t table, std::uint32_t record,
    const std::vector<column> &columns);
// Appends a transient entry with metadata 0, unless an entry of the key exists.
void add_default_entry(service::central_repo &repo, std::uint32_t key, const column_value &value);
// The IAP records with a non-empty text name, in record order, at most 25.
iap_list collect_iap_ids(const service::central_repo &repo);

// The communications database of the kernel's central repository server: found by the
// server's name, loaded or taken from its cache, with the load's access counted back at once.
// Null without the server or the repository.
service::central_repo *open_database(kernel_system &kern);

} // namespace ulmaro::commsdat
